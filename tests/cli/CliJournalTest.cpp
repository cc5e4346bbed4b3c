/*
 * Drives the command line inside the test process, through runCli, on one small mailing of four
 * records, and checks the exit code, both output streams, the mail that arrived and the journal
 * that is left. The fixture saves the settings and the project before each test. A test then names
 * a server if it needs one, may plant a half-done journal, and starts one or more runs that share
 * the same program folder. Because the journal lives in that folder, what one run leaves decides
 * what the next may do, so the order of the runs within a test matters.
 */
#include "cli/Cli.h"
#include "engine/JournalKeys.h"
#include "engine/SendRunTestSupport.h"
#include "logs/SendJournal.h"
#include "projects/ProfileFile.h"
#include "projects/ProjectFile.h"
#include "support/ParsedMessage.h"
#include "support/Scratch.h"
#include "support/ScriptedPrompter.h"
#include "support/ScriptedSmtpPeer.h"
#include "support/SmtpTestServer.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Flattens the envelope recipients in the order of the messages and keeps duplicates, so a record
// sent twice shows up twice in a comparison.
QStringList recipients(const QList<ReceivedMessage>& messages)
{
    QStringList out;
    for (const ReceivedMessage& m : messages) {
        out << m.rcptTos;
    }
    return out;
}

// Splits at the line feed only, so carriage returns stay on the lines and still count in the
// comparison. A line goes when it starts with one of the two names, in any letter case, in the
// header or the body; a folded continuation line would stay.
QByteArray withoutDateAndId(const QByteArray& message)
{
    QList<QByteArray> lines = message.split('\n');
    lines.removeIf([](const QByteArray& line) {
        const QByteArray lower = line.toLower();
        return lower.startsWith("date:") || lower.startsWith("message-id:");
    });
    return lines.join('\n');
}

// The command line with the journal: resume, start over, retry failed, the failed records, the
// preview of a record and the outbox.
class CliJournalTest : public ::testing::Test
{
protected:
    // Record 3 has no valid address and is skipped, so a full run sends records 1, 2 and 4 while
    // the total stays 4. The expected counts and file names in the tests rest on these rows. The
    // project is saved last, once its fields are filled in, and a failure to save it stops the
    // test before its body runs.
    void SetUp() override
    {
        m_app = m_scratch.makeAppFolder();
        m_ini = m_app + QStringLiteral("Brevanto.ini");
        WriteProfileString(QStringLiteral("LOGFILE"), QStringLiteral("Format"), QStringLiteral("Comma Delimited"),
                           m_ini);
        WriteProfileString(QStringLiteral("SMTP"), QStringLiteral("ReplyTimeout"), QStringLiteral("2"), m_ini);
        m_project.source.sourceType = SourceType::TextCsv;
        m_project.source.textHasHeaders = 1;
        m_project.source.textFile = m_scratch.write(QStringLiteral("list.csv"),
                                                    "Email,First,City\r\n"
                                                    "ann@example.com,Ann,\"Paris, France\"\r\n"
                                                    "bob@example.com,Bob,Oslo\r\n"
                                                    "bad,Bad,Rome\r\n"
                                                    "cid@example.com,Cid,Lima\r\n");
        m_project.fieldMap[Role::To] = QStringLiteral("Email");
        m_project.fieldMap[Role::FirstName] = QStringLiteral("First");
        m_project.message.fromOverride = QStringLiteral("news@example.org");
        m_project.message.subject = QStringLiteral("News for ~FIRSTNAME~");
        m_project.message.textBody = QStringLiteral("Dear ~FIRSTNAME~");
        m_project.message.logActivity = 1;
        m_path = m_app + QStringLiteral("Projects/mailing.brv");
        ASSERT_TRUE(saveProject(m_path, m_project).has_value());
    }

    // Changes only the settings file, so a test can point a later run at another server without
    // saving the project again.
    void setServer(const QString& server)
    {
        WriteProfileString(QStringLiteral("SMTP"), QStringLiteral("Server"), server, m_ini);
    }

    // Returns the exit code. Both texts are emptied first, so they hold the output of the latest
    // run alone, while the prompter is not reset and its questions add up over the runs of a test.
    // Without `interactive` the run counts as having no terminal.
    int run(const QStringList& args, bool interactive = false)
    {
        m_out.clear();
        m_err.clear();
        QTextStream out(&m_out);
        QTextStream err(&m_err);
        return runCli(QStringList {QStringLiteral("--app-folder"), m_app} + args, out, err, m_prompter, interactive);
    }

    // A run of the mailing cut short (as by kill -9) after its first record was sent.
    void cutShortRun()
    {
        // The hashes come from the same project that SetUp saved, so the journal belongs to the
        // very mailing that run() will send.
        const SendJournal::Header header {m_path, sourceFieldsHash(m_project.source, m_project.fieldMap),
                                          messageFieldsHash(m_project.message)};
        // The journal is owned by this local pointer and is released on return. It has to be,
        // since a run refuses a project whose journal is still held open.
        std::unique_ptr<SendJournal> journal = std::move(
            SendJournal::create(m_app + QStringLiteral("Logs"), QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)), header)
                .value());
        ASSERT_TRUE(journal->beginSession(SendJournal::Pass::Send, false, header.messageHash, QString()));
        // The total counts the invalid record too: with one record settled, 4 - 1 = 3 are reported
        // as not sent, although only two of them can be mailed.
        ASSERT_TRUE(journal->setTotal(4));
        JournalRecord ann;
        ann.number = 1;
        ann.address = QStringLiteral("ann@example.com");
        // The key is made from the merge values. Apart from the address, the first name is the
        // only field the project maps, so it is the only value set.
        MergeValues merge;
        merge[Role::FirstName] = QStringLiteral("Ann");
        ann.key = recordKey(merge);
        // A record is prepared, then put on the wire, then settled with its outcome. The outcome
        // has to be set before settle(), and the three records after this one are left untouched,
        // which is what makes the run unfinished.
        ASSERT_TRUE(journal->prepare(1));
        ASSERT_TRUE(journal->onTheWire(ann));
        ann.outcome = JournalOutcome::Sent;
        journal->settle(ann);
    }

    // Looks the journal up afresh on each call, so it follows the latest run. Gives an empty
    // string when the project has no run.
    QString journalOf() const
    {
        const std::optional<JournalInfo> last = SendJournal::lastRunOf(m_app + QStringLiteral("Logs"), m_path);
        return last ? last->path : QString();
    }

    Scratch m_scratch;
    QString m_app;
    QString m_ini;
    QString m_path;
    // The copy in memory of the project on disk. Changing it after SetUp has no effect on a run
    // unless it is saved again.
    MailingProject m_project;
    ScriptedPrompter m_prompter;
    QString m_out;
    QString m_err;
};

// A refused resume must not create a journal either, or that empty one would become the project's
// last run.
TEST_F(CliJournalTest, ResumeWithNothingUnfinishedSendsNothing)
{
    setServer(QStringLiteral("127.0.0.1:%1").arg(freeLoopbackPort()));
    EXPECT_EQ(run({QStringLiteral("send"), m_path, QStringLiteral("--resume"), QStringLiteral("--yes")}), 6);
    EXPECT_TRUE(m_err.endsWith(QStringLiteral("No unfinished run of ") + m_path + QStringLiteral(".\n")))
        << m_err.toStdString();
    EXPECT_TRUE(journalOf().isEmpty());
}

// An unfinished run and no answer to give (--yes, or no terminal): nothing is sent, and the
// message names both ways on.
TEST_F(CliJournalTest, AnUnfinishedRunIsNotPassedOverSilently)
{
    SmtpTestServer server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    setServer(server.address());
    cutShortRun();
    // The second list lacks --yes, but run() is not interactive by default, so in both cases there
    // is nobody to ask.
    for (const QStringList& args : {QStringList {QStringLiteral("send"), m_path, QStringLiteral("--yes")},
                                    QStringList {QStringLiteral("send"), m_path}}) {
        EXPECT_EQ(run(args), 6);
        EXPECT_TRUE(m_err.contains(QStringLiteral("--resume"))) << m_err.toStdString();
        EXPECT_TRUE(m_err.contains(QStringLiteral("--start-over"))) << m_err.toStdString();
        EXPECT_TRUE(m_err.contains(QStringLiteral("3 of its 4 records were not sent"))) << m_err.toStdString();
    }
    EXPECT_TRUE(m_prompter.shown().isEmpty());
    EXPECT_TRUE(server.messages().isEmpty());
}

// One answer to the question about the unfinished run, with the exit code and the mail it must
// lead to.
struct ChoiceCase
{
    // Also becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    // -1 stands for a question closed without pressing a button, which must act like Cancel.
    int choice; // the button: 0 Resume, 1 Start over, 2 Cancel
    int exitCode;
    // The addresses in the order they must arrive, separated by spaces; empty when nothing may be
    // sent.
    const char* received;
};

// GoogleTest finds this by argument type and prints the case's name instead of the raw bytes of
// the struct.
void PrintTo(const ChoiceCase& c, std::ostream* os)
{
    *os << c.name;
}

class CliJournalChoiceTest : public CliJournalTest, public ::testing::WithParamInterface<ChoiceCase>
{
};

// On a terminal Send asks about the unfinished run, and does what the answer says.
TEST_P(CliJournalChoiceTest, OnATerminalSendAsksWhatToDo)
{
    SmtpTestServer server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    setServer(server.address());
    cutShortRun();
    // The answer has to be set beforehand, because run() returns only after the question has been
    // put and answered.
    m_prompter.setNextChoice(GetParam().choice);
    EXPECT_EQ(run({QStringLiteral("send"), m_path}, true), GetParam().exitCode) << m_err.toStdString();
    ASSERT_EQ(m_prompter.shown().size(), 1);
    EXPECT_EQ(m_prompter.shown().first().kind, QStringLiteral("choice"));
    EXPECT_EQ(m_prompter.shown().first().text,
              QStringLiteral("The last run of this project did not finish: 3 of its 4 records were not sent.\n"
                             "Resume (3 records left) / Start over / Cancel"));
    // Skipping empty parts turns "" into an empty list. Otherwise the split would give one empty
    // string, and the Cancel case would wait for a message that never comes.
    const QStringList expected = QString::fromUtf8(GetParam().received).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (!expected.isEmpty()) {
        ASSERT_TRUE(server.waitForMessages(static_cast<int>(expected.size())));
    }
    EXPECT_EQ(recipients(server.messages()), expected);
}

INSTANTIATE_TEST_SUITE_P(Answers, CliJournalChoiceTest,
                         ::testing::Values(ChoiceCase {"Resume", 0, 0, "bob@example.com cid@example.com"},
                                           ChoiceCase {"StartOver", 1, 0,
                                                       "ann@example.com bob@example.com cid@example.com"},
                                           ChoiceCase {"Cancel", 2, 6, ""}, ChoiceCase {"Closed", -1, 6, ""}),
                         [](const ::testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

// The server keeps its messages across both runs: the resume brings 2 and starting over brings 3
// more, which gives the 5 waited for. Starting over is accepted although the resumed run has
// finished.
TEST_F(CliJournalTest, ResumeAndStartOverNeedNoQuestion)
{
    SmtpTestServer server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    setServer(server.address());
    cutShortRun();
    EXPECT_EQ(run({QStringLiteral("send"), m_path, QStringLiteral("--resume"), QStringLiteral("--yes")}), 0)
        << m_err.toStdString();
    ASSERT_TRUE(server.waitForMessages(2));
    EXPECT_EQ(recipients(server.messages()), strings({"bob@example.com", "cid@example.com"}));
    EXPECT_FALSE(SendJournal::inspect(journalOf())->unfinished());
    EXPECT_EQ(run({QStringLiteral("send"), m_path, QStringLiteral("--start-over"), QStringLiteral("--yes")}), 0);
    ASSERT_TRUE(server.waitForMessages(5));
    EXPECT_TRUE(m_prompter.shown().isEmpty());
}

TEST_F(CliJournalTest, AProjectBeingSentIsNotSentAgain)
{
    setServer(QStringLiteral("127.0.0.1:%1").arg(freeLoopbackPort()));
    cutShortRun();
    // Holds the journal open for the whole loop, as a run in progress would. Each way of sending,
    // starting over included, must then be refused.
    const Result<std::unique_ptr<SendJournal>> held = SendJournal::open(journalOf());
    ASSERT_TRUE(held.has_value());
    for (const QStringList& args :
         {QStringList {QStringLiteral("send"), m_path, QStringLiteral("--yes")},
          QStringList {QStringLiteral("send"), m_path, QStringLiteral("--resume"), QStringLiteral("--yes")},
          QStringList {QStringLiteral("send"), m_path, QStringLiteral("--start-over"), QStringLiteral("--yes")},
          QStringList {QStringLiteral("send"), m_path, QStringLiteral("--retry-failed"), QStringLiteral("--yes")}}) {
        EXPECT_EQ(run(args), 6);
        EXPECT_EQ(m_err, QStringLiteral("This project is being sent by another run.\n"));
    }
}

// Each pair asks for two things that exclude each other. The expected code is 2, for a wrong
// command line, and not the 6 of a run that was refused.
TEST_F(CliJournalTest, ConflictingOptionsAreAUsageError)
{
    for (const QStringList& extra :
         {QStringList {QStringLiteral("--resume"), QStringLiteral("--start-over")},
          QStringList {QStringLiteral("--resume"), QStringLiteral("--retry-failed")},
          QStringList {QStringLiteral("--retry-failed"), QStringLiteral("--resend-unknown")}}) {
        EXPECT_EQ(run(QStringList {QStringLiteral("send"), m_path, QStringLiteral("--yes")} + extra), 2);
    }
}

// The failed records of the last run as CSV with the source's columns, then a retry that sends
// them alone, after which none is left to export.
TEST_F(CliJournalTest, FailedRecordsAreExportedAndRetried)
{
    ScriptedSmtpPeer peer;
    // The second RCPT is refused, and that is record 2, bob. The quotes in the reply are there to
    // test the quoting of the export.
    ASSERT_TRUE(peer.start(strings({"--reply", "RCPT@2=550 5.1.1 No such user, \"bob\""})))
        << peer.error().toStdString();
    setServer(peer.address());
    EXPECT_EQ(run({QStringLiteral("send"), m_path, QStringLiteral("--yes")}), 4) << m_err.toStdString();

    EXPECT_EQ(run({QStringLiteral("failed"), m_path}), 0) << m_err.toStdString();
    // Only the refused record is listed; the skipped record 3 is not a failure. The reply contains
    // quotes, so the field is quoted and each inner quote doubled.
    EXPECT_EQ(m_out,
              QStringLiteral("Record,To,Outcome,Reply,Email,First,City\r\n"
                             "2,bob@example.com,refused,\"550 5.1.1 No such user, \"\"bob\"\"\","
                             "bob@example.com,Bob,Oslo\r\n"));

    SmtpTestServer server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    setServer(server.address());
    EXPECT_EQ(run({QStringLiteral("send"), m_path, QStringLiteral("--retry-failed"), QStringLiteral("--yes")}), 0)
        << m_err.toStdString();
    ASSERT_TRUE(server.waitForMessages(1));
    EXPECT_EQ(recipients(server.messages()), strings({"bob@example.com"}));
    // The counts cover the retry alone: the records sent or skipped by the first run are not
    // counted again.
    EXPECT_TRUE(m_err.contains(QStringLiteral("Sent 1, failed 0, skipped 0"))) << m_err.toStdString();

    EXPECT_EQ(run({QStringLiteral("failed"), m_path}), 0);
    // With no failed record left, the header is still printed and the code is 0, so a reader
    // always gets valid CSV.
    EXPECT_EQ(m_out, QStringLiteral("Record,To,Outcome,Reply,Email,First,City\r\n"));
    EXPECT_EQ(run({QStringLiteral("send"), m_path, QStringLiteral("--retry-failed"), QStringLiteral("--yes")}), 0);
    EXPECT_TRUE(m_err.contains(QStringLiteral("has no failed records"))) << m_err.toStdString();
}

// A project that was never sent gives 6 and no header, unlike a project whose run had no failures.
TEST_F(CliJournalTest, NoRunNoFailedRecords)
{
    EXPECT_EQ(run({QStringLiteral("failed"), m_path}), 6);
    EXPECT_TRUE(m_out.isEmpty());
    EXPECT_EQ(m_err, QStringLiteral("No run of ") + m_path + QStringLiteral(" has been kept.\n"));
}

// The outbox needs no server; the preview of a record is its outbox file but for the Date and
// the Message-ID; a skipped record's preview says why.
TEST_F(CliJournalTest, TheOutboxAndThePreviewShowTheSameMessage)
{
    const QString outbox = m_scratch.file(QStringLiteral("out"));
    EXPECT_EQ(run({QStringLiteral("send"), m_path, QStringLiteral("--outbox"), outbox, QStringLiteral("--yes")}), 0)
        << m_err.toStdString();
    // The files are numbered by record and not by message, so the skipped record 3 leaves a gap.
    EXPECT_EQ(QDir(outbox).entryList(QDir::Files, QDir::Name), strings({"000001.eml", "000002.eml", "000004.eml"}));
    const QByteArray filed = readAll(outbox + QStringLiteral("/000004.eml"));
    const auto parsed = ParsedMessage::parse(filed);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->subject(), QStringLiteral("News for Cid"));
    EXPECT_EQ(parsed->toAddresses(), strings({"cid@example.com"}));

    EXPECT_EQ(run({QStringLiteral("preview"), m_path, QStringLiteral("--record"), QStringLiteral("4")}), 0)
        << m_err.toStdString();
    EXPECT_EQ(withoutDateAndId(m_out.toUtf8()), withoutDateAndId(filed));

    // Asking about a skipped record succeeds and prints the reason on the normal output. A record
    // past the end, or no record number at all, is a usage error.
    EXPECT_EQ(run({QStringLiteral("preview"), m_path, QStringLiteral("--record"), QStringLiteral("3")}), 0);
    EXPECT_EQ(m_out, QStringLiteral("Record 3 is skipped (bad): Email Address is Invalid\n"));
    EXPECT_EQ(run({QStringLiteral("preview"), m_path, QStringLiteral("--record"), QStringLiteral("5")}), 2);
    EXPECT_EQ(m_err, QStringLiteral("There is no record 5: the source has 4 records.\n"));
    EXPECT_EQ(run({QStringLiteral("preview"), m_path}), 2);
}

} // namespace
