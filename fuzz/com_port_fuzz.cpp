// Fuzz target: a terminal server's bytes to a telnet line that speaks the COM port option,
// split at arbitrary points, with the UART's settings changing between them. Data never grows,
// and every answer the client sends is well-formed telnet: commands complete, subnegotiations
// closed, a 255 in a value doubled.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "line/com_port.h"
#include "line/telnet.h"

namespace {

[[noreturn]] void Finding(const char* what) {
    fprintf(stderr, "com port fuzz: %s\n", what);
    std::abort();
}

constexpr uint8_t IAC = 255, SB = 250, SE = 240, WILL = 251, DONT = 254;

// What the client sends as protocol: only IAC commands, each whole.
void CheckWire(const std::vector<uint8_t>& w) {
    size_t i = 0;
    while (i < w.size()) {
        if (w[i] != IAC || i + 1 >= w.size()) Finding("an answer that is not a command");
        const uint8_t c = w[i + 1];
        if (c >= WILL && c <= DONT) {
            if (i + 2 >= w.size()) Finding("a negotiation without its option");
            i += 3;
            continue;
        }
        if (c != SB) Finding("an unexpected command in an answer");
        i += 2;
        bool closed = false;
        while (i < w.size()) {
            if (w[i] == IAC) {
                if (i + 1 >= w.size()) Finding("a lone IAC in a subnegotiation");
                if (w[i + 1] == SE) {
                    i += 2;
                    closed = true;
                    break;
                }
                if (w[i + 1] != IAC) Finding("an undoubled IAC in a subnegotiation");
                i += 2;
                continue;
            }
            ++i;
        }
        if (!closed) Finding("a subnegotiation not closed");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::TelnetCodec codec;
    plat::ComPortControl com;
    codec.set_com_port(&com);
    std::vector<uint8_t> wire;
    com.start(wire);
    CheckWire(wire);
    // The first byte chooses the split length; every 0x00 after it changes a setting, taken
    // from the next byte.
    const size_t chunk = size ? 1 + data[0] % 64 : 1;
    std::vector<uint8_t> out, reply;
    for (size_t at = size ? 1 : 0; at < size;) {
        if (data[at] == 0x00 && at + 1 < size) {
            const uint8_t v = data[at + 1];
            std::vector<uint8_t> w;
            switch (v % 4) {
            case 0:
                com.set_format({uint32_t(v) * 1021u, 5 + v % 4, "NOEMS"[v % 5], 1 + v % 2}, w);
                break;
            case 1: com.set_modem(v & 4, v & 8, w); break;
            case 2: com.set_break(v & 4, w); break;
            default:
                com.start(w);
                codec.reset();
                break;
            }
            CheckWire(w);
            at += 2;
            continue;
        }
        const size_t n = size - at < chunk ? size - at : chunk;
        out.assign(n, 0);
        reply.clear();
        const size_t got = codec.receive(data + at, n, out.data(), reply);
        if (got > n) Finding("more data than bytes received");
        CheckWire(reply);
        if (reply.size() > 64 * n + 256) Finding("answers out of proportion");
        com.take_modem_changes();
        if (com.take_line_errors() & ~0x1E) Finding("line errors outside the LSR's error bits");
        if (com.take_modem_changes() != 0) Finding("modem changes taken twice");
        at += n;
    }
    return 0;
}
