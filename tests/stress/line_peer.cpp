// A loopback TCP far end that closes, resets and stalls on the test's word.
#include "line_peer.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "support/now_ms.h"

namespace stress {

namespace {

using support::now_ms;

} // namespace

LinePeer::~LinePeer() {
    close_connection();
    stop_listening();
}

bool LinePeer::listen(uint16_t port) {
    stop_listening();
    if (port == 0) port = port_;
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ < 0) return false;
    const int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 4) != 0) {
        stop_listening();
        return false;
    }
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    return true;
}

std::string LinePeer::wiring() const {
    return "tcp:127.0.0.1:" + std::to_string(port_);
}

void LinePeer::stop_listening() {
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
}

bool LinePeer::accept_now() {
    if (conn_ >= 0) return true;
    if (listener_ < 0) return false;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return false;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    conn_ = fd;
    return true;
}

bool LinePeer::connection_waiting() const {
    if (listener_ < 0) return false;
    pollfd p{listener_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

size_t LinePeer::send_some(std::string_view bytes) {
    if (conn_ < 0) return 0;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::send(conn_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    return done;
}

bool LinePeer::send_all(std::string_view bytes, int timeout_ms) {
    const int64_t deadline = now_ms() + timeout_ms;
    while (!bytes.empty()) {
        bytes.remove_prefix(send_some(bytes));
        if (bytes.empty()) break;
        const int64_t left = deadline - now_ms();
        if (conn_ < 0 || left <= 0) return false;
        pollfd p{conn_, POLLOUT, 0};
        ::poll(&p, 1, int(left));
    }
    return true;
}

int LinePeer::unacknowledged() const {
    int queued = 0;
    if (conn_ < 0 || ::ioctl(conn_, SIOCOUTQ, &queued) != 0) return -1;
    return queued;
}

std::string LinePeer::take_received() {
    std::string out;
    if (conn_ < 0) return out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(conn_, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            out.append(buf, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    return out;
}

std::string LinePeer::kernel_view() const {
    static const char* const kStates[] = {"?",          "ESTABLISHED", "SYN_SENT",  "SYN_RECV",
                                          "FIN_WAIT1",  "FIN_WAIT2",   "TIME_WAIT", "CLOSE",
                                          "CLOSE_WAIT", "LAST_ACK",    "LISTEN",    "CLOSING"};
    std::ifstream table("/proc/net/tcp");
    std::string line, out;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        std::istringstream f(line);
        std::string slot, local, remote, state, queues;
        f >> slot >> local >> remote >> state >> queues;
        const auto port_of = [](const std::string& a) {
            return unsigned(std::stoul(a.substr(a.find(':') + 1), nullptr, 16));
        };
        if (local.empty() || (port_of(local) != port_ && port_of(remote) != port_)) continue;
        const unsigned st = unsigned(std::stoul(state, nullptr, 16));
        const size_t colon = queues.find(':');
        out += "  port " + std::to_string(port_of(local)) + " -> " +
               std::to_string(port_of(remote)) + " " + (st < 12 ? kStates[st] : state) +
               ", unsent/unacknowledged " +
               std::to_string(std::stoul(queues.substr(0, colon), nullptr, 16)) + ", unread " +
               std::to_string(std::stoul(queues.substr(colon + 1), nullptr, 16)) + "\n";
    }
    return out.empty() ? "  no socket on port " + std::to_string(port_) + "\n" : out;
}

void LinePeer::close_connection() {
    if (conn_ >= 0) ::close(conn_);
    conn_ = -1;
}

void LinePeer::reset_connection() {
    if (conn_ < 0) return;
    const linger hard{1, 0};
    setsockopt(conn_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(conn_);
    conn_ = -1;
}

} // namespace stress
