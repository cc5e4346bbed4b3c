#pragma once

#include "base/Clock.h"

#include <QMutex>

#include <atomic>

// A clock the test sets; sleeping advances it at once instead of waiting. Installs itself as the
// program's clock for its lifetime.
class TestClock : public Clock
{
public:
    explicit TestClock(const QDateTime& start = QDateTime(QDate(2026, 12, 15), QTime(14, 30, 5)));
    ~TestClock() override;

    QDateTime now() const override;
    void sleepFor(std::chrono::milliseconds d) override;

    void set(const QDateTime& t);
    void advance(std::chrono::milliseconds d);
    // Total time spent in sleepFor since construction.
    std::chrono::milliseconds slept() const;

private:
    mutable QMutex m_mutex;
    QDateTime m_now;
    std::chrono::milliseconds m_slept {0};
};
