// From a wiring text to the line it names.
#include "line/device_line.h"
#include "line/device_path.h"
#include "line/line.h"
#include "line/pty_line.h"
#include "line/tcp_line.h"
#include "line/wiring.h"

namespace plat {

std::unique_ptr<Line> open_line(const std::string& wiring, std::string& error) {
    const auto w = parse_wiring(wiring, error);
    if (!w) return nullptr;
    switch (w->kind) {
    case Wiring::Kind::Tcp: return std::make_unique<TcpLine>(w->host, w->port, false);
    case Wiring::Kind::Telnet: return std::make_unique<TcpLine>(w->host, w->port, true);
    case Wiring::Kind::Device:
        if (!check_device_path(w->path, error)) return nullptr;
        return std::make_unique<DeviceLine>(w->path);
    case Wiring::Kind::Pty: {
        auto line = PtyLine::create(w->path, error);
        if (!line) error = "pty:" + w->path + ": " + error;
        return line;
    }
    }
    error = "unknown wiring";
    return nullptr;
}

} // namespace plat
