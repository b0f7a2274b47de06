// The load test's crowd: every client's behaviour as a small state machine over its lines, and
// the epoll loops that drive them, one a thread for each 2,500 or so (a crowd of 15,000 must not
// be slower than the server it measures, nor its rounds long enough to count in what it times).
#include "load_crowd.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <set>
#include <sstream>
#include <thread>

#include "load_client.h"
#include "rules/game.h"
#include "support/now_ms.h"

namespace stress {

namespace {

using support::now_ms;

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

bool starts(const std::string& s, std::string_view prefix) {
    return s.rfind(prefix, 0) == 0;
}

constexpr size_t npos = std::string::npos;

enum class Role {
    Computer,
    PairRed,
    PairBlack,
    Observer,
    FloodReader,
    FloodSilent,
    FloodLine,
    Probe
};

bool honest(Role r) {
    return r != Role::FloodReader && r != Role::FloodSilent && r != Role::FloodLine;
}

bool player(Role r) {
    return r == Role::Computer || r == Role::PairRed || r == Role::PairBlack;
}

struct Member {
    Role role = Role::Observer;
    std::string base;
    int gen = 0;
    std::string handle;
    bool guest = false; // logs in as "guest"; the server names it
    LoadClient conn;
    bool logged_in = false;
    int partner = -1;
    uint64_t rng = 0;

    // Playing.
    bool waiting_game = false;
    int game_no = 0;
    xq::Game game;
    xq::Side side = xq::RED;
    int64_t move_due = INT64_MAX;
    bool move_sent = false;
    bool move_queued = false; // the move sent waits to go out: it is timed from then
    std::string move_sent_text;
    int64_t move_sent_at = 0;
    int moves_here = 0;
    int vanish_after = 0;

    // Observing and probing.
    std::set<int> observing;
    std::vector<int> known_games;
    bool who_pending = false;
    int64_t who_sent_at = 0;

    int64_t next_act = 0;
    int64_t reconnect_at = 0;
    int watched_fd = -1;            // the descriptor registered with the crowd's epoll
    int64_t flood_since = 0;        // a flooder's first flood
    uint64_t flood_sent_before = 0; // what it had sent by then

    uint64_t next() {
        rng ^= rng << 13;
        rng ^= rng >> 7;
        rng ^= rng << 17;
        return rng;
    }
    int64_t within(int64_t lo, int64_t hi) { return lo + int64_t(next() % uint64_t(hi - lo + 1)); }
    bool playing() const { return game_no != 0; }
};

// Every member of a crowd of these options, in the same order however many threads drive them:
// roles, handles, partners (indices in the result), guests and those who vanish.
std::vector<Member> crowd_members(const CrowdOptions& opt) {
    std::vector<Member> members;
    auto add = [&](Role r, std::string base) {
        Member m;
        m.role = r;
        m.base = std::move(base);
        m.rng = opt.seed * 0x9E3779B97F4A7C15ull + members.size() * 7919 + 1;
        members.push_back(std::move(m));
        return int(members.size()) - 1;
    };
    for (int i = 0; i < opt.computer_players; ++i)
        add(Role::Computer, "c" + std::to_string(i));
    for (int i = 0; i < opt.pairs; ++i) {
        const int red = add(Role::PairRed, "r" + std::to_string(i));
        const int black = add(Role::PairBlack, "b" + std::to_string(i));
        members[size_t(red)].partner = black;
        members[size_t(black)].partner = red;
    }
    for (int i = 0; i < opt.observers; ++i)
        add(Role::Observer, "o" + std::to_string(i));
    if (opt.flooders) {
        add(Role::FloodReader, "fr");
        add(Role::FloodSilent, "fs");
        add(Role::FloodLine, "fl");
    }
    add(Role::Probe, "probe");
    int n = 0, k = 0;
    for (Member& m : members) {
        m.base = opt.prefix + m.base;
        m.handle = m.base;
        // A guest has no handle of its own to offer a game to: pairs always log in.
        m.guest = opt.guest_every > 0 && ++k % opt.guest_every == 0 && m.role != Role::PairRed &&
                  m.role != Role::PairBlack;
        if (player(m.role) && opt.vanish_every > 0 && ++n % opt.vanish_every == 0)
            m.vanish_after = int(m.within(4, 24));
    }
    return members;
}

// One thread's part of the crowd: its members (both of a pair in one part), its own epoll and
// its own figures.
struct Shard {
    CrowdOptions opt;
    std::vector<Member> members;
    CrowdFigures fig;
    std::vector<std::string> problems;
    std::vector<uint64_t> latency_hist = std::vector<uint64_t>(10001, 0);
    int vanish_count = 0;
    // Vanishing and flooding begin once everyone is in.
    bool live = false;
    int epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    std::vector<epoll_event> ready = std::vector<epoll_event>(1024);

    Shard(const CrowdOptions& o, std::vector<Member> ms) : opt(o), members(std::move(ms)) {}
    ~Shard() {
        if (epoll_fd >= 0) ::close(epoll_fd);
    }
    Shard(const Shard&) = delete;
    Shard& operator=(const Shard&) = delete;

    void problem(const Member& m, const std::string& what) {
        if (problems.size() < 50) problems.push_back(m.handle + ": " + what);
    }

    void connect(Member& m, int64_t now) {
        m.handle = m.gen ? m.base + "x" + std::to_string(m.gen) : m.base;
        m.logged_in = false;
        m.waiting_game = false;
        m.game_no = 0;
        m.move_sent = false;
        m.move_queued = false;
        m.move_due = INT64_MAX;
        m.moves_here = 0;
        m.observing.clear();
        m.who_pending = false;
        m.next_act = now;
        if (!m.conn.connect(opt.port)) {
            problem(m, "cannot connect");
            m.reconnect_at = now + 500;
            return;
        }
        // The flooder that never reads cannot wait for the prompts: it types them all at once
        // (a new handle, the password and the password again; a known one, and the password
        // and its repetition taken as the first command).
        if (m.role == Role::FloodSilent)
            m.conn.queue(login_word(m) + "\r\n" + password(m) + "\r\n" + password(m) + "\r\n");
    }

    // Leaving in mid-game, one of three ways in turn.
    void vanish(Member& m, int64_t now) {
        switch (vanish_count++ % 3) {
        case 0: m.conn.close(); break;
        case 1: m.conn.reset(); break;
        default: {
            m.conn.queue("B2-"); // half a move, then gone
            std::vector<std::string> ignored;
            m.conn.pump(ignored, false);
            m.conn.close();
            break;
        }
        }
        ++fig.vanished;
        m.logged_in = false;
        m.game_no = 0;
        ++m.gen;
        m.vanish_after = int(m.within(4, 24));
        m.reconnect_at = now + m.within(100, 600);
    }

    void start_game(Member& m, int number, const std::string& red, int64_t now) {
        m.waiting_game = false;
        m.game_no = number;
        m.game = xq::Game();
        m.side = red == m.handle ? xq::RED : xq::BLACK;
        m.move_sent = false;
        if (m.side == xq::RED) {
            ++fig.games_started;
            m.move_due = now + m.within(0, opt.think_ms);
        } else {
            m.move_due = INT64_MAX;
        }
    }

    void game_line(Member& m, const std::vector<std::string>& w, int64_t now) {
        const int number = std::atoi(w[1].c_str());
        const std::string& red = w[2];
        const std::string& black = w[4];
        const bool mine = red == m.handle || black == m.handle;
        if (w[5] == "created.") {
            if (mine && player(m.role)) start_game(m, number, red, now);
            return;
        }
        if (w[5][0] == '{') {
            m.observing.erase(number);
            if (!mine || number != m.game_no) return;
            m.game_no = 0;
            m.move_due = INT64_MAX;
            m.move_sent = false;
            m.next_act = now + m.within(20, 200);
            if (m.side == xq::RED) ++fig.games_ended;
            for (const auto& word : w)
                if (word == "disconnection}") ++fig.forfeits;
            return;
        }
        if (w.size() < 7) return;
        if (!mine) {
            if (m.observing.count(number)) ++fig.observed;
            return;
        }
        if (number != m.game_no) return;
        const int ply = std::atoi(w[5].c_str());
        const auto move = xq::parse_move_text(w[6]);
        if (ply != m.game.ply() + 1 || !move || !m.game.play(*move)) {
            problem(m, "a report that does not follow the game: " + w[5] + " " + w[6]);
            return;
        }
        if (m.move_sent && w[6] == m.move_sent_text) {
            m.move_sent = false;
            ++fig.moves;
            ++m.moves_here;
            const int64_t ms = std::min<int64_t>(now - m.move_sent_at, 10000);
            ++latency_hist[size_t(ms)];
            fig.move_latency_max_ms = std::max(fig.move_latency_max_ms, int(ms));
        }
        if (m.game.outcome() == xq::Outcome::ONGOING && m.game.to_move() == m.side)
            m.move_due = now + m.within(0, opt.think_ms);
    }

    static std::string password(const Member& m) { return "pw-" + m.handle; }
    static std::string login_word(const Member& m) { return m.guest ? "guest" : m.handle; }

    void on_line(Member& m, const std::string& line, int64_t now) {
        ++fig.lines_in;
        if (line == "login: ") {
            if (!m.logged_in && m.role != Role::FloodSilent) m.conn.queue(login_word(m) + "\r\n");
            return;
        }
        if (line.ends_with("password: ")) { // choose, repeat, or a known handle's
            if (!m.logged_in && m.role != Role::FloodSilent) m.conn.queue(password(m) + "\r\n");
            return;
        }
        if (starts(line, "Welcome, ")) {
            if (m.guest) m.handle = line.substr(9, line.find('.') - 9);
            m.logged_in = true;
            ++fig.logins;
            m.next_act = now;
            return;
        }
        if (line.find(" is logged in elsewhere.") != std::string::npos && !m.logged_in) {
            // The last connection's handle may not be free yet: take the next one.
            ++m.gen;
            m.handle = m.base + "x" + std::to_string(m.gen);
            return;
        }
        // The long lists (games, players) come first, parsed without splitting them into words.
        if (starts(line, "  ")) return list_line(m, line);
        if (!starts(line, "Game ") && !starts(line, "Players online: ") &&
            !starts(line, "Games in progress: ") && line.find(" offers you a game:") == npos &&
            !starts(line, "It is not your move.") && !starts(line, "Illegal move") &&
            !starts(line, "Sorry, the server is full."))
            return;
        const auto w = words(line);
        if (w.size() >= 6 && w[0] == "Game" && w[3] == "vs") return game_line(m, w, now);
        if (starts(line, "Players online: ")) {
            if (m.role == Role::Probe && m.who_pending) {
                m.who_pending = false;
                ++fig.probe_answers;
                fig.probe_latency_max_ms =
                    std::max(fig.probe_latency_max_ms, int(now - m.who_sent_at));
                fig.players_online_max =
                    std::max(fig.players_online_max, std::atoi(line.c_str() + 16));
            }
            return;
        }
        if (starts(line, "Games in progress: ")) {
            m.known_games.clear();
            fig.games_at_once_max = std::max(fig.games_at_once_max, std::atoi(line.c_str() + 19));
            return;
        }
        if (m.role == Role::PairBlack && line.find(" offers you a game:") != std::string::npos) {
            const Member& p = members[size_t(m.partner)];
            if (!m.playing() && starts(line, p.handle + " "))
                m.conn.queue("accept " + p.handle + "\r\n");
            return;
        }
        if (starts(line, "It is not your move.") || starts(line, "Illegal move")) {
            if (honest(m.role)) problem(m, "refused: " + line);
            return;
        }
        if (starts(line, "Sorry, the server is full.")) {
            problem(m, line);
            return;
        }
    }

    // "  N: red (r) vs black (r), M moves, ..." (games) or "  handle rating ..." (who).
    void list_line(Member& m, const std::string& line) {
        if (m.role != Role::Observer) return;
        const size_t colon = line.find(':');
        if (colon == npos || colon < 3) return;
        for (size_t k = 2; k < colon; ++k)
            if (line[k] < '0' || line[k] > '9') return;
        m.known_games.push_back(std::atoi(line.c_str() + 2));
        const size_t moves = line.find(" moves,", colon);
        if (moves == npos) return;
        size_t at = moves;
        while (at > 0 && line[at - 1] >= '0' && line[at - 1] <= '9')
            --at;
        fig.longest_game_plies = std::max(fig.longest_game_plies, std::atoi(line.c_str() + at));
    }

    // A flooder sends as fast as the server takes it, or at most opt.flood_bytes_per_s.
    bool may_flood(Member& m, int64_t now) {
        if (opt.flood_bytes_per_s <= 0) return true;
        if (!m.flood_since) {
            m.flood_since = now;
            m.flood_sent_before = m.conn.bytes_out + m.conn.queued();
        }
        const int64_t allowed = opt.flood_bytes_per_s * (now - m.flood_since) / 1000 + 16384;
        return int64_t(m.conn.bytes_out + m.conn.queued() - m.flood_sent_before) < allowed;
    }

    void act(Member& m, int64_t now) {
        if (!m.conn.open()) {
            if (now >= m.reconnect_at) connect(m, now);
            return;
        }
        if (!live && !honest(m.role)) return;
        if (opt.idle && m.role != Role::Probe) return;
        switch (m.role) {
        case Role::Computer:
            if (!m.logged_in) break;
            if (!m.playing() && !m.waiting_game && now >= m.next_act) {
                m.conn.queue("play\r\n");
                m.waiting_game = true;
            }
            play_move(m, now);
            break;
        case Role::PairRed: {
            if (!m.logged_in) break;
            const Member& p = members[size_t(m.partner)];
            if (!m.playing() && p.logged_in && !p.playing() && now >= m.next_act) {
                m.conn.queue("match " + p.handle + "\r\n");
                m.next_act = now + 2000;
            }
            play_move(m, now);
            break;
        }
        case Role::PairBlack:
            if (m.logged_in) play_move(m, now);
            break;
        case Role::Observer:
            if (!m.logged_in || now < m.next_act) break;
            observe_something(m);
            m.next_act = now + m.within(opt.observe_min_ms, opt.observe_max_ms);
            break;
        case Role::Probe:
            if (!m.logged_in) break;
            if (m.who_pending && now - m.who_sent_at > 5000) {
                problem(m, "no answer to who for five seconds");
                m.who_pending = false;
            }
            if (!m.who_pending && now >= m.next_act) {
                m.conn.queue("who\r\n");
                m.who_pending = true;
                m.who_sent_at = now;
                m.next_act = now + opt.probe_every_ms;
            }
            break;
        case Role::FloodReader:
            if (m.logged_in && m.conn.queued() < 16384 && may_flood(m, now)) {
                std::string batch;
                for (int i = 0; i < 64; ++i)
                    batch += "xyzzy\r\nsay hello\r\nA0-A1\r\nob 30000\r\naccept\r\n";
                m.conn.queue(batch);
                fig.flood_bytes += batch.size();
            }
            break;
        case Role::FloodSilent:
            if (m.conn.queued() < 16384 && may_flood(m, now)) {
                std::string batch;
                for (int i = 0; i < 256; ++i)
                    batch += "help\r\n";
                m.conn.queue(batch);
                fig.flood_bytes += batch.size();
            }
            break;
        case Role::FloodLine:
            if (m.logged_in && m.conn.queued() < 16384 && may_flood(m, now)) {
                std::string batch(8192, 'x');
                for (char& c : batch) {
                    c = char(m.next() & 0xFF);
                    if (c == '\r' || c == '\n') c = ' ';
                }
                m.conn.queue(batch);
                fig.flood_bytes += batch.size();
            }
            break;
        }
    }

    void play_move(Member& m, int64_t now) {
        if (!m.playing() || m.move_sent || now < m.move_due) return;
        if (m.game.outcome() != xq::Outcome::ONGOING || m.game.to_move() != m.side) return;
        if (live && m.vanish_after && m.moves_here >= m.vanish_after) return vanish(m, now);
        if (opt.resign_plies && m.game.ply() >= opt.resign_plies) {
            // Long enough: the game ends as a person would end it.
            m.conn.queue("resign\r\n");
            ++fig.resigned;
            m.move_due = INT64_MAX;
            return;
        }
        const std::vector<xq::Move> legal = m.game.legal_moves();
        if (legal.empty()) return;
        const xq::Move mv = legal[m.next() % legal.size()];
        m.move_sent_text = xq::move_text(mv);
        m.conn.queue(m.move_sent_text + "\r\n");
        m.move_sent = true;
        m.move_sent_at = now;
        m.move_queued = true;
        m.move_due = INT64_MAX;
    }

    void observe_something(Member& m) {
        const uint64_t pick = m.next() % 10;
        if (pick < 4 || m.known_games.empty()) {
            m.conn.queue("games\r\n");
        } else if (pick < 7 && m.observing.size() < 4) {
            const int n = m.known_games[m.next() % m.known_games.size()];
            if (m.observing.insert(n).second) m.conn.queue("observe " + std::to_string(n) + "\r\n");
        } else if (pick < 9 && !m.observing.empty()) {
            auto it = m.observing.begin();
            std::advance(it, long(m.next() % m.observing.size()));
            m.conn.queue("ob " + std::to_string(*it) + "\r\n");
            m.observing.erase(it);
        } else {
            m.conn.queue("who\r\n");
        }
    }

    // Registers a member's new connection with the crowd's epoll (input only: what it sends
    // goes out after each round's actions).
    void watch(size_t i) {
        Member& m = members[i];
        if (!m.conn.open() || m.watched_fd == m.conn.fd()) return;
        epoll_event ev{};
        ev.events = m.role == Role::FloodSilent ? 0u : uint32_t(EPOLLIN);
        ev.data.u64 = i;
        if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, m.conn.fd(), &ev) != 0)
            ::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, m.conn.fd(), &ev);
        m.watched_fd = m.conn.fd();
    }

    // One round: wait briefly for input, take what came, act on the clock, send what the
    // actions queued.
    void round(int wait_ms) {
        int open = 0;
        for (size_t i = 0; i < members.size(); ++i)
            if (members[i].conn.open()) {
                ++open;
                watch(i);
            }
        fig.clients_at_once = std::max(fig.clients_at_once, open);
        const int n = ::epoll_wait(epoll_fd, ready.data(), int(ready.size()), wait_ms);
        const int64_t now = now_ms();
        std::vector<std::string> lines;
        for (int k = 0; k < n; ++k) {
            Member& m = members[size_t(ready[size_t(k)].data.u64)];
            if (!m.conn.open() || m.role == Role::FloodSilent) continue;
            pump(m, lines, true, now);
        }
        for (Member& m : members) {
            // The flooder that never reads still learns that the server has cut it off.
            if (m.role == Role::FloodSilent && m.conn.open()) pump(m, lines, false, now);
            act(m, now);
        }
        // What the actions queued goes out at once. A move's time runs from here, not from the
        // round's start: the lines this round took in before it was made are the crowd's time.
        for (Member& m : members)
            if (m.conn.open() && m.conn.queued()) {
                if (m.move_queued) m.move_sent_at = now_ms();
                m.move_queued = false;
                pump(m, lines, false, now);
            }
    }

    void pump(Member& m, std::vector<std::string>& lines, bool reading, int64_t now) {
        lines.clear();
        const uint64_t in = m.conn.bytes_in, out = m.conn.bytes_out;
        const bool still = m.conn.pump(lines, reading);
        fig.bytes_in += m.conn.bytes_in - in;
        fig.bytes_out += m.conn.bytes_out - out;
        for (const std::string& line : lines)
            on_line(m, line, now);
        if (!still) closed_by_server(m, now);
    }

    void closed_by_server(Member& m, int64_t now) {
        m.logged_in = false;
        m.game_no = 0;
        m.reconnect_at = now + 200;
        if (m.role == Role::FloodSilent) {
            ++fig.cut_off;
            return;
        }
        if (honest(m.role)) problem(m, "closed by the server");
        ++m.gen;
    }

    // Connects its members, never more than at_once logging in at a time, and runs until every
    // one has logged in (from start, for at most timeout_ms); the players start their games
    // meanwhile.
    bool log_in_all(int64_t start, int timeout_ms, int at_once) {
        for (auto& m : members)
            m.reconnect_at = INT64_MAX;
        size_t next = 0;
        while (now_ms() - start < timeout_ms) {
            int under_way = 0;
            for (const auto& m : members)
                under_way += m.conn.open() && !m.logged_in && m.role != Role::FloodSilent;
            for (; next < members.size() && under_way < at_once; ++next, ++under_way)
                connect(members[next], now_ms());
            round(10);
            bool all = next == members.size();
            for (const auto& m : members)
                all = all && (m.logged_in || m.role == Role::FloodSilent);
            if (all) {
                fig.login_ms = int(now_ms() - start);
                fig.first_logins = fig.logins;
                return true;
            }
        }
        for (const auto& m : members)
            if (!m.logged_in && m.role != Role::FloodSilent)
                problem(m, std::string("not logged in: ") +
                               (m.conn.open() ? "connected, " : "not connected, ") +
                               std::to_string(m.conn.bytes_in) + " bytes received");
        return false;
    }

    void run_for(int ms) {
        live = true;
        const int64_t end = now_ms() + ms;
        while (now_ms() < end)
            round(5);
    }
};

// Members a thread drives at most: past some thousands, one thread's rounds grow long enough to
// count in the latencies it measures.
constexpr size_t MEMBERS_A_THREAD = 2500;
constexpr size_t MOST_THREADS = 4;

} // namespace

struct Crowd::Impl {
    std::vector<std::unique_ptr<Shard>> shards;
    CrowdFigures fig;
    std::vector<std::string> problems;

    // Runs fn(shard) for each part, each in a thread of its own when there are several.
    template <class Fn> void each(Fn fn) {
        if (shards.size() == 1) return fn(*shards[0]);
        std::vector<std::thread> threads;
        for (auto& shard : shards)
            threads.emplace_back([&fn, &shard] { fn(*shard); });
        for (auto& t : threads)
            t.join();
    }
};

Crowd::Crowd(const CrowdOptions& options) : impl_(std::make_unique<Impl>()) {
    std::vector<Member> all = crowd_members(options);
    const size_t parts =
        std::clamp<size_t>((all.size() + MEMBERS_A_THREAD - 1) / MEMBERS_A_THREAD, 1, MOST_THREADS);
    // Both of a pair go to one part, whose indices their partners become.
    std::vector<std::vector<Member>> split(parts);
    std::vector<size_t> part(all.size()), local(all.size());
    for (size_t i = 0, pair = 0; i < all.size(); ++i) {
        const Role r = all[i].role;
        if (r == Role::PairBlack) continue; // placed with its red
        part[i] = r == Role::PairRed ? pair++ % parts : i % parts;
        local[i] = split[part[i]].size();
        split[part[i]].push_back(std::move(all[i]));
        if (r == Role::PairRed) {
            const size_t black = size_t(split[part[i]].back().partner);
            part[black] = part[i];
            local[black] = split[part[i]].size();
            split[part[i]].push_back(std::move(all[black]));
        }
    }
    for (size_t k = 0; k < parts; ++k) {
        for (Member& m : split[k])
            if (m.partner >= 0) m.partner = int(local[size_t(m.partner)]);
        impl_->shards.push_back(std::make_unique<Shard>(options, std::move(split[k])));
    }
}
Crowd::~Crowd() = default;

bool Crowd::log_in_all(int timeout_ms) {
    const int64_t start = now_ms();
    // Never more logins under way at once than the server's listen queue holds, so that no
    // connection waits for a SYN resend: 48 over all the parts.
    const int at_once = std::max(1, 48 / int(impl_->shards.size()));
    std::atomic<bool> all{true};
    impl_->each([&](Shard& s) {
        if (!s.log_in_all(start, timeout_ms, at_once)) all = false;
    });
    return all;
}

void Crowd::run_for(int ms) {
    impl_->each([ms](Shard& s) { s.run_for(ms); });
}

void Crowd::leave() {
    for (auto& shard : impl_->shards)
        for (auto& m : shard->members) {
            m.conn.close();
            m.reconnect_at = INT64_MAX;
        }
}

const CrowdFigures& Crowd::figures() {
    CrowdFigures& f = impl_->fig;
    f = CrowdFigures();
    std::vector<uint64_t> latency(10001, 0);
    for (const auto& shard : impl_->shards) {
        const CrowdFigures& s = shard->fig;
        f.clients_at_once += s.clients_at_once;
        f.login_ms = std::max(f.login_ms, s.login_ms);
        f.first_logins += s.first_logins;
        f.logins += s.logins;
        f.games_started += s.games_started;
        f.games_ended += s.games_ended;
        f.moves += s.moves;
        f.observed += s.observed;
        f.vanished += s.vanished;
        f.forfeits += s.forfeits;
        f.resigned += s.resigned;
        f.cut_off += s.cut_off;
        f.lines_in += s.lines_in;
        f.bytes_in += s.bytes_in;
        f.bytes_out += s.bytes_out;
        f.flood_bytes += s.flood_bytes;
        f.move_latency_max_ms = std::max(f.move_latency_max_ms, s.move_latency_max_ms);
        f.probe_latency_max_ms = std::max(f.probe_latency_max_ms, s.probe_latency_max_ms);
        f.probe_answers += s.probe_answers;
        f.players_online_max = std::max(f.players_online_max, s.players_online_max);
        f.games_at_once_max = std::max(f.games_at_once_max, s.games_at_once_max);
        f.longest_game_plies = std::max(f.longest_game_plies, s.longest_game_plies);
        for (size_t ms = 0; ms < latency.size(); ++ms)
            latency[ms] += shard->latency_hist[ms];
    }
    uint64_t total = 0;
    for (uint64_t c : latency)
        total += c;
    uint64_t seen = 0;
    for (size_t ms = 0; ms < latency.size(); ++ms) {
        seen += latency[ms];
        if (total && seen * 100 >= total * 99) {
            f.move_latency_p99_ms = int(ms);
            break;
        }
    }
    return f;
}

const std::vector<std::string>& Crowd::problems() const {
    impl_->problems.clear();
    for (const auto& shard : impl_->shards)
        for (const std::string& p : shard->problems)
            if (impl_->problems.size() < 50) impl_->problems.push_back(p);
    return impl_->problems;
}

CrowdOptions person_paced_crowd(int n, int port) {
    CrowdOptions o;
    o.port = port;
    o.computer_players = n * 3 / 10;
    o.pairs = n / 5;
    o.observers = std::max(0, n - o.computer_players - 2 * o.pairs - 4);
    o.think_ms = 2000;
    o.observe_min_ms = 5000;
    o.observe_max_ms = 15000;
    o.probe_every_ms = 1000;
    o.guest_every = 4;
    return o;
}

} // namespace stress
