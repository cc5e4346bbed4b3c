#include "SendEmail.h"

#include "base/Blanks.h"
#include "logs/ErrorLog.h"

#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <exception>
#include <limits>
#include <new>
#include <optional>

namespace {

// The error number of a failure that is not the component's (memory, say).
constexpr qint32 InternalError = 51;
// The error number of a message larger than the settings allow.
constexpr qint32 MessageTooLarge = 7;
// The longest merged subject or body, in characters.
constexpr qsizetype MaxMergedLength = 10 * 1024 * 1024;

quint8 priorityCode(MessagePriority priority)
{
    switch (priority) {
    case MessagePriority::High:
        return 2;
    case MessagePriority::Low:
        return 4;
    case MessagePriority::None:
        break;
    }
    return 3;
}

bool hasHtml(MessageFormat format)
{
    return format == MessageFormat::Html || format == MessageFormat::MultiPart;
}

bool hasText(MessageFormat format)
{
    return format == MessageFormat::Text || format == MessageFormat::MultiPart;
}

// Bytes of `bytes` in base64 lines of 76 characters, each ending in CR LF.
qint64 base64Size(qint64 bytes)
{
    const qint64 characters = (bytes + 2) / 3 * 4;
    return characters + 2 * ((characters + 75) / 76);
}

// At least the size the message will have as it is sent: its texts and its files in base64. Known
// before anything is read or built, from the sizes of the files.
qint64 leastMessageSize(const MessageFields& message, const QString& subject, const QString& textBody,
                        const QString& htmlBody)
{
    qint64 size = subject.toUtf8().size() + textBody.toUtf8().size() + htmlBody.toUtf8().size();
    QStringList files;
    for (const QString& path : message.attachments) {
        files << trimBlanks(path);
    }
    if (hasHtml(message.messageFormat)) {
        files += message.inlineImages;
    }
    for (const QString& path : files) {
        const QFileInfo info(path);
        if (info.isFile()) {
            size += base64Size(info.size());
        }
    }
    return size;
}

// Hands the message to the component and sends it: true when the server took it. A failure of any
// operation abandons the rest of the message.
Result<bool> handOff(MailComponent& mail, const MessageFields& message, const AppSettings& settings,
                     const MergeValues& merge)
{
    // Values that bring in tokens again can grow a text without bound: each merged text is
    // bounded, and a record past the bound fails alone.
    const auto merged = [&merge](const QString& text, const QString& what) -> Result<QString> {
        if (std::optional<QString> out = mergeTokensWithin(trimBlanks(text), merge, MaxMergedLength)) {
            return std::move(*out);
        }
        return fail(MessageTooLarge,
                    QStringLiteral("The merged %1 would be longer than %2 characters.").arg(what).arg(MaxMergedLength));
    };
    const Result<QString> subject = merged(message.subject, QStringLiteral("subject"));
    if (!subject) {
        return tl::unexpected(subject.error());
    }
    const Result<QString> textBody
        = hasText(message.messageFormat) ? merged(message.textBody, QStringLiteral("text body")) : QString();
    if (!textBody) {
        return tl::unexpected(textBody.error());
    }
    Result<QString> mergedHtml
        = hasHtml(message.messageFormat) ? merged(message.htmlBody, QStringLiteral("HTML body")) : QString();
    if (!mergedHtml) {
        return tl::unexpected(mergedHtml.error());
    }
    QString htmlBody = std::move(*mergedHtml);

    // A message too large is refused before any file is read or any part built, so no
    // allocation past the limit is ever attempted.
    if (const qint64 size = leastMessageSize(message, *subject, *textBody, htmlBody); size > settings.maxMessageSize) {
        return fail(MessageTooLarge,
                    QStringLiteral("The message would be at least %1 bytes; [SMTP] MaxMessageSize allows %2.")
                        .arg(size)
                        .arg(settings.maxMessageSize));
    }

    const QString& to = merge[Role::To];
    const QString& from = merge[Role::From];

    mail.SetFlagA(true);
    mail.SetFlagB(true);
    if (auto r = mail.AddHeader(QStringLiteral("X-Mailer"), QStringLiteral("Brevanto")); !r) {
        return tl::unexpected(r.error());
    }
    if (auto r = mail.AddRecipient(to, to, 0); !r) {
        return tl::unexpected(r.error());
    }
    if (!from.isEmpty() && IsValidEmail(from)) {
        if (auto r = mail.SetSenderA(from); !r) {
            return tl::unexpected(r.error());
        }
        if (auto r = mail.SetSenderB(from); !r) {
            return tl::unexpected(r.error());
        }
    }
    mail.SetSubject(*subject);

    for (const QString& path : message.attachments) {
        if (auto r = mail.AddAttachment(trimBlanks(path), 0, 0); !r) {
            return tl::unexpected(r.error());
        }
    }
    // The HTML body names an inline image by its path as listed; the message refers to the attached
    // part instead. Tokens are already replaced, so a path holding a token no longer matches.
    if (hasHtml(message.messageFormat)) {
        for (const QString& path : message.inlineImages) {
            const Result<QString> cid = mail.AddAttachment(path, 0, 0);
            if (!cid) {
                return tl::unexpected(cid.error());
            }
            if (!path.isEmpty()) {
                htmlBody.replace(path, QStringLiteral("cid:") + *cid, Qt::CaseSensitive);
            }
        }
    }

    mail.SetReturnReceipt(message.returnReceipt == 1);
    mail.SetPriority(priorityCode(message.messagePriority));
    switch (message.messageFormat) {
    case MessageFormat::Text:
        mail.SetTextBody(*textBody);
        break;
    case MessageFormat::Html:
        mail.SetHtmlBody(htmlBody);
        break;
    case MessageFormat::MultiPart:
        mail.SetTextBody(*textBody);
        mail.SetHtmlBody(htmlBody);
        break;
    }

    const QString user = trimBlanks(settings.smtpUsername);
    if (!user.isEmpty()) {
        mail.SetUserName(user);
    }
    const QString password = trimBlanks(settings.smtpPassword);
    if (!password.isEmpty()) {
        mail.SetPassword(password);
    }
    return mail.SendMessage(trimBlanks(settings.smtpServer), 0);
}

} // namespace

MailOptions mailOptions(const AppSettings& settings)
{
    MailOptions options;
    options.caFile = settings.caFile;
    // Seconds as the settings file gives them; a value no int of milliseconds can hold is cut.
    const auto ms = [](int seconds) {
        return static_cast<int>(std::clamp<qint64>(qint64(seconds) * 1000, 1, std::numeric_limits<int>::max()));
    };
    options.connectTimeoutMs = ms(settings.connectTimeout);
    options.replyTimeoutMs = ms(settings.replyTimeout);
    return options;
}

RecordOutcome answered(RecordOutcome outcome, const MailAnswer& answer)
{
    outcome.pending = false;
    outcome.mail = answer.outcome;
    outcome.status = answer.outcome == SendOutcome::Sent ? RecordStatus::Successful : RecordStatus::Failed;
    outcome.detail = answer.error;
    outcome.reply = answer.reply;
    outcome.trouble = answer.trouble;
    return outcome;
}

RecordOutcome SendEmail(MailComponent& mail, const MessageFields& message, const AppSettings& settings,
                        const MergeValues& merge, qint32 recordNumber)
{
    return handOverMessage(mail, message, settings, merge, recordNumber, true);
}

RecordOutcome handOverMessage(MailComponent& mail, const MessageFields& message, const AppSettings& settings,
                              const MergeValues& merge, qint32 recordNumber, bool logAbandoned)
{
    RecordOutcome outcome;
    Result<bool> sent = fail(InternalError, QString());
    try {
        mail.setRecordNumber(recordNumber);
        sent = handOff(mail, message, settings, merge);
    } catch (const std::bad_alloc&) {
        sent = fail(InternalError, QStringLiteral("out of memory building the message"));
    } catch (const std::exception& e) {
        sent = fail(InternalError, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        sent = fail(InternalError, QStringLiteral("Unknown failure"));
    }

    if (sent) {
        outcome.messageId = mail.lastMessageId();
        if (*sent && mail.answerPending()) {
            outcome.pending = true;
        } else {
            outcome = answered(std::move(outcome),
                               MailAnswer {mail.lastOutcome(), *sent ? QString() : mail.GetLastError(),
                                           mail.lastReply(), *sent ? ServerTrouble::None : mail.lastTrouble()});
        }
    } else {
        // The message was abandoned. Its row says so too: a log that silently left the record out
        // would read as if the record had never been reached.
        outcome.status = RecordStatus::Abandoned;
        outcome.mail = SendOutcome::LocalError;
        outcome.detail = sent.error().description;
        outcome.reply = outcome.detail;
        if (logAbandoned) {
            WriteErrorLog(QStringLiteral("SendEmail"), sent.error());
        }
    }
    mail.EndMessage();
    return outcome;
}
