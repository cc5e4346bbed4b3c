/*
 * Passes SIGINT and SIGTERM on to the running SendRun through a global pointer, since a handler of
 * this form receives nothing but the signal number.
 */
#include "StopSignals.h"
#include "engine/SendRun.h"

#include <atomic>
#include <csignal>

namespace {

std::atomic<SendRun*> s_activeRun {nullptr};
static_assert(std::atomic<SendRun*>::is_always_lock_free, "the signal handler reads the active run");

extern "C" void stopOnSignal(int)
{
    if (SendRun* run = s_activeRun.load()) {
        run->requestStop();
    }
}

} // namespace

struct StopOnSignals::Saved
{
    struct sigaction oldInt = {};
    struct sigaction oldTerm = {};
};

StopOnSignals::StopOnSignals(SendRun& run)
    : m_saved(new Saved)
{
    // The pointer is set before the handlers go in and cleared only after they are taken back, so
    // the handler finds the run whenever it is installed.
    s_activeRun.store(&run);
    struct sigaction action = {};
    action.sa_handler = stopOnSignal;
    sigemptyset(&action.sa_mask);
    // Each signal falls back to its default action once delivered; after one Ctrl-C, SIGTERM still
    // has its handler.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, &m_saved->oldInt);
    sigaction(SIGTERM, &action, &m_saved->oldTerm);
}

StopOnSignals::~StopOnSignals()
{
    sigaction(SIGINT, &m_saved->oldInt, nullptr);
    sigaction(SIGTERM, &m_saved->oldTerm, nullptr);
    s_activeRun.store(nullptr);
    delete m_saved;
}
