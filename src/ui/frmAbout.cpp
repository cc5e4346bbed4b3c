#include "frmAbout.h"

#include "DesktopOpener.h"
#include "Icons.h"
#include "ProductInfo.h"
#include "UiBuild.h"
#include "base/Prompter.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>

#include <algorithm>

namespace {

constexpr int WebLink = 3;
constexpr int MailLink = 4;

// The box's client area and the logo at their design sizes (4935 x 2670 and 1140 x 975 twips).
constexpr QSize DesignClientSize(UiBuild::px(4935), UiBuild::px(2670));
constexpr QSize LogoSize(UiBuild::px(1140), UiBuild::px(975));

// The pointer over a link: the pointing hand of the window's image list, its fingertip the hot spot.
QCursor handPointer()
{
    constexpr int side = 24;
    const QPixmap hand = brvIcon(IconKind::PointingHand).pixmap(QSize(side, side));
    if (hand.isNull()) {
        return QCursor(Qt::PointingHandCursor);
    }
    return QCursor(hand, side * 7 / 16, side / 16);
}

QFont titleFont(qreal points)
{
    QFont font(QStringLiteral("Times New Roman"));
    font.setStyleHint(QFont::Serif);
    font.setPointSizeF(points);
    font.setBold(true);
    return font;
}

} // namespace

QColor frmAbout::linkColour()
{
    return QColor(0, 0, 255);
}

QColor frmAbout::hoverColour()
{
    return QColor(128, 0, 0);
}

frmAbout::frmAbout(QWidget* parent)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                  | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("frmAbout"));
    setModal(true);
    setMouseTracking(true);

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(UiBuild::px(240), UiBuild::px(240), UiBuild::px(240), UiBuild::px(240));
    layout->setHorizontalSpacing(UiBuild::px(180));
    layout->setVerticalSpacing(UiBuild::px(90));

    Picture1 = new QLabel(this);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    Picture1->setFixedSize(LogoSize);
    Picture1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(Picture1, 0, 0, 5, 1, Qt::AlignLeft | Qt::AlignTop);

    for (int i = 0; i < 5; ++i) {
        auto* text = new QLabel(this);
        text->setObjectName(QStringLiteral("lblMessage_%1").arg(i));
        // The texts are the product's own values, shown as they are, never as markup.
        text->setTextFormat(Qt::PlainText);
        text->setMinimumWidth(UiBuild::px(3135));
        text->setMouseTracking(true);
        text->installEventFilter(this);
        lblMessage.at(static_cast<size_t>(i)) = text;
        layout->addWidget(text, i, 1);
    }
    lblMessage[0]->setFont(titleFont(15.75));
    lblMessage[1]->setFont(titleFont(9.75));
    layout->setRowStretch(5, 1);

    FillAboutBox();
    LinkReset();

    // Fixed at its design size, or larger where the texts need it (a larger font, a long notice).
    layout->activate();
    QSize size = sizeHint();
    if (layout->hasHeightForWidth()) {
        size.setHeight(std::max(size.height(), layout->totalHeightForWidth(size.width())));
    }
    setFixedSize(size.expandedTo(DesignClientSize));
}

void frmAbout::FillAboutBox()
{
    setWindowTitle(programTitle() + QStringLiteral(" - About"));
    for (QLabel* text : lblMessage) {
        text->setFrameShape(QFrame::NoFrame);
    }
    const QIcon logo = ProductInfo::logo();
    Picture1->setPixmap(logo.pixmap(LogoSize.boundedTo(QSize(LogoSize.height(), LogoSize.height()))));
    lblMessage[0]->setText(ProductInfo::productName());
    lblMessage[1]->setText(ProductInfo::versionText());
    lblMessage[2]->setText(ProductInfo::legalNotice());
    // A long notice wraps at twice the design width rather than widening the box without end.
    QLabel* notice = lblMessage[2];
    const int widest = 2 * UiBuild::px(3135);
    if (notice->fontMetrics().horizontalAdvance(notice->text()) > widest) {
        notice->setWordWrap(true);
        notice->setFixedWidth(widest);
    }
    lblMessage[WebLink]->setText(ProductInfo::webPage());
    lblMessage[MailLink]->setText(ProductInfo::supportAddress());
}

void frmAbout::setLinkLook(int index, bool highlighted)
{
    QLabel* link = label(index);
    QPalette palette = link->palette();
    palette.setColor(QPalette::WindowText, highlighted ? hoverColour() : linkColour());
    link->setPalette(palette);
    if (highlighted) {
        link->setCursor(handPointer());
    } else {
        link->unsetCursor();
    }
}

void frmAbout::LinkClick(int index)
{
    close();
    if (index == WebLink) {
        const QString page = ProductInfo::webPage();
        if (!page.isEmpty()) {
            DesktopOpener::open(QUrl(page));
        }
    } else if (index == MailLink) {
        const QString address = ProductInfo::supportAddress();
        if (!address.isEmpty()) {
            DesktopOpener::open(QUrl(QStringLiteral("mailto:") + address));
        }
    }
}

void frmAbout::LinkHover(int index)
{
    if (index == WebLink) {
        setLinkLook(MailLink, false);
        setLinkLook(WebLink, true);
    } else if (index == MailLink) {
        setLinkLook(WebLink, false);
        setLinkLook(MailLink, true);
    }
}

void frmAbout::LinkReset()
{
    setLinkLook(WebLink, false);
    setLinkLook(MailLink, false);
}

bool frmAbout::eventFilter(QObject* watched, QEvent* event)
{
    const auto found = std::find(lblMessage.begin(), lblMessage.end(), watched);
    if (found == lblMessage.end()) {
        return QDialog::eventFilter(watched, event);
    }
    const int index = static_cast<int>(found - lblMessage.begin());
    if (event->type() == QEvent::MouseMove) {
        // Taken here: a label passes the move on to the box, whose background would reset the links.
        LinkHover(index);
        return true;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        // A click is a press and a release of the left button over the same label.
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && (*found)->rect().contains(mouse->position().toPoint())) {
            LinkClick(index);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void frmAbout::mouseMoveEvent(QMouseEvent* event)
{
    LinkReset();
    QDialog::mouseMoveEvent(event);
}

void frmAbout::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Centred on the screen the box opens on (the main window's, when it has one).
    const QScreen* screen = parentWidget() != nullptr ? parentWidget()->screen() : this->screen();
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen != nullptr) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->geometry().center());
        move(frame.topLeft());
    }
}
