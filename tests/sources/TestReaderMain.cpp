// The reader the tests of the isolation start: the file sources' jobs, and jobs that answer,
// fail, crash, hang or print on their own. With BRV_TEST_READER_LOG set, each start appends its
// command line and environment to that file, so tests can see what a reader was given.

#include "sources/Isolated.h"

#include <QFile>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {
void logStart()
{
    const QString log = qEnvironmentVariable("BRV_TEST_READER_LOG");
    if (log.isEmpty()) {
        return;
    }
    QFile cmdline(QStringLiteral("/proc/self/cmdline"));
    QFile environ(QStringLiteral("/proc/self/environ"));
    QFile out(log);
    if (cmdline.open(QIODevice::ReadOnly) && environ.open(QIODevice::ReadOnly)
        && out.open(QIODevice::WriteOnly | QIODevice::Append)) {
        out.write(cmdline.readAll() + "\ncmdline-end\n" + environ.readAll() + "\nenviron-end\n");
    }
}
} // namespace

int main(int argc, char** argv)
{
    logStart();
    registerSourceJobs();
    registerIsolatedJob(QStringLiteral("test-repeat"), 2, answerJob([](const QStringList& a) -> Result<QByteArray> {
                            return QByteArray(a[1].toInt(), a[0].toLatin1().at(0));
                        }));
    registerIsolatedJob(QStringLiteral("test-fail"), 2,
                        answerJob([](const QStringList& a) -> Result<QByteArray> { return fail(a[0].toInt(), a[1]); }));
    registerIsolatedJob(QStringLiteral("test-crash"), 0, answerJob([](const QStringList&) -> Result<QByteArray> {
                            std::raise(SIGKILL);
                            return QByteArray();
                        }));
    registerIsolatedJob(QStringLiteral("test-sleep"), 0, answerJob([](const QStringList&) -> Result<QByteArray> {
                            std::this_thread::sleep_for(std::chrono::seconds(60));
                            return QByteArray();
                        }));
    // What the reader's descriptor N refers to, if it is open.
    registerIsolatedJob(QStringLiteral("test-descriptor"), 1, answerJob([](const QStringList& a) -> Result<QByteArray> {
                            char target[4096];
                            const QByteArray link = "/proc/self/fd/" + a[0].toLatin1();
                            const ssize_t n = ::readlink(link.constData(), target, sizeof target);
                            return n > 0 ? QByteArray(target, static_cast<qsizetype>(n)) : QByteArray();
                        }));
    // Libraries print to the standard output on their own (mdbtools does on some files).
    registerIsolatedJob(QStringLiteral("test-print"), 0, [](const QStringList&, const Emit& emit) -> Result<void> {
        std::printf("D\x01\x02 printed by a library\n");
        std::fflush(stdout);
        const char raw[] = "M\xff\xff\xff\xff";
        [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, raw, sizeof raw - 1);
        emit(QByteArrayLiteral("first"));
        std::printf("more\n");
        std::fflush(stdout);
        emit(QByteArrayLiteral("second"));
        return {};
    });
    return readerMain(argc, argv);
}
