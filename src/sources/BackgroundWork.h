#pragma once

#include <QObject>

#include <functional>
#include <memory>

// Work that runs on threads of its own, each result handed back to one QObject as a queued call on
// that object's thread. Nobody ever waits for the work: when the owner goes away, the results still
// to come are dropped and the threads end by themselves (a login that never answers ends at its
// time-out), so closing the window never waits for a listing or a scan in flight.
class BackgroundWork
{
public:
    explicit BackgroundWork(QObject* receiver);
    ~BackgroundWork();
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;

    // Runs `work` on a new thread and later calls `done` with its result on the receiver's thread,
    // unless the receiver has gone by then. False when no thread could be started.
    template <typename R> bool run(std::function<R()> work, std::function<void(R)> done)
    {
        return start([work = std::move(work), done = std::move(done)](const Post& post) {
            auto result = std::make_shared<R>(work());
            post([done, result] { done(std::move(*result)); });
        });
    }

    // Threads of any owner still at work (for the benchmarks and the tests).
    static int threadsRunning();

private:
    using Post = std::function<void(std::function<void()>)>;
    struct Guard;

    bool start(std::function<void(const Post&)> body);

    std::shared_ptr<Guard> m_guard;
};
