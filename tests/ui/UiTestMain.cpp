#include "base/CoreInit.h"

#include <QApplication>

#include <gtest/gtest.h>
#include <unistd.h>

// The main of the widget tests: a QApplication on the offscreen platform unless a display was
// chosen, so the tests run (and are listed) where there is no display.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // As the program does: the preview's web view needs both before the application exists.
    if (geteuid() == 0) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brevanto"));
    initCore();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
