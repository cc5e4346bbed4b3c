#include "SourceTestUtil.h"

#include <map>

namespace {
QString xls(const char* name)
{
    return testDataPath(QStringLiteral("xls/") + QLatin1String(name));
}
} // namespace

TEST(ExcelSource, ContactListWithHeaders)
{
    const SourceFields p = excelProject(xls("calamine_issue444.xls"), QStringLiteral("Sheet1$"), true);
    EXPECT_EQ(ListTables(p).value(), names({"Sheet1$"}));
    const RunResult r = readAllRecords(p);
    ASSERT_FALSE(r.failure) << r.failure->description.toStdString();
    // A1 holds the number 0; formatted blank cells out to column Z add no columns.
    EXPECT_EQ(r.columns, names({"0", "First Name", "Last Name", "Gender", "Country", "Age", "Date", "Id"}));
    ASSERT_EQ(r.count, 9);
    ASSERT_EQ(r.rows.size(), 9u);
    EXPECT_EQ(r.rows[0],
              (Row {text("1"), text("Dulce"), text("Abril"), text("Female"), text("United States"), text("32"),
                    text("15/10/2017"), text("1562")}));
    EXPECT_EQ(r.rows[1][0], Null); // the rest of a merged range is empty
}

TEST(ExcelSource, WithoutHeadersTheColumnsAreNumberedAndTheFirstRowIsARecord)
{
    const RunResult r = readAllRecords(excelProject(xls("calamine_issue444.xls"), QStringLiteral("sheet1$"), false));
    ASSERT_FALSE(r.failure);
    EXPECT_EQ(r.columns, names({"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8"}));
    ASSERT_EQ(r.count, 10);
    EXPECT_EQ(r.rows[0][0], text("0"));
    EXPECT_EQ(r.rows[0][1], text("First Name"));
}

TEST(ExcelSource, TextWithLeadingZerosNumbersWithoutDecimalsAndNonAsciiNames)
{
    const RunResult r
        = readAllRecords(excelProject(xls("phpspreadsheet_maccentraleurope.xls"), QStringLiteral("Arkusz1$"), true));
    ASSERT_FALSE(r.failure);
    ASSERT_GE(r.columns.size(), 10);
    EXPECT_EQ(r.columns.at(8), QStringLiteral("Ładowność"));
    EXPECT_EQ(r.count, 2); // the formatted blank rows below are not records
    ASSERT_EQ(r.rows.size(), 2u);
    EXPECT_EQ(r.rows[0][1], text("0000001"));
    EXPECT_EQ(r.rows[1][0], text("220695536930"));
    EXPECT_EQ(r.rows[1][9], text("1598"));
}

TEST(ExcelSource, DatesAsIsoTextBooleansAndCharactersBeyondTheBmp)
{
    const SourceFields p = excelProject(xls("agate-excel_test.xls"), QStringLiteral("'test.csv$'"), true);
    EXPECT_EQ(ListTables(p).value(), names({"'test.csv$'"}));
    const RunResult r = readAllRecords(p);
    ASSERT_FALSE(r.failure) << r.failure->description.toStdString();
    EXPECT_EQ(r.columns, names({"number", "text", "boolean", "date", "datetime"}));
    ASSERT_EQ(r.rows.size(), 3u);
    // A 1904-based workbook; FreeXL gives booleans as 1 and 0.
    EXPECT_EQ(r.rows[0], (Row {text("1"), text("a"), text("1"), text("2015-11-04"), text("2015-11-04 12:22:00")}));
    EXPECT_EQ(r.rows[1][1], text("\U0001F44D"));
    EXPECT_EQ(r.rows[2], (Row {Null, text("b"), Null, Null, Null}));
}

TEST(ExcelSource, SheetsAreListedAsTheProviderNamesThemAndAnyListedFormSelects)
{
    const QString book = xls("xlrd_namesdemo.xls");
    auto tables = ListTables(excelProject(book, {}, true));
    ASSERT_TRUE(tables) << tables.error().description.toStdString();
    // In name order; a name with a blank or a quote is quoted, its quote doubled. No named ranges.
    EXPECT_EQ(*tables, names({"'Seamus O''Reilly$'", "Sheet1$", "Sheet2$", "Sheet3$"}));
    for (const char* sheet : {"['Seamus O''Reilly$']", "'Seamus O''Reilly$'", "Seamus O'Reilly$"}) {
        QString name = QString::fromUtf8(sheet);
        if (name.startsWith(QLatin1Char('['))) {
            name = name.mid(1, name.size() - 2);
        }
        const RunResult r = readAllRecords(excelProject(book, name, false));
        ASSERT_FALSE(r.failure) << sheet;
        EXPECT_EQ(r.rows, std::vector<Row>({Row {text("42")}})) << sheet;
    }
    // An empty sheet has its one column and no records.
    const RunResult empty = readAllRecords(excelProject(book, QStringLiteral("Sheet2$"), true));
    ASSERT_FALSE(empty.failure);
    EXPECT_EQ(empty.columns, names({"F1"}));
    EXPECT_EQ(empty.count, 0);
    EXPECT_TRUE(empty.rows.empty());
}

TEST(ExcelSource, FailuresCarryTheProviderNumbers)
{
    Scratch s;
    const QString book = xls("calamine_issue444.xls");
    EXPECT_FAILS_WITH(ListFields(excelProject(book, QStringLiteral("Sheet9$"), true)), ErrorNumber::NoSuchTable);
    EXPECT_FAILS_WITH(ListFields(excelProject(book, QStringLiteral("Sheet1"), true)), ErrorNumber::NoSuchTable);
    EXPECT_FAILS_WITH(ListFields(excelProject(book, QString(), true)), ErrorNumber::NoSuchTable);
    EXPECT_FAILS_WITH(ListTables(excelProject(s.file(QStringLiteral("none.xls")), {}, true)), ErrorNumber::CannotOpen);

    auto xlsx = ListTables(excelProject(xls("roo_merged_ranges.xlsx"), {}, true));
    EXPECT_FAILS_WITH(xlsx, ErrorNumber::CannotOpen);
    EXPECT_TRUE(xlsx.error().description.contains(QStringLiteral(".xlsx")));
    auto biff4 = ListTables(excelProject(xls("xlrd_biff4_no_format_no_window2.xls"), {}, true));
    EXPECT_FAILS_WITH(biff4, ErrorNumber::CannotOpen);
    EXPECT_TRUE(biff4.error().description.contains(QStringLiteral("Excel 4.0")));
    // Workbooks FreeXL opens without finding a sheet are refused, not listed as empty.
    EXPECT_FAILS_WITH(ListTables(excelProject(xls("xlrd_Formate.xls"), {}, true)), ErrorNumber::CannotOpen);
    EXPECT_FAILS_WITH(ListTables(excelProject(xls("phpspreadsheet_maccentraleurope.biff5.xls"), {}, true)),
                      ErrorNumber::CannotOpen);

    // A damaged workbook on which FreeXL itself faults (it frees memory twice): the fault ends only
    // the reading child process.
    auto damaged = ListTables(excelProject(xls("damaged_namesdemo_freexl_fault.xls"), {}, true));
    EXPECT_FAILS_WITH(damaged, ErrorNumber::CannotOpen);

    const QByteArray whole = readAll(book);
    for (const QByteArray& bytes :
         {QByteArray(), whole.left(512), whole.left(whole.size() / 2), QByteArray("not a workbook at all\n")}) {
        const QString file = s.write(QStringLiteral("bad.xls"), bytes);
        EXPECT_FAILS_WITH(ListTables(excelProject(file, {}, true)), ErrorNumber::CannotOpen);
    }
}

TEST(ExcelSource, FormulaCellsGiveTheResultsExcelSaved)
{
    const RunResult r = readAllRecords(excelProject(xls("libxls_types.xls"), QStringLiteral("smorgasbord$"), false));
    ASSERT_FALSE(r.failure) << r.failure->description.toStdString();
    std::map<QString, std::optional<QString>> byLabel;
    for (const Row& row : r.rows) {
        byLabel[row[0].value_or(QString())] = row[1];
    }
    EXPECT_EQ(byLabel[QStringLiteral("text formula")], text("HELLO WORLD"));
    EXPECT_EQ(byLabel[QStringLiteral("numeric formula")], text("1.69"));
    EXPECT_EQ(byLabel[QStringLiteral("boolean formula true")], text("1"));
    EXPECT_EQ(byLabel[QStringLiteral("error #DIV/0!")], Null);
    EXPECT_EQ(byLabel[QStringLiteral("double")], text("1.3"));

    const RunResult test2 = readAllRecords(excelProject(xls("libxls_test2.xls"), QStringLiteral("Sheet1$"), true));
    ASSERT_FALSE(test2.failure);
    ASSERT_FALSE(test2.rows.empty());
    EXPECT_EQ(test2.rows.back()[1], text("Formula:"));
    EXPECT_EQ(test2.rows.back()[2], text("The quick brown fox"));
    EXPECT_EQ(test2.rows.back()[3], text("2"));
}
