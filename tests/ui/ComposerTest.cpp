#include "engine/ValidateData.h"
#include "support/QtPrinters.h"
#include "support/Scratch.h"
#include "ui/UiTestSupport.h"
#include "ui/frmMain.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// The composer on step 2 of the real window, offscreen; everything here works without a web view.
class ComposerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app = scratch.makeAppFolder();
        window = std::make_unique<frmMain>();
        window->prompter().setSuppressBoxes(true);
        window->show();
        window->ShowStep(2);
    }

    template <typename T> T* get(const char* name) { return child<T>(window.get(), QLatin1String(name)); }
    QWidget* step2() { return get<QWidget>("Frame1_1"); }
    bool shown(const char* name) { return get<QWidget>(name)->isVisibleTo(step2()); }
    void click(const char* name) { get<QAbstractButton>(name)->click(); }
    QtPrompter& prompter() { return window->prompter(); }
    QPlainTextEdit* html() { return get<QPlainTextEdit>("txtHTMLBody"); }

    Scratch scratch;
    QString app;
    std::unique_ptr<frmMain> window;
};

TEST_F(ComposerTest, TheControlsFollowTheTabsAndTheFormat)
{
    auto* tabs = get<QTabBar>("TabStrip1");
    // "HTML" selects the HTML tab with its editor; the view lies under the editor, its status line
    // and buttons stay hidden, the inline-image controls are there.
    click("optMsgFormat_1");
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_FALSE(shown("txtBody"));
    EXPECT_FALSE(shown("Frame6"));
    EXPECT_TRUE(shown("Frame7"));
    EXPECT_TRUE(shown("txtHTMLBody"));
    EXPECT_TRUE(shown("WebBrowser1Host"));
    EXPECT_FALSE(shown("StatusBar2"));
    for (const char* name : {"lblAttachmentIL", "icmbAttachmentIL", "cmdAttachmentILAdd", "cmdAttachmentILDelete"}) {
        EXPECT_TRUE(shown(name)) << name;
    }
    for (const char* name : {"cmdBrowser_0", "cmdBrowser_1", "cmdBrowser_2", "cmdBrowser_3"}) {
        EXPECT_FALSE(shown(name)) << name;
    }
    // The HTML editor covers the view.
    EXPECT_EQ(step2()->childAt(html()->mapTo(step2(), html()->rect().center())), html()->viewport());

    // "Multi-Part (Text && HTML)" selects the text tab.
    click("optMsgFormat_2");
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_TRUE(shown("txtBody"));
    EXPECT_TRUE(shown("Frame6"));
    EXPECT_FALSE(shown("Frame7"));
    EXPECT_FALSE(shown("txtHTMLBody"));
    EXPECT_FALSE(shown("WebBrowser1Host"));

    // Clicking a tab changes no format; every format keeps both tabs and editors usable.
    tabs->setCurrentIndex(1);
    EXPECT_TRUE(shown("txtHTMLBody"));
    EXPECT_TRUE(get<QRadioButton>("optMsgFormat_2")->isChecked());
    EXPECT_TRUE(html()->isEnabled());

    // A format set from code has the effect of the user's choice, also when it was chosen already.
    MailingProject p = window->project();
    p.message.messageFormat = MessageFormat::MultiPart;
    window->setProject(p);
    EXPECT_EQ(tabs->currentIndex(), 0);
    p.message.messageFormat = MessageFormat::Html;
    window->setProject(p);
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_TRUE(shown("txtHTMLBody"));

    // Toggle Preview with an empty HTML body does nothing: no file, no view.
    click("cmdHTMLformat_2");
    EXPECT_TRUE(shown("txtHTMLBody"));
    EXPECT_FALSE(QFile::exists(app + QStringLiteral("HTML.html")));
    EXPECT_EQ(window->findChild<QWidget*>(QStringLiteral("WebBrowser1")), nullptr);
}

TEST_F(ComposerTest, TheSliderLabelReadsTheSecondsWithoutAPluralRule)
{
    auto* slider = get<QSlider>("Slider1");
    auto* label = get<QLabel>("lblDelay");
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(label->text(), QStringLiteral("1 sec"));
    QTest::keyClick(slider, Qt::Key_PageUp);
    EXPECT_EQ(label->text(), QStringLiteral("6 sec"));
    QTest::keyClick(slider, Qt::Key_End);
    EXPECT_EQ(label->text(), QStringLiteral("180 sec"));
    EXPECT_EQ(window->project().message.delaySeconds, 180);
}

TEST_F(ComposerTest, OpenFileReplacesTheBodyInOneUndoableStep)
{
    auto* text = get<QPlainTextEdit>("txtBody");
    text->setPlainText(QStringLiteral("typed before"));
    prompter().setNextFileName(scratch.write(QStringLiteral("body.txt"), "Gr\xFC\xDF\x65,\r\n~FIRSTNAME~\r\n"));
    click("cmdTextformat_0");
    EXPECT_EQ(text->toPlainText(), QStringLiteral("Grüße,\n~FIRSTNAME~\n"));
    EXPECT_EQ(window->project().message.textBody, QStringLiteral("Grüße,\r\n~FIRSTNAME~\r\n"));
    text->undo();
    EXPECT_EQ(text->toPlainText(), QStringLiteral("typed before"));

    // An empty file and a cancelled dialog leave the body alone.
    prompter().setNextFileName(scratch.write(QStringLiteral("empty.txt"), ""));
    prompter().setNextFileName(QString()); // cancelled
    click("cmdTextformat_0");
    click("cmdTextformat_0");
    EXPECT_EQ(text->toPlainText(), QStringLiteral("typed before"));

    // The HTML editor loads from its own button, with its own title.
    click("optMsgFormat_1");
    prompter().setNextFileName(scratch.write(QStringLiteral("page.htm"), "\xEF\xBB\xBF<p>\xCE\xB1</p>"));
    click("cmdHTMLformat_0");
    EXPECT_EQ(html()->toPlainText(), QStringLiteral("<p>α</p>"));
    const auto asked = prompter().shown();
    ASSERT_EQ(asked.size(), 4);
    EXPECT_EQ(asked[0].title, QStringLiteral("Select Text File.."));
    EXPECT_EQ(asked[3].title, QStringLiteral("Select HTML File.."));
}

TEST_F(ComposerTest, AFileThatCannotBeReadLeavesTheBodyAndTheStatusBarSaysWhy)
{
    click("optMsgFormat_1");
    html()->setPlainText(QStringLiteral("<p>keep me</p>"));
    const QString missing = scratch.file(QStringLiteral("gone.htm"));
    prompter().setNextFileName(missing);
    click("cmdHTMLformat_0");
    EXPECT_EQ(html()->toPlainText(), QStringLiteral("<p>keep me</p>"));
    EXPECT_EQ(get<QLabel>("StatusBar1_Panel1")->text(),
              missing + QStringLiteral(" could not be read: No such file or directory"));
}

// What pdftotext reads from a printed PDF, with its page breaks and line ends made plain. Plain text
// is printed with the page number at the foot of each page.
QString printedText(const QString& pdf)
{
    return pdfText(pdf).simplified();
}

TEST_F(ComposerTest, PrintMessagePrintsTheTextBodyAndTheHtmlSourceAsPlainText)
{
    get<QPlainTextEdit>("txtBody")->setPlainText(QStringLiteral("Dear ~FIRSTNAME~,\nthe text body."));
    const QString textPdf = scratch.file(QStringLiteral("text.pdf"));
    prompter().setNextPrintFile(textPdf);
    click("cmdTextformat_1");
    EXPECT_EQ(printedText(textPdf), QStringLiteral("Dear ~FIRSTNAME~, the text body. 1"));

    click("optMsgFormat_1");
    html()->setPlainText(QStringLiteral("<html><body><h1>Title</h1>\n<p>Hello &amp; welcome</p></body></html>"));
    const QString sourcePdf = scratch.file(QStringLiteral("source.pdf"));
    prompter().setNextPrintFile(sourcePdf);
    click("cmdHTMLformat_1");
    EXPECT_EQ(printedText(sourcePdf),
              QStringLiteral("<html><body><h1>Title</h1> <p>Hello &amp; welcome</p></body></html> 1"));

    // A cancelled print dialog prints nothing and says nothing.
    prompter().setNextPrintFile(QString());
    click("cmdHTMLformat_1");
    EXPECT_EQ(prompter().shown().last().kind, QStringLiteral("print"));
    EXPECT_EQ(get<QLabel>("StatusBar1_Panel1")->text(), QString());
}

TEST_F(ComposerTest, AttachmentsAreAddedAtTheEndWithTheFirstShown)
{
    auto* list = get<QComboBox>("icmbAttachment");
    const QStringList files {scratch.write(QStringLiteral("a.pdf"), "a"), scratch.write(QStringLiteral("b b.txt"), "b"),
                             scratch.write(QStringLiteral("a.pdf"), "a")};
    for (const QString& f : files) {
        prompter().setNextFileName(f);
        click("cmdAttachmentAdd");
    }
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->currentIndex(), 0);
    EXPECT_EQ(list->currentText(), files[0]);
    EXPECT_FALSE(list->itemIcon(2).isNull());
    EXPECT_EQ(window->project().message.attachments, files);

    // The user shows the third, a duplicate of the first; deleting it removes only that one.
    list->setCurrentIndex(2);
    Q_EMIT list->activated(2);
    prompter().setNextAnswer(true);
    click("cmdAttachmentDelete");
    EXPECT_EQ(prompter().shown().last().text,
              QStringLiteral("Are you sure you want to delete the following Attachment?\r\n\r\n") + files[2]);
    EXPECT_EQ(window->project().message.attachments, files.mid(0, 2));
    EXPECT_EQ(list->currentIndex(), 0);

    prompter().setNextAnswer(true);
    prompter().setNextAnswer(true);
    click("cmdAttachmentDelete");
    click("cmdAttachmentDelete");
    EXPECT_EQ(list->count(), 0);
    EXPECT_EQ(list->currentText(), QString());
}

TEST_F(ComposerTest, InlineImagesWriteAndRemoveTheirReferencesInTheHtmlBody)
{
    click("optMsgFormat_1");
    auto* list = get<QComboBox>("icmbAttachmentIL");
    // A path with blanks and both kinds of quotes goes into the body exactly as the dialog gave it.
    const QString logo = scratch.write(QStringLiteral("my 'best' \"logo\".gif"), "GIF89a");
    const QString other = scratch.write(QStringLiteral("other.jpg"), "jpg");
    const QString logoRef = QStringLiteral("<img src='") + logo + QStringLiteral("'>");

    html()->setPlainText(QStringLiteral("<p>Hello</p>"));
    QTextCursor selection = html()->textCursor();
    selection.setPosition(3);
    selection.setPosition(8, QTextCursor::KeepAnchor); // "Hello"
    html()->setTextCursor(selection);
    prompter().setNextFileName(logo);
    click("cmdAttachmentILAdd");
    EXPECT_EQ(html()->toPlainText(), QStringLiteral("<p>") + logoRef + QStringLiteral("Hello</p>"))
        << "before the selected text, which stays";
    EXPECT_FALSE(html()->textCursor().hasSelection());
    EXPECT_EQ(html()->textCursor().position(), 3 + logoRef.size());

    // The same image once more at the end, a reference typed with double quotes, and another image.
    html()->moveCursor(QTextCursor::End);
    prompter().setNextFileName(logo);
    click("cmdAttachmentILAdd");
    html()->moveCursor(QTextCursor::End);
    html()->insertPlainText(QStringLiteral("\n<img src=\"") + logo + QStringLiteral("\">"));
    prompter().setNextFileName(other);
    click("cmdAttachmentILAdd");
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->currentText(), logo);
    EXPECT_FALSE(list->itemIcon(0).isNull());

    // Validation finds each listed path in the body.
    AppSettings settings;
    settings.smtpServer = QStringLiteral("mail.example.org");
    MailingProject p = window->project();
    EXPECT_FALSE(missingItems(p, settings, false).contains(QStringLiteral("Not in Body")));

    // Deleting the shown image (the first entry) takes every single-quoted reference of it; the
    // double-quoted one and the other image stay.
    prompter().setNextAnswer(true);
    click("cmdAttachmentILDelete");
    EXPECT_EQ(prompter().shown().last().text,
              QStringLiteral("Are you sure you want to delete the following Inline Image?\r\n\r\n") + logo);
    EXPECT_EQ(html()->toPlainText(),
              QStringLiteral("<p>Hello</p>\n<img src=\"") + logo + QStringLiteral("\"><img src='") + other
                  + QStringLiteral("'>"));
    EXPECT_EQ(window->project().message.inlineImages, (QStringList {logo, other}));
    // One undo brings both references back.
    html()->undo();
    EXPECT_EQ(html()->toPlainText().count(logoRef), 2);
    html()->redo();

    // No keeps everything.
    prompter().setNextAnswer(false);
    click("cmdAttachmentILDelete");
    EXPECT_EQ(list->count(), 2);
    // Deleting the last entry empties the shown text.
    for (int i = 0; i < 2; ++i) {
        prompter().setNextAnswer(true);
        click("cmdAttachmentILDelete");
    }
    EXPECT_EQ(list->count(), 0);
    EXPECT_EQ(list->currentText(), QString());
    EXPECT_EQ(html()->toPlainText(), QStringLiteral("<p>Hello</p>\n<img src=\"") + logo + QStringLiteral("\">"));
    // Nothing here needed the web view.
    EXPECT_EQ(window->findChild<QWidget*>(QStringLiteral("WebBrowser1")), nullptr);
}

TEST_F(ComposerTest, ALoadedProjectFillsBothListsWithTheFirstShown)
{
    MailingProject p;
    p.message.attachments = {QStringLiteral("/a/1.pdf"), QStringLiteral("/a/2.pdf")};
    p.message.inlineImages = {QStringLiteral("/i/1.gif")};
    window->setProject(p);
    EXPECT_EQ(get<QComboBox>("icmbAttachment")->currentText(), QStringLiteral("/a/1.pdf"));
    EXPECT_EQ(get<QComboBox>("icmbAttachmentIL")->currentText(), QStringLiteral("/i/1.gif"));
    window->setProject(MailingProject {});
    EXPECT_EQ(get<QComboBox>("icmbAttachment")->count(), 0);
    EXPECT_EQ(get<QComboBox>("icmbAttachment")->currentText(), QString());
}

} // namespace
