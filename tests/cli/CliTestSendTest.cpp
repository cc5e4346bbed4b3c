/*
 * Covers the ways a test-send ends before a message goes out: a wrong command line, gaps found by
 * validation, and a stored password that cannot be read back. No server is started, and the
 * fixture's project has no data source, because a test send does not need one. The fixture tests
 * save a project, run the command in-process and check that no activity log was created. A last
 * test calls the password check directly, to show when the source password counts.
 */
#include "cli/Cli.h"
#include "cli/CliProject.h"
#include "projects/ProfileFile.h"
#include "projects/ProjectFile.h"
#include "support/Scratch.h"
#include "support/ScriptedPrompter.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

class CliTestSendTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_app = m_scratch.makeAppFolder();
        m_ini = m_app + QStringLiteral("Brevanto.ini");
        m_project.message.subject = QStringLiteral("Test for ~FIRSTNAME~ ~LASTNAME~");
        m_project.message.textBody = QStringLiteral("~OTHER1~ ~OTHER2~ ~OTHER3~ ~OTHER4~ ~OTHER5~ to ~TO~");
        m_project.message.logActivity = 1;
    }

    // Output from an earlier run is dropped, so after several runs in a row m_err holds the text
    // of the last one.
    int run(const QStringList& args)
    {
        m_out.clear();
        m_err.clear();
        QTextStream out(&m_out);
        QTextStream err(&m_err);
        return runCli(QStringList {QStringLiteral("--app-folder"), m_app} + args, out, err, m_prompter, false);
    }
    QString saveProjectFile()
    {
        const QString path = m_scratch.file(QStringLiteral("test.brv"));
        const Result<void> saved = saveProject(path, m_project);
        EXPECT_TRUE(saved.has_value()) << saved.error().description.toStdString();
        return path;
    }
    // Writes to the ini file only; a later run picks the value up from there.
    void setting(const char* key, const QString& value)
    {
        WriteProfileString(QStringLiteral("SMTP"), QString::fromLatin1(key), value, m_ini);
    }
    // Returns the file names, and an empty list also when there is no Logs folder yet.
    QStringList activityLogs() const
    {
        return QDir(m_app + QStringLiteral("Logs")).entryList(QStringList {QStringLiteral("Activity*")}, QDir::Files);
    }

    Scratch m_scratch;
    QString m_app;
    QString m_ini;
    MailingProject m_project;
    ScriptedPrompter m_prompter;
    QString m_out;
    QString m_err;
};

TEST_F(CliTestSendTest, WithoutAnAddressOrWithMoreThanOneProjectItIsAUsageError)
{
    // With a server, subject and body there is nothing for validation to report, so the 2 comes
    // from the arguments or the project file.
    setting("Server", QStringLiteral("127.0.0.1"));
    const QString project = saveProjectFile();
    EXPECT_EQ(run({QStringLiteral("test-send"), project}), 2);
    // An address of blanks counts as no address.
    EXPECT_EQ(run({QStringLiteral("test-send"), project, QStringLiteral("--to"), QStringLiteral("   ")}), 2);
    EXPECT_EQ(run({QStringLiteral("test-send"), QStringLiteral("--to"), QStringLiteral("a@b.c")}), 2);
    EXPECT_EQ(run({QStringLiteral("test-send"), m_scratch.file(QStringLiteral("none.brv")), QStringLiteral("--to"),
                   QStringLiteral("a@b.c")}),
              2);
    EXPECT_TRUE(m_err.contains(QStringLiteral("none.brv")));
    EXPECT_TRUE(activityLogs().isEmpty());
}

TEST_F(CliTestSendTest, ValidatesWithoutTheSourceChecksFirst)
{
    // Blanks count as missing, as an empty subject would.
    m_project.message.subject = QStringLiteral("  ");
    const QString project = saveProjectFile(); // a SQL Server project with no source set at all
    EXPECT_EQ(run({QStringLiteral("test-send"), project, QStringLiteral("--to"), QStringLiteral("a@b.c")}), 1);
    // The exact text shows that neither the source nor the sender is asked for, and that the
    // server comes before the message entries.
    EXPECT_EQ(m_err, QStringLiteral("Missing the following info:\n\n- SMTP Server\n- Message: Subject\n"));
    EXPECT_TRUE(m_out.isEmpty());
    EXPECT_TRUE(activityLogs().isEmpty());
}

TEST_F(CliTestSendTest, APasswordThatCannotBeDecryptedStopsItBeforeSending)
{
    setting("Server", QStringLiteral("127.0.0.1"));
    setting("Username", QStringLiteral("mailer"));
    WriteProtectedString(QStringLiteral("SMTP"), QStringLiteral("Password"), QStringLiteral("hunter2"), m_ini);
    QString stored = ReadProfileString(m_ini, QStringLiteral("SMTP"), QStringLiteral("Password"));
    ASSERT_GT(stored.size(), 8);
    // One character near the end is changed and the length kept: for 40 characters that is index
    // 35. The size check above keeps the index well inside the string.
    const qsizetype at = stored.size() - 5;
    // Writing B over an A and A over anything else guarantees a different character whatever was
    // stored.
    stored[at] = stored.at(at) == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    setting("Password", stored);

    const QString project = saveProjectFile();
    // The server and the message are complete, so the altered password is the only reason left to
    // stop.
    EXPECT_EQ(run({QStringLiteral("test-send"), project, QStringLiteral("--to"), QStringLiteral("a@b.c")}), 2);
    EXPECT_TRUE(m_err.contains(QStringLiteral("cannot be decrypted"))) << m_err.toStdString();
    // The message must not reveal the password itself.
    EXPECT_FALSE(m_err.contains(QStringLiteral("hunter2")));
    EXPECT_TRUE(activityLogs().isEmpty());
}

TEST(UndecryptablePasswords, OnlyThePasswordsACommandNeedsStopIt)
{
    // The objects are changed step by step and not reset, so the order of the checks matters. By
    // the last one the source is Excel and the SQL password is still kept.
    MailingProject project;
    AppSettings settings;
    EXPECT_TRUE(undecryptablePasswords(project, settings, true).isEmpty());

    // A kept password is stored text that could not be decrypted. It counts only if the third
    // argument says that the source will be read.
    project.source.sqlPasswordKept = QStringLiteral("stored");
    EXPECT_TRUE(undecryptablePasswords(project, settings, false).isEmpty()); // no source read
    EXPECT_FALSE(undecryptablePasswords(project, settings, true).isEmpty());
    project.source.sourceType = SourceType::Excel; // the SQL Server group is not the source
    EXPECT_TRUE(undecryptablePasswords(project, settings, true).isEmpty());

    settings.smtpPasswordUndecryptable = true;
    // The SMTP password counts even when no source is read, since sending needs it either way.
    EXPECT_TRUE(undecryptablePasswords(project, settings, false).contains(QStringLiteral("SMTP password")));
}

} // namespace
