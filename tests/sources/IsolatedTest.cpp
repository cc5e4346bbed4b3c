#include "sources/Isolated.h"

#include "SourceTestUtil.h"

#include <csignal>
#include <thread>

using namespace std::chrono_literals;

TEST(Isolated, AnswersAndFailuresComeBackWhole)
{
    const QByteArray big(300000, 'x'); // more than a pipe holds at once
    auto value = runIsolated([&]() -> Result<QByteArray> { return big; }, 10s, QStringLiteral("test reader"));
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, big);

    auto failure
        = runIsolated([]() -> Result<QByteArray> { return fail(ErrorNumber::NoSuchTable, QStringLiteral("no")); }, 10s,
                      QStringLiteral("test reader"));
    EXPECT_FAILS_WITH(failure, ErrorNumber::NoSuchTable);
    EXPECT_EQ(failure.error().description, QStringLiteral("no"));
}

TEST(Isolated, ACrashOrAHangEndsOnlyTheChild)
{
    auto crashed = runIsolated(
        []() -> Result<QByteArray> {
            std::raise(SIGKILL);
            return QByteArray();
        },
        10s, QStringLiteral("test reader"));
    EXPECT_FAILS_WITH(crashed, ErrorNumber::CannotOpen);
    EXPECT_TRUE(crashed.error().description.contains(QStringLiteral("test reader")));

    const auto start = std::chrono::steady_clock::now();
    auto hung = runIsolated(
        []() -> Result<QByteArray> {
            std::this_thread::sleep_for(60s);
            return QByteArray();
        },
        1s, QStringLiteral("test reader"));
    EXPECT_FAILS_WITH(hung, ErrorNumber::CannotOpen);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

    // A listing whose inputs changed is abandoned at once.
    auto cancel = std::make_shared<std::atomic_bool>(false);
    std::thread canceller([cancel] {
        std::this_thread::sleep_for(200ms);
        cancel->store(true);
    });
    const auto begun = std::chrono::steady_clock::now();
    auto abandoned = runIsolated(
        []() -> Result<QByteArray> {
            std::this_thread::sleep_for(60s);
            return QByteArray();
        },
        30s, QStringLiteral("test reader"), cancel);
    canceller.join();
    EXPECT_FAILS_WITH(abandoned, ErrorNumber::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s);
}
