/*
 * Routes a command's dialogs two ways: the text of an information box is written to the stream
 * with its title dropped, and every other call is passed on unchanged, its answer returned as it
 * came. Both targets are held by reference, so they must outlive this object.
 */
#include "StreamPrompter.h"

#include "CliProject.h"

StreamPrompter::StreamPrompter(QTextStream& stream, Prompter& other)
    : m_stream(stream)
    , m_other(other)
{
}

void StreamPrompter::information(const QString&, const QString& text)
{
    m_stream << terminalText(text);
    // A text that already ends its line gets no second newline: "a" and "a\n" each end in exactly
    // one. An empty text gives an empty line.
    if (!text.endsWith(QLatin1Char('\n'))) {
        m_stream << '\n';
    }
    // Flushed at once, so the text is out before the other prompter can show a dialog that follows
    // it.
    m_stream.flush();
}

bool StreamPrompter::question(const QString& title, const QString& text)
{
    return m_other.question(title, text);
}

void StreamPrompter::critical(const QString& title, const QString& text)
{
    m_other.critical(title, text);
}

std::optional<QString> StreamPrompter::input(const QString& title, const QString& prompt, const QString& defaultText)
{
    return m_other.input(title, prompt, defaultText);
}

QString StreamPrompter::fileDialog(bool save, const QString& initialFolder, const QString& title, const QString& filter,
                                   const QString& cancelValue)
{
    return m_other.fileDialog(save, initialFolder, title, filter, cancelValue);
}

Prompter::ExitChoice StreamPrompter::exitPrompt(const QString& title, const QString& text)
{
    return m_other.exitPrompt(title, text);
}

int StreamPrompter::choice(const QString& title, const QString& text, const QStringList& buttons)
{
    return m_other.choice(title, text, buttons);
}
