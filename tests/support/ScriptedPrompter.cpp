/*
 * Stands in for the dialogs by taking replies from queues that a test fills beforehand. There is
 * one first-in, first-out queue for each kind of reply, so the order matters within a kind but not
 * between kinds. Each dialog call locks the mutex, records what was asked and takes the next
 * reply, or a cancelling default when its queue is empty. The same mutex covers the queues and the
 * record, so a test may script and inspect from one thread while dialogs are raised on another.
 */
#include "ScriptedPrompter.h"

void ScriptedPrompter::setNextAnswer(bool yes)
{
    QMutexLocker lock(&m_mutex);
    m_answers.enqueue(yes);
}

// A std::nullopt queued here scripts a Cancel, whereas an empty string is an answer of its own.
void ScriptedPrompter::setNextInput(std::optional<QString> text)
{
    QMutexLocker lock(&m_mutex);
    m_inputs.enqueue(std::move(text));
}

void ScriptedPrompter::setNextFileName(const QString& path)
{
    QMutexLocker lock(&m_mutex);
    m_fileNames.enqueue(path);
}

void ScriptedPrompter::setNextExitChoice(ExitChoice choice)
{
    QMutexLocker lock(&m_mutex);
    m_exitChoices.enqueue(choice);
}

void ScriptedPrompter::setNextChoice(int index)
{
    QMutexLocker lock(&m_mutex);
    m_choices.enqueue(index);
}

// Returns a copy made under the lock, so the caller can go through it while further dialogs are
// recorded.
QList<ScriptedPrompter::Shown> ScriptedPrompter::shown() const
{
    QMutexLocker lock(&m_mutex);
    return m_shown;
}

// Forgets only what was shown; replies still queued remain for later dialogs.
void ScriptedPrompter::clear()
{
    QMutexLocker lock(&m_mutex);
    m_shown.clear();
}

// The caller must already hold m_mutex. Locking here again would deadlock, since QMutex is not
// recursive.
void ScriptedPrompter::record(const QString& kind, const QString& title, const QString& text)
{
    m_shown.append(Shown {kind, title, text});
}

void ScriptedPrompter::information(const QString& title, const QString& text)
{
    QMutexLocker lock(&m_mutex);
    record(QStringLiteral("information"), title, text);
}

bool ScriptedPrompter::question(const QString& title, const QString& text)
{
    QMutexLocker lock(&m_mutex);
    record(QStringLiteral("question"), title, text);
    return m_answers.isEmpty() ? false : m_answers.dequeue();
}

void ScriptedPrompter::critical(const QString& title, const QString& text)
{
    QMutexLocker lock(&m_mutex);
    record(QStringLiteral("critical"), title, text);
}

std::optional<QString> ScriptedPrompter::input(const QString& title, const QString& prompt, const QString&)
{
    QMutexLocker lock(&m_mutex);
    record(QStringLiteral("input"), title, prompt);
    return m_inputs.isEmpty() ? std::nullopt : m_inputs.dequeue();
}

QString ScriptedPrompter::fileDialog(bool save, const QString& initialFolder, const QString& title,
                                     const QString& filter, const QString& cancelValue)
{
    QMutexLocker lock(&m_mutex);
    // Appended directly because record() has no room for the folder, the cancel value and the save
    // flag.
    m_shown.append(Shown {QStringLiteral("file"), title, filter, initialFolder, cancelValue, save});
    return m_fileNames.isEmpty() ? cancelValue : m_fileNames.dequeue();
}

Prompter::ExitChoice ScriptedPrompter::exitPrompt(const QString& title, const QString& text)
{
    QMutexLocker lock(&m_mutex);
    record(QStringLiteral("exit"), title, text);
    return m_exitChoices.isEmpty() ? ExitChoice::Cancel : m_exitChoices.dequeue();
}

int ScriptedPrompter::choice(const QString& title, const QString& text, const QStringList& buttons)
{
    QMutexLocker lock(&m_mutex);
    record(QStringLiteral("choice"), title, text + QLatin1Char('\n') + buttons.join(QLatin1String(" / ")));
    return m_choices.isEmpty() ? -1 : m_choices.dequeue();
}
