/*
 * Checks the source for recordsets saved as XML, in which a schema section declares the columns
 * and a data section holds the rows as attributes. Complete files go through readAllRecords and
 * are compared with literals. Broken ones go through ListFields, which needs the schema, or
 * through RecordSource with Open and then CountRecords, which must read to the end and so finds
 * faults that Open lets pass.
 */
#include "SourceTestUtil.h"

namespace {
QString xml(const char* name)
{
    return testDataPath(QStringLiteral("xml/") + QLatin1String(name));
}

// Start of a recordset with the columns Email and c1, the latter shown as First Name. The xml
// element is left open, so each test adds its own data section and closing tag, or leaves them out
// to make a broken file.
const char* Head = "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882'\n"
                   " xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882'\n"
                   " xmlns:rs='urn:schemas-microsoft-com:rowset' xmlns:z='#RowsetSchema'>\n"
                   "<s:Schema id='RowsetSchema'>\n"
                   " <s:ElementType name='row' content='eltOnly' rs:updatable='true'>\n"
                   "  <s:AttributeType name='Email'/>\n"
                   "  <s:AttributeType name='c1' rs:name='First Name'/>\n"
                   "  <s:extends type='rs:rowbase'/>\n"
                   " </s:ElementType>\n"
                   "</s:Schema>\n";
} // namespace

TEST(XmlSource, ShippersFromTheDocumentation)
{
    const RunResult r = readAllRecords(xmlProject(xml("msdocs_shippers.xml")));
    ASSERT_FALSE(r.failure) << r.failure->description.toStdString();
    EXPECT_EQ(r.columns, names({"ShipperID", "CompanyName", "Phone"}));
    EXPECT_EQ(r.count, 3);
    ASSERT_EQ(r.rows.size(), 3u);
    EXPECT_EQ(r.rows[0], (Row {text("1"), text("Speedy Express"), text("(503) 555-9831")}));
    EXPECT_EQ(r.rows[2][1], text("Federal Shipping"));
}

TEST(XmlSource, AliasedColumnIsNamedByRsName)
{
    const RunResult r = readAllRecords(xmlProject(xml("msdocs_visio_cities_alias.xml")));
    ASSERT_FALSE(r.failure);
    // The name comes from rs:name; the attribute's own name only serves to find the value in a
    // row.
    EXPECT_EQ(r.columns, names({"Cities"}));
    EXPECT_EQ(r.count, 2);
    ASSERT_EQ(r.rows.size(), 2u);
    EXPECT_EQ(r.rows[1], (Row {text("Redmond")}));
}

TEST(XmlSource, PendingChangesAbsentAttributesAndChildRows)
{
    Scratch s;
    const QByteArray body = QByteArray(Head)
        + "<rs:data>\n"
          " <z:row Email='ann@example.org' c1='Ann'/>\n"
          " <z:row c1='No mail'/>\n"
          " <rs:update><rs:original><z:row Email='old@example.org' c1='Bob'/></rs:original>\n"
          "  <z:row Email='bob@example.org'/></rs:update>\n"
          " <rs:insert><z:row Email='cy@example.org' c1='Cy &amp; Co'/><z:row Email='' c1='Di'/></rs:insert>\n"
          " <rs:delete><z:row Email='gone@example.org' c1='Gone'/></rs:delete>\n"
          " <z:row Email='eve@example.org' c1='Eve'><child x='1'/></z:row>\n"
          "</rs:data>\n</xml>\n";
    const RunResult r = readAllRecords(xmlProject(s.write(QStringLiteral("rs.xml"), body)));
    ASSERT_FALSE(r.failure) << r.failure->description.toStdString();
    EXPECT_EQ(r.columns, names({"Email", "First Name"}));
    // Two plain rows, one updated, two inserted and the last one make 6. The deleted row, the
    // original inside the update and the child element are not counted.
    EXPECT_EQ(r.count, 6);
    ASSERT_EQ(r.rows.size(), 6u);
    // An attribute missing from a row is Null, while Email='' two records further down in the
    // insert is an empty text.
    EXPECT_EQ(r.rows[1], (Row {Null, text("No mail")}));
    // The updated row gives only Email, so c1 is filled in from the original: the new address
    // together with the old name, Bob.
    EXPECT_EQ(r.rows[2], (Row {text("bob@example.org"), text("Bob")}));
    EXPECT_EQ(r.rows[3], (Row {text("cy@example.org"), text("Cy & Co")}));
    EXPECT_EQ(r.rows[4], (Row {text(""), text("Di")}));
    EXPECT_EQ(r.rows[5], (Row {text("eve@example.org"), text("Eve")}));
}

TEST(XmlSource, MalformedFileNamesItsLineAndColumn)
{
    auto source = RecordSource::create(xmlProject(xml("msdocs_stores_sales_hierarchical.xml")));
    // Open succeeds although the file is malformed, because the fault lies further down; the count
    // is what reaches it.
    ASSERT_TRUE(source->Open());
    auto count = source->CountRecords();
    EXPECT_FAILS_WITH(count, ErrorNumber::CannotOpen);
    EXPECT_TRUE(count.error().description.contains(QStringLiteral("line 59")))
        << count.error().description.toStdString();
}

TEST(XmlSource, NoDocumentTypeDeclarationIsEverRead)
{
    Scratch s;
    // The entity points to a file that really exists, so the refusal cannot be put down to a
    // missing target.
    const QString secret = s.write(QStringLiteral("secret.txt"), "top secret");
    const QByteArray doc = "<!DOCTYPE xml [<!ENTITY e SYSTEM 'file://" + secret.toUtf8()
        + "'><!ENTITY a 'aaaaaaaaaa'>]>\n" + QByteArray(Head).replace("name='Email'", "name='Email'")
        + "<rs:data><z:row Email='&e;' c1='&a;&a;'/></rs:data></xml>";
    const QString file = s.write(QStringLiteral("dtd.xml"), doc);
    EXPECT_FAILS_WITH(ListFields(xmlProject(file)), ErrorNumber::CannotOpen);
    auto source = RecordSource::create(xmlProject(file));
    ASSERT_TRUE(source->Open());
    // Open alone does not refuse the declaration, so the count has to, just as the listing does.
    EXPECT_FAILS_WITH(source->CountRecords(), ErrorNumber::CannotOpen);
}

TEST(XmlSource, FailuresCarryTheProviderNumbers)
{
    Scratch s;
    EXPECT_FAILS_WITH(ListFields(xmlProject(s.file(QStringLiteral("missing.xml")))), ErrorNumber::NoSuchTable);
    EXPECT_FAILS_WITH(ListFields(xmlProject(s.write(QStringLiteral("zero.xml"), ""))), ErrorNumber::CannotOpen);
    // Well-formed XML is not enough: without a rowset schema there are no columns to list.
    EXPECT_FAILS_WITH(ListFields(xmlProject(s.write(QStringLiteral("plain.xml"), "<root><a/></root>"))),
                      ErrorNumber::CannotOpen);
    // The first 200 bytes end inside the s:Schema start tag, before any column is declared.
    EXPECT_FAILS_WITH(ListFields(xmlProject(s.write(QStringLiteral("cut.xml"), QByteArray(Head).left(200)))),
                      ErrorNumber::CannotOpen);
    // A schema without its data section is not counted as an empty recordset.
    auto source = RecordSource::create(xmlProject(s.write(QStringLiteral("nodata.xml"), QByteArray(Head) + "</xml>")));
    ASSERT_TRUE(source->Open());
    EXPECT_FAILS_WITH(source->CountRecords(), ErrorNumber::CannotOpen);
    // Cut inside the rows: the count refuses what a run would only find half way.
    const QByteArray whole = QByteArray(Head) + "<rs:data><z:row Email='a@example.org'/><z:row Email='b@example.org'/>";
    // Both rows are complete and only the closing tags are missing, so a count that stopped at the
    // last row would wrongly give 2.
    auto cut = RecordSource::create(xmlProject(s.write(QStringLiteral("cutrows.xml"), whole)));
    ASSERT_TRUE(cut->Open());
    EXPECT_FAILS_WITH(cut->CountRecords(), ErrorNumber::CannotOpen);
}
