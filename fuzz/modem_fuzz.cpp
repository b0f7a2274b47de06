// Fuzz target: the modem's command interpreter and call states, driven by arbitrary bytes from
// the program mixed with the network's events and the passing of time. The modem never goes
// online without a call the network made, its timers always lie ahead, DCD follows the call,
// and what it answers stays in proportion to what it was given.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "line/modem.h"

namespace {

[[noreturn]] void Finding(const char* what) {
    fprintf(stderr, "modem fuzz: %s\n", what);
    std::abort();
}

// The network: one call at a time, as ModemLine makes them.
struct Network : plat::Modem::Host {
    enum class Call { None, Dialing, Ringing, Answering, Up } call = Call::None;
    bool reachable = true;
    bool dial(const std::string& number) override {
        if (number.empty()) Finding("dialled an empty number");
        if (call != Call::None) Finding("dialled during a call");
        if (!reachable) return false;
        call = Call::Dialing;
        return true;
    }
    void answer() override {
        if (call != Call::Ringing) Finding("answered no ringing call");
        call = Call::Answering;
    }
    void hang_up() override { call = Call::None; }
    void send(const uint8_t*, size_t) override {
        if (call != Call::Up) Finding("sent data without a call");
    }
};

} // namespace

// Bytes 0xF8 to 0xFF are the network's events and time; the rest is typed by the program.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Network net;
    plat::Modem modem(net);
    modem.set_rate(9600);
    modem.set_dtr(true, 0);
    int64_t now = 0;
    size_t out_total = 0;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = data[i];
        switch (b) {
        case 0xF8: // the far end took the call
            if (net.call == Network::Call::Dialing || net.call == Network::Call::Answering) {
                net.call = Network::Call::Up;
                modem.call_connected(now);
            }
            break;
        case 0xF9: // the call ended from the far end
            if (net.call == Network::Call::Dialing || net.call == Network::Call::Up ||
                net.call == Network::Call::Answering) {
                net.call = Network::Call::None;
                modem.call_ended(now);
            }
            break;
        case 0xFA: // a caller
            if (net.call == Network::Call::None && !modem.in_call()) {
                net.call = Network::Call::Ringing;
                modem.caller_rings(now);
                if (!modem.ringing() && net.call == Network::Call::Ringing)
                    net.call = Network::Call::None;
            }
            break;
        case 0xFB: // the caller gave up
            if (net.call == Network::Call::Ringing) {
                net.call = Network::Call::None;
                modem.caller_left(now);
            }
            break;
        case 0xFC: modem.set_dtr(false, now); break;
        case 0xFD: modem.set_dtr(true, now); break;
        case 0xFE: net.reachable = !net.reachable; break;
        case 0xFF: // time passes: up to the next timer, or a second
        {
            const int64_t next = modem.next_tick_ns();
            now = next < now + 1'000'000'000 ? next : now + 1'000'000'000;
            break;
        }
        default: modem.from_program(&b, 1, now); break;
        }
        modem.tick(now);
        if (modem.next_tick_ns() <= now) Finding("a timer at or before the present");
        if (modem.online() && net.call != Network::Call::Up) Finding("online without a call");
        if (modem.ri() && !modem.ringing()) Finding("RI without a ringing call");
        uint8_t buf[256];
        for (size_t n; (n = modem.take_for_program(buf, sizeof buf)) > 0;)
            out_total += n;
        // An echo per byte, a few lines per command or event (A/ repeats a whole line): no flood.
        if (out_total > 512 * (i + 1)) Finding("more answers than the input explains");
    }
    return 0;
}
