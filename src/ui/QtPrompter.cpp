/*
 * Shows the program's message boxes and dialogs through Qt, and lets answers be queued in advance
 * so that code can run with nobody present. Each method first records what it shows in m_shown.
 * Those that ask something then take the next answer from their own queue, if there is one, before
 * a dialog is considered. Where a method calls unanswered(), suppressed boxes turn an empty queue
 * into a cancelled result.
 */
#include "QtPrompter.h"

#include "projects/frmMsgBox.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>

// Turns "description|pattern" pairs into Qt's filter form. "Books (*.xls;*.xlsx)|*.xls;*.xlsx"
// becomes "Books (*.xls *.xlsx)", and "All files|*.*" becomes "All files (*)". A text without a
// bar is taken to be in Qt's form already.
QString QtPrompter::qtFilter(const QString& filter)
{
    if (!filter.contains(QLatin1Char('|'))) {
        return filter;
    }
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList entries;
    // A last part without a partner is dropped: "A|*.a|B" gives one entry.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString pattern = parts.at(i + 1);
        // Every file, also one without a dot in its name.
        QString patterns = pattern == QLatin1String("*.*") ? QStringLiteral("*") : pattern;
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        QString description = parts.at(i);
        const QString shown = QLatin1Char('(') + pattern + QLatin1Char(')');
        // A description that already shows its pattern has it rewritten in place, so the pattern
        // does not appear twice.
        if (description.contains(shown)) {
            description.replace(shown, QLatin1Char('(') + patterns + QLatin1Char(')'));
        } else {
            description += QStringLiteral(" (") + patterns + QLatin1Char(')');
        }
        entries << description;
    }
    return entries.join(QStringLiteral(";;"));
}

QtPrompter::QtPrompter(QWidget* parent)
    : m_parent(parent)
{
}

// Call it only after the method has added its entry to m_shown, because the warning reads the last
// one, and after its queue was found empty.
bool QtPrompter::unanswered() const
{
    if (!m_suppressBoxes) {
        return false;
    }
    // With the boxes suppressed nobody is there to answer: the dialog is taken as cancelled
    // instead of waiting for ever.
    qWarning("QtPrompter: \"%s\" has no answer queued; taken as cancelled", qPrintable(m_shown.last().title));
    return true;
}

void QtPrompter::information(const QString& title, const QString& text)
{
    m_shown.append({QStringLiteral("information"), title, text});
    if (!m_suppressBoxes) {
        QMessageBox::information(m_parent, title, text);
    }
}

bool QtPrompter::question(const QString& title, const QString& text)
{
    m_shown.append({QStringLiteral("question"), title, text});
    // A queued answer wins even when the boxes are not suppressed.
    if (!m_answers.isEmpty()) {
        return m_answers.dequeue();
    }
    if (unanswered()) {
        return false;
    }
    return QMessageBox::question(m_parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes)
        == QMessageBox::Yes;
}

void QtPrompter::critical(const QString& title, const QString& text)
{
    m_shown.append({QStringLiteral("critical"), title, text});
    if (!m_suppressBoxes) {
        QMessageBox::critical(m_parent, title, text);
    }
}

std::optional<QString> QtPrompter::input(const QString& title, const QString& prompt, const QString& defaultText)
{
    m_shown.append({QStringLiteral("input"), title, prompt});
    if (!m_inputs.isEmpty()) {
        return m_inputs.dequeue();
    }
    if (unanswered()) {
        return std::nullopt;
    }
    // Tells a cancelled dialog from an empty text confirmed with OK; the latter is returned as an
    // empty string.
    bool ok = false;
    const QString text = QInputDialog::getText(m_parent, title, prompt, QLineEdit::Normal, defaultText, &ok);
    if (!ok) {
        return std::nullopt;
    }
    return text;
}

QString QtPrompter::fileDialog(bool save, const QString& initialFolder, const QString& title, const QString& filter,
                               const QString& cancelValue)
{
    m_shown.append({QStringLiteral("file"), title, filter, initialFolder, cancelValue});
    if (!m_fileNames.isEmpty()) {
        // A queued name is returned as it stands and does not become the starting point of the
        // next dialog.
        return m_fileNames.dequeue();
    }
    if (unanswered()) {
        return cancelValue;
    }
    // The file chosen last is named again, so the dialog opens in its folder with it selected.
    const QString start = m_lastFileName.isEmpty() ? initialFolder : m_lastFileName;
    const QString chosen = save ? QFileDialog::getSaveFileName(m_parent, title, start, qtFilter(filter))
                                : QFileDialog::getOpenFileName(m_parent, title, start, qtFilter(filter));
    // Qt reports a cancelled dialog as an empty name. The caller gets its own cancel value
    // instead, and the last chosen file stays remembered.
    if (chosen.isEmpty()) {
        return cancelValue;
    }
    m_lastFileName = chosen;
    return chosen;
}

Prompter::ExitChoice QtPrompter::exitPrompt(const QString& title, const QString& text)
{
    m_shown.append({QStringLiteral("exit"), title, text});
    if (!m_exitChoices.isEmpty()) {
        return m_exitChoices.dequeue();
    }
    if (unanswered()) {
        return ExitChoice::Cancel;
    }
    return frmMsgBox::ask(title, text, m_parent);
}

int QtPrompter::choice(const QString& title, const QString& text, const QStringList& buttons)
{
    m_shown.append({QStringLiteral("choice"), title, text + QLatin1Char('\n') + buttons.join(QLatin1String(" / "))});
    if (!m_choices.isEmpty()) {
        return m_choices.dequeue();
    }
    if (unanswered()) {
        // No button has this index, so callers can tell it from a real choice.
        return -1;
    }
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, m_parent);
    QList<QPushButton*> pushButtons;
    for (const QString& caption : buttons) {
        QString escaped = caption;
        // Doubling shows a literal "&": "Save & Close" would otherwise lose it and make the next
        // character a shortcut. The copy is needed because replace() edits in place.
        pushButtons << box.addButton(escaped.replace(QLatin1Char('&'), QLatin1String("&&")), QMessageBox::AcceptRole);
    }
    if (!pushButtons.isEmpty()) {
        // The order of `buttons` matters: Enter takes the first, while Escape or closing the box
        // takes the last. With three buttons, Escape therefore returns 2.
        box.setDefaultButton(pushButtons.first());
        box.setEscapeButton(pushButtons.last());
    }
    box.exec();
    // The list was filled in caption order, so the position found is the index into `buttons`.
    return static_cast<int>(pushButtons.indexOf(qobject_cast<QPushButton*>(box.clickedButton())));
}

bool QtPrompter::printDialog(QPrinter* printer)
{
    m_shown.append({QStringLiteral("print"), QString(), QString()});
    if (!m_printFiles.isEmpty()) {
        const QString file = m_printFiles.dequeue();
        // An empty queued name stands for a cancelled dialog. Any other name sends the output to
        // that file as PDF, without a dialog.
        if (file.isEmpty()) {
            return false;
        }
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(file);
        return true;
    }
    // The dialog writes the user's settings into the caller's printer, so the return value only
    // says whether to print.
    QPrintDialog dialog(printer, m_parent);
    return dialog.exec() == QDialog::Accepted;
}
