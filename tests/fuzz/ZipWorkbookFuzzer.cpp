// Feeds arbitrary bytes, as a zip container, to the reader of Excel 2007 workbooks (.xlsx) or of
// OpenDocument spreadsheets (.ods), chosen when built: the container's bounds, the parts, every
// sheet's cells. In the program they run in the reader process; here in-process, so any fault of
// their own shows.

#include "sources/OdsWorkbook.h"
#include "sources/XlsxWorkbook.h"
#include "sources/ZipPackage.h"

#include <QBuffer>

#include <cstdint>
#include <cstdlib>

namespace {
template <typename Book> void readAllSheets(Book& book)
{
    for (int i = 0; i < book.sheetNames().size() && i < 16; ++i) {
        auto cells = book.sheet(i);
        if (!cells) {
            if (cells.error().description.isEmpty()) {
                std::abort();
            }
            continue;
        }
        auto back = SheetCells::decode(cells->encode());
        if (!back || back->rows() != cells->rows() || back->columns() != cells->columns()) {
            std::abort();
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // QuaZip warns of every damaged entry; the fuzzer's log needs only its own findings.
    static const auto quiet = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    (void)quiet;
    QBuffer buffer;
    buffer.setData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    buffer.open(QIODevice::ReadOnly);
    auto package = ZipPackage::open(&buffer, QStringLiteral("input"));
    if (!package) {
        return 0;
    }
#ifdef BRV_FUZZ_ODS
    auto book = OdsWorkbook::open(std::move(*package), QStringLiteral("input"));
#else
    auto book = XlsxWorkbook::open(std::move(*package), QStringLiteral("input"));
#endif
    if (book) {
        readAllSheets(**book);
    } else if (book.error().description.isEmpty()) {
        std::abort();
    }
    return 0;
}
