/*
 * Keeps a readable copy of each message while its parts are being put together, then files the
 * finished bytes instead of sending them. The overrides that take a part note it in m_current and
 * also pass it to the base class. deliver() copies m_current and the built bytes into m_filed, and
 * EndMessage() clears only m_current, so lastFiled() still answers between messages.
 */
#include "OutboxMailComponent.h"

#include <QDir>
#include <QSaveFile>

OutboxMailComponent::OutboxMailComponent(QString folder)
    : m_folder(std::move(folder))
{
}

QString OutboxMailComponent::fileName(qint32 recordNumber)
{
    // Six is a minimum width: record 42 gives "000042.eml".
    return QStringLiteral("%1.eml").arg(recordNumber, 6, 10, QLatin1Char('0'));
}

Result<void> OutboxMailComponent::AddRecipient(const QString& address, const QString& name, int kind)
{
    Result<void> added = BuilderMailComponent::AddRecipient(address, name, kind);
    // Only an accepted address is noted, so the preview lists no recipient that the message lacks.
    if (added) {
        m_current.recipients << address;
    }
    return added;
}

void OutboxMailComponent::SetSubject(const QString& subject)
{
    m_current.subject = subject;
    BuilderMailComponent::SetSubject(subject);
}

Result<QString> OutboxMailComponent::AddAttachment(const QString& path, int a, int b)
{
    Result<QString> cid = BuilderMailComponent::AddAttachment(path, a, b);
    if (cid) {
        m_current.files.append({*cid, path});
    }
    return cid;
}

void OutboxMailComponent::SetTextBody(const QString& text)
{
    m_current.textBody = text;
    BuilderMailComponent::SetTextBody(text);
}

void OutboxMailComponent::SetHtmlBody(const QString& html)
{
    m_current.htmlBody = html;
    BuilderMailComponent::SetHtmlBody(html);
}

BuilderMailComponent::Delivery OutboxMailComponent::deliver(const QString&, const BuiltMessage& message)
{
    // Filled in before any return, so a preview works even when writing fails; path stays empty
    // until the commit has succeeded.
    m_filed = m_current;
    m_filed.bytes = message.bytes;
    if (m_folder.isEmpty()) {
        return Delivery {SendOutcome::Sent, QString(), QString()};
    }
    const QDir folder(m_folder);
    if (!folder.exists() && !QDir().mkpath(m_folder)) {
        return Delivery {SendOutcome::LocalError,
                         QStringLiteral("The outbox folder \"%1\" cannot be created.").arg(m_folder), QString()};
    }
    const QString path = folder.filePath(fileName(recordNumber()));
    QSaveFile file(path);
    // A short write counts as a failure. Without commit() QSaveFile drops its temporary file and
    // leaves an existing one untouched.
    if (!file.open(QIODevice::WriteOnly) || file.write(message.bytes) != message.bytes.size() || !file.commit()) {
        return Delivery {SendOutcome::LocalError,
                         QStringLiteral("The message cannot be written to \"%1\": %2").arg(path, file.errorString()),
                         QString()};
    }
    m_filed.path = path;
    return Delivery {SendOutcome::Sent, QString(), QStringLiteral("Written to ") + path};
}

void OutboxMailComponent::EndMessage()
{
    m_current = Filed {};
    BuilderMailComponent::EndMessage();
}

void OutboxMailComponent::EndRun() { }

std::unique_ptr<MailComponent> createOutboxMailComponent(const QString& folder)
{
    return std::make_unique<OutboxMailComponent>(folder);
}
