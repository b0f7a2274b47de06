// The login and password dialogues: registration of a new handle, the password of a known one,
// guests, the lock-out of an address after many failures, and passwd. Hashing and checking run
// in the hasher's threads and the accounts are read and written by the store's; both answer
// through tick(), and what the user types meanwhile waits.
#include <cstdio>

#include "lobby/lobby.h"
#include "text/text.h"

namespace xq {

namespace {

constexpr const char* PROMPT = "login: ";
constexpr int WRONG_PASSWORDS_PER_CONNECTION = 3;
constexpr size_t MAX_TYPED_AHEAD = 16;
// Registrations waiting for the hashing pool at once; more are asked to come back.
constexpr size_t MAX_REGISTRATIONS_HASHING = 256;

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// "guest" followed by digits: the names guests are given, which no account may take.
bool guest_name(std::string_view key) {
    if (key.size() <= 5 || key.substr(0, 5) != "guest") return false;
    for (const char c : key.substr(5))
        if (c < '0' || c > '9') return false;
    return true;
}

// What PEMRA-HZ sends by itself when its user enters or leaves client mode: at a password prompt
// it is the client speaking, not the user's password.
bool client_setting(std::string_view line) {
    return line == "set client on" || line == "set client off" || line == "set verbose on" ||
           line == "set verbose off";
}

// Why a new password cannot be taken, or nothing.
const char* password_refusal(std::string_view pw) {
    if (pw.empty()) return "A password cannot be empty.\r\n";
    if (pw.size() > MAX_PASSWORD) return "A password is at most 64 bytes long.\r\n";
    return nullptr;
}

} // namespace

bool Lobby::at_password_prompt(const User& u) {
    switch (u.stage) {
    case Stage::NEW_PASSWORD:
    case Stage::REPEAT_PASSWORD:
    case Stage::PASSWORD:
    case Stage::OLD_PASSWORD:
    case Stage::CHANGED_PASSWORD:
    case Stage::REPEAT_CHANGED: return true;
    default: return false;
    }
}

bool Lobby::secret_input(ClientId id) const {
    const auto it = users_.find(id);
    if (it == users_.end()) return false;
    const User& u = it->second;
    // While a password is checked, what is typed may be the next password (retyped after a
    // typo, or a pasted passwd dialogue): it is typed blind.
    return at_password_prompt(u) || u.stage == Stage::CHECKING || u.changing_password;
}

const char* Lobby::prompt(Stage s) {
    switch (s) {
    case Stage::HANDLE: return PROMPT;
    case Stage::NEW_PASSWORD: return "Choose a password: ";
    case Stage::REPEAT_PASSWORD: return "Repeat the password: ";
    case Stage::PASSWORD: return "password: ";
    case Stage::OLD_PASSWORD: return "Old password: ";
    case Stage::CHANGED_PASSWORD: return "New password: ";
    case Stage::REPEAT_CHANGED: return "Repeat the new password: ";
    case Stage::CHECKING:
    case Stage::IN: break;
    }
    return "";
}

void Lobby::to_prompt(User& u) {
    u.stage = Stage::HANDLE;
    wipe(u.secret);
    wipe(u.secret2);
    u.stored_hash.clear();
    say(u.id, PROMPT);
}

void Lobby::dialogue(User& u, std::string_view text) {
    if (at_password_prompt(u) && client_setting(text)) {
        if (u.logged_in) command(u, parse_command(text)); // the game shown again, in passwd
        return say(u.id, prompt(u.stage));
    }
    switch (u.stage) {
    case Stage::IN: return;
    case Stage::CHECKING:
        if (u.typed_ahead.size() < MAX_TYPED_AHEAD) u.typed_ahead.emplace_back(text);
        return;
    case Stage::HANDLE: return login(u, text);
    case Stage::NEW_PASSWORD:
        if (const char* why = password_refusal(text)) {
            say(u.id, why);
            return say(u.id, prompt(u.stage));
        }
        u.secret = std::string(text);
        u.stage = Stage::REPEAT_PASSWORD;
        return say(u.id, prompt(u.stage));
    case Stage::REPEAT_PASSWORD:
        if (text != u.secret) {
            say(u.id, "The passwords differ.\r\n");
            return to_prompt(u);
        }
        // Asked again here: connections that all passed the question at their handle must not
        // make more accounts between them than the address is allowed.
        if (!guard_.may_register(u.address_key, time_.now_ms(), opt_.registrations_per_hour))
            return no_more_accounts(u);
        // The hashing pool serves logins first; registrations wait in a bounded queue.
        if (registrations_hashing_ >= MAX_REGISTRATIONS_HASHING) {
            say(u.id, "The server is making many accounts just now; try again in a minute.\r\n");
            return to_prompt(u);
        }
        guard_.registered(u.address_key, time_.now_ms());
        ++registrations_hashing_;
        return submit(u, Purpose::REGISTER, PasswordHasher::Kind::HASH, u.secret);
    case Stage::PASSWORD:
        if (text.empty()) return say(u.id, prompt(u.stage));
        // Longer than any password taken: wrong without asking the hasher.
        if (text.size() > MAX_PASSWORD) return wrong_password(u);
        if (locked(u)) return locked_out(u); // no password from a locked address is checked
        u.secret = std::string(text);
        return check_password(u);
    case Stage::OLD_PASSWORD:
        u.stage = Stage::IN;
        if (text.empty()) return say(u.id, "Your password stays as it was.\r\n");
        u.secret = std::string(text);
        u.stage = Stage::CHANGED_PASSWORD;
        return say(u.id, prompt(u.stage));
    case Stage::CHANGED_PASSWORD:
        if (const char* why = password_refusal(text)) {
            say(u.id, why);
            return say(u.id, prompt(u.stage));
        }
        u.secret2 = std::string(text);
        u.stage = Stage::REPEAT_CHANGED;
        return say(u.id, prompt(u.stage));
    case Stage::REPEAT_CHANGED: {
        u.stage = Stage::IN;
        if (const bool differ = text != u.secret2; differ || locked(u)) {
            wipe(u.secret);
            wipe(u.secret2);
            if (differ)
                return say(u.id, "The passwords differ; your password stays as it was.\r\n");
            return say(u.id, "Too many failed logins from " + printable(u.address_key, 64) +
                                 "; your password stays as it was.\r\n");
        }
        // Play goes on while the stored hash is read and the old password checked.
        u.changing_password = true;
        const ClientId id = u.id;
        store_.call<std::optional<Account>>(
            [handle = u.handle](Store& s) { return s.account(handle); },
            [this, id](StoreOutcome<std::optional<Account>> o) {
                User* v = user(id);
                if (!v) return;
                if (!o.ok()) store_failed(o.error, "reading an account");
                if (!o.ok() || !*o.value) {
                    wipe(v->secret);
                    wipe(v->secret2);
                    v->changing_password = false;
                    return say(id, "Your password cannot be changed now; try again later.\r\n");
                }
                submit(*v, Purpose::PASSWD_CHECK, PasswordHasher::Kind::VERIFY, v->secret,
                       (*o.value)->hash);
            });
        return;
    }
    }
}

void Lobby::login(User& u, std::string_view line) {
    const Command c = parse_command(line);
    if (c.cmd == Cmd::EMPTY) return say(u.id, PROMPT);
    if (c.cmd == Cmd::SET) return; // the client's settings may come before the login
    if (c.cmd == Cmd::QUIT) return quit(u);
    if (locked(u)) return locked_out(u);
    const std::string_view text = trimmed(line);
    const std::string key = lower(text);
    if (key == "guest") return login_guest(u);
    if (!valid_handle(text)) {
        say(u.id, "A handle is 1 to 10 letters and digits (A-Z, a-z, 0-9).\r\n");
        return say(u.id, PROMPT);
    }
    if (key == "game" || key == lower(opt_.computer_name) || guest_name(key)) {
        say(u.id, strf("The handle %.*s is reserved.\r\n", int(text.size()), text.data()));
        return say(u.id, PROMPT);
    }
    if (const User* other = find_handle(key)) {
        say(u.id, other->handle + " is logged in elsewhere.\r\n");
        return say(u.id, PROMPT);
    }
    // What is typed while the store looks the handle up waits for its answer.
    u.stage = Stage::CHECKING;
    u.handle = std::string(text);
    const ClientId id = u.id;
    // Where servers share the store, its counts for the address come with the account: the
    // failed logins and the registrations every server has seen from it.
    struct Found {
        std::optional<Account> account;
        int failures = 0, registrations = 0;
    };
    store_.call<Found>(
        [key, address = shared() ? u.address_key : std::string()](Store& s) {
            Found f{s.account(key)};
            if (!address.empty()) {
                f.failures = s.count_events(FAILED_LOGIN, address, LOGIN_WINDOW_S);
                if (!f.account) f.registrations = s.count_events(REGISTRATION, address, HOUR_S);
            }
            return f;
        },
        [this, id](StoreOutcome<Found> found) {
            User* v = user(id);
            if (!v || v->stage != Stage::CHECKING) return;
            if (found.ok() && found.value->failures > LoginGuard::MAX_FAILURES) {
                // Locked by the failures other servers counted too.
                guard_.lock(v->address_key, time_.now_ms());
                return locked_out(*v);
            }
            StoreOutcome<std::optional<Account>> o;
            o.error = found.error;
            if (found.ok()) o.value = found.value->account;
            looked_up(*v, o, found.ok() ? found.value->registrations : 0);
            replay_typed_ahead(id);
        });
}

// The address has made its hour's accounts: back to the login prompt.
void Lobby::no_more_accounts(User& u) {
    say(u.id, "No more new accounts from " + printable(u.address_key, 64) +
                  " this hour; log in with yours, or as guest.\r\n");
    to_prompt(u);
}

void Lobby::looked_up(User& u, const StoreOutcome<std::optional<Account>>& o, int registrations) {
    if (!o.ok()) {
        store_failed(o.error, "reading an account");
        say(u.id, "The server cannot read its accounts now; try again later.\r\n");
        return to_prompt(u);
    }
    if (const std::optional<Account>& a = *o.value) {
        u.handle = a->handle;
        u.stored_hash = a->hash;
        u.stage = Stage::PASSWORD;
        return say(u.id, prompt(u.stage));
    }
    if (!guard_.may_register(u.address_key, time_.now_ms(), opt_.registrations_per_hour) ||
        registrations >= opt_.registrations_per_hour)
        return no_more_accounts(u);
    u.stage = Stage::NEW_PASSWORD;
    say(u.id, "New handle " + u.handle + ". Choose a password: ");
}

void Lobby::check_password(User& u) {
    const int64_t ready = guard_.account_ready(lower(u.handle));
    if (ready <= time_.now_ms())
        return submit(u, Purpose::LOGIN, PasswordHasher::Kind::VERIFY, u.secret, u.stored_hash);
    // Many wrong passwords for this account lately (from anywhere): the check waits.
    u.stage = Stage::CHECKING;
    const ClientId id = u.id;
    u.check_timer = timers_.at(ready, [this, id] {
        User* v = user(id);
        if (!v || v->stage != Stage::CHECKING) return;
        v->check_timer = 0;
        if (locked(*v)) return locked_out(*v);
        submit(*v, Purpose::LOGIN, PasswordHasher::Kind::VERIFY, v->secret, v->stored_hash);
    });
}

void Lobby::login_guest(User& u) {
    for (int n = 1;; ++n) {
        const std::string name = strf("guest%d", n);
        if (find_handle(name)) continue;
        u.handle = name;
        u.guest = true;
        return enter(u, nullptr);
    }
}

void Lobby::enter(User& u, const Account* a) {
    stop_waiting(u);
    u.stage = Stage::IN;
    u.logged_in = true;
    wipe(u.secret);
    u.stored_hash.clear();
    u.wrong_passwords = 0;
    const std::string key = lower(u.handle);
    handles_[key] = &u;
    who_changed(u);
    if (a) {
        u.handle = a->handle;
        u.rating = a->rating;
        say(u.id, strf("Welcome, %s. Your rating is %d. Type help for the commands.\r\n",
                       u.handle.c_str(), a->rating));
        if (watcher_) watcher_->user_in(u.handle, a->rating, false);
        rejoin(u); // a game that waits for him

    } else {
        if (watcher_) watcher_->user_in(u.handle, 0, true);
        say(u.id, strf("Welcome, %s. You play as a guest: unrated, and nothing is kept.\r\n"
                       "Type help for the commands.\r\n",
                       u.handle.c_str()));
    }
}

void Lobby::submit(User& u, Purpose p, PasswordHasher::Kind kind, std::string password,
                   std::string hash) {
    const uint64_t t = next_ticket_++;
    pending_[t] = {u.id, p, u.handle};
    if (p == Purpose::REGISTER || p == Purpose::LOGIN) u.stage = Stage::CHECKING;
    hasher_.submit({t, kind, std::move(password), std::move(hash)});
    wipe(password);
}

void Lobby::wrong_password(User& u) {
    const ClientId id = u.id;
    say(id, "Wrong password.\r\n");
    guard_.account_failed(lower(u.handle), time_.now_ms());
    shared_failure(u.address_key);
    if (guard_.failed(u.address_key, time_.now_ms())) return address_locked(u.address_key);
    if (++u.wrong_passwords >= WRONG_PASSWORDS_PER_CONNECTION) {
        say(id, "Three wrong passwords: goodbye.\r\n");
        leave(u, "");
        return sink_.close(id);
    }
    to_prompt(u);
    replay_typed_ahead(id);
}

void Lobby::locked_out(User& u) {
    const ClientId id = u.id;
    say(id, "Too many failed logins from " + printable(u.address_key, 64) +
                "; logins from it are refused for a minute.\r\n");
    leave(u, "");
    sink_.close(id);
}

void Lobby::hashed(PasswordHasher::Result& r) {
    const auto pit = pending_.find(r.ticket);
    if (pit == pending_.end()) return;
    const Pending p = pit->second;
    pending_.erase(pit);
    if (p.purpose == Purpose::REGISTER) --registrations_hashing_;
    if (p.purpose == Purpose::REHASH || p.purpose == Purpose::PASSWD_HASH) return store_hash(p, r);
    const auto uit = users_.find(p.id);
    if (uit == users_.end()) return; // gone meanwhile
    User& u = uit->second;
    switch (p.purpose) {
    case Purpose::REGISTER: return register_account(u, r);
    case Purpose::LOGIN: return password_checked(u, r);
    case Purpose::PASSWD_CHECK: return old_password_checked(u, r);
    case Purpose::REHASH:
    case Purpose::PASSWD_HASH: break;
    }
}

void Lobby::store_hash(const Pending& p, const PasswordHasher::Result& r) {
    // Stored whether or not the user is still here: the change was asked for and checked.
    const auto told = [this, p](bool stored) {
        User* v = user(p.id);
        if (p.purpose != Purpose::PASSWD_HASH || !v) return;
        v->changing_password = false;
        say(p.id, stored ? "Your password is changed.\r\n"
                         : "Your password cannot be changed now; try again later.\r\n");
    };
    if (!r.ok) return told(false);
    store_.call<void>([handle = p.handle, hash = r.hash](Store& s) { s.set_hash(handle, hash); },
                      [this, told](StoreOutcome<void> o) {
                          if (!o.ok()) store_failed(o.error, "storing a password hash");
                          told(o.ok());
                      });
}

void Lobby::register_account(User& u, const PasswordHasher::Result& r) {
    if (u.stage != Stage::CHECKING) return;
    const ClientId id = u.id;
    wipe(u.secret);
    const int64_t now_s = time_.unix_s();
    if (!r.ok) {
        say(id, "The account could not be made now; try again later.\r\n");
        to_prompt(u);
        return replay_typed_ahead(id);
    }
    // Another connection (here or on another server) may take the handle meanwhile: the store
    // decides, in any case.
    const Account a{u.handle, r.hash, DEFAULT_RATING, 0, now_s, now_s};
    store_.call<bool>(
        [a, server = server_, lease = lease_s_, address = u.address_key](Store& s) {
            if (!s.add_account(a)) return false;
            // Nobody else can hold the session of a handle that did not exist.
            if (!server.empty()) s.claim_session(a.handle, server, lease);
            if (!server.empty()) s.add_event(REGISTRATION, address, HOUR_S);
            return true;
        },
        [this, id, a](StoreOutcome<bool> o) {
            User* v = user(id);
            if (!v || v->stage != Stage::CHECKING) {
                if (o.ok() && *o.value) drop_claim(a.handle);
                return;
            }
            if (!o.ok()) store_failed(o.error, "adding an account");
            if (o.ok() && *o.value) {
                enter(*v, &a);
            } else {
                say(id, o.ok() ? "That handle was registered meanwhile; choose "
                                 "another.\r\n"
                               : "The account could not be made now; try again "
                                 "later.\r\n");
                to_prompt(*v);
            }
            replay_typed_ahead(id);
        });
}

void Lobby::password_checked(User& u, const PasswordHasher::Result& r) {
    if (u.stage != Stage::CHECKING) return;
    // Locked while the check ran: not even the right password counts.
    if (locked(u)) return locked_out(u);
    if (!r.ok) return wrong_password(u);
    guard_.account_succeeded(lower(u.handle));
    const ClientId id = u.id;
    if (const User* other = find_handle(u.handle)) {
        say(id, other->handle + " is logged in elsewhere.\r\n");
        to_prompt(u);
        return replay_typed_ahead(id);
    }
    // The account as it is now (its rating may have changed since the handle was looked up),
    // its session taken where servers share the store, and this login noted.
    const bool rehash = r.needs_rehash;
    using Found = std::pair<std::optional<Account>, std::optional<std::string>>;
    store_.call<Found>(
        [handle = u.handle, now_s = time_.unix_s(), server = server_, lease = lease_s_](Store& s) {
            Found f{s.account(handle), std::nullopt};
            if (f.first && !server.empty()) f.second = s.claim_session(handle, server, lease);
            if (f.first && !f.second) s.set_last_login(handle, now_s);
            return f;
        },
        [this, id, rehash, handle = u.handle](StoreOutcome<Found> found) {
            User* v = user(id);
            if (!v || v->stage != Stage::CHECKING) {
                // Gone meanwhile: the session taken for it is given back.
                if (found.ok() && found.value->first && !found.value->second) drop_claim(handle);
                return;
            }
            if (!found.ok()) store_failed(found.error, "reading an account");
            StoreOutcome<std::optional<Account>> o;
            if (found.ok()) o.value = found.value->first;
            if (found.ok() && found.value->second) {
                say(id, v->handle + " is logged in on " + *found.value->second + ".\r\n");
                to_prompt(*v);
            } else if (const User* other = find_handle(v->handle)) {
                say(id, other->handle + " is logged in elsewhere.\r\n");
                to_prompt(*v);
            } else if (!o.ok() || !*o.value) {
                say(id, "The server cannot read its accounts now; try again later.\r\n");
                to_prompt(*v);
            } else {
                // Hashes made under older costs are made again under today's, while the
                // password is at hand.
                if (rehash) submit(*v, Purpose::REHASH, PasswordHasher::Kind::HASH, v->secret);
                enter(*v, &**o.value);
            }
            replay_typed_ahead(id);
        });
}

void Lobby::old_password_checked(User& u, const PasswordHasher::Result& r) {
    wipe(u.secret);
    if (!r.ok || locked(u)) {
        wipe(u.secret2);
        u.changing_password = false;
        if (r.ok)
            return say(u.id, "Too many failed logins from " + printable(u.address_key, 64) +
                                 "; your password stays as it was.\r\n");
        say(u.id, "Wrong password; your password stays as it was.\r\n");
        guard_.account_failed(lower(u.handle), time_.now_ms());
        shared_failure(u.address_key);
        if (guard_.failed(u.address_key, time_.now_ms())) address_locked(u.address_key);
        return;
    }
    submit(u, Purpose::PASSWD_HASH, PasswordHasher::Kind::HASH, u.secret2);
    wipe(u.secret2);
}

void Lobby::replay_typed_ahead(ClientId id) {
    for (;;) {
        const auto it = users_.find(id);
        if (it == users_.end()) return;
        User& u = it->second;
        if (u.stage == Stage::CHECKING || u.typed_ahead.empty()) return;
        std::string l = std::move(u.typed_ahead.front());
        u.typed_ahead.pop_front();
        line(id, l);
        wipe(l);
    }
}

void Lobby::passwd(User& u) {
    if (u.guest)
        return say(u.id,
                   "A guest has no password; log in with a handle of your own to keep one.\r\n");
    // One change at a time: each costs the hashing pool a check and a hash.
    if (u.changing_password) return say(u.id, "Your password is being changed; a moment.\r\n");
    u.stage = Stage::OLD_PASSWORD;
    say(u.id, prompt(u.stage));
}

void Lobby::store_failed(const std::string& why, const std::string& what) {
    std::fprintf(stderr, "xqserver: the store failed %s: %s\n", what.c_str(), why.c_str());
}

} // namespace xq
