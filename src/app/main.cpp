#include "base/CoreInit.h"
#include "base/ProcessUser.h"
#include "ui/SingleInstance.h"
#include "ui/frmMain.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    // Chromium's sandbox refuses to start as root; the HTML preview must still work there.
    if (runningAsSuperuser()) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brevanto"));
    QApplication::setApplicationVersion(QStringLiteral(BRV_VERSION));

    // A second copy brings the first one's window to the front and ends.
    SingleInstance instance;
    if (!instance.claim()) {
        return 0;
    }
    initCore();

    frmMain window;
    QObject::connect(&instance, &SingleInstance::activationRequested, &window, [&window] {
        if (window.isMinimized()) {
            window.showNormal();
        }
        window.show();
        window.raise();
        window.activateWindow();
    });
    window.startUp();
    window.show();
    return app.exec();
}
