#include "support/TestClock.h"

#include <gtest/gtest.h>

TEST(Clock, TestClockReplacesTheProgramClockAndSleepsInstantly)
{
    const QDateTime start(QDate(2026, 12, 31), QTime(23, 59, 58));
    {
        TestClock clock(start);
        EXPECT_EQ(Clock::instance().now(), start);
        Clock::instance().sleepFor(std::chrono::seconds(5));
        EXPECT_EQ(Clock::instance().now(), start.addSecs(5));
        EXPECT_EQ(clock.slept(), std::chrono::seconds(5));
    }
    // Once the test clock is gone the system clock is back.
    EXPECT_LE(qAbs(Clock::instance().now().secsTo(QDateTime::currentDateTime())), 2);
}
