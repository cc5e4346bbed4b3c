#include "base/CoreInit.h"
#include "base/ProcessUser.h"

#include <QApplication>

#include <gtest/gtest.h>

// The main of the widget tests: a QApplication on the offscreen platform unless a display was
// chosen, so the tests run (and are listed) where there is no display. Tests built with
// BRV_UI_TEST_DISPLAY take the virtual display of the test services where there is one.
int main(int argc, char** argv)
{
#ifdef BRV_UI_TEST_DISPLAY
    if (const QByteArray display = qgetenv("BRV_TEST_DISPLAY"); !display.isEmpty()) {
        qputenv("DISPLAY", display);
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
#endif
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // As the program does: the preview's web engine refuses to start as root with its sandbox on.
    if (runningAsSuperuser()) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brevanto"));
    initCore();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
