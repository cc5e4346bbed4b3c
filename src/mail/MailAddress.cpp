/*
 * Decides whether a text is exactly one mailbox by walking an index through it, from the local
 * part over "@" to the domain. parseSingle trims the text, turns away control characters, and then
 * lets isLocalChar and isDomainChar decide where an unquoted local part and a plain domain stop.
 * The address is accepted only if the index reaches the end; otherwise the character it stopped at
 * helps choose the reason, which refusal wraps into a one-line text.
 */
#include "MailAddress.h"

namespace {

bool isControl(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7f;
}

// The characters RFC 5322 allows in an unquoted local part, besides letters, digits and the dot.
bool isAtextSymbol(QChar c)
{
    static const QString symbols = QStringLiteral("!#$%&'*+-/=?^_`{|}~");
    return symbols.contains(c);
}

bool isLocalChar(QChar c)
{
    // Both halves of a surrogate pair lie above 0x80, so characters beyond the basic plane pass as
    // well as accented letters.
    return c.unicode() >= 0x80 || c.isLetterOrNumber() || c == QLatin1Char('.') || isAtextSymbol(c);
}

bool isDomainChar(QChar c)
{
    return c.unicode() >= 0x80 || c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('-')
        || c == QLatin1Char('_');
}

Failure refusal(const QString& address, const QString& why)
{
    return Failure {ErrorNumber::InvalidArgument,
                    QStringLiteral("The address \"%1\" %2.").arg(MailAddress::oneLine(address), why)};
}

} // namespace

QString MailAddress::oneLine(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        if (isControl(c)) {
            c = QLatin1Char(' ');
        }
    }
    return out;
}

Result<QString> MailAddress::parseSingle(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Only blanks and tabs are trimmed, so a line break at the end is refused below and not
    // silently dropped.
    while (begin < end && (text[begin] == QLatin1Char(' ') || text[begin] == QLatin1Char('\t'))) {
        ++begin;
    }
    while (end > begin && (text[end - 1] == QLatin1Char(' ') || text[end - 1] == QLatin1Char('\t'))) {
        --end;
    }
    const QString address = text.mid(begin, end - begin);
    if (address.isEmpty()) {
        return tl::unexpected(refusal(text, QStringLiteral("is empty")));
    }
    for (QChar c : address) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            return tl::unexpected(refusal(address, QStringLiteral("contains a line break")));
        }
        if (isControl(c)) {
            return tl::unexpected(refusal(address, QStringLiteral("contains a control character")));
        }
    }

    // The local part: a quoted string (any printable text, backslash escapes) or a dot-atom.
    qsizetype i = 0;
    if (address[0] == QLatin1Char('"')) {
        ++i;
        while (i < address.size() && address[i] != QLatin1Char('"')) {
            // A backslash takes the next character with it, so an escaped quote does not close the
            // string. After a backslash at the very end the index is one past the size, hence the
            // >= below.
            i += address[i] == QLatin1Char('\\') ? 2 : 1;
        }
        if (i >= address.size()) {
            return tl::unexpected(refusal(address, QStringLiteral("has an unclosed quote")));
        }
        ++i;
    } else {
        while (i < address.size() && isLocalChar(address[i])) {
            ++i;
        }
    }
    if (i == 0 || i >= address.size() || address[i] != QLatin1Char('@')) {
        const QChar stop = i < address.size() ? address[i] : QChar();
        if (stop == QLatin1Char(',') || stop == QLatin1Char(';') || stop == QLatin1Char('<')
            || stop == QLatin1Char('>')) {
            return tl::unexpected(refusal(address, QStringLiteral("is not a single e-mail address")));
        }
        return tl::unexpected(refusal(address, QStringLiteral("is not a valid e-mail address")));
    }
    ++i;

    // The domain: a dot-atom of host-name characters or a bracketed address literal.
    const qsizetype domainStart = i;
    if (i < address.size() && address[i] == QLatin1Char('[')) {
        ++i;
        while (i < address.size() && address[i] != QLatin1Char(']') && address[i] != QLatin1Char('[')
               && address[i] != QLatin1Char('\\') && address[i] != QLatin1Char(' ')) {
            ++i;
        }
        if (i >= address.size() || address[i] != QLatin1Char(']')) {
            return tl::unexpected(refusal(address, QStringLiteral("is not a valid e-mail address")));
        }
        ++i;
    } else {
        while (i < address.size() && isDomainChar(address[i])) {
            ++i;
        }
    }
    if (i < address.size()) {
        const QChar stop = address[i];
        const bool anotherMailbox = stop == QLatin1Char('@') || stop == QLatin1Char(',') || stop == QLatin1Char(';')
            || stop == QLatin1Char('<') || stop == QLatin1Char('>') || stop == QLatin1Char(' ')
            || stop == QLatin1Char('\t');
        return tl::unexpected(refusal(address,
                                      anotherMailbox ? QStringLiteral("is not a single e-mail address")
                                                     : QStringLiteral("is not a valid e-mail address")));
    }
    // Only a text that ends right after "@" takes this branch, as any character left over has
    // already been refused: "a@" has both indexes at 2.
    if (i == domainStart) {
        return tl::unexpected(refusal(address, QStringLiteral("has no domain")));
    }
    return address;
}
