/*
 * Carries events between the panel's widgets and the composer logic in both directions. Clicks and
 * tab changes go to the logic, which keeps the state and answers with signals or optional values;
 * these are turned here into visible widgets, edits in the two editors and pages for the HTML
 * view. Edits go through text cursors, so they can be undone. The panel must have created its
 * controls before this object is constructed, because the constructor connects to them directly.
 */
#include "MessageComposer.h"

#include "HtmlPreview.h"
#include "engine/FileListModel.h"
#include "ui/Icons.h"
#include "ui/QtPrompter.h"
#include "ui/Step2Panel.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTabBar>
#include <QTextDocument>
#include <QToolButton>

MessageComposer::MessageComposer(Step2Panel* panel, QtPrompter& prompter)
    : QObject(panel)
    , m_panel(panel)
    , m_prompter(prompter)
    , m_logic(new ComposerLogic(prompter, this))
    , m_preview(new HtmlPreview(panel->webBrowserHost(), this))
{
    connect(m_logic, &ComposerLogic::visibilityChanged, this, &MessageComposer::showVisibility);
    connect(m_logic, &ComposerLogic::statusText, this, &MessageComposer::statusText);
    // The signal reports later changes only, so the starting state is applied once by hand.
    showVisibility();

    // The tab strip and the format options.
    connect(m_logic, &ComposerLogic::tabChanged, this, [this](int tab) {
        // Without the blocker, setting the index would emit currentChanged and send the logic's
        // own tab change back to it through selectTab.
        const QSignalBlocker quiet(m_panel->TabStrip1);
        m_panel->TabStrip1->setCurrentIndex(tab);
    });
    connect(m_panel->TabStrip1, &QTabBar::currentChanged, m_logic, &ComposerLogic::selectTab);
    // When one option replaces another the group reports both, the old one with `on` false; only
    // the newly checked one counts. The button ids must equal the MessageFormat values, as the id
    // is cast directly.
    connect(m_panel->optMsgFormat, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        if (on) {
            m_logic->chooseFormat(static_cast<MessageFormat>(id));
        }
    });

    // The toolbars.
    connect(m_panel->cmdTextformat[0], &QToolButton::clicked, this, [this] { openFile(ComposerLogic::Body::Text); });
    connect(m_panel->cmdTextformat[1], &QToolButton::clicked, this,
            [this] { printText(m_panel->txtBody->toPlainText()); });
    connect(m_panel->cmdHTMLformat[0], &QToolButton::clicked, this, [this] { openFile(ComposerLogic::Body::Html); });
    connect(m_panel->cmdHTMLformat[1], &QToolButton::clicked, this, &MessageComposer::printHtml);
    connect(m_panel->cmdHTMLformat[2], &QToolButton::clicked, this,
            [this] { m_logic->TogglePreview(m_panel->messageFields().htmlBody); });

    // The preview.
    connect(m_logic, &ComposerLogic::previewRequested, this, [this](const QString& path) {
        // Cleared before showFile, not after: if the preview cannot start, showFile emits its
        // error text at once, and a later clear would wipe it.
        m_panel->StatusBar2Panel1->clear();
        m_preview->showFile(path);
    });
    connect(m_panel->cmdBrowser[0], &QAbstractButton::clicked, m_preview, &HtmlPreview::back);
    connect(m_panel->cmdBrowser[1], &QAbstractButton::clicked, m_preview, &HtmlPreview::forward);
    connect(m_panel->cmdBrowser[2], &QAbstractButton::clicked, m_preview, &HtmlPreview::stop);
    connect(m_panel->cmdBrowser[3], &QAbstractButton::clicked, m_preview, &HtmlPreview::reload);
    connect(m_preview, &HtmlPreview::statusTextChanged, m_panel->StatusBar2Panel1, &QLabel::setText);
    connect(m_preview, &HtmlPreview::failed, this, &MessageComposer::statusText);

    // The two lists.
    bindList(m_panel->icmbAttachment, m_logic->attachments(), brvIcon(IconKind::PaperClip));
    bindList(m_panel->icmbAttachmentIL, m_logic->inlineImages(), brvIcon(IconKind::Picture));
    connect(m_panel->cmdAttachmentAdd, &QToolButton::clicked, m_logic, &ComposerLogic::AttachmentAdd);
    connect(m_panel->cmdAttachmentDelete, &QToolButton::clicked, m_logic, &ComposerLogic::AttachmentDelete);
    // Unlike plain attachments, an inline image also touches the HTML text: the logic changes its
    // list and hands back the reference to insert. An empty result leaves the text alone.
    connect(m_panel->cmdAttachmentILAdd, &QToolButton::clicked, this, [this] {
        if (const auto reference = m_logic->InlineImageAdd()) {
            insertImageReference(*reference);
        }
    });
    connect(m_panel->cmdAttachmentILDelete, &QToolButton::clicked, this, [this] {
        if (const auto reference = m_logic->InlineImageDelete()) {
            removeImageReferences(*reference);
        }
    });
}

// Applies the whole state each time instead of a difference, so it may be called at any moment and
// repeatedly. A widget added to the step that depends on the logic's visibility needs a row in the
// table.
void MessageComposer::showVisibility()
{
    using C = ComposerLogic;
    const auto show = [this](QWidget* widget, C::Control control) { widget->setVisible(m_logic->visible(control)); };
    // Hide before show, so the place the controls share never holds two at once.
    const std::pair<QWidget*, C::Control> controls[] = {
        {m_panel->txtBody, C::TextBody},
        {m_panel->Frame6, C::TextToolbar},
        {m_panel->Frame7, C::HtmlToolbar},
        {m_panel->txtHTMLBody, C::HtmlBody},
        {m_panel->webBrowserHost(), C::WebBrowser},
        {m_panel->StatusBar2, C::BrowserStatus},
        {m_panel->lblAttachmentIL, C::InlineImageControls},
        {m_panel->icmbAttachmentIL, C::InlineImageControls},
        {m_panel->cmdAttachmentILAdd, C::InlineImageControls},
        {m_panel->cmdAttachmentILDelete, C::InlineImageControls},
        {m_panel->cmdBrowser[0], C::BrowserButtons},
        {m_panel->cmdBrowser[1], C::BrowserButtons},
        {m_panel->cmdBrowser[2], C::BrowserButtons},
        {m_panel->cmdBrowser[3], C::BrowserButtons},
    };
    for (const auto& [widget, control] : controls) {
        if (!m_logic->visible(control)) {
            show(widget, control);
        }
    }
    for (const auto& [widget, control] : controls) {
        if (m_logic->visible(control)) {
            show(widget, control);
        }
    }
}

// An empty optional leaves the editor as it was. An empty file is different: it yields an empty
// string, and the editor's text is replaced by nothing.
void MessageComposer::openFile(ComposerLogic::Body body)
{
    const std::optional<QString> text = m_logic->OpenFile(body);
    if (!text) {
        return;
    }
    QPlainTextEdit* edit = body == ComposerLogic::Body::Html ? m_panel->txtHTMLBody : m_panel->txtBody;
    QString lines = *text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // One step the user can undo.
    QTextCursor cursor(edit->document());
    // setPlainText would discard the undo history; selecting the document and inserting over it
    // keeps the earlier steps.
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.insertText(lines);
    cursor.endEditBlock();
    edit->moveCursor(QTextCursor::Start);
}

// Prints the characters as they stand, so HTML source comes out with its tags.
// QTextDocument::print finishes before it returns, which is why the printer can live on the stack
// here.
void MessageComposer::printText(const QString& text)
{
    QPrinter printer(QPrinter::HighResolution);
    if (!m_prompter.printDialog(&printer)) {
        return;
    }
    QTextDocument document;
    document.setPlainText(text);
    document.print(&printer);
}

// Prints what the user is looking at: the source while the HTML editor is visible, otherwise the
// rendered page.
void MessageComposer::printHtml()
{
    if (m_logic->htmlEditorVisible()) {
        printText(m_panel->txtHTMLBody->toPlainText());
        return;
    }
    // On the heap because the web engine goes on using the printer after this method has returned;
    // the preview takes ownership below. If the dialog is cancelled, the printer is freed here.
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    if (!m_prompter.printDialog(printer.get())) {
        return;
    }
    m_preview->print(std::move(printer));
}

void MessageComposer::insertImageReference(const QString& reference)
{
    // At the start of the selection; selected text stays, after the reference.
    QPlainTextEdit* edit = m_panel->txtHTMLBody;
    QTextCursor cursor = edit->textCursor();
    // Moving without KeepAnchor drops the selection; otherwise insertText would replace the
    // selected text. With "cd" selected in "abcdef", the reference lands at position 2, between
    // "ab" and "cdef".
    cursor.setPosition(cursor.selectionStart());
    cursor.insertText(reference);
    // textCursor() returned a copy, so the editor's own caret moves behind the reference only when
    // the copy is set back.
    edit->setTextCursor(cursor);
}

// Removes each occurrence the logic finds in the HTML text. The positions refer to the plain text,
// which match document positions because a line break counts as one character in both.
void MessageComposer::removeImageReferences(const QString& reference)
{
    QPlainTextEdit* edit = m_panel->txtHTMLBody;
    const QList<qsizetype> found = ComposerLogic::occurrences(edit->toPlainText(), reference);
    if (found.isEmpty()) {
        return;
    }
    // From the last to the first, so the earlier positions stay valid; one step to undo.
    QTextCursor cursor(edit->document());
    cursor.beginEditBlock();
    // With a reference of 10 characters at 5 and 40, removing 40 to 50 first leaves 5 valid;
    // starting at 5 would shift the second one to 30.
    for (auto at = found.crbegin(); at != found.crend(); ++at) {
        cursor.setPosition(static_cast<int>(*at));
        // KeepAnchor leaves the other end at the start of the match, so exactly the reference is
        // selected.
        cursor.setPosition(static_cast<int>(*at + reference.size()), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    cursor.endEditBlock();
}

// Keeps the combo box and the model's current row in step, with the model in charge.
void MessageComposer::bindList(QComboBox* combo, FileListModel* model, const QIcon& icon)
{
    model->setDecoration(icon);
    // Set before the connections below: slots run in the order they were connected, so the combo
    // box first adjusts its own index to inserted or removed rows and showCurrent then has the
    // last word.
    combo->setModel(model);
    // The list decides which entry is shown; the user's pick tells it.
    const auto showCurrent = [combo, model] { combo->setCurrentIndex(model->currentRow()); };
    connect(model, &FileListModel::currentRowChanged, combo, showCurrent);
    connect(model, &QAbstractItemModel::rowsInserted, combo, showCurrent);
    connect(model, &QAbstractItemModel::rowsRemoved, combo, showCurrent);
    connect(model, &QAbstractItemModel::modelReset, combo, showCurrent);
    // `activated` is emitted for a user's choice only, not for setCurrentIndex, so showCurrent
    // cannot start a loop.
    connect(combo, &QComboBox::activated, model, &FileListModel::setCurrentRow);
    // Shows the row of a model that already has entries, for which no signal will come.
    showCurrent();
}
