// Reading speed of text sources: a generated CSV file read through RecordSource, beside a bare
// libcsv loop over the same file; and ListFields on a large file.
//
//   csv_bench generate FILE RECORDS   write RECORDS records of 8 columns (about 100 bytes each)
//   csv_bench bare FILE               parse with libcsv alone (its default blank trimming),
//                                     counting fields
//   csv_bench bare-exact FILE         the same with the options the program uses (strict, no
//                                     blank trimmed)
//   csv_bench walk FILE               Open, CountRecords, OpenRecords, then every record with
//                                     three Value calls, as a send run reads them
//   csv_bench fields FILE             ListFields (the header line only)
// Each prints its time and the process's peak resident memory.

#include "base/CoreInit.h"
#include "sources/RecordSource.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <csv.h>
#include <fstream>
#include <string>

namespace {
long peakKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

void report(const char* what, qint64 ns, qint64 records, qint64 bytes)
{
    const double s = static_cast<double>(ns) / 1e9;
    std::printf("%-8s %10.3f s  %12lld records  %8.1f MB/s  %10.0f records/s  peak RSS %ld KiB\n", what, s,
                static_cast<long long>(records), static_cast<double>(bytes) / 1e6 / s, static_cast<double>(records) / s,
                peakKiB());
}

int generate(const QString& path, qint64 records)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return 1;
    }
    QByteArray out = "Email,FirstName,LastName,Company,Street,City,Postcode,Note\r\n";
    for (qint64 i = 0; i < records; ++i) {
        const QByteArray n = QByteArray::number(i);
        out += "person" + n + "@example.org,Anna" + n + ",Example-" + n.right(3);
        // Every fourth company has a comma and every tenth note a quote or a line break.
        out += (i % 4 == 0) ? ",\"Acme, Inc.\"" : ",Acme Ltd";
        out += ",\"" + n + " Long Street\",Springfield," + QByteArray::number(10000 + i % 90000).rightJustified(6, '0');
        out += (i % 10 == 0) ? ",\"said \"\"hello\"\"\r\nthen left\"\r\n" : ",plain note text here\r\n";
        if (out.size() > (1 << 20)) {
            f.write(out);
            out.clear();
        }
    }
    f.write(out);
    return 0;
}

struct BareCount
{
    qint64 fields = 0;
    qint64 records = 0;
};

int keepBlanks(unsigned char)
{
    return 0;
}

int bare(const QString& path, bool exact)
{
    QElapsedTimer t;
    t.start();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return 1;
    }
    csv_parser p;
    csv_init(&p, CSV_STRICT | CSV_EMPTY_IS_NULL | (exact ? CSV_STRICT_FINI : 0));
    if (exact) {
        csv_set_space_func(&p, keepBlanks);
    }
    BareCount c;
    QByteArray buf(256 * 1024, '\0');
    qint64 n = 0;
    qint64 bytes = 0;
    const auto onField = [](void*, size_t, void* data) { ++static_cast<BareCount*>(data)->fields; };
    const auto onRecord = [](int, void* data) { ++static_cast<BareCount*>(data)->records; };
    while ((n = f.read(buf.data(), buf.size())) > 0) {
        csv_parse(&p, buf.constData(), static_cast<size_t>(n), onField, onRecord, &c);
        bytes += n;
    }
    csv_fini(&p, onField, onRecord, &c);
    csv_free(&p);
    report(exact ? "exact" : "bare", t.nsecsElapsed(), c.records - 1, bytes);
    return 0;
}

SourceFields project(const QString& path)
{
    SourceFields p;
    p.sourceType = SourceType::TextCsv;
    p.textFile = path;
    p.textHasHeaders = 1;
    return p;
}

int walk(const QString& path)
{
    QElapsedTimer t;
    t.start();
    auto source = RecordSource::create(project(path));
    if (!source->Open()) {
        return 1;
    }
    auto count = source->CountRecords();
    if (!count) {
        std::fprintf(stderr, "%s\n", qPrintable(count.error().description));
        return 1;
    }
    const qint64 counted = t.nsecsElapsed();
    if (!source->OpenRecords()) {
        return 1;
    }
    qint64 records = 0;
    qint64 chars = 0;
    const QString email = QStringLiteral("Email");
    const QString first = QStringLiteral("FirstName");
    const QString note = QStringLiteral("Note");
    while (!source->Eof()) {
        for (const QString* c : {&email, &first, &note}) {
            chars += source->Value(*c).value().value_or(QString()).size();
        }
        ++records;
        if (!source->MoveNext()) {
            return 1;
        }
    }
    source->Close();
    const qint64 total = t.nsecsElapsed();
    const qint64 bytes = QFile(path).size();
    report("count", counted, *count, bytes);
    report("records", total - counted, records, bytes);
    report("both", total, records, bytes);
    return records == *count && chars > 0 ? 0 : 1;
}

int fields(const QString& path)
{
    QElapsedTimer t;
    t.start();
    auto names = ListFields(project(path));
    const qint64 ns = t.nsecsElapsed();
    if (!names) {
        return 1;
    }
    std::printf("fields   %10.3f ms  %lld columns  peak RSS %ld KiB\n", static_cast<double>(ns) / 1e6,
                static_cast<long long>(names->size()), peakKiB());
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    initCore();
    const QStringList args = app.arguments();
    if (args.size() >= 4 && args.at(1) == QLatin1String("generate")) {
        return generate(args.at(2), args.at(3).toLongLong());
    }
    if (args.size() >= 3 && args.at(1) == QLatin1String("bare")) {
        return bare(args.at(2), false);
    }
    if (args.size() >= 3 && args.at(1) == QLatin1String("bare-exact")) {
        return bare(args.at(2), true);
    }
    if (args.size() >= 3 && args.at(1) == QLatin1String("walk")) {
        return walk(args.at(2));
    }
    if (args.size() >= 3 && args.at(1) == QLatin1String("fields")) {
        return fields(args.at(2));
    }
    std::fprintf(stderr,
                 "usage: csv_bench generate FILE RECORDS | bare FILE | bare-exact FILE | walk FILE | fields FILE\n");
    return 2;
}
