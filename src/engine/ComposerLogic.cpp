/*
 * Holds the composer's state as one array of visible flags, which changes only in apply, where one
 * of four fixed columns is laid over it. Choosing a tab and toggling the preview both end there,
 * and whether the HTML tab is editing or previewing is read back from the flag of its editor.
 * Files are chosen through the prompter; a body or preview file that fails is reported by the
 * statusText signal and leaves the caller's text and the mode as they were.
 */
#include "ComposerLogic.h"

#include "FileListModel.h"
#include "base/AppFolder.h"
#include "base/Blanks.h"
#include "base/Prompter.h"
#include "projects/IniDocument.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {
// The sets as columns of shown (1), hidden (0) or left as it was (-1), in the order of Control.
using Column = std::array<int, ComposerLogic::ControlCount>;
// This column has no -1, so it fixes every control whatever was shown before.
constexpr Column TextTabSet {1, 1, 0, 0, 0, 0, 1, 0};
// The HTML editor is always shown here, so selecting this tab always lands in editing mode. The
// last three controls keep their state: coming from the text tab, the inline image controls stay
// shown and the browser's status and buttons stay hidden.
constexpr Column HtmlTabSet {0, 0, 1, 1, 1, -1, -1, -1};
// The two preview columns are exact opposites over the last five controls and leave the first
// three alone, so switching on and off again restores the editing controls. A change to one of
// them needs its mirror in the other.
constexpr Column PreviewOnSet {-1, -1, -1, 0, 1, 1, 0, 1};
constexpr Column PreviewOffSet {-1, -1, -1, 1, 0, 0, 1, 0};

const QString TextFilter = QStringLiteral("Text Files (*.txt)|*.txt|All Files (*.*)|*.*");
const QString HtmlFilter = QStringLiteral("HTML Files (*.htm;*.html)|*.htm;*.html|All Files (*.*)|*.*");
const QString AttachmentFilter = QStringLiteral("All Files (*.*)|*.*");
const QString ImageFilter = QStringLiteral("Graphic Files (*.bmp;*.gif;*.jpg)|*.bmp;*.gif;*.jpg|All Files (*.*)|*.*");

// The answer of the file dialog when it names a file: cancel gives "", and blanks alone count as
// nothing. The path itself is kept as it came, blanks included.
std::optional<QString> askForFile(Prompter& prompter, const QString& title, const QString& filter)
{
    const QString answer = prompter.fileDialog(false, AppFolder(), title, filter, QString());
    if (isBlank(answer)) {
        return std::nullopt;
    }
    return answer;
}
} // namespace

// Both lists are children of this object and are destroyed with it. The visibilityChanged of this
// first apply reaches nobody, as nothing can be connected yet, so a window has to read the start
// state through visible.
ComposerLogic::ComposerLogic(Prompter& prompter, QObject* parent)
    : QObject(parent)
    , m_prompter(prompter)
    , m_attachments(new FileListModel(this))
    , m_inlineImages(new FileListModel(this))
{
    // At start the text tab is in force; the HTML tab would open in editing mode.
    apply(Set::TextTab);
}

ComposerLogic::~ComposerLogic() = default;

void ComposerLogic::apply(Set set)
{
    // Each value of Set needs a case below: without one the pointer would stay null and be
    // followed in the loop.
    const Column* column = nullptr;
    switch (set) {
    case Set::TextTab:
        column = &TextTabSet;
        break;
    case Set::HtmlTab:
        column = &HtmlTabSet;
        break;
    case Set::PreviewOn:
        column = &PreviewOnSet;
        break;
    case Set::PreviewOff:
        column = &PreviewOffSet;
        break;
    }
    // Compared with the result afterwards, so there is one signal for the whole set, sent when all
    // flags have their new values, and none if nothing changed.
    const std::array<bool, ControlCount> before = m_visible;
    for (size_t i = 0; i < m_visible.size(); ++i) {
        if ((*column)[i] >= 0) {
            m_visible[i] = (*column)[i] == 1;
        }
    }
    if (m_visible != before) {
        Q_EMIT visibilityChanged();
    }
}

void ComposerLogic::selectTab(int tab)
{
    if (tab != 0 && tab != 1) {
        return;
    }
    // The set is applied even when the tab stays the same, which takes an HTML tab in preview back
    // to editing. tabChanged goes out only for a real change, so a tab strip that follows the
    // signal and selects the same tab again starts no loop.
    const bool changed = tab != m_tab;
    // Stored before apply, so a listener of visibilityChanged already reads the new tab.
    m_tab = tab;
    apply(tab == 0 ? Set::TextTab : Set::HtmlTab);
    if (changed) {
        Q_EMIT tabChanged(tab);
    }
}

void ComposerLogic::chooseFormat(MessageFormat format)
{
    selectTab(format == MessageFormat::Html ? 1 : 0);
}

QString ComposerLogic::previewFilePath()
{
    return AppFolder() + QStringLiteral("HTML.html");
}

void ComposerLogic::TogglePreview(const QString& htmlBody)
{
    // The button lives on the HTML tab's toolbar.
    if (m_tab != 1) {
        return;
    }
    // On this tab a hidden editor means the preview is on. This comes before the test of the body,
    // so the way back to editing is open even when the body is empty.
    if (!htmlEditorVisible()) {
        apply(Set::PreviewOff);
        return;
    }
    if (htmlBody.isEmpty()) {
        return;
    }
    // UTF-8 with a byte-order mark, so the view reads every script as written whatever the page
    // declares. The file is replaced in one step, a read-only one included.
    const QString path = previewFilePath();
    // QSaveFile writes to a temporary file and puts it in place at commit, so a failure on the way
    // leaves the earlier preview file as it was.
    QSaveFile file(path);
    // Without the fallback, open fails where no temporary file can be made, instead of overwriting
    // the target directly.
    file.setDirectWriteFallback(false);
    // The steps run in this order and stop at the first failure. The mark must go first, and its
    // three bytes must all be written.
    if (!file.open(QIODevice::WriteOnly) || file.write("\xEF\xBB\xBF") != 3 || file.write(htmlBody.toUtf8()) < 0
        || !file.commit()) {
        Q_EMIT statusText(QStringLiteral("The preview could not be written to %1: %2").arg(path, file.errorString()));
        return;
    }
    // The page is requested before the view is uncovered.
    Q_EMIT previewRequested(path);
    apply(Set::PreviewOn);
}

std::optional<QString> ComposerLogic::OpenFile(Body body)
{
    const bool html = body == Body::Html;
    const QString path = m_prompter.fileDialog(
        false, AppFolder(), html ? QStringLiteral("Select HTML File..") : QStringLiteral("Select Text File.."),
        html ? HtmlFilter : TextFilter, QString());
    if (path.isEmpty()) {
        return std::nullopt;
    }
    // A pipe or a device would block the window on its first read.
    if (const QFileInfo info(path); info.exists() && !info.isFile()) {
        Q_EMIT statusText(QStringLiteral("%1 could not be read: it is not a regular file").arg(path));
        return std::nullopt;
    }
    // A path that does not exist passes the check above and is reported here, with the reason open
    // gives.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Q_EMIT statusText(QStringLiteral("%1 could not be read: %2").arg(path, file.errorString()));
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    // readAll returns what it got before an error, so without this test part of a file could
    // replace the whole body.
    if (file.error() != QFileDevice::NoError) {
        Q_EMIT statusText(QStringLiteral("%1 could not be read: %2").arg(path, file.errorString()));
        return std::nullopt;
    }
    const QString text = decodeFileText(bytes);
    if (text.isEmpty()) {
        return std::nullopt;
    }
    return text;
}

void ComposerLogic::AttachmentAdd()
{
    if (const auto path = askForFile(m_prompter, QStringLiteral("Select Attachment.."), AttachmentFilter)) {
        m_attachments->append(*path);
    }
    // Also runs after a cancel, so the first entry is shown either way. On an empty list the model
    // turns row 0 into -1.
    m_attachments->setCurrentRow(0);
}

std::optional<QString> ComposerLogic::InlineImageAdd()
{
    const auto path = askForFile(m_prompter, QStringLiteral("Select Inline Image.."), ImageFilter);
    if (path) {
        m_inlineImages->append(*path);
    }
    m_inlineImages->setCurrentRow(0);
    if (!path) {
        return std::nullopt;
    }
    return imageReference(*path);
}

void ComposerLogic::AttachmentDelete()
{
    // With entries but none shown there is nothing the question could name.
    if (m_attachments->currentRow() < 0) {
        return;
    }
    if (!m_prompter.question(programTitle(),
                             QStringLiteral("Are you sure you want to delete the following Attachment?\r\n\r\n")
                                 + m_attachments->currentText())) {
        return;
    }
    // Removed by row, not by path: when one path is listed twice, only the entry shown goes.
    m_attachments->removeAt(m_attachments->currentRow());
    m_attachments->setCurrentRow(0);
}

std::optional<QString> ComposerLogic::InlineImageDelete()
{
    if (m_inlineImages->currentRow() < 0) {
        return std::nullopt;
    }
    // Kept before the removal, because afterwards currentText names another entry or none, and the
    // reference returned must be that of the image removed.
    const QString shown = m_inlineImages->currentText();
    if (!m_prompter.question(programTitle(),
                             QStringLiteral("Are you sure you want to delete the following Inline Image?\r\n\r\n")
                                 + shown)) {
        return std::nullopt;
    }
    m_inlineImages->removeAt(m_inlineImages->currentRow());
    m_inlineImages->setCurrentRow(0);
    return imageReference(shown);
}

QString ComposerLogic::imageReference(const QString& path)
{
    return QStringLiteral("<img src='") + path + QStringLiteral("'>");
}

QList<qsizetype> ComposerLogic::occurrences(const QString& text, const QString& reference)
{
    QList<qsizetype> found;
    // An empty reference is found at every position and has no length to step over, so the loop
    // below would never move on.
    if (reference.isEmpty()) {
        return found;
    }
    // Each search starts behind the last match: "aa" in "aaaaa" gives 0 and 2, not 1. The
    // positions belong to the text as passed, so a caller that cuts the matches out should work
    // from the last one back, or each cut shifts those after it.
    for (qsizetype at = text.indexOf(reference, 0, Qt::CaseSensitive); at >= 0;
         at = text.indexOf(reference, at + reference.size(), Qt::CaseSensitive)) {
        found.append(at);
    }
    return found;
}
