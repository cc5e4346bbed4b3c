/*
 * Exercises the composer's logic without a window: which controls are shown, the preview file,
 * opening a body from disk, and the attachment and inline-image lists. The scripted prompter takes
 * the place of the dialogs, so a test queues file names or answers first, then calls the composer,
 * then looks at what was asked. Results come back as return values, as model contents or through
 * signals caught by a spy. The program folder has to exist before a preview is written or a dialog
 * opened, which is why the fixtures create it in SetUp.
 */
#include "engine/ComposerLogic.h"

#include "engine/FileListModel.h"
#include "support/QtPrinters.h"
#include "support/Scratch.h"
#include "support/ScriptedPrompter.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// ---- the visibility sets ------------------------------------------------------------------------

enum class Event { Tab0, Tab1, FormatText, FormatHtml, FormatMultiPart, Toggle, ToggleEmpty };

// One walk through the composer: the events from a new window, then what is shown, as the sets'
// columns read: txtBody, Frame6, Frame7, txtHTMLBody, WebBrowser1, StatusBar2, the inline-image
// controls, cmdBrowser (1 shown, 0 hidden), and the selected tab.
struct Transition
{
    // Used as the test name by the generator below the table, so it has to be unique and made of
    // letters, digits and underscores.
    const char* name;
    // Applied in order to a new composer; an empty list checks the state a window starts with.
    std::vector<Event> events;
    // One digit per control, in the order of the Control enum.
    const char* shown;
    int tab;
};

// Has to stay in the namespace of Transition, where GoogleTest looks for it; failures then show
// the case name instead of a byte dump.
void PrintTo(const Transition& t, std::ostream* os)
{
    *os << t.name;
}

class VisibilityTest : public ::testing::TestWithParam<Transition>
{
protected:
    // Toggling the preview on writes a file to this folder, so it has to be there before the first
    // event.
    void SetUp() override { scratch.makeAppFolder(); }

    Scratch scratch;
    ScriptedPrompter prompter;
};

// Walks the enum from 0 to ControlCount, so a control added to the enum lengthens the result, and
// the strings in the table need a digit for it.
QString shownOf(const ComposerLogic& composer)
{
    QString shown;
    for (int c = 0; c < ComposerLogic::ControlCount; ++c) {
        shown += composer.visible(static_cast<ComposerLogic::Control>(c)) ? QLatin1Char('1') : QLatin1Char('0');
    }
    return shown;
}

// Several events may lead to the same tab and mode but not to the same controls, so the table
// checks paths and not just end states. Entering the HTML tab gives 00111010, while returning to
// the editor from a preview gives 00110010, with the view hidden.
TEST_P(VisibilityTest, TheSetsAreAppliedAsWritten)
{
    const Transition& t = GetParam();
    // A composer for each case, so nothing carries over from the walk before.
    ComposerLogic composer(prompter);
    for (const Event e : t.events) {
        switch (e) {
        case Event::Tab0:
            composer.selectTab(0);
            break;
        case Event::Tab1:
            composer.selectTab(1);
            break;
        case Event::FormatText:
            composer.chooseFormat(MessageFormat::Text);
            break;
        case Event::FormatHtml:
            composer.chooseFormat(MessageFormat::Html);
            break;
        case Event::FormatMultiPart:
            composer.chooseFormat(MessageFormat::MultiPart);
            break;
        case Event::Toggle:
            // The text only has to be non-empty; the case below shows that an empty body does not
            // switch to the preview.
            composer.TogglePreview(QStringLiteral("<p>Hello</p>"));
            break;
        case Event::ToggleEmpty:
            composer.TogglePreview(QString());
            break;
        }
    }
    // For PreviewOn, Tab1 gives 00111010 and Toggle turns it into 00101101: the HTML editor and
    // the inline-image controls go, the status line and the navigation buttons come, and Frame7
    // and the view stay.
    EXPECT_EQ(shownOf(composer), QLatin1String(t.shown));
    EXPECT_EQ(composer.tab(), t.tab);
}

using E = Event;
//                                                           body f6 f7 html web st2 inl nav
INSTANTIATE_TEST_SUITE_P(
    Transitions, VisibilityTest,
    ::testing::Values(
        Transition {"AtStartTheTextTab", {}, "11000010", 0},
        Transition {"TextTabAgainChangesNothing", {E::Tab0}, "11000010", 0},
        // The view is shown under the HTML editor; the status line, the inline-image controls and
        // the navigation buttons stay as TextTab left them.
        Transition {"HtmlTab", {E::Tab1}, "00111010", 1}, Transition {"PreviewOn", {E::Tab1, E::Toggle}, "00101101", 1},
        Transition {"ToggleWithAnEmptyBodyDoesNothing", {E::Tab1, E::ToggleEmpty}, "00111010", 1},
        Transition {"PreviewOffHidesTheView", {E::Tab1, E::Toggle, E::Toggle}, "00110010", 1},
        Transition {"PreviewAgain", {E::Tab1, E::Toggle, E::Toggle, E::Toggle}, "00101101", 1},
        Transition {"TextTabWhilePreviewing", {E::Tab1, E::Toggle, E::Tab0}, "11000010", 0},
        Transition {"BackToTheHtmlTabInEditingMode", {E::Tab1, E::Toggle, E::Tab0, E::Tab1}, "00111010", 1},
        // HtmlTab from code while previewing: the editor comes back, the navigation buttons and
        // the status line stay and the inline-image controls stay hidden.
        Transition {"FormatHtmlWhilePreviewing", {E::Tab1, E::Toggle, E::FormatHtml}, "00111101", 1},
        Transition {"ToggleAfterThatPreviewsAgain", {E::Tab1, E::Toggle, E::FormatHtml, E::Toggle}, "00101101", 1},
        Transition {"FormatHtmlSelectsTheHtmlTab", {E::FormatHtml}, "00111010", 1},
        Transition {"FormatMultiPartSelectsTheTextTab", {E::FormatHtml, E::FormatMultiPart}, "11000010", 0},
        Transition {"FormatTextSelectsTheTextTab", {E::Tab1, E::Toggle, E::FormatText}, "11000010", 0},
        Transition {"ToggleOnTheTextTabDoesNothing", {E::Toggle}, "11000010", 0},
        Transition {"ToggleOnTheTextTabAfterAPreview", {E::Tab1, E::Toggle, E::Tab0, E::Toggle}, "11000010", 0}),
    [](const ::testing::TestParamInfo<Transition>& info) { return std::string(info.param.name); });

TEST(ComposerLogicTest, TabSelectionsAreReportedOnlyWhenTheTabChanges)
{
    Scratch scratch;
    scratch.makeAppFolder();
    ScriptedPrompter prompter;
    ComposerLogic composer(prompter);
    // The spy is attached after construction, so it counts the changes made by the calls below.
    QSignalSpy tabs(&composer, &ComposerLogic::tabChanged);
    composer.chooseFormat(MessageFormat::Html);
    // Html is already chosen and its tab selected, so this call must stay silent.
    composer.chooseFormat(MessageFormat::Html);
    composer.chooseFormat(MessageFormat::MultiPart);
    composer.selectTab(0);
    // Four calls give two signals: the first moves to tab 1 and the third back to tab 0. The
    // second and fourth ask for the tab that is already selected.
    ASSERT_EQ(tabs.size(), 2);
    EXPECT_EQ(tabs.at(0).at(0).toInt(), 1);
    EXPECT_EQ(tabs.at(1).at(0).toInt(), 0);
}

// ---- the preview file ---------------------------------------------------------------------------

class PreviewFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app = scratch.makeAppFolder();
        // The preview can only be toggled on the HTML tab; on the text tab the call would do
        // nothing and no file would appear.
        composer.selectTab(1);
    }

    Scratch scratch;
    QString app;
    ScriptedPrompter prompter;
    // Members are built in the order they are declared, so the prompter has to stay above the
    // composer that is given it. The composer is built before SetUp creates the folder.
    ComposerLogic composer {prompter};
};

TEST_F(PreviewFileTest, HoldsTheBodyAsUtf8AfterAByteOrderMark)
{
    QSignalSpy requested(&composer, &ComposerLogic::previewRequested);
    // Greek, Chinese, an emoji and a Windows-1252 quote: none may be lost on the way.
    const QString body
        = QStringLiteral("<p>Καλημέρα 你好 \U0001F600 \u201Cquoted\u201D</p>\r\n<img src='/tmp/a b.png'>\r\n");
    // The composer is in the editor, so this call switches to the preview: it writes the file,
    // asks for it to be loaded and hides the editor.
    composer.TogglePreview(body);

    const QString path = app + QStringLiteral("HTML.html");
    EXPECT_EQ(ComposerLogic::previewFilePath(), path);
    // The bytes are compared as a whole, which also shows that the line breaks are written
    // unchanged.
    EXPECT_EQ(readAll(path), QByteArray("\xEF\xBB\xBF") + body.toUtf8());
    ASSERT_EQ(requested.size(), 1);
    EXPECT_EQ(requested.at(0).at(0).toString(), path);
    EXPECT_FALSE(composer.htmlEditorVisible());

    // Back to the editor: the file stays.
    composer.TogglePreview(body);
    EXPECT_TRUE(composer.htmlEditorVisible());
    EXPECT_TRUE(QFile::exists(path));
    // Going back to the editor needs no page loaded, so the count stays at the one request from
    // before.
    EXPECT_EQ(requested.size(), 1);
}

TEST_F(PreviewFileTest, ReplacesAReadOnlyFileAndWritesNothingForAnEmptyBody)
{
    const QString path = app + QStringLiteral("HTML.html");
    // An empty body leaves the editor open and creates no file, so there is no blank preview to
    // load.
    composer.TogglePreview(QString());
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(composer.htmlEditorVisible());

    // The old text is longer than the new one, so anything left over from it would show at the end
    // of the file.
    scratch.write(path, "an older and much longer preview of another message");
    // Without write permission a plain open for writing would normally be refused, so the old file
    // has to be made writable or replaced.
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner));
    composer.TogglePreview(QStringLiteral("<b>new</b>"));
    // Exactly the mark and the 10 characters of the new body, 13 bytes in all.
    EXPECT_EQ(readAll(path), QByteArray("\xEF\xBB\xBF<b>new</b>"));
    EXPECT_FALSE(composer.htmlEditorVisible());
}

TEST_F(PreviewFileTest, AFileThatCannotBeWrittenIsReportedAndTheEditorStays)
{
    // A folder where the file should be: no one can replace it with a file.
    ASSERT_TRUE(QDir().mkpath(app + QStringLiteral("HTML.html")));
    // Both signals are watched, because a failed write must give a status text and must not ask
    // for a page to be loaded.
    QSignalSpy requested(&composer, &ComposerLogic::previewRequested);
    QSignalSpy status(&composer, &ComposerLogic::statusText);
    composer.TogglePreview(QStringLiteral("<p>x</p>"));
    EXPECT_TRUE(requested.isEmpty());
    // The switch to the preview depends on the write: if it fails, the user keeps the editor and
    // the text in it.
    EXPECT_TRUE(composer.htmlEditorVisible());
    ASSERT_EQ(status.size(), 1);
    // The text is compared up to the reason, whose wording is left open. The path has no separator
    // before HTML.html because app already ends in one.
    EXPECT_TRUE(status.at(0).at(0).toString().startsWith(
        QStringLiteral("The preview could not be written to %1HTML.html: ").arg(app)))
        << status.at(0).at(0).toString().toStdString();
}

// ---- Open File ----------------------------------------------------------------------------------

struct FileCase
{
    const char* name;
    QByteArray bytes;
    // No value means that the editor's body is to be left as it is, which is different from
    // replacing it with an empty text.
    std::optional<QString> expected;
};

// Prints the case name; the bytes of some cases are not valid UTF-8 and would be hard to read in a
// failure.
void PrintTo(const FileCase& c, std::ostream* os)
{
    *os << c.name;
}

class OpenFileTest : public ::testing::TestWithParam<FileCase>
{
protected:
    void SetUp() override { app = scratch.makeAppFolder(); }

    Scratch scratch;
    QString app;
    ScriptedPrompter prompter;
};

// UTF-8 is tried first and Windows-1252 is the fallback for bytes that do not form valid UTF-8. A
// byte order mark is removed and does not become part of the text.
TEST_P(OpenFileTest, DecodesUtf8ElseWindows1252)
{
    const FileCase& c = GetParam();
    ComposerLogic composer(prompter);
    QSignalSpy status(&composer, &ComposerLogic::statusText);
    // The name has to be queued before OpenFile, which asks the prompter for it. scratch.write
    // returns the path of the file it wrote.
    prompter.setNextFileName(scratch.write(QStringLiteral("body.txt"), c.bytes));
    EXPECT_EQ(composer.OpenFile(ComposerLogic::Body::Text), c.expected);
    // A file without text is not an error either: it gives no value and no status message.
    EXPECT_TRUE(status.isEmpty());
}

// The letter e is written as \x65 because a hex escape takes in all the hex digits that follow, so
// \x9Fe would be read as a single character. In the Windows1252 case \xFC cannot start a UTF-8
// sequence, which forces the fallback; there \x80 is the euro sign and \x93 and \x94 are the curly
// quotes.
INSTANTIATE_TEST_SUITE_P(
    Encodings, OpenFileTest,
    ::testing::Values(FileCase {"Ascii", "Dear ~FIRSTNAME~,\r\nhello", QStringLiteral("Dear ~FIRSTNAME~,\r\nhello")},
                      FileCase {"Utf8", "Gr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC", QStringLiteral("Grüße €")},
                      FileCase {"Utf8WithMark", "\xEF\xBB\xBF\xCE\xB1\xCE\xB2", QStringLiteral("αβ")},
                      FileCase {"Windows1252", "Gr\xFC\xDF\x65 \x80 \x93x\x94",
                                QStringLiteral("Grüße € \u201Cx\u201D")},
                      FileCase {"EmptyLeavesTheBody", "", std::nullopt},
                      FileCase {"AMarkAloneLeavesTheBody", "\xEF\xBB\xBF", std::nullopt}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

TEST_F(OpenFileTest, AsksWithTheTitleAndFilterOfEachEditor)
{
    ComposerLogic composer(prompter);
    // No file name is queued, so the prompter answers as if the dialog had been cancelled. That
    // gives no value, just as an empty file does.
    EXPECT_EQ(composer.OpenFile(ComposerLogic::Body::Text), std::nullopt) << "cancelled";
    EXPECT_EQ(composer.OpenFile(ComposerLogic::Body::Html), std::nullopt) << "cancelled";
    const auto shown = prompter.shown();
    // The entries are read by index below, so the test ends here if a dialog is missing.
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0].title, QStringLiteral("Select Text File.."));
    // Filters are written as pairs of a label and its patterns, separated by bars.
    EXPECT_EQ(shown[0].text, QStringLiteral("Text Files (*.txt)|*.txt|All Files (*.*)|*.*"));
    EXPECT_EQ(shown[0].folder, app);
    EXPECT_EQ(shown[1].title, QStringLiteral("Select HTML File.."));
    EXPECT_EQ(shown[1].text, QStringLiteral("HTML Files (*.htm;*.html)|*.htm;*.html|All Files (*.*)|*.*"));
    EXPECT_EQ(shown[1].folder, app);
}

TEST_F(OpenFileTest, AFileThatCannotBeReadIsReported)
{
    ComposerLogic composer(prompter);
    QSignalSpy status(&composer, &ComposerLogic::statusText);
    const QString missing = scratch.file(QStringLiteral("gone.htm"));
    const QString pipe = scratch.file(QStringLiteral("pipe.htm"));
    // Opening a pipe for reading normally waits for a writer, and there is none here. The kind of
    // file has to be checked before it is opened, or the test would hang.
    ASSERT_EQ(mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);
    // One composer takes all three failures in turn, so a failed open must leave it ready for the
    // next.
    for (const QString& path : {missing, pipe, scratch.path()}) {
        prompter.setNextFileName(path);
        EXPECT_EQ(composer.OpenFile(ComposerLogic::Body::Html), std::nullopt) << path.toStdString();
    }
    // One message for each path, in the order of the loop; the indexes below rely on that.
    ASSERT_EQ(status.size(), 3);
    EXPECT_EQ(status.at(0).at(0).toString(), missing + QStringLiteral(" could not be read: No such file or directory"));
    EXPECT_EQ(status.at(1).at(0).toString(), pipe + QStringLiteral(" could not be read: it is not a regular file"));
    // For a folder only the beginning is fixed; the reason after the colon is left open.
    EXPECT_TRUE(status.at(2).at(0).toString().startsWith(scratch.path() + QStringLiteral(" could not be read: ")));
}

// ---- the attachment and inline-image lists ------------------------------------------------------

class ListsTest : public ::testing::Test
{
protected:
    void SetUp() override { app = scratch.makeAppFolder(); }

    Scratch scratch;
    QString app;
    ScriptedPrompter prompter;
    ComposerLogic composer {prompter};
    // These are taken from the composer once, so they have to be declared after it.
    FileListModel* attachments = composer.attachments();
    FileListModel* images = composer.inlineImages();
};

TEST_F(ListsTest, AddKeepsTheOrderAndShowsTheFirst)
{
    // The list holds one path twice and one with a trailing blank, to show that neither is tidied
    // up. Nothing here creates the files, so adding does not depend on their being there.
    const QStringList files {QStringLiteral("/data/a.pdf"), QStringLiteral("/data/b b.pdf "),
                             QStringLiteral("/data/a.pdf")};
    for (const QString& f : files) {
        prompter.setNextFileName(f);
        composer.AttachmentAdd();
        // After an add the first entry is shown, not the one just added.
        EXPECT_EQ(attachments->currentRow(), 0);
    }
    EXPECT_EQ(attachments->paths(), files) << "as the dialog gave them, the same file twice";
    EXPECT_EQ(attachments->currentText(), files[0]);
    // The rows of the model give the same text as paths(), with the trailing blank included.
    EXPECT_EQ(attachments->data(attachments->index(1)).toString(), files[1]);

    const auto shown = prompter.shown();
    ASSERT_EQ(shown.size(), 3);
    EXPECT_EQ(shown[0].title, QStringLiteral("Select Attachment.."));
    EXPECT_EQ(shown[0].text, QStringLiteral("All Files (*.*)|*.*"));
    // The dialog opens in the program folder.
    EXPECT_EQ(shown[0].folder, app);
}

TEST_F(ListsTest, CancelAndBlanksAddNothingButShowTheFirstAgain)
{
    // Names are handed out in the order they were queued, one for each dialog.
    prompter.setNextFileName(QStringLiteral("/data/a.pdf"));
    prompter.setNextFileName(QStringLiteral("/data/b.pdf"));
    composer.AttachmentAdd();
    composer.AttachmentAdd();
    // Moves away from the first row, so that the return to row 0 after the cancelled dialog can be
    // seen.
    attachments->setCurrentRow(1);
    composer.AttachmentAdd(); // cancelled
    EXPECT_EQ(attachments->currentRow(), 0);
    // A name of blanks alone adds nothing, although a blank after a real name is kept.
    prompter.setNextFileName(QStringLiteral("   "));
    composer.AttachmentAdd();
    EXPECT_EQ(attachments->paths().size(), 2);

    prompter.setNextFileName(QStringLiteral("  "));
    EXPECT_EQ(composer.InlineImageAdd(), std::nullopt);
    // The blank name was used up by the call before, so this one is a cancelled dialog. Both give
    // no value, and the caller has nothing to insert in the body.
    EXPECT_EQ(composer.InlineImageAdd(), std::nullopt);
    EXPECT_EQ(images->paths().size(), 0);
    // Row -1 stands for no current entry; an empty list has no first one to show.
    EXPECT_EQ(images->currentRow(), -1);
}

TEST_F(ListsTest, DeleteAsksAndRemovesOnlyTheShownEntry)
{
    // The first and last entries have the same path, so the test can tell removal by row from
    // removal by text.
    for (const char* f : {"/data/a.pdf", "/data/b.pdf", "/data/a.pdf"}) {
        prompter.setNextFileName(QLatin1String(f));
        composer.AttachmentAdd();
    }
    // Selects the second copy of a.pdf, since adding leaves the first row current.
    attachments->setCurrentRow(2);
    prompter.setNextAnswer(false);
    composer.AttachmentDelete();
    EXPECT_EQ(attachments->paths().size(), 3);
    EXPECT_EQ(attachments->currentRow(), 2) << "No changes nothing";

    prompter.setNextAnswer(true);
    composer.AttachmentDelete();
    // Row 2 is gone and the order is kept. Removing by text would have taken the first copy and
    // left b.pdf before a.pdf.
    EXPECT_EQ(attachments->paths(), (QStringList {QStringLiteral("/data/a.pdf"), QStringLiteral("/data/b.pdf")}));
    EXPECT_EQ(attachments->currentRow(), 0);

    const auto shown = prompter.shown();
    ASSERT_EQ(shown.last().kind, QStringLiteral("question"));
    EXPECT_EQ(shown.last().title, QStringLiteral("Brevanto"));
    // The question quotes the shown entry after an empty line, so the user can see which one will
    // go.
    EXPECT_EQ(shown.last().text,
              QStringLiteral("Are you sure you want to delete the following Attachment?\r\n\r\n/data/a.pdf"));

    // One answer for each of the two remaining entries. After the first deletion row 0 is current
    // again, so the second call needs no selection.
    prompter.setNextAnswer(true);
    prompter.setNextAnswer(true);
    composer.AttachmentDelete();
    composer.AttachmentDelete();
    EXPECT_TRUE(attachments->paths().isEmpty());
    EXPECT_EQ(attachments->currentRow(), -1);
    EXPECT_EQ(attachments->currentText(), QString());

    // Clearing the record of earlier questions is what makes the check below mean that nothing was
    // asked.
    prompter.clear();
    composer.AttachmentDelete();
    EXPECT_TRUE(prompter.shown().isEmpty()) << "an empty list asks nothing";
}

TEST_F(ListsTest, InlineImagesGiveTheReferenceToInsertAndToRemove)
{
    // The path contains both kinds of quotes and blanks, to show that it is put into the reference
    // as it stands.
    const QString odd = QStringLiteral("/data/my 'best' \"logo\".gif");
    prompter.setNextFileName(odd);
    // The path is not escaped, even where its own quotes clash with the ones around it. Deleting
    // builds the same text again, and a search for it in the body relies on the two being equal.
    EXPECT_EQ(composer.InlineImageAdd(), QStringLiteral("<img src='/data/my 'best' \"logo\".gif'>"));
    prompter.setNextFileName(QStringLiteral("/data/b.jpg"));
    EXPECT_EQ(composer.InlineImageAdd(), QStringLiteral("<img src='/data/b.jpg'>"));
    EXPECT_EQ(images->paths(), (QStringList {odd, QStringLiteral("/data/b.jpg")}));
    EXPECT_EQ(prompter.shown().at(0).title, QStringLiteral("Select Inline Image.."));
    EXPECT_EQ(prompter.shown().at(0).text,
              QStringLiteral("Graphic Files (*.bmp;*.gif;*.jpg)|*.bmp;*.gif;*.jpg|All Files (*.*)|*.*"));

    prompter.setNextAnswer(false);
    // An answer of No removes nothing and gives no reference, so the body is left alone too.
    EXPECT_EQ(composer.InlineImageDelete(), std::nullopt);
    prompter.setNextAnswer(true);
    // The first image is still the current one after the two adds, so it is the one asked about
    // and removed. The returned text is what the caller has to take out of the body.
    EXPECT_EQ(composer.InlineImageDelete(), QStringLiteral("<img src='") + odd + QStringLiteral("'>"));
    EXPECT_EQ(prompter.shown().last().text,
              QStringLiteral("Are you sure you want to delete the following Inline Image?\r\n\r\n") + odd);
    EXPECT_EQ(images->paths(), QStringList {QStringLiteral("/data/b.jpg")});
    EXPECT_EQ(images->currentRow(), 0);
}

struct OccurrenceCase
{
    const char* name;
    const char* text;
    // Start positions counted in characters, in ascending order; an empty list means that the body
    // holds no such reference.
    std::vector<qsizetype> expected;
};

void PrintTo(const OccurrenceCase& c, std::ostream* os)
{
    *os << c.name;
}

class OccurrencesTest : public ::testing::TestWithParam<OccurrenceCase>
{
};

// The search is for the exact text, so a reference that was edited by hand, even in its case or
// spacing, is not found and stays in the body.
TEST_P(OccurrencesTest, FindsEveryExactReference)
{
    const OccurrenceCase& c = GetParam();
    const QString reference = ComposerLogic::imageReference(QStringLiteral("/p/a b.gif"));
    const QList<qsizetype> found = ComposerLogic::occurrences(QString::fromUtf8(c.text), reference);
    // Copied to a std::vector to match the type of the expected positions, which GoogleTest can
    // then compare and print.
    EXPECT_EQ(std::vector<qsizetype>(found.begin(), found.end()), c.expected);
}

// The reference is 22 characters long: 10 up to the opening quote, 10 for the path and 2 to close
// it. Back to back, the second one starts at 22; with an x between them it starts at 23. In
// OtherPathStays the path goes on after .gif, so the closing quote does not match.
INSTANTIATE_TEST_SUITE_P(
    Bodies, OccurrencesTest,
    ::testing::Values(OccurrenceCase {"Twice", "<img src='/p/a b.gif'>x<img src='/p/a b.gif'>", {0, 23}},
                      OccurrenceCase {"DoubleQuotesStay", "<img src=\"/p/a b.gif\">", {}},
                      OccurrenceCase {"OtherCaseStays", "<IMG src='/p/a b.gif'>", {}},
                      OccurrenceCase {"OtherSpacingStays", "<img  src='/p/a b.gif'>", {}},
                      OccurrenceCase {"OtherPathStays", "<img src='/p/a b.gif2'>", {}},
                      OccurrenceCase {"BackToBack", "<img src='/p/a b.gif'><img src='/p/a b.gif'>", {0, 22}}),
    [](const ::testing::TestParamInfo<OccurrenceCase>& info) { return std::string(info.param.name); });

} // namespace
