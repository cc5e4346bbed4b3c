/*
 * Checks the decisions between a project in memory and its file: which name a save goes to, when
 * the user is asked, and what survives a cancel or a failure. The document tests share one fixture
 * in which the document talks to a scripted prompter, so a test sets the next answer, calls the
 * document and then reads back what was shown. Results are confirmed on disk as well, through
 * loadProject or the raw bytes. The list of recent projects is tested apart from the document,
 * against an ini file in its own scratch folder.
 */
#include "projects/ProjectDocument.h"

#include "projects/ProjectFile.h"
#include "projects/RecentProjects.h"
#include "support/Scratch.h"
#include "support/ScriptedPrompter.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

struct ExtensionCase
{
    const char* typed;
    const char* saved;
};

class ProjectExtension : public ::testing::TestWithParam<ExtensionCase>
{
};

TEST_P(ProjectExtension, IsAppendedUnlessTheNameEndsInExactlyDotBrv)
{
    EXPECT_EQ(ProjectDocument::withProjectExtension(QString::fromUtf8(GetParam().typed)),
              QString::fromUtf8(GetParam().saved));
}

// The check is on the exact last four characters, case included: "/p/Spring.BRV" gains a second
// ending, and so does "/p/Spring.brvx", where .brv is there but not last. A trailing dot is not
// merged, so "/p/Spring." becomes "/p/Spring..brv".
INSTANTIATE_TEST_SUITE_P(Table, ProjectExtension,
                         ::testing::Values(ExtensionCase {"/p/Spring", "/p/Spring.brv"},
                                           ExtensionCase {"/p/Spring.brv", "/p/Spring.brv"},
                                           ExtensionCase {"/p/Spring.BRV", "/p/Spring.BRV.brv"},
                                           ExtensionCase {"/p/Spring.brvx", "/p/Spring.brvx.brv"},
                                           ExtensionCase {"/p/Spring.", "/p/Spring..brv"}));

class ProjectDocumentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The tests join m_app and "Projects/..." with no slash between, and save there without
        // making the folder, so both the closing slash and the folder have to come from
        // makeAppFolder.
        m_app = m_scratch.makeAppFolder();
        m_project.message.subject = QStringLiteral("Spring news");
        m_project.message.attachments = QStringList {QStringLiteral("/docs/a.pdf")};
    }

    Scratch m_scratch;
    QString m_app;
    ScriptedPrompter m_prompter;
    // Declared after m_prompter because members are built in declaration order and the document is
    // given the prompter when it is built.
    ProjectDocument m_document {m_prompter};
    MailingProject m_project;
};

TEST_F(ProjectDocumentTest, AnUntitledProjectAsksForANameAndACancelSavesNothing)
{
    EXPECT_EQ(m_document.title(), QStringLiteral("Brevanto - Untitled"));
    // No file name is scripted yet, so the dialog comes back as cancelled; the checks below show
    // that it was asked once and that nothing reached the Projects folder.
    EXPECT_EQ(m_document.saveCurrent(m_project), ProjectDocument::SaveResult::Cancelled);
    ASSERT_EQ(m_prompter.shown().size(), 1);
    EXPECT_EQ(m_prompter.shown().first().kind, QStringLiteral("file"));
    EXPECT_EQ(m_prompter.shown().first().title, QStringLiteral("Enter Project Name.."));
    EXPECT_EQ(m_prompter.shown().first().text, QStringLiteral("Project Files (*.brv)|*.brv"));
    EXPECT_TRUE(m_document.isUntitled());
    EXPECT_TRUE(QDir(m_app + QStringLiteral("Projects")).isEmpty());

    m_prompter.setNextFileName(m_app + QStringLiteral("Projects/Spring"));
    EXPECT_EQ(m_document.saveCurrent(m_project), ProjectDocument::SaveResult::Saved);
    const QString saved = m_app + QStringLiteral("Projects/Spring.brv");
    EXPECT_EQ(m_document.path(), saved);
    EXPECT_EQ(m_document.title(), QStringLiteral("Brevanto - ") + saved);
    // value_or turns a failed load into an empty project, which differs from m_project, so the
    // comparison fails instead of reading a missing value.
    EXPECT_EQ(loadProject(saved).value_or(MailingProject()), m_project);
}

TEST_F(ProjectDocumentTest, SaveUsesTheProjectsFileWithoutADialogAndSaveAsAlwaysAsks)
{
    const QString first = m_app + QStringLiteral("Projects/Customers.brv");
    m_document.setPath(first);
    EXPECT_EQ(m_document.saveCurrent(m_project), ProjectDocument::SaveResult::Saved);
    EXPECT_TRUE(m_prompter.shown().isEmpty());
    EXPECT_TRUE(QFile::exists(first));

    // Save As asks even though the project has a file, and the project then belongs to the new one.
    m_prompter.setNextFileName(m_app + QStringLiteral("Projects/Copy.BRV"));
    EXPECT_EQ(m_document.saveAs(m_project), ProjectDocument::SaveResult::Saved);
    EXPECT_EQ(m_document.path(), m_app + QStringLiteral("Projects/Copy.BRV.brv"));
    EXPECT_EQ(m_prompter.shown().size(), 1);
    // A scripted name serves one dialog. This second call therefore finds none, counts as
    // cancelled and must leave the path from the save before.
    EXPECT_EQ(m_document.saveAs(m_project), ProjectDocument::SaveResult::Cancelled);
    EXPECT_EQ(m_document.path(), m_app + QStringLiteral("Projects/Copy.BRV.brv"));
}

TEST_F(ProjectDocumentTest, AFailedSaveNamesTheFileKeepsTheOldOneAndTheProjectsFile)
{
    const QString path = m_app + QStringLiteral("Projects/Kept.brv");
    m_document.setPath(path);
    ASSERT_EQ(m_document.saveCurrent(m_project), ProjectDocument::SaveResult::Saved);
    const QByteArray before = readAll(path);

    // A folder where the text side file goes: nothing can be written, nothing changes.
    MailingProject changed = m_project;
    changed.message.subject = QStringLiteral("Changed");
    changed.message.textBody = QStringLiteral("Body");
    // The first save wrote Kept.txt, so it has to go before a folder can take its name.
    ASSERT_TRUE(QFile::remove(m_app + QStringLiteral("Projects/Kept.txt")));
    ASSERT_TRUE(QDir().mkpath(m_app + QStringLiteral("Projects/Kept.txt")));
    EXPECT_EQ(m_document.saveCurrent(changed), ProjectDocument::SaveResult::Failed);
    ASSERT_EQ(m_prompter.shown().size(), 1);
    EXPECT_EQ(m_prompter.shown().first().kind, QStringLiteral("critical"));
    EXPECT_TRUE(m_prompter.shown().first().text.contains(path)) << m_prompter.shown().first().text.toStdString();
    EXPECT_EQ(readAll(path), before);
    EXPECT_EQ(m_document.path(), path);

    // Save As to a folder that does not exist: the project keeps its file.
    m_prompter.setNextFileName(m_app + QStringLiteral("no/such/folder/New"));
    EXPECT_EQ(m_document.saveAs(changed), ProjectDocument::SaveResult::Failed);
    EXPECT_EQ(m_document.path(), path);
}

TEST_F(ProjectDocumentTest, OpenGivesExactlyTheFilesContentAndAFailureChangesNothing)
{
    const QString path = m_app + QStringLiteral("Projects/One.brv");
    // Written with saveProject, not through m_document, so the document still has no file when
    // open is called and the path check proves that open set it.
    ASSERT_TRUE(saveProject(path, m_project).has_value());

    EXPECT_TRUE(m_document.askProjectToOpen().isEmpty());
    EXPECT_EQ(m_prompter.shown().last().title, QStringLiteral("Select Project.."));
    m_prompter.setNextFileName(path);
    EXPECT_EQ(m_document.askProjectToOpen(), path);

    const Result<MailingProject> opened = m_document.open(path);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, m_project); // one attachment, not the current project's as well
    EXPECT_EQ(m_document.path(), path);

    // Drops the two file dialogs recorded above, so the count and first() below refer to the
    // failed open alone.
    m_prompter.clear();
    EXPECT_FALSE(m_document.open(m_app + QStringLiteral("Projects/Gone.brv")).has_value());
    ASSERT_EQ(m_prompter.shown().size(), 1);
    EXPECT_EQ(m_prompter.shown().first().kind, QStringLiteral("critical"));
    EXPECT_TRUE(m_prompter.shown().first().text.contains(QStringLiteral("Gone.brv")));
    EXPECT_EQ(m_document.path(), path);
}

// The window opening a file of random bytes says it is no project file, not which settings it lacks.
TEST_F(ProjectDocumentTest, OpeningAFileThatIsNoProjectSaysSo)
{
    // The length is passed because the data holds zero bytes, at which a plain C string would end.
    const QString path = m_scratch.write(QStringLiteral("Photo.brv"), QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    EXPECT_FALSE(m_document.open(path).has_value());
    ASSERT_EQ(m_prompter.shown().size(), 1);
    EXPECT_EQ(m_prompter.shown().first().kind, QStringLiteral("critical"));
    EXPECT_TRUE(m_prompter.shown().first().text.contains(path + QStringLiteral(" is not a project file")))
        << m_prompter.shown().first().text.toStdString();
    EXPECT_TRUE(m_document.path().isEmpty());
}

TEST_F(ProjectDocumentTest, TheSaveQuestionIsAskedInItsWords)
{
    m_prompter.setNextAnswer(true);
    EXPECT_TRUE(m_document.askToSave());
    // The scripted yes is used up by the first question, and without an answer the prompter says
    // no.
    EXPECT_FALSE(m_document.askToSave());
    ASSERT_EQ(m_prompter.shown().size(), 2);
    EXPECT_EQ(m_prompter.shown().first().kind, QStringLiteral("question"));
    EXPECT_EQ(m_prompter.shown().first().title, QStringLiteral("Brevanto"));
    EXPECT_EQ(m_prompter.shown().first().text, QStringLiteral("Do you want to save the current project?"));
}

TEST(RecentProjectsTest, NewestFirstWithoutRepeatsAtMostEight)
{
    Scratch scratch;
    const QString ini = scratch.write(QStringLiteral("Brevanto.ini"), "[SMTP]\r\nServer=mail.example.com\r\n");
    RecentProjects recent(ini);
    EXPECT_TRUE(recent.paths().isEmpty());
    for (int i = 1; i <= 10; ++i) {
        ASSERT_TRUE(recent.add(QStringLiteral("/p/%1.brv").arg(i)));
    }
    // After the loop the list holds 10 down to 3, since adding 9 pushed out 1 and adding 10 pushed
    // out 2. Number 5 is still in it, so adding it again moves it to the front and nothing drops
    // off the end.
    ASSERT_TRUE(recent.add(QStringLiteral("/p/5.brv")));
    EXPECT_EQ(recent.paths(),
              (QStringList {QStringLiteral("/p/5.brv"), QStringLiteral("/p/10.brv"), QStringLiteral("/p/9.brv"),
                            QStringLiteral("/p/8.brv"), QStringLiteral("/p/7.brv"), QStringLiteral("/p/6.brv"),
                            QStringLiteral("/p/4.brv"), QStringLiteral("/p/3.brv")}));
    ASSERT_TRUE(recent.remove(QStringLiteral("/p/9.brv")));
    // Eight less one: an entry pushed out earlier does not return to fill the gap.
    EXPECT_EQ(recent.paths().size(), 7);
    EXPECT_FALSE(recent.paths().contains(QStringLiteral("/p/9.brv")));
    // The other settings stay, and the list is written as File1 onwards.
    const QString text = QString::fromUtf8(readAll(ini));
    EXPECT_TRUE(text.contains(QStringLiteral("Server=mail.example.com")));
    EXPECT_TRUE(text.contains(QStringLiteral("File1=/p/5.brv")));
}

} // namespace
