// Games that outlive a line and the server: kept in the store move by move, held while a
// dropped player may come back, adjourned when he does not (or by agreement, or when the server
// stops), listed, resumed, and scored when they wait too long.
#include <cstdio>
#include <ctime>

#include "lobby/lobby.h"
#include "lobby/protocol.h"
#include "text/text.h"

namespace xq {

namespace {

// Doubles as a prefix: the dropped player's handle is stored straight after it, as in
// "dropped:Ann". Readers test for it with rfind(DROPPED, 0) and cut it off with substr(8), so a
// change to its length must reach reason_text and score_adjourned too. Rows already stored carry
// the old text.
constexpr const char* DROPPED = "dropped:";
constexpr const char* AGREEMENT = "agreement";
constexpr const char* SERVER_STOPPED = "server";
// How often adjourned games are looked at for scoring.
constexpr int64_t SCORING_EVERY_MS = 3600 * 1000;

// Why a game was adjourned, as players read it.
std::string reason_text(const std::string& reason) {
    // "dropped:Ann" reads as "Ann's line dropped". A reason that is neither this nor AGREEMENT
    // falls through to the server's text, so a new kind of reason needs its own branch here.
    if (reason.rfind(DROPPED, 0) == 0) return reason.substr(8) + "'s line dropped";
    if (reason == AGREEMENT) return "by agreement";
    return "the server stopped";
}

// Whole seconds, rounded down, with an overdrawn clock shown as 0:00. 125900 ms gives 125 s and so
// "2:05"; minutes do not roll over into hours, so 3600000 ms is "60:00".
std::string clock_text(int64_t ms) {
    const int64_t s = ms <= 0 ? 0 : ms / 1000;
    return strf("%d:%02d", int(s / 60), int(s % 60));
}

std::string utc_day(int64_t unix_s) {
    const time_t t = time_t(unix_s);
    tm parts{};
    gmtime_r(&t, &parts);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &parts);
    return buf;
}

// The clocks of a game as its last stored move left them.
std::pair<int64_t, int64_t> last_clocks(const LiveGameRow& g) {
    // With no move stored, both sides still have their full base time: a base_s of 600 gives
    // 600000 ms each.
    if (g.moves.empty()) return {int64_t(g.base_s) * 1000, int64_t(g.base_s) * 1000};
    return {g.moves.back().red_ms, g.moves.back().black_ms};
}

} // namespace

// Queues job for the store and runs then when it is done, so what follows a move waits for the
// move to be stored. A store failure is reported but then still runs, and the game goes on. For a
// game that is not kept, then runs at once, before keep returns, and job is dropped.
void Lobby::keep(const LiveGame& g, std::function<void(Store&)> job, std::function<void()> then,
                 AsyncStore::Durability durability) {
    if (!g.kept) return then();
    live().call<void>(
        std::move(job),
        [this, then = std::move(then)](StoreOutcome<void> o) {
            if (!o.ok()) store_failed(o.error, "keeping a game in progress");
            then();
        },
        durability);
}

// Returns true when the seat is being held, false when the game cannot wait and is left untouched
// for the caller to deal with. The user must be in a game, since games_.at throws on an unknown
// number. The seat keeps its old id while away is set, so code that writes to a seat has to look
// at away as well as id.
bool Lobby::hold(User& u) {
    LiveGame& g = games_.at(u.game);
    if (!g.kept || g.finishing || opt_.grace_s <= 0) return false;
    const Side s = g.seat[RED].id == u.id ? RED : BLACK;
    Seat& seat = g.seat[s];
    seat.away = true;
    held_[lower(u.handle)] = g.number;
    u.game = 0;
    who_changed(u);
    // Offers lapse with the drop, so none made before it can be accepted after the player returns.
    g.draw_offer = g.takeback_offer = g.adjourn_offer = -1;
    const int number = g.number;
    const std::string handle = u.handle;
    // The timer captures the number and side, not a reference, because the game may have ended
    // before it fires. If both players drop, each seat has its own timer, and the first to run out
    // names its player in the reason, which later decides who loses if the game is scored.
    seat.grace = timers_.at(time_.now_ms() + int64_t(opt_.grace_s) * 1000, [this, number, s] {
        const auto it = games_.find(number);
        if (it == games_.end()) return;
        Seat& away = it->second.seat[s];
        away.grace = 0;
        adjourn_game(it->second, DROPPED + away.handle);
    });
    // The dropped player's clock runs on while it is his move: a drop saves no one from his flag.
    const std::string news =
        strf("%s's line dropped; game %d waits %d seconds for %s to log in again.\r\n",
             handle.c_str(), number, opt_.grace_s, handle.c_str());
    for (const Seat& other_seat : g.seat)
        if (other_seat.id && !other_seat.away) tell_game(other_seat.id, news);
    for (const ClientId o : g.observers)
        tell_game(o, news);
    return true;
}

void Lobby::rejoin(User& u) {
    const auto h = held_.find(lower(u.handle));
    if (h == held_.end()) return;
    const int number = h->second;
    // The entry goes before the game is checked, so one left behind by a finished game is cleared
    // by the next login under that handle.
    held_.erase(h);
    const auto it = games_.find(number);
    // Once finishing is set, an adjournment or another ending is already under way, and the seat
    // can no longer be taken back.
    if (it == games_.end() || it->second.finishing) return;
    LiveGame& g = it->second;
    for (const Side s : {RED, BLACK}) {
        Seat& seat = g.seat[s];
        if (!seat.away || lower(seat.handle) != lower(u.handle)) continue;
        seat.away = false;
        // Without this the grace timer would still fire and adjourn the game under a player who
        // has returned. The new connection has its own id, so the seat has to take it over before
        // anything is sent to the seat.
        timers_.cancel(seat.grace);
        seat.grace = 0;
        seat.id = u.id;
        u.game = number;
        who_changed(u);
        const std::string news = strf("%s is back; game %d goes on.\r\n", u.handle.c_str(), number);
        for (const Seat& o : g.seat)
            if (o.id && o.id != u.id && !o.away) tell_game(o.id, news);
        for (const ClientId o : g.observers)
            tell_game(o, news);
        // The creation line with the clocks as they stand and every move so far: the client's
        // board, panels and side to move are the game's again.
        tell_game(u.id, strf("You are back in game %d.\r\n", number));
        send_pieces(u.id, game_lines(g));
        return;
    }
}

// Works in two steps: the game is frozen here and its row is written, then the callback tells
// everyone and removes it. It stays in games_ in between, with finishing set so that a second
// cause, such as the other seat's timer, returns at once.
void Lobby::adjourn_game(LiveGame& g, const std::string& reason) {
    if (g.finishing || !g.kept) return;
    g.finishing = true;
    const int64_t now = time_.now_ms();
    // Stopped before the store job is built, since the job captures what remains on both clocks at
    // this same moment; those are the times the game resumes with.
    g.clock.stop(now);
    clock_changed(g);
    for (Seat& s : g.seat) {
        timers_.cancel(s.grace);
        s.grace = 0;
    }
    if (g.computer_thinking) opponent_.cancel(g.number);
    g.computer_thinking = false;
    const int number = g.number;
    // The job owns copies of all it needs and touches no LiveGame. It yields the row's id, which
    // players see as "#12", or 0 when the row is not found.
    live().call<int64_t>(
        [key = g.key, reason, when = time_.unix_s(), red = g.clock.remaining(RED, now),
         black = g.clock.remaining(BLACK, now)](Store& s) {
            s.adjourn(key, reason, when, red, black);
            const auto row = s.live_game(key);
            return row ? row->id : int64_t(0);
        },
        [this, number, reason](StoreOutcome<int64_t> o) {
            const auto it = games_.find(number);
            if (it == games_.end()) return;
            LiveGame& g = it->second;
            // A failed write does not keep the game alive: it still ends for everyone, and the
            // players are told it could not be kept.
            if (!o.ok()) store_failed(o.error, strf("adjourning game %d", number));
            broadcast(g, game_end_line(g.header, "adjourned: " + reason_text(reason), "*"));
            if (watcher_) watcher_->game_ended(number, "*", "adjourned: " + reason_text(reason));
            for (const Side s : {RED, BLACK}) {
                const Seat& seat = g.seat[s];
                held_.erase(lower(seat.handle));
                // An away seat still carries the id of the lost connection, so it is not looked
                // up. Its held_ entry is erased above, or a later login would search for a game
                // that is gone.
                User* u = seat.away ? nullptr : user(seat.id);
                if (!u) continue;
                u->game = 0;
                who_changed(*u);
                const std::string& them = g.seat[other(s)].handle;
                tell_game(seat.id,
                          o.ok() ? strf("Game %d is kept as #%lld; \"resume %s\" goes on "
                                        "with it.\r\n",
                                        number, static_cast<long long>(*o.value), them.c_str())
                                 : std::string("The server could not keep this game.\r\n"));
            }
            for (const ClientId ob : g.observers)
                if (User* u = user(ob)) {
                    u->observing.erase(number);
                    who_changed(*u);
                }
            // g refers into the map, so it has to be unlisted before the erase, and nothing may
            // use it afterwards.
            unlist(g);
            games_.erase(it);
        });
}

void Lobby::adjourn(User& u) {
    if (!u.game) return say(u.id, "You are not playing a game.\r\n");
    LiveGame& g = games_.at(u.game);
    const Side mine = g.seat[RED].id == u.id ? RED : BLACK;
    const Seat& them = g.seat[other(mine)];
    if (!g.kept)
        return say(u.id, "A game with a guest is not kept, so it cannot be adjourned.\r\n");
    // The computer would gain a draw it has not earned from a game left adjourned.
    if (!them.id) return say(u.id, them.handle + " declines to adjourn.\r\n");
    // adjourn_offer holds the offering side as an int, or -1 for none. The same command therefore
    // offers when none stands and accepts when the other side's does. Accepting comes before the
    // allowed check, so the limit on making offers does not block it.
    if (g.adjourn_offer == int(other(mine))) {
        say(u.id, "You accept " + them.handle + "'s offer to adjourn.\r\n");
        return adjourn_game(g, AGREEMENT);
    }
    if (g.adjourn_offer == int(mine))
        return say(u.id, "You have offered already; " + them.handle + " has not answered.\r\n");
    if (!allowed(u, u.offers, 1, "making offers")) return;
    g.adjourn_offer = int(mine);
    say(u.id, "You offer " + them.handle + " to adjourn the game.\r\n");
    chat(them.id, u.handle + " offers to adjourn the game. Type \"adjourn\" to accept; a move " +
                      "declines it.\r\n");
}

void Lobby::list_adjourned(User& u, const std::string& handle) {
    // An empty handle means the caller's own games. A guest has none, but may still list those of
    // a named player.
    if (handle.empty() && u.guest) return say(u.id, "A guest's games are not kept.\r\n");
    const std::string who = handle.empty() ? u.handle : handle;
    store_.call<std::vector<LiveGameRow>>(
        [who](Store& s) { return s.adjourned(who); },
        [this, id = u.id, who](StoreOutcome<std::vector<LiveGameRow>> o) {
            // The user may have logged off while the store was reading, so the callback carries
            // the id and looks it up again instead of holding a User reference.
            if (!user(id)) return;
            if (!o.ok()) {
                store_failed(o.error, "listing adjourned games");
                return say(id, "The server cannot read its games now; try again later.\r\n");
            }
            if (o.value->empty()) return say(id, who + " has no adjourned games.\r\n");
            std::string out = strf("Adjourned games of %s:\r\n", who.c_str());
            for (const LiveGameRow& g : *o.value)
                out += strf("#%lld %s vs %s, %d plies, %s - %s, %s (%s)\r\n",
                            static_cast<long long>(g.id), g.red.c_str(), g.black.c_str(), g.plies,
                            clock_text(g.red_ms).c_str(), clock_text(g.black_ms).c_str(),
                            utc_day(g.adjourned_at).c_str(), reason_text(g.reason).c_str());
            say(id, out);
        });
}

// Takes one of three ways: it accepts an offer the other player has made to this user, resumes a
// game with the computer at once, or records an offer and waits. An offer lives on the user who
// made it, as resume_to and resume_key, and is accepted when the other player types resume with
// that user's handle.
void Lobby::resume(User& u, const std::string& handle) {
    if (u.game) return say(u.id, strf("You are playing game %d.\r\n", u.game));
    if (u.guest) return say(u.id, "A guest has no adjourned games.\r\n");
    const bool computer = lower(handle) == lower(opt_.computer_name);
    User* them = computer ? nullptr : find_handle(handle);
    if (!computer && !them) return say(u.id, handle + " is not logged in here.\r\n");
    // An offer from them to me: accepted.
    if (them && them->resume_to == lower(u.handle) && !them->resume_key.empty()) {
        if (them->game)
            return say(u.id, them->handle + strf(" is playing game %d now.\r\n", them->game));
        // The key is taken out before the store is asked, so a second acceptance finds no offer
        // and cannot start the game twice.
        const std::string key = std::exchange(them->resume_key, std::string());
        them->resume_to.clear();
        store_.call<std::optional<LiveGameRow>>(
            [key](Store& s) {
                // The row is read before it is marked resumed, so g still says "adjourned" in the
                // last line. A game scored or resumed since the offer gives nullopt, and nothing
                // begins.
                std::optional<LiveGameRow> g = s.live_game(key);
                if (g && g->state == "adjourned") s.resume(key);
                return g && g->state == "adjourned" ? g : std::nullopt;
            },
            [this](StoreOutcome<std::optional<LiveGameRow>> o) {
                if (!o.ok()) return store_failed(o.error, "resuming a game");
                if (*o.value) begin_resumed(**o.value);
            });
        return;
    }
    store_.call<std::vector<LiveGameRow>>(
        [me = u.handle](Store& s) { return s.adjourned(me); },
        [this, id = u.id, handle, computer](StoreOutcome<std::vector<LiveGameRow>> o) {
            User* u = user(id);
            if (!u) return;
            if (!o.ok()) {
                store_failed(o.error, "listing adjourned games");
                return say(id, "The server cannot read its games now; try again later.\r\n");
            }
            const LiveGameRow* found = nullptr;
            // Compares the opponent's handle, whichever colour this user had: for Ann in a row
            // with red "ann" and black "Bob", it is "bob" that must match. The loop does not stop
            // at a match, so with several games against one opponent the last in the list is
            // taken.
            for (const LiveGameRow& g : *o.value)
                if (lower(lower(g.red) == lower(u->handle) ? g.black : g.red) == lower(handle))
                    found = &g;
            if (!found) return say(id, "You have no adjourned game with " + handle + ".\r\n");
            if (computer) {
                // The computer has no one to ask, so no offer is recorded. The key is copied
                // because found points into a result that is gone when this callback returns.
                store_.call<std::optional<LiveGameRow>>(
                    [key = found->key](Store& s) {
                        s.resume(key);
                        return s.live_game(key);
                    },
                    [this](StoreOutcome<std::optional<LiveGameRow>> r) {
                        if (!r.ok()) return store_failed(r.error, "resuming a game");
                        if (*r.value) begin_resumed(**r.value);
                    });
                return;
            }
            User* them = find_handle(handle);
            if (!them) return say(id, handle + " is not logged in here.\r\n");
            if (!allowed(*u, u->offers, 1, "making offers")) return;
            // A user has one resume offer standing at a time; a new one overwrites the last.
            u->resume_to = lower(handle);
            u->resume_key = found->key;
            say(id, strf("You offer %s to resume game #%lld.\r\n", them->handle.c_str(),
                         static_cast<long long>(found->id)));
            chat(them->id,
                 strf("%s offers to resume your adjourned game #%lld. Type \"resume "
                      "%s\" to accept.\r\n",
                      u->handle.c_str(), static_cast<long long>(found->id), u->handle.c_str()));
        });
}

// An adjourned game goes on under a live game number: its moves played again, the clocks as
// they stood, both players sent its creation line and every move.
void Lobby::begin_resumed(const LiveGameRow& row) {
    const int64_t now = time_.now_ms();
    // A null pointer can mean the computer or a player who has left; red_here and black_here tell
    // the two apart. The game begins if both sides are here and neither is in another game, and
    // number stays 0 otherwise.
    User* red = lower(row.red) == lower(opt_.computer_name) ? nullptr : find_handle(row.red);
    User* black = lower(row.black) == lower(opt_.computer_name) ? nullptr : find_handle(row.black);
    const bool red_here = red || lower(row.red) == lower(opt_.computer_name);
    const bool black_here = black || lower(row.black) == lower(opt_.computer_name);
    const int number = (red_here && black_here && !(red && red->game) && !(black && black->game))
                           ? new_game_number()
                           : 0;
    if (!number) {
        // Someone left or began another game meanwhile: it stays adjourned.
        store_.call<void>(
            [row](Store& s) {
                // The store has already marked the row resumed, so it is put back. The old reason
                // and adjourned_at are kept, so failed attempts do not postpone the scoring or
                // change who would lose.
                s.adjourn(row.key, row.reason, row.adjourned_at, row.red_ms, row.black_ms);
            },
            [this](StoreOutcome<void> o) {
                if (!o.ok()) store_failed(o.error, "adjourning a game again");
            });
        for (User* u : {red, black})
            if (u) say(u->id, "The adjourned game cannot go on now; it stays adjourned.\r\n");
        return;
    }
    Game game;
    if (!row.start_fen.empty())
        if (const auto p = Position::from_fen(row.start_fen)) game = Game(*p);
    LiveGame g{number,
               std::move(game),
               GameClock(int64_t(row.base_s) * 1000, int64_t(row.increment_s) * 1000, now),
               {},
               {},
               {},
               false};
    // Set up from the starting position and then fed each replayed move, so its rulings take in
    // what was played before the adjournment. A move that does not parse or is refused ends the
    // replay, since those after it would have no position to follow from.
    g.referee = Referee(g.game.start(), opt_.rules);
    for (const StoredMove& m : row.moves) {
        const auto mv = parse_move_text(m.text);
        if (!mv || !g.game.play(*mv)) break;
        g.referee.moved(*mv);
        g.record.push_back(m);
    }
    // Comes after the replay because the side to move is known only then.
    g.clock.restore(row.red_ms, row.black_ms, g.game.to_move(), now);
    for (const Side s : {RED, BLACK}) {
        User* u = s == RED ? red : black;
        // An id of 0 marks the computer's seat, which is how the sends and the call to
        // ask_computer below tell it from a player.
        g.seat[s].id = u ? u->id : 0;
        g.seat[s].handle = u ? u->handle : opt_.computer_name;
        if (u) {
            u->game = number;
            who_changed(*u);
            withdraw_offer(*u);
            // Old resume offers are dropped, so no one can accept one from a player who is now in
            // this game.
            u->resume_to.clear();
            u->resume_key.clear();
            if (u->review) review_done(*u);
        }
    }
    g.header = {number,
                g.seat[RED].handle,
                g.seat[BLACK].handle,
                rating(g.seat[RED].handle),
                rating(g.seat[BLACK].handle),
                row.increment_s};
    g.base_s = row.base_s;
    g.level = row.level;
    g.started = row.started;
    g.key = row.key;
    g.kept = true;
    // g has been moved from here on; live is the game in the map.
    LiveGame& live = games_.emplace(number, std::move(g)).first->second;
    clock_changed(live);
    if (watcher_) watcher_->game_started(watched(live));
    const std::string lines = game_lines(live);
    for (const Seat& s : live.seat)
        if (s.id) {
            tell_game(s.id, strf("Game %d resumes adjourned game #%lld.\r\n", number,
                                 static_cast<long long>(row.id)));
            send_pieces(s.id, lines);
        }
    // If the computer is to move, no player's move will come to prompt it, so it has to be asked
    // here.
    if (!live.seat[live.game.to_move()].id) ask_computer(live);
}

void Lobby::score_adjourned() {
    // Cancelled first so that a call from outside the timer, as recover makes, leaves one timer
    // running and not two.
    timers_.cancel(scoring_timer_);
    scoring_timer_ = timers_.at(time_.now_ms() + SCORING_EVERY_MS, [this] {
        scoring_timer_ = 0;
        score_adjourned();
    });
    // With adjourn_days at 14, games adjourned more than 1209600 seconds ago come up for scoring.
    const int64_t before = time_.unix_s() - int64_t(opt_.adjourn_days) * 86400;
    const int64_t now = time_.unix_s();
    store_.call<int>(
        [before, now](Store& s) {
            int scored = 0;
            for (const LiveGameRow& head : s.adjourned_before(before)) {
                const std::optional<LiveGameRow> g = s.live_game(head.key);
                if (!g) continue;
                GameRecord r;
                r.key = g->key;
                r.red = g->red;
                r.black = g->black;
                r.base_s = g->base_s;
                r.increment_s = g->increment_s;
                r.level = g->level;
                r.started = g->started;
                r.ended = now;
                r.start_fen = g->start_fen;
                r.moves = g->moves;
                // A loss for the side whose line dropped; a draw when no one's line did.
                if (g->reason.rfind(DROPPED, 0) == 0) {
                    const std::string who = g->reason.substr(8);
                    // For "dropped:Ann" with Ann as red the result is "0-1"; if she was black it
                    // is "1-0".
                    r.result = lower(who) == lower(g->red) ? "0-1" : "1-0";
                    r.termination = who + " did not resume the adjourned game";
                } else {
                    r.result = "1/2-1/2";
                    r.termination = "drawn: adjourned and not resumed";
                }
                s.finish_game(r);
                ++scored;
            }
            return scored;
        },
        [this](StoreOutcome<int> o) {
            if (!o.ok()) store_failed(o.error, "scoring adjourned games");
        });
}

// Belongs at startup, before games are played: whatever the store then lists as in progress was
// cut off by the last stop. Clocks are taken from the last stored move, so time spent thinking
// after it is not charged.
void Lobby::recover() {
    store_.call<int>(
        [now = time_.unix_s()](Store& s) {
            int adjourned = 0;
            for (const LiveGameRow& head : s.in_progress())
                if (const std::optional<LiveGameRow> g = s.live_game(head.key)) {
                    const auto [red, black] = last_clocks(*g);
                    s.adjourn(g->key, SERVER_STOPPED, now, red, black);
                    ++adjourned;
                }
            return adjourned;
        },
        [this](StoreOutcome<int> o) {
            if (!o.ok()) return store_failed(o.error, "adjourning the games in progress");
            if (*o.value)
                std::fprintf(stderr,
                             "xqserver: %d games in progress when the server last stopped "
                             "are adjourned\n",
                             *o.value);
        });
    score_adjourned();
}

void Lobby::adjourn_all() {
    // Numbers are gathered first because adjourning ends in erasing from games_, which must not
    // happen to the map while it is being walked.
    std::vector<int> numbers;
    for (const auto& [n, g] : games_)
        if (!g.finishing && g.kept) numbers.push_back(n);
    for (const int n : numbers)
        adjourn_game(games_.at(n), SERVER_STOPPED);
}

bool Lobby::settled() const {
    // adjourn_all only starts its writes, and their callbacks then send more text to players. Both
    // have to drain, the stores' work and each user's queued pieces, before the server counts as
    // settled.
    if (store_.outstanding() || (live_store_ && live_store_->outstanding())) return false;
    for (const auto& [id, u] : users_)
        if (!u.pieces.empty()) return false;
    return true;
}

} // namespace xq
