/*
 * Runs the scripted SMTP helper and answers questions about the session from the log file in the
 * scratch folder. Each query reads and filters that file afresh, so a result reflects what had
 * been logged at that moment.
 */
#include "ScriptedSmtpPeer.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QThread>

bool ScriptedSmtpPeer::start(const QStringList& script)
{
    if (!m_peer.start(QStringLiteral("scripted_smtp.py"),
                      QStringList {QStringLiteral("--folder"), m_scratch.path()} + script)) {
        m_error = m_peer.error();
        return false;
    }
    return true;
}

QString ScriptedSmtpPeer::address() const
{
    return QStringLiteral("127.0.0.1:%1").arg(port());
}

QStringList ScriptedSmtpPeer::log() const
{
    const QString text = QString::fromUtf8(readAll(m_scratch.file(QStringLiteral("log"))));
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList ScriptedSmtpPeer::commands() const
{
    static const QRegularExpression command(QStringLiteral("^\\d+ C: (.*)$"));
    QStringList out;
    for (const QString& line : log()) {
        const auto match = command.match(line);
        if (match.hasMatch()) {
            out << match.captured(1);
        }
    }
    return out;
}

int ScriptedSmtpPeer::connectionCount() const
{
    return static_cast<int>(log().filter(QRegularExpression(QStringLiteral("^CONNECT "))).size());
}

int ScriptedSmtpPeer::messagesReceived() const
{
    // Matches "1 DATA 123" but not the command line "1 C: DATA", so a transfer that was merely
    // begun is not counted.
    return static_cast<int>(log().filter(QRegularExpression(QStringLiteral("^\\d+ DATA "))).size());
}

bool ScriptedSmtpPeer::waitForLog(const QString& text, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    // The log is examined before the deadline, so even a timeout of 0 checks once.
    while (log().filter(text).isEmpty()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}
