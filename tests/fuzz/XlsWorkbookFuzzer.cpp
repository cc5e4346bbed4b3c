// Feeds arbitrary bytes to the program's own reader of Excel 97-2003 and 5/95 workbooks (the
// compound file, the globals and every sheet's cells, all of them and the ones FreeXL leaves out).
// In the program it runs in the reader process; here it runs in-process, so any fault of its own
// shows.

#include "sources/XlsWorkbook.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const XlsWorkbook book(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    for (int i = 0; i < book.sheetNames().size() && i < 16; ++i) {
        for (auto which : {XlsWorkbook::Cells::All, XlsWorkbook::Cells::BeyondFreeXl}) {
            auto cells = book.sheet(i, which);
            if (!cells) {
                if (cells.error().description.isEmpty()) {
                    std::abort();
                }
                continue;
            }
            for (quint32 r = 0; r < cells->rows() && r < 64; ++r) {
                for (quint32 c = 0; c < cells->columns() && c < 64; ++c) {
                    (void)cells->value(r, c);
                }
            }
            // What the reader process hands over reads back the same.
            auto back = SheetCells::decode(cells->encode());
            if (!back || back->rows() != cells->rows() || back->columns() != cells->columns()) {
                std::abort();
            }
        }
    }
    return 0;
}
