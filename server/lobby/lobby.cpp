// The server's sessions and games: login, the commands, moves and clocks, game ends and ratings.
#include "lobby/lobby.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "engine/level.h"
#include "engine/simple_opponent.h"
#include "rules/movegen.h"
#include "text/text.h"

namespace xq {

namespace {

constexpr const char* BANNER =
    "Welcome to xqserver, a xiangqi server.\r\n"
    "Log in with your handle, or choose a new one of 1 to 10 letters and digits;\r\n"
    "guest plays without an account.\r\n";
constexpr const char* PROMPT = "login: ";
constexpr size_t MAX_OBSERVING = 32;

const char* side_name(Side s) {
    return s == RED ? "red" : "black";
}

// Appends text, then blanks up to width (printf's %-10s).
void append_padded(std::string& out, std::string_view text, size_t width) {
    out += text;
    if (text.size() < width) out.append(width - text.size(), ' ');
}

// Appends n right-aligned in width, padded with `fill` (printf's %4d, %02d): the long lists
// (who, games) are made of thousands of these.
void append_number(std::string& out, int64_t n, size_t width, char fill = ' ') {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    const auto len = size_t(end - digits);
    if (len < width) out.append(width - len, fill);
    out.append(digits, len);
}

} // namespace

Lobby::Lobby(LobbyOptions options, TimeSource& time, Opponent& opponent, Sink& sink,
             AsyncStore& store, PasswordHasher& hasher)
    : opt_(std::move(options)), time_(time), opponent_(opponent), sink_(sink), store_(store),
      hasher_(hasher) {
    // The built-in opponent has an account without a password, so that its games are kept and
    // its rating lasts like everyone's. Asked first: every later job comes after it.
    computer_rating_ = opt_.computer_rating;
    const Account computer{opt_.computer_name, "", opt_.computer_rating, 0, time_.unix_s(), 0};
    store_.call<std::optional<Account>>(
        [computer](Store& s) {
            std::optional<Account> a = s.account(computer.handle);
            if (!a && s.add_account(computer)) a = computer;
            return a;
        },
        [this](StoreOutcome<std::optional<Account>> o) {
            if (!o.ok()) return store_failed(o.error, "reading the built-in opponent's account");
            if (*o.value) computer_rating_ = (*o.value)->rating;
            computer_line_.reset();
        });
    // Adjourned games past their days are scored now and then.
    score_adjourned();
}

Lobby::User* Lobby::user(ClientId id) {
    const auto it = users_.find(id);
    return it == users_.end() ? nullptr : &it->second;
}

void Lobby::connect(ClientId id, const std::string& address) {
    if (id == 0 || users_.count(id)) return;
    User& u = users_[id];
    u.id = id;
    u.address = address;
    u.address_key = LoginGuard::key(address);
    say(id, BANNER);
    if (locked(u)) return locked_out(u);
    if (!admit(u)) return;
    say(id, PROMPT);
}

void Lobby::line(ClientId id, std::string_view text) {
    const auto it = users_.find(id);
    if (it == users_.end()) return;
    User& u = it->second;
    if (u.stage != Stage::IN)
        dialogue(u, text);
    else
        command(u, parse_command(text));
}

void Lobby::line_too_long(ClientId id) {
    const auto it = users_.find(id);
    if (it == users_.end()) return;
    say(id, "That line is too long; it is ignored.\r\n");
    say(id, prompt(it->second.stage));
}

void Lobby::command(User& u, const Command& c) {
    // Between a game's end and its record in the store nothing more is played in it.
    if (u.game && games_.at(u.game).finishing &&
        (c.cmd == Cmd::MOVE || c.cmd == Cmd::RESIGN || c.cmd == Cmd::DRAW ||
         c.cmd == Cmd::TAKEBACK || c.cmd == Cmd::ADJOURN))
        return say(u.id, strf("Game %d is over; its result is being recorded.\r\n", u.game));
    switch (c.cmd) {
    case Cmd::EMPTY: break;
    case Cmd::MOVE: move(u, c.move); break;
    case Cmd::HELP: help(u); break;
    case Cmd::WHO: who(u); break;
    case Cmd::GAMES: list_games(u); break;
    case Cmd::PLAY: play(u, c); break;
    case Cmd::MATCH: match(u, c); break;
    case Cmd::ACCEPT: accept(u, c.arg); break;
    case Cmd::OBSERVE: observe(u, c.number); break;
    case Cmd::RESIGN:
        if (!u.game) return say(u.id, "You are not playing a game.\r\n");
        end_game(u.game, games_.at(u.game).seat[RED].id == u.id ? RED : BLACK,
                 u.handle + " resigns");
        break;
    case Cmd::DRAW: draw(u); break;
    case Cmd::SAY: talk(u, c.arg); break;
    case Cmd::KIBITZ: kibitz(u, c.arg, false); break;
    case Cmd::WHISPER: kibitz(u, c.arg, true); break;
    case Cmd::TAKEBACK: takeback(u, c.number); break;
    case Cmd::TELL: tell(u, c.arg, c.text); break;
    case Cmd::ADJOURN: adjourn(u); break;
    case Cmd::ADJOURNED: list_adjourned(u, c.arg); break;
    case Cmd::RESUME: resume(u, c.arg); break;
    case Cmd::QUIT: quit(u); break;
    case Cmd::SET:
        if (c.arg == "client on") return resync(u);
        if (c.arg == "client off" || c.arg == "verbose on" || c.arg == "verbose off")
            break; // the client's own settings: nothing to answer
        say(u.id, "Settings known here: client on|off, verbose on|off.\r\n");
        break;
    case Cmd::UNKNOWN:
        say(u.id, (c.arg.empty() ? std::string("Unknown command.")
                                 : "Unknown command \"" + c.arg + "\".") +
                      " Type help for the commands.\r\n");
        break;
    case Cmd::USAGE: say(u.id, c.arg + "\r\n"); break;
    case Cmd::PASSWD: passwd(u); break;
    case Cmd::HISTORY: history(u, c.arg); break;
    case Cmd::PGN: pgn(u, c.number); break;
    case Cmd::EXAMINE: examine(u, c.number); break;
    case Cmd::NEXT: review_next(u, c.number); break;
    case Cmd::DONE: review_done(u); break;
    }
}

namespace {

// The commands as help lists them: each fits the client-mode communication window (37 columns:
// the window is 38 wide), on one line where it can, else its usage over its description.
struct HelpEntry {
    const char* usage;
    const char* what; // "%s" stands for the built-in opponent's name
};
constexpr HelpEntry HELP[] = {
    {"play [LEVEL] [MIN [INC]]", "a game against %s, you red;"},
    {"", "level 1 to 8 (default 4)"},
    {"match HANDLE [MIN [INC]]", "offer a game; you play red"},
    {"accept [HANDLE]", "take an offer"},
    {"observe N", "watch game N (ob N); again: stop"},
    {"resign", "give up your game"},
    {"draw", "offer or accept a draw"},
    {"say TEXT", "talk to your game"},
    {"kibitz TEXT", "to all at the game"},
    {"whisper TEXT", "to its observers only"},
    {"takeback [N]", "take back N plies (1)"},
    {"adjourn", "offer or accept adjourning"},
    {"adjourned [HANDLE]", "the adjourned games"},
    {"resume HANDLE", "go on with one of them"},
    {"tell HANDLE TEXT", "talk to one player"},
    {"who", "the players online"},
    {"games", "the games in progress"},
    {"history [HANDLE]", "the last 20 finished games"},
    {"pgn ID", "a finished game as PGN"},
    {"examine ID", "review it: next [K], done"},
    {"passwd", "change your password"},
    {"quit", "leave"},
};
constexpr size_t HELP_WIDTH = 37;
constexpr size_t HELP_USAGE = 11; // the usage column, where a description fits beside it

std::string help_text(const std::string& computer) {
    std::string out = "Commands:\r\n";
    for (const HelpEntry& e : HELP) {
        const std::string usage = e.usage;
        const std::string what = strf(e.what, computer.c_str());
        std::string line = " " + usage;
        if (usage.size() < HELP_USAGE) line.resize(1 + HELP_USAGE, ' ');
        line += " " + what;
        if (usage.empty())
            line = "   " + what;
        else if (line.size() > HELP_WIDTH)
            line = " " + usage + "\r\n   " + what;
        out += line + "\r\n";
    }
    return out + "MIN minutes, INC seconds; a move is\r\n"
                 "H2-E2: columns A-I from red's left,\r\n"
                 "rows 0-9 from red's side.\r\n";
}

} // namespace

void Lobby::help(User& u) {
    say(u.id, help_text(opt_.computer_name));
}

void Lobby::who_changed(User& u) {
    if (u.who_dirty) return;
    u.who_dirty = true;
    who_dirty_.push_back(u.id);
    // Those who left while their lines waited stay in the list until it is next built: built
    // now, if nobody asks for a long time.
    if (who_dirty_.size() > 2 * users_.size() + 64) build_who_lines();
}

void Lobby::build_who_lines() {
    for (const ClientId id : who_dirty_) {
        User* v = user(id);
        if (!v || !v->who_dirty) continue;
        v->who_dirty = false;
        if (!v->logged_in) continue;
        std::string line;
        append_who_line(line, *v);
        who_lines_.set(lower(v->handle), std::move(line));
    }
    who_dirty_.clear();
}

void Lobby::who(User& u) {
    if (shared()) return who_everywhere(u);
    build_who_lines();
    if (!computer_line_) {
        std::string line;
        append_who_line(line, opt_.computer_name, computer_rating_, "the built-in opponent", 0);
        computer_line_ = std::make_shared<const std::string>(std::move(line));
    }
    say(u.id, strf("Players online: %zu\r\n", handles_.size()));
    for (const auto& piece : who_lines_.pieces())
        say(u.id, piece);
    say(u.id, computer_line_);
}

void Lobby::append_who_line(std::string& out, std::string_view handle, int rating,
                            std::string_view what, int n) {
    out += "  ";
    append_padded(out, handle, 10);
    out += ' ';
    append_number(out, rating, 4);
    out += "  ";
    out += what;
    if (n) append_number(out, n, 0);
    out += "\r\n";
}

void Lobby::append_who_line(std::string& out, const User& v) const {
    if (v.game)
        append_who_line(out, v.handle, v.rating, "playing game ", v.game);
    else if (!v.observing.empty())
        append_who_line(out, v.handle, v.rating, "observing game ", *v.observing.begin());
    else
        append_who_line(out, v.handle, v.rating, "", 0);
}

std::string Lobby::who_text(const std::vector<Session>& elsewhere) const {
    // The users of other servers, in the order of their lower-case handles; handles_ already is
    // in that order, so the two are merged with no sort of everyone.
    std::vector<std::pair<std::string, const Session*>> remote;
    for (const Session& s : elsewhere)
        if (s.server != server_ && !handles_.count(lower(s.handle)))
            remote.emplace_back(lower(s.handle), &s);
    std::sort(remote.begin(), remote.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out = strf("Players online: %zu\r\n", handles_.size() + remote.size());
    out.reserve(out.size() + (handles_.size() + remote.size() + 1) * 40);
    auto r = remote.begin();
    const auto remote_until = [&](const std::string* key) {
        for (; r != remote.end() && (!key || r->first < *key); ++r)
            append_who_line(out, r->second->handle, r->second->rating, "on " + r->second->server,
                            0);
    };
    for (const auto& [key, user] : handles_) {
        remote_until(&key);
        append_who_line(out, *user);
    }
    remote_until(nullptr);
    append_who_line(out, opt_.computer_name, computer_rating_, "the built-in opponent", 0);
    return out;
}

void Lobby::list_games(User& u) {
    if (games_.empty()) return say(u.id, "No games in progress.\r\n");
    // The lines whose games changed, or whose clocks show another second, are built again.
    lines_now_ = time_.now_ms();
    lines_due_.run_due(lines_now_);
    say(u.id, strf("Games in progress: %zu\r\n", games_.size()));
    for (const auto& piece : game_lines_.pieces())
        say(u.id, piece);
}

void Lobby::relist(LiveGame& g) {
    lines_due_.cancel(g.listed.due);
    const int number = g.number;
    g.listed.due = lines_due_.at(time_.now_ms(), [this, number] { list_line(number); });
}

void Lobby::unlist(const LiveGame& g) {
    lines_due_.cancel(g.listed.due);
    game_lines_.erase(g.number);
}

void Lobby::list_line(int number) {
    const auto it = games_.find(number);
    if (it == games_.end()) return;
    LiveGame& g = it->second;
    GamesLine& l = g.listed;
    l.due = 0;
    const int64_t now = lines_now_;
    const auto seconds = [](int64_t ms) { return ms <= 0 ? 0 : ms / 1000; };
    const int plies = g.game.ply();
    const Side to_move = g.game.to_move();
    const int64_t red_s = seconds(g.clock.remaining(RED, now));
    const int64_t black_s = seconds(g.clock.remaining(BLACK, now));
    if (l.plies != plies || l.to_move != to_move || l.red_s != red_s || l.black_s != black_s) {
        l.plies = plies;
        l.to_move = to_move;
        l.red_s = red_s;
        l.black_s = black_s;
        // "  N: RED (R) vs BLACK (R), M moves, SIDE to move, R:RR - B:BB, MIN+INC[, level L]"
        const auto clock = [](std::string& out, int64_t s) {
            append_number(out, s / 60, 0);
            out += ':';
            append_number(out, s % 60, 2, '0');
        };
        std::string out;
        out += "  ";
        append_number(out, number, 0);
        out += ": ";
        out += g.header.red;
        out += " (";
        append_number(out, g.header.red_rating, 0);
        out += ") vs ";
        out += g.header.black;
        out += " (";
        append_number(out, g.header.black_rating, 0);
        out += "), ";
        append_number(out, plies, 0);
        out += " moves, ";
        out += side_name(to_move);
        out += " to move, ";
        clock(out, red_s);
        out += " - ";
        clock(out, black_s);
        out += ", ";
        append_number(out, g.base_s / 60, 0);
        out += '+';
        append_number(out, g.header.increment_s, 0);
        if (g.level) {
            out += ", level ";
            append_number(out, g.level, 0);
        }
        out += "\r\n";
        game_lines_.set(number, std::move(out));
    }
    // A running clock shows another second once it has run down past the whole second it shows.
    if (g.clock.stopped() || g.clock.held()) return;
    const int64_t ms = g.clock.remaining(g.clock.running(), now);
    if (ms >= 1000)
        l.due = lines_due_.at(now + ms % 1000 + 1, [this, number] { list_line(number); });
}

Lobby::TimeControl Lobby::time_control(const Command& c) const {
    TimeControl tc{opt_.minutes, opt_.increment_s};
    if (c.minutes > 0) {
        tc.minutes = c.minutes;
        tc.increment_s = 0; // minutes alone: no increment, whatever the server's default
    }
    if (c.increment >= 0) tc.increment_s = c.increment;
    return tc;
}

bool Lobby::allowed(User& u, Limited& l, int n, const char* what) {
    if (l.bucket.take(time_.now_ms(), n)) {
        l.told = false;
        return true;
    }
    if (!l.told) say(u.id, strf("You are %s too fast: that was not sent.\r\n", what));
    l.told = true;
    return false;
}

void Lobby::play(User& u, const Command& c) {
    if (u.game) return say(u.id, strf("You are already playing game %d.\r\n", u.game));
    start_game(u.id, 0, time_control(c), c.level ? c.level : DEFAULT_LEVEL);
}

void Lobby::match(User& u, const Command& c) {
    const std::string& handle = c.arg;
    if (lower(handle) == lower(opt_.computer_name))
        return say(u.id, "Type play to play " + opt_.computer_name + ".\r\n");
    User* t = find_handle(handle);
    if (!t && shared()) return match_elsewhere(u, handle);
    if (!t) return say(u.id, "No player named " + handle + " is logged in.\r\n");
    if (t == &u) return say(u.id, "You cannot play yourself.\r\n");
    if (u.game) return say(u.id, strf("You are playing game %d; finish it first.\r\n", u.game));
    if (t->game) return say(u.id, t->handle + strf(" is playing game %d.\r\n", t->game));
    if (!allowed(u, u.offers, 1, "making offers")) return;
    withdraw_offer(u);
    u.offer_to = lower(t->handle);
    u.offer_seq = ++offer_seq_;
    offers_to_[u.offer_to].insert(u.id);
    u.offer_tc = time_control(c);
    const TimeControl& tc = u.offer_tc;
    say(u.id, strf("You offer %s a game: you play red, %d minutes, %d seconds increment.\r\n",
                   t->handle.c_str(), tc.minutes, tc.increment_s));
    chat(t->id, strf("%s (%d) offers you a game: %s plays red,\r\n"
                     "%d minutes, %d seconds increment. Type \"accept %s\" to play.\r\n",
                     u.handle.c_str(), u.rating, u.handle.c_str(), tc.minutes, tc.increment_s,
                     u.handle.c_str()));
}

void Lobby::draw(User& u) {
    if (!u.game) return say(u.id, "You are not playing a game.\r\n");
    LiveGame& g = games_.at(u.game);
    const Side mine = g.seat[RED].id == u.id ? RED : BLACK;
    const Seat& them = g.seat[other(mine)];
    if (g.draw_offer == int(other(mine)))
        return end_game(g.number, Result::DRAWN, "drawn by agreement");
    if (!them.id) return say(u.id, them.handle + " declines the draw.\r\n");
    if (g.draw_offer == int(mine))
        return say(u.id,
                   "You have offered a draw already; " + them.handle + " has not answered it.\r\n");
    if (!allowed(u, u.offers, 1, "making offers")) return;
    g.draw_offer = int(mine);
    say(u.id, "You offer " + them.handle + " a draw.\r\n");
    chat(them.id,
         u.handle + " offers you a draw. Type \"draw\" to accept it; a move declines it.\r\n");
}

void Lobby::accept(User& u, const std::string& handle) {
    User* from = nullptr;
    if (const auto offers = offers_to_.find(lower(u.handle)); offers != offers_to_.end())
        for (const ClientId id : offers->second) {
            User& v = users_.at(id);
            if (!handle.empty() ? lower(v.handle) == lower(handle)
                                : (!from || v.offer_seq > from->offer_seq))
                from = &v;
        }
    if (!from)
        return say(u.id, handle.empty() ? "There is no offer to accept.\r\n"
                                        : "There is no offer from " + handle + ".\r\n");
    if (u.game) return say(u.id, strf("You are already playing game %d.\r\n", u.game));
    if (from->game)
        return say(u.id, from->handle + strf(" is playing game %d now.\r\n", from->game));
    start_game(from->id, u.id, from->offer_tc, 0);
}

void Lobby::observe(User& u, int number) {
    const auto it = games_.find(number);
    if (it == games_.end()) return say(u.id, strf("There is no game %d.\r\n", number));
    LiveGame& g = it->second;
    if (u.game == number) return say(u.id, strf("You are playing game %d.\r\n", number));
    if (u.observing.count(number)) {
        u.observing.erase(number);
        g.observers.erase(u.id);
        who_changed(u);
        return say(u.id, observe_removed_line(g.header));
    }
    if (u.observing.size() >= MAX_OBSERVING)
        return say(u.id, "You observe too many games already.\r\n");
    u.observing.insert(number);
    who_changed(u);
    u.last_observed = number;
    g.observers.insert(u.id);
    const int64_t now = time_.now_ms();
    const auto& moves = g.game.moves();
    std::string out = observe_added_line(
        g.header, g.game.ply(), moves.empty() ? "-" : move_text(moves.back()),
        g.clock.remaining_seconds(RED, now), g.clock.remaining_seconds(BLACK, now));
    for (size_t i = 0; i < moves.size(); ++i)
        out += move_list_line(int(i + 1), move_text(moves[i]));
    send_pieces(u.id, out);
}

// A client entering its board mode starts from the initial position and follows a game only
// from a creation line on: the game the user plays (or else last observed) is told again as a
// creation line with the clocks as they stand, then each move so far. For a game the client
// already follows this only redraws it; nothing else is answered.
void Lobby::resync(User& u) {
    int number = u.game;
    if (!number && u.observing.count(u.last_observed)) number = u.last_observed;
    if (!number && !u.observing.empty()) number = *u.observing.rbegin();
    const auto it = games_.find(number);
    if (it == games_.end()) {
        if (u.review) send_pieces(u.id, review_lines(*u.review, u.review->shown));
        return;
    }
    send_pieces(u.id, game_lines(it->second));
}

void Lobby::talk(User& u, const std::string& text) {
    if (!u.game) return say(u.id, "You are not playing a game.\r\n");
    const LiveGame& g = games_.at(u.game);
    // Each piece a line of its own with the speaker's name: none can pass for a game line.
    const std::vector<std::string> lines = wrap_lines(u.handle + " says: ", text);
    if (!allowed(u, u.talk, int(lines.size()), "talking")) return;
    std::string all;
    for (const std::string& l : lines)
        all += l;
    int told = 0;
    for (const Seat& s : g.seat)
        if (s.id && s.id != u.id) chat(s.id, all), ++told;
    for (const ClientId o : g.observers)
        chat(o, all), ++told;
    say(u.id, strf("Told %d.\r\n", told));
}

void Lobby::move(User& u, Move m) {
    if (!u.game) return say(u.id, "You are not playing a game.\r\n");
    LiveGame& g = games_.at(u.game);
    const Side mine = g.seat[RED].id == u.id ? RED : BLACK;
    const int64_t now = time_.now_ms();
    if (g.clock.flag_fallen(now))
        return end_game(g.number, g.clock.running(),
                        g.seat[g.clock.running()].handle + " forfeits on time");
    if (g.game.to_move() != mine) return say(u.id, "It is not your move.\r\n");
    Position pos = g.game.position();
    if (!is_legal(pos, m)) {
        const Piece p = pos.at(m.from);
        std::string why = "the piece on " + point_name(m.from) + " cannot move there";
        if (p == EMPTY || side_of(p) != mine)
            why = "no piece of yours stands on " + point_name(m.from);
        else {
            MoveList pseudo;
            generate_pseudo(pos, pseudo);
            if (std::find(pseudo.begin(), pseudo.end(), m) != pseudo.end())
                why = "your general would be in check";
        }
        return say(u.id, "Illegal move " + move_text(m) + ": " + why + ".\r\n");
    }
    apply_move(g, m);
}

void Lobby::quit(User& u) {
    const ClientId id = u.id;
    // What leaving writes to the store: the game's end, and with servers sharing the store the
    // session's release, so that a client that saw the goodbye can log in on another at once.
    const bool stored = u.game != 0 || (shared() && u.logged_in && !u.guest);
    leave(u, "forfeits by leaving");
    const auto goodbye = [this, id] {
        say(id, "Goodbye.\r\n");
        sink_.close(id);
    };
    if (!stored) return goodbye();
    // The goodbye comes after those writes, through the store's queue, which keeps the order.
    store_.call<void>([](Store&) {}, [goodbye](StoreOutcome<void>) { goodbye(); });
}

void Lobby::disconnect(ClientId id) {
    const auto it = users_.find(id);
    if (it == users_.end()) return;
    // A game of players with accounts waits for the one whose line dropped.
    if (it->second.game) hold(it->second);
    leave(it->second, "forfeits by disconnection");
}

void Lobby::leave(User& u, const char* how) {
    const ClientId id = u.id;
    stop_waiting(u);
    timers_.cancel(u.check_timer);
    wipe(u.secret);
    wipe(u.secret2);
    for (auto& l : u.typed_ahead)
        wipe(l);
    if (u.review) review_numbers_.erase(u.review->number);
    if (u.game)
        end_game(u.game, games_.at(u.game).seat[RED].id == id ? RED : BLACK, u.handle + " " + how);
    for (const int n : u.observing)
        if (const auto g = games_.find(n); g != games_.end()) g->second.observers.erase(id);
    if (u.logged_in) {
        const std::string me = lower(u.handle);
        withdraw_offer(u);
        if (const auto offers = offers_to_.find(me); offers != offers_to_.end()) {
            for (const ClientId oid : offers->second) {
                users_.at(oid).offer_to.clear();
                chat(oid, u.handle + " has left; your offer is withdrawn.\r\n");
            }
            offers_to_.erase(offers);
        }
        handles_.erase(me);
        who_lines_.erase(me);
        if (shared() && !u.guest)
            store_.call<void>([handle = u.handle,
                               server = server_](Store& s) { s.release_session(handle, server); },
                              [this](StoreOutcome<void> o) {
                                  if (!o.ok()) store_failed(o.error, "ending a session");
                              });
        if (watcher_) watcher_->user_out(u.handle);
    }
    users_.erase(id);
}

void Lobby::withdraw_offer(User& u) {
    if (u.offer_to.empty()) return;
    if (const auto offers = offers_to_.find(u.offer_to); offers != offers_to_.end()) {
        offers->second.erase(u.id);
        if (offers->second.empty()) offers_to_.erase(offers);
    }
    u.offer_to.clear();
}

Lobby::User* Lobby::find_handle(std::string_view handle) {
    const auto it = handles_.find(lower(handle));
    return it == handles_.end() ? nullptr : it->second;
}

int Lobby::rating(const std::string& handle) const {
    const std::string key = lower(handle);
    if (key == lower(opt_.computer_name)) return computer_rating_;
    const auto it = handles_.find(key);
    return it == handles_.end() ? DEFAULT_RATING : it->second->rating;
}

void Lobby::set_rating(const std::string& handle, int r) {
    const std::string key = lower(handle);
    if (key == lower(opt_.computer_name)) {
        computer_rating_ = r;
        computer_line_.reset();
    } else if (const auto it = handles_.find(key); it != handles_.end() && !it->second->guest) {
        it->second->rating = r;
        who_changed(*it->second);
    }
}

int Lobby::new_game_number() const {
    // Numbers stay within what a 16-bit field holds; one in use is skipped.
    for (int i = 0; i < 32767; ++i) {
        last_game_ = last_game_ % 32767 + 1;
        if (!games_.count(last_game_) && !review_numbers_.count(last_game_)) return last_game_;
    }
    return 0;
}

void Lobby::start_game(ClientId red, ClientId black, TimeControl tc, int level) {
    const int number = new_game_number();
    if (!number) return say(red, "No game can be started now.\r\n");
    const int64_t now = time_.now_ms();
    const int64_t base = int64_t(tc.minutes) * 60000;
    Game game;
    if (!opt_.start_fen.empty())
        if (const auto p = Position::from_fen(opt_.start_fen)) game = Game(*p);
    LiveGame g{
        number, std::move(game), GameClock(base, int64_t(tc.increment_s) * 1000, now), {}, {}, {},
        false};
    for (const Side s : {RED, BLACK}) {
        const ClientId id = s == RED ? red : black;
        g.seat[s].id = id;
        g.seat[s].handle = id ? users_.at(id).handle : opt_.computer_name;
        if (id) {
            User& u = users_.at(id);
            g.seat[s].guest = u.guest;
            u.game = number;
            who_changed(u);
            withdraw_offer(u);
            if (u.review) review_done(u); // the client's board is the game's now
        }
    }
    g.header = {number,
                g.seat[RED].handle,
                g.seat[BLACK].handle,
                rating(g.seat[RED].handle),
                rating(g.seat[BLACK].handle),
                tc.increment_s};
    g.base_s = int(base / 1000);
    g.level = black ? 0 : level;
    g.started = time_.unix_s();
    const std::string line = creation_line(g.header, int(base / 1000), int(base / 1000));
    for (const Seat& s : g.seat)
        if (s.id) tell_game(s.id, line);
    g.referee = Referee(g.game.start(), opt_.rules);
    g.key = game_key();
    // Kept move by move when both players have accounts (the built-in opponent has one).
    g.kept = !g.seat[RED].guest && !g.seat[BLACK].guest;
    LiveGame& live = games_.emplace(number, std::move(g)).first->second;
    if (live.kept) {
        LiveGameRow row;
        row.key = live.key;
        row.red = live.seat[RED].handle;
        row.black = live.seat[BLACK].handle;
        row.base_s = live.base_s;
        row.increment_s = live.header.increment_s;
        row.level = live.level;
        const std::string fen = live.game.start().fen();
        row.start_fen = fen == Position().fen() ? std::string() : fen;
        row.started = live.started;
        row.red_ms = row.black_ms = base;
        keep(
            live, [row](Store& s) { s.open_live(row); }, [] {});
    }
    clock_changed(live);
    if (watcher_) watcher_->game_started(watched(live));
    if (!live.seat[live.game.to_move()].id) ask_computer(live);
}

void Lobby::apply_move(LiveGame& g, Move m) {
    const int64_t now = time_.now_ms();
    // A move declines the draw its mover was offered, and any takeback proposal.
    if (g.draw_offer == int(other(g.game.to_move()))) g.draw_offer = -1;
    g.takeback_offer = -1;
    g.adjourn_offer = -1;
    g.game.play(m);
    g.clock.moved(now);
    clock_changed(g);
    g.record.push_back({move_text(m), g.clock.remaining(RED, now), g.clock.remaining(BLACK, now)});
    if (watcher_)
        watcher_->game_moved(g.number, g.game.ply(), g.record.back().text, g.record.back().red_ms,
                             g.record.back().black_ms);
    // The move is in the store before anyone hears of it: a crash loses no move reported.
    const int number = g.number;
    keep(
        g,
        [key = g.key, ply = g.game.ply(), move = g.record.back()](Store& s) {
            s.append_moves(key, ply, {move});
        },
        [this, number,
         line = move_report_line(g.header, g.game.ply(), move_text(m),
                                 g.clock.remaining_seconds(RED, now),
                                 g.clock.remaining_seconds(BLACK, now))] {
            if (const auto it = games_.find(number); it != games_.end())
                broadcast(it->second, line);
        },
        AsyncStore::Durability::PROCESS);
    const Side next = g.game.to_move();
    switch (g.game.outcome()) {
    case Outcome::CHECKMATE: return end_game(g.number, next, g.seat[next].handle + " checkmated");
    case Outcome::STALEMATE: return end_game(g.number, next, g.seat[next].handle + " stalemated");
    case Outcome::ONGOING: break;
    }
    // Repetition and length, for every move alike: the built-in opponent's too.
    const Ruling r = g.referee.moved(m);
    if (r.ending != Ending::NONE) {
        const std::string how =
            ruling_text(r, g.seat[RED].handle, g.seat[BLACK].handle, g.referee.limits());
        if (r.ending == Ending::PERPETUAL_CHECK || r.ending == Ending::PERPETUAL_CHASE)
            return end_game(g.number, r.loser, how);
        return end_game(g.number, Result::DRAWN, how);
    }
    if (!g.seat[next].id) ask_computer(g);
}

void Lobby::ask_computer(LiveGame& g) {
    const int64_t now = time_.now_ms();
    const Side s = g.game.to_move();
    // Think no longer than the opponent's clock can bear.
    const int64_t budget = std::max<int64_t>(10, g.clock.remaining(s, now) / 30);
    MoveRequest r;
    r.game = g.number;
    r.ply = g.game.ply();
    r.start = g.game.start();
    r.moves = g.game.moves();
    r.position = g.game.position();
    const EngineLevel level = engine_level(g.level);
    r.think_ms = std::min({level.move_ms, opt_.think_ms, budget});
    r.skill = level.skill;
    g.computer_thinking = true;
    // Its clock stands while the question waits for an engine: it is charged what the engine
    // reports it spent.
    g.clock.hold(now);
    clock_changed(g);
    opponent_.request(r, now);
}

void Lobby::clock_changed(LiveGame& g) {
    relist(g);
    timers_.cancel(g.flag_timer);
    g.flag_timer = 0;
    const int64_t when = g.clock.stopped() ? INT64_MAX : g.clock.flag_time();
    if (when == INT64_MAX) return;
    const int number = g.number;
    g.flag_timer = timers_.at(when, [this, number] { flag_due(number); });
}

void Lobby::flag_due(int number) {
    const auto it = games_.find(number);
    if (it == games_.end()) return;
    LiveGame& g = it->second;
    g.flag_timer = 0;
    const Side s = g.clock.running();
    if (g.clock.flag_fallen(time_.now_ms()))
        end_game(number, s, g.seat[s].handle + " forfeits on time");
    else
        clock_changed(g); // the clock moved on without telling: wait for its new time
}

void Lobby::end_game(int number, Side loser, const std::string& how) {
    end_game(number, loser == RED ? Result::BLACK_WINS : Result::RED_WINS, how);
}

void Lobby::end_game(int number, Result result, const std::string& how) {
    const auto it = games_.find(number);
    if (it == games_.end() || it->second.finishing) return;
    LiveGame& g = it->second;
    g.finishing = true;
    g.clock.stop(time_.now_ms());
    clock_changed(g);
    if (g.computer_thinking) opponent_.cancel(number);
    g.computer_thinking = false;
    const char* score = result == Result::RED_WINS     ? "1-0"
                        : result == Result::BLACK_WINS ? "0-1"
                                                       : "1/2-1/2";
    if (g.seat[RED].guest || g.seat[BLACK].guest)
        return conclude(number, score, how, "No ratings change: guests play unrated.\r\n");
    // After the game's last move is kept: the two may go through different workers.
    if (g.kept && live_store_)
        return keep(
            g, [](Store&) {},
            [this, number, score, how] {
                if (const auto it = games_.find(number); it != games_.end())
                    record_game(it->second, score, how);
            });
    record_game(g, score, how);
}

void Lobby::conclude(int number, const char* result, const std::string& how,
                     const std::string& news) {
    const auto it = games_.find(number);
    if (it == games_.end()) return;
    LiveGame& g = it->second;
    broadcast(g, game_end_line(g.header, how, result));
    if (watcher_) {
        watcher_->game_ended(number, result, how);
        for (const Seat& s : g.seat)
            if (s.id && !s.guest) watcher_->user_in(s.handle, rating(s.handle), false);
    }
    for (const Seat& s : g.seat)
        if (s.id) {
            tell_game(s.id, news);
            if (User* u = user(s.id)) {
                u->game = 0;
                who_changed(*u);
            }
        }
    for (const ClientId o : g.observers)
        if (User* u = user(o)) {
            u->observing.erase(number);
            who_changed(*u);
        }
    unlist(g);
    games_.erase(it);
}

void Lobby::broadcast(const LiveGame& g, std::string_view text) {
    for (const Seat& s : g.seat)
        if (s.id) tell_game(s.id, text);
    for (const ClientId o : g.observers)
        tell_game(o, text);
}

void Lobby::set_watcher(GameWatcher* w) {
    watcher_ = w;
    if (w) {
        w->restart();
        w->restart_done();
    }
}

WatchedGame Lobby::watched(const LiveGame& g) const {
    const int64_t now = time_.now_ms();
    WatchedGame w{g.number,
                  g.seat[RED].handle,
                  g.seat[BLACK].handle,
                  g.header.red_rating,
                  g.header.black_rating,
                  g.base_s,
                  g.header.increment_s,
                  g.level,
                  opt_.start_fen,
                  g.started,
                  {},
                  g.clock.remaining(RED, now),
                  g.clock.remaining(BLACK, now)};
    for (const StoredMove& m : g.record)
        w.moves.push_back(m.text);
    return w;
}

void Lobby::tick() {
    if (watcher_ && watcher_->wants_restart()) {
        watcher_->restart();
        for (const auto& [id, u] : users_)
            if (u.logged_in) watcher_->user_in(u.handle, u.rating, u.guest);
        for (const auto& [n, g] : games_)
            watcher_->game_started(watched(g));
        watcher_->restart_done();
    }
    if (store_.ready()) store_.run_completions();
    if (live_store_ && live_store_->ready()) live_store_->run_completions();
    for (PasswordHasher::Result& r : hasher_.take_results())
        hashed(r);
    const int64_t now = time_.now_ms();
    opponent_.tick(now);
    for (const MoveReply& r : opponent_.take_replies()) {
        const auto it = games_.find(r.game);
        if (it == games_.end()) continue;
        LiveGame& g = it->second;
        const Side s = g.game.to_move();
        if (g.seat[s].id || g.game.ply() != r.ply || !g.computer_thinking) continue;
        g.computer_thinking = false;
        std::optional<Move> m = r.move;
        Position pos = g.game.position();
        if (!m || !is_legal(pos, *m)) m = simple_choice(pos, uint64_t(r.game) * 7919u + r.ply);
        if (!m) continue; // cannot happen: a game without moves has ended
        g.clock.charge(r.used_ms);
        if (g.clock.flag_fallen(now))
            end_game(g.number, s, g.seat[s].handle + " forfeits on time");
        else
            apply_move(g, *m);
    }
    timers_.run_due(now);
}

int64_t Lobby::next_deadline() const {
    int64_t t = std::min(opponent_.deadline(), timers_.next_due());
    if (opponent_.has_replies() || hasher_.ready() || store_.ready() ||
        (live_store_ && live_store_->ready()))
        t = time_.now_ms();
    return t;
}

} // namespace xq
