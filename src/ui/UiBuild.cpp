/*
 * Builds widgets as children of the given parent, which then owns them, and sets object names,
 * tooltips and minimum widths on them. Placing them in a layout and connecting their signals is
 * left to the caller.
 */
#include "UiBuild.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

#include <algorithm>

namespace UiBuild {

// The hint is read once, with the text and font the widget has at the call, so set those first.
// For 1200 twips the design width is 80 pixels: a hint of 95 gives 95, a hint of 60 gives 80.
void atLeast(QWidget* widget, int widthTwips)
{
    widget->setMinimumWidth(std::max(px(widthTwips), widget->minimumSizeHint().width()));
}

QToolButton* pictureButton(QWidget* parent, const QString& name, IconKind icon, const QString& toolTip)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(brvIcon(icon));
    button->setIconSize(QSize(16, 16));
    button->setAutoRaise(false);
    button->setFocusPolicy(Qt::StrongFocus);
    if (!toolTip.isEmpty()) {
        button->setToolTip(toolTip);
        button->setAccessibleName(toolTip);
    }
    return button;
}

QLabel* caption(QWidget* parent, const QString& text, QWidget* buddy, const QString& name)
{
    auto* label = new QLabel(text, parent);
    if (!name.isEmpty()) {
        label->setObjectName(name);
    }
    if (buddy != nullptr) {
        label->setBuddy(buddy);
        // A screen reader names the control by its caption.
        if (buddy->accessibleName().isEmpty()) {
            QString name = text;
            // "&Subject:" becomes "Subject".
            name.remove(QLatin1Char('&'));
            if (name.endsWith(QLatin1Char(':'))) {
                name.chop(1);
            }
            buddy->setAccessibleName(name.trimmed());
        }
    }
    return label;
}

QLineEdit* textBox(QWidget* parent, const QString& name, int minWidthTwips)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setMinimumWidth(px(minWidthTwips));
    return edit;
}

QComboBox* dropDown(QWidget* parent, const QString& name, int minWidthTwips)
{
    auto* combo = new QComboBox(parent);
    combo->setObjectName(name);
    combo->setEditable(true);
    // A typed name is the value; it must not become a list entry of its own on Enter.
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->setMinimumWidth(px(minWidthTwips));
    // The width follows the eight characters set below plus an icon, not the longest entry, so a
    // long name in the list does not widen the row.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(8);
    return combo;
}

} // namespace UiBuild
