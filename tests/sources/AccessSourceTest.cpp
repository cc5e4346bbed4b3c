/*
 * Reads Access databases through ListTables, ListFields, RecordSource and readAllRecords, each
 * given the SourceFields that accessProject builds from a file, a table and a password. The
 * databases come from the mdb folder of the test data; further cases are made by changing or
 * cutting bytes and writing the result into a Scratch folder. Successful reads are compared as
 * rows of text or Null. Failures are compared by ErrorNumber and, where several causes share a
 * number, by words in the description. The expected values are tied to the content of the test
 * files, so another file needs other values.
 */
#include "SourceTestUtil.h"

#include <QFile>

#include <algorithm>

namespace {
QString mdb(const char* name)
{
    return testDataPath(QStringLiteral("mdb/") + QLatin1String(name));
}

// Writes `value` over the header bytes at `offset` of a copy of a database. The header is masked
// with a fixed RC4 key stream, so the stored bytes change by the difference of old and new.
QString patchedCopy(const Scratch& s, const QString& from, int offset, const QByteArray& oldPlain,
                    const QByteArray& newPlain)
{
    // The file is changed in memory and written out under a scratch name, so the shared test
    // database keeps its bytes for the other tests.
    QByteArray bytes = readAll(from);
    for (int i = 0; i < oldPlain.size(); ++i) {
        // A stored byte is plain ^ key, so XOR with the old and the new plain byte gives new ^ key
        // without the key being known. Turning E4 into A8 flips the stored byte by 4C, whatever
        // the key byte is. This works only if `oldPlain` is what the file really holds, `newPlain`
        // is at least as long, and the range lies inside the file.
        bytes[offset + i] = static_cast<char>(bytes.at(offset + i) ^ oldPlain.at(i) ^ newPlain.at(i));
    }
    // The name is fixed, so two patched copies in one Scratch would share a path. The tests here
    // make one copy per Scratch.
    return s.write(QStringLiteral("patched.mdb"), bytes);
}
} // namespace

TEST(AccessSource, TablesOfEveryTypeAsText)
{
    const SourceFields p = accessProject(mdb("jackcess_testV1997.mdb"), QStringLiteral("Table1"));
    EXPECT_EQ(ListTables(p).value(), names({"Table1", "Table2", "Table3", "Table4"}));
    const RunResult r = readAllRecords(p);
    // The streamed message is evaluated only when the assertion fails, so `r.failure` is
    // dereferenced only when it holds something.
    ASSERT_FALSE(r.failure) << r.failure->description.toStdString();
    EXPECT_EQ(r.columns, names({"A", "B", "C", "D", "E", "F", "G", "H", "I"}));
    EXPECT_EQ(r.count, 2);
    // This has to be an ASSERT: with fewer rows the indexing below would run past the end.
    ASSERT_EQ(r.rows.size(), 2u);
    // The parentheses round the Row keep the preprocessor from splitting its commas into macro
    // arguments. A date at midnight reads without a time part, and the yes/no column reads as the
    // word False.
    EXPECT_EQ(r.rows[0],
              (Row {text("a"), text("b"), text("0"), text("0"), text("0"), text("0"), text("1981-12-12"), text("0"),
                    text("False")}));
    EXPECT_EQ(r.rows[1],
              (Row {text("abcdefg"), text("hijklmnop"), text("2"), text("222"), text("333333333"), text("444.555"),
                    text("1974-09-21"), text("3.5"), text("True")}));
}

TEST(AccessSource, Access2010DatabasesReadLikeAccess97Ones)
{
    // The same four tables and the same two records as the Access 97 database above.
    const SourceFields p = accessProject(mdb("jackcess_testV2010.accdb"), QStringLiteral("Table1"));
    EXPECT_EQ(ListTables(p).value(), names({"Table1", "Table2", "Table3", "Table4"}));
    const RunResult r = readAllRecords(p);
    ASSERT_FALSE(r.failure) << r.failure->description.toStdString();
    // The Access 97 rows serve as the expected value, so the test above is the one that ties them
    // to literal text; this one shows that both formats give the same strings.
    const RunResult jet3 = readAllRecords(accessProject(mdb("jackcess_testV1997.mdb"), QStringLiteral("Table1")));
    ASSERT_FALSE(jet3.failure);
    EXPECT_EQ(r.columns, jet3.columns);
    EXPECT_EQ(r.count, 2);
    EXPECT_EQ(r.rows, jet3.rows);
    // A database without a password takes any, as the engine does.
    EXPECT_TRUE(ListTables(accessProject(mdb("jackcess_testV2010.accdb"), {}, QStringLiteral("anything"))));
}

TEST(AccessSource, WideEmptyTableStillGivesItsColumns)
{
    // The name is given in square brackets here, while ListTables gives it without them; both
    // forms must lead to the same table.
    const RunResult r = readAllRecords(accessProject(mdb("jackcess_testV1997.mdb"), QStringLiteral("[Table2]")));
    ASSERT_FALSE(r.failure);
    // The column names must come even though there is no record to take them from. An ASSERT is
    // needed because first() must not be called on an empty list.
    ASSERT_EQ(r.columns.size(), 89);
    EXPECT_EQ(r.columns.first(), QStringLiteral("column1"));
    EXPECT_EQ(r.count, 0);
    EXPECT_TRUE(r.rows.empty());
}

TEST(AccessSource, Jet4UnicodeCompressedText)
{
    const RunResult r
        = readAllRecords(accessProject(mdb("jackcess_testUnicodeCompV2003.mdb"), QStringLiteral("table")));
    ASSERT_FALSE(r.failure) << r.failure->description.toStdString();
    ASSERT_EQ(r.count, 8);
    std::vector<QString> values;
    for (const Row& row : r.rows) {
        // A Null becomes an empty string, which equals none of the expected values and has not the
        // length of 255 looked for below.
        values.push_back(row[1].value_or(QString()));
    }
    // The bytes are UTF-8, as QString::fromUtf8 below needs them. A hex escape swallows each hex
    // digit that follows it, so in this literal every escape is followed by a backslash, a space,
    // an apostrophe or the closing quote.
    const char* greek = "\xCF\xB0\xCE\xB1\xE1\xBD\xB6 \xCF\x84\xE1\xBD\xB9\xCF\x84' \xE1\xBC\x90\xCE\xB3\xE1\xBD\xBC "
                        "\xCE\x9A\xE1\xBD\xBB\xCF\xB0\xCE\xBB\xCF\x89\xCF\x80\xCE\xB1"; // polytonic Greek
    for (const char* expected : {"ääkkösiä", "Мир", greek, "漢字仮名交じり文", "ümlaut"}) {
        EXPECT_NE(std::find(values.begin(), values.end(), QString::fromUtf8(expected)), values.end()) << expected;
    }
    // One value holds every code point from U+0001 to U+00FF.
    const auto all = std::find_if(values.begin(), values.end(), [](const QString& v) { return v.size() == 255; });
    // Guards the loop below, which dereferences `all`.
    ASSERT_NE(all, values.end());
    for (int c = 1; c <= 255; ++c) {
        // Code point c stands at index c - 1: U+0001 at 0 and U+00FF at 254. Control characters
        // are therefore checked like letters.
        EXPECT_EQ(all->at(c - 1).unicode(), c);
    }
}

TEST(AccessSource, NullsAndRowsOutOfKeyOrder)
{
    const RunResult r = readAllRecords(accessProject(mdb("jackcess_overflowTestV2003.mdb"), QStringLiteral("Table1")));
    ASSERT_FALSE(r.failure);
    // There is no data2, so positions in a Row and column numbers drift apart: the second value
    // belongs to data3, the eighth to data9.
    EXPECT_EQ(r.columns, names({"data1", "data3", "data4", "data5", "data6", "data7", "data8", "data9", "data10"}));
    ASSERT_EQ(r.count, 7);
    ASSERT_EQ(r.rows.size(), 7u);
    // The rows are looked for anywhere in the result, because a table's rows come in stored order,
    // which need not be that of a key.
    const auto has = [&](const Row& want) { return std::find(r.rows.begin(), r.rows.end(), want) != r.rows.end(); };
    EXPECT_TRUE(has(Row {text("row1col1"), Null, Null, Null, Null, Null, Null, Null, Null}));
    EXPECT_TRUE(has(Row {Null, text("row3col3"), Null, Null, Null, Null, Null, text("row3col9"), Null}));
    EXPECT_TRUE(has(Row {text("row7col1"), Null, Null, Null, Null, text("row7col7"), Null, Null, Null}));
}

TEST(AccessSource, DatabasePasswordIsCheckedAsJetChecksIt)
{
    const QString file = mdb("mdbreader_V2003_with-password.mdb");
    EXPECT_FAILS_WITH(ListTables(accessProject(file, {})), ErrorNumber::LoginFailed);
    // Case counts: the capital P alone turns the right password into a wrong one.
    EXPECT_FAILS_WITH(ListTables(accessProject(file, {}, QStringLiteral("Password"))), ErrorNumber::LoginFailed);
    // The wrong password is reported by Open; create still hands back a source that can be asked
    // to open.
    auto source = RecordSource::create(accessProject(file, QStringLiteral("Table1"), QStringLiteral("wrong")));
    EXPECT_FAILS_WITH(source->Open(), ErrorNumber::LoginFailed);

    // Blanks round the password do not count, so this opens the database although the case
    // difference above did not.
    const RunResult r = readAllRecords(accessProject(file, QStringLiteral("Table1"), QStringLiteral(" password ")));
    ASSERT_FALSE(r.failure) << r.failure->description.toStdString();
    EXPECT_EQ(r.rows,
              std::vector<Row>({{text("1"), text("One")}, {text("2"), text("Two")}, {text("3"), text("Three")}}));

    // A database without a password takes any.
    EXPECT_TRUE(ListTables(accessProject(mdb("jackcess_testV1997.mdb"), {}, QStringLiteral("anything"))));

    // A Jet 3 password is kept as code-page bytes, without the date mask of Jet 4.
    Scratch s;
    // The source file has no password, so the six old bytes are zero and the stored bytes change
    // by the six password characters themselves. Both arrays must stay six bytes long.
    const QString jet3 = patchedCopy(s, mdb("jackcess_testV1997.mdb"), 0x42, QByteArray(6, '\0'), "s3cr;t");
    EXPECT_FAILS_WITH(ListTables(accessProject(jet3, {})), ErrorNumber::LoginFailed);
    EXPECT_TRUE(ListTables(accessProject(jet3, {}, QStringLiteral("s3cr;t"))));
}

TEST(AccessSource, Jet3TextFollowsTheDeclaredCodePage)
{
    // The file declares code page 1252 for text written in GBK: read as the file declares it.
    const RunResult as1252 = readAllRecords(accessProject(mdb("ucanaccess_charsetGBK.mdb"), QStringLiteral("table1")));
    ASSERT_FALSE(as1252.failure);
    ASSERT_EQ(as1252.rows.size(), 1u);
    // The bytes after the letters GBK are B1 E0 C2 EB. Code page 1252 makes one character of each
    // byte, hence four; code page 936 below reads the same bytes as two pairs, hence two.
    EXPECT_EQ(as1252.rows[0][1], text("GBK±àÂë"));

    Scratch s;
    // The code page is a 16-bit number with its low byte first: E4 04 is 0x04E4, or 1252, and A8
    // 03 is 0x03A8, or 936.
    const QString gbk = patchedCopy(s, mdb("ucanaccess_charsetGBK.mdb"), 0x3C, QByteArray("\xE4\x04", 2),
                                    QByteArray("\xA8\x03", 2)); // 1252 -> 936
    const RunResult as936 = readAllRecords(accessProject(gbk, QStringLiteral("table1")));
    ASSERT_FALSE(as936.failure) << as936.failure->description.toStdString();
    ASSERT_EQ(as936.rows.size(), 1u);
    EXPECT_EQ(as936.rows[0][1], text("GBK编码"));
}

TEST(AccessSource, TheSettingsCodePageOverridesTheDeclaredOneForJet3)
{
    SourceSettings settings;
    // The file itself is not patched in this test, so only the setting can make its text read as
    // GBK.
    settings.accessCodePage = 936;
    const SourceFields p = accessProject(mdb("ucanaccess_charsetGBK.mdb"), QStringLiteral("table1"));
    EXPECT_EQ(ListTables(p, settings).value(), names({"table1"}));
    const RunResult r = readAllRecords(p, settings);
    ASSERT_FALSE(r.failure) << r.failure->description.toStdString();
    EXPECT_EQ(r.rows, std::vector<Row>({Row {text("2"), text("GBK编码")}}));

    // Jet 4 text is Unicode: the setting changes nothing there.
    const RunResult unicode
        = readAllRecords(accessProject(mdb("jackcess_testUnicodeCompV2003.mdb"), QStringLiteral("Table")), settings);
    // Read without the setting for comparison. The table is called Table here and table in the
    // earlier test; both spellings find it.
    const RunResult plain
        = readAllRecords(accessProject(mdb("jackcess_testUnicodeCompV2003.mdb"), QStringLiteral("Table")));
    ASSERT_FALSE(unicode.failure);
    EXPECT_EQ(unicode.rows, plain.rows);

    // A code page no converter knows is named, not read as something else.
    settings.accessCodePage = 12345;
    auto unknown = ListTables(p, settings);
    EXPECT_FAILS_WITH(unknown, ErrorNumber::CannotOpen);
    EXPECT_TRUE(unknown.error().description.contains(QStringLiteral("12345")));
}

TEST(AccessSource, OnlyTablesAndSelectQueriesAreOfferedAndQueriesFailClearly)
{
    const SourceFields p = accessProject(mdb("jackcess_queryTestV1997.mdb"), QStringLiteral("SelectQuery"));
    // The saved query is listed after the tables, although asking for its fields fails below.
    EXPECT_EQ(ListTables(p).value(), names({"Table1", "Table2", "Table3", "SelectQuery"}));
    auto fields = ListFields(p);
    EXPECT_FAILS_WITH(fields, ErrorNumber::CannotOpen);
    // CannotOpen also stands for missing and damaged files, so the description has to name the
    // real cause.
    EXPECT_TRUE(fields.error().description.contains(QStringLiteral("saved query")));
    // Crosstab queries are not select queries.
    EXPECT_EQ(ListTables(accessProject(mdb("ucanaccess_pivot.mdb"), {})).value(), names({"t_pivot"}));
}

TEST(AccessSource, EncodedDatabaseAndMemoText)
{
    const RunResult enc = readAllRecords(accessProject(mdb("jackcessencrypt_db-enc.mdb"), QStringLiteral("Table1")));
    ASSERT_FALSE(enc.failure);
    EXPECT_EQ(enc.rows,
              std::vector<Row>({{text("1"), text("hello"), text("0")}, {text("2"), text("world"), text("42")}}));

    auto source = RecordSource::create(accessProject(mdb("jackcess_test2V2003.mdb"), QStringLiteral("MSP_PROJECTS")));
    ASSERT_TRUE(source->Open());
    // The count is available after Open, before OpenRecords has been called; Eof and Value are
    // asked only once the records are open.
    EXPECT_EQ(source->CountRecords().value(), 1);
    ASSERT_TRUE(source->OpenRecords());
    ASSERT_FALSE(source->Eof());
    // Value gives a result around an optional text: the outer value() is for the read itself,
    // value_or for a Null, which would then fail the length check.
    const QString author = source->Value(QStringLiteral("PROJ_PROP_AUTHOR")).value().value_or(QString());
    EXPECT_EQ(author.size(), 348); // a memo stored on its own page
    EXPECT_TRUE(author.startsWith(QStringLiteral("Jon Iles this is a a vawesrasoih")));
    EXPECT_TRUE(author.endsWith(QStringLiteral("jflksjadf as")));
}

TEST(AccessSource, FailuresCarryTheProviderNumbers)
{
    Scratch s;
    const QString file = mdb("jackcess_testV1997.mdb");
    // Tabel1 is close to an existing name but is no table of this file. The database itself opens,
    // so the number is NoSuchTable and not CannotOpen.
    EXPECT_FAILS_WITH(ListFields(accessProject(file, QStringLiteral("Tabel1"))), ErrorNumber::NoSuchTable);
    EXPECT_FAILS_WITH(ListTables(accessProject(s.file(QStringLiteral("none.mdb")), {})), ErrorNumber::CannotOpen);
    // A password is given, yet the file is refused as CannotOpen rather than LoginFailed, and the
    // description must put it down to encryption, not damage.
    auto accdb = ListTables(accessProject(mdb("mdbreader_V2010_with-password.accdb"), {}, QStringLiteral("password")));
    EXPECT_FAILS_WITH(accdb, ErrorNumber::CannotOpen);
    EXPECT_TRUE(accdb.error().description.contains(QStringLiteral("encrypted")));
    EXPECT_FALSE(accdb.error().description.contains(QStringLiteral("damaged")));
    // An Access 2010 database damaged in its catalog is damaged, not encrypted.
    {
        QByteArray bytes = readAll(mdb("jackcess_testV2010.accdb"));
        // Overwrites bytes 8200 to 8263, which start 8 bytes into the third 4096-byte page. The
        // replacement is as long as what it replaces, so all later pages keep their place.
        bytes.replace(2 * 4096 + 8, 64, QByteArray(64, '\xEE'));
        const QString damaged = s.write(QStringLiteral("damaged.accdb"), bytes);
        auto r = ListTables(accessProject(damaged, {}));
        // The listing may succeed in spite of the damage, and then there is nothing to check; only
        // a failure that speaks of encryption is wrong.
        if (!r) {
            EXPECT_FALSE(r.error().description.contains(QStringLiteral("encrypted")))
                << r.error().description.toStdString();
        }
    }

    // A damaged database on which mdbtools itself faults (a wild page number): the fault ends only
    // the reading child process.
    EXPECT_FAILS_WITH(ListTables(accessProject(mdb("damaged_testV1997_mdbtools_fault.mdb"), {})),
                      ErrorNumber::CannotOpen);

    const QByteArray whole = readAll(file);
    // An empty file, a header cut short, a file that ends a little past its middle, and a full
    // page of bytes that are no database must all end in the same error number.
    for (const QByteArray& bytes :
         {QByteArray(), whole.left(100), whole.left(whole.size() / 2 + 1000), QByteArray(4096, 'x')}) {
        const QString bad = s.write(QStringLiteral("bad.mdb"), bytes);
        EXPECT_FAILS_WITH(ListTables(accessProject(bad, {})), ErrorNumber::CannotOpen);
    }
}
