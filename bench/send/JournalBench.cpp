// The cost of the send journal: the same mailing sent into a sink on loopback by a send run that
// keeps a journal and by one that keeps none, in turns; and the journal's size.
//
//   journal_bench SERVER RECORDS REPEATS FOLDER
//   journal_bench --journal-only RECORDS FOLDER    the journal's own work per record, no sending
//
// SERVER is host:port of the sink; FOLDER a scratch folder (the list, the Logs). The mailing is
// the one of throughput.sh: a 4 KB text message with three merged values, delay 0, the activity
// log on. Prints each run's time, the medians, their ratio (with / without) and the size of the
// last journal, also per 10^5 records.

#include "base/AppFolder.h"
#include "base/CoreInit.h"
#include "base/MailingProject.h"
#include "engine/SendRun.h"
#include "logs/ActivityLog.h"
#include "logs/SendJournal.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

MailingProject mailing(const QString& folder, int records)
{
    QFile list(folder + QStringLiteral("/list.csv"));
    list.open(QIODevice::WriteOnly);
    list.write("Email,First,Last,City\r\n");
    for (int i = 1; i <= records; ++i) {
        list.write(QStringLiteral("user%1@example.com,First%1,Last%1,City%2\r\n").arg(i).arg(i % 97).toUtf8());
    }
    list.close();

    MailingProject p;
    p.source.sourceType = SourceType::TextCsv;
    p.source.textFile = list.fileName();
    p.source.textHasHeaders = 1;
    p.fieldMap[Role::To] = QStringLiteral("Email");
    p.fieldMap[Role::FirstName] = QStringLiteral("First");
    p.fieldMap[Role::LastName] = QStringLiteral("Last");
    p.fieldMap[Role::Other1] = QStringLiteral("City");
    p.message.fromOverride = QStringLiteral("sender@example.com");
    p.message.subject = QStringLiteral("News for ~FIRSTNAME~ ~LASTNAME~");
    const QString line
        = QStringLiteral("The quick brown fox jumps over the lazy dog, ~FIRSTNAME~ ~LASTNAME~ of ~OTHER1~.\r\n");
    QString body = QStringLiteral("Dear ~FIRSTNAME~,\r\n\r\n");
    while (body.size() + line.size() < 4096 - 9) {
        body += line;
    }
    p.message.textBody = body + QStringLiteral("Regards\r\n");
    p.message.logActivity = 1;
    return p;
}

// The CPU time of the whole process so far (every thread), in seconds: on a busy machine a steadier
// measure of what the journal costs than the time on the clock.
double cpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

// The journal alone, as a run of `records` messages uses it: each record marked on the wire and
// settled with a reply and a Message-ID, the reservations made ahead.
int journalOnly(int records, const QString& folder)
{
    QDir().mkpath(folder);
    std::unique_ptr<SendJournal> journal
        = std::move(SendJournal::create(folder, QDateTime::currentDateTime(), {folder, QString(), QString()}).value());
    if (!journal->beginSession(SendJournal::Pass::Send, false, QString(), QString()) || !journal->setTotal(records)) {
        return 1;
    }
    const double cpuBefore = cpuSeconds();
    QElapsedTimer timer;
    timer.start();
    for (int n = 1; n <= records; ++n) {
        JournalRecord r;
        r.number = n;
        r.address = QStringLiteral("user%1@example.com").arg(n);
        r.key = QByteArray(16, static_cast<char>(n));
        if (!journal->prepare(n) || !journal->onTheWire(r)) {
            return 1;
        }
        r.outcome = JournalOutcome::Sent;
        r.reply = QStringLiteral("250 2.0.0 Ok: queued as %1").arg(n, 8, 16, QLatin1Char('0'));
        r.messageId = QStringLiteral("%1@example.com").arg(n, 32, 16, QLatin1Char('0'));
        journal->settle(r);
    }
    if (!journal->endSession(SendJournal::End::Finished)) {
        return 1;
    }
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    const double cpu = cpuSeconds() - cpuBefore;
    std::printf("journal alone, %d records: %.3f s, CPU %.3f s: %.1f us per record (CPU %.1f us)\n", records, seconds,
                cpu, seconds * 1e6 / records, cpu * 1e6 / records);
    return 0;
}

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Brevanto"));
    initCore();
    if (argc == 4 && qstrcmp(argv[1], "--journal-only") == 0) {
        return journalOnly(QString::fromLocal8Bit(argv[2]).toInt(), QString::fromLocal8Bit(argv[3]));
    }
    if (argc != 5) {
        std::fprintf(stderr, "usage: journal_bench HOST:PORT RECORDS REPEATS FOLDER\n");
        return 2;
    }
    const QString server = QString::fromLocal8Bit(argv[1]);
    const int records = QString::fromLocal8Bit(argv[2]).toInt();
    const int repeats = QString::fromLocal8Bit(argv[3]).toInt();
    const QString folder = QFileInfo(QString::fromLocal8Bit(argv[4])).absoluteFilePath();
    QDir().mkpath(folder + QStringLiteral("/Logs"));
    setAppFolderOverride(folder);

    const MailingProject project = mailing(folder, records);
    AppSettings settings;
    settings.smtpServer = server;
    settings.logFormat = QStringLiteral("Comma Delimited");
    auto message = std::make_shared<MessageFeed>(project.message);
    auto settingsFeed = std::make_shared<SettingsFeed>(settings);

    std::vector<double> with;
    std::vector<double> without;
    std::vector<double> cpuWith;
    std::vector<double> cpuWithout;
    qint64 journalBytes = 0;
    for (int r = 0; r < repeats; ++r) {
        // In turns, each one first every other time, so a drift of the machine weighs on both.
        for (int turn = 0; turn < 2; ++turn) {
            const bool journal = (turn == 0) == (r % 2 == 0);
            for (const QString& name : QDir(folder + QStringLiteral("/Logs")).entryList(QDir::Files)) {
                QFile::remove(folder + QStringLiteral("/Logs/") + name);
            }
            SendRun run(project.source, project.fieldMap, message, settingsFeed);
            if (journal) {
                run.keepNewJournal(folder + QStringLiteral("/bench.brv"));
            }
            QElapsedTimer timer;
            const double cpuBefore = cpuSeconds();
            timer.start();
            const SendSummary summary = run.run();
            const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
            const double cpu = cpuSeconds() - cpuBefore;
            if (summary.sent != records) {
                std::fprintf(stderr, "run %d: only %d of %d sent\n", r + 1, summary.sent, records);
                return 1;
            }
            (journal ? with : without).push_back(seconds);
            (journal ? cpuWith : cpuWithout).push_back(cpu);
            std::printf("run %d %-15s %.3f s  %.0f msg/s  (CPU %.3f s)\n", r + 1,
                        journal ? "with journal" : "without journal", seconds, records / seconds, cpu);
            std::fflush(stdout);
            if (journal) {
                journalBytes = QFileInfo(summary.journalPath).size();
            }
        }
    }
    const double rateWith = records / median(with);
    const double rateWithout = records / median(without);
    std::printf("median with journal:    %.0f msg/s\n", rateWith);
    std::printf("median without journal: %.0f msg/s\n", rateWithout);
    std::printf("ratio with / without: %.3f\n", rateWith / rateWithout);
    std::printf("median CPU time with / without: %.3f s / %.3f s (%.1f us more per record)\n", median(cpuWith),
                median(cpuWithout), (median(cpuWith) - median(cpuWithout)) * 1e6 / records);
    std::printf("journal of %d records: %lld bytes, %.2f MB per 10^5 records\n", records,
                static_cast<long long>(journalBytes), static_cast<double>(journalBytes) * 1e5 / records / 1e6);
    return 0;
}
