/*
 * Tests server discovery in three stages: reading the target setting, taking server names out of
 * one answer, and scanning real sockets. The first two are tables of cases run through a pure
 * function. The scans start SqlBrowserResponder objects, put their addresses through
 * parseScanTargets as a setting would be, and hand the targets to EnumSQLServers with a time
 * window. The responders must outlive the scan, and they count the requests they receive.
 */
#include "sources/SqlServerDiscovery.h"

#include "SourceTestUtil.h"
#include "support/SqlBrowserResponder.h"

#include <gtest/gtest.h>

// The scan against SQL Server Browsers answering on loopback. Every scan here names its targets:
// nothing is ever broadcast from a test.

namespace {

using namespace std::chrono_literals;

struct TargetsCase
{
    const char* name;
    const char* setting;
    std::vector<ScanTarget> targets;
    // Defaults to true, so only the rejected settings spell it out.
    bool valid = true;
};

// GoogleTest finds this by argument type and prints the case name instead of the raw bytes of the
// struct.
void PrintTo(const TargetsCase& c, std::ostream* os)
{
    *os << c.name;
}

class ScanTargetsTest : public ::testing::TestWithParam<TargetsCase>
{
};

TEST_P(ScanTargetsTest, Parse)
{
    const TargetsCase& c = GetParam();
    const auto parsed = parseScanTargets(QString::fromUtf8(c.setting));
    // A rejected setting holds an error and no list, so the test must return before the list is
    // read.
    if (!c.valid) {
        EXPECT_FAILS_WITH(parsed, ErrorNumber::InvalidArgument);
        return;
    }
    ASSERT_TRUE(parsed) << parsed.error().description.toStdString();
    // The targets are compared in order, so they must come out as the setting lists them.
    EXPECT_EQ(std::vector<ScanTarget>(parsed->begin(), parsed->end()), c.targets);
}

ScanTarget at(const char* host, quint16 port)
{
    return ScanTarget {QString::fromUtf8(host), port};
}

// An empty or blank setting is valid and gives no targets, while an empty entry between commas is
// an error. A host without a port gets 1434. Port 65536 is one more than quint16 can hold, and an
// address with several colons is refused because a colon separates host and port.
INSTANTIATE_TEST_SUITE_P(
    Settings, ScanTargetsTest,
    ::testing::Values(TargetsCase {"EmptyBroadcasts", "", {}}, TargetsCase {"BlanksBroadcast", "   ", {}},
                      TargetsCase {"OneTarget", "127.0.0.1:4434", {at("127.0.0.1", 4434)}},
                      TargetsCase {"SeveralWithBlanks",
                                   " 127.0.0.1:4434 , db-2.example.org:1434",
                                   {at("127.0.0.1", 4434), at("db-2.example.org", 1434)}},
                      TargetsCase {"PortLeftOut", "db1", {at("db1", 1434)}},
                      TargetsCase {"PortNotANumber", "db1:x", {}, false}, TargetsCase {"PortZero", "db1:0", {}, false},
                      TargetsCase {"PortTooLarge", "db1:65536", {}, false}, TargetsCase {"NoHost", ":1434", {}, false},
                      TargetsCase {"EmptyEntry", "db1:1434,,db2:1434", {}, false},
                      TargetsCase {"BlankInsideTheHost", "db 1:1434", {}, false},
                      TargetsCase {"Ipv6IsNotTaken", "::1:1434", {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReplyCase
{
    const char* name;
    QByteArray datagram;
    // The expected names in the order of the answer, in lower case and without repeats.
    std::vector<const char*> servers;
};

void PrintTo(const ReplyCase& c, std::ostream* os)
{
    *os << c.name;
}

class BrowserReplyTest : public ::testing::TestWithParam<ReplyCase>
{
};

TEST_P(BrowserReplyTest, ServerNames)
{
    const ReplyCase& c = GetParam();
    QStringList expected;
    for (const char* s : c.servers) {
        expected << QString::fromUtf8(s);
    }
    EXPECT_EQ(serverNamesInReply(c.datagram), expected);
}

QByteArray reply(const char* text)
{
    // QByteArray(text) stops at the first NUL, so this suits plain text only. Datagrams with a
    // zero byte go through raw.
    return SqlBrowserResponder::answer(QByteArray(text));
}

// The bytes of a literal, NULs included.
template <size_t N> QByteArray raw(const char (&bytes)[N])
{
    // N counts the terminating NUL of the literal, which is not part of the datagram.
    return QByteArray(bytes, N - 1);
}

// The raw cases show the framing: a first byte of 5, a length in two bytes with the low one first,
// then the text. A length of 255 exceeds the text that follows, so nothing is read. A length of 15
// ends just after "ServerName;DB1;", so DB1 still counts and DB2 is cut off. Names are lowered
// before they are compared, which makes DB1 with A and db1 with a one server.
INSTANTIATE_TEST_SUITE_P(
    Replies, BrowserReplyTest,
    ::testing::Values(
        ReplyCase {"DefaultInstanceIsTheHostInLowerCase",
                   reply("ServerName;DBHOST;InstanceName;MSSQLSERVER;IsClustered;No;Version;15.0.2000.5;tcp;1433;;"),
                   {"dbhost"}},
        ReplyCase {"NamedInstanceIsHostBackslashInstance",
                   reply("ServerName;DBHOST;InstanceName;SQLEXPRESS;IsClustered;No;Version;15.0;tcp;52000;;"),
                   {"dbhost\\sqlexpress"}},
        ReplyCase {"SeveralInstancesInTheirOrder",
                   reply("ServerName;DB1;InstanceName;MSSQLSERVER;IsClustered;No;Version;15.0;tcp;1433;;"
                         "ServerName;DB1;InstanceName;Reports;IsClustered;No;Version;15.0;tcp;1500;;"),
                   {"db1", "db1\\reports"}},
        ReplyCase {"KeysInAnyCase", reply("servername;Db1;instancename;mssqlserver;;"), {"db1"}},
        ReplyCase {"NoInstanceNameIsTheDefault", reply("ServerName;DB1;Version;8.0;;"), {"db1"}},
        ReplyCase {"SameInstanceTwiceOnce",
                   reply("ServerName;DB1;InstanceName;A;;ServerName;db1;InstanceName;a;;"),
                   {"db1\\a"}},
        ReplyCase {
            "InstanceWithoutServerIsSkipped", reply("InstanceName;A;;ServerName;DB2;InstanceName;B;;"), {"db2\\b"}},
        ReplyCase {"ControlCharactersAreNoName", reply("ServerName;DB\x01X;;ServerName;DB3;;"), {"db3"}},
        ReplyCase {"NotAnAnswer", raw("\x04\x05\x00ServerName;DB1;;"), {}},
        ReplyCase {"LengthBeyondTheDatagram", raw("\x05\xff\x00ServerName;DB1;;"), {}},
        ReplyCase {"TooShort", raw("\x05\x01"), {}}, ReplyCase {"Empty", QByteArray(), {}},
        ReplyCase {"LengthCutsTheText", raw("\x05\x0f\x00ServerName;DB1;;ServerName;DB2;;"), {"db1"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EnumSQLServers, ListsEachServerOnceKeepingTheOrderOfAnAnswer)
{
    SqlBrowserResponder first(reply("ServerName;ALPHA;InstanceName;MSSQLSERVER;IsClustered;No;Version;15.0;tcp;1433;;"
                                    "ServerName;ALPHA;InstanceName;SALES;IsClustered;No;Version;15.0;tcp;1500;;"));
    // The second also answers for ALPHA's default instance (a cluster serving it, say).
    SqlBrowserResponder second(
        reply("ServerName;alpha;InstanceName;MSSQLSERVER;;ServerName;BETA;InstanceName;MSSQLSERVER;;"));
    // A port of 0 would mean the responder is not listening, and the scan would then wait for
    // nothing.
    ASSERT_NE(first.port(), 0);
    ASSERT_NE(second.port(), 0);
    auto targets = parseScanTargets(first.target() + QLatin1Char(',') + second.target());
    ASSERT_TRUE(targets);

    // Both answer: the scan ends as soon as they have, well inside its window.
    auto servers = EnumSQLServers(*targets, 60s);
    ASSERT_TRUE(servers) << servers.error().description.toStdString();
    // One request for each target is enough, even when its answer names several servers.
    EXPECT_EQ(first.requests(), 1);
    EXPECT_EQ(second.requests(), 1);
    // The two answers may come in either order; each server is listed once, and an answer's own
    // order stands whichever came first.
    QStringList sorted = *servers;
    sorted.sort();
    EXPECT_EQ(sorted, names({"alpha", "alpha\\sales", "beta"}));
    // indexOf gives -1 for a missing name, which would pass here. The comparison above already
    // reports that case.
    EXPECT_LT(servers->indexOf(QStringLiteral("alpha")), servers->indexOf(QStringLiteral("alpha\\sales")));
}

TEST(EnumSQLServers, ASilentTargetGivesNoNameOnceTheWindowCloses)
{
    SqlBrowserResponder silent {QByteArray()};
    SqlBrowserResponder talking(reply("ServerName;GAMMA;;"));
    auto targets = parseScanTargets(silent.target() + QLatin1Char(',') + talking.target());
    ASSERT_TRUE(targets);
    // The silent target keeps the scan going for its whole window, so the window is short. Silence
    // is no failure, and the names from the other target are still returned.
    auto servers = EnumSQLServers(*targets, 300ms);
    ASSERT_TRUE(servers) << servers.error().description.toStdString();
    EXPECT_EQ(*servers, names({"gamma"}));
    // Shows that the target was asked and did not answer, rather than being skipped.
    EXPECT_EQ(silent.requests(), 1);
}

TEST(EnumSQLServers, AnUnknownHostFailsAndACancelledScanEnds)
{
    // The top-level domain .invalid is reserved and never resolves, so the lookup fails on any
    // network.
    auto unknown = EnumSQLServers({ScanTarget {QStringLiteral("no-such-host.invalid"), 1434}}, 300ms);
    EXPECT_FAILS_WITH(unknown, ErrorNumber::CannotOpen);

    SqlBrowserResponder silent {QByteArray()};
    // The flag is already set when the scan starts. With a silent target and a window of 60
    // seconds, only the flag can end the scan early, and the result must be Cancelled instead of
    // an empty list.
    auto cancel = std::make_shared<std::atomic_bool>(true);
    EXPECT_FAILS_WITH(EnumSQLServers({ScanTarget {QStringLiteral("127.0.0.1"), silent.port()}}, 60s, cancel),
                      ErrorNumber::Cancelled);
}

} // namespace
