#pragma once

#include "base/MessageFields.h"

#include <QGroupBox>

#include <array>

class MessageComposer;
class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QStatusBar;
class QTabBar;
class QToolButton;
class QtPrompter;

// Step 2 of the main window: the message, its sending options and the send buttons. It holds the
// message part of the current project; the composer gives the message controls and the
// attachment lists their behaviour, and asks its questions through `prompter`.
class Step2Panel : public QGroupBox
{
    Q_OBJECT

public:
    explicit Step2Panel(QtPrompter& prompter, QWidget* parent = nullptr);

    MessageFields messageFields() const;
    void setMessageFields(const MessageFields& message);

    // Where the HTML view goes once a preview is first asked for; empty until then, so the
    // window starts without the web engine.
    QWidget* webBrowserHost() const { return m_webBrowserHost; }
    MessageComposer* composer() const { return m_composer; }

    QButtonGroup* optMsgFormat = nullptr;
    QSlider* Slider1 = nullptr;
    QLabel* lblDelay = nullptr;
    QLineEdit* txtFrom = nullptr;
    QLineEdit* txtSubject = nullptr;
    QComboBox* icmbAttachment = nullptr;
    QToolButton* cmdAttachmentAdd = nullptr;
    QToolButton* cmdAttachmentDelete = nullptr;
    QButtonGroup* optMsgPriority = nullptr;
    QButtonGroup* optReturnReceipt = nullptr;
    QTabBar* TabStrip1 = nullptr;
    QWidget* Frame6 = nullptr;
    QWidget* Frame7 = nullptr;
    std::array<QToolButton*, 2> cmdTextformat {};
    std::array<QToolButton*, 3> cmdHTMLformat {};
    std::array<QAbstractButton*, 4> cmdBrowser {};
    QLabel* lblAttachmentIL = nullptr;
    QComboBox* icmbAttachmentIL = nullptr;
    QToolButton* cmdAttachmentILAdd = nullptr;
    QToolButton* cmdAttachmentILDelete = nullptr;
    QPlainTextEdit* txtBody = nullptr;
    QPlainTextEdit* txtHTMLBody = nullptr;
    QStatusBar* StatusBar2 = nullptr;
    QLabel* StatusBar2Panel1 = nullptr;
    QCheckBox* chkLogActivity = nullptr;
    QPushButton* cmdSend = nullptr;
    QPushButton* cmdSendTest = nullptr;
    QPushButton* cmdStop = nullptr;
    QPushButton* cmdPreview = nullptr; // the exact message of one record
    QPushButton* cmdPrevStep = nullptr;

Q_SIGNALS:
    // A message control changed: the window publishes a new snapshot for a running send.
    void messageChanged();
    // Something the composer could not do, for the window's status bar.
    void statusText(const QString& text);

private:
    QButtonGroup* optionGroup(QWidget* container, const QString& name, const QStringList& captions, int minWidthTwips);
    QWidget* buildTopRows();
    QWidget* buildMessageArea();
    QWidget* buildBottomRow();
    void setTabOrder();

    QWidget* m_webBrowserHost = nullptr;
    MessageComposer* m_composer = nullptr;
    int m_labelWidth = 0;
};
