/*
 * Drives the send command from its arguments to the messages an SMTP server on loopback receives.
 * The fixture prepares a program folder with its ini file, and a project over a three-record CSV
 * list; a test adjusts the project or the server setting, saves the project and then calls run,
 * which leaves the output in two buffers. Saving has to come after the changes, because the
 * command is given the path of the saved file and not the object in memory. The last test starts
 * the executable as a process of its own, since it needs something it can signal.
 */
#include "cli/Cli.h"
#include "engine/SendRunTestSupport.h"
#include "projects/ProfileFile.h"
#include "projects/ProjectFile.h"
#include "support/Scratch.h"
#include "support/ScriptedPrompter.h"
#include "support/ScriptedSmtpPeer.h"
#include "support/SmtpTestServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

#include <csignal>
#include <gtest/gtest.h>

namespace {

class CliSendTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // File names are appended to this path directly, so it has to end in a separator.
        m_app = m_scratch.makeAppFolder();
        m_ini = m_app + QStringLiteral("Brevanto.ini");
        // The tests count table rows and look for the closing html tag, so they depend on this
        // format.
        WriteProfileString(QStringLiteral("LOGFILE"), QStringLiteral("Format"), QStringLiteral("HTML Format"), m_ini);
        WriteProfileString(QStringLiteral("SMTP"), QStringLiteral("ReplyTimeout"), QStringLiteral("2"), m_ini);
        m_project.source.sourceType = SourceType::TextCsv;
        m_project.source.textHasHeaders = 1;
        // The second record has an empty Email field. It gets no message and is reported as
        // Unknown, but it still takes a number, which makes bob record 3 of 3.
        m_project.source.textFile = m_scratch.write(
            QStringLiteral("list.csv"), "Email,First\r\nann@example.com,Ann\r\n,Null\r\nbob@example.com,Bob\r\n");
        m_project.fieldMap[Role::To] = QStringLiteral("Email");
        m_project.fieldMap[Role::FirstName] = QStringLiteral("First");
        m_project.message.fromOverride = QStringLiteral("news@example.org");
        m_project.message.subject = QStringLiteral("News for ~FIRSTNAME~");
        m_project.message.textBody = QStringLiteral("Dear ~FIRSTNAME~");
        m_project.message.logActivity = 1;
    }

    void setServer(const QString& server)
    {
        WriteProfileString(QStringLiteral("SMTP"), QStringLiteral("Server"), server, m_ini);
    }

    // EXPECT is used because ASSERT needs a function returning void, so the path comes back even
    // if saving failed. The error text is evaluated only on failure, when there is an error to
    // read.
    QString saveProjectFile()
    {
        const QString path = m_scratch.file(QStringLiteral("mailing.brv"));
        const Result<void> saved = saveProject(path, m_project);
        EXPECT_TRUE(saved.has_value()) << saved.error().description.toStdString();
        return path;
    }

    // Both buffers are cleared first, so checks after a call see the output of that call alone.
    // With interactive left false the command has no terminal to ask on and needs --yes.
    int run(const QStringList& args, bool interactive = false)
    {
        m_out.clear();
        m_err.clear();
        QTextStream out(&m_out);
        QTextStream err(&m_err);
        return runCli(QStringList {QStringLiteral("--app-folder"), m_app} + args, out, err, m_prompter, interactive);
    }

    // Gives the text only when exactly one activity log exists; with none or several it returns an
    // empty string. A test that reads the log therefore has to produce a single one.
    QString activityLog() const
    {
        const QStringList files
            = QDir(m_app + QStringLiteral("Logs")).entryList(QStringList {QStringLiteral("Activity*")}, QDir::Files);
        return files.size() == 1 ? QString::fromUtf8(readAll(m_app + QStringLiteral("Logs/") + files.first()))
                                 : QString();
    }

    Scratch m_scratch;
    QString m_app;
    QString m_ini;
    MailingProject m_project;
    ScriptedPrompter m_prompter;
    QString m_out;
    QString m_err;
};

TEST_F(CliSendTest, MailsTheListWithOneLinePerRecordOnStandardError)
{
    SmtpTestServer server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    setServer(server.address());
    const QString project = saveProjectFile();

    EXPECT_EQ(run({QStringLiteral("send"), project, QStringLiteral("--yes")}), 0) << m_err.toStdString();
    EXPECT_TRUE(m_out.isEmpty());
    // Comparing the beginning pins the order of the progress lines and leaves open what follows
    // the finish line.
    EXPECT_TRUE(m_err.startsWith(QStringLiteral("Processing - ann@example.com (1 of 3 Complete)\n"
                                                "Skipping - Unknown (2 of 3 Complete)\n"
                                                "Processing - bob@example.com (3 of 3 Complete)\n"
                                                "Finished Processing Messages\n")))
        << m_err.toStdString();
    EXPECT_TRUE(m_prompter.shown().isEmpty());
    // Two messages for three records, as the one without an address sends nothing.
    ASSERT_TRUE(server.waitForMessages(2));
    const QString log = activityLog();
    // One header row and three record rows: the skipped record is logged too.
    EXPECT_EQ(log.count(QStringLiteral("<tr>")), 4);
    EXPECT_TRUE(log.endsWith(QStringLiteral("</html>\r\n")));
}

TEST_F(CliSendTest, AsksBeforeSendingAndEndsWithSixWithoutAYes)
{
    // The test starts no server on this port, so the run has to end at the confirmation and not at
    // a connection.
    setServer(QStringLiteral("127.0.0.1:%1").arg(freeLoopbackPort()));
    const QString project = saveProjectFile();

    // No terminal to ask and no --yes: nothing is sent.
    EXPECT_EQ(run({QStringLiteral("send"), project}), 6);
    EXPECT_TRUE(m_err.contains(QStringLiteral("--yes")));
    // On a terminal the question is asked; No ends it.
    m_prompter.setNextAnswer(false);
    // The code is the same 6 as without a terminal, so the recorded question is what tells the two
    // cases apart.
    EXPECT_EQ(run({QStringLiteral("send"), project}, true), 6);
    // last() needs at least one entry, so the test stops here if nothing was asked.
    ASSERT_FALSE(m_prompter.shown().isEmpty());
    EXPECT_EQ(m_prompter.shown().last().kind, QStringLiteral("question"));
    EXPECT_EQ(m_prompter.shown().last().title, QStringLiteral("Brevanto"));
    EXPECT_EQ(m_prompter.shown().last().text, QStringLiteral("Are you sure you want to begin sending emails?"));
    EXPECT_TRUE(activityLog().isEmpty());
}

TEST_F(CliSendTest, ExitCodesTellWhatBecameOfTheRun)
{
    // Validation first: without a server and a To column, nothing else happens.
    m_project.fieldMap[Role::To] = QString();
    EXPECT_EQ(run({QStringLiteral("send"), saveProjectFile(), QStringLiteral("--yes")}), 1);
    EXPECT_TRUE(
        m_err.startsWith(QStringLiteral("Missing the following info:\n\n- SMTP Server\n- Field: Email Address\n")))
        << m_err.toStdString();
    // A project file that does not exist and a missing project argument both give 2, the code for
    // a usage error.
    EXPECT_EQ(run({QStringLiteral("send"), m_scratch.file(QStringLiteral("none.brv")), QStringLiteral("--yes")}), 2);
    EXPECT_EQ(run({QStringLiteral("send"), QStringLiteral("--yes")}), 2);

    // Some messages failed: 4.
    ScriptedSmtpPeer peer;
    // The rule applies to the second RCPT command. The record without an address sends none, so
    // ann is the first and bob, though record 3, is the second.
    ASSERT_TRUE(peer.start(strings({"--reply", "RCPT@2=550 5.1.1 <bob@example.com>: Recipient address rejected"})))
        << peer.error().toStdString();
    setServer(peer.address());
    m_project.fieldMap[Role::To] = QStringLiteral("Email");
    const QString project = saveProjectFile();
    EXPECT_EQ(run({QStringLiteral("send"), project, QStringLiteral("--yes")}), 4) << m_err.toStdString();
    EXPECT_TRUE(m_err.contains(QStringLiteral("Sent 1, failed 1, skipped 1")));

    // A failure that ends the run: 5, with its description.
    m_project.fieldMap[Role::To] = QStringLiteral("NoSuchColumn");
    // The column has a name, so validation passes where the empty one gave 1. The run then fails
    // because list.csv has no such column.
    EXPECT_EQ(run({QStringLiteral("send"), saveProjectFile(), QStringLiteral("--yes")}), 5);
    EXPECT_TRUE(m_err.contains(QStringLiteral("The run ended early")));
}

// SIGTERM (as Ctrl-C) acts as Stop: the record under way is finished, the log closed properly,
// and the exit code says the run ended early.
TEST_F(CliSendTest, SigtermStopsAfterTheRecordUnderWay)
{
    SmtpTestServer server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    setServer(server.address());
    QByteArray csv = "Email,First\r\n";
    for (int i = 1; i <= 20; ++i) {
        csv += QStringLiteral("p%1@example.com,P%1\r\n").arg(i).toUtf8();
    }
    m_project.source.textFile = m_scratch.write(QStringLiteral("list.csv"), csv);
    // With 20 records, the delay between them leaves time for the signal to arrive before the list
    // is finished.
    m_project.message.delaySeconds = 1;
    const QString project = saveProjectFile();

    QProcess cli;
    // A signal sent to an in-process run would hit the test program itself.
    cli.start(QStringLiteral(BRV_BIN_DIR "/brevanto-cli"),
              {QStringLiteral("--app-folder"), m_app, QStringLiteral("send"), project, QStringLiteral("--yes")});
    ASSERT_TRUE(cli.waitForStarted());
    QByteArray err;
    QElapsedTimer timer;
    timer.start();
    // waitForReadyRead watches standard output by default, while the progress lines come on
    // standard error, so the 200 ms also limits how long a line waits to be collected. The loop
    // gives up after 20 seconds.
    while (!err.contains("(2 of 20 Complete)") && timer.elapsed() < 20000) {
        cli.waitForReadyRead(200);
        err += cli.readAllStandardError();
    }
    ASSERT_TRUE(err.contains("(2 of 20 Complete)")) << err.toStdString();
    ::kill(static_cast<pid_t>(cli.processId()), SIGTERM);
    ASSERT_TRUE(cli.waitForFinished(20000));
    // Collects what was written between the last pass of the loop and the exit, which the checks
    // on the final record need.
    err += cli.readAllStandardError();
    // A process killed by the signal would report CrashExit, so this shows that SIGTERM was
    // handled.
    EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(cli.exitCode(), 5) << err.toStdString();
    EXPECT_TRUE(err.contains("The run was stopped.")) << err.toStdString();

    const QString log = activityLog();
    EXPECT_TRUE(log.endsWith(QStringLiteral("</html>\r\n")));
    // The header row is taken off. How far the run gets before the signal takes effect depends on
    // timing, so the count is only bounded, from 2 to 19.
    const int rows = static_cast<int>(log.count(QStringLiteral("<tr>"))) - 1;
    EXPECT_GE(rows, 2);
    EXPECT_LT(rows, 20);
    // Progress, log and server have to agree on that count: with 3 rows, the line for 3 is there,
    // the line for 4 is not, and 3 messages arrived.
    EXPECT_TRUE(err.contains(QStringLiteral("(%1 of 20 Complete)").arg(rows).toUtf8()));
    EXPECT_FALSE(err.contains(QStringLiteral("(%1 of 20 Complete)").arg(rows + 1).toUtf8()));
    ASSERT_TRUE(server.waitForMessages(rows));
    EXPECT_EQ(server.messages().size(), rows);
}

} // namespace
