#include "frmMain.h"

frmMain::frmMain(QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Brevanto - Untitled"));
    resize(800, 600);
}
