/*
 * Ends the program when the guarded scope runs too long. The constructor starts a detached thread
 * that waits up to `seconds` for `finished`; on timeout it prints the name and exits with status
 * 1. The destructor sets the flag and wakes that thread. Shared ownership keeps State alive for
 * the thread after the Watchdog is gone.
 */
#include "Watchdog.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace vexlatest
{

struct Watchdog::State
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
};

Watchdog::Watchdog(int seconds, std::string what) : state(std::make_shared<State>())
{
    std::thread([s = state, seconds, what]
    {
        std::unique_lock<std::mutex> lock(s->mutex);
        if (! s->done.wait_for(lock, std::chrono::seconds(seconds), [&] { return s->finished; }))
        {
            std::fprintf(stderr, "\nWATCHDOG: %s did not finish within %d s\n", what.c_str(), seconds);
            std::fflush(stderr);
            std::_Exit(1);
        }
    }).detach();
}

Watchdog::~Watchdog()
{
    {
        // The flag is set under the mutex, so the waiting thread cannot check it and go back to
        // waiting in between and miss the notification.
        std::lock_guard<std::mutex> lock(state->mutex);
        state->finished = true;
    }
    state->done.notify_all();
}

} // namespace vexlatest
