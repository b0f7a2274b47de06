// Fuzz target: arbitrary wiring texts (the values of PEMRA_COM1 and PEMRA_COM2). An accepted
// text has no control byte, is taken apart consistently and written again reads the same; a
// refused one has a message of printable ASCII only, as it goes to the user's terminal.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "line/wiring.h"

namespace {

[[noreturn]] void Finding(const char* what, const std::string& text) {
    fprintf(stderr, "wiring fuzz: %s: %s\n", what, plat::quoted(text).c_str());
    std::abort();
}

bool PrintableAscii(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c >= 0x7F) return false;
    return true;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if ((text[i] | 0x20) != prefix[i]) return false;
    return true;
}

// The wiring written as the user would write it.
std::string Compose(const plat::Wiring& w) {
    using Kind = plat::Wiring::Kind;
    switch (w.kind) {
    case Kind::Tcp:
    case Kind::Telnet:
    case Kind::Rfc2217: {
        const std::string host =
            w.host.find(':') != std::string::npos ? "[" + w.host + "]" : w.host;
        const char* prefix = w.kind == Kind::Tcp      ? "tcp:"
                             : w.kind == Kind::Telnet ? "telnet:"
                                                      : "rfc2217:";
        return std::string(prefix) + host + ":" + std::to_string(w.port);
    }
    case Kind::Device: return w.path;
    case Kind::Pty: return "pty:" + w.path;
    case Kind::Modem: {
        std::string text = "modem";
        const char* sep = ":";
        if (!w.listen.empty()) {
            text += std::string(sep) + "listen=" + w.listen;
            sep = ",";
        }
        if (!w.path.empty()) text += std::string(sep) + "book=" + w.path;
        return text;
    }
    case Kind::Replay: {
        // A file whose name holds ",speed=" is named with its speed, which the last one gives.
        if (w.speed == 1 && w.path.find(",speed=") == std::string::npos) return "replay:" + w.path;
        char speed[40];
        snprintf(speed, sizeof speed, "%.15f", w.speed);
        return "replay:" + w.path + ",speed=" + speed;
    }
    }
    return "";
}

bool Same(const plat::Wiring& a, const plat::Wiring& b) {
    return a.kind == b.kind && a.host == b.host && a.port == b.port && a.path == b.path &&
           a.listen == b.listen && a.speed - b.speed < 1e-12 && b.speed - a.speed < 1e-12;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Kind = plat::Wiring::Kind;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error = "stale";
    const auto w = plat::parse_wiring(text, error);

    const std::string q = plat::quoted(text);
    if (!PrintableAscii(q) || q.size() < 2 || q.front() != '"' || q.back() != '"' ||
        q.size() > 2 + 4 * 60 + 3)
        Finding("quoted text is not a short printable quotation", text);

    if (!w) {
        if (error.empty() || !PrintableAscii(error) || error.size() > 700)
            Finding("refused without a short printable message", text);
        return 0;
    }
    if (!error.empty()) Finding("accepted with a message", text);
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) Finding("accepted a text with a control byte", text);
    switch (w->kind) {
    case Kind::Tcp:
    case Kind::Telnet:
    case Kind::Rfc2217:
        if (!StartsWithNoCase(text, w->kind == Kind::Tcp      ? "tcp:"
                                    : w->kind == Kind::Telnet ? "telnet:"
                                                              : "rfc2217:"))
            Finding("network wiring without its prefix", text);
        if (w->host.empty() || w->port == 0 || !w->path.empty())
            Finding("network wiring without host and port", text);
        if (!PrintableAscii(w->host)) Finding("a host name that is not ASCII", text);
        break;
    case Kind::Device:
        if (w->path != text || text.back() == '/' ||
            !(text[0] == '/' || text.compare(0, 2, "./") == 0 || text.compare(0, 3, "../") == 0))
            Finding("device wiring that is not a path", text);
        break;
    case Kind::Pty:
        if (!StartsWithNoCase(text, "pty:") || w->path != text.substr(4) || w->path.empty())
            Finding("pty wiring without its path", text);
        break;
    case Kind::Modem:
        if (!StartsWithNoCase(text, "modem") || !w->host.empty() || w->port != 0)
            Finding("modem wiring with a host", text);
        if (!w->listen.empty() && (w->listen.find(',') != std::string::npos ||
                                   w->listen.back() == ':' || w->listen.front() == ':'))
            Finding("modem listening on no port", text);
        break;
    case Kind::Replay:
        if (!StartsWithNoCase(text, "replay:") || w->path.empty() ||
            text.compare(7, w->path.size(), w->path) != 0 || !(w->speed >= 0 && w->speed <= 1e6))
            Finding("replay wiring without its file or with a bad speed", text);
        break;
    }
    // A speed written out in full may take the text beyond the longest wiring.
    const std::string composed = Compose(*w);
    if (composed.size() > 1024) return 0;
    std::string again_error;
    const auto again = plat::parse_wiring(composed, again_error);
    if (!again || !Same(*w, *again)) Finding("written again it reads otherwise", text);
    return 0;
}
