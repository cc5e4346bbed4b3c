#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// One MIME part of a parsed message, its content decoded.
struct ParsedPart
{
    QByteArray mediaType; // "text/plain", "multipart/related", "image/png" (lower case)
    QByteArray charset;
    QByteArray transferEncoding; // "7bit", "quoted-printable", "base64"; empty when absent
    QByteArray disposition; // "inline", "attachment"; empty when absent
    QString fileName; // decoded (RFC 2231)
    QString contentId; // without the angle brackets
    QByteArray typeParameter; // the "type" parameter of a multipart/related
    QByteArray content; // the decoded bytes of a leaf part
    QList<ParsedPart> children;

    QString text() const { return QString::fromUtf8(content); }
    // The structure as text: "multipart/mixed(multipart/alternative(text/plain,text/html),image/png)".
    QString shape() const;
    // Every leaf part, depth first.
    QList<const ParsedPart*> leaves() const;
};

// A message parsed with GMime's parser, as a receiving mail program sees it.
class ParsedMessage
{
public:
    static std::optional<ParsedMessage> parse(const QByteArray& raw);

    // The value of the first header `name` (case-insensitive), unfolded and with RFC 2047 words
    // decoded; a null string when absent.
    QString header(const QByteArray& name) const;
    // How often the header `name` occurs at the top of the message.
    int headerCount(const QByteArray& name) const;
    // The names of the message's headers, in order.
    QList<QByteArray> headerNames() const;
    // The header block as received (up to the blank line).
    QByteArray rawHeaderBlock() const { return m_rawHeaders; }

    QString subject() const { return m_subject; }
    QDateTime date() const { return m_date; }
    QString messageId() const { return m_messageId; }
    // The addresses of From, To and Cc ("a@b.c") and their display names.
    QStringList fromAddresses() const { return m_from; }
    QStringList toAddresses() const { return m_to; }
    QStringList toNames() const { return m_toNames; }
    QStringList ccAddresses() const { return m_cc; }

    const ParsedPart& body() const { return m_body; }
    // The first leaf part of `mediaType`, or nullptr.
    const ParsedPart* find(const QByteArray& mediaType) const;

private:
    QList<std::pair<QByteArray, QString>> m_headers;
    QByteArray m_rawHeaders;
    QString m_subject;
    QDateTime m_date;
    QString m_messageId;
    QStringList m_from;
    QStringList m_to;
    QStringList m_toNames;
    QStringList m_cc;
    ParsedPart m_body;
};
