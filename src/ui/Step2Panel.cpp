/*
 * Builds the form on which an email is composed and sent, and converts between its controls and a
 * MessageFields value. The constructor measures the caption width, builds the top rows, message
 * area and button row, chains the keyboard order, and then hands the finished panel to a
 * MessageComposer. The file lists of attachments and inline images live in the composer's logic,
 * so both messageFields() and setMessageFields() go through it as well as through the controls.
 * Edits to the options, texts, delay, log choice and file lists all end in the one
 * messageChanged() signal.
 */
#include "Step2Panel.h"

#include "UiBuild.h"
#include "composer/MessageComposer.h"
#include "engine/FileListModel.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStatusBar>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

using namespace UiBuild;

namespace {
// Gives a group of controls a named parent without a visible frame, since a plain QWidget draws
// none. The result belongs to `parent`; callers put a layout into it before adding controls.
QWidget* borderless(QWidget* parent, const QString& name)
{
    auto* frame = new QWidget(parent);
    frame->setObjectName(name);
    return frame;
}

// The button belongs to `parent` but is not placed in a layout here, so the caller sets its
// position by the order of its addWidget() calls.
QPushButton* pushButton(QWidget* parent, const QString& name, const QString& text, const QString& toolTip)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setToolTip(toolTip);
    atLeast(button, 1215);
    return button;
}
} // namespace

// The order of steps matters: m_labelWidth is read by buildTopRows(), setTabOrder() dereferences
// controls that the three build methods create, and the last connections need m_composer. Because
// the signals are connected after building, the initial choices made in optionGroup() do not count
// as changes to the message.
Step2Panel::Step2Panel(QtPrompter& prompter, QWidget* parent)
    : QGroupBox(QStringLiteral("Compose Email Message (Step 2/2)"), parent)
{
    setObjectName(QStringLiteral("Frame1_1"));
    // The captions of the left column share one width, so the fields start in one column and read as a form.
    const QFontMetrics metrics(font());
    // Starts from a minimum and widens to the longest caption plus 4 pixels, measured in the
    // panel's font. If a caption measured 80 pixels and the minimum were 65, the width would be
    // 84. A caption added to the left column belongs in this list too, or the column can grow past
    // m_labelWidth and the "Message:" row no longer lines up.
    m_labelWidth = px(975);
    for (const char* text : {"Email Format:", "From:", "Subject:", "Attachment(s):", "Message:"}) {
        m_labelWidth = std::max(m_labelWidth, metrics.horizontalAdvance(QLatin1String(text)) + 4);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(6);
    layout->addWidget(buildTopRows(), 0);
    // Only this row has a stretch factor, so extra window height goes to the message bodies while
    // the rows above and below keep their height.
    layout->addWidget(buildMessageArea(), 1);
    layout->addWidget(buildBottomRow(), 0);
    setTabOrder();
    // Receives the panel itself, so it is created once the controls exist, and before the
    // connections to its file lists below.
    m_composer = new MessageComposer(this, prompter);
    connect(m_composer, &MessageComposer::statusText, this, &Step2Panel::statusText);

    // The label changes only when the value does, so its starting text "0 sec" is set where it is
    // created. This connection comes before the one to messageChanged(), so a listener to that
    // signal finds the label already up to date.
    connect(Slider1, &QSlider::valueChanged, this,
            [this](int value) { lblDelay->setText(QStringLiteral("%1 sec").arg(value)); });
    // Changing a choice toggles two buttons: going from Text to HTML reports id 0 as off and id 1
    // as on. Reacting only to the one switched on gives one messageChanged() for each change.
    for (QButtonGroup* group : {optMsgFormat, optMsgPriority, optReturnReceipt}) {
        connect(group, &QButtonGroup::idToggled, this, [this](int, bool on) {
            if (on) {
                Q_EMIT messageChanged();
            }
        });
    }
    connect(Slider1, &QSlider::valueChanged, this, &Step2Panel::messageChanged);
    connect(txtFrom, &QLineEdit::textChanged, this, &Step2Panel::messageChanged);
    connect(txtSubject, &QLineEdit::textChanged, this, &Step2Panel::messageChanged);
    connect(txtBody, &QPlainTextEdit::textChanged, this, &Step2Panel::messageChanged);
    connect(txtHTMLBody, &QPlainTextEdit::textChanged, this, &Step2Panel::messageChanged);
    connect(chkLogActivity, &QCheckBox::toggled, this, &Step2Panel::messageChanged);
    // The file lists are changed through their models, not through the drop-downs, so the model
    // signals are what report an edit. Additions, removals and a complete reset are covered;
    // selecting another entry in a drop-down is not a change to the message.
    for (FileListModel* list : {m_composer->logic()->attachments(), m_composer->logic()->inlineImages()}) {
        connect(list, &QAbstractItemModel::rowsInserted, this, &Step2Panel::messageChanged);
        connect(list, &QAbstractItemModel::rowsRemoved, this, &Step2Panel::messageChanged);
        connect(list, &QAbstractItemModel::modelReset, this, &Step2Panel::messageChanged);
    }
}

// Fills `container` with one exclusive radio button per caption. The container must already have a
// QHBoxLayout, and `captions` must hold at least one entry because the first is checked at the
// end. The id of a button is its index in `captions`; messageFields() casts or stores that id
// directly, so reordering captions changes the meaning of the saved value.
QButtonGroup* Step2Panel::optionGroup(QWidget* container, const QString& name, const QStringList& captions,
                                      int minWidthTwips)
{
    auto* group = new QButtonGroup(this);
    group->setObjectName(name);
    auto* row = qobject_cast<QHBoxLayout*>(container->layout());
    for (int i = 0; i < captions.size(); ++i) {
        auto* option = new QRadioButton(captions[i], container);
        // The index becomes part of the name, so the third format option is "optMsgFormat_2".
        option->setObjectName(QStringLiteral("%1_%2").arg(name).arg(i));
        atLeast(option, minWidthTwips);
        group->addButton(option, i);
        row->addWidget(option);
    }
    // Starts with a valid choice. As the group is exclusive, a user can then move the choice to
    // another button but not clear it.
    group->button(0)->setChecked(true);
    return group;
}

// Lays the captions in column 0 and the fields in column 1 of one grid. The last row spans both
// columns because its options need the full width, so it has to align its own caption.
QWidget* Step2Panel::buildTopRows()
{
    auto* top = new QWidget(this);
    auto* grid = new QGridLayout(top);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(5);
    grid->setHorizontalSpacing(8);
    grid->setColumnMinimumWidth(0, m_labelWidth);

    // Format and delay
    auto* frame2 = borderless(top, QStringLiteral("Frame2"));
    auto* frame2Row = new QHBoxLayout(frame2);
    frame2Row->setContentsMargins(0, 0, 0, 0);
    // The ids 0, 1 and 2 follow the order of these captions and are cast to MessageFormat in
    // messageFields(). The doubled ampersand shows as a single one; a lone ampersand would be
    // taken as a keyboard shortcut marker.
    optMsgFormat = optionGroup(
        frame2, QStringLiteral("optMsgFormat"),
        {QStringLiteral("Text"), QStringLiteral("HTML"), QStringLiteral("Multi-Part (Text && HTML)")}, 735);
    grid->addWidget(caption(top, QStringLiteral("Email Format:"), nullptr, QStringLiteral("lblEmailFormat")), 0, 0);
    auto* formatRow = new QHBoxLayout;
    formatRow->setSpacing(6);
    formatRow->addWidget(frame2);
    formatRow->addSpacing(12);
    Slider1 = new QSlider(Qt::Horizontal, top);
    Slider1->setObjectName(QStringLiteral("Slider1"));
    // setMessageFields() clamps to the same range, so both places depend on MaxDelaySeconds.
    Slider1->setRange(0, MaxDelaySeconds);
    Slider1->setSingleStep(1);
    Slider1->setPageStep(5);
    Slider1->setMinimumWidth(px(855));
    formatRow->addWidget(
        caption(top, QStringLiteral("Delay Between Sending Messages:"), Slider1, QStringLiteral("lblDelayCaption")));
    formatRow->addWidget(Slider1);
    lblDelay = new QLabel(QStringLiteral("0 sec"), top);
    lblDelay->setObjectName(QStringLiteral("lblDelay"));
    // Reserves room for a three-digit delay, so the row does not shift when the text grows from "0
    // sec" to "180 sec". A limit with more digits would need a longer sample text.
    lblDelay->setMinimumWidth(std::max(px(615), lblDelay->fontMetrics().horizontalAdvance(QStringLiteral("180 sec"))));
    formatRow->addWidget(lblDelay);
    formatRow->addStretch(1);
    grid->addLayout(formatRow, 0, 1);

    // From
    txtFrom = textBox(top, QStringLiteral("txtFrom"), 3375);
    grid->addWidget(caption(top, QStringLiteral("From:"), txtFrom, QStringLiteral("lblFrom")), 1, 0);
    auto* fromRow = new QHBoxLayout;
    fromRow->setSpacing(8);
    fromRow->addWidget(txtFrom);
    auto* note = new QLabel(QStringLiteral("(This 'From' field overrides the data 'From' field)"), top);
    note->setObjectName(QStringLiteral("lblFromNote"));
    QFont italic = note->font();
    italic.setItalic(true);
    italic.setPointSizeF(italic.pointSizeF() * 0.9);
    note->setFont(italic);
    fromRow->addWidget(note);
    fromRow->addStretch(1);
    grid->addLayout(fromRow, 1, 1);

    // Subject
    txtSubject = textBox(top, QStringLiteral("txtSubject"), 3000);
    grid->addWidget(caption(top, QStringLiteral("Subject:"), txtSubject, QStringLiteral("lblSubject")), 2, 0);
    grid->addWidget(txtSubject, 2, 1);

    // Attachments
    icmbAttachment = new QComboBox(top);
    icmbAttachment->setObjectName(QStringLiteral("icmbAttachment"));
    // Bases the preferred width on 20 characters and an icon instead of on the longest entry, so a
    // long file path cannot widen the window. The expanding policy and the stretch in attachRow
    // still let the box use the free width.
    icmbAttachment->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    icmbAttachment->setMinimumContentsLength(20);
    icmbAttachment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    cmdAttachmentAdd
        = pictureButton(top, QStringLiteral("cmdAttachmentAdd"), IconKind::PaperClip, QStringLiteral("Add Attachment"));
    cmdAttachmentDelete = pictureButton(top, QStringLiteral("cmdAttachmentDelete"), IconKind::RedCross,
                                        QStringLiteral("Delete Current Attachment"));
    grid->addWidget(caption(top, QStringLiteral("Attachment(s):"), icmbAttachment, QStringLiteral("lblAttachment")), 3,
                    0);
    auto* attachRow = new QHBoxLayout;
    attachRow->addWidget(icmbAttachment, 1);
    attachRow->addWidget(cmdAttachmentAdd);
    attachRow->addWidget(cmdAttachmentDelete);
    grid->addLayout(attachRow, 3, 1);

    // Priority and return receipt
    auto* frame5 = borderless(top, QStringLiteral("Frame5"));
    auto* frame5Row = new QHBoxLayout(frame5);
    frame5Row->setContentsMargins(0, 0, 0, 0);
    frame5Row->setSpacing(8);
    auto* messageLabel = caption(frame5, QStringLiteral("Message:"), nullptr, QStringLiteral("lblMessage"));
    // This caption sits inside Frame5, which spans both grid columns, so the minimum width of
    // column 0 does not apply to it. Setting the width here keeps it in line with the captions
    // above.
    messageLabel->setMinimumWidth(m_labelWidth);
    frame5Row->addWidget(messageLabel);
    auto* frame3 = borderless(frame5, QStringLiteral("Frame3"));
    auto* frame3Row = new QHBoxLayout(frame3);
    frame3Row->setContentsMargins(0, 0, 0, 0);
    frame3Row->addWidget(caption(frame3, QStringLiteral("Priority:"), nullptr, QStringLiteral("lblPriority")));
    optMsgPriority = optionGroup(frame3, QStringLiteral("optMsgPriority"),
                                 {QStringLiteral("None"), QStringLiteral("High"), QStringLiteral("Low")}, 735);
    frame5Row->addWidget(frame3);
    frame5Row->addSpacing(12);
    auto* frame4 = borderless(frame5, QStringLiteral("Frame4"));
    auto* frame4Row = new QHBoxLayout(frame4);
    frame4Row->setContentsMargins(0, 0, 0, 0);
    frame4Row->addWidget(
        caption(frame4, QStringLiteral("Return Receipt:"), nullptr, QStringLiteral("lblReturnReceipt")));
    optReturnReceipt
        = optionGroup(frame4, QStringLiteral("optReturnReceipt"), {QStringLiteral("No"), QStringLiteral("Yes")}, 615);
    frame5Row->addWidget(frame4);
    frame5Row->addStretch(1);
    grid->addWidget(frame5, 4, 0, 1, 2);

    grid->setColumnStretch(1, 1);
    return top;
}

// Puts a bare QTabBar over a framed page. A QTabBar switches no pages itself, so the toolbars and
// bodies are stacked in shared grid cells and shown or hidden separately. The starting state
// matches tab 0: Frame6 and txtBody are visible, while Frame7, the web host, its status bar and
// txtHTMLBody are hidden.
QWidget* Step2Panel::buildMessageArea()
{
    auto* area = new QWidget(this);
    area->setObjectName(QStringLiteral("TabStrip1Area"));
    auto* layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    TabStrip1 = new QTabBar(area);
    TabStrip1->setObjectName(QStringLiteral("TabStrip1"));
    TabStrip1->setDrawBase(true);
    TabStrip1->setExpanding(false);
    TabStrip1->addTab(brvIcon(IconKind::Notepad), QStringLiteral("Text Message"));
    TabStrip1->addTab(brvIcon(IconKind::WebPage), QStringLiteral("HTML Message"));
    TabStrip1->setCurrentIndex(0);
    layout->addWidget(TabStrip1);

    auto* page = new QFrame(area);
    page->setObjectName(QStringLiteral("TabStrip1Page"));
    page->setFrameShape(QFrame::StyledPanel);
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(8, 6, 8, 6);
    pageLayout->setSpacing(6);
    layout->addWidget(page, 1);

    // The two toolbars share one place; the composer shows one of them at a time.
    auto* toolbars = new QWidget(page);
    auto* toolbarStack = new QGridLayout(toolbars);
    toolbarStack->setContentsMargins(0, 0, 0, 0);

    Frame6 = borderless(toolbars, QStringLiteral("Frame6"));
    auto* frame6Row = new QHBoxLayout(Frame6);
    frame6Row->setContentsMargins(0, 0, 0, 0);
    frame6Row->setSpacing(4);
    cmdTextformat[0]
        = pictureButton(Frame6, QStringLiteral("cmdTextformat_0"), IconKind::OpenFolder, QStringLiteral("Open File"));
    cmdTextformat[1]
        = pictureButton(Frame6, QStringLiteral("cmdTextformat_1"), IconKind::Printer, QStringLiteral("Print Message"));
    frame6Row->addWidget(cmdTextformat[0]);
    frame6Row->addWidget(cmdTextformat[1]);
    frame6Row->addStretch(1);

    Frame7 = borderless(toolbars, QStringLiteral("Frame7"));
    auto* frame7Row = new QHBoxLayout(Frame7);
    frame7Row->setContentsMargins(0, 0, 0, 0);
    frame7Row->setSpacing(4);
    cmdHTMLformat[0]
        = pictureButton(Frame7, QStringLiteral("cmdHTMLformat_0"), IconKind::OpenFolder, QStringLiteral("Open File"));
    cmdHTMLformat[1]
        = pictureButton(Frame7, QStringLiteral("cmdHTMLformat_1"), IconKind::Printer, QStringLiteral("Print Message"));
    cmdHTMLformat[2]
        = pictureButton(Frame7, QStringLiteral("cmdHTMLformat_2"), IconKind::Globe, QStringLiteral("Toggle Preview"));
    for (QToolButton* button : cmdHTMLformat) {
        frame7Row->addWidget(button);
    }
    frame7Row->addSpacing(12);
    // The first two navigation buttons carry text and the next two are pictures, which is why the
    // later loop treats them all as QAbstractButton. The index in cmdBrowser matches the number in
    // the object name: 0 back, 1 forward, 2 stop, 3 refresh.
    for (int i = 0; i < 2; ++i) {
        const QString text = i == 0 ? QStringLiteral("Back") : QStringLiteral("Forward");
        auto* button = new QPushButton(text, Frame7);
        button->setObjectName(QStringLiteral("cmdBrowser_%1").arg(i));
        button->setToolTip(text);
        atLeast(button, 795);
        cmdBrowser[static_cast<size_t>(i)] = button;
    }
    cmdBrowser[2] = pictureButton(Frame7, QStringLiteral("cmdBrowser_2"), IconKind::StopSign, QStringLiteral("Stop"));
    cmdBrowser[3] = pictureButton(Frame7, QStringLiteral("cmdBrowser_3"), IconKind::Refresh, QStringLiteral("Refresh"));
    for (QAbstractButton* button : cmdBrowser) {
        button->setVisible(false);
        frame7Row->addWidget(button);
    }
    // Takes the room of the inline-image list while the navigation buttons are shown instead.
    frame7Row->addStretch(0);
    icmbAttachmentIL = new QComboBox(Frame7);
    icmbAttachmentIL->setObjectName(QStringLiteral("icmbAttachmentIL"));
    icmbAttachmentIL->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    icmbAttachmentIL->setMinimumContentsLength(12);
    icmbAttachmentIL->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    lblAttachmentIL
        = caption(Frame7, QStringLiteral("Inline Image(s):"), icmbAttachmentIL, QStringLiteral("lblAttachmentIL"));
    frame7Row->addWidget(lblAttachmentIL);
    // With stretch 1 the list takes all the spare width while visible, and the spacer with stretch
    // 0 before it gets none. Once the list is hidden, no item has a stretch factor and the
    // expanding spacer fills the gap, keeping the navigation buttons to the left.
    frame7Row->addWidget(icmbAttachmentIL, 1);
    cmdAttachmentILAdd = pictureButton(Frame7, QStringLiteral("cmdAttachmentILAdd"), IconKind::PaperClip,
                                       QStringLiteral("Select/Insert Inline Image Attachment(s)"));
    cmdAttachmentILDelete = pictureButton(Frame7, QStringLiteral("cmdAttachmentILDelete"), IconKind::RedCross,
                                          QStringLiteral("Delete Current Attachment"));
    frame7Row->addWidget(cmdAttachmentILAdd);
    frame7Row->addWidget(cmdAttachmentILDelete);
    Frame7->setVisible(false);

    // A hidden widget normally gives up its place in a layout. Retaining the size keeps the shared
    // cell as large as the larger toolbar, so the bodies below do not jump when one bar replaces
    // the other.
    for (QWidget* bar : {Frame6, Frame7}) {
        QSizePolicy policy = bar->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        bar->setSizePolicy(policy);
        toolbarStack->addWidget(bar, 0, 0);
    }
    pageLayout->addWidget(toolbars, 0);

    // The bodies share one place; the HTML editor lies over the HTML view where both are shown.
    auto* bodies = new QWidget(page);
    auto* bodyStack = new QGridLayout(bodies);
    bodyStack->setContentsMargins(0, 0, 0, 0);
    // An empty, hidden container whose layout has no margins, so a view added to it fills it to
    // the edges. It is created before the editors, which puts it beneath them in the stacking
    // order of their common parent.
    m_webBrowserHost = new QWidget(bodies);
    m_webBrowserHost->setObjectName(QStringLiteral("WebBrowser1Host"));
    m_webBrowserHost->setVisible(false);
    (void)new QVBoxLayout(m_webBrowserHost);
    m_webBrowserHost->layout()->setContentsMargins(0, 0, 0, 0);
    auto* webColumn = new QVBoxLayout;
    webColumn->setSpacing(0);
    webColumn->addWidget(m_webBrowserHost, 1);
    StatusBar2 = new QStatusBar(bodies);
    StatusBar2->setObjectName(QStringLiteral("StatusBar2"));
    // A size grip would resize the whole window, which makes no sense for a bar inside a page.
    StatusBar2->setSizeGripEnabled(false);
    StatusBar2Panel1 = new QLabel(StatusBar2);
    StatusBar2Panel1->setObjectName(QStringLiteral("StatusBar2_Panel1"));
    // Addresses from the page are shown as they are, and a long one is cut, not widening the window.
    StatusBar2Panel1->setTextFormat(Qt::PlainText);
    StatusBar2Panel1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    StatusBar2->addWidget(StatusBar2Panel1, 1);
    StatusBar2->setVisible(false);
    webColumn->addWidget(StatusBar2, 0);
    bodyStack->addLayout(webColumn, 0, 0);

    txtBody = new QPlainTextEdit(bodies);
    txtBody->setObjectName(QStringLiteral("txtBody"));
    // Sibling widgets are stacked in order of creation, so this editor covers the web host when
    // both are visible. Creating it before the host would put the view on top.
    txtHTMLBody = new QPlainTextEdit(bodies);
    txtHTMLBody->setObjectName(QStringLiteral("txtHTMLBody"));
    txtHTMLBody->setVisible(false);
    // The bodies have no caption of their own: a screen reader names them by their tabs.
    txtBody->setAccessibleName(QStringLiteral("Text Message"));
    txtHTMLBody->setAccessibleName(QStringLiteral("HTML Message"));
    for (QPlainTextEdit* edit : {txtBody, txtHTMLBody}) {
        // A permanent scroll bar keeps the text width constant, so lines do not wrap anew when the
        // text becomes taller than the box.
        edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        // Tab moves on to the next control instead of inserting a tab character; otherwise the
        // chain built in setTabOrder() would stop at the bodies for keyboard users.
        edit->setTabChangesFocus(true);
        bodyStack->addWidget(edit, 0, 0);
    }
    pageLayout->addWidget(bodies, 1);
    return area;
}

QWidget* Step2Panel::buildBottomRow()
{
    auto* bottom = new QWidget(this);
    auto* row = new QHBoxLayout(bottom);
    row->setContentsMargins(0, 0, 0, 0);
    chkLogActivity = new QCheckBox(QStringLiteral("Log Activity"), bottom);
    chkLogActivity->setObjectName(QStringLiteral("chkLogActivity"));
    row->addWidget(chkLogActivity);
    // The send buttons begin two hundred pixels in, away from Log Activity so neither is hit for the
    // other; less when room is short.
    row->addStretch(0);
    row->addSpacerItem(new QSpacerItem(px(3240 - 240 - 1215), 0, QSizePolicy::Preferred, QSizePolicy::Minimum));
    cmdSend = pushButton(bottom, QStringLiteral("cmdSend"), QStringLiteral("Send"), QStringLiteral("Send Email"));
    cmdSendTest = pushButton(bottom, QStringLiteral("cmdSendTest"), QStringLiteral("Test Send"),
                             QStringLiteral("Send Test Email"));
    cmdStop
        = pushButton(bottom, QStringLiteral("cmdStop"), QStringLiteral("Stop"), QStringLiteral("Stop Sending Email"));
    // There is no sending to stop when the panel is built.
    cmdStop->setEnabled(false);
    row->addWidget(cmdSend);
    row->addWidget(cmdSendTest);
    row->addWidget(cmdStop);
    cmdPreview = pushButton(bottom, QStringLiteral("cmdPreview"), QStringLiteral("Preview"),
                            QStringLiteral("Preview the Message of a Record"));
    row->addWidget(cmdPreview);
    // Takes the remaining width and so pushes Previous Step to the right edge, apart from the send
    // buttons.
    row->addStretch(1);
    cmdPrevStep = pushButton(bottom, QStringLiteral("cmdPrevStep"), QStringLiteral("Previous Step"),
                             QStringLiteral("Goto Previous Step"));
    row->addWidget(cmdPrevStep);
    return bottom;
}

// Collects the controls in the wanted order and links each to its successor. It runs after all
// three build methods, because it uses their controls. Hidden and disabled controls can stay in
// the chain, since Qt passes over them when Tab is pressed; the toolbar and body not in view
// therefore need no separate order.
void Step2Panel::setTabOrder()
{
    QList<QWidget*> order;
    for (QAbstractButton* option : optMsgFormat->buttons()) {
        order << option;
    }
    order << txtSubject << cmdAttachmentAdd << txtBody << txtHTMLBody << chkLogActivity << cmdSend << cmdSendTest
          << cmdStop << cmdPreview << cmdPrevStep;
    // Then the remaining controls, top to bottom.
    order << Slider1 << txtFrom << icmbAttachment << cmdAttachmentDelete;
    for (QAbstractButton* option : optMsgPriority->buttons()) {
        order << option;
    }
    for (QAbstractButton* option : optReturnReceipt->buttons()) {
        order << option;
    }
    order << TabStrip1 << cmdTextformat[0] << cmdTextformat[1];
    for (QToolButton* button : cmdHTMLformat) {
        order << button;
    }
    for (QAbstractButton* button : cmdBrowser) {
        order << button;
    }
    order << icmbAttachmentIL << cmdAttachmentILAdd << cmdAttachmentILDelete;
    for (qsizetype i = 1; i < order.size(); ++i) {
        // The class name is required here: this class's own setTabOrder() without arguments hides
        // the static QWidget function of the same name.
        QWidget::setTabOrder(order[i - 1], order[i]);
    }
}

// Reads the current state of the form without changing it. The file paths come from the composer's
// lists, not from the drop-downs that sit beside the buttons.
MessageFields Step2Panel::messageFields() const
{
    MessageFields m;
    // checkedId() is -1 when no button is checked; the lower limit turns that into 0, the first
    // option, before the cast. Priority and return receipt are treated alike.
    m.messageFormat = static_cast<MessageFormat>(std::max(0, optMsgFormat->checkedId()));
    // The text box holds lines separated by LF; the project's bodies use CR LF.
    m.textBody = txtBody->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    // toPlainText() returns line breaks as a single LF, so the replacement cannot double an
    // existing CR. Two one-letter lines, three characters in the box, become four in the project;
    // setMessageFields() turns them back.
    m.htmlBody = txtHTMLBody->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    m.delaySeconds = Slider1->value();
    m.fromOverride = txtFrom->text();
    m.subject = txtSubject->text();
    m.attachments = m_composer->logic()->attachments()->paths();
    m.messagePriority = static_cast<MessagePriority>(std::max(0, optMsgPriority->checkedId()));
    m.returnReceipt = std::max(0, optReturnReceipt->checkedId());
    m.logActivity = chkLogActivity->isChecked() ? 1 : 0;
    m.inlineImages = m_composer->logic()->inlineImages()->paths();
    return m;
}

// Puts stored values into the controls and the composer's lists. Signals are not blocked, so one
// call can emit messageChanged() several times; a caller that tracks user edits has to allow for
// that.
void Step2Panel::setMessageFields(const MessageFields& m)
{
    // An id without a button leaves the current choice as it is. For instance, a stored priority
    // of 7 finds nothing among the ids 0 to 2.
    const auto check = [](QButtonGroup* group, int id) {
        if (QAbstractButton* button = group->button(id)) {
            button->setChecked(true);
        }
    };
    check(optMsgFormat, static_cast<int>(m.messageFormat));
    // As a click on the option does, also when it was chosen already.
    m_composer->logic()->chooseFormat(m.messageFormat);
    // replace() alters the string it is called on, and `m` is const, so the conversion works on a
    // copy.
    QString text = m.textBody;
    txtBody->setPlainText(text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    QString html = m.htmlBody;
    txtHTMLBody->setPlainText(html.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    // A stored delay of -5 becomes 0 and one above the limit becomes MaxDelaySeconds, so a later
    // messageFields() returns the limited value, not the stored one.
    Slider1->setValue(std::clamp(m.delaySeconds, 0, MaxDelaySeconds));
    txtFrom->setText(m.fromOverride);
    txtSubject->setText(m.subject);
    m_composer->logic()->attachments()->setPaths(m.attachments);
    check(optMsgPriority, static_cast<int>(m.messagePriority));
    // Every non-zero value selects Yes, so a stored 5 reads back as 1. The log setting below is
    // reduced to 0 or 1 in the same way.
    check(optReturnReceipt, m.returnReceipt != 0 ? 1 : 0);
    chkLogActivity->setChecked(m.logActivity != 0);
    m_composer->logic()->inlineImages()->setPaths(m.inlineImages);
}
