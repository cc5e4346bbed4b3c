/*
 * Feeds server settings, as a user might type them, to SmtpServerAddress::parse and checks the
 * parts it finds or its refusal. Each row of the table holds one text and the expected host, port,
 * TLS mode, URL and loopback answer. The single test body takes one of two paths: a refused
 * setting must carry an error description, an accepted one must match in all five parts. A new
 * form of the setting needs only a new row.
 */
#include "mail/SmtpServerAddress.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// When host is null the test returns before it compares the fields that follow, so their values in
// such a row are mere fillers.
struct ServerCase
{
    const char* setting;
    const char* host; // nullptr: refused
    int port;
    bool implicitTls;
    const char* url;
    bool loopback;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// ServerCase.
void PrintTo(const ServerCase& c, std::ostream* os)
{
    *os << nameText(QString::fromUtf8(c.setting));
}

class SmtpServerAddressTest : public ::testing::TestWithParam<ServerCase>
{
};

TEST_P(SmtpServerAddressTest, ParsesTheFormsOfTheSetting)
{
    const ServerCase& c = GetParam();
    const auto server = SmtpServerAddress::parse(QString::fromUtf8(c.setting));
    // A refused setting has no value to dereference, so this branch must return before the checks
    // on the parts below.
    if (!c.host) {
        ASSERT_FALSE(server.has_value()) << c.setting;
        EXPECT_FALSE(server.error().description.isEmpty());
        return;
    }
    // The streamed text is evaluated only when the assertion fails, which is why error() may be
    // called here although a parsed setting holds no error.
    ASSERT_TRUE(server.has_value()) << c.setting << ": " << server.error().description.toStdString();
    EXPECT_EQ(server->host(), QString::fromUtf8(c.host));
    EXPECT_EQ(server->port(), c.port);
    EXPECT_EQ(server->implicitTls(), c.implicitTls);
    EXPECT_EQ(server->url(), QByteArray(c.url));
    EXPECT_EQ(server->isLoopback(), c.loopback);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SmtpServerAddressTest,
    ::testing::Values(
        ServerCase {"mail.example.com", "mail.example.com", 25, false, "smtp://mail.example.com:25/", false},
        ServerCase {" mail.example.com:587 ", "mail.example.com", 587, false, "smtp://mail.example.com:587/", false},
        ServerCase {"smtp://mail.example.com", "mail.example.com", 25, false, "smtp://mail.example.com:25/", false},
        ServerCase {"SMTP://mail.example.com:2525/", "mail.example.com", 2525, false, "smtp://mail.example.com:2525/",
                    false},
        ServerCase {"smtps://mail.example.com", "mail.example.com", 465, true, "smtps://mail.example.com:465/", false},
        ServerCase {"smtps://mail.example.com:1465", "mail.example.com", 1465, true, "smtps://mail.example.com:1465/",
                    false},
        ServerCase {"localhost", "localhost", 25, false, "smtp://localhost:25/", true},
        ServerCase {"LocalHost:2525", "LocalHost", 2525, false, "smtp://LocalHost:2525/", true},
        ServerCase {"127.0.0.1:2525", "127.0.0.1", 2525, false, "smtp://127.0.0.1:2525/", true},
        ServerCase {"127.45.6.7", "127.45.6.7", 25, false, "smtp://127.45.6.7:25/", true},
        ServerCase {"[::1]:2525", "::1", 2525, false, "smtp://[::1]:2525/", true},
        ServerCase {"::1", "::1", 25, false, "smtp://[::1]:25/", true},
        ServerCase {"smtps://[2001:db8::5]", "2001:db8::5", 465, true, "smtps://[2001:db8::5]:465/", false},
        ServerCase {"128.0.0.1", "128.0.0.1", 25, false, "smtp://128.0.0.1:25/", false},
        ServerCase {"localhost.example.com", "localhost.example.com", 25, false, "smtp://localhost.example.com:25/",
                    false},
        ServerCase {"127.0.0.1.example.com", "127.0.0.1.example.com", 25, false, "smtp://127.0.0.1.example.com:25/",
                    false},
        ServerCase {"", nullptr, 0, false, "", false}, ServerCase {"   ", nullptr, 0, false, "", false},
        ServerCase {"http://mail.example.com", nullptr, 0, false, "", false},
        ServerCase {"mail.example.com:", nullptr, 0, false, "", false},
        ServerCase {"mail.example.com:0", nullptr, 0, false, "", false},
        ServerCase {"mail.example.com:70000", nullptr, 0, false, "", false},
        ServerCase {"mail.example.com:25x", nullptr, 0, false, "", false},
        ServerCase {"user@mail.example.com", nullptr, 0, false, "", false},
        ServerCase {"smtp://mail.example.com/path", nullptr, 0, false, "", false},
        ServerCase {"mail.example.com\r\nQUIT", nullptr, 0, false, "", false},
        ServerCase {"[mail.example.com]:25", nullptr, 0, false, "", false},
        ServerCase {"[::1", nullptr, 0, false, "", false}));

} // namespace
