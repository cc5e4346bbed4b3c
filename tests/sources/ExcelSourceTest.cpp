#include "SourceTestUtil.h"

#include <map>

namespace {
QString xls(const char* name)
{
    return testDataPath(QStringLiteral("xls/") + QLatin1String(name));
}
QString xlsx(const char* name)
{
    return testDataPath(QStringLiteral("xlsx/") + QLatin1String(name));
}
QString ods(const char* name)
{
    return testDataPath(QStringLiteral("ods/") + QLatin1String(name));
}

// The second column of each record, keyed by the first (the label tables of the test workbooks).
std::map<QString, std::optional<QString>> byLabel(const RunResult& r)
{
    std::map<QString, std::optional<QString>> values;
    for (const Row& row : r.rows) {
        values[row[0].value_or(QString())] = row.size() > 1 ? row[1] : Null;
    }
    return values;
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

    auto biff4 = ListTables(excelProject(xls("xlrd_biff4_no_format_no_window2.xls"), {}, true));
    EXPECT_FAILS_WITH(biff4, ErrorNumber::CannotOpen);
    EXPECT_TRUE(biff4.error().description.contains(QStringLiteral("Excel 4.0")));

    // A damaged workbook on which FreeXL itself faults (it frees memory twice) when it reads the
    // cells: the fault ends only the reading child process. (Its sheet names still read.)
    const QString damagedBook = xls("damaged_namesdemo_freexl_fault.xls");
    auto damaged = ListTables(excelProject(damagedBook, {}, true));
    ASSERT_TRUE(damaged) << damaged.error().description.toStdString();
    ASSERT_FALSE(damaged->isEmpty());
    EXPECT_FAILS_WITH(ListFields(excelProject(damagedBook, damaged->first(), true)), ErrorNumber::CannotOpen);

    const QByteArray whole = readAll(book);
    const QByteArray zipped = readAll(xlsx("roo_merged_ranges.xlsx"));
    for (const QByteArray& bytes :
         {QByteArray(), whole.left(512), whole.left(whole.size() / 2), QByteArray("not a workbook at all\n"),
          zipped.left(zipped.size() / 2), zipped.left(4) + QByteArray(600, 'x')}) {
        const QString file = s.write(QStringLiteral("bad.xls"), bytes);
        EXPECT_FAILS_WITH(ListTables(excelProject(file, {}, true)), ErrorNumber::CannotOpen);
    }
}

TEST(ExcelSource, FormulaCellsGiveTheResultsExcelSaved)
{
    const RunResult r = readAllRecords(excelProject(xls("libxls_types.xls"), QStringLiteral("smorgasbord$"), false));
    ASSERT_FALSE(r.failure) << r.failure->description.toStdString();
    auto values = byLabel(r);
    EXPECT_EQ(values[QStringLiteral("text formula")], text("HELLO WORLD"));
    EXPECT_EQ(values[QStringLiteral("numeric formula")], text("1.69"));
    EXPECT_EQ(values[QStringLiteral("boolean formula true")], text("1"));
    EXPECT_EQ(values[QStringLiteral("error #DIV/0!")], Null);
    EXPECT_EQ(values[QStringLiteral("double")], text("1.3"));

    const RunResult test2 = readAllRecords(excelProject(xls("libxls_test2.xls"), QStringLiteral("Sheet1$"), true));
    ASSERT_FALSE(test2.failure);
    ASSERT_FALSE(test2.rows.empty());
    EXPECT_EQ(test2.rows.back()[1], text("Formula:"));
    EXPECT_EQ(test2.rows.back()[2], text("The quick brown fox"));
    EXPECT_EQ(test2.rows.back()[3], text("2"));
}

TEST(ExcelSource, FormulaResultsInADateFormatAreDatesAndErrorCellsAreNull)
{
    // A workbook counting from 1904: the date cell and the date formula (serial 40969) read alike.
    const RunResult r = readAllRecords(excelProject(xls("libxls_types.xls"), QStringLiteral("smorgasbord$"), false));
    ASSERT_FALSE(r.failure) << r.failure->description.toStdString();
    auto values = byLabel(r);
    EXPECT_EQ(values[QStringLiteral("date")], text("2016-02-26"));
    EXPECT_EQ(values[QStringLiteral("date formula")], text("2016-03-02"));
    // #N/A typed in (an error cell) reads as no text, as the error result of a formula does.
    EXPECT_EQ(values[QStringLiteral("error #N/A explicit")], Null);
    EXPECT_EQ(values[QStringLiteral("error #N/A formula")], Null);
    EXPECT_EQ(values[QStringLiteral("boolean true")], text("1"));
    EXPECT_EQ(values[QStringLiteral("boolean false")], text("0"));
}

TEST(ExcelSource, AWorkbookWithAnEmbeddedChartIsReadWhole)
{
    // Saved by a German Excel with number formats and four sheets, one holding a chart: FreeXL stops
    // at the chart's end and gives no workbook at all.
    const QString book = xls("xlrd_Formate.xls");
    auto tables = ListTables(excelProject(book, {}, true));
    ASSERT_TRUE(tables) << tables.error().description.toStdString();
    EXPECT_EQ(*tables, names({"Blätt1$", "Blätt3$", "Formate$", "ÖÄÜ$"}));

    const RunResult first = readAllRecords(excelProject(book, QStringLiteral("Blätt1$"), false));
    ASSERT_FALSE(first.failure) << first.failure->description.toStdString();
    ASSERT_EQ(first.count, 10);
    EXPECT_EQ(first.rows[0], (Row {text("Huber"), text("1907-07-03")}));
    EXPECT_EQ(first.rows[1], (Row {text("Äcker"), text("2005-02-23")}));
    EXPECT_EQ(first.rows[3], (Row {text("Morgen"), text("06:34:00")})); // a time alone
    EXPECT_EQ(first.rows[6], (Row {text("gut"), text("0.974")}));
    EXPECT_EQ(first.rows[8], (Row {text("viel"), text("1000.3")}));

    const RunResult chart = readAllRecords(excelProject(book, QStringLiteral("Blätt3$"), false));
    ASSERT_FALSE(chart.failure);
    ASSERT_EQ(chart.count, 12); // the cells after the chart count too
    EXPECT_EQ(chart.rows.back(), (Row {text("1200")}));

    const RunResult merged = readAllRecords(excelProject(book, QStringLiteral("ÖÄÜ$"), false));
    ASSERT_FALSE(merged.failure);
    EXPECT_EQ(merged.columns, names({"F1", "F2", "F3"}));
    EXPECT_EQ(merged.rows.front(), (Row {text("-100"), Null, Null}));
    EXPECT_EQ(merged.rows.back(), (Row {Null, Null, text("MERGED CELLS")}));
}

TEST(ExcelSource, RepeatedHeaderNamesAreMadeDistinctAndEachColumnIsReachable)
{
    // The header of sheet "Formate" says RED twice; the second column holds the second values.
    const SourceFields p = excelProject(xls("xlrd_Formate.xls"), QStringLiteral("Formate$"), true);
    EXPECT_EQ(ListFields(p).value(), names({"RED", "RED1"}));
    const RunResult r = readAllRecords(p);
    ASSERT_FALSE(r.failure);
    EXPECT_EQ(r.columns, names({"RED", "RED1"}));
    EXPECT_EQ(r.rows, (std::vector<Row> {{text("GREEN"), text("GREEN")}, {text("BLUE"), text("BLUE")}}));
}

TEST(ExcelSource, Excel95TextIsDecodedWithTheWorkbooksCodePage)
{
    // Mac Central Europe (10029): FreeXL knows no such code page and gives no workbook.
    const QString book = xls("phpspreadsheet_maccentraleurope.biff5.xls");
    auto tables = ListTables(excelProject(book, {}, true));
    ASSERT_TRUE(tables) << tables.error().description.toStdString();
    EXPECT_EQ(*tables, names({"Ärkusz1$"}));
    const RunResult biff5 = readAllRecords(excelProject(book, QStringLiteral("Ärkusz1$"), true));
    ASSERT_FALSE(biff5.failure) << biff5.failure->description.toStdString();
    // The same sheet saved as Excel 97-2003 reads the same.
    const RunResult biff8
        = readAllRecords(excelProject(xls("phpspreadsheet_maccentraleurope.xls"), QStringLiteral("Arkusz1$"), true));
    ASSERT_FALSE(biff8.failure);
    EXPECT_EQ(biff5.columns.at(8), QStringLiteral("Ładowność"));
    EXPECT_EQ(biff5.columns, biff8.columns);
    EXPECT_EQ(biff5.rows, biff8.rows);
    ASSERT_EQ(biff5.rows.size(), 2u);
    EXPECT_EQ(biff5.rows[1][14], text("2014-12-17"));
}

TEST(ExcelSource, Excel2007WorkbooksAreReadLikeExcel97Ones)
{
    const QString data = xlsx("csvkit_ne_1033_data.xlsx");
    EXPECT_EQ(ListTables(excelProject(data, {}, true)).value(), names({"'NE data$'"}));
    const RunResult r = readAllRecords(excelProject(data, QStringLiteral("'NE data$'"), true));
    ASSERT_FALSE(r.failure) << r.failure->description.toStdString();
    EXPECT_EQ(r.columns.size(), 14);
    EXPECT_EQ(r.columns.at(9), QStringLiteral("ship_date"));
    ASSERT_EQ(r.count, 1036);
    ASSERT_EQ(r.rows.size(), 1036u);
    // Shared strings, a number without decimals, text with commas, a date in a date format.
    EXPECT_EQ(r.rows[0],
              (Row {text("NE"), text("ADAMS"), text("31001"), text("1005-00-589-1271"), text("RIFLE,7.62 MILLIMETER"),
                    text("1"), text("Each"), text("138"), text("138"), text("2008-07-11"), text("10"), text("WEAPONS"),
                    text("1005"), text("Guns, through 30 mm")}));

    const QString issues = xlsx("calamine_issues.xlsx");
    EXPECT_EQ(ListTables(excelProject(issues, {}, true)).value(),
              names({"datatypes$", "issue2$", "issue5$", "issue6$", "Sheet1$", "spc_chrs$"}));
    const RunResult types = readAllRecords(excelProject(issues, QStringLiteral("datatypes$"), false));
    ASSERT_FALSE(types.failure);
    EXPECT_EQ(types.rows,
              (std::vector<Row> {
                  {text("1")}, {text("1.5")}, {text("ab")}, {text("0")}, {text("test")}, {text("2016-10-20")}}));
    const RunResult special = readAllRecords(excelProject(issues, QStringLiteral("spc_chrs$"), false));
    ASSERT_FALSE(special.failure);
    EXPECT_EQ(special.rows,
              (std::vector<Row> {{text("&")},
                                 {text("<")},
                                 {text(">")},
                                 {text("aaa ' aaa")},
                                 {text("\"")},
                                 {text("☺")},
                                 {text("֍")},
                                 {text("àâéêèçöïî«»")}}));

    // Merged ranges keep their value in the first cell only.
    const RunResult merged
        = readAllRecords(excelProject(xlsx("roo_merged_ranges.xlsx"), QStringLiteral("Sheet1$"), false));
    ASSERT_FALSE(merged.failure);
    ASSERT_EQ(merged.rows.size(), 6u);
    EXPECT_EQ(merged.rows[0], (Row {text("vertical1"), Null, text("horizontal"), Null, Null, Null, text("vertical2")}));
    EXPECT_EQ(merged.rows[5], (Row {Null, text("block"), Null, Null, Null, Null, Null}));
}

TEST(ExcelSource, OpenDocumentSpreadsheetsAsLibreOfficeSavesThem)
{
    const QString book = ods("contacts.ods");
    EXPECT_EQ(ListTables(excelProject(book, {}, true)).value(), names({"'Jahr 2024$'", "Contacts$", "Leer$"}));
    const RunResult r = readAllRecords(excelProject(book, QStringLiteral("Contacts$"), true));
    ASSERT_FALSE(r.failure) << r.failure->description.toStdString();
    // "City" twice and a blank header cell; the empty rows and columns Calc writes add nothing.
    EXPECT_EQ(r.columns, names({"Email", "Name", "City", "City1", "F5", "Joined", "Amount"}));
    ASSERT_EQ(r.count, 5);
    ASSERT_EQ(r.rows.size(), 5u);
    EXPECT_EQ(r.rows[0],
              (Row {text("ann@example.org"), text("Ann Lee"), text("Köln"), text("Bonn"), text("x"), text("2024-02-03"),
                    text("12.5")}));
    // A merged cell (the covered cell empty), spaces kept, a date with a time, a currency amount.
    EXPECT_EQ(r.rows[1],
              (Row {text("bob@example.org"), text("Bob  Brown"), Null, text("Bonn"), Null, text("2024-02-03 14:30:00"),
                    text("1234.56")}));
    // A formula's saved result, an error result, a time, a percentage with a comment, a Boolean.
    EXPECT_EQ(r.rows[2],
              (Row {text("cy@example.org"), text("CY"), Null, text("06:34:00"), Null, text("0.25"), text("1")}));
    // A repeated row with a repeated cell, and two paragraphs.
    const Row dup {text("dup@example.org"), text("7"), text("7"), Null, Null, text("line one\nline two"), Null};
    EXPECT_EQ(r.rows[3], dup);
    EXPECT_EQ(r.rows[4], dup);

    const RunResult year = readAllRecords(excelProject(book, QStringLiteral("'Jahr 2024$'"), true));
    ASSERT_FALSE(year.failure);
    EXPECT_EQ(year.columns, names({"Monat", "Umsatz"}));
    EXPECT_EQ(year.rows, (std::vector<Row> {{text("Januar"), text("100")}, {text("Februar"), text("0.1")}}));

    const RunResult empty = readAllRecords(excelProject(book, QStringLiteral("Leer$"), true));
    ASSERT_FALSE(empty.failure);
    EXPECT_EQ(empty.columns, names({"F1"}));
    EXPECT_EQ(empty.count, 0);
}
