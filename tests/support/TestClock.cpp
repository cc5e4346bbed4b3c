/*
 * Keeps a settable time behind a mutex, so one thread can read it or sleep while another moves it.
 * Sleeping adds to both the time and the slept total; set and advance leave the total alone.
 */
#include "TestClock.h"

TestClock::TestClock(const QDateTime& start)
    : m_now(start)
{
    Clock::setInstance(this);
}

TestClock::~TestClock()
{
    Clock::setInstance(nullptr);
}

QDateTime TestClock::now() const
{
    QMutexLocker lock(&m_mutex);
    return m_now;
}

void TestClock::sleepFor(std::chrono::milliseconds d)
{
    QMutexLocker lock(&m_mutex);
    m_now = m_now.addMSecs(d.count());
    m_slept += d;
}

void TestClock::set(const QDateTime& t)
{
    QMutexLocker lock(&m_mutex);
    m_now = t;
}

void TestClock::advance(std::chrono::milliseconds d)
{
    QMutexLocker lock(&m_mutex);
    m_now = m_now.addMSecs(d.count());
}

std::chrono::milliseconds TestClock::slept() const
{
    QMutexLocker lock(&m_mutex);
    return m_slept;
}
