/*
 * Checks the conversion of spreadsheet cells to text: oleDateText for date serials, isDateFormat
 * for telling dates from numbers, and excelNumberText for plain numbers. The first two run over
 * tables of cases through parameterised fixtures that hold no state. The third is tested directly.
 */
#include "sources/CellText.h"

#include <gtest/gtest.h>

namespace {
struct DateCase
{
    double serial;
    const char* text;
};

class OleDate : public ::testing::TestWithParam<DateCase>
{
};
} // namespace

// Excel serials of the 1900 system read as the provider reads them: as OLE Automation dates, so
// the days before March 1900 are one earlier than Excel shows them and its 29 February 1900 (60)
// is the 28th.
TEST_P(OleDate, ConvertsAsTheProviderDoes)
{
    EXPECT_EQ(oleDateText(GetParam().serial), QString::fromUtf8(GetParam().text));
}

// A serial below one with no whole day, 0.25, gives a time alone, and a whole number gives a date
// alone. In a negative serial the fraction still counts forward: -1.25 is one day before
// 1899-12-30 plus a quarter of a day, so 06:00 on the 29th. The last case is a serial of the 1904
// system, moved to the 1900 count by Excel1904Offset.
INSTANTIATE_TEST_SUITE_P(Serials, OleDate,
                         ::testing::Values(DateCase {0, "1899-12-30"}, DateCase {1, "1899-12-31"},
                                           DateCase {59, "1900-02-27"}, DateCase {60, "1900-02-28"},
                                           DateCase {61, "1900-03-01"}, DateCase {2741, "1907-07-03"},
                                           DateCase {73110, "2100-03-01"}, DateCase {0.25, "06:00:00"},
                                           DateCase {38406.5, "2005-02-23 12:00:00"},
                                           DateCase {-1.25, "1899-12-29 06:00:00"},
                                           DateCase {40969 + Excel1904Offset, "2016-03-02"}));

namespace {
// The cases use either a number format id with an empty code, or the id -1 with a code that has to
// decide alone.
struct FormatCase
{
    int id;
    const char* code;
    bool date;
};

class DateFormat : public ::testing::TestWithParam<FormatCase>
{
};
} // namespace

TEST_P(DateFormat, IsToldFromANumberFormat)
{
    EXPECT_EQ(isDateFormat(GetParam().id, QString::fromUtf8(GetParam().code)), GetParam().date)
        << GetParam().id << " " << GetParam().code;
}

// Date letters count only where they are format codes. Those in quotes ("days"), after an
// underscore (_D_M_) or in a colour name ([Red]) do not make a date, while the elapsed hours in
// [h] do.
INSTANTIATE_TEST_SUITE_P(
    Formats, DateFormat,
    ::testing::Values(FormatCase {14, "", true}, FormatCase {22, "", true}, FormatCase {45, "", true},
                      FormatCase {0, "", false}, FormatCase {2, "", false}, FormatCase {49, "", false},
                      FormatCase {-1, "General", false}, FormatCase {-1, "DD/MM/YYYY", true},
                      FormatCase {-1, "DDDD\", \"MMMM\\ DD\", \"YYYY", true}, FormatCase {-1, "HH:MM", true},
                      FormatCase {-1, "[h]:mm:ss", true}, FormatCase {-1, "[$-407]d. mmmm yyyy", true},
                      FormatCase {-1, "#,##0.00\\ \"DM\"", false}, FormatCase {-1, "[Red]-0.00", false},
                      FormatCase {-1, "_-* #,##0.00\\ _D_M_-", false}, FormatCase {-1, "0.00%", false},
                      FormatCase {-1, "#,##0 \"days\"", false}, FormatCase {-1, "@", false}));

TEST(ExcelNumberText, FifteenDigitsAndNoTrailingZero)
{
    EXPECT_EQ(excelNumberText(1.69), QStringLiteral("1.69"));
    // The literal needs 17 digits to be told from 1.69; rounded to 15 it is 1.69 again. In the
    // same way 0.1 + 0.2, which is slightly more than 0.3, gives 0.3.
    EXPECT_EQ(excelNumberText(1.6900000000000002), QStringLiteral("1.69"));
    EXPECT_EQ(excelNumberText(220695536930.0), QStringLiteral("220695536930"));
    EXPECT_EQ(excelNumberText(-100), QStringLiteral("-100"));
    EXPECT_EQ(excelNumberText(0.1 + 0.2), QStringLiteral("0.3"));
}
