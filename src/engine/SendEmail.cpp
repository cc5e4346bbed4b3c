#include "SendEmail.h"

#include "engine/Blanks.h"
#include "logs/ActivityLog.h"
#include "logs/ErrorLog.h"

#include <QVarLengthArray>

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>

namespace {

const std::array<QLatin1String, RoleCount> Tokens = {
    QLatin1String("~TO~"),       QLatin1String("~FROM~"),   QLatin1String("~FIRSTNAME~"),
    QLatin1String("~LASTNAME~"), QLatin1String("~OTHER1~"), QLatin1String("~OTHER2~"),
    QLatin1String("~OTHER3~"),   QLatin1String("~OTHER4~"), QLatin1String("~OTHER5~"),
};

// The error number of a failure that is not the component's (memory, say).
constexpr qint32 InternalError = 51;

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

// Hands the message to the component and sends it: true when the server took it. A failure of any
// operation abandons the rest of the message.
Result<bool> handOff(MailComponent& mail, const MailingProject& project, const AppSettings& settings,
                     const MergeValues& merge)
{
    const QString subject = mergeTokens(trimBlanks(project.subject), merge);
    const QString textBody
        = hasText(project.messageFormat) ? mergeTokens(trimBlanks(project.textBody), merge) : QString();
    QString htmlBody = hasHtml(project.messageFormat) ? mergeTokens(trimBlanks(project.htmlBody), merge) : QString();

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
    mail.SetSubject(subject);

    for (const QString& path : project.attachments) {
        if (auto r = mail.AddAttachment(trimBlanks(path), 0, 0); !r) {
            return tl::unexpected(r.error());
        }
    }
    // The HTML body names an inline image by its path as listed; the message refers to the attached
    // part instead. Tokens are already replaced, so a path holding a token no longer matches.
    if (hasHtml(project.messageFormat)) {
        for (const QString& path : project.inlineImages) {
            const Result<QString> cid = mail.AddAttachment(path, 0, 0);
            if (!cid) {
                return tl::unexpected(cid.error());
            }
            if (!path.isEmpty()) {
                htmlBody.replace(path, QStringLiteral("cid:") + *cid, Qt::CaseSensitive);
            }
        }
    }

    mail.SetReturnReceipt(project.returnReceipt == 1);
    mail.SetPriority(priorityCode(project.messagePriority));
    switch (project.messageFormat) {
    case MessageFormat::Text:
        mail.SetTextBody(textBody);
        break;
    case MessageFormat::Html:
        mail.SetHtmlBody(htmlBody);
        break;
    case MessageFormat::MultiPart:
        mail.SetTextBody(textBody);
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

bool IsValidEmail(const QString& address)
{
    return address.indexOf(QLatin1Char('@')) >= 1 && address.contains(QLatin1Char('.'));
}

namespace {

// The role whose token starts at `p` (which holds a '~'), or -1.
int tokenAt(const char16_t* p, qsizetype left)
{
    for (size_t role = 0; role < Tokens.size(); ++role) {
        const QLatin1String token = Tokens[role];
        if (token.size() <= left && p[1] == static_cast<uchar>(token[1].toLatin1())
            && std::equal(token.begin(), token.end(), p,
                          [](char a, char16_t b) { return static_cast<char16_t>(static_cast<uchar>(a)) == b; })) {
            return static_cast<int>(role);
        }
    }
    return -1;
}

// The merge in one pass, for the usual case: every '~' of the text opens or closes a token and no
// value holds a '~'. Then the tokens are fixed pieces of the text that no replacement can join,
// split or bring in, and replacing them where they stand gives what replacing one token after
// the other does. Anything else (a stray '~', a value with one) gets no answer here.
std::optional<QString> mergeInOnePass(const QString& text, const MergeValues& merge)
{
    const qsizetype first = text.indexOf(QLatin1Char('~'));
    if (first < 0) {
        return text;
    }
    for (const QString& value : merge.values) {
        if (value.contains(QLatin1Char('~'))) {
            return std::nullopt;
        }
    }
    // Where each token stands, and the length of the result.
    struct Hit
    {
        qsizetype at;
        int role;
    };
    QVarLengthArray<Hit, 256> hits;
    const auto* data = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype size = text.size();
    qsizetype length = size;
    for (qsizetype at = first; at < size; ++at) {
        if (data[at] != u'~') {
            continue;
        }
        const int role = tokenAt(data + at, size - at);
        if (role < 0) {
            return std::nullopt;
        }
        const auto r = static_cast<size_t>(role);
        hits.append({at, role});
        length += merge.values[r].size() - Tokens[r].size();
        at += Tokens[r].size() - 1;
    }
    QString out(length, Qt::Uninitialized);
    auto* to = reinterpret_cast<char16_t*>(out.data());
    const auto copy = [&to](const char16_t* from, qsizetype count) {
        std::copy_n(from, count, to);
        to += count;
    };
    qsizetype from = 0;
    for (const Hit& hit : hits) {
        const auto r = static_cast<size_t>(hit.role);
        copy(data + from, hit.at - from);
        copy(reinterpret_cast<const char16_t*>(merge.values[r].constData()), merge.values[r].size());
        from = hit.at + Tokens[r].size();
    }
    copy(data + from, size - from);
    return out;
}

} // namespace

QString mergeTokens(QString text, const MergeValues& merge)
{
    if (std::optional<QString> merged = mergeInOnePass(text, merge)) {
        return std::move(*merged);
    }
    // One token after the other: a value holding a later token is replaced in turn, while
    // QString::replace never rescans what it has just put in for the same token.
    for (int i = 0; i < RoleCount; ++i) {
        text.replace(Tokens[static_cast<size_t>(i)], merge.values[static_cast<size_t>(i)], Qt::CaseSensitive);
    }
    return text;
}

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

RecordOutcome SendEmail(MailComponent& mail, const MailingProject& project, const AppSettings& settings,
                        const MergeValues& merge, qint32 recordNumber)
{
    const QString& to = merge[Role::To];
    const bool logging = project.logActivity != 0;
    ActivityLog& log = ActivityLog::instance();
    RecordOutcome outcome;

    Result<bool> sent = fail(InternalError, QString());
    try {
        sent = handOff(mail, project, settings, merge);
    } catch (const std::exception& e) {
        sent = fail(InternalError, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        sent = fail(InternalError, QStringLiteral("Unknown failure"));
    }

    if (sent) {
        outcome.mail = mail.lastOutcome();
        if (*sent) {
            outcome.status = RecordStatus::Successful;
            if (logging) {
                log.WriteActivityRow(recordNumber, to, QStringLiteral("Successful"), QString(), settings.logFormat);
            }
        } else {
            // The reason is kept for the caller even when no row is written; asking has no side effects.
            outcome.status = RecordStatus::Failed;
            outcome.detail = mail.GetLastError();
            if (logging) {
                log.WriteActivityRow(recordNumber, to, QStringLiteral("Failed"), outcome.detail, settings.logFormat);
            }
        }
    } else {
        // The message was abandoned. Its row says so too: a log that silently left the record out
        // would read as if the record had never been reached.
        outcome.status = RecordStatus::Abandoned;
        outcome.mail = SendOutcome::LocalError;
        outcome.detail = sent.error().description;
        WriteErrorLog(QStringLiteral("SendEmail"), sent.error());
        if (logging) {
            log.WriteActivityRow(recordNumber, to, QStringLiteral("Failed"), outcome.detail, settings.logFormat);
        }
    }
    mail.EndMessage();
    return outcome;
}
