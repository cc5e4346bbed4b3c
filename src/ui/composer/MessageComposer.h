#pragma once

#include "base/MessageFields.h"
#include "engine/ComposerLogic.h"

#include <QObject>

class FileListModel;
class HtmlPreview;
class QComboBox;
class QIcon;
class QPlainTextEdit;
class QtPrompter;
class Step2Panel;

// The composer's controls on the step-2 panel bound to ComposerLogic: the tabs and what each
// shows, Open File and Print Message of both editors, Toggle Preview with the HTML view and its
// buttons, and the attachment and inline-image lists.
class MessageComposer : public QObject
{
    Q_OBJECT

public:
    MessageComposer(Step2Panel* panel, QtPrompter& prompter);

    ComposerLogic* logic() const { return m_logic; }
    HtmlPreview* preview() const { return m_preview; }

Q_SIGNALS:
    // Something the composer could not do, for the window's status bar.
    void statusText(const QString& text);

private:
    void showVisibility();
    void openFile(ComposerLogic::Body body);
    void printText(const QString& text);
    void printHtml();
    void insertImageReference(const QString& reference);
    void removeImageReferences(const QString& reference);
    void bindList(QComboBox* combo, FileListModel* model, const QIcon& icon);

    Step2Panel* m_panel;
    QtPrompter& m_prompter;
    ComposerLogic* m_logic;
    HtmlPreview* m_preview;
};
