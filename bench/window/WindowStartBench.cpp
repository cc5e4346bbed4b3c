// How long the main window takes to appear. The program starts itself N times as a new process
// and each copy reports the time from its start (before the dynamic loader ran) to the first
// exposure of the main window: loading the program and its libraries, the application object,
// the window and its start-up. Prints each time, then the median, fastest and slowest.
//   window_start_bench [N]        (needs a display: run it through bench/window/run.sh)

#include "base/AppFolder.h"
#include "base/CoreInit.h"
#include "ui/frmMain.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {
long long monotonicNs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// One start, as src/app/main.cpp makes it (less the single-instance check): prints the time since
// `startedNs` when the window is first on the screen.
int child(int argc, char** argv, long long startedNs)
{
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brevanto"));
    QTemporaryDir folder;
    setAppFolderOverride(folder.path());
    initCore();
    frmMain window;
    window.startUp();
    window.show();
    while (window.windowHandle() == nullptr || !window.windowHandle()->isExposed()) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    QApplication::processEvents();
    std::printf("%lld\n", monotonicNs() - startedNs);
    std::fflush(stdout);
    return 0;
}

long long runOnce(const char* self)
{
    int out[2];
    if (pipe(out) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string started = std::to_string(monotonicNs());
    std::vector<char*> args {const_cast<char*>(self), const_cast<char*>("--child"), const_cast<char*>(started.c_str()),
                             nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, self, &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return -1;
    }
    std::string text;
    char buffer[64];
    ssize_t n = 0;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return text.empty() ? -1 : std::atoll(text.c_str());
}
} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--child") {
        return child(argc, argv, std::atoll(argv[2]));
    }
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    std::vector<double> ms;
    for (int i = 0; i < n; ++i) {
        const long long ns = runOnce("/proc/self/exe");
        if (ns < 0) {
            std::fprintf(stderr, "start %d failed\n", i + 1);
            return 1;
        }
        ms.push_back(static_cast<double>(ns) / 1e6);
        std::printf("start %2d: %7.1f ms\n", i + 1, ms.back());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("window shown after: median %.1f ms, fastest %.1f ms, slowest %.1f ms (%d starts)\n", ms[ms.size() / 2],
                ms.front(), ms.back(), n);
    return 0;
}
