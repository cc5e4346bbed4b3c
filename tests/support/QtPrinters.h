#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <ostream>
#include <string>

// Readable GoogleTest output for Qt's strings (found by argument-dependent lookup).
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QByteArray& bytes, std::ostream* os)
{
    *os << '"' << bytes.toStdString() << '"';
}

inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}

// `text` as safe test-name text: printable ASCII stays, anything else (line breaks, blanks,
// quotes, ";", non-ASCII) is written as %XX of its UTF-8 bytes, so table rows show their input
// in CTest's names without breaking them.
inline std::string nameText(const QString& text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text.toUtf8()) {
        const auto c = static_cast<unsigned char>(ch);
        if (c > 0x20 && c < 0x7f && c != '"' && c != '\\' && c != ';' && c != '%' && c != '#') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out.empty() ? std::string("(empty)") : out;
}
