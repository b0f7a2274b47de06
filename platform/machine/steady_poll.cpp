// The idle wait's poll through an epoll set kept between waits, for the steady descriptors.
#include "machine/steady_poll.h"

#include <errno.h>
#include <sys/epoll.h>

#include <algorithm>

namespace plat {

namespace {

uint32_t to_epoll(short events) {
    uint32_t e = 0;
    if (events & POLLIN) e |= EPOLLIN;
    if (events & POLLOUT) e |= EPOLLOUT;
    if (events & POLLPRI) e |= EPOLLPRI;
    return e;
}

short from_epoll(uint32_t e) {
    short r = 0;
    if (e & EPOLLIN) r |= POLLIN;
    if (e & EPOLLOUT) r |= POLLOUT;
    if (e & EPOLLPRI) r |= POLLPRI;
    if (e & EPOLLHUP) r |= POLLHUP;
    if (e & EPOLLERR) r |= POLLERR;
    return r;
}

} // namespace

void SteadyPoll::keep(int fd) {
    if (fd < 0 || steady_count_ == kMaxSteady) return;
    if (std::find(steady_.begin(), steady_.begin() + steady_count_, fd) !=
        steady_.begin() + steady_count_)
        return;
    steady_[steady_count_++] = fd;
}

void SteadyPoll::reset() {
    ep_.reset();
    steady_count_ = 0;
    registered_count_ = 0;
    last_steady_ = false;
}

bool SteadyPoll::all_steady(const pollfd* fds, nfds_t count) const {
    if (count == 0 || count > kMaxSteady) return false;
    for (nfds_t i = 0; i < count; ++i) {
        if (std::find(steady_.begin(), steady_.begin() + steady_count_, fds[i].fd) ==
            steady_.begin() + steady_count_)
            return false;
        for (nfds_t j = 0; j < i; ++j)
            if (fds[j].fd == fds[i].fd) return false; // poll allows twice; an epoll set does not
    }
    return true;
}

// Makes the epoll set hold exactly fds with their events; false when the kernel refused.
bool SteadyPoll::sync(const pollfd* fds, nfds_t count) {
    if (!ep_.valid()) {
        ep_.reset(::epoll_create1(EPOLL_CLOEXEC));
        if (!ep_.valid()) return false;
        registered_count_ = 0;
    }
    // Those no longer asked for leave the set.
    for (size_t r = 0; r < registered_count_;) {
        const pollfd& reg = registered_[r];
        const bool asked =
            std::any_of(fds, fds + count, [&](const pollfd& p) { return p.fd == reg.fd; });
        if (asked) {
            ++r;
            continue;
        }
        ::epoll_ctl(ep_.get(), EPOLL_CTL_DEL, reg.fd, nullptr);
        registered_[r] = registered_[--registered_count_];
    }
    for (nfds_t i = 0; i < count; ++i) {
        pollfd* reg = std::find_if(registered_.begin(), registered_.begin() + registered_count_,
                                   [&](const pollfd& p) { return p.fd == fds[i].fd; });
        epoll_event ev{};
        ev.events = to_epoll(fds[i].events);
        ev.data.fd = fds[i].fd;
        if (reg == registered_.begin() + registered_count_) {
            if (::epoll_ctl(ep_.get(), EPOLL_CTL_ADD, fds[i].fd, &ev) != 0) return false;
            registered_[registered_count_++] = pollfd{fds[i].fd, fds[i].events, 0};
        } else if (reg->events != fds[i].events) {
            if (::epoll_ctl(ep_.get(), EPOLL_CTL_MOD, fds[i].fd, &ev) != 0) return false;
            reg->events = fds[i].events;
        }
    }
    return true;
}

void SteadyPoll::give_up() {
    ep_.reset();
    registered_count_ = 0;
    unavailable_ = true;
}

int SteadyPoll::poll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
    last_steady_ = false;
    if (unavailable_ || !all_steady(fds, count)) return ::ppoll(fds, count, timeout, mask);
    if (!sync(fds, count)) {
        give_up();
        return ::ppoll(fds, count, timeout, mask);
    }
    epoll_event events[kMaxSteady];
    const int n = ::epoll_pwait2(ep_.get(), events, int(count), timeout, mask);
    if (n < 0 && errno == ENOSYS) {
        give_up();
        return ::ppoll(fds, count, timeout, mask);
    }
    last_steady_ = true;
    for (nfds_t i = 0; i < count; ++i)
        fds[i].revents = 0;
    if (n <= 0) return n;
    for (int k = 0; k < n; ++k)
        for (nfds_t i = 0; i < count; ++i)
            if (fds[i].fd == events[k].data.fd) fds[i].revents = from_epoll(events[k].events);
    return n;
}

} // namespace plat
