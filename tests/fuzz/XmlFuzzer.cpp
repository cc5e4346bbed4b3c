// Feeds arbitrary bytes to the XML recordset reader: the schema, every record and every value are
// read, and a counting pass must agree with the records handed out.

#include "sources/XmlRecordsetReader.h"

#include <QBuffer>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    QBuffer first;
    first.setData(bytes);
    first.open(QIODevice::ReadOnly);
    XmlRecordsetReader reader(&first);
    if (!reader.readSchema()) {
        return 0;
    }
    qint64 records = 0;
    bool failed = false;
    while (true) {
        auto more = reader.next();
        if (!more) {
            if (more.error().description.isEmpty()) {
                std::abort();
            }
            failed = true;
            break;
        }
        if (!*more) {
            break;
        }
        ++records;
        for (int i = 0; i < reader.columns().size(); ++i) {
            (void)reader.value(i);
        }
    }

    QBuffer second;
    second.setData(bytes);
    second.open(QIODevice::ReadOnly);
    XmlRecordsetReader counter(&second);
    if (!counter.readSchema()) {
        std::abort(); // the same bytes read the same way
    }
    auto count = counter.countRemaining();
    // The count reads the whole document, so it may refuse a file whose records all came out
    // (a fault after the data section); it never counts records a walk would not give.
    if (count && (failed || *count != records)) {
        std::abort();
    }
    return 0;
}
