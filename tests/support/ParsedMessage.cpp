/*
 * Turns the raw bytes of a mail into plain Qt values by way of GMime. parse() lets GMime build its
 * object tree, copies the headers, dates and addresses out of it, and has readPart() copy the MIME
 * parts recursively; the GMime message is released only after that. The lookups then work on the
 * copies alone. Pointers from leaves() and find() lead into the part tree they were called on, so
 * they hold only while that tree exists and is unchanged.
 */
#include "ParsedMessage.h"

#include <gmime/gmime.h>

namespace {

// The cast checks nothing at run time, so the object's real type must be known beforehand, from a
// GMIME_IS_ test or from the call that made it.
template <typename To, typename From> To* as(From* object)
{
    return reinterpret_cast<To*>(object);
}

// GMime gives null for an absent parameter or header; here that becomes an empty array, which is
// how absent fields end up empty in ParsedPart.
QByteArray lower(const char* text)
{
    return QByteArray(text ? text : "").toLower();
}

// Fills the fields common to all parts first, then either the children of a multipart or the file
// name and content of a leaf. An object that is neither, such as an embedded message/rfc822, keeps
// just the common fields and has no children.
ParsedPart readPart(GMimeObject* object)
{
    ParsedPart part;
    GMimeContentType* type = g_mime_object_get_content_type(object);
    part.mediaType
        = lower(g_mime_content_type_get_media_type(type)) + '/' + lower(g_mime_content_type_get_media_subtype(type));
    part.charset = lower(g_mime_content_type_get_parameter(type, "charset"));
    part.typeParameter = lower(g_mime_content_type_get_parameter(type, "type"));
    part.disposition = lower(g_mime_object_get_disposition(object));
    part.contentId = QString::fromUtf8(g_mime_object_get_content_id(object));
    const char* encoding = g_mime_object_get_header(object, "Content-Transfer-Encoding");
    part.transferEncoding = lower(encoding).trimmed();

    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = as<GMimeMultipart>(object);
        for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
            // The child is borrowed from the multipart, so it is not unreferenced here.
            part.children << readPart(g_mime_multipart_get_part(multipart, i));
        }
    } else if (GMIME_IS_PART(object)) {
        GMimePart* leaf = as<GMimePart>(object);
        part.fileName = QString::fromUtf8(g_mime_part_get_filename(leaf));
        GMimeStream* stream = g_mime_stream_mem_new();
        if (GMimeDataWrapper* content = g_mime_part_get_content(leaf)) {
            // Writing the wrapper undoes the transfer encoding: a base64 body "SGk=" arrives in
            // the stream as "Hi".
            g_mime_data_wrapper_write_to_stream(content, stream);
        }
        const GByteArray* bytes = g_mime_stream_mem_get_byte_array(as<GMimeStreamMem>(stream));
        // Makes a deep copy, needed because the byte array belongs to the stream released next.
        part.content = QByteArray(reinterpret_cast<const char*>(bytes->data), static_cast<qsizetype>(bytes->len));
        g_object_unref(stream);
    }
    return part;
}

// A null list adds nothing, and entries that are not mailboxes, such as address groups, are
// skipped. When names is given it grows together with addresses, so the same index in both lists
// means the same mailbox, even one without a display name.
void readAddresses(InternetAddressList* list, QStringList* addresses, QStringList* names = nullptr)
{
    for (int i = 0; list && i < internet_address_list_length(list); ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
            *addresses << QString::fromUtf8(internet_address_mailbox_get_addr(as<InternetAddressMailbox>(address)));
            if (names) {
                *names << QString::fromUtf8(internet_address_get_name(address));
            }
        }
    }
}

} // namespace

QString ParsedPart::shape() const
{
    QString out = QString::fromLatin1(mediaType);
    if (!children.isEmpty()) {
        QStringList inner;
        for (const ParsedPart& child : children) {
            inner << child.shape();
        }
        out += QLatin1Char('(') + inner.join(QLatin1Char(',')) + QLatin1Char(')');
    }
    return out;
}

// A part without children is its own single leaf, which ends the recursion; this includes a
// multipart that turned out empty.
QList<const ParsedPart*> ParsedPart::leaves() const
{
    if (children.isEmpty()) {
        return {this};
    }
    QList<const ParsedPart*> out;
    for (const ParsedPart& child : children) {
        out += child.leaves();
    }
    return out;
}

std::optional<ParsedMessage> ParsedMessage::parse(const QByteArray& raw)
{
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.constData(), static_cast<size_t>(raw.size()));
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    if (!message) {
        return std::nullopt;
    }

    ParsedMessage parsed;
    const qsizetype end = raw.indexOf("\r\n\r\n");
    // Keeps the line end of the last header but not the blank line: for "A: b\r\n\r\nx" the match
    // is at 4 and the first 6 bytes stay. Without a blank line the whole input counts as headers.
    parsed.m_rawHeaders = end < 0 ? raw : raw.left(end + 2);
    GMimeHeaderList* headers = g_mime_object_get_header_list(as<GMimeObject>(message));
    for (int i = 0; i < g_mime_header_list_get_count(headers); ++i) {
        GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
        // Decoding and unfolding each return a newly allocated string, so both are freed below,
        // after the QString copy is made.
        char* decoded = g_mime_utils_header_decode_text(nullptr, g_mime_header_get_raw_value(header));
        char* unfolded = g_mime_utils_header_unfold(decoded);
        parsed.m_headers.append({QByteArray(g_mime_header_get_name(header)), QString::fromUtf8(unfolded).trimmed()});
        g_free(unfolded);
        g_free(decoded);
    }
    parsed.m_subject = QString::fromUtf8(g_mime_message_get_subject(message));
    if (GDateTime* date = g_mime_message_get_date(message)) {
        // Keeps the instant but expresses it in local time, so the sender's UTC offset is not
        // preserved. Without a date m_date stays invalid.
        parsed.m_date = QDateTime::fromSecsSinceEpoch(g_date_time_to_unix(date));
    }
    parsed.m_messageId = QString::fromUtf8(g_mime_message_get_message_id(message));
    readAddresses(g_mime_message_get_from(message), &parsed.m_from);
    readAddresses(g_mime_message_get_to(message), &parsed.m_to, &parsed.m_toNames);
    readAddresses(g_mime_message_get_cc(message), &parsed.m_cc);
    if (GMimeObject* body = g_mime_message_get_mime_part(message)) {
        parsed.m_body = readPart(body);
    }
    // The header list, addresses and body used above are owned by the message, so this has to come
    // after the last of them is read.
    g_object_unref(message);
    return parsed;
}

QString ParsedMessage::header(const QByteArray& name) const
{
    for (const auto& [key, value] : m_headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return QString();
}

int ParsedMessage::headerCount(const QByteArray& name) const
{
    int count = 0;
    for (const auto& header : m_headers) {
        count += header.first.compare(name, Qt::CaseInsensitive) == 0 ? 1 : 0;
    }
    return count;
}

QList<QByteArray> ParsedMessage::headerNames() const
{
    QList<QByteArray> out;
    for (const auto& header : m_headers) {
        out << header.first;
    }
    return out;
}

// The comparison is exact and stored types are lower case, so mediaType must be given in lower
// case too.
const ParsedPart* ParsedMessage::find(const QByteArray& mediaType) const
{
    for (const ParsedPart* part : m_body.leaves()) {
        if (part->mediaType == mediaType) {
            return part;
        }
    }
    return nullptr;
}
