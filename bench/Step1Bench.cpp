// Step 1 of the window, measured in the real window (frmMain):
//
//   step1_bench typing [SECONDS]  types SQL Server names into cmbSQLServerName, with pauses that
//                                 let listings start, against a server that accepts connections
//                                 and never answers (the ODBC login waits for its time-out);
//                                 prints the longest stall of the user-interface thread and the
//                                 99th percentile, measured as the gaps between the ticks of a
//                                 1 ms timer, keystroke handling included.
//   step1_bench pick-csv FILE [N] picks FILE with the Text/CSV Browse button (headers ticked), N
//                                 times, and prints the time from the click to a filled field
//                                 map each time.
//
// The typing run needs an ODBC driver that connects (FreeTDS; run-step1-bench.sh sets it up).
// BRV_BENCH_TRACE=1 prints when each key went out (typing) and when the listing started (pick-csv);
// BRV_BENCH_CURSOR=1 shows the busy pointer once before the first pick, which takes out the one-off
// cost of loading the pointer's image on the first listing of the process.

#include "base/AppFolder.h"
#include "base/CoreInit.h"
#include "sources/BackgroundWork.h"
#include "sources/DataSourcePanelLogic.h"
#include "ui/Step1Panel.h"
#include "ui/frmMain.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QRadioButton>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Accepts every connection on 127.0.0.1 and never sends a byte; runs on a thread of its own.
class SilentServer
{
public:
    SilentServer()
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof(a);
        ::bind(m_socket, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        ::listen(m_socket, 64);
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&a), &n);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] {
            while (!m_stop) {
                pollfd fd {m_socket, POLLIN, 0};
                if (::poll(&fd, 1, 50) > 0) {
                    const int c = ::accept(m_socket, nullptr, nullptr);
                    if (c >= 0) {
                        m_held.push_back(c);
                        ++m_accepted;
                    }
                }
            }
        });
    }
    ~SilentServer()
    {
        m_stop = true;
        m_thread.join();
        for (int c : m_held) {
            ::close(c);
        }
        ::close(m_socket);
    }
    quint16 port() const { return m_port; }
    int accepted() const { return m_accepted; }

private:
    int m_socket = -1;
    quint16 m_port = 0;
    std::atomic_bool m_stop {false};
    std::atomic_int m_accepted {0};
    std::vector<int> m_held;
    std::thread m_thread;
};

// The gaps between the ticks of a 1 ms timer: how long the event loop was kept from turning.
class StallMeter
{
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_gaps.push_back(static_cast<double>(now - m_last) / 1e6);
            m_at.push_back(static_cast<double>(now) / 1e6);
            const double cpu = threadCpuMs();
            m_cpu.push_back(cpu - m_lastCpu);
            m_lastCpu = cpu;
            const double waited = runQueueMs();
            m_waited.push_back(waited - m_lastWaited);
            m_lastWaited = waited;
            m_last = now;
        });
    }
    void start()
    {
        m_clock.start();
        m_last = 0;
        m_lastCpu = threadCpuMs();
        m_lastWaited = runQueueMs();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    double longest() const { return m_gaps.empty() ? 0 : *std::max_element(m_gaps.begin(), m_gaps.end()); }
    // The most processor time the user-interface thread spent between two ticks: its own work,
    // apart from the time it waited for a processor or the display server.
    double mostWork() const { return m_cpu.empty() ? 0 : *std::max_element(m_cpu.begin(), m_cpu.end()); }
    double percentile(double p) const
    {
        if (m_gaps.empty()) {
            return 0;
        }
        std::vector<double> sorted = m_gaps;
        std::sort(sorted.begin(), sorted.end());
        return sorted[static_cast<size_t>(p * static_cast<double>(sorted.size() - 1))];
    }
    size_t ticks() const { return m_gaps.size(); }
    // The longest gaps, with the time (ms from the start) each ended at.
    void printLongest(int n) const
    {
        std::vector<size_t> order(m_gaps.size());
        for (size_t i = 0; i < order.size(); ++i) {
            order[i] = i;
        }
        std::sort(order.begin(), order.end(), [this](size_t a, size_t b) { return m_gaps[a] > m_gaps[b]; });
        for (int i = 0; i < n && i < static_cast<int>(order.size()); ++i) {
            const size_t k = order[static_cast<size_t>(i)];
            std::printf("  stall %.1f ms ending at %.0f ms: the thread ran %.1f ms and waited %.1f ms for a "
                        "processor\n",
                        m_gaps[k], m_at[k], m_cpu[k], m_waited[k]);
        }
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    static double threadCpuMs()
    {
        timespec t {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
    }

    std::vector<double> m_gaps;
    std::vector<double> m_at;
    // The time the thread was ready to run but waited for a processor (Linux schedstat), in ms.
    static double runQueueMs()
    {
        std::FILE* f = std::fopen("/proc/thread-self/schedstat", "r");
        unsigned long long ran = 0;
        unsigned long long waited = 0;
        if (f != nullptr) {
            if (std::fscanf(f, "%llu %llu", &ran, &waited) != 2) {
                waited = 0;
            }
            std::fclose(f);
        }
        return static_cast<double>(waited) / 1e6;
    }

    std::vector<double> m_cpu; // the user-interface thread's own processor time in each gap
    std::vector<double> m_waited; // its time waiting for a processor in each gap
    double m_lastCpu = 0;
    double m_lastWaited = 0;
};

int typing(int seconds)
{
    SilentServer server;
    frmMain window;
    window.prompter().setSuppressBoxes(true);
    // Quitting closes the window, which asks before it goes.
    window.prompter().setNextExitChoice(Prompter::ExitChoice::Exit);
    window.show();
    AppSettings settings = window.settings();
    settings.odbcDriver = QStringLiteral("FreeTDS");
    window.setSettings(settings);
    DataSourcePanelLogic* logic = window.step1()->logic();
    int listings = 0;
    QObject::connect(logic, &DataSourcePanelLogic::listingStarted, [&listings] { ++listings; });

    auto* serverName = window.findChild<QComboBox*>(QStringLiteral("cmbSQLServerName"));
    auto* user = window.findChild<QLineEdit*>(QStringLiteral("txtSQLUsername"));
    auto* password = window.findChild<QLineEdit*>(QStringLiteral("txtSQLPassword"));
    QTest::keyClicks(user, QStringLiteral("sa"));
    QTest::keyClicks(password, QStringLiteral("secret"));
    // The window is shown and painted before the measurement starts.
    QElapsedTimer warmUp;
    warmUp.start();
    while (warmUp.elapsed() < 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }

    // One key every 80 ms; after each name a pause of 600 ms, long enough for its listing to
    // start and wait on the server. Then three keys are taken back and typed again: a new name
    // (the same address), whose keys abandon the listing under way.
    const QString address = QStringLiteral("127.0.0.1,%1").arg(server.port());
    struct Key
    {
        QChar text; // a null character for Backspace
        int pauseAfterMs;
    };
    std::vector<Key> script;
    for (int i = 0; i < address.size(); ++i) {
        script.push_back({address.at(i), i + 1 == address.size() ? 600 : 80});
    }
    for (int round = 0; round < 1000; ++round) {
        for (int i = 0; i < 3; ++i) {
            script.push_back({QChar(), 80});
        }
        for (qsizetype i = address.size() - 3; i < address.size(); ++i) {
            script.push_back({address.at(i), i + 1 == address.size() ? 600 : 80});
        }
    }
    StallMeter meter;
    QElapsedTimer clock;
    size_t keys = 0;
    QTimer typist;
    typist.setSingleShot(true);
    QObject::connect(&typist, &QTimer::timeout, [&] {
        if (clock.elapsed() > seconds * 1000 || keys >= script.size()) {
            QCoreApplication::quit();
            return;
        }
        const Key key = script[keys++];
        if (key.text.isNull()) {
            QTest::keyClick(serverName, Qt::Key_Backspace);
        } else {
            QTest::keyClick(serverName, key.text.toLatin1());
        }
        if (qEnvironmentVariableIsSet("BRV_BENCH_TRACE")) {
            std::printf("key %zu at %lld ms\n", keys, static_cast<long long>(clock.elapsed()));
        }
        typist.start(key.pauseAfterMs);
    });
    serverName->setFocus();
    clock.start();
    meter.start();
    typist.start(80);
    QApplication::exec();
    meter.stop();

    std::printf("typing for %d s against a silent server: %zu keys, %d listings started, %d connections\n", seconds,
                keys, listings, server.accepted());
    std::printf("longest stall of the UI thread %.1f ms, 99th percentile %.2f ms (%zu timer ticks)\n", meter.longest(),
                meter.percentile(0.99), meter.ticks());
    std::printf("most processor time of the UI thread between two ticks %.1f ms\n", meter.mostWork());
    meter.printLongest(5);
    std::printf("listing threads still waiting on the server: %d\n", BackgroundWork::threadsRunning());
    std::fflush(stdout);
    // The listings wait for their login time-out; the process does not.
    std::_Exit(0);
}

int pickCsv(const QString& file, int runs)
{
    frmMain window;
    window.prompter().setSuppressBoxes(true);
    // Quitting closes the window, which asks before it goes.
    window.prompter().setNextExitChoice(Prompter::ExitChoice::Exit);
    window.show();
    window.findChild<QRadioButton*>(QStringLiteral("optDatabaseType_3"))->click();
    window.findChild<QCheckBox*>(QStringLiteral("chkTextColumns"))->click();
    QCoreApplication::processEvents();
    auto* browse = window.findChild<QToolButton*>(QStringLiteral("cmdTextBrowse"));
    auto* to = window.findChild<QComboBox*>(QStringLiteral("cmbToAddress"));
    DataSourcePanelLogic* logic = window.step1()->logic();

    if (qEnvironmentVariableIsSet("BRV_BENCH_CURSOR")) {
        QElapsedTimer t;
        t.start();
        QApplication::setOverrideCursor(Qt::WaitCursor);
        QApplication::restoreOverrideCursor();
        std::printf("  first wait cursor: %.2f ms\n", static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        // Start from an empty field map each time.
        logic->SetFieldMapCombos(1);
        QCoreApplication::processEvents();
        QElapsedTimer clock;
        double filledMs = -1;
        QMetaObject::Connection c = QObject::connect(logic->model(DataSourcePanelLogic::List::FieldMap),
                                                     &QAbstractItemModel::modelReset, [&] {
                                                         if (to->count() > 0 && filledMs < 0) {
                                                             filledMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
                                                         }
                                                     });
        window.prompter().setNextFileName(file);
        QMetaObject::Connection started;
        if (qEnvironmentVariableIsSet("BRV_BENCH_TRACE")) {
            started = QObject::connect(logic, &DataSourcePanelLogic::listingStarted, [&clock] {
                std::printf("  listing started after %.2f ms\n", static_cast<double>(clock.nsecsElapsed()) / 1e6);
            });
        }
        clock.start();
        browse->click();
        if (qEnvironmentVariableIsSet("BRV_BENCH_TRACE")) {
            std::printf("  click handled after %.2f ms\n", static_cast<double>(clock.nsecsElapsed()) / 1e6);
            QObject::disconnect(started);
        }
        while (filledMs < 0 && clock.elapsed() < 60000) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        QObject::disconnect(c);
        times.push_back(filledMs);
        std::printf("run %d: %.2f ms from the click to a field map of %d columns (first: %s)\n", i + 1, filledMs,
                    to->count(), qPrintable(to->itemText(0)));
    }
    std::sort(times.begin(), times.end());
    std::printf("pick %s: best %.2f ms, median %.2f ms, worst %.2f ms\n", qPrintable(file), times.front(),
                times[times.size() / 2], times.back());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brevanto"));
    initCore();
    QTemporaryDir home; // the program folder of the run: its settings and logs, nothing of the user's
    QDir(home.path()).mkpath(QStringLiteral("Logs"));
    setAppFolderOverride(home.path());

    const QStringList args = QApplication::arguments();
    if (args.size() >= 2 && args.at(1) == QLatin1String("typing")) {
        return typing(args.size() >= 3 ? args.at(2).toInt() : 10);
    }
    if (args.size() >= 3 && args.at(1) == QLatin1String("pick-csv")) {
        return pickCsv(args.at(2), args.size() >= 4 ? args.at(3).toInt() : 5);
    }
    std::fprintf(stderr, "usage: step1_bench typing [SECONDS] | pick-csv FILE [RUNS]\n");
    return 2;
}
