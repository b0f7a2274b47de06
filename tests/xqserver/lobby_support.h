// A lobby under test: a clock the test moves, the simple opponent, and a sink that keeps what
// each client was sent.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "flaky_store.h"
#include "lobby.h"
#include "password_hasher.h"
#include "simple_opponent.h"

namespace xq::test {

class RecordingSink final : public Sink {
  public:
    void send(ClientId id, std::string_view text) override {
        if (on_send) on_send(id, text);
        out[id] += text;
    }
    void close(ClientId id) override { closed.insert(id); }
    // What id was sent since the last take.
    std::string take(ClientId id) { return std::exchange(out[id], std::string()); }

    std::map<ClientId, std::string> out;
    std::set<ClientId> closed;
    // Sees each text as it is sent.
    std::function<void(ClientId, std::string_view)> on_send;
};

// Splits text into lines at CR LF; a trailing part without CR LF (a prompt) is a line too.
std::vector<std::string> split_lines(const std::string& text);

struct LobbyRig {
    explicit LobbyRig(LobbyOptions o = {})
        : lobby(std::move(o), time, opponent, sink, store, hasher) {}

    // Connects id and logs it in with handle, registering it when new; clears what it was sent.
    void login(ClientId id, const std::string& handle, const std::string& password = "secret") {
        lobby.connect(id);
        lobby.line(id, handle);
        const bool known = sink.out[id].size() >= 10 &&
                           sink.out[id].compare(sink.out[id].size() - 10, 10, "password: ") == 0 &&
                           sink.out[id].find("Choose a password: ") == std::string::npos;
        lobby.line(id, password);
        if (!known) lobby.line(id, password);
        settle();
        sink.take(id);
    }
    // One line from id, then the loop's ticks until no password job waits; returns what id was
    // sent.
    std::string say(ClientId id, const std::string& line) {
        lobby.line(id, line);
        settle();
        return sink.take(id);
    }
    // Ticks until no password job waits.
    void settle() {
        do
            lobby.tick();
        while (hasher.ready());
    }

    ManualTime time{0};
    SimpleOpponent opponent;
    RecordingSink sink;
    FlakyStore store;
    PasswordHasher hasher{TEST_HASH_COST, 0}; // hashes made in tick(), on the test's thread
    Lobby lobby;
};

} // namespace xq::test
