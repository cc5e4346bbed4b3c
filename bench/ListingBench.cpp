// The cost of a listing through the reader program (brevanto-reader): each Excel or Access
// listing starts one reader, which reads the file and answers.
//
//   listing_bench excel FILE SHEET N   ListFields of the sheet, N times
//   listing_bench access FILE N        ListTables of the database, N times
//   listing_bench spawn N              the reader started for a job it does not know: the cost of
//                                      starting it alone
// Each prints the mean and the fastest time of one call.

#include "base/CoreInit.h"
#include "sources/Isolated.h"
#include "sources/RecordSource.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {
int measure(const char* what, int n, const std::function<bool()>& call)
{
    qint64 total = 0;
    qint64 fastest = -1;
    for (int i = 0; i < n; ++i) {
        QElapsedTimer t;
        t.start();
        if (!call()) {
            std::fprintf(stderr, "%s failed\n", what);
            return 1;
        }
        const qint64 ns = t.nsecsElapsed();
        total += ns;
        fastest = fastest < 0 ? ns : std::min(fastest, ns);
    }
    std::printf("%-7s %5d calls  mean %7.2f ms  fastest %7.2f ms\n", what, n, static_cast<double>(total) / n / 1e6,
                static_cast<double>(fastest) / 1e6);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    initCore();
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    if (mode == QLatin1String("excel") && args.size() == 5) {
        SourceFields p;
        p.sourceType = SourceType::Excel;
        p.excelFile = args[2];
        p.excelSheet = args[3];
        p.excelHasHeaders = 1;
        return measure("excel", args[4].toInt(), [&p] { return ListFields(p).has_value(); });
    }
    if (mode == QLatin1String("access") && args.size() == 4) {
        SourceFields p;
        p.sourceType = SourceType::Access;
        p.accessFile = args[2];
        return measure("access", args[3].toInt(), [&p] { return ListTables(p).has_value(); });
    }
    if (mode == QLatin1String("spawn") && args.size() == 3) {
        return measure("spawn", args[2].toInt(), [] {
            const auto r = runIsolated(QStringLiteral("none"), {}, std::chrono::seconds(10), QStringLiteral("reader"));
            return !r && r.error().description.contains(QLatin1String("no job"));
        });
    }
    std::fprintf(stderr, "usage: listing_bench excel FILE SHEET N | access FILE N | spawn N\n");
    return 2;
}
