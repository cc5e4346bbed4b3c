#include "engine/CoreInit.h"
#include "ui/frmMain.h"

#include <QApplication>

#include <unistd.h>

int main(int argc, char* argv[])
{
    // Chromium's sandbox refuses to start as root; the HTML preview must still work there.
    if (geteuid() == 0) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brevanto"));
    QApplication::setApplicationVersion(QStringLiteral(BRV_VERSION));
    initCore();

    frmMain window;
    window.show();
    return app.exec();
}
