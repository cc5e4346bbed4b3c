#include "sources/ZipPackage.h"

#include "SourceTestUtil.h"

#include <QBuffer>
#include <QtEndian>

namespace {

// Little-endian fields of 2 and 4 bytes, in order.
void put16(QByteArray& b, std::initializer_list<quint16> values)
{
    for (quint16 v : values) {
        char bytes[2];
        qToLittleEndian(v, bytes);
        b.append(bytes, 2);
    }
}
void put32(QByteArray& b, std::initializer_list<quint32> values)
{
    for (quint32 v : values) {
        char bytes[4];
        qToLittleEndian(v, bytes);
        b.append(bytes, 4);
    }
}

// A zip container of `count` empty stored entries whose directory declares `declaredSize`
// unpacked bytes for each: what a crafted file can claim without holding anything.
QByteArray zipOf(int count, quint32 declaredSize)
{
    QByteArray local;
    QByteArray central;
    for (int i = 0; i < count; ++i) {
        const QByteArray name = "part" + QByteArray::number(i) + ".xml";
        const auto offset = static_cast<quint32>(local.size());
        const auto nameSize = static_cast<quint16>(name.size());
        put32(local, {0x04034b50});
        put16(local, {20, 0, 0, 0, 0}); // version, flags, stored, time, date
        put32(local, {0, 0, declaredSize}); // CRC, packed and unpacked sizes
        put16(local, {nameSize, 0});
        local += name;
        put32(central, {0x02014b50});
        put16(central, {20, 20, 0, 0, 0, 0});
        put32(central, {0, 0, declaredSize});
        put16(central, {nameSize, 0, 0, 0, 0});
        put32(central, {0, offset});
        central += name;
    }
    QByteArray zip = local + central;
    put32(zip, {0x06054b50});
    put16(zip, {0, 0, static_cast<quint16>(count), static_cast<quint16>(count)});
    put32(zip, {static_cast<quint32>(central.size()), static_cast<quint32>(local.size())});
    put16(zip, {0});
    return zip;
}

Result<std::unique_ptr<ZipPackage>> openBytes(QBuffer& buffer, const QByteArray& bytes)
{
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return ZipPackage::open(&buffer, QStringLiteral("book.xlsx"));
}

} // namespace

TEST(ZipPackage, BoundsThatACraftedContainerCannotPass)
{
    QBuffer fine;
    auto ok = openBytes(fine, zipOf(3, 0));
    ASSERT_TRUE(ok) << ok.error().description.toStdString();
    EXPECT_TRUE((*ok)->contains(QStringLiteral("PART1.xml"))); // names compare without regard to case
    auto part = (*ok)->read(QStringLiteral("part2.xml"));
    ASSERT_TRUE(part);
    EXPECT_TRUE(part->isEmpty());

    QBuffer many;
    auto tooMany = openBytes(many, zipOf(ZipPackage::MaxEntries + 1, 0));
    EXPECT_FAILS_WITH(tooMany, ErrorNumber::CannotOpen);
    EXPECT_TRUE(tooMany.error().description.contains(QStringLiteral("parts")))
        << tooMany.error().description.toStdString();

    // Two parts that claim 600 MB each: refused before anything is unpacked.
    QBuffer big;
    auto bomb = openBytes(big, zipOf(2, 600u * 1024 * 1024));
    EXPECT_FAILS_WITH(bomb, ErrorNumber::CannotOpen);
    EXPECT_TRUE(bomb.error().description.contains(QStringLiteral("MB"))) << bomb.error().description.toStdString();

    QBuffer cut;
    const QByteArray real = readAll(testDataPath(QStringLiteral("xlsx/roo_merged_ranges.xlsx")));
    EXPECT_FAILS_WITH(openBytes(cut, real.left(real.size() - 30)), ErrorNumber::CannotOpen);
}
