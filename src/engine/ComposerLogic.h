#pragma once

#include "base/MessageFields.h"

#include <QObject>
#include <QString>

#include <array>
#include <optional>

class FileListModel;
class Prompter;

// The message composer of step 2 without its widgets: which of its controls are shown (the tab
// and the HTML tab's editing or preview mode are nothing but that), loading a body from a file,
// writing the preview file, and the attachment and inline-image lists. The window binds its
// controls to it; tests drive it alone.
class ComposerLogic : public QObject
{
    Q_OBJECT

public:
    // The controls whose visibility the composer switches, in the order its sets name them.
    enum Control {
        TextBody, // txtBody
        TextToolbar, // Frame6
        HtmlToolbar, // Frame7
        HtmlBody, // txtHTMLBody
        WebBrowser, // WebBrowser1 (lies under the HTML editor where both are shown)
        BrowserStatus, // StatusBar2
        InlineImageControls, // lblAttachmentIL, icmbAttachmentIL, cmdAttachmentILAdd, cmdAttachmentILDelete
        BrowserButtons, // cmdBrowser 0-3
        ControlCount
    };
    // The four visibility sets. Each sets some controls and leaves the others as they were.
    enum class Set { TextTab, HtmlTab, PreviewOn, PreviewOff };
    // The two editors.
    enum class Body { Text, Html };

    explicit ComposerLogic(Prompter& prompter, QObject* parent = nullptr);
    ~ComposerLogic() override;

    bool visible(Control control) const { return m_visible[control]; }
    // Tab 0 "Text Message" or 1 "HTML Message".
    int tab() const { return m_tab; }
    // The HTML tab edits its source while the HTML editor is shown, and previews it otherwise.
    bool htmlEditorVisible() const { return m_visible[HtmlBody]; }

    // The tab is clicked or selected from code: TextTab for tab 0, HtmlTab for tab 1.
    void selectTab(int tab);
    // A format option is chosen (also from code): Text and Multi-Part select tab 0, HTML tab 1.
    void chooseFormat(MessageFormat format);
    // Toggle Preview with the HTML body as the project holds it. While editing a body that is
    // not empty: writes the preview file, asks for it to be shown and applies PreviewOn; while
    // previewing: applies PreviewOff. A preview file that cannot be written is reported and the
    // editor stays.
    void TogglePreview(const QString& htmlBody);

    // Open File of an editor: asks for a file and returns its text to replace the body with;
    // nothing on cancel, for an empty file, or for a file that cannot be read (reported).
    std::optional<QString> OpenFile(Body body);

    FileListModel* attachments() const { return m_attachments; }
    FileListModel* inlineImages() const { return m_inlineImages; }
    // Add asks for one file and appends it; Delete asks before removing the shown entry. After
    // either the first entry is shown.
    void AttachmentAdd();
    void AttachmentDelete();
    // As above; Add returns the image reference to insert at the start of the HTML body's
    // selection, Delete the reference whose every occurrence is to be removed from the body.
    std::optional<QString> InlineImageAdd();
    std::optional<QString> InlineImageDelete();

    // "<img src='" + path + "'>": the path stays as the file dialog gave it, because the send
    // run and validation look for it in the body.
    static QString imageReference(const QString& path);
    // Where `reference` occurs in `text`, left to right, without overlaps; exact and case-sensitive.
    static QList<qsizetype> occurrences(const QString& text, const QString& reference);

    // "HTML.html" in the program folder.
    static QString previewFilePath();

Q_SIGNALS:
    void visibilityChanged();
    // The composer selected a tab (after a format choice); the tab strip follows.
    void tabChanged(int tab);
    // The preview file is written: empty the view's status line and show `path`.
    void previewRequested(const QString& path);
    // Something the composer could not do, in plain words for the window's status bar.
    void statusText(const QString& text);

private:
    void apply(Set set);

    Prompter& m_prompter;
    std::array<bool, ControlCount> m_visible {};
    int m_tab = 0;
    FileListModel* m_attachments = nullptr;
    FileListModel* m_inlineImages = nullptr;
};
