// The network side of the server: one poll() loop over the listening socket, the clients, the
// built-in opponent and a wake-up descriptor.
#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sodium.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "text.h"

namespace xq {

namespace {

constexpr size_t READ_CHUNK = 4096;
constexpr int64_t CLOSE_GRACE_MS = 5000;
constexpr int MAX_WAIT_MS = 1000;
// Before the clients in the poll list: wake-up, listener, opponent, hasher.
constexpr size_t FIXED_FDS = 4;

std::string peer_address(const sockaddr_storage& ss) {
    char host[INET6_ADDRSTRLEN] = "?";
    if (ss.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_addr, host,
                  sizeof host);
    else if (ss.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&ss)->sin_addr, host, sizeof host);
    return host;
}

} // namespace

Server::Server(ServerOptions options, TimeSource& time, Opponent& opponent, Store& store,
               PasswordHasher& hasher)
    : opt_(std::move(options)), time_(time), opponent_(opponent), hasher_(hasher),
      lobby_(opt_.lobby, time, opponent, *this, store, hasher) {
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

Server::~Server() {
    for (auto& [id, c] : clients_)
        ::close(c.fd);
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

bool Server::listen(std::string& error) {
    if (wake_fd_ < 0) {
        error = std::string("eventfd: ") + std::strerror(errno);
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* res = nullptr;
    const std::string port = std::to_string(opt_.port);
    if (const int rc = getaddrinfo(opt_.bind.c_str(), port.c_str(), &hints, &res); rc != 0) {
        error = "cannot use address " + opt_.bind + ": " + gai_strerror(rc);
        return false;
    }
    int fd = -1;
    for (addrinfo* a = res; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 64) != 0) {
            error = "cannot listen on " + opt_.bind + ":" + port + ": " + std::strerror(errno);
            ::close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(res);
    if (fd < 0) return false;
    listen_fd_ = fd;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    char host[INET6_ADDRSTRLEN] = "";
    if (ss.ss_family == AF_INET6) {
        const auto* a6 = reinterpret_cast<const sockaddr_in6*>(&ss);
        inet_ntop(AF_INET6, &a6->sin6_addr, host, sizeof host);
        port_ = ntohs(a6->sin6_port);
        address_ = strf("[%s]:%d", host, port_);
    } else {
        const auto* a4 = reinterpret_cast<const sockaddr_in*>(&ss);
        inet_ntop(AF_INET, &a4->sin_addr, host, sizeof host);
        port_ = ntohs(a4->sin_port);
        address_ = strf("%s:%d", host, port_);
    }
    return true;
}

void Server::stop() {
    stop_ = true;
    wake();
}

void Server::wake() {
    const uint64_t one = 1;
    if (wake_fd_ >= 0) {
        [[maybe_unused]] const ssize_t n = write(wake_fd_, &one, sizeof one);
    }
}

void Server::run() {
    std::vector<pollfd> fds;
    std::vector<ClientId> ids;
    while (!stop_) {
        fds.clear();
        ids.clear();
        fds.push_back({wake_fd_, POLLIN, 0});
        fds.push_back({listen_fd_, POLLIN, 0});
        fds.push_back({opponent_.fd(), opponent_.events(), 0});
        fds.push_back({hasher_.fd(), POLLIN, 0});
        int64_t deadline = lobby_.next_deadline();
        for (auto& [id, c] : clients_) {
            short ev = c.closing ? 0 : POLLIN;
            if (!c.out.empty()) ev |= POLLOUT;
            fds.push_back({c.fd, ev, 0});
            ids.push_back(id);
            if (c.closing) deadline = std::min(deadline, c.close_by);
        }
        const int64_t now = time_.now_ms();
        const int64_t wait = deadline <= now ? 0 : std::min<int64_t>(deadline - now, MAX_WAIT_MS);
        const int n = poll(fds.data(), fds.size(), int(wait));
        if (n < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) {
            uint64_t v;
            [[maybe_unused]] ssize_t r = read(wake_fd_, &v, sizeof v);
        }
        if (fds[2].fd >= 0 && fds[2].revents) opponent_.on_io(fds[2].revents, time_.now_ms());
        for (size_t i = 0; i < ids.size(); ++i) {
            const short re = fds[i + FIXED_FDS].revents;
            if (!re) continue;
            const auto it = clients_.find(ids[i]);
            if (it == clients_.end() || it->second.dead) continue;
            if (re & POLLOUT) write_client(it->second);
            if (re & (POLLIN | POLLHUP | POLLERR)) read_client(ids[i]);
        }
        if (fds[1].revents & POLLIN) accept_clients();
        lobby_.tick();
        reap();
    }
}

void Server::accept_clients() {
    for (int i = 0; i < 16; ++i) {
        sockaddr_storage peer{};
        socklen_t peer_len = sizeof peer;
        const int fd = accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &peer_len,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        if (clients_.size() >= opt_.max_clients) {
            static constexpr char FULL[] = "Sorry, the server is full.\r\n";
            [[maybe_unused]] ssize_t n = ::send(fd, FULL, sizeof FULL - 1, MSG_NOSIGNAL);
            ::close(fd);
            continue;
        }
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const ClientId id = next_id_++;
        Client& c = clients_[id];
        c.fd = fd;
        c.reader = LineReader(opt_.max_line);
        clients_count_ = clients_.size();
        lobby_.connect(id, peer_address(peer));
    }
}

void Server::read_client(ClientId id) {
    char buf[READ_CHUNK];
    Client* c = &clients_.at(id);
    const ssize_t n = recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        return drop(id);
    }
    if (n == 0) {
        // The peer is done sending: it forfeits what it played, and gets what is still queued.
        lobby_.disconnect(id);
        close(id);
        return;
    }
    std::vector<LineReader::Event> events;
    std::string to_peer;
    // With echo the bytes go in one at a time, so that each line is taken before the next is
    // echoed: a password asked for after a line must not be echoed.
    const std::string_view in(buf, size_t(n));
    for (size_t at = 0; at < in.size();) {
        const bool echo = opt_.echo && !lobby_.secret_input(id);
        const size_t len = opt_.echo ? 1 : in.size();
        c->reader.feed(in.substr(at, len), events, to_peer, echo);
        at += len;
        // A password is not echoed, but its line end is, as terminals do.
        if (opt_.echo && !echo && !events.empty()) to_peer += "\r\n";
        if (!to_peer.empty()) send(id, to_peer);
        to_peer.clear();
        for (auto& e : events) {
            // The lobby may close or drop this client (quit, output overflow) on any line.
            const auto it = clients_.find(id);
            if (it == clients_.end() || it->second.closing || it->second.dead) break;
            if (e.kind == LineReader::Kind::TOO_LONG)
                lobby_.line_too_long(id);
            else
                lobby_.line(id, e.text);
            wipe(e.text); // it may have been a password
        }
        events.clear();
        const auto it = clients_.find(id);
        if (it == clients_.end() || it->second.closing || it->second.dead) break;
        c = &it->second;
    }
    sodium_memzero(buf, size_t(n));
}

void Server::write_client(Client& c) {
    while (!c.out.empty() && !c.dead) {
        const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.out.erase(0, size_t(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        } else {
            c.dead = true;
            c.out.clear();
        }
    }
}

void Server::send(ClientId id, std::string_view text) {
    const auto it = clients_.find(id);
    if (it == clients_.end() || it->second.dead) return;
    Client& c = it->second;
    if (c.out.size() + text.size() > opt_.max_output) {
        // It does not read: it goes, rather than the server growing without bound.
        c.dead = true;
        c.out.clear();
        dropped_.push_back(id);
        return;
    }
    c.out.append(text);
}

void Server::close(ClientId id) {
    const auto it = clients_.find(id);
    if (it == clients_.end() || it->second.closing) return;
    it->second.closing = true;
    it->second.close_by = time_.now_ms() + CLOSE_GRACE_MS;
}

void Server::drop(ClientId id) {
    const auto it = clients_.find(id);
    if (it == clients_.end()) return;
    it->second.dead = true;
    it->second.out.clear();
    dropped_.push_back(id);
}

void Server::reap() {
    const int64_t now = time_.now_ms();
    for (auto& [id, c] : clients_) {
        if (!c.dead && !c.out.empty()) write_client(c);
        if (c.dead || (c.closing && (c.out.empty() || now >= c.close_by))) dropped_.push_back(id);
    }
    // Telling the lobby may drop further clients (whose queues overflow with the news).
    while (!dropped_.empty()) {
        const ClientId id = dropped_.back();
        dropped_.pop_back();
        const auto it = clients_.find(id);
        if (it == clients_.end()) continue;
        ::close(it->second.fd);
        clients_.erase(it);
        lobby_.disconnect(id);
    }
    clients_count_ = clients_.size();
}

} // namespace xq
