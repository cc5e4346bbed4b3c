// The window's start-up and the HTML preview, each timed in fresh processes: the program starts
// itself as a new process for every sample, so each start loads the program and its libraries
// anew and each first preview starts the web engine cold (the system's file cache stays warm).
//
//   window_bench start [N]       N starts (default 20): from the start of the process, before
//                                the dynamic loader ran, to the first exposure of the main window
//   window_bench preview [N] [M] N processes (default 5), each timing its first preview (the web
//                                engine, its helper processes and the view made on the way) and
//                                then M later ones (default 10): from the click on Toggle Preview
//                                to the view's load finished
//
// Needs a display: run it through bench/window/run.sh.

#include "base/AppFolder.h"
#include "base/CoreInit.h"
#include "ui/Step2Panel.h"
#include "ui/composer/HtmlPreview.h"
#include "ui/composer/MessageComposer.h"
#include "ui/frmMain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <spawn.h>
#include <sstream>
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

double ms(long long ns)
{
    return static_cast<double>(ns) / 1e6;
}

// The window as src/app/main.cpp makes it, less the single-instance check.
struct Program
{
    Program(int& argc, char** argv)
        : app(argc, argv)
    {
        QApplication::setApplicationName(QStringLiteral("Brevanto"));
        setAppFolderOverride(folder.path());
        initCore();
    }

    QApplication app;
    QTemporaryDir folder;
};

void waitForExposure(QWidget& window)
{
    while (window.windowHandle() == nullptr || !window.windowHandle()->isExposed()) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    QApplication::processEvents();
}

// Prints the time since `startedNs` when the window is first on the screen.
int startChild(int argc, char** argv, long long startedNs)
{
    Program program(argc, argv);
    frmMain window;
    window.startUp();
    window.show();
    waitForExposure(window);
    std::printf("%lld\n", monotonicNs() - startedNs);
    return 0;
}

// Prints the time of the first preview, then of `later` previews, one per line.
int previewChild(int argc, char** argv, int later)
{
    Program program(argc, argv);
    QImage logo(200, 80, QImage::Format_RGB32);
    logo.fill(Qt::darkBlue);
    const QString logoPath = program.folder.path() + QStringLiteral("/the logo.png");
    logo.save(logoPath);

    frmMain window;
    window.startUp();
    window.show();
    window.ShowStep(2);
    waitForExposure(window);
    Step2Panel* panel = window.step2();
    panel->findChild<QAbstractButton*>(QStringLiteral("optMsgFormat_1"))->click();
    HtmlPreview* preview = panel->composer()->preview();
    bool loaded = false;
    QObject::connect(preview, &HtmlPreview::loadFinished, [&loaded](bool) { loaded = true; });
    QAbstractButton* toggle = panel->findChild<QAbstractButton*>(QStringLiteral("cmdHTMLformat_2"));

    for (int i = 0; i <= later; ++i) {
        QString body = QStringLiteral("<html><body><h1>Hello ~FIRSTNAME~ (%1)</h1><img src='%2'>").arg(i).arg(logoPath);
        for (int p = 0; p < 40; ++p) {
            body
                += QStringLiteral("<p>Paragraph %1 of the newsletter, with <b>bold</b> and <a href='#'>a link</a>.</p>")
                       .arg(p);
        }
        body += QStringLiteral("</body></html>");
        panel->txtHTMLBody->setPlainText(body);
        loaded = false;
        QElapsedTimer t;
        t.start();
        toggle->click();
        while (!loaded) {
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        std::printf("%lld\n", t.nsecsElapsed());
        std::fflush(stdout);
        toggle->click(); // back to the editor
        QApplication::processEvents();
    }
    return 0;
}

// Starts this program with `args` and returns the numbers it printed.
std::vector<long long> spawnChild(std::vector<std::string> args)
{
    std::vector<long long> out;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return out;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    const std::string self = "/proc/self/exe";
    args.insert(args.begin(), self);
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        return out;
    }
    std::string text;
    char buffer[256];
    ssize_t n = 0;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    std::istringstream lines(text);
    long long value = 0;
    while (lines >> value) {
        out.push_back(value);
    }
    return out;
}

void summary(const char* what, std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::printf("%s: median %.1f ms, fastest %.1f ms, slowest %.1f ms (%zu samples)\n", what, values[values.size() / 2],
                values.front(), values.back(), values.size());
}

int start(int n)
{
    std::vector<double> times;
    for (int i = 0; i < n; ++i) {
        const std::vector<long long> got = spawnChild({"--start-child", std::to_string(monotonicNs())});
        if (got.size() != 1) {
            std::fprintf(stderr, "start %d failed\n", i + 1);
            return 1;
        }
        times.push_back(ms(got[0]));
        std::printf("start %2d: %7.1f ms\n", i + 1, times.back());
    }
    summary("window shown after", times);
    return 0;
}

int preview(int n, int later)
{
    std::vector<double> first;
    std::vector<double> rest;
    for (int i = 0; i < n; ++i) {
        const std::vector<long long> got = spawnChild({"--preview-child", std::to_string(later)});
        if (got.size() != static_cast<size_t>(later) + 1) {
            std::fprintf(stderr, "process %d failed\n", i + 1);
            return 1;
        }
        first.push_back(ms(got[0]));
        for (size_t k = 1; k < got.size(); ++k) {
            rest.push_back(ms(got[k]));
        }
        std::printf("process %d: first preview %.1f ms, later ones median %.1f ms\n", i + 1, first.back(), [&] {
            std::vector<double> mine(rest.end() - later, rest.end());
            std::sort(mine.begin(), mine.end());
            return mine[mine.size() / 2];
        }());
    }
    summary("first preview (cold)", first);
    summary("later preview", rest);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--start-child" && argc == 3) {
        return startChild(argc, argv, std::atoll(argv[2]));
    }
    if (mode == "--preview-child" && argc == 3) {
        return previewChild(argc, argv, std::atoi(argv[2]));
    }
    if (mode == "start") {
        return start(argc > 2 ? std::max(1, std::atoi(argv[2])) : 20);
    }
    if (mode == "preview") {
        return preview(argc > 2 ? std::max(1, std::atoi(argv[2])) : 5, argc > 3 ? std::max(1, std::atoi(argv[3])) : 10);
    }
    std::fprintf(stderr, "usage: window_bench start [N] | preview [N] [M]\n");
    return 2;
}
