// Starting the bundled game server and reading the port it listens on from its first line.
#include "xqserver_process.h"

#include <chrono>
#include <regex>

namespace e2e {

bool XqServerProcess::start(const std::string& binary, const std::vector<std::string>& options,
                            int timeout_ms, std::string& error) {
    PtyOptions o;
    // A store of its own that vanishes with it, and cheap password hashes; the caller's
    // options come after, so a --db of its own wins.
    o.argv = {binary, "--port", "0", "--db", ":memory:", "--insecure-fast-hash"};
    o.argv.insert(o.argv.end(), options.begin(), options.end());
    if (!pty_.start(o, error)) return false;
    const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        output_ += pty_.read_available(20);
        std::smatch m;
        if (std::regex_search(output_, m, listening)) {
            port_ = static_cast<uint16_t>(std::stoi(m[1]));
            return true;
        }
        if (pty_.poll_exit()) break;
    }
    error = "the server did not say where it listens; it printed: " + output_;
    return false;
}

const std::string& XqServerProcess::output() {
    output_ += pty_.read_available(0);
    return output_;
}

} // namespace e2e
