#include "BackgroundWork.h"

#include <QMetaObject>

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

namespace {
std::atomic_int s_running {0};
}

// The receiver as the threads see it: cleared under the mutex when the owner goes away, so a
// thread either posts while the receiver still exists (Qt drops the posted call if the receiver is
// deleted before it runs) or finds it gone.
struct BackgroundWork::Guard
{
    std::mutex mutex;
    QObject* receiver = nullptr;

    void post(std::function<void()> call)
    {
        std::lock_guard lock(mutex);
        if (receiver != nullptr) {
            QMetaObject::invokeMethod(receiver, std::move(call), Qt::QueuedConnection);
        }
    }
};

BackgroundWork::BackgroundWork(QObject* receiver)
    : m_guard(std::make_shared<Guard>())
{
    m_guard->receiver = receiver;
}

BackgroundWork::~BackgroundWork()
{
    std::lock_guard lock(m_guard->mutex);
    m_guard->receiver = nullptr;
}

bool BackgroundWork::start(std::function<void(const Post&)> body)
{
    std::shared_ptr<Guard> guard = m_guard;
    ++s_running;
    try {
        std::thread([guard, body = std::move(body)] {
            body([guard](std::function<void()> call) { guard->post(std::move(call)); });
            --s_running;
        }).detach();
    } catch (const std::system_error&) {
        --s_running;
        return false;
    }
    return true;
}

int BackgroundWork::threadsRunning()
{
    return s_running.load();
}
