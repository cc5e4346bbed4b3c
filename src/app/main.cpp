#include "base/CoreInit.h"
#include "ui/ProductInfo.h"
#include "ui/SingleInstance.h"
#include "ui/frmMain.h"

#include <QApplication>

#include <cstdio>
#include <cstring>
#include <unistd.h>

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
            std::printf("Usage: brevanto [--help | --version]\n"
                        "\n"
                        "Brevanto sends one personalised e-mail to every contact of a list. Without\n"
                        "options it opens its window; a second start brings the open window to the\n"
                        "front. Qt's own options (-platform, -style, ...) are accepted as well.\n"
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
    if (geteuid() == 0) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brevanto"));
    QApplication::setApplicationVersion(QStringLiteral(BRV_VERSION));
    // The desktop entry and the icon the desktop shows for the window carry this name.
    QGuiApplication::setDesktopFileName(ProductInfo::appId());
    QApplication::setWindowIcon(ProductInfo::logo());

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
