// Feeds arbitrary bytes to the reader of saved formula results (the compound-file and BIFF walk
// of the program's own). It runs in the reading child process in the program; here it runs
// in-process, so any fault of its own shows.

#include "sources/XlsFormulas.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const XlsFormulas formulas(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    for (int i = 0; i < 8; ++i) {
        for (const auto& [cell, value] : formulas.sheet(i)) {
            (void)cell;
            (void)value;
        }
    }
    return 0;
}
