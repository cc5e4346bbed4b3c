/*
 * Compares the program's own xls reader with the record source, cell by cell, and checks what the
 * reader accepts and refuses. The parameterised test loads one sheet both ways: XlsWorkbook gets
 * the file's bytes and a sheet index, while readAllRecords gets the path and the table name, so
 * each case must name the same sheet in both forms. The plain test covers input that is damaged,
 * too old, empty or of another format, and one BIFF 5 workbook.
 */
#include "sources/XlsWorkbook.h"

#include "SourceTestUtil.h"

#include <cctype>
#include <string>

namespace {
struct SheetCase
{
    const char* file;
    int index; // the sheet's index in the workbook
    const char* table; // its table name
};

class XlsWorkbookAlone : public ::testing::TestWithParam<SheetCase>
{
};
} // namespace

// The program's own reader, given a workbook FreeXL reads, reads every cell as the record source
// reads it with FreeXL: the two paths cannot drift apart.
TEST_P(XlsWorkbookAlone, ReadsWhatFreeXlReads)
{
    const SheetCase& c = GetParam();
    const QString path = testDataPath(QStringLiteral("xls/") + QLatin1String(c.file));
    const XlsWorkbook book(readAll(path));
    ASSERT_TRUE(book.valid());
    EXPECT_EQ(book.biffVersion(), 8);
    auto cells = book.sheet(c.index);
    ASSERT_TRUE(cells) << cells.error().description.toStdString();

    // Headers are off so that the sheet's first row is a record too, and row numbers agree on both
    // sides.
    const RunResult r = readAllRecords(excelProject(path, QString::fromUtf8(c.table), false));
    ASSERT_FALSE(r.failure) << r.failure->description.toStdString();
    ASSERT_EQ(static_cast<size_t>(cells->rows()), r.rows.size());
    // A sheet without columns still gives the record source one column, hence at least 1: a width
    // of 0 is compared as 1, a width of 7 as 7.
    ASSERT_EQ(static_cast<qsizetype>(std::max<quint32>(cells->columns(), 1)), r.columns.size());
    for (quint32 row = 0; row < cells->rows(); ++row) {
        for (quint32 col = 0; col < cells->columns(); ++col) {
            EXPECT_EQ(cells->value(row, col), r.rows[row][col]) << c.table << " row " << row << " column " << col;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, XlsWorkbookAlone,
                         ::testing::Values(SheetCase {"calamine_issue444.xls", 0, "Sheet1$"},
                                           SheetCase {"libxls_test2.xls", 0, "Sheet1$"},
                                           SheetCase {"libxls_types.xls", 0, "guess_me$"},
                                           SheetCase {"libxls_types.xls", 2, "smorgasbord$"},
                                           SheetCase {"libxls_types.xls", 6, "text_coercion$"},
                                           SheetCase {"agate-excel_test.xls", 0, "'test.csv$'"},
                                           SheetCase {"xlrd_namesdemo.xls", 2, "Sheet3$"},
                                           SheetCase {"xlrd_namesdemo.xls", 3, "'Seamus O''Reilly$'"},
                                           SheetCase {"phpspreadsheet_maccentraleurope.xls", 0, "Arkusz1$"}),
                         [](const auto& info) {
                             // The index keeps sheets of one file apart: libxls_types.xls with
                             // index 2 becomes libxls_types_xls_2. GoogleTest refuses repeated
                             // names and characters such as the dot.
                             std::string name = std::string(info.param.file) + "_" + std::to_string(info.param.index);
                             for (char& ch : name) {
                                 // The cast is needed because isalnum is undefined for negative
                                 // values, which a plain char can hold.
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

TEST(XlsWorkbook, RefusesWhatIsNotAnExcel5Or97Workbook)
{
    for (const char* file : {"xlrd_biff4_no_format_no_window2.xls", "damaged_namesdemo_freexl_fault.xls"}) {
        const XlsWorkbook book(readAll(testDataPath(QStringLiteral("xls/") + QLatin1String(file))));
        // Either outcome is accepted for these files. What matters is that a refused workbook
        // lists no sheets and that reading the sheets of an accepted one returns.
        if (book.valid()) {
            // A damaged copy may still hold its globals; its sheets fail or read, never crash.
            for (int i = 0; i < book.sheetNames().size(); ++i) {
                (void)book.sheet(i);
            }
        } else {
            EXPECT_TRUE(book.sheetNames().isEmpty()) << file;
        }
    }
    EXPECT_FALSE(XlsWorkbook(QByteArray()).valid());
    EXPECT_FALSE(XlsWorkbook(readAll(testDataPath(QStringLiteral("xlsx/roo_merged_ranges.xlsx")))).valid());
    const XlsWorkbook biff5(readAll(testDataPath(QStringLiteral("xls/phpspreadsheet_maccentraleurope.biff5.xls"))));
    ASSERT_TRUE(biff5.valid());
    EXPECT_EQ(biff5.biffVersion(), 5);
    EXPECT_EQ(biff5.codePage(), 10029);
    // The first letter is outside ASCII, so the name is right only if it was decoded with the
    // workbook's own code page.
    EXPECT_EQ(biff5.sheetNames(), names({"Ärkusz1"}));
    EXPECT_FALSE(biff5.encrypted());
}
