// Name lookups off the program's thread.
#include "line/resolver.h"

#include <netdb.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

#include "line/quiet_thread.h"

namespace plat {

namespace {
// Lookups stuck in a dead resolver must not pile up threads.
constexpr int kMaxLookups = 4;
std::atomic<int> g_lookups{0};

void lookup(const std::string& host, uint16_t port, int flags,
            std::vector<SocketAddress>& addresses, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = flags | AI_NUMERICSERV | AI_ADDRCONFIG;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc == EAI_BADFLAGS || (rc == EAI_NONAME && (flags & AI_ADDRCONFIG))) {
        hints.ai_flags &= ~AI_ADDRCONFIG;
        rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    }
    if (rc != 0) {
        error = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
        return;
    }
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
        SocketAddress a;
        std::memcpy(&a.storage, ai->ai_addr, ai->ai_addrlen);
        a.length = ai->ai_addrlen;
        addresses.push_back(a);
    }
    freeaddrinfo(list);
    if (addresses.empty()) error = "no address";
}
} // namespace

struct Resolver::Job {
    std::mutex mutex;
    bool done = false;
    std::vector<SocketAddress> addresses;
    std::string error;
    int event = -1;
    ~Job() {
        if (event >= 0) ::close(event);
    }
};

Resolver::~Resolver() {
    abandon();
}

void Resolver::abandon() {
    job_.reset();
}

void Resolver::start(const std::string& host, uint16_t port) {
    abandon();
    auto job = std::make_shared<Job>();
    job_ = job;
    // A numeric address never waits for the network: convert it here.
    std::string numeric_error;
    lookup(host, port, AI_NUMERICHOST, job->addresses, numeric_error);
    if (!job->addresses.empty()) {
        job->done = true;
        return;
    }
    job->event = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (job->event < 0 || g_lookups.load() >= kMaxLookups) {
        job->error = "cannot start a name lookup now";
        job->done = true;
        return;
    }
    ++g_lookups;
    try {
        start_quiet_thread([job, host, port] {
            std::vector<SocketAddress> addresses;
            std::string error;
            lookup(host, port, 0, addresses, error);
            {
                std::lock_guard<std::mutex> lock(job->mutex);
                job->addresses = std::move(addresses);
                job->error = std::move(error);
                job->done = true;
            }
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t rc = ::write(job->event, &one, sizeof one);
            --g_lookups;
        });
    } catch (const std::system_error&) {
        --g_lookups;
        job->error = "cannot start a name lookup now";
        job->done = true;
    }
}

int Resolver::poll_fd() const {
    return job_ ? job_->event : -1;
}

bool Resolver::take(std::vector<SocketAddress>& addresses, std::string& error) {
    if (!job_) return false;
    {
        std::lock_guard<std::mutex> lock(job_->mutex);
        if (!job_->done) return false;
        addresses = std::move(job_->addresses);
        error = std::move(job_->error);
    }
    job_.reset();
    return true;
}

} // namespace plat
