#include "base/CoreInit.h"
#include "base/ProcessUser.h"
#include "ui/SingleInstance.h"
#include "ui/frmMain.h"

#include <QApplication>
#include <QFileInfo>
#include <QTimer>

int main(int argc, char* argv[])
{
    // Chromium's sandbox refuses to start as root; the HTML preview must still work there.
    if (runningAsSuperuser()) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brevanto"));
    QApplication::setApplicationVersion(QStringLiteral(BRV_VERSION));

    // `brevanto PROJECT.brv` opens that project; a second copy hands it to the first and ends.
    QString project;
    for (const QString& argument : QApplication::arguments().mid(1)) {
        if (!argument.startsWith(QLatin1Char('-'))) {
            project = QFileInfo(argument).absoluteFilePath();
            break;
        }
    }
    SingleInstance instance;
    if (!instance.claim(3000, project)) {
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
    QObject::connect(&instance, &SingleInstance::openRequested, &window, &frmMain::openProjectFile,
                     Qt::QueuedConnection);
    window.startUp();
    window.show();
    if (!project.isEmpty()) {
        QTimer::singleShot(0, &window, [&window, project] { window.openProjectFile(project); });
    }
    return app.exec();
}
