/*
 * Drives TestSend with a mail component that records its calls instead of talking to a server, and
 * checks what was sent, shown and logged. The fixture points both logs at a scratch folder and
 * fills in a project whose subject and body are made of tokens. Its callbacks write panel texts
 * and progress into one list, so their order can be compared as a whole. The factory counts the
 * components and copies the calls of a component out as it is destroyed, so m_calls is only filled
 * once TestSend has let go of it. A test changes the project or m_refuse first, then sends, then
 * looks at the results.
 */
#include "engine/TestSend.h"

#include "RecordingMailComponent.h"
#include "logs/ActivityLog.h"
#include "logs/ErrorLog.h"
#include "support/Scratch.h"
#include "support/TestClock.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

class TestSendTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_app = m_scratch.makeAppFolder();
        ActivityLog::instance().setLogsFolder(m_app + QStringLiteral("Logs"));
        setErrorLogFolder(m_app + QStringLiteral("Logs"));
        m_settings.smtpServer = QStringLiteral("smtp.example.com");
        m_settings.logFormat = QStringLiteral("Comma Delimited");
        m_settings.connectTimeout = 7;
        // A test send has no list record, so tokens come out as role names such as FirstName; ~TO~
        // and ~FROM~ take the real addresses.
        m_project.subject = QStringLiteral("~FIRSTNAME~ ~LASTNAME~ for ~TO~ from ~FROM~");
        m_project.textBody = QStringLiteral("~OTHER1~ ~OTHER2~ ~OTHER3~ ~OTHER4~ ~OTHER5~");
        m_callbacks.status
            = [this](int panel, const QString& text) { m_events << QStringLiteral("panel%1:%2").arg(panel).arg(text); };
        m_callbacks.progress = [this](int min, int max, int value) {
            m_events << QStringLiteral("progress:%1..%2=%3").arg(min).arg(max).arg(value);
        };
    }
    // Both log folders are process-wide settings and would otherwise still point into this test's
    // scratch folder when the next test runs.
    void TearDown() override
    {
        ActivityLog::instance().setLogsFolder(QString());
        setErrorLogFolder(QString());
    }

    // A factory handing out recording components; the calls of the last one are kept in m_calls
    // when TestSend releases it.
    MailComponentFactory factory()
    {
        // TestSend owns the component through a unique_ptr, so the destructor is the last chance
        // to copy its calls out. The copy replaces m_calls, it does not append.
        struct Keeper : RecordingMailComponent
        {
            QStringList* out = nullptr;
            ~Keeper() override { *out = calls; }
        };
        return [this](const MailOptions& options) -> std::unique_ptr<MailComponent> {
            ++m_created;
            m_options = options;
            auto mail = std::make_unique<Keeper>();
            mail->out = &m_calls;
            // Read when the component is created, so m_refuse must be set before TestSend is
            // called.
            mail->sendResult = !m_refuse;
            return mail;
        };
    }
    QStringList logFiles() const
    {
        return QDir(m_app + QStringLiteral("Logs")).entryList(QStringList {QStringLiteral("Activity*")}, QDir::Files);
    }

    TestClock m_clock;
    Scratch m_scratch;
    QString m_app;
    AppSettings m_settings;
    MessageFields m_project;
    TestSendCallbacks m_callbacks;
    QStringList m_events;
    int m_created = 0;
    MailOptions m_options;
    bool m_refuse = false;
    QStringList m_calls;
};

TEST_F(TestSendTest, SendsTheRoleNamesToTheTypedAddressWithOneLogRow)
{
    m_project.logActivity = 1;
    const auto outcome = TestSend(m_project, m_settings, QStringLiteral("  me@example.org "), factory(), m_callbacks);

    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->status, RecordStatus::Successful);
    EXPECT_EQ(m_created, 1);
    // The 7 seconds set in SetUp, in milliseconds.
    EXPECT_EQ(m_options.connectTimeoutMs, 7000);
    EXPECT_TRUE(m_calls.contains(QStringLiteral("AddRecipient(me@example.org,me@example.org,0)")));
    // Without an override ~FROM~ is empty, which leaves the blank after "from" at the end.
    EXPECT_TRUE(m_calls.contains(QStringLiteral("SetSubject(FirstName LastName for me@example.org from )")));
    EXPECT_TRUE(m_calls.contains(QStringLiteral("SetTextBody(Other1 Other2 Other3 Other4 Other5)")));
    // Joining the calls makes this a substring search, so it also rules out SetSenderA with any
    // argument.
    EXPECT_FALSE(m_calls.join(QString()).contains(QStringLiteral("SetSender")));
    EXPECT_EQ(m_calls.mid(m_calls.size() - 2),
              (QStringList {QStringLiteral("EndMessage()"), QStringLiteral("EndRun()")}));

    EXPECT_EQ(m_events,
              (QStringList {QStringLiteral("progress:0..1=0"), QStringLiteral("panel1:Processing - me@example.org"),
                            QStringLiteral("panel3:1 of 1 Complete"), QStringLiteral("progress:0..1=1"),
                            QStringLiteral("panel1:Finished Processing Messages")}));

    EXPECT_FALSE(ActivityLog::instance().isOpen());
    const QStringList files = logFiles();
    ASSERT_EQ(files.size(), 1);
    const QStringList lines = QString::fromUtf8(readAll(m_app + QStringLiteral("Logs/") + files.first()))
                                  .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    EXPECT_EQ(lines,
              (QStringList {QStringLiteral("Record,Email Address,Status,Detail"),
                            QStringLiteral("1,me@example.org,Successful,")}));
}

TEST_F(TestSendTest, TheFromOverrideGoesAsTypedAndAsTheFromToken)
{
    m_project.fromOverride = QStringLiteral(" boss@example.com");
    TestSend(m_project, m_settings, QStringLiteral("me@example.org"), factory());
    // The blank stays: the override is the sender exactly as typed.
    EXPECT_TRUE(m_calls.contains(QStringLiteral("SetSenderA( boss@example.com)")));
    // Two blanks after "from": one from the subject template, one from the override.
    EXPECT_TRUE(
        m_calls.contains(QStringLiteral("SetSubject(FirstName LastName for me@example.org from  boss@example.com)")));
}

TEST_F(TestSendTest, AnAddressOfBlanksSendsNothingAndOpensNoLog)
{
    m_project.logActivity = 1;
    // An empty text and one of three blanks must be turned away alike, before a component is
    // created.
    for (const QString& typed : {QString(), QStringLiteral("   ")}) {
        EXPECT_FALSE(TestSend(m_project, m_settings, typed, factory(), m_callbacks).has_value());
    }
    EXPECT_EQ(m_created, 0);
    EXPECT_TRUE(m_events.isEmpty());
    EXPECT_TRUE(logFiles().isEmpty());
}

TEST_F(TestSendTest, ARefusedMessageIsReportedWithTheServersText)
{
    m_refuse = true;
    const auto outcome = TestSend(m_project, m_settings, QStringLiteral("nobody"), factory(), m_callbacks);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->status, RecordStatus::Failed);
    // The detail is the component's error text unchanged; the typed address "nobody" does not
    // appear in it.
    EXPECT_EQ(outcome->detail, QStringLiteral("550 5.1.1 <x@example.com>: Recipient address rejected"));
    EXPECT_EQ(m_events.last(), QStringLiteral("panel1:Finished Processing Messages"));
    EXPECT_TRUE(logFiles().isEmpty()); // not logging
}

} // namespace
