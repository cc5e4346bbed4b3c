// Feeds arbitrary bytes to the CSV reader: every record and every value is read, and the count of
// a second pass must agree with the records the first pass handed out. The first byte chooses
// the delimiter and the character set.

#include "sources/CsvReader.h"

#include <QBuffer>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    // The first byte picks the layout a schema.ini could set: the delimiter and the character set.
    TextFormat format;
    format.delimiter = ",;\t|"[data[0] & 3];
    format.codePage = (data[0] & 4) ? 1252 : (data[0] & 8) ? 65001 : 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));

    QBuffer first;
    first.setData(bytes);
    first.open(QIODevice::ReadOnly);
    CsvReader reader(&first, format);
    qint64 records = 0;
    bool failed = false;
    while (true) {
        auto more = reader.next();
        if (!more) {
            failed = more.error().description.isEmpty(); // a failure must say why
            if (failed) {
                std::abort();
            }
            failed = true;
            break;
        }
        if (!*more) {
            break;
        }
        ++records;
        for (int i = 0; i < reader.fieldCount(); ++i) {
            const auto text = reader.text(i);
            if (reader.isNull(i) != !text.has_value()) {
                std::abort();
            }
        }
    }

    QBuffer second;
    second.setData(bytes);
    second.open(QIODevice::ReadOnly);
    CsvReader counter(&second, format);
    auto count = counter.countRemaining();
    if (count.has_value() == failed || (count && *count != records)) {
        std::abort();
    }
    return 0;
}
