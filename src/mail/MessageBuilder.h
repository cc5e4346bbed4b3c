#pragma once

#include "base/Result.h"
#include "mail/AttachmentCache.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

// What a built message is handed to the transport as: the exact bytes of the message (lines
// ending in CR LF, ready for SMTP DATA or for a file) and its envelope.
struct BuiltMessage
{
    QByteArray bytes;
    QString envelopeFrom; // empty: the null sender "<>"
    QStringList envelopeTo;
    QString messageId; // without the angle brackets
};

// Collects the parts of one message and turns them into its RFC 5322 form with GMime. It does
// no networking, so a preview or a copy saved to a folder sees exactly the bytes that are sent.
//
// Safety of the headers: the values come from the mailing's data, so no header may ever carry a
// raw line break. Line breaks in a subject, a display name or a header value become blanks, and
// every address must be a single mailbox (see MailAddress); a message with another address
// fails to build.
class MessageBuilder
{
public:
    enum class RecipientKind { To, Cc, Bcc };

    explicit MessageBuilder(std::shared_ptr<AttachmentCache> cache = nullptr);
    ~MessageBuilder();
    MessageBuilder(const MessageBuilder&) = delete;
    MessageBuilder& operator=(const MessageBuilder&) = delete;

    // A header of the caller's own, in the order added. Fails when the name is not a valid header
    // field name.
    Result<void> addHeader(const QString& name, const QString& value);
    // A recipient; `name` is shown beside the address unless it is empty or the address itself.
    void addRecipient(const QString& address, const QString& name, RecipientKind kind);
    // The author, shown in From (and the address a receipt goes to). Empty: no From header.
    void setAuthor(const QString& address);
    // The envelope sender (MAIL FROM). Empty: the author's address, else the null sender.
    void setEnvelopeSender(const QString& address);
    void setSubject(const QString& subject);
    // Adds the file at `path` and returns its content identifier. When the HTML body refers to
    // "cid:" + the identifier, the file travels as a related part of the HTML (an inline image);
    // otherwise it is an attachment. Fails when the file cannot be read.
    Result<QString> addAttachment(const QString& path);
    void setReturnReceipt(bool on);
    // 1 to 5 as in X-Priority (2 high, 3 normal, 4 low); 0 adds no priority headers.
    void setPriority(int priority);
    void setTextBody(const QString& text);
    void setHtmlBody(const QString& html);

    // Forgets everything of the current message; the attachment cache stays.
    void clear();

    // The message as it stands, dated `date`, with a new Message-ID.
    Result<BuiltMessage> build(const QDateTime& date) const;

private:
    struct Recipient
    {
        QString address;
        QString name;
        RecipientKind kind;
    };
    struct Attachment
    {
        QString contentId;
        std::shared_ptr<const AttachmentFile> file;
    };

    std::shared_ptr<AttachmentCache> m_cache;
    QList<std::pair<QByteArray, QString>> m_headers;
    QList<Recipient> m_recipients;
    QString m_author;
    QString m_envelopeSender;
    std::optional<QString> m_subject;
    QList<Attachment> m_attachments;
    bool m_returnReceipt = false;
    int m_priority = 0;
    std::optional<QString> m_textBody;
    std::optional<QString> m_htmlBody;
    quint64 m_partCounter = 0;

    // The date of the last message in the form GMime takes it, for the messages built within the
    // same second of local time (a run builds many): working out the local offset is not cheap.
    struct DateCache
    {
        QDate day;
        int second = -1;
        std::chrono::steady_clock::time_point madeAt;
        std::shared_ptr<void> value; // a GDateTime
    };
    mutable DateCache m_lastDate;
};
