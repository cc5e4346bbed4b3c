/*
 * Pins down the CSV text made for whole records and for single fields: records end in CR LF, and a
 * field holding a comma, a quote or a line break is quoted.
 */
#include "logs/CsvWriter.h"

#include <gtest/gtest.h>

TEST(CsvWriter, WritesRfc4180AndTellsNullFromEmptyText)
{
    QString text;
    QTextStream out(&text);
    CsvWriter csv(out);
    csv.writeRecord(QStringList {QStringLiteral("Email"), QStringLiteral("Name, first"), QStringLiteral("Note")});
    // A missing value leaves nothing between its commas, while empty text becomes a pair of
    // quotes, which keeps the two apart.
    csv.writeRecord(std::vector<std::optional<QString>> {QStringLiteral("ann@example.org"), std::nullopt, QString()});
    csv.writeRecord(QStringList {QStringLiteral("5'7\""), QStringLiteral("two\r\nlines"), QStringLiteral(" blank ")});
    out.flush();
    EXPECT_EQ(text,
              QStringLiteral("Email,\"Name, first\",Note\r\n"
                             "ann@example.org,,\"\"\r\n"
                             "\"5'7\"\"\",\"two\r\nlines\", blank \r\n"));
}

TEST(CsvWriter, OneField)
{
    EXPECT_EQ(CsvWriter::field(std::nullopt), QString());
    EXPECT_EQ(CsvWriter::field(QString()), QStringLiteral("\"\""));
    EXPECT_EQ(CsvWriter::field(QStringLiteral("a\"b")), QStringLiteral("\"a\"\"b\""));
    EXPECT_EQ(CsvWriter::field(QStringLiteral("Müller")), QStringLiteral("Müller"));
}
