#pragma once

#include "mail/BuilderMailComponent.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

// The outbox: each message is built exactly as the SMTP component builds it and written to
// `folder`/NNNNNN.eml, named after its record number (zero-padded to six digits, more digits
// past 999999), instead of being sent; an existing file is replaced in one step, so a reader never
// sees half a message. With an empty folder nothing is written: the last message is only kept
// (the preview of a record).
class OutboxMailComponent final : public BuilderMailComponent
{
public:
    explicit OutboxMailComponent(QString folder);

    // What the last message handed over was, for a preview to show.
    struct Filed
    {
        QByteArray bytes; // the message exactly as it would be sent
        QString path; // the file written; empty when none was
        QString subject;
        QStringList recipients; // the addresses as given
        QString textBody;
        QString htmlBody; // referring to its inline images by "cid:"
        QList<std::pair<QString, QString>> files; // every file added: content identifier and path
    };
    const Filed& lastFiled() const { return m_filed; }

    // The file a record's message goes to.
    static QString fileName(qint32 recordNumber);

    Result<void> AddRecipient(const QString& address, const QString& name, int kind) override;
    void SetSubject(const QString& subject) override;
    Result<QString> AddAttachment(const QString& path, int a, int b) override;
    void SetTextBody(const QString& text) override;
    void SetHtmlBody(const QString& html) override;
    void EndMessage() override;
    void EndRun() override;

private:
    Delivery deliver(const QString& server, const BuiltMessage& message) override;

    const QString m_folder;
    Filed m_current; // the parts of the message being put together
    Filed m_filed;
};
