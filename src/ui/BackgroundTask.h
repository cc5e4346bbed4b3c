#pragma once

#include <QObject>

#include <functional>
#include <thread>
#include <utility>

// One piece of work the window hands to a thread of its own (reading a record source, say), so the
// window never waits on it: the result comes back to `done` on the window's thread. The task is a
// child of the object it works for; if that goes away first, the work is waited for and its result
// dropped. A finished task deletes itself.
class BackgroundTask : public QObject
{
    Q_OBJECT

public:
    explicit BackgroundTask(QObject* parent);
    ~BackgroundTask() override; // waits for the work

    template <typename Work, typename Done> void run(Work work, Done done)
    {
        m_thread = std::thread([this, work = std::move(work), done = std::move(done)]() mutable {
            auto result = work();
            QMetaObject::invokeMethod(
                this,
                [this, done = std::move(done), result = std::move(result)]() mutable {
                    done(std::move(result));
                    deleteLater();
                },
                Qt::QueuedConnection);
        });
    }

private:
    std::thread m_thread;
};
