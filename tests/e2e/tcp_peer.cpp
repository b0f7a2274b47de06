// A loopback TCP listener that plays the far end of the program's line.
#include "tcp_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "support/now_ms.h"

namespace e2e {

namespace {

using support::now_ms;

} // namespace

TcpPeer::~TcpPeer() {
    close();
}

bool TcpPeer::listen(uint16_t port) {
    if (listener_ >= 0) ::close(listener_);
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ < 0) return false;
    int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 4) != 0) {
        ::close(listener_);
        listener_ = -1;
        return false;
    }
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    return true;
}

std::string TcpPeer::wiring() const {
    return "tcp:127.0.0.1:" + std::to_string(port_);
}

bool TcpPeer::accept(int timeout_ms) {
    if (conn_ >= 0) return true;
    if (listener_ < 0) return false;
    int64_t deadline = now_ms() + timeout_ms;
    for (;;) {
        int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            conn_ = fd;
            eof_ = false;
            received_.clear();
            return true;
        }
        int64_t left = deadline - now_ms();
        if (left <= 0) return false;
        pollfd p{listener_, POLLIN, 0};
        poll(&p, 1, static_cast<int>(left));
    }
}

bool TcpPeer::send(const std::string& bytes) {
    if (conn_ < 0) return false;
    size_t done = 0;
    int64_t deadline = now_ms() + 5000;
    while (done < bytes.size()) {
        ssize_t n = ::send(conn_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        if (now_ms() > deadline) return false;
        pollfd p{conn_, POLLOUT, 0};
        poll(&p, 1, 50);
    }
    return true;
}

bool TcpPeer::pump(int timeout_ms) {
    if (conn_ < 0 || eof_) return false;
    pollfd p{conn_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return true;
    char buf[4096];
    for (;;) {
        ssize_t n = recv(conn_, buf, sizeof buf, 0);
        if (n > 0) {
            received_.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            eof_ = true;
            return false;
        }
        if (errno == EAGAIN) return true;
    }
}

const std::string& TcpPeer::received() {
    pump(0);
    return received_;
}

bool TcpPeer::wait_for_bytes(const std::string& expected, int timeout_ms) {
    int64_t deadline = now_ms() + timeout_ms;
    for (;;) {
        bool open = pump(0);
        if (received_.find(expected) != std::string::npos) return true;
        int64_t left = deadline - now_ms();
        if (!open || left <= 0) return false;
        pump(static_cast<int>(left < 50 ? left : 50));
    }
}

bool TcpPeer::peer_closed() {
    pump(0);
    return eof_;
}

void TcpPeer::close_connection() {
    if (conn_ >= 0) ::close(conn_);
    conn_ = -1;
}

void TcpPeer::close() {
    close_connection();
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
}

std::string escape_bytes(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

} // namespace e2e
