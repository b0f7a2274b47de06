// A lobby under test: a clock the test moves, the simple opponent, and a sink that keeps what
// each client was sent.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lobby.h"
#include "simple_opponent.h"

namespace xq::test {

class RecordingSink final : public Sink {
  public:
    void send(ClientId id, std::string_view text) override { out[id] += text; }
    void close(ClientId id) override { closed.insert(id); }
    // What id was sent since the last take.
    std::string take(ClientId id) { return std::exchange(out[id], std::string()); }

    std::map<ClientId, std::string> out;
    std::set<ClientId> closed;
};

// Splits text into lines at CR LF; a trailing part without CR LF (a prompt) is a line too.
std::vector<std::string> split_lines(const std::string& text);

struct LobbyRig {
    explicit LobbyRig(LobbyOptions o = {}) : lobby(std::move(o), time, opponent, sink) {}

    // Connects id and logs it in with handle; clears what it was sent.
    void login(ClientId id, const std::string& handle) {
        lobby.connect(id);
        lobby.line(id, handle);
        sink.take(id);
    }
    // One line from id, then a tick of the loop; returns what id was sent.
    std::string say(ClientId id, const std::string& line) {
        lobby.line(id, line);
        lobby.tick();
        return sink.take(id);
    }

    ManualTime time{0};
    SimpleOpponent opponent;
    RecordingSink sink;
    Lobby lobby;
};

} // namespace xq::test
