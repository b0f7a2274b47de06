// The idle wait's poll, kept in an epoll set when it asks only for descriptors that stay open as
// long as the machine: a wait then costs no look at each descriptor.
#pragma once

#include <poll.h>
#include <signal.h>
#include <time.h>

#include <array>

#include "sys/fd.h"

namespace plat {

// ppoll's contract (fds, timeout, signal mask; the count of descriptors with events), met through
// one epoll set while every descriptor asked for was named steady: ppoll looks at each descriptor
// twice a wait (before it sleeps and when it wakes), which is most of a wait's cost while a
// stream wakes the program for every frame. Any other set goes to ppoll as it is, so that a
// descriptor closed and opened again under the same number is never waited on through a stale
// registration. Level-triggered, as poll is.
class SteadyPoll {
  public:
    static constexpr size_t kMaxSteady = 4;

    SteadyPoll() = default;
    SteadyPoll(const SteadyPoll&) = delete;
    SteadyPoll& operator=(const SteadyPoll&) = delete;

    // fd stays open, as the same file, until reset(): the terminal, the signal handlers' pipe.
    void keep(int fd);
    // Forgets the steady descriptors and closes the epoll set.
    void reset();

    int poll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask);

    // Whether the last poll went through the epoll set (for tests).
    bool last_was_steady() const { return last_steady_; }

  private:
    bool all_steady(const pollfd* fds, nfds_t count) const;
    bool sync(const pollfd* fds, nfds_t count);
    // ppoll from now on: this kernel has no epoll_pwait2, or would not keep the set.
    void give_up();

    std::array<int, kMaxSteady> steady_{};
    size_t steady_count_ = 0;
    // What the epoll set holds: descriptor and the poll events it was registered for.
    std::array<pollfd, kMaxSteady> registered_{};
    size_t registered_count_ = 0;
    Fd ep_;
    bool unavailable_ = false;
    bool last_steady_ = false;
};

} // namespace plat
