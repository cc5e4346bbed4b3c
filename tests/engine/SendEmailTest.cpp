/*
 * Checks the steps that turn a record into a mail: the address test, the replacement of tokens by
 * merge values, and the hand-off to a mail component, plus the conversion of settings to mail
 * options. The hand-off tests use a recording component, so they can compare the exact sequence of
 * calls and make an attachment or the send fail on demand. Each then looks at the returned
 * outcome, and some also at the activity and error logs on disk. The log folders are process-wide,
 * so the fixture points them at a scratch folder and resets them afterwards.
 */
#include "engine/SendEmail.h"

#include "RecordingMailComponent.h"
#include "SendRecord.h"
#include "logs/ActivityLog.h"
#include "logs/ErrorLog.h"
#include "support/Scratch.h"
#include "support/TestClock.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// ---- IsValidEmail ------------------------------------------------------------------------------

struct AddressCase
{
    const char* address;
    bool valid;
};

class IsValidEmailCases : public ::testing::TestWithParam<AddressCase>
{
};

// The rule is deliberately loose: the first @ must not be the first character, and a dot may stand
// on either side of it.
TEST_P(IsValidEmailCases, OneCharacterBeforeTheFirstAtAndADotAnywhere)
{
    EXPECT_EQ(IsValidEmail(QString::fromUtf8(GetParam().address)), GetParam().valid) << GetParam().address;
}

INSTANTIATE_TEST_SUITE_P(Table, IsValidEmailCases,
                         ::testing::Values(AddressCase {"a@example.com", true}, AddressCase {"j.doe@localhost", true},
                                           AddressCase {".@", true}, AddressCase {"a@b@c.d", true},
                                           AddressCase {" a@b.c", true}, AddressCase {"@example.com", false},
                                           AddressCase {"a@localhost", false}, AddressCase {"", false},
                                           AddressCase {"nobody.example.com", false}, AddressCase {"@.", false}));

// ---- token replacement ---------------------------------------------------------------------------

MergeValues values(const char* to, const char* from, const char* first, const char* last = "")
{
    // Sets four roles only. The others, such as Role::Other3, are absent unless a test adds them,
    // and they merge as empty text.
    MergeValues m;
    m[Role::To] = QString::fromUtf8(to);
    m[Role::From] = QString::fromUtf8(from);
    m[Role::FirstName] = QString::fromUtf8(first);
    m[Role::LastName] = QString::fromUtf8(last);
    return m;
}

TEST(MergeTokens, ReplacesExactTokensInOrderWithoutRescanningWhatWasInserted)
{
    const MergeValues m = values("ann@example.com", "me@example.com", "Ann", "Lee");
    EXPECT_EQ(mergeTokens(QStringLiteral("Hi ~FIRSTNAME~ ~firstname~ ~LASTNAME~!"), m),
              QStringLiteral("Hi Ann ~firstname~ Lee!"));
    // An unmapped role arrives empty: its token goes, the text around it stays.
    EXPECT_EQ(mergeTokens(QStringLiteral("a~OTHER3~b~OTHER3~c"), m), QStringLiteral("abc"));

    // A value holding a later token is replaced in turn; one holding an earlier token stays.
    MergeValues chained = values("t@x.y", "~TO~", "~LASTNAME~", "Lee");
    // Tokens are replaced in a fixed order, with ~TO~ before ~FROM~, and ~FIRSTNAME~ before both
    // ~LASTNAME~ and ~OTHER5~. So the ~TO~ brought in by the sender comes too late and stays,
    // while the ~LASTNAME~ brought in by the first name still has its turn and becomes Lee.
    chained[Role::Other5] = QStringLiteral("~FIRSTNAME~");
    EXPECT_EQ(mergeTokens(QStringLiteral("~FROM~|~FIRSTNAME~|~OTHER5~"), chained),
              QStringLiteral("~TO~|Lee|~FIRSTNAME~"));
    // No rescan: a value made of its own token does not loop or double.
    EXPECT_EQ(mergeTokens(QStringLiteral("~TO~~TO~"), values("~TO~", "", "")), QStringLiteral("~TO~~TO~"));
}

// Texts where replacing each token where it stands would differ from replacing one token after
// the other: a token that only forms once an earlier one is gone, tildes of no token beside real
// ones, and a value that brings a tilde of its own.
// Bounded, the merge gives what the unbounded one gives, or nothing when the text or a step on
// the way would pass the bound: both where one pass does (plain tokens) and where the tokens are
// replaced one after the other (values that bring in tokens).
TEST(MergeTokens, WithinABoundTheSameResultPastItNone)
{
    const MergeValues plain = values("ann@example.com", "me@example.com", "Annabelle-Marie");
    const QString text = QStringLiteral("Hi ~FIRSTNAME~!");
    // The bound counts characters of the result and is inclusive: "Hi " is 3, the name 15 and "!"
    // 1, which makes 19. At 18 there is no result at all, not a shortened one.
    EXPECT_EQ(mergeTokensWithin(text, plain, 19), std::optional<QString>(QStringLiteral("Hi Annabelle-Marie!")));
    EXPECT_EQ(mergeTokensWithin(text, plain, 18), std::nullopt);

    // The first name brings in ~LASTNAME~ twice, 20 characters, and the full stop makes 21. The
    // final text "xyzxyz." has only 7, so a check of the end result alone would let the bound of
    // 20 pass.
    const MergeValues again = values("a@example.com", "", "~LASTNAME~~LASTNAME~", "xyz");
    const QString body = QStringLiteral("~FIRSTNAME~.");
    EXPECT_EQ(mergeTokens(body, again), QStringLiteral("xyzxyz."));
    EXPECT_EQ(mergeTokensWithin(body, again, 21), std::optional<QString>(QStringLiteral("xyzxyz.")));
    // The step that puts in the first name reaches 21 characters before the last name shrinks it.
    EXPECT_EQ(mergeTokensWithin(body, again, 20), std::nullopt);
}

TEST(MergeTokens, StrayTildesAndJoinedTokensMergeAsOneTokenAfterTheOther)
{
    const MergeValues m = values("", "me@example.com", "Ann", "Lee");
    // The empty ~TO~ goes first, which joins "~FIRST" and "NAME~" into a token whose turn is still
    // to come. Replacing all tokens in a single pass over the text would miss it.
    EXPECT_EQ(mergeTokens(QStringLiteral("~FIRST~TO~NAME~"), m), QStringLiteral("Ann"));
    EXPECT_EQ(mergeTokens(QStringLiteral("50~ off, ~FIRSTNAME~~LASTNAME~ ~"), m), QStringLiteral("50~ off, AnnLee ~"));
    EXPECT_EQ(mergeTokens(QStringLiteral("~~FIRSTNAME~~"), m), QStringLiteral("~Ann~"));
    EXPECT_EQ(mergeTokens(QStringLiteral("no tokens at all"), m), QStringLiteral("no tokens at all"));

    // The same joining, but by a value: the sender "~FIRST" followed by "NAME~" forms ~FIRSTNAME~,
    // which becomes Ann. The last name defaults to empty, so only the blank is left after it.
    MergeValues opening = values("t@x.y", "~FIRST", "Ann");
    EXPECT_EQ(mergeTokens(QStringLiteral("~FROM~NAME~ ~LASTNAME~"), opening), QStringLiteral("Ann "));
}

// ---- the hand-off ----------------------------------------------------------------------------------

class SendEmailTest : public ::testing::Test
{
protected:
    // The server, user name and password are padded with blanks so that the hand-off has something
    // to trim. The activity log is not opened here: tests that look at its rows open it
    // themselves.
    void SetUp() override
    {
        m_app = m_scratch.makeAppFolder();
        ActivityLog::instance().setLogsFolder(m_app + QStringLiteral("Logs"));
        setErrorLogFolder(m_app + QStringLiteral("Logs"));
        m_settings.smtpServer = QStringLiteral("  smtp.example.com  ");
        m_settings.smtpUsername = QStringLiteral(" mailer ");
        m_settings.smtpPassword = QStringLiteral(" s3cret ");
        m_settings.logFormat = QStringLiteral("Comma Delimited");
    }
    void TearDown() override
    {
        // The log and both folders outlive the fixture, so without this the next test would start
        // with this one's scratch folder.
        ActivityLog::instance().CloseActivityLog(m_settings.logFormat);
        ActivityLog::instance().setLogsFolder(QString());
        setErrorLogFolder(QString());
    }

    // The rows of the run's log after its header.
    QStringList activityRows()
    {
        // Closes the log before reading its file, so rows can be read once per opened log, after
        // the last send.
        const QString path = ActivityLog::instance().currentFilePath();
        ActivityLog::instance().CloseActivityLog(m_settings.logFormat);
        QStringList lines = QString::fromUtf8(readAll(path)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        // removeFirst needs a non-empty list, and a log that was never written gives none.
        if (!lines.isEmpty()) {
            lines.removeFirst();
        }
        return lines;
    }
    QString errorLog() const { return QString::fromUtf8(readAll(errorLogPath())); }

    TestClock m_clock;
    Scratch m_scratch;
    QString m_app;
    AppSettings m_settings;
    // Google Test builds a new fixture for each test, so the call list starts empty and the
    // attachment numbers start at 1.
    RecordingMailComponent m_mail;
};

TEST_F(SendEmailTest, HandsAMultiPartMessageOverInTheComponentsOrder)
{
    MessageFields p;
    p.messageFormat = MessageFormat::MultiPart;
    p.subject = QStringLiteral("  News for ~FIRSTNAME~ ~LASTNAME~  ");
    // Blanks at the ends are stripped but the trailing tab is kept, which QString::trimmed would
    // have removed as well.
    p.textBody = QStringLiteral("  Dear ~FIRSTNAME~,\r\n~OTHER1~\t ");
    p.htmlBody = QStringLiteral(" <img src=\" /img/~OTHER1~.png\"><img src=\"/img/logo.png\"> ");
    p.attachments = QStringList {QStringLiteral("  /docs/a.pdf "), QStringLiteral("/docs/b.pdf")};
    // Numbers run over both lists: the two documents get part1 and part2, the image with the token
    // part3, the logo part4. Once ~OTHER1~ has become Paris in the HTML, the path as listed is no
    // longer found there, so part3 is attached but not linked, and only the logo's address changes
    // to cid:part4.
    p.inlineImages = QStringList {QStringLiteral(" /img/~OTHER1~.png"), QStringLiteral("/img/logo.png")};
    p.messagePriority = MessagePriority::Low;
    p.returnReceipt = 1;

    MergeValues m = values("ann@example.com", "me@example.com", "Ann", "Lee");
    m[Role::Other1] = QStringLiteral("Paris");
    const RecordOutcome outcome = sendRecord(m_mail, p, m_settings, m, 7);

    const QStringList expected {
        QStringLiteral("SetFlagA(true)"),
        QStringLiteral("SetFlagB(true)"),
        QStringLiteral("AddHeader(X-Mailer,Brevanto)"),
        QStringLiteral("AddRecipient(ann@example.com,ann@example.com,0)"),
        QStringLiteral("SetSenderA(me@example.com)"),
        QStringLiteral("SetSenderB(me@example.com)"),
        QStringLiteral("SetSubject(News for Ann Lee)"),
        // attachments trimmed; inline images exactly as listed
        QStringLiteral("AddAttachment(/docs/a.pdf,0,0)"),
        QStringLiteral("AddAttachment(/docs/b.pdf,0,0)"),
        QStringLiteral("AddAttachment( /img/~OTHER1~.png,0,0)"),
        QStringLiteral("AddAttachment(/img/logo.png,0,0)"),
        QStringLiteral("SetReturnReceipt(true)"),
        QStringLiteral("SetPriority(4)"),
        QStringLiteral("SetTextBody(Dear Ann,\r\nParis\t)"),
        // the path holding a token no longer matches once the token is replaced
        QStringLiteral("SetHtmlBody(<img src=\" /img/Paris.png\"><img src=\"cid:part4@brevanto\">)"),
        QStringLiteral("SetUserName(mailer)"),
        QStringLiteral("SetPassword(s3cret)"),
        QStringLiteral("SendMessage(smtp.example.com,0)"),
        QStringLiteral("EndMessage()"),
    };
    // Compares the whole list, so an extra, missing or misplaced call fails the test. EndMessage
    // must close it even after a successful send.
    EXPECT_EQ(m_mail.calls, expected);
    EXPECT_EQ(outcome.status, RecordStatus::Successful);
    EXPECT_EQ(outcome.mail, SendOutcome::Sent);
    // The component's lastError holds text all along; it must not reach the outcome of a message
    // that was sent.
    EXPECT_TRUE(outcome.detail.isEmpty());
}

TEST_F(SendEmailTest, ValueMapsAndWhatIsLeftOut)
{
    struct Row
    {
        MessageFormat format;
        MessagePriority priority;
        int receipt;
        const char* from;
        const char* user;
        const char* password;
    };
    // The columns vary together to save runs: each sender fails IsValidEmail in its own way
    // (empty, no @, @ first), and a user name or password made of blanks is paired with a real one
    // to show that each is left out on its own.
    const Row rows[] = {
        {MessageFormat::Text, MessagePriority::None, 0, "", "", ""},
        {MessageFormat::Html, MessagePriority::High, 0, "no-at-sign.example.com", "   ", "pw"},
        {MessageFormat::Text, MessagePriority::Low, 1, "@example.com", "user", "   "},
    };
    for (const Row& row : rows) {
        // The component is shared by all rows, so calls kept from an earlier row would upset the
        // checks for absent ones.
        m_mail.calls.clear();
        // The HTML row expects cid:part2. Without this reset the first row's attachment would have
        // used up part1, and the image would come out as part3.
        m_mail.nextCid = 1;
        MessageFields p;
        p.messageFormat = row.format;
        p.messagePriority = row.priority;
        p.returnReceipt = row.receipt;
        p.subject = QStringLiteral("S");
        p.textBody = QStringLiteral("T");
        p.htmlBody = QStringLiteral("<p>H /i.png</p>");
        p.attachments = QStringList {QStringLiteral("/a.pdf")};
        p.inlineImages = QStringList {QStringLiteral("/i.png"), QStringLiteral("/i.png")};
        m_settings.smtpUsername = QString::fromUtf8(row.user);
        m_settings.smtpPassword = QString::fromUtf8(row.password);
        sendRecord(m_mail, p, m_settings, values("to@example.com", row.from, ""), 1);

        const QString all = m_mail.calls.join(QLatin1Char('\n'));
        SCOPED_TRACE(all.toStdString());
        // The prefix matches both SetSenderA and SetSenderB.
        EXPECT_FALSE(all.contains(QStringLiteral("SetSender"))); // no valid sender in any row
        const char* priority = row.priority == MessagePriority::High ? "SetPriority(2)"
            : row.priority == MessagePriority::Low                   ? "SetPriority(4)"
                                                                     : "SetPriority(3)";
        EXPECT_TRUE(m_mail.calls.contains(QString::fromUtf8(priority)));
        EXPECT_TRUE(m_mail.calls.contains(row.receipt ? QStringLiteral("SetReturnReceipt(true)")
                                                      : QStringLiteral("SetReturnReceipt(false)")));
        EXPECT_EQ(all.contains(QStringLiteral("SetUserName")), !QString::fromUtf8(row.user).trimmed().isEmpty());
        EXPECT_EQ(all.contains(QStringLiteral("SetPassword")), !QString::fromUtf8(row.password).trimmed().isEmpty());
        EXPECT_TRUE(m_mail.calls.contains(QStringLiteral("AddAttachment(/a.pdf,0,0)")));
        if (row.format == MessageFormat::Html) {
            // An image listed twice is attached twice; the second pass has nothing left to replace.
            EXPECT_EQ(m_mail.calls.count(QStringLiteral("AddAttachment(/i.png,0,0)")), 2);
            // /a.pdf takes part1 and the first /i.png part2, which replaces the path in the body.
            // The second copy gets part3, which nothing refers to.
            EXPECT_TRUE(m_mail.calls.contains(QStringLiteral("SetHtmlBody(<p>H cid:part2@brevanto</p>)")));
            EXPECT_FALSE(all.contains(QStringLiteral("SetTextBody")));
        } else {
            // In a text message the inline images are not attached at all, while ordinary
            // attachments still are.
            EXPECT_FALSE(all.contains(QStringLiteral("/i.png")));
            EXPECT_TRUE(m_mail.calls.contains(QStringLiteral("SetTextBody(T)")));
            EXPECT_FALSE(all.contains(QStringLiteral("SetHtmlBody")));
        }
        EXPECT_EQ(m_mail.calls.last(), QStringLiteral("EndMessage()"));
    }
}

TEST_F(SendEmailTest, OneActivityRowPerOutcomeWhenLogging)
{
    MessageFields p;
    p.subject = QStringLiteral("S");
    p.textBody = QStringLiteral("T");
    p.logActivity = 1;
    ActivityLog::instance().OpenActivityLog(m_settings.logFormat);

    RecordOutcome ok = sendRecord(m_mail, p, m_settings, values("a@example.com", "", ""), 1);
    // Changes both the result of SendMessage and what lastOutcome reports, so from here on the
    // component behaves like a server that refuses.
    m_mail.sendResult = false;
    RecordOutcome refused = sendRecord(m_mail, p, m_settings, values("b@example.com", "", ""), 2);

    EXPECT_EQ(ok.status, RecordStatus::Successful);
    EXPECT_EQ(refused.status, RecordStatus::Failed);
    EXPECT_EQ(refused.mail, SendOutcome::Refused);
    EXPECT_EQ(refused.detail, m_mail.lastError);
    // The last column is the reason: empty after a success, the component's error text after a
    // refusal.
    EXPECT_EQ(activityRows(),
              (QStringList {QStringLiteral("1,a@example.com,Successful,"),
                            QStringLiteral("2,b@example.com,Failed,550 5.1.1 <x@example.com>: Recipient address "
                                           "rejected")}));
    // A refusal by the server belongs in the activity log only; the error log is for messages that
    // could not be built.
    EXPECT_FALSE(QFile::exists(errorLogPath()));
}

TEST_F(SendEmailTest, NoRowWithoutLoggingButTheOutcomeKeepsTheReason)
{
    MessageFields p;
    p.subject = QStringLiteral("S");
    p.textBody = QStringLiteral("T");
    // The log is open although the message does not ask for logging, so the empty row list below
    // comes from sendRecord's choice and not from a closed log.
    ActivityLog::instance().OpenActivityLog(m_settings.logFormat);
    m_mail.sendResult = false;
    const RecordOutcome refused = sendRecord(m_mail, p, m_settings, values("b@example.com", "", ""), 2);
    EXPECT_EQ(refused.status, RecordStatus::Failed);
    EXPECT_EQ(refused.detail, m_mail.lastError);
    EXPECT_TRUE(activityRows().isEmpty());
}

// A failure while the message is being built abandons it: one error-log entry, the message ended,
// nothing sent, and (when logging) a "Failed" row so the log does not silently skip the record.
TEST_F(SendEmailTest, AFailureAbandonsTheMessageLogsItAndEndsTheMessage)
{
    for (int logging : {1, 0}) {
        m_mail.calls.clear();
        // The second pass would otherwise find the first pass's entry as well and count two.
        QFile::remove(errorLogPath());
        MessageFields p;
        p.subject = QStringLiteral("S");
        p.textBody = QStringLiteral("T");
        p.logActivity = logging;
        p.attachments = QStringList {QStringLiteral("/docs/a.pdf"), QStringLiteral("/docs/missing.pdf"),
                                     QStringLiteral("/docs/c.pdf")};
        m_mail.failAttachment = QStringLiteral("/docs/missing.pdf");
        // A folder for each pass keeps the row written with logging on out of what the pass
        // without logging reads.
        const QString logs = m_scratch.file(QStringLiteral("logs%1").arg(logging));
        QDir().mkpath(logs);
        ActivityLog::instance().setLogsFolder(logs);
        ActivityLog::instance().OpenActivityLog(m_settings.logFormat);

        const RecordOutcome outcome = sendRecord(m_mail, p, m_settings, values("a@example.com", "", ""), 3);

        EXPECT_EQ(outcome.status, RecordStatus::Abandoned);
        // The recording component never reports LocalError, so this value is set on the sending
        // side when building fails.
        EXPECT_EQ(outcome.mail, SendOutcome::LocalError);
        EXPECT_EQ(outcome.detail, QStringLiteral("File not found: /docs/missing.pdf"));
        EXPECT_EQ(m_mail.calls.last(), QStringLiteral("EndMessage()"));
        // Being next to last proves two things: /docs/c.pdf was not tried after the failure, and
        // nothing but EndMessage followed.
        EXPECT_EQ(m_mail.calls.at(m_mail.calls.size() - 2), QStringLiteral("AddAttachment(/docs/missing.pdf,0,0)"));
        EXPECT_FALSE(m_mail.calls.join(QString()).contains(QStringLiteral("SendMessage")));

        const QString log = errorLog();
        EXPECT_EQ(log.count(QStringLiteral("SendEmail")), 1) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("basMain")));
        EXPECT_TRUE(log.contains(QStringLiteral("File not found: /docs/missing.pdf")));
        const QStringList rows = activityRows();
        if (logging) {
            EXPECT_EQ(rows, QStringList {QStringLiteral("3,a@example.com,Failed,File not found: /docs/missing.pdf")});
        } else {
            EXPECT_TRUE(rows.isEmpty());
        }
    }
}

// Running out of memory while the message is built fails that record with a plain reason; the
// caller goes on with the next record.
TEST_F(SendEmailTest, RunningOutOfMemoryFailsTheRecordWithAPlainReason)
{
    MessageFields p;
    p.subject = QStringLiteral("S");
    p.textBody = QStringLiteral("T");
    p.attachments = QStringList {QStringLiteral("/docs/huge.bin")};
    // The component throws std::bad_alloc instead of returning an error, so this covers the
    // exception path. If the exception got past sendRecord, the test would fail before its first
    // check.
    m_mail.exhaustAttachment = QStringLiteral("/docs/huge.bin");

    const RecordOutcome outcome = sendRecord(m_mail, p, m_settings, values("a@example.com", "", ""), 2);

    EXPECT_EQ(outcome.status, RecordStatus::Abandoned);
    EXPECT_EQ(outcome.mail, SendOutcome::LocalError);
    EXPECT_EQ(outcome.detail, QStringLiteral("out of memory building the message"));
    // The message must be ended on this path too, or its parts could be left in the component for
    // the next record.
    EXPECT_EQ(m_mail.calls.last(), QStringLiteral("EndMessage()"));
    EXPECT_TRUE(errorLog().contains(QStringLiteral("out of memory building the message")));
}

// Settings hold seconds and options milliseconds, so each value is multiplied by 1000. The larger
// one, a full day of 86400 seconds, becomes 86400000, which still fits a 32-bit int.
TEST(MailOptionsFromSettings, TimeOutsInMillisecondsAndTheCaFile)
{
    AppSettings s;
    s.caFile = QStringLiteral("/etc/brevanto/ca.pem");
    s.connectTimeout = 5;
    s.replyTimeout = 86400;
    const MailOptions o = mailOptions(s);
    EXPECT_EQ(o.caFile, s.caFile);
    EXPECT_EQ(o.connectTimeoutMs, 5000);
    EXPECT_EQ(o.replyTimeoutMs, 86400000);
}

} // namespace
