/*
 * Builds a status bar from a text panel, a progress bar in a fixed-width holder and a counter
 * panel, and offers the calls that change them. startProgress sets the range that setProgress
 * checks later values against; reset and showIdle hide the bar again. Status texts and source
 * notes share the first panel, and m_note keeps the last note so the two can be told apart.
 */
#include "StatusArea.h"

#include "UiBuild.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>

using UiBuild::px;

namespace {
QLabel* panel(QWidget* parent, const QString& name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setFrameShape(QFrame::StyledPanel);
    label->setFrameShadow(QFrame::Sunken);
    label->setContentsMargins(3, 0, 3, 0);
    // Texts are shown literally; with QLabel's default format a text holding tags could be taken
    // as rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}
} // namespace

StatusArea::StatusArea(QWidget* window)
    : QObject(window)
{
    setObjectName(QStringLiteral("StatusArea"));
    m_bar = new QStatusBar(window);
    m_bar->setObjectName(QStringLiteral("StatusBar1"));

    m_panel1 = panel(m_bar, QStringLiteral("StatusBar1_Panel1"));
    m_panel1->setMinimumWidth(px(1440));
    // A long address must not widen the window; the panel cuts it instead.
    m_panel1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    m_panel2 = new QWidget(m_bar);
    m_panel2->setObjectName(QStringLiteral("StatusBar1_Panel2"));
    m_panel2->setFixedWidth(px(3000));
    auto* holder = new QHBoxLayout(m_panel2);
    holder->setContentsMargins(2, 1, 2, 1);
    m_progress = new QProgressBar(m_panel2);
    // No taller than the text panels, so the status bar keeps its height when the bar shows and
    // the window does not grow under it.
    m_progress->setMaximumHeight(m_panel1->sizeHint().height() - 2);
    m_progress->setObjectName(QStringLiteral("ProgressBar1"));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    m_progress->setVisible(false);
    holder->addWidget(m_progress);

    m_panel3 = panel(m_bar, QStringLiteral("StatusBar1_Panel3"));
    m_panel3->setFixedWidth(px(2200));

    m_bar->addWidget(m_panel1, 1);
    m_bar->addWidget(m_panel2, 0);
    m_bar->addWidget(m_panel3, 0);
}

void StatusArea::setStatusText(const QString& text)
{
    m_panel1->setText(text);
    m_panel1->setToolTip(text);
}

void StatusArea::setSourceNote(const QString& note)
{
    // An empty note clears the panel if it still shows the last note. Note "A", then status "B",
    // then an empty note leaves "B" in place, because "B" differs from m_note.
    if (!note.isEmpty() || m_panel1->text() == m_note) {
        m_panel1->setText(note);
        // The panel may cut a long note; its tooltip holds all of it.
        m_panel1->setToolTip(note);
    }
    m_note = note;
}

void StatusArea::showIdle()
{
    m_progress->setVisible(false);
    m_progress->setValue(0);
    m_panel1->clear();
    m_panel1->setToolTip(QString());
    m_panel3->clear();
}

void StatusArea::setCounterText(const QString& text)
{
    m_panel3->setText(text);
}

void StatusArea::startProgress(int maximum)
{
    m_progress->setVisible(true);
    // A negative maximum counts as 0, and the range 0..0 makes QProgressBar show a busy indicator.
    m_progress->setRange(0, std::max(0, maximum));
    m_progress->setValue(0);
}

void StatusArea::setProgress(int value)
{
    // A value outside the range is dropped: with a maximum of 10, a call with 11 leaves the bar
    // where it was.
    if (value >= m_progress->minimum() && value <= m_progress->maximum()) {
        m_progress->setValue(value);
    }
}

void StatusArea::reset()
{
    m_panel1->clear();
    m_panel3->clear();
    m_progress->setValue(0);
    m_progress->setVisible(false);
}
