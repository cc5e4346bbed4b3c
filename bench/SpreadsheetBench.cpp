// The cost of reading a spreadsheet or text source as the program reads it: the listing the
// data-source panel makes (ListFields) and a send run's pass over the records (Open, the count,
// then every value of every record).
//
//   spreadsheet_bench FILE SHEET N   an Excel source (.xls, .xlsx, .ods) with a header row
//   spreadsheet_bench FILE - N       a text source with a header line
// Prints the fastest of N runs of each, with the records read.

#include "base/CoreInit.h"
#include "sources/RecordSource.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    initCore();
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: spreadsheet_bench FILE SHEET|- N\n");
        return 2;
    }
    SourceFields p;
    if (args[2] == QLatin1String("-")) {
        p.sourceType = SourceType::TextCsv;
        p.textFile = args[1];
        p.textHasHeaders = 1;
    } else {
        p.sourceType = SourceType::Excel;
        p.excelFile = args[1];
        p.excelSheet = args[2];
        p.excelHasHeaders = 1;
    }
    const int n = std::max(1, args[3].toInt());
    double listing = 1e300;
    double pass = 1e300;
    qint64 records = 0;
    for (int i = 0; i < n; ++i) {
        QElapsedTimer t;
        t.start();
        const auto fields = ListFields(p);
        if (!fields) {
            std::fprintf(stderr, "ListFields failed: %s\n", qPrintable(fields.error().description));
            return 1;
        }
        listing = std::min(listing, t.nsecsElapsed() / 1e6);

        t.restart();
        auto source = RecordSource::create(p);
        if (!source->Open() || !source->CountRecords() || !source->OpenRecords()) {
            std::fprintf(stderr, "the records cannot be read\n");
            return 1;
        }
        records = 0;
        while (!source->Eof()) {
            for (const QString& c : *fields) {
                if (!source->Value(c)) {
                    return 1;
                }
            }
            ++records;
            if (!source->MoveNext()) {
                return 1;
            }
        }
        source->Close();
        pass = std::min(pass, t.nsecsElapsed() / 1e6);
    }
    std::printf("%-40s records %7lld  listing %8.1f ms  records pass %8.1f ms  (%.2f us/record)\n",
                qPrintable(args[1].section(QLatin1Char('/'), -1)), static_cast<long long>(records), listing, pass,
                records ? pass * 1000 / static_cast<double>(records) : 0.0);
    return 0;
}
