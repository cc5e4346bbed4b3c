#pragma once

#include <memory>
#include <mutex>

// The latest value of something the window edits (the message, the settings), handed across
// threads as immutable snapshots. The window publishes a new snapshot whenever a value changes; a
// run takes the latest one each time it needs it and keeps it for as long as it uses it, so an
// edit never changes a message that is already being built.
template <typename T> class SnapshotFeed
{
public:
    explicit SnapshotFeed(T initial = T {})
        : m_latest(std::make_shared<const T>(std::move(initial)))
    {
    }

    void publish(T value)
    {
        auto snapshot = std::make_shared<const T>(std::move(value));
        std::lock_guard lock(m_mutex);
        m_latest = std::move(snapshot);
    }

    std::shared_ptr<const T> latest() const
    {
        std::lock_guard lock(m_mutex);
        return m_latest;
    }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const T> m_latest;
};
