/*
 * Builds a fixed-size question dialog and turns the button pressed into an exit choice. The choice
 * starts as Cancel and only a button's click changes it, so leaving by Escape or the close box
 * needs no handling of its own.
 */
#include "frmMsgBox.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

frmMsgBox::frmMsgBox(const QString& title, const QString& message, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmMsgBox"));
    setWindowTitle(title);
    setModal(true);

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("imgIcon"));
    const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion, nullptr, this).pixmap(size, size));
    icon->setAlignment(Qt::AlignTop);

    m_message = new QLabel(message, this);
    m_message->setObjectName(QStringLiteral("lblMessage"));
    m_message->setWordWrap(true);
    m_message->setMinimumWidth(fontMetrics().averageCharWidth() * 36);

    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addWidget(m_message, 1);

    // The order must match the values of Prompter::ExitChoice, because the index is cast to it
    // below. The doubled ampersand shows as a single one.
    const QString captions[3] = {QStringLiteral("Exit"), QStringLiteral("Save && Exit"), QStringLiteral("Cancel")};
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    for (int i = 0; i < 3; ++i) {
        m_buttons[i] = new QPushButton(captions[i], this);
        m_buttons[i]->setObjectName(QStringLiteral("cmdButton_%1").arg(i));
        // Keeps the default role from moving to whichever button has the focus.
        m_buttons[i]->setAutoDefault(false);
        row->addWidget(m_buttons[i]);
        connect(m_buttons[i], &QPushButton::clicked, this, [this, i] {
            m_choice = static_cast<Prompter::ExitChoice>(i);
            // All three buttons accept, Cancel included; callers must go by choice(), not by the
            // dialog's result code.
            accept();
        });
    }
    m_buttons[2]->setDefault(true); // Enter does no harm

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(row);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// Gives null for an index outside 0 to 2.
QPushButton* frmMsgBox::button(int index) const
{
    return index >= 0 && index < 3 ? m_buttons[index] : nullptr;
}

Prompter::ExitChoice frmMsgBox::ask(const QString& title, const QString& message, QWidget* parent)
{
    frmMsgBox box(title, message, parent);
    box.exec();
    return box.choice();
}
