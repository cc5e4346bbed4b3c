#include "QtPrompter.h"

#include "projects/frmMsgBox.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>

QtPrompter::QtPrompter(QWidget* parent)
    : m_parent(parent)
{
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
    if (!m_answers.isEmpty()) {
        return m_answers.dequeue();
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
    m_shown.append({QStringLiteral("file"), title, filter});
    if (!m_fileNames.isEmpty()) {
        return m_fileNames.dequeue();
    }
    const QString chosen = save ? QFileDialog::getSaveFileName(m_parent, title, initialFolder, filter)
                                : QFileDialog::getOpenFileName(m_parent, title, initialFolder, filter);
    return chosen.isEmpty() ? cancelValue : chosen;
}

Prompter::ExitChoice QtPrompter::exitPrompt(const QString& title, const QString& text)
{
    m_shown.append({QStringLiteral("exit"), title, text});
    if (!m_exitChoices.isEmpty()) {
        return m_exitChoices.dequeue();
    }
    return frmMsgBox::ask(title, text, m_parent);
}

bool QtPrompter::printDialog(QPrinter* printer)
{
    m_shown.append({QStringLiteral("print"), QString(), QString()});
    if (!m_printFiles.isEmpty()) {
        const QString file = m_printFiles.dequeue();
        if (file.isEmpty()) {
            return false;
        }
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(file);
        return true;
    }
    QPrintDialog dialog(printer, m_parent);
    return dialog.exec() == QDialog::Accepted;
}
