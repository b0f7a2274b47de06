// A detached helper thread that no signal can land in: every signal is blocked in it from its
// first instruction, so that the program's handlers always run on the program's own thread
// (where its ppoll waits for them).
#pragma once

#include <pthread.h>
#include <signal.h>

#include <thread>
#include <utility>

namespace plat {

// Runs fn on a new detached thread with all signals blocked; throws std::system_error when
// no thread can be made. The caller's signal mask is the same afterwards.
template <typename Fn> void start_quiet_thread(Fn&& fn) {
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before); // the new thread inherits this mask
    struct Restore {
        const sigset_t& mask;
        ~Restore() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
    } restore{before};
    std::thread(std::forward<Fn>(fn)).detach();
}

} // namespace plat
