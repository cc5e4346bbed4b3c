/*
 * Gives the source tests their settings and a complete read of a source. The project functions
 * fill only the fields of one source kind and leave the rest at their defaults. readAllRecords
 * takes such settings through listing, opening, counting and walking, and returns either all
 * records or the first failure with whatever was read before it. The small helpers below it write
 * expected values in the same types that the reader returns.
 */
#pragma once

#include "sources/RecordSource.h"
#include "sources/SourceBackend.h"
#include "support/Scratch.h"

#include <QDir>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>
#include <optional>
#include <vector>

// Projects for one source each, and a reader that walks a source as a send run does.

inline SourceFields textProject(const QString& file, bool headers)
{
    SourceFields p;
    p.sourceType = SourceType::TextCsv;
    p.textFile = file;
    // The header field is a number holding a check state, not a bool, so true is stored as 1.
    p.textHasHeaders = headers ? 1 : 0;
    return p;
}

inline SourceFields xmlProject(const QString& file)
{
    SourceFields p;
    p.sourceType = SourceType::Xml;
    p.xmlFile = file;
    return p;
}

inline SourceFields excelProject(const QString& file, const QString& sheet, bool headers)
{
    SourceFields p;
    p.sourceType = SourceType::Excel;
    p.excelFile = file;
    p.excelSheet = sheet;
    p.excelHasHeaders = headers ? 1 : 0;
    return p;
}

// The password may be left out for a file that has none.
inline SourceFields accessProject(const QString& file, const QString& table, const QString& password = {})
{
    SourceFields p;
    p.sourceType = SourceType::Access;
    p.accessFile = file;
    p.accessTable = table;
    p.accessPassword = password;
    return p;
}

using Row = std::vector<std::optional<QString>>;

// Everything a run would read: the count, then every record's value of every listed column.
struct RunResult
{
    // Stays -1 until counting succeeds, which tells a failed run from a source with no records.
    qint32 count = -1;
    QStringList columns;
    std::vector<Row> rows;
    // Set by the first step that fails. The other members then keep what was read up to that
    // point.
    std::optional<Failure> failure;
};

// Stops at the first failure, so a test should look at failure before it trusts the rows.
inline RunResult readAllRecords(const SourceFields& project, const SourceSettings& settings = {})
{
    RunResult r;
    auto fields = ListFields(project, settings);
    if (!fields) {
        r.failure = fields.error();
        return r;
    }
    r.columns = *fields;
    auto source = RecordSource::create(project, settings);
    auto opened = source->Open();
    if (!opened) {
        r.failure = opened.error();
        return r;
    }
    auto count = source->CountRecords();
    if (!count) {
        r.failure = count.error();
        return r;
    }
    r.count = *count;
    auto records = source->OpenRecords();
    if (!records) {
        r.failure = records.error();
        return r;
    }
    while (!source->Eof()) {
        Row row;
        // Values are asked for by listed name and in listed order, so each kept row lines up with
        // columns.
        for (const QString& c : r.columns) {
            auto v = source->Value(c);
            if (!v) {
                // The row is added only after this loop, so a failing value drops its whole
                // record.
                r.failure = v.error();
                return r;
            }
            row.push_back(*v);
        }
        r.rows.push_back(row);
        auto moved = source->MoveNext();
        // The current row has already been kept when moving on fails.
        if (!moved) {
            r.failure = moved.error();
            return r;
        }
    }
    source->Close();
    return r;
}

inline std::optional<QString> text(const char* s)
{
    return QString::fromUtf8(s);
}
// A null value, which is not the same as text(""), an empty text that is present.
inline const std::optional<QString> Null = std::nullopt;

inline QStringList names(std::initializer_list<const char*> list)
{
    QStringList l;
    for (const char* s : list) {
        l << QString::fromUtf8(s);
    }
    return l;
}

inline QString hex(qint32 n)
{
    // The cast keeps the bits of a negative number, so -1 gives 0xFFFFFFFF. toUpper also raises
    // the x of the prefix, hence the replacement at the end.
    return QStringLiteral("0x%1")
        .arg(static_cast<quint32>(n), 8, 16, QLatin1Char('0'))
        .toUpper()
        .replace(QLatin1String("0X"), QLatin1String("0x"));
}

// A failure's number, for readable expectations.
#define EXPECT_FAILS_WITH(result, expected)                                                                            \
    do {                                                                                                               \
        const auto& r_ = (result);                                                                                     \
        ASSERT_FALSE(r_.has_value()) << "expected " << hex(expected).toStdString() << ", got a result";                \
        EXPECT_EQ(hex(r_.error().number), hex(expected)) << r_.error().description.toStdString();                      \
        EXPECT_FALSE(r_.error().description.isEmpty());                                                                \
    } while (false)
