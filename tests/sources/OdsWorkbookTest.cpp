/*
 * Builds small OpenDocument spreadsheets in memory whose rows and cells carry huge repeat counts,
 * and checks that a sheet is read with the right size and values, or refused. row() writes one row
 * element, odsOf() zips such rows into a document with a single table, and the parameterised test
 * opens the bytes through ZipPackage and OdsWorkbook and asks for the first sheet. A sheet that is
 * read is also encoded and decoded, and both forms must answer alike.
 */
#include "sources/OdsWorkbook.h"

#include "SourceTestUtil.h"
#include "sources/ZipPackage.h"

#include <QBuffer>
#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

namespace {

// An OpenDocument spreadsheet of one table whose rows are `rows` (table-row elements).
QByteArray odsOf(const QString& rows)
{
    // The rows are pasted in as they are, so they must already be well-formed XML and use only the
    // prefixes declared here.
    const QString content = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                           "<office:document-content"
                                           " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
                                           " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
                                           " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\">"
                                           "<office:body><office:spreadsheet><table:table table:name=\"Sheet1\">")
        + rows + QStringLiteral("</table:table></office:spreadsheet></office:body></office:document-content>");
    QByteArray bytes;
    QBuffer buffer(&bytes);
    QuaZip zip(&buffer);
    EXPECT_TRUE(zip.open(QuaZip::mdCreate));
    const std::pair<const char*, QByteArray> parts[]
        = {{"mimetype", QByteArrayLiteral("application/vnd.oasis.opendocument.spreadsheet")},
           {"content.xml", content.toUtf8()}};
    for (const auto& [name, data] : parts) {
        QuaZipFile file(&zip);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly, QuaZipNewInfo(QString::fromLatin1(name))));
        file.write(data);
        // QuaZip writes one entry at a time, so each is closed before the next is opened.
        file.close();
    }
    // Closing writes the archive's directory at the end; without it the bytes could not be opened
    // as a zip.
    zip.close();
    return bytes;
}

// A row of cells, repeated `rows` times; each cell "text*count" holds text in count columns, and
// "*count" leaves count columns empty.
QString row(quint64 rows, std::initializer_list<const char*> cells)
{
    QString xml = QStringLiteral("<table:table-row table:number-rows-repeated=\"%1\">").arg(rows);
    for (const char* c : cells) {
        const QString cell = QString::fromUtf8(c);
        // "v*5" splits into text "v" and count "5", "*3" into empty text and "3", and "w" has no
        // second part, so its count becomes 1. The count stays text, so its size is not limited
        // here. The cell text is not escaped and must hold no markup characters.
        const QString text = cell.section(QLatin1Char('*'), 0, 0);
        const QString count = cell.section(QLatin1Char('*'), 1, 1);
        xml += QStringLiteral("<table:table-cell table:number-columns-repeated=\"%1\"")
                   .arg(count.isEmpty() ? QStringLiteral("1") : count);
        xml += text.isEmpty()
            ? QStringLiteral("/>")
            : QStringLiteral(" office:value-type=\"string\"><text:p>%1</text:p></table:table-cell>").arg(text);
    }
    return xml + QStringLiteral("</table:table-row>");
}

struct Probe
{
    // Row and column count from 0; an empty value means that no text is expected there.
    quint32 row;
    quint32 col;
    std::optional<QString> value;
};

struct RepeatsCase
{
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    QString rows;
    const char* refusal; // part of the failure's text, or nullptr when the sheet is read
    // The size expected of the cells in use, not the sum of the repeats. Empty rows and columns
    // after the last text do not count, nor do empty columns before the first: {"*3", "v*5"} gives
    // 5 columns, with v at column 0. A refused case leaves these at 0, since the test returns
    // before reading them.
    quint32 sheetRows;
    quint32 sheetColumns;
    std::vector<Probe> probes;
};

class OdsRepeats : public ::testing::TestWithParam<RepeatsCase>
{
};

} // namespace

// Repeated rows and cells ask for as many cells as the sheet may hold, or more: the sheet is read,
// or refused, from the file's few elements, and the cells it hands over stay as few.
TEST_P(OdsRepeats, CountEveryCellAndKeepTheRepeatsOnce)
{
    const RepeatsCase& c = GetParam();
    const QByteArray bytes = odsOf(c.rows);
    // Declared before the package and the book, so it is destroyed after them; the package is
    // opened on its address.
    QBuffer buffer;
    buffer.setData(bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    auto package = ZipPackage::open(&buffer, QStringLiteral("book.ods"));
    ASSERT_TRUE(package) << package.error().description.toStdString();
    auto book = OdsWorkbook::open(std::move(*package), QStringLiteral("book.ods"));
    ASSERT_TRUE(book) << book.error().description.toStdString();
    auto sheet = (*book)->sheet(0);
    if (c.refusal) {
        // The document itself opens; the refusal comes only when the sheet is asked for.
        EXPECT_FAILS_WITH(sheet, ErrorNumber::CannotOpen);
        EXPECT_TRUE(sheet.error().description.contains(QString::fromUtf8(c.refusal)))
            << sheet.error().description.toStdString();
        return;
    }
    ASSERT_TRUE(sheet) << sheet.error().description.toStdString();
    const QByteArray handed = sheet->encode();
    // The encoded cells must be smaller than the zipped document. The million records make
    // 5,000,005 cells, so even one byte for each would fail this.
    EXPECT_LT(handed.size(), bytes.size());
    auto back = SheetCells::decode(handed);
    ASSERT_TRUE(back);
    // The list holds pointers, so neither sheet is copied.
    for (const SheetCells* cells : {&*sheet, &*back}) {
        EXPECT_EQ(cells->rows(), c.sheetRows);
        EXPECT_EQ(cells->columns(), c.sheetColumns);
        for (const Probe& p : c.probes) {
            // A probe may lie outside the sheet, such as row 1,000,001 of a sheet with that many
            // rows; it gives no value and is not an error.
            EXPECT_EQ(cells->value(p.row, p.col), p.value) << p.row << "," << p.col;
        }
    }
}

// The first case has 1 + 1,000,000 used rows; x fills columns 0 and 1, column 2 is empty and y
// fills 3 and 4. The second reaches the limit exactly: 2,000,000 rows of 5 cells are 10,000,000.
// In ManyMoreAcrossRows each element alone stays below the limit and only their sum, 12,000,000,
// passes it. In the last two, "a" takes position 0 and the repeat starts at 1; adding
// 18446744073709551615 in 64 bits would give 0 and put "b" on top of "a".
INSTANTIATE_TEST_SUITE_P(
    Cases, OdsRepeats,
    ::testing::Values(
        RepeatsCase {"AMillionRecords",
                     row(1, {"Email", "Name", "City", "Zip", "Note"}) + row(1'000'000, {"x*2", "*1", "y*2"})
                         + row(1'048'000, {"*1024"}),
                     nullptr,
                     1'000'001,
                     5,
                     {{0, 3, QStringLiteral("Zip")},
                      {1, 0, QStringLiteral("x")},
                      {1'000'000, 1, QStringLiteral("x")},
                      {1'000'000, 2, std::nullopt},
                      {1'000'000, 4, QStringLiteral("y")},
                      {1'000'001, 4, std::nullopt}}},
        RepeatsCase {"AsManyCellsAsASheetHolds",
                     row(2'000'000, {"*3", "v*5"}),
                     nullptr,
                     2'000'000,
                     5,
                     {{0, 0, QStringLiteral("v")}, {1'999'999, 4, QStringLiteral("v")}}},
        RepeatsCase {
            "OneCellMore", row(2'000'000, {"*3", "v*5"}) + row(1, {"w"}), "more than 10000000 cells", 0, 0, {}},
        RepeatsCase {"ManyMoreInOneRow", row(16'000'000, {"v*65536"}), "more than 10000000 cells", 0, 0, {}},
        RepeatsCase {
            "ManyMoreAcrossRows", row(6'000'000, {"a"}) + row(6'000'000, {"b"}), "more than 10000000 cells", 0, 0, {}},
        // Counts too large for 64 bits reach past the last column and row; they never wrap round
        // to an earlier one.
        RepeatsCase {
            "ACountPastEveryColumn", row(1, {"a", "*18446744073709551615", "b"}), "beyond the last column", 0, 0, {}},
        RepeatsCase {"ACountPastEveryRow",
                     row(1, {"a"}) + row(18446744073709551615ull, {}) + row(1, {"b"}),
                     "beyond the last row",
                     0,
                     0,
                     {}}),
    [](const auto& info) { return std::string(info.param.name); });
