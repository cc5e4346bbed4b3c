#pragma once

#include "Icons.h"

#include <QString>

class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;
class QWidget;

// Small helpers the window's panels share to build their controls the same way.
namespace UiBuild {

// Design sizes are given in twips; 15 twips make one logical pixel.
constexpr int px(int twips)
{
    return twips / 15;
}

// Gives `widget` at least its design width, never less than its contents need: a fixed minimum
// below that would cut its caption in a larger font.
void atLeast(QWidget* widget, int widthTwips);
// A 16 x 16 icon button with a tooltip: small enough to sit beside a field without widening its row.
QToolButton* pictureButton(QWidget* parent, const QString& name, IconKind icon, const QString& toolTip);
// A caption label; `buddy` receives the focus of its access key, if it has one, and the caption
// (without its colon) as its accessible name, unless it has one already.
QLabel* caption(QWidget* parent, const QString& text, QWidget* buddy = nullptr, const QString& name = QString());
QLineEdit* textBox(QWidget* parent, const QString& name, int minWidthTwips);
// An editable drop-down list.
QComboBox* dropDown(QWidget* parent, const QString& name, int minWidthTwips);

} // namespace UiBuild
