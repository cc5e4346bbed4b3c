// Feeds arbitrary bytes, as a file, to the Access or the Excel source (chosen when built): every
// table is listed, and each listed table's columns, count and records are read. Damaged files
// must end in a failure with a number and a description, never in a crash or a hang.

#include "sources/RecordSource.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {
SourceFields project(const QString& file, const QString& table)
{
    SourceFields p;
#ifdef BRV_FUZZ_ACCESS
    p.sourceType = SourceType::Access;
    p.accessFile = file;
    p.accessTable = table;
#else
    p.sourceType = SourceType::Excel;
    p.excelFile = file;
    p.excelSheet = table;
    p.excelHasHeaders = 1;
#endif
    return p;
}

void check(const Failure& f)
{
    if (f.number == 0 || f.description.isEmpty()) {
        std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("input"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            std::abort();
        }
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    auto tables = ListTables(project(path, {}));
    if (!tables) {
        check(tables.error());
        return 0;
    }
    for (const QString& table : *tables) {
        const SourceFields p = project(path, table);
        auto fields = ListFields(p);
        if (!fields) {
            check(fields.error());
            continue;
        }
        auto source = RecordSource::create(p);
        if (auto opened = source->Open(); !opened) {
            check(opened.error());
            continue;
        }
        auto count = source->CountRecords();
        if (!count) {
            check(count.error());
            continue;
        }
        if (auto records = source->OpenRecords(); !records) {
            check(records.error());
            continue;
        }
        qint32 walked = 0;
        while (!source->Eof()) {
            for (const QString& column : *fields) {
                if (auto v = source->Value(column); !v) {
                    check(v.error());
                }
            }
            ++walked;
            if (auto moved = source->MoveNext(); !moved) {
                check(moved.error());
                break;
            }
        }
        source->Close();
    }
    return 0;
}
