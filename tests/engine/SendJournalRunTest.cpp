/*
 * Runs mailings that keep a journal on disk and checks that a stopped, cut short or partly refused
 * run can be continued without losing a record or sending one twice. A test first makes a journal,
 * by a new run or by hand, and then opens the project's latest one from the Logs folder and
 * continues it with a resume or retry pass. The order matters, because continuing looks for a run
 * that is already there. Results are compared from several sides: the summary, the messages a
 * local SMTP server received, the journal's records and the newest activity log.
 */
#include "SendRunTestSupport.h"
#include "engine/JournalKeys.h"
#include "engine/ValidateData.h"
#include "logs/SendJournal.h"
#include "mail/OutboxMailComponent.h"
#include "support/ParsedMessage.h"
#include "support/ScriptedPrompter.h"
#include "support/ScriptedSmtpPeer.h"
#include "support/SmtpTestServer.h"
#include "support/TestClock.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

namespace {

// Ties the runs of a test together: new journals are filed under this path and the last run is
// looked up by it, so both sides must use the same string.
const QString Project = QStringLiteral("/home/ann/Projects/mailing.brv");

// Flattens the envelope recipients of all messages into one list, in the order of the messages.
// One comparison then covers who got mail, in which order and how often: a record sent twice shows
// up as an extra entry.
QStringList recipients(const QList<ReceivedMessage>& messages)
{
    QStringList out;
    for (const ReceivedMessage& m : messages) {
        out << m.rcptTos;
    }
    return out;
}

// The journal's records as "number outcome" lines.
QStringList outcomes(const QList<JournalRecord>& records)
{
    QStringList out;
    for (const JournalRecord& r : records) {
        out << QString::number(r.number) + QLatin1Char(' ') + journalOutcomeName(r.outcome);
    }
    return out;
}

// Send runs that keep a journal, against a real server; each run starts a second after the last,
// so each has an activity log of its own.
class SendJournalRunTest : public SendRunFixture
{
protected:
    // The base fixture is set up before its settings and project are changed here. The server is
    // started before its address is taken, and if it fails to start the ASSERT keeps the test body
    // from running.
    void SetUp() override
    {
        SendRunFixture::SetUp();
        ASSERT_TRUE(m_server.start()) << m_server.error().toStdString();
        m_settings.smtpServer = m_server.address();
        m_settings.logFormat = QStringLiteral("Comma Delimited");
        // One record at a time (the test clock makes the waits instant), so a Stop after a record
        // leaves exactly the records after it.
        m_project.message.delaySeconds = 1;
        // Six records, of which the third has no valid address. A full run therefore sends 5 and
        // skips 1, and from record 4 on the record number is one ahead of the count of messages.
        setList("Email,First\r\n"
                "ann@example.com,Ann\r\n"
                "bob@example.com,Bob\r\n"
                "bad,Bad\r\n"
                "cid@example.com,Cid\r\n"
                "dan@example.com,Dan\r\n"
                "eve@example.com,Eve\r\n");
    }

    SendSummary sendNew(std::function<void(SendRun&, int, const QString&)> onStatus = {})
    {
        m_clock.advance(std::chrono::seconds(1));
        m_prepareRun = [](SendRun& run) { run.keepNewJournal(Project); };
        return send(1, std::move(onStatus));
    }

    // Continues the latest run in a new session. The journal is found through the project path,
    // not through the summary of the earlier run, so the lookup is tested along with the resume.
    SendSummary sendAgain(SendJournal::Pass pass, bool resendUnknown = false)
    {
        m_clock.advance(std::chrono::seconds(1));
        const std::optional<JournalInfo> last = SendJournal::lastRunOf(m_app + QStringLiteral("Logs"), Project);
        EXPECT_TRUE(last.has_value());
        std::shared_ptr<SendJournal> journal = std::move(SendJournal::open(last->path).value());
        // The lambda holds the locals by reference, so it may run only while this function does.
        // The next sendNew or sendAgain replaces it before calling send.
        m_prepareRun = [&](SendRun& run) { run.continueJournal(journal, pass, resendUnknown); };
        return send(1);
    }

    // Reads the journal's state anew on each call, so a copy taken before a resume doesn't show
    // what the resume did. With no run found it gives a default JournalInfo, and the caller's
    // checks run against that instead of an empty optional.
    JournalInfo lastRun() const
    {
        return SendJournal::lastRunOf(m_app + QStringLiteral("Logs"), Project).value_or(JournalInfo());
    }

    // The tests index this list by record number minus one: at(2) is record 3, the skipped one.
    QList<JournalRecord> journalRecords() const { return SendJournal::recordsOf(lastRun().path).value(); }

    // The rows of the newest activity log.
    QStringList lastActivityRows() const
    {
        // The file names carry the start of the run, so for runs seconds apart the last in name
        // order is the newest.
        const QStringList files = QDir(m_app + QStringLiteral("Logs"))
                                      .entryList(QStringList {QStringLiteral("Activity*")}, QDir::Files, QDir::Name);
        QStringList lines = QString::fromUtf8(readAll(m_app + QStringLiteral("Logs/") + files.last()))
                                .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        lines.removeFirst();
        return lines;
    }

    // Stops the run once the counter shows record `number`.
    static std::function<void(SendRun&, int, const QString&)> stopAfter(int number)
    {
        // The number is captured by value because the callback outlives this call. Matching it
        // together with " of " keeps 2 from also matching a counter such as "20 of 30".
        return [number](SendRun& run, int panel, const QString& text) {
            if (panel == 3 && text.startsWith(QString::number(number) + QStringLiteral(" of "))) {
                run.requestStop();
            }
        };
    }

    TestClock m_clock;
    SmtpTestServer m_server;
};

// A journaled run keeps one row per record, named after the same start as its activity log: the
// key of its values, the server's reply and the Message-ID the server received.
TEST_F(SendJournalRunTest, KeepsEveryRecordWithItsReplyAndMessageId)
{
    const SendSummary summary = sendNew();
    // Five and not six, since the skipped record never reaches the server.
    ASSERT_TRUE(m_server.waitForMessages(5));
    const JournalInfo info = lastRun();
    EXPECT_EQ(summary.journalPath, info.path);
    EXPECT_EQ(QFileInfo(info.path).fileName(), QStringLiteral("Journal121526-143006.sqlite"));
    EXPECT_TRUE(QFileInfo::exists(m_app + QStringLiteral("Logs/Activity121526-143006.csv")));
    EXPECT_EQ(info.projectPath, Project);
    EXPECT_EQ(info.sourceHash, sourceFieldsHash(m_project.source, m_project.fieldMap));
    EXPECT_EQ(info.messageHash, messageFieldsHash(m_project.message));
    EXPECT_FALSE(info.unfinished());

    const QList<JournalRecord> records = journalRecords();
    EXPECT_EQ(outcomes(records), strings({"1 sent", "2 sent", "3 skipped", "4 sent", "5 sent", "6 sent"}));
    // The key is built from the first name alone; the address is kept in a field of its own. A
    // skipped record, such as record 3 below, has a key made from its address instead.
    MergeValues ann;
    ann[Role::FirstName] = QStringLiteral("Ann");
    EXPECT_EQ(records.at(0).key, recordKey(ann));
    EXPECT_EQ(records.at(0).address, QStringLiteral("ann@example.com"));
    EXPECT_TRUE(records.at(0).reply.startsWith(QStringLiteral("250 "))) << records.at(0).reply.toStdString();
    EXPECT_EQ(records.at(2).key, skippedRecordKey(QStringLiteral("bad")));
    EXPECT_EQ(records.at(2).reply, QStringLiteral("Email Address is Invalid"));
    // Index 0 is the same record in both lists. After the skipped record they drift apart: record
    // 4 is at(3) in the journal but at(2) on the server.
    const auto first = ParsedMessage::parse(m_server.messages().at(0).raw);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(records.at(0).messageId, first->messageId());
}

// Stopped after the second record, the run is unfinished; resumed, it sends the rest exactly once,
// and the resumed session's log has the rows of the records it handled.
TEST_F(SendJournalRunTest, ResumeSendsWhatTheRunLeftExactlyOnce)
{
    const SendSummary stopped = sendNew(stopAfter(2));
    EXPECT_TRUE(stopped.stopped);
    const JournalInfo info = lastRun();
    EXPECT_TRUE(info.unfinished());
    // Records 3 to 6: the bad address counts as left too, since the run had not come to it yet.
    EXPECT_EQ(info.left(), 4);

    const SendSummary resumed = sendAgain(SendJournal::Pass::Resume);
    EXPECT_FALSE(resumed.endedEarly());
    EXPECT_FALSE(resumed.refusal.has_value());
    // Sent and skipped count this session only, 3 + 1, while handled covers the whole run: 2 from
    // before the stop and 4 now.
    EXPECT_EQ(resumed.sent, 3);
    EXPECT_EQ(resumed.skipped, 1);
    EXPECT_EQ(resumed.handled, 6);
    EXPECT_FALSE(resumed.messageChanged);
    ASSERT_TRUE(m_server.waitForMessages(5));
    // The server was up for both sessions, so this list covers the stopped run and the resume
    // together.
    EXPECT_EQ(recipients(m_server.messages()),
              strings({"ann@example.com", "bob@example.com", "cid@example.com", "dan@example.com", "eve@example.com"}));
    EXPECT_EQ(lastActivityRows(),
              strings({"3,bad,Skipped,Email Address is Invalid", "4,cid@example.com,Successful,",
                       "5,dan@example.com,Successful,", "6,eve@example.com,Successful,"}));
    EXPECT_FALSE(lastRun().unfinished());
    EXPECT_EQ(outcomes(journalRecords()), strings({"1 sent", "2 sent", "3 skipped", "4 sent", "5 sent", "6 sent"}));
}

// A message edited between the runs is sent as it is now, and the summary says so.
TEST_F(SendJournalRunTest, ResumeGoesOnWithAnEditedMessageAndSaysSo)
{
    sendNew(stopAfter(2));
    m_project.message.subject = QStringLiteral("Still news for ~FIRSTNAME~");
    // Unlike a changed source, a changed message doesn't make the resume refuse; it only sets
    // messageChanged.
    const SendSummary resumed = sendAgain(SendJournal::Pass::Resume);
    EXPECT_TRUE(resumed.messageChanged);
    ASSERT_TRUE(m_server.waitForMessages(5));
    const auto last = ParsedMessage::parse(m_server.messages().last().raw);
    EXPECT_EQ(last->subject(), QStringLiteral("Still news for Eve"));
}

// One way the source can differ when a run is resumed. The name becomes part of the test's name,
// so it must be unique and made of letters, digits or underscores.
struct ChangedSource
{
    const char* name;
    QByteArray list;
    const char* firstName; // the column mapped to FirstName
    const char* refusal; // what the refusal says after its lead
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ChangedSource. Without it a failure would print the raw bytes of the struct.
void PrintTo(const ChangedSource& c, std::ostream* os)
{
    *os << c.name;
}

class SendJournalChangedSourceTest : public SendJournalRunTest, public ::testing::WithParamInterface<ChangedSource>
{
};

// Records changed since the run began: the resume refuses, names the first record that differs
// and sends nothing.
TEST_P(SendJournalChangedSourceTest, ResumeRefusesAndNamesTheFirstRecordThatDiffers)
{
    // Replaces the fixture's list with five records and a Nick column, which lets a case change
    // the field map while the data stays the same.
    setList("Email,First,Nick\r\nann@example.com,Ann,A\r\nbob@example.com,Bob,B\r\nbad,Bad,X\r\n"
            "cid@example.com,Cid,C\r\ndan@example.com,Dan,D\r\n");
    // Stopping after record 3 puts two sent records and a skipped one in the journal, so a change
    // to either kind can be noticed, and leaves two records to send.
    sendNew(stopAfter(3));
    ASSERT_TRUE(m_server.waitForMessages(2));

    setList(GetParam().list);
    // Every case but the last maps First again, as the run did. With Nick, record 1 has "A" where
    // it had "Ann", so the very first record differs.
    m_project.fieldMap[Role::FirstName] = QString::fromUtf8(GetParam().firstName);
    const SendSummary resumed = sendAgain(SendJournal::Pass::Resume);
    ASSERT_TRUE(resumed.refusal.has_value());
    EXPECT_EQ(*resumed.refusal,
              QStringLiteral("The records have changed since the last run of this project began: ")
                  + QString::fromUtf8(GetParam().refusal));
    EXPECT_EQ(resumed.sent, 0);
    // Still the two messages from before the stop.
    EXPECT_EQ(m_server.messages().size(), 2);
    EXPECT_TRUE(lastRun().unfinished());
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SendJournalChangedSourceTest,
    ::testing::Values(
        ChangedSource {"AnAddress",
                       "Email,First,Nick\r\nann@example.com,Ann,A\r\nbert@example.com,Bob,B\r\nbad,Bad,X\r\n"
                       "cid@example.com,Cid,C\r\ndan@example.com,Dan,D\r\n",
                       "First", "record 2 was bob@example.com and is bert@example.com now."},
        ChangedSource {"AFirstName",
                       "Email,First,Nick\r\nann@example.com,Ann,A\r\nbob@example.com,Robert,B\r\nbad,Bad,X\r\n"
                       "cid@example.com,Cid,C\r\ndan@example.com,Dan,D\r\n",
                       "First", "record 2 (bob@example.com) has other values now."},
        ChangedSource {"ASkippedAddress",
                       "Email,First,Nick\r\nann@example.com,Ann,A\r\nbob@example.com,Bob,B\r\nworse,Bad,X\r\n"
                       "cid@example.com,Cid,C\r\ndan@example.com,Dan,D\r\n",
                       "First", "record 3 was bad and is worse now."},
        ChangedSource {"ARecordInserted",
                       "Email,First,Nick\r\nann@example.com,Ann,A\r\nnew@example.com,New,N\r\nbob@example.com,Bob,B\r\n"
                       "bad,Bad,X\r\ncid@example.com,Cid,C\r\ndan@example.com,Dan,D\r\n",
                       "First", "the source has 6 records where the run had 5, so record 6 is new."},
        ChangedSource {"ARecordRemoved",
                       "Email,First,Nick\r\nann@example.com,Ann,A\r\nbob@example.com,Bob,B\r\nbad,Bad,X\r\n"
                       "cid@example.com,Cid,C\r\n",
                       "First", "the source has 4 records where the run had 5, so record 5 is gone."},
        ChangedSource {"TheFieldMap",
                       "Email,First,Nick\r\nann@example.com,Ann,A\r\nbob@example.com,Bob,B\r\nbad,Bad,X\r\n"
                       "cid@example.com,Cid,C\r\ndan@example.com,Dan,D\r\n",
                       "Nick", "record 1 (ann@example.com) has other values now."}),
    [](const ::testing::TestParamInfo<ChangedSource>& info) { return std::string(info.param.name); });

// A run cut short with record 3 on the wire: the resume leaves it alone unless asked to send
// the possibly delivered again.
class SendJournalUnknownTest : public SendJournalRunTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(SendJournalUnknownTest, APossiblyDeliveredRecordGoesAgainOnlyWhenAsked)
{
    const bool resend = GetParam();
    {
        // Builds the journal by hand, up to the point where the process would have ended. The
        // block closes it by destroying the unique_ptr before sendAgain opens the same file.
        m_clock.advance(std::chrono::seconds(1));
        const SendJournal::Header header {Project, sourceFieldsHash(m_project.source, m_project.fieldMap),
                                          messageFieldsHash(m_project.message)};
        std::unique_ptr<SendJournal> journal
            = std::move(SendJournal::create(m_app + QStringLiteral("Logs"), m_clock.now(), header).value());
        ASSERT_TRUE(journal->beginSession(SendJournal::Pass::Send, false, header.messageHash, QString()));
        // The total is 6 though only three records are entered below, so records 4 to 6 are left
        // for the resume.
        ASSERT_TRUE(journal->setTotal(6));
        struct Known
        {
            qint32 number;
            const char* address;
            const char* first;
        };
        for (const Known& k :
             {Known {1, "ann@example.com", "Ann"}, Known {2, "bob@example.com", "Bob"}, Known {3, "bad", nullptr}}) {
            JournalRecord r;
            r.number = k.number;
            r.address = QString::fromLatin1(k.address);
            // A null first name marks the skipped record. It is settled directly, without prepare
            // or onTheWire, because nothing of it goes to a server.
            if (!k.first) {
                r.key = skippedRecordKey(r.address);
                r.outcome = JournalOutcome::Skipped;
                journal->settle(r);
                continue;
            }
            MergeValues merge;
            merge[Role::FirstName] = QString::fromLatin1(k.first);
            r.key = recordKey(merge);
            ASSERT_TRUE(journal->prepare(r.number));
            ASSERT_TRUE(journal->onTheWire(r));
            // Only record 1 gets an outcome after onTheWire. Record 2 is left without one, and
            // that is what makes it count as possibly delivered.
            if (r.number == 1) {
                r.outcome = JournalOutcome::Sent;
                journal->settle(r);
            }
        }
        // The process ends with record 2 on the wire.
    }
    EXPECT_EQ(lastRun().possiblyDelivered, 1);

    const SendSummary resumed = sendAgain(SendJournal::Pass::Resume, resend);
    EXPECT_EQ(resumed.unknownBefore, 1);
    EXPECT_EQ(resumed.unknownResent, resend);
    ASSERT_TRUE(m_server.waitForMessages(resend ? 4 : 3));
    EXPECT_EQ(recipients(m_server.messages()),
              resend ? strings({"bob@example.com", "cid@example.com", "dan@example.com", "eve@example.com"})
                     : strings({"cid@example.com", "dan@example.com", "eve@example.com"}));
    const QList<JournalRecord> records = journalRecords();
    EXPECT_EQ(records.at(1).outcome, resend ? JournalOutcome::Sent : JournalOutcome::PossiblyDelivered);
    // The count of unknown sends stays at 1 even after the record was sent again with a known
    // outcome. Left alone, the record doesn't keep the run unfinished either.
    EXPECT_EQ(records.at(1).unknownSends, 1);
    EXPECT_FALSE(lastRun().unfinished());
}

INSTANTIATE_TEST_SUITE_P(Resend, SendJournalUnknownTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("SentAgain") : std::string("LeftAlone");
                         });

// Retry failed sends again only the records the server refused, and the journal then has them
// sent.
TEST_F(SendJournalRunTest, RetryFailedSendsOnlyTheFailed)
{
    ScriptedSmtpPeer peer;
    ASSERT_TRUE(peer.start(strings({"--reply", "RCPT@2=550 5.1.1 <bob@example.com>: Recipient address rejected",
                                    "--reply", "RCPT@4=452 4.2.2 Mailbox full"})))
        << peer.error().toStdString();
    m_settings.smtpServer = peer.address();
    const SendSummary first = sendNew();
    EXPECT_EQ(first.failed, 2);
    EXPECT_EQ(lastRun().failed(), 2);
    EXPECT_EQ(outcomes(journalRecords()),
              strings({"1 sent", "2 refused", "3 skipped", "4 sent", "5 refused", "6 sent"}));

    // The first run went to the scripted peer, so this server sees the retry alone and its
    // messages are exactly the records sent again.
    m_settings.smtpServer = m_server.address();
    const SendSummary retried = sendAgain(SendJournal::Pass::RetryFailed);
    EXPECT_EQ(retried.sent, 2);
    EXPECT_EQ(retried.failed, 0);
    ASSERT_TRUE(m_server.waitForMessages(2));
    EXPECT_EQ(recipients(m_server.messages()), strings({"bob@example.com", "dan@example.com"}));
    EXPECT_EQ(lastActivityRows(), strings({"2,bob@example.com,Successful,", "5,dan@example.com,Successful,"}));
    EXPECT_EQ(outcomes(journalRecords()), strings({"1 sent", "2 sent", "3 skipped", "4 sent", "5 sent", "6 sent"}));
    EXPECT_EQ(lastRun().failed(), 0);
}

// With an outbox folder the messages are written as files named after their records, in the
// journal as sent, and no SMTP server is needed.
TEST_F(SendJournalRunTest, TheOutboxWritesEveryMessageAsAFile)
{
    const QString outbox = m_scratch.file(QStringLiteral("outbox"));
    // Cleared before ValidateData, so that the check passes with the outbox alone.
    m_settings.smtpServer.clear();
    m_settings.outbox = outbox;
    ScriptedPrompter prompter;
    EXPECT_TRUE(ValidateData(m_project, m_settings, true, prompter));

    const SendSummary summary = sendNew();
    EXPECT_EQ(summary.sent, 5);
    // The gap at 000003 is the skipped record: files follow the record number, not the count of
    // messages written.
    EXPECT_EQ(QDir(outbox).entryList(QDir::Files, QDir::Name),
              strings({"000001.eml", "000002.eml", "000004.eml", "000005.eml", "000006.eml"}));
    const auto message = ParsedMessage::parse(readAll(outbox + QStringLiteral("/000004.eml")));
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->toAddresses(), strings({"cid@example.com"}));
    EXPECT_EQ(message->fromAddresses(), strings({"news@example.org"}));
    EXPECT_EQ(message->subject(), QStringLiteral("News for Cid"));
    EXPECT_EQ(message->body().text(), QStringLiteral("Dear Cid,\r\nthis is for cid@example.com.\r\n"));
    EXPECT_EQ(message->header("X-Mailer"), QStringLiteral("Brevanto"));
    const QList<JournalRecord> records = journalRecords();
    // With no server to answer, the reply field holds the path of the file written.
    EXPECT_EQ(records.at(3).reply, QStringLiteral("Written to ") + outbox + QStringLiteral("/000004.eml"));
    EXPECT_EQ(records.at(3).messageId, message->messageId());
    EXPECT_TRUE(m_server.messages().isEmpty());
}

// Numbers are padded to six digits, so name order is record order up to 999999. A larger number
// makes the name longer and is not cut off.
TEST(OutboxMailComponentTest, FilesAreNamedAfterTheRecordNumber)
{
    EXPECT_EQ(OutboxMailComponent::fileName(1), QStringLiteral("000001.eml"));
    EXPECT_EQ(OutboxMailComponent::fileName(999999), QStringLiteral("999999.eml"));
    EXPECT_EQ(OutboxMailComponent::fileName(1000000), QStringLiteral("1000000.eml"));
}

// A run whose journal cannot be made sends nothing: without it a crash could send twice.
TEST_F(SendJournalRunTest, NoJournalNoSend)
{
    // A plain file stands where a folder is needed, so no Logs folder can be made below it.
    const QString notAFolder = m_scratch.write(QStringLiteral("not-a-folder"), "x");
    ActivityLog::instance().setLogsFolder(notAFolder + QStringLiteral("/Logs"));
    const SendSummary summary = sendNew();
    // Set again before the first ASSERT, which could leave the test early: the log is a single
    // shared instance, and later tests would inherit the unusable folder.
    ActivityLog::instance().setLogsFolder(QString());
    ASSERT_TRUE(summary.failure.has_value());
    EXPECT_EQ(summary.sent, 0);
    EXPECT_EQ(errorEntries(QStringLiteral("ProcessRecords")), 1);
    // There is no message to wait for, so the pause gives one sent by mistake time to arrive
    // before the list is checked.
    QThread::msleep(200);
    EXPECT_TRUE(m_server.messages().isEmpty());
}

} // namespace
