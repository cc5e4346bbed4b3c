/*
 * Checks the text source by reading small delimited files, some from the test data and some
 * written into a scratch folder, and comparing columns, record count and values with literals.
 * Most tests build a project with textProject, whose second argument says whether the first line
 * holds the column names, and pass it to readAllRecords. Tests of failures on opening use
 * ListFields, which needs no record to be read. Two tests drive RecordSource by hand, because the
 * order matters there: Open, then CountRecords or OpenRecords, then Value and MoveNext. The
 * TextSchema cases add a schema.ini beside the file.
 */
#include "SourceTestUtil.h"

namespace {
QString csv(const char* name)
{
    return testDataPath(QStringLiteral("csv/") + QLatin1String(name));
}
} // namespace

TEST(TextSource, ValuesAreTheTextInTheFileLeadingZerosKept)
{
    const RunResult r = readAllRecords(textProject(csv("duckdb_leading_zeros2.csv"), true));
    ASSERT_FALSE(r.failure) << r.failure->description.toStdString();
    EXPECT_EQ(r.columns,
              names({"comune", "codice_regione", "codice_provincia", "codice_comune", "denominazione_comune",
                     "sigla_provincia", "data_entrata_in_carica"}));
    ASSERT_EQ(r.count, 5);
    // Stops the test here when rows are missing, because the indexing below has no bounds check.
    ASSERT_EQ(r.rows.size(), 5u);
    // Fields such as "03" and "015" would come out as 3 and 15 if the source turned digits into
    // numbers on the way.
    EXPECT_EQ(r.rows[0],
              (Row {text("030151360"), text("03"), text("015"), text("1360"), text("POLPENAZZE DEL GARDA"), text("BS"),
                    text("13/10/2021")}));
    EXPECT_EQ(r.rows[4][4], text("CAPO D'ORLANDO")); // the last line has no line end
}

TEST(TextSource, ByteOrderMarkDroppedAndWindows1252Decoded)
{
    const RunResult people = readAllRecords(textProject(csv("duckdb_people.csv"), true));
    ASSERT_FALSE(people.failure);
    // A byte order mark left in place would become part of the first name, and "Person" would no
    // longer match.
    EXPECT_EQ(people.columns, names({"Person", "Region"}));
    EXPECT_EQ(people.count, 4);

    const RunResult latin = readAllRecords(textProject(csv("duckdb_latin1.csv"), true));
    ASSERT_FALSE(latin.failure);
    ASSERT_EQ(latin.count, 12);
    // In Windows-1252 the é is the single byte E9, which is not valid UTF-8 before a space, so
    // this value comes out right only if the source falls back from UTF-8.
    EXPECT_EQ(latin.rows[0], (Row {text("José Álvarez"), text("30")}));
    EXPECT_EQ(latin.rows[1][0], text("Müller"));
}

TEST(TextSource, CarriageReturnLinesAndQuotedLineBreaksWithoutHeaders)
{
    const RunResult r = readAllRecords(textProject(csv("csvkit_mac_newlines.csv"), false));
    ASSERT_FALSE(r.failure);
    // With no header line the names are made from the position, counted from 1.
    EXPECT_EQ(r.columns, names({"F1", "F2", "F3"}));
    ASSERT_EQ(r.count, 3); // without headers the first line is a record
    ASSERT_EQ(r.rows.size(), 3u);
    EXPECT_EQ(r.rows[0], (Row {text("a"), text("b"), text("c")}));
    // A carriage return ends a record elsewhere in this file, but inside quotes it belongs to the
    // value and is kept as it is, not changed to a line feed.
    EXPECT_EQ(r.rows[2], (Row {text("Once upon\ra time"), text("5"), text("6")}));
}

TEST(TextSource, MultiLineRecordAndARecordWiderThanTheHeader)
{
    const RunResult r = readAllRecords(textProject(csv("duckdb_csv_quoted_newline_odd.csv"), true));
    ASSERT_FALSE(r.failure);
    EXPECT_EQ(r.columns, names({"content"}));
    // The first record runs over several lines, so counting lines would give more than 2.
    ASSERT_EQ(r.count, 2);
    ASSERT_EQ(r.rows.size(), 2u);
    // A Null field turns into an empty string here, so the checks below fail with a message
    // instead of reading a value that is absent.
    const QString tweet = r.rows[0][0].value_or(QString());
    EXPECT_TRUE(tweet.startsWith(QStringLiteral("RT @Truffaut: \U0001F381#Concours\nVos animaux vont être gâtés")))
        << tweet.toStdString();
    EXPECT_TRUE(tweet.contains(QStringLiteral("20€")));
    EXPECT_TRUE(tweet.contains(QStringLiteral("\n\nPour jouer :\n")));
    EXPECT_EQ(r.rows[1][0], text("84")); // the field beyond the header is not a column
}

TEST(TextSource, EmptyHeaderCellIsNamedByPositionAndEmptyFieldsAreNull)
{
    const RunResult r = readAllRecords(textProject(csv("csvkit_FY09_EDU_Recipients_by_State.csv"), true));
    ASSERT_FALSE(r.failure);
    ASSERT_EQ(r.columns.size(), 10);
    EXPECT_EQ(r.columns.at(8), QStringLiteral("TOTAL"));
    // The tenth header cell is empty, so the column at index 9 is named from its position, F10.
    EXPECT_EQ(r.columns.at(9), QStringLiteral("F10"));
    ASSERT_EQ(r.count, 53);
    ASSERT_EQ(r.rows.size(), 53u);
    EXPECT_EQ(r.rows[0][2], text("01"));
    EXPECT_EQ(r.rows[0][3], text("6,718"));
    EXPECT_EQ(r.rows[0][9], Null);
    // A line holding only delimiters is a record with a Null in each column. A line with nothing
    // on it is skipped instead, as the next test shows.
    EXPECT_EQ(r.rows[52], Row(10, Null)); // ",,,,,,,,,"
}

TEST(TextSource, NullEmptyBlanksAndShortRecords)
{
    Scratch s;
    // The line ends are mixed on purpose: CRLF and a bare line feed must both end a record in the
    // same file.
    const QString file = s.write(QStringLiteral("people.csv"), "a,b,c\r\n,\"\",x\r\n y ,\"q\"\"\",\n\nlast\n");
    const RunResult r = readAllRecords(textProject(file, true));
    ASSERT_FALSE(r.failure) << r.failure->description.toStdString();
    EXPECT_EQ(r.count, 3); // the blank line is not a record
    ASSERT_EQ(r.rows.size(), 3u);
    // Nothing between two delimiters is Null, while a quoted nothing is an empty text, so the two
    // stay distinct.
    EXPECT_EQ(r.rows[0], (Row {Null, text(""), text("x")}));
    // Blanks around an unquoted value are kept. In "q""" the doubled quote stands for one, which
    // gives q", and the trailing comma leaves a third field that is Null.
    EXPECT_EQ(r.rows[1], (Row {text(" y "), text("q\""), Null}));
    // A record with fewer fields than the header is filled up with Null, not refused.
    EXPECT_EQ(r.rows[2], (Row {text("last"), Null, Null}));
}

TEST(TextSource, FailuresCarryTheProviderNumbers)
{
    Scratch s;
    // The folder exists and only the file is missing, which has its own number; a missing folder,
    // next, counts as a failure to open.
    EXPECT_FAILS_WITH(ListFields(textProject(s.file(QStringLiteral("missing.csv")), true)), ErrorNumber::NoSuchTable);
    EXPECT_FAILS_WITH(ListFields(textProject(s.file(QStringLiteral("no/such/folder/a.csv")), true)),
                      ErrorNumber::CannotOpen);
    EXPECT_FAILS_WITH(ListFields(textProject(s.write(QStringLiteral("empty.csv"), ""), true)), ErrorNumber::CannotOpen);
    // Headers are off here, so the failure cannot come from a missing header line: a file of blank
    // lines has no first record to take columns from.
    EXPECT_FAILS_WITH(ListFields(textProject(s.write(QStringLiteral("blank.csv"), "\r\n\r\n"), false)),
                      ErrorNumber::CannotOpen);
    // The literal is split after the byte order mark because the letter a is a hex digit and would
    // otherwise be read as part of the \xFE escape.
    EXPECT_FAILS_WITH(ListFields(textProject(s.write(QStringLiteral("u16.csv"),
                                                     "\xFF\xFE"
                                                     "a\0,\0b\0"),
                                             true)),
                      ErrorNumber::CannotOpen);
    EXPECT_FAILS_WITH(ListFields(textProject(s.path(), true)), ErrorNumber::CannotOpen); // a folder
}

TEST(TextSource, AQuoteInsideAnUnquotedFieldIsPartOfTheValue)
{
    // Seconds and inches marks, as exports that never quote write them.
    const RunResult r = readAllRecords(textProject(csv("stray_quotes.csv"), true));
    ASSERT_FALSE(r.failure) << r.failure->description.toStdString();
    EXPECT_EQ(r.columns, names({"Email", "Place", "Latitude", "Longitude", "Height"}));
    ASSERT_EQ(r.count, 3);
    ASSERT_EQ(r.rows.size(), 3u);
    // A quote opens a quoted field only at the field's start. In 37°20'10.1"N it comes after other
    // characters, so it is kept and the next comma still ends the field.
    EXPECT_EQ(r.rows[0],
              (Row {text("ann@example.org"), text("San Jose"), text("37°20'10.1\"N"), text("121°53'26.0\"W"),
                    text("5'7\"")}));
    // Proper quoting still works in the same file: the comma inside the quotes does not split the
    // place.
    EXPECT_EQ(r.rows[2],
              (Row {text("cy@example.org"), text("Quoted, properly"), text("37°36'37.8\"N"), text("122°22'30.5\"W"),
                    text("5'11\"")}));
}

TEST(TextSource, AQuotedFieldThatNeverClosesFailsWithTheLineItBeginsOn)
{
    Scratch s;
    const QString file = s.write(QStringLiteral("open.csv"),
                                 "Email,Note\r\nann@example.org,5'7\"\r\nbob@example.org,\"never closed\r\nmore\r\n");
    auto fields = ListFields(textProject(file, true)); // the header alone reads
    ASSERT_TRUE(fields);
    EXPECT_EQ(*fields, names({"Email", "Note"}));

    auto source = RecordSource::create(textProject(file, true));
    ASSERT_TRUE(source->Open());
    // Counting has to go through the whole file, so it meets the open quote that Open did not
    // reach.
    auto count = source->CountRecords();
    EXPECT_FAILS_WITH(count, ErrorNumber::CannotOpen);
    EXPECT_TRUE(count.error().description.contains(QStringLiteral("line 3")))
        << count.error().description.toStdString();

    // The records before it are handed out; the failure comes where the file stops being readable.
    ASSERT_TRUE(source->OpenRecords());
    // OpenRecords already stands on the first record, so its value is read without a MoveNext, and
    // the failed count before it does not get in the way.
    EXPECT_EQ(source->Value(QStringLiteral("Note")).value(), text("5'7\""));
    // Moving on must fail, not report the end of the records, or a run would take the file for
    // complete after one record.
    auto moved = source->MoveNext();
    EXPECT_FAILS_WITH(moved, ErrorNumber::CannotOpen);
}

TEST(TextSource, RepeatedAndBlankHeaderNamesAreMadeDistinct)
{
    Scratch s;
    const QString file = s.write(QStringLiteral("colours.csv"), "RED,RED,RED1,,F4\r\na,b,c,d,e\r\n");
    const RunResult r = readAllRecords(textProject(file, true));
    ASSERT_FALSE(r.failure);
    // The second RED cannot become RED1, since the third header has that name, so it becomes RED2.
    // The blank fourth header takes F4 from its position, and the fifth, itself called F4, has to
    // give way and becomes F41.
    EXPECT_EQ(r.columns, names({"RED", "RED2", "RED1", "F4", "F41"}));
    EXPECT_EQ(r.rows, std::vector<Row>({Row {text("a"), text("b"), text("c"), text("d"), text("e")}}));
}

// A schema.ini beside the file: delimiter, character set and header line, as the Jet text driver.
struct SchemaCase
{
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    const char* schema; // the section for the file; "" for no schema.ini at all
    // What the project says about a header line; a ColNameHeader in the schema wins over it.
    bool projectHeaders;
    const char* file; // the text file's bytes
    std::vector<const char*> columns;
    std::vector<const char*> firstRecord;
};

class TextSchema : public ::testing::TestWithParam<SchemaCase>
{
};

TEST_P(TextSchema, IsHonoured)
{
    const SchemaCase& c = GetParam();
    Scratch s;
    const QString file = s.write(QStringLiteral("List.txt"), QByteArray(c.file));
    // The file name and the section name differ in case from what is looked up, so both must be
    // matched without regard to case. The section for another file comes first, so taking the
    // first section found would split at tabs and fail.
    if (*c.schema) {
        s.write(QStringLiteral("Schema.INI"),
                QByteArray("[other.csv]\r\nFormat=TabDelimited\r\n\r\n[list.TXT]\r\n") + c.schema);
    }
    const RunResult r = readAllRecords(textProject(file, c.projectHeaders));
    ASSERT_FALSE(r.failure) << r.failure->description.toStdString();
    QStringList columns;
    for (const char* n : c.columns) {
        columns << QString::fromUtf8(n);
    }
    EXPECT_EQ(r.columns, columns);
    ASSERT_FALSE(r.rows.empty());
    Row first;
    for (const char* v : c.firstRecord) {
        first.push_back(text(v));
    }
    EXPECT_EQ(r.rows[0], first);
}

// Cases come in pairs that differ in one thing. The bytes a;b,c split into "a;b" and "c" at the
// comma, but into "a" and "b,c" at the semicolon. The bytes C3 BC are ü as UTF-8 and Ã¼ as ANSI.
// The two header cases each contradict the project's setting, and the last one also writes its
// keys in lower case.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextSchema,
    ::testing::Values(
        SchemaCase {"NoSchemaKeepsTheComma", "", true, "a;b,c\r\n1;2,3\r\n", {"a;b", "c"}, {"1;2", "3"}},
        SchemaCase {"Semicolon", "Format=Delimited(;)\r\n", true, "a;b,c\r\n1;2,3\r\n", {"a", "b,c"}, {"1", "2,3"}},
        SchemaCase {"Tab", "Format=TabDelimited\r\n", true, "a\tb\r\n1\t2\r\n", {"a", "b"}, {"1", "2"}},
        SchemaCase {"Utf8Always", "CharacterSet=65001\r\n", true, "n\r\nM\xC3\xBCller\r\n", {"n"}, {"Müller"}},
        SchemaCase {"AnsiAlways", "CharacterSet=ANSI\r\n", true, "n\r\nM\xC3\xBCller\r\n", {"n"}, {"MÃ¼ller"}},
        SchemaCase {
            "HeaderLineOverridesTheProject", "ColNameHeader=True\r\n", false, "a,b\r\n1,2\r\n", {"a", "b"}, {"1", "2"}},
        SchemaCase {"NoHeaderLine",
                    "colnameheader=false\r\nformat=delimited(|)\r\n",
                    true,
                    "a|b\r\n1|2\r\n",
                    {"F1", "F2"},
                    {"a", "b"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextSource, ASemicolonExportFromAEuropeanSpreadsheetReadsAsColumns)
{
    // A Dutch bank export: semicolons between the fields, a decimal comma inside one.
    Scratch s;
    // Copied under a new name into the scratch folder, so that a schema.ini can be put beside it
    // without touching the test data.
    const QString file = s.write(QStringLiteral("rejects.csv"), readAll(csv("duckdb_rejects_sniffer.csv")));
    const RunResult comma = readAllRecords(textProject(file, true));
    ASSERT_FALSE(comma.failure);
    // Without a schema only the commas split the header, so far fewer than the 25 real columns
    // appear.
    EXPECT_LT(comma.columns.size(), 5);

    s.write(QStringLiteral("schema.ini"), "[rejects.csv]\r\nFormat=Delimited(;)\r\nColNameHeader=True\r\n");
    // The project says there is no header line; the names below can only come from
    // ColNameHeader=True.
    const RunResult r = readAllRecords(textProject(file, false));
    ASSERT_FALSE(r.failure) << r.failure->description.toStdString();
    EXPECT_EQ(r.columns.size(), 25);
    EXPECT_TRUE(r.columns.contains(QStringLiteral("Transactiebedrag")))
        << r.columns.join(QLatin1Char('|')).toStdString();
    ASSERT_EQ(r.rows.size(), 1u);
    // With the semicolon as delimiter the decimal comma no longer splits the amount.
    EXPECT_TRUE(std::find(r.rows[0].begin(), r.rows[0].end(), text("123,45")) != r.rows[0].end());
}

TEST(TextSource, ASchemaIniKeyThatCannotBeHonouredFailsTheOpen)
{
    Scratch s;
    const QString file = s.write(QStringLiteral("fixed.txt"), "abc123\r\n");
    for (const char* key :
         {"Format=FixedLength", "CharacterSet=99999", "ColNameHeader=Maybe", "Format=Delimited(\")"}) {
        s.write(QStringLiteral("schema.ini"), QByteArray("[fixed.txt]\r\n") + key + "\r\n");
        auto fields = ListFields(textProject(file, true));
        EXPECT_FAILS_WITH(fields, ErrorNumber::CannotOpen);
        // The message has to name schema.ini, so a failure over the text file itself would not
        // pass.
        EXPECT_TRUE(fields.error().description.contains(QStringLiteral("schema.ini"))) << key;
    }
}

TEST(TextSource, ValueOfAColumnThatDoesNotExistFailsAndLookupIgnoresCase)
{
    auto source = RecordSource::create(textProject(csv("duckdb_people.csv"), true));
    EXPECT_FAILS_WITH(source->CountRecords(), ErrorNumber::CannotOpen); // not open yet
    ASSERT_TRUE(source->Open());
    ASSERT_TRUE(source->OpenRecords());
    ASSERT_FALSE(source->Eof());
    EXPECT_EQ(source->Value(QStringLiteral("region")).value(), text("West"));
    // An unknown column is reported as such only while a record is current; after Close even an
    // existing column gives NoCurrentRecord.
    EXPECT_FAILS_WITH(source->Value(QStringLiteral("Email")), ErrorNumber::ItemNotFound);
    source->Close();
    source->Close(); // twice is harmless
    EXPECT_TRUE(source->Eof());
    EXPECT_FAILS_WITH(source->Value(QStringLiteral("Region")), ErrorNumber::NoCurrentRecord);
}

TEST(TextSource, RelativeAndRootPathsOpenTheFileItself)
{
    Scratch s;
    s.write(QStringLiteral("list.csv"), "Email\nx@example.org\n");
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(s.path()));
    // The blanks around the name must be trimmed before the path is resolved against the current
    // folder.
    auto fields = ListFields(textProject(QStringLiteral(" list.csv "), true));
    // The current folder belongs to the whole process, and a failed ASSERT leaves the test at
    // once, so it is put back before the result is checked.
    QDir::setCurrent(before);
    ASSERT_TRUE(fields) << fields.error().description.toStdString();
    EXPECT_EQ(*fields, names({"Email"}));
}

TEST(TextSource, CancelledListingStopsBeforeOpening)
{
    // Set before the call, and the file is a good one, so Cancelled can only come from the flag.
    auto cancel = std::make_shared<std::atomic_bool>(true);
    EXPECT_FAILS_WITH(ListFields(textProject(csv("duckdb_people.csv"), true), {}, cancel), ErrorNumber::Cancelled);
}
