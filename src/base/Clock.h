#pragma once

#include <QDateTime>

#include <chrono>

// The program's only source of the time of day. Tests replace it with a clock they set and
// whose waits return at once, so delays and log stamps are tested without sleeping.
class Clock
{
public:
    virtual ~Clock() = default;

    virtual QDateTime now() const = 0;
    // Blocks the calling thread for `d`. A test clock advances its time instead and returns at once.
    virtual void sleepFor(std::chrono::milliseconds d) = 0;

    // The clock in use; the system clock unless a test installed another.
    static Clock& instance();
    static void setInstance(Clock* clock); // nullptr restores the system clock
};

class SystemClock : public Clock
{
public:
    QDateTime now() const override;
    void sleepFor(std::chrono::milliseconds d) override;
};
