#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The lines of one INI-format file, with the lookups and edits the profile functions need.
// Sections and keys match without regard to case; the first matching section and, within it, the
// first matching key count. Every line that is not looked up or replaced is kept as it was.
class IniDocument
{
public:
    IniDocument() = default;

    // Text of a file: UTF-8 (with or without a byte-order mark) or, when it is not valid UTF-8,
    // Windows-1252 as files made on Windows are. Any line end is accepted.
    static IniDocument fromBytes(const QByteArray& bytes);
    // UTF-8 without a byte-order mark, every line ending in CR LF.
    QByteArray toBytes() const;

    // The text after the first "=" of the key's line, exactly as it stands; nothing when the
    // section or the key is missing.
    std::optional<QString> rawValue(const QString& section, const QString& key) const;

    // Replaces the key's value in its line, or appends the key at the end of its section, or
    // appends the section at the end of the file. A line break inside `value` becomes a blank, so
    // no value can start a line of its own.
    void setValue(const QString& section, const QString& key, const QString& value);

    const QStringList& lines() const { return m_lines; }

private:
    struct SectionRange
    {
        int header = -1; // index of the "[name]" line
        int end = -1; // one past the section's last line
    };
    std::optional<SectionRange> findSection(const QString& section) const;
    int findKey(const SectionRange& range, const QString& key, QString* value = nullptr) const;

    QStringList m_lines;
};

// A value as the profile readers return it: cut to its first 254 characters, trimmed of blanks and
// of one enclosing pair of double or single quotes.
QString cookProfileValue(const QString& raw);

// Blanks and one pair of enclosing quotes removed, without the length cut.
QString unquoteProfileValue(const QString& raw);

// Decodes Windows-1252 bytes (the 8-bit text of files made on Windows).
QString fromWindows1252(const QByteArray& bytes);

// The text of a file the program reads: UTF-8 (with or without a byte-order mark) or, when the
// bytes are not valid UTF-8, Windows-1252 as files made on Windows are.
QString decodeFileText(QByteArray bytes);
