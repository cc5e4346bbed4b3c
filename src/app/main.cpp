#include "base/CoreInit.h"
#include "base/ProcessUser.h"
#include "ui/ProductInfo.h"
#include "ui/SingleInstance.h"
#include "ui/frmMain.h"

#include <QApplication>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

// --version and --help are answered before anything needs a display or looks for a running copy,
// so they work over ssh, in scripts and while the window is open.
bool answeredInfoOption(int argc, char* argv[], int& exitCode)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("brevanto %s\n", BRV_VERSION);
            exitCode = 0;
            return true;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("Usage: brevanto [PROJECT.brv] [--help | --version]\n"
                        "\n"
                        "Brevanto sends one personalised e-mail to every contact of a list. It opens\n"
                        "its window, and the project PROJECT.brv in it when one is given; a second\n"
                        "start brings the open window to the front and hands it its project. Qt's own\n"
                        "options (-platform, -style, ...) are accepted as well.\n"
                        "\n"
                        "  -h, --help  show this text and end\n"
                        "  --version   show the version and end\n"
                        "\n"
                        "The same mailings run without a window from brevanto-cli (brevanto-cli --help).\n"
                        "The user guide opens from the window's Help menu.\n");
            exitCode = 0;
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char* argv[])
{
    int exitCode = 0;
    if (answeredInfoOption(argc, argv, exitCode)) {
        return exitCode;
    }
    // Chromium's sandbox refuses to start as root; the HTML preview must still work there.
    if (runningAsSuperuser()) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brevanto"));
    QApplication::setApplicationVersion(QStringLiteral(BRV_VERSION));
    // The desktop entry and the icon the desktop shows for the window carry this name.
    QGuiApplication::setDesktopFileName(ProductInfo::appId());
    QApplication::setWindowIcon(ProductInfo::logo());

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
