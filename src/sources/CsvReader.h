#pragma once

#include "base/Result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QIODevice;
struct csv_parser;

// Decodes text from a file: UTF-8 where the bytes are valid UTF-8, Windows-1252 otherwise (files
// made on Windows).
QString decodeFileText(QByteArrayView bytes);

// How a text file is laid out: its delimiter and how its bytes become text.
struct TextFormat
{
    char delimiter = ',';
    // 0: UTF-8 where the bytes are UTF-8, else Windows-1252 (decodeFileText); 65001: UTF-8
    // always; any other number: that Windows code page.
    int codePage = 0;

    bool operator==(const TextFormat&) const = default;
};

// Reads delimited records from a device, one record at a time, in memory that does not grow
// with the file: quoted fields may hold delimiters, quotes and line breaks; CR LF, LF and CR end
// lines; a UTF-8 byte-order mark is dropped; blank lines are skipped. Values are the text in the
// file, blanks included; an empty unquoted field is Null, an empty quoted one ("") is empty text.
// A quote inside a field that does not begin with one is part of the value (37°36'37.8"N), as
// the Jet text driver keeps it; only a quoted field that never closes makes the file unreadable.
class CsvReader
{
public:
    // A single record may not grow beyond this: a longer one is a file that is not CSV, or an
    // opening quote never closed.
    static constexpr qsizetype MaxRecordBytes = 64 * 1024 * 1024;

    explicit CsvReader(QIODevice* device, TextFormat format = {});
    ~CsvReader();
    CsvReader(const CsvReader&) = delete;
    CsvReader& operator=(const CsvReader&) = delete;

    // Moves to the next record; false at the end of the file.
    Result<bool> next();
    // Counts the records from here to the end without keeping their values.
    Result<qint64> countRemaining();

    int fieldCount() const { return m_current < 0 ? 0 : static_cast<int>(current().fields.size()); }
    bool isNull(int i) const { return current().fields[static_cast<size_t>(i)].null; }
    QByteArrayView raw(int i) const;
    std::optional<QString> text(int i) const;

private:
    struct Field
    {
        quint32 offset = 0; // records are at most MaxRecordBytes long
        quint32 size = 0;
        bool null = false;
    };
    struct Record
    {
        std::string bytes;
        std::vector<Field> fields;
        void clear()
        {
            bytes.clear();
            fields.clear();
        }
    };

    // Parses the next chunk; false once the file is done or a fault has stopped it (m_error).
    bool parseMore(bool countOnly);
    void unclosedQuote();
    void stop(const QString& description);
    static void onField(void* data, size_t size, void* self);
    static void onRecord(int terminator, void* self);
    static void onCountedRecord(int terminator, void* self);

    const Record& current() const { return m_slots[static_cast<size_t>(m_current)]; }
    Record& building() { return m_slots[m_count]; }

    QIODevice* m_device;
    TextFormat m_format;
    std::unique_ptr<csv_parser> m_parser;
    QByteArray m_buffer;
    qint64 m_offset = 0; // bytes of the device handed to the parser so far
    bool m_started = false;
    bool m_finished = false;
    // The records of the chunk parsed last, reused from chunk to chunk so their buffers stay:
    // [m_head, m_count) are ready, m_current was handed out, m_count is being built.
    std::vector<Record> m_slots = std::vector<Record>(1);
    size_t m_head = 0;
    size_t m_count = 0;
    qsizetype m_current = -1;
    qint64 m_counted = 0;
    std::optional<Failure> m_error;
};
