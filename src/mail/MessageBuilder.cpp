#include "MessageBuilder.h"

#include "mail/MailAddress.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QSysInfo>

#include <cstring>
#include <gmime/gmime.h>
#include <vector>

namespace {

// Owns one GObject reference.
template <typename T> struct GObjectDeleter
{
    void operator()(T* object) const
    {
        if (object) {
            g_object_unref(object);
        }
    }
};
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

template <typename To, typename From> To* as(From* object)
{
    return reinterpret_cast<To*>(object);
}

// A random token for the identifiers this builder makes up.
QString randomToken()
{
    QRandomGenerator* random = QRandomGenerator::system();
    return QStringLiteral("%1%2")
        .arg(random->generate64(), 16, 16, QLatin1Char('0'))
        .arg(random->generate64(), 16, 16, QLatin1Char('0'));
}

bool isAsciiHostName(const QString& name)
{
    if (name.isEmpty()) {
        return false;
    }
    for (QChar c : name) {
        const bool ok = (c.unicode() < 0x80 && c.isLetterOrNumber()) || c == QLatin1Char('.') || c == QLatin1Char('-');
        if (!ok) {
            return false;
        }
    }
    return true;
}

// The right-hand side of a Message-ID: the sender's domain, else this machine's name.
QString messageIdDomain(const QString& sender)
{
    const QString domain = sender.mid(sender.lastIndexOf(QLatin1Char('@')) + 1);
    if (!sender.isEmpty() && isAsciiHostName(domain)) {
        return domain;
    }
    const QString host = QSysInfo::machineHostName();
    return isAsciiHostName(host) ? host : QStringLiteral("localhost");
}

bool isHeaderName(const QString& name)
{
    if (name.isEmpty()) {
        return false;
    }
    for (QChar c : name) {
        if (c.unicode() < 33 || c.unicode() > 126 || c == QLatin1Char(':')) {
            return false;
        }
    }
    return true;
}

// Body text in the form GMime keeps it: UTF-8 with LF line ends (it writes CR LF on output),
// and the encoding it travels in. Plain 7-bit text goes as it is; anything else (8-bit
// characters, a lone CR, a NUL, a line too long for SMTP) goes in quoted-printable, which keeps
// every line break and every byte intact. One pass over the text does both.
struct CanonicalText
{
    GByteArray* bytes = nullptr; // for a memory stream to own
    GMimeContentEncoding encoding = GMIME_CONTENT_ENCODING_7BIT;
};

// True when the bytes hold only 7-bit characters other than NUL and CR (written so that the
// compiler can check many bytes at a time).
bool plainLine(const unsigned char* from, const unsigned char* to)
{
    unsigned bad = 0;
    for (const unsigned char* c = from; c < to; ++c) {
        bad |= static_cast<unsigned>(*c >= 0x80) | static_cast<unsigned>(*c == 0) | static_cast<unsigned>(*c == '\r');
    }
    return bad == 0;
}

CanonicalText canonicalText(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    const auto* data = reinterpret_cast<const unsigned char*>(utf8.constData());
    const auto* const end = data + utf8.size();
    CanonicalText out;
    out.bytes = g_byte_array_sized_new(static_cast<guint>(utf8.size()));
    bool plain = true;
    // Line by line: each line goes over without its CR LF or LF, then with an LF.
    for (const unsigned char* line = data; line < end;) {
        const auto* lf = static_cast<const unsigned char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
        const unsigned char* lineEnd = lf ? lf : end;
        const unsigned char* textEnd = lf && lineEnd > line && lineEnd[-1] == '\r' ? lineEnd - 1 : lineEnd;
        plain = plain && textEnd - line <= 998 && plainLine(line, textEnd);
        g_byte_array_append(out.bytes, line, static_cast<guint>(textEnd - line));
        if (lf) {
            g_byte_array_append(out.bytes, reinterpret_cast<const guint8*>("\n"), 1);
        }
        line = lf ? lf + 1 : end;
    }
    out.encoding = plain ? GMIME_CONTENT_ENCODING_7BIT : GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE;
    return out;
}

GObjectPtr<GMimeObject> textPart(const QString& text, const char* subtype)
{
    const CanonicalText content = canonicalText(text);
    GMimeTextPart* part = g_mime_text_part_new_with_subtype(subtype);
    g_mime_text_part_set_charset(part, "utf-8");
    GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_byte_array(content.bytes));
    GObjectPtr<GMimeDataWrapper> wrapper(
        g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(as<GMimePart>(part), wrapper.get());
    g_mime_part_set_content_encoding(as<GMimePart>(part), content.encoding);
    return GObjectPtr<GMimeObject>(as<GMimeObject>(part));
}

// Parameters such as a file name are written with RFC 2231 in UTF-8 whenever they need encoding.
void useUtf8(GMimeParamList* params)
{
    if (!params) {
        return;
    }
    for (int i = 0; i < g_mime_param_list_length(params); ++i) {
        g_mime_param_set_charset(g_mime_param_list_get_parameter_at(params, i), "UTF-8");
    }
}

GObjectPtr<GMimeObject> filePart(const AttachmentFile& file, const QString& contentId, bool inlined)
{
    const QByteArray mediaType
        = file.mediaType.isEmpty() ? QByteArrayLiteral("application/octet-stream") : file.mediaType;
    const qsizetype slash = mediaType.indexOf('/');
    GMimePart* part
        = g_mime_part_new_with_type(mediaType.left(slash).constData(), mediaType.mid(slash + 1).constData());
    GMimeObject* object = as<GMimeObject>(part);

    // The content is the cached base64 text, shared by every message of the run: the stream
    // reads it without owning or copying it, and GMime writes it out as it stands.
    GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_byte_array(file.base64));
    g_mime_stream_mem_set_owner(as<GMimeStreamMem>(stream.get()), FALSE);
    GObjectPtr<GMimeDataWrapper> wrapper(
        g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_BASE64));
    g_mime_part_set_content(part, wrapper.get());
    g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);

    g_mime_part_set_filename(part, file.fileName.toUtf8().constData());
    g_mime_object_set_disposition(object, inlined ? "inline" : "attachment");
    useUtf8(g_mime_content_disposition_get_parameters(g_mime_object_get_content_disposition(object)));
    useUtf8(g_mime_content_type_get_parameters(g_mime_object_get_content_type(object)));
    if (inlined) {
        g_mime_part_set_content_id(part, contentId.toUtf8().constData());
    }
    return GObjectPtr<GMimeObject>(object);
}

// The boundary of a multipart: made from what the message holds rather than drawn at random, so
// the same message is the same bytes each time it is built. The digest covers the bodies, so no
// line of them can be the boundary; the base64 and quoted-printable parts cannot hold "=_" at all.
QByteArray boundaryOf(const QByteArray& digest, const char* subtype)
{
    return QByteArrayLiteral("=_brv_") + digest.left(24) + '_' + QByteArray(subtype);
}

GObjectPtr<GMimeObject> multipart(const char* subtype, const QByteArray& digest,
                                  std::initializer_list<GMimeObject*> first, const QList<GMimeObject*>& rest = {})
{
    GMimeMultipart* multi = g_mime_multipart_new_with_subtype(subtype);
    g_mime_multipart_set_boundary(multi, boundaryOf(digest, subtype).constData());
    for (GMimeObject* part : first) {
        g_mime_multipart_add(multi, part);
    }
    for (GMimeObject* part : rest) {
        g_mime_multipart_add(multi, part);
    }
    return GObjectPtr<GMimeObject>(as<GMimeObject>(multi));
}

GDateTime* toGDateTime(const QDateTime& date)
{
    GTimeZone* zone = g_time_zone_new_offset(date.offsetFromUtc());
    GDateTime* utc = g_date_time_new_from_unix_utc(date.toSecsSinceEpoch());
    GDateTime* local = g_date_time_to_timezone(utc, zone);
    g_date_time_unref(utc);
    g_time_zone_unref(zone);
    return local;
}

void addMailbox(InternetAddressList* list, const QString& name, const QString& address)
{
    InternetAddress* mailbox = internet_address_mailbox_new(name.isEmpty() ? nullptr : name.toUtf8().constData(),
                                                            address.toUtf8().constData());
    internet_address_set_charset(mailbox, "UTF-8");
    internet_address_list_add(list, mailbox);
    g_object_unref(mailbox);
}

struct PriorityText
{
    const char* xPriority;
    const char* importance;
};

std::optional<PriorityText> priorityText(int priority)
{
    switch (priority) {
    case 1:
        return PriorityText {"1 (Highest)", "high"};
    case 2:
        return PriorityText {"2 (High)", "high"};
    case 3:
        return PriorityText {"3 (Normal)", "normal"};
    case 4:
        return PriorityText {"4 (Low)", "low"};
    case 5:
        return PriorityText {"5 (Lowest)", "low"};
    default:
        return std::nullopt;
    }
}

} // namespace

MessageBuilder::MessageBuilder(std::shared_ptr<AttachmentCache> cache)
    : m_cache(cache ? std::move(cache) : std::make_shared<AttachmentCache>())
{
}

MessageBuilder::~MessageBuilder() = default;

Result<void> MessageBuilder::addHeader(const QString& name, const QString& value)
{
    if (!isHeaderName(name)) {
        return fail(ErrorNumber::InvalidArgument,
                    QStringLiteral("\"%1\" is not a valid header name.").arg(MailAddress::oneLine(name)));
    }
    m_headers.append({name.toLatin1(), MailAddress::oneLine(value)});
    return {};
}

void MessageBuilder::addRecipient(const QString& address, const QString& name, RecipientKind kind)
{
    m_recipients.append({address, name, kind});
}

void MessageBuilder::setAuthor(const QString& address)
{
    m_author = address;
}

void MessageBuilder::setEnvelopeSender(const QString& address)
{
    m_envelopeSender = address;
}

void MessageBuilder::setSubject(const QString& subject)
{
    m_subject = subject;
}

Result<QString> MessageBuilder::addAttachment(const QString& path)
{
    auto file = m_cache->load(path);
    if (!file) {
        return tl::unexpected(file.error());
    }
    // Named after its place in the message and its content, so the same message gets the same
    // identifiers every time it is built: a preview shows the very bytes that are sent.
    const QString contentId
        = QStringLiteral("part%1.%2@brevanto").arg(++m_partCounter).arg(QString::fromLatin1((*file)->digest.left(32)));
    m_attachments.append({contentId, std::move(*file)});
    return contentId;
}

void MessageBuilder::setReturnReceipt(bool on)
{
    m_returnReceipt = on;
}

void MessageBuilder::setPriority(int priority)
{
    m_priority = priority;
}

void MessageBuilder::setTextBody(const QString& text)
{
    m_textBody = text;
}

void MessageBuilder::setHtmlBody(const QString& html)
{
    m_htmlBody = html;
}

void MessageBuilder::clear()
{
    m_headers.clear();
    m_recipients.clear();
    m_author.clear();
    m_envelopeSender.clear();
    m_subject.reset();
    m_attachments.clear();
    m_returnReceipt = false;
    m_priority = 0;
    m_textBody.reset();
    m_htmlBody.reset();
    m_partCounter = 0;
}

Result<BuiltMessage> MessageBuilder::build(const QDateTime& date) const
{
    BuiltMessage built;

    // Addresses first: nothing is built for a message that has an address that is not one
    // plain mailbox.
    QString author;
    if (!m_author.isEmpty()) {
        auto parsed = MailAddress::parseSingle(m_author);
        if (!parsed) {
            return tl::unexpected(parsed.error());
        }
        author = *parsed;
    }
    QString envelopeSender;
    if (!m_envelopeSender.isEmpty()) {
        auto parsed = MailAddress::parseSingle(m_envelopeSender);
        if (!parsed) {
            return tl::unexpected(parsed.error());
        }
        envelopeSender = *parsed;
    }
    built.envelopeFrom = envelopeSender.isEmpty() ? author : envelopeSender;
    const QString fromHeader = author.isEmpty() ? envelopeSender : author;

    GObjectPtr<GMimeMessage> message(g_mime_message_new(TRUE));
    GMimeObject* top = as<GMimeObject>(message.get());

    // A local time names the same instant as the last message's when it reads the same second and
    // no more than a second has passed (which rules out a clock set back across a change of
    // offset).
    const auto nowSteady = std::chrono::steady_clock::now();
    const bool sameLocalSecond = date.timeSpec() == Qt::LocalTime && m_lastDate.value && m_lastDate.day == date.date()
        && m_lastDate.second == date.time().msecsSinceStartOfDay() / 1000
        && nowSteady - m_lastDate.madeAt < std::chrono::seconds(1);
    if (!sameLocalSecond) {
        m_lastDate = {};
        m_lastDate.value
            = std::shared_ptr<void>(toGDateTime(date), [](void* d) { g_date_time_unref(static_cast<GDateTime*>(d)); });
        if (date.timeSpec() == Qt::LocalTime) {
            m_lastDate.day = date.date();
            m_lastDate.second = date.time().msecsSinceStartOfDay() / 1000;
            m_lastDate.madeAt = nowSteady;
        }
    }
    g_mime_message_set_date(message.get(), static_cast<GDateTime*>(m_lastDate.value.get()));
    if (!fromHeader.isEmpty()) {
        addMailbox(g_mime_message_get_from(message.get()), QString(), fromHeader);
    }
    for (const Recipient& recipient : m_recipients) {
        auto parsed = MailAddress::parseSingle(recipient.address);
        if (!parsed) {
            return tl::unexpected(parsed.error());
        }
        built.envelopeTo.append(*parsed);
        if (recipient.kind == RecipientKind::Bcc) {
            continue;
        }
        QString name = MailAddress::oneLine(recipient.name).trimmed();
        if (name.compare(*parsed, Qt::CaseInsensitive) == 0) {
            name.clear();
        }
        addMailbox(recipient.kind == RecipientKind::To ? g_mime_message_get_to(message.get())
                                                       : g_mime_message_get_cc(message.get()),
                   name, *parsed);
    }
    if (m_subject) {
        g_mime_message_set_subject(message.get(), MailAddress::oneLine(*m_subject).toUtf8().constData(), "UTF-8");
    }
    built.messageId = QStringLiteral("%1@%2").arg(randomToken(), messageIdDomain(fromHeader));
    g_mime_message_set_message_id(message.get(), built.messageId.toUtf8().constData());

    for (const auto& [name, value] : m_headers) {
        g_mime_object_append_header(top, name.constData(), value.toUtf8().constData(), "UTF-8");
    }
    if (const auto priority = priorityText(m_priority)) {
        g_mime_object_append_header(top, "X-Priority", priority->xPriority, nullptr);
        g_mime_object_append_header(top, "Importance", priority->importance, nullptr);
    }
    if (m_returnReceipt && !fromHeader.isEmpty()) {
        g_mime_object_append_header(top, "Disposition-Notification-To",
                                    QStringLiteral("<%1>").arg(fromHeader).toUtf8().constData(), nullptr);
    }

    // The body: the HTML with the images it refers to by "cid:" as multipart/related, the two
    // forms as multipart/alternative, and every other file as an attachment in multipart/mixed.
    std::vector<GObjectPtr<GMimeObject>> related;
    std::vector<GObjectPtr<GMimeObject>> attached;
    for (const Attachment& attachment : m_attachments) {
        const bool referenced
            = m_htmlBody && m_htmlBody->contains(QStringLiteral("cid:") + attachment.contentId, Qt::CaseInsensitive);
        (referenced ? related : attached).push_back(filePart(*attachment.file, attachment.contentId, referenced));
    }
    const auto raw = [](const std::vector<GObjectPtr<GMimeObject>>& parts) {
        QList<GMimeObject*> out;
        for (const auto& part : parts) {
            out.append(part.get());
        }
        return out;
    };

    QCryptographicHash contentHash(QCryptographicHash::Sha256);
    contentHash.addData(m_textBody.value_or(QString()).toUtf8());
    contentHash.addData(QByteArrayView("\0", 1));
    contentHash.addData(m_htmlBody.value_or(QString()).toUtf8());
    for (const Attachment& attachment : m_attachments) {
        contentHash.addData(attachment.file->digest);
    }
    const QByteArray digest = contentHash.result().toHex();

    GObjectPtr<GMimeObject> html;
    if (m_htmlBody) {
        html = textPart(*m_htmlBody, "html");
        if (!related.empty()) {
            GObjectPtr<GMimeObject> group = multipart("related", digest, {html.get()}, raw(related));
            g_mime_object_set_content_type_parameter(group.get(), "type", "text/html");
            html = std::move(group);
        }
    }
    GObjectPtr<GMimeObject> body;
    if (m_textBody && html) {
        GObjectPtr<GMimeObject> text = textPart(*m_textBody, "plain");
        body = multipart("alternative", digest, {text.get(), html.get()});
    } else if (html) {
        body = std::move(html);
    } else {
        body = textPart(m_textBody.value_or(QString()), "plain");
    }
    if (!attached.empty()) {
        body = multipart("mixed", digest, {body.get()}, raw(attached));
    }
    g_mime_message_set_mime_part(message.get(), body.get());

    GMimeFormatOptions* options = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
    GObjectPtr<GMimeStream> out(g_mime_stream_mem_new());
    const ssize_t written = g_mime_object_write_to_stream(top, options, out.get());
    g_mime_format_options_free(options);
    if (written < 0) {
        return fail(ErrorNumber::InvalidArgument, QStringLiteral("The message could not be put together."));
    }
    const GByteArray* bytes = g_mime_stream_mem_get_byte_array(as<GMimeStreamMem>(out.get()));
    built.bytes = QByteArray(reinterpret_cast<const char*>(bytes->data), static_cast<qsizetype>(bytes->len));
    return built;
}
