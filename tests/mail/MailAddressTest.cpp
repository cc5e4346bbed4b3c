/*
 * Runs MailAddress::parseSingle over a table of inputs and checks either the mailbox it returns or
 * the error that refuses it. One parameterized test serves both outcomes: the expected column of a
 * row decides which branch runs. A separate test pins down oneLine, which blanks control
 * characters one for one.
 */
#include "mail/MailAddress.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

struct AddressCase
{
    const char* input;
    const char* expected; // nullptr: refused
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AddressCase; without it a failing row would be shown as raw bytes.
void PrintTo(const AddressCase& c, std::ostream* os)
{
    *os << nameText(QString::fromUtf8(c.input));
}

class MailAddressTest : public ::testing::TestWithParam<AddressCase>
{
};

TEST_P(MailAddressTest, AcceptsOneMailboxAndRefusesEverythingElse)
{
    const AddressCase& c = GetParam();
    const auto parsed = MailAddress::parseSingle(QString::fromUtf8(c.input));
    if (c.expected) {
        // The streamed text is evaluated only on failure, so error() is not called on a result
        // that holds a value.
        ASSERT_TRUE(parsed.has_value()) << c.input << ": " << parsed.error().description.toStdString();
        EXPECT_EQ(*parsed, QString::fromUtf8(c.expected));
    } else {
        ASSERT_FALSE(parsed.has_value()) << c.input << " was taken as " << parsed->toStdString();
        EXPECT_EQ(parsed.error().number, ErrorNumber::InvalidArgument);
        // The reason is one readable line, whatever the address held.
        EXPECT_FALSE(parsed.error().description.contains(QLatin1Char('\r')));
        EXPECT_FALSE(parsed.error().description.contains(QLatin1Char('\n')));
        EXPECT_TRUE(parsed.error().description.startsWith(QStringLiteral("The address \"")));
    }
}

// Outer blanks and tabs are trimmed, but a trailing CR is refused, as is a tab inside the domain.
// A comma or @ is accepted inside a quoted local part and refused outside it.
INSTANTIATE_TEST_SUITE_P(
    Addresses, MailAddressTest,
    ::testing::Values(
        AddressCase {"jane@example.com", "jane@example.com"},
        AddressCase {"  jane.doe+news@mail.example.com\t", "jane.doe+news@mail.example.com"},
        AddressCase {"o'brien@example.ie", "o'brien@example.ie"},
        AddressCase {"\"john smith\"@example.com", "\"john smith\"@example.com"},
        AddressCase {"\"a,b@c\"@example.com", "\"a,b@c\"@example.com"},
        AddressCase {"user@[192.0.2.1]", "user@[192.0.2.1]"},
        AddressCase {"jörg@bücher.example", "jörg@bücher.example"}, AddressCase {"", nullptr},
        AddressCase {"   ", nullptr}, AddressCase {"jane@example.com\r\nBcc: spy@example.net", nullptr},
        AddressCase {"jane@example.com\nspy@example.net", nullptr}, AddressCase {"jane@example.com\r", nullptr},
        AddressCase {"jane@example.com, spy@example.net", nullptr},
        AddressCase {"jane@example.com,spy@example.net", nullptr},
        AddressCase {"jane@example.com;spy@example.net", nullptr},
        AddressCase {"jane@example.com spy@example.net", nullptr}, AddressCase {"jane@spy@example.net", nullptr},
        AddressCase {"Jane <jane@example.com>", nullptr}, AddressCase {"<jane@example.com>", nullptr},
        AddressCase {"jane@example.com>", nullptr}, AddressCase {"jane@example.com> NOTIFY=NEVER", nullptr},
        AddressCase {"<spy@example.net>jane@example.com", nullptr}, AddressCase {"\"unclosed@example.com", nullptr},
        AddressCase {"@example.com", nullptr}, AddressCase {"jane@", nullptr}, AddressCase {"jane", nullptr},
        AddressCase {"jane@exa\tmple.com", nullptr}, AddressCase {"jane@example.com\x01", nullptr}));

TEST(MailAddressOneLine, TurnsEveryControlCharacterIntoABlank)
{
    // Seven characters go in and seven come out: CR and LF each become a blank, which leaves two
    // between a and b.
    EXPECT_EQ(MailAddress::oneLine(QStringLiteral("a\r\nb\tc\x01")), QStringLiteral("a  b c "));
    EXPECT_EQ(MailAddress::oneLine(QStringLiteral("Grüße")), QStringLiteral("Grüße"));
}

} // namespace
