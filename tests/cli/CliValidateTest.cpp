/*
 * Checks what validate prints and returns for complete, incomplete and unreadable projects. The
 * gaps go to standard output with exit code 1, while a problem with the arguments or the project
 * file goes to standard error with code 2. The fixture holds a complete project that a test can
 * spoil before saving; the SMTP server is missing until it is written to the ini file. A
 * parameterized test built on the same fixture feeds in files that are not projects, and runs send
 * on them as well.
 */
#include "cli/Cli.h"
#include "projects/ProfileFile.h"
#include "projects/ProjectFile.h"
#include "support/Scratch.h"
#include "support/ScriptedPrompter.h"

#include <gtest/gtest.h>

namespace {

// Runs brevanto-cli in-process against a program folder of its own.
class CliValidateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_app = m_scratch.makeAppFolder();
        m_project.source.sourceType = SourceType::TextCsv;
        // The fixture does not create this file; the project counts as complete with just the name
        // filled in.
        m_project.source.textFile = QStringLiteral("/data/list.csv");
        m_project.fieldMap[Role::To] = QStringLiteral("Email");
        m_project.message.subject = QStringLiteral("Hello ~FIRSTNAME~");
        m_project.message.textBody = QStringLiteral("Body");
    }

    // The buffers start empty on each call, so a second run is not judged by the output of the
    // first.
    int run(const QStringList& args)
    {
        m_out.clear();
        m_err.clear();
        QTextStream out(&m_out);
        QTextStream err(&m_err);
        return runCli(QStringList {QStringLiteral("--app-folder"), m_app} + args, out, err, m_prompter, false);
    }
    // The name is a parameter because error messages quote it and tests look for it there.
    QString saveProjectFile(const QString& name)
    {
        const QString path = m_scratch.file(name);
        const Result<void> saved = saveProject(path, m_project);
        EXPECT_TRUE(saved.has_value()) << saved.error().description.toStdString();
        return path;
    }
    // This creates the ini file if there is none, and with it the SMTP Server gap disappears.
    void setServer(const QString& server)
    {
        WriteProfileString(QStringLiteral("SMTP"), QStringLiteral("Server"), server,
                           m_app + QStringLiteral("Brevanto.ini"));
    }

    Scratch m_scratch;
    QString m_app;
    MailingProject m_project;
    ScriptedPrompter m_prompter;
    QString m_out;
    QString m_err;
};

TEST_F(CliValidateTest, ACompleteProjectPrintsNothing)
{
    setServer(QStringLiteral("smtp.example.com"));
    const QString project = saveProjectFile(QStringLiteral("ok.brv"));
    EXPECT_EQ(run({QStringLiteral("validate"), project}), 0);
    EXPECT_TRUE(m_out.isEmpty()) << m_out.toStdString();
    // Options may stand anywhere on the line.
    EXPECT_EQ(run({QStringLiteral("--test"), QStringLiteral("validate"), project}), 0);
    EXPECT_TRUE(m_prompter.shown().isEmpty());
}

TEST_F(CliValidateTest, PrintsTheBoxTextAndExitsOne)
{
    // A file name of blanks is reported like an empty one.
    m_project.source.textFile = QStringLiteral("  ");
    m_project.message.subject.clear();
    const QString project = saveProjectFile(QStringLiteral("gaps.brv"));
    // No settings file yet: no SMTP server.
    EXPECT_EQ(run({QStringLiteral("validate"), project}), 1);
    EXPECT_EQ(m_out,
              QStringLiteral("Missing the following info:\n\n- SMTP Server\n- Text/CSV: File Name\n"
                             "- Message: Subject\n"));

    setServer(QStringLiteral("smtp.example.com"));
    // The file name is still blank, but --test leaves the source out of the checks, so that gap is
    // gone from the list. The server was set in between.
    EXPECT_EQ(run({QStringLiteral("validate"), project, QStringLiteral("--test")}), 1);
    EXPECT_EQ(m_out, QStringLiteral("Missing the following info:\n\n- Message: Subject\n"));
    EXPECT_TRUE(m_prompter.shown().isEmpty());
}

TEST_F(CliValidateTest, AProjectThatCannotBeReadIsAUsageError)
{
    EXPECT_EQ(run({QStringLiteral("validate"), m_scratch.file(QStringLiteral("missing.brv"))}), 2);
    EXPECT_TRUE(m_err.contains(QStringLiteral("missing.brv"))) << m_err.toStdString();
    EXPECT_TRUE(m_out.isEmpty());
    // A folder given as the project is refused in the same way as a missing file.
    EXPECT_EQ(run({QStringLiteral("validate"), m_scratch.path()}), 2);
    EXPECT_EQ(run({QStringLiteral("validate")}), 2);
    // Exactly one project is accepted; none and two are both errors.
    EXPECT_EQ(run({QStringLiteral("validate"), QStringLiteral("a.brv"), QStringLiteral("b.brv")}), 2);
}

// Bytes that are no project file: what a project file would have shows nothing of them.
struct NotAProject
{
    // Serves as the test name too, so it may hold only letters, digits and underscores.
    const char* name;
    QByteArray bytes;
};

// GoogleTest finds this by argument type, so it has to share a namespace with the struct. Without
// it a failure would show the raw bytes.
void PrintTo(const NotAProject& c, std::ostream* os)
{
    *os << c.name;
}

QByteArray randomBytes()
{
    QByteArray bytes;
    // The seed must not be zero, because shifts and XORs of zero give zero again and the bytes
    // would all be the same.
    quint32 x = 2463534242u; // a fixed seed: the same bytes every run
    for (int i = 0; i < 4096; ++i) {
        // The unsigned type drops the bits shifted out on the left. The first pass turns the seed
        // into 0x2B1F4D63, and its low byte 0x63 is the first one added.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes += char(x & 0xff);
    }
    return bytes;
}

// The fixture is not parameterized itself, so the parameter interface is added as a second base.
class CliNotAProject : public CliValidateTest, public ::testing::WithParamInterface<NotAProject>
{
};

TEST_P(CliNotAProject, IsAUsageErrorSayingSo)
{
    const QString path = m_scratch.write(QStringLiteral("odd.brv"), GetParam().bytes);
    // send is run without --yes and still ends with 2, not the 6 of an unconfirmed send: the
    // project is read before the question comes up.
    for (const char* command : {"validate", "send"}) {
        EXPECT_EQ(run({QString::fromLatin1(command), path}), 2) << command;
        EXPECT_TRUE(m_err.contains(QStringLiteral("odd.brv is not a project file"))) << m_err.toStdString();
        EXPECT_TRUE(m_out.isEmpty()) << m_out.toStdString();
    }
}

// The second case has proper sections and keys and fails on the NUL alone. The NUL is appended
// separately because a QByteArray built from a literal stops at the first one.
INSTANTIATE_TEST_SUITE_P(Files, CliNotAProject,
                         ::testing::Values(NotAProject {"RandomBytes", randomBytes()},
                                           NotAProject {
                                               "SectionsWithANulByte",
                                               QByteArray("[Connection]\r\nDatabaseType=2\r\n[Message]\r\nSubject=Hi")
                                                   + '\0' + "there\r\n"},
                                           NotAProject {"KeysWithoutASection", "DatabaseType=2\r\nSubject=Hello\r\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
