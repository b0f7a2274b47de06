// A COM port wired to an emulated Hayes modem: the program talks to the modem in command mode,
// and the modem dials TCP or telnet connections (HOST:PORT, or a phone book's numbers) or
// answers calls that come in on a port of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "line/line.h"
#include "line/modem.h"
#include "line/modem_book.h"
#include "line/tcp_line.h"
#include "sys/fd.h"

namespace plat {

class ModemLine : public Line, private Modem::Host {
  public:
    // While a call's descriptor is the one polled, a caller or a listener is looked at this often.
    static constexpr int64_t kLookNs = 200'000'000;

    // listener: a listening socket for incoming calls, or none; book: the phone book.
    ModemLine(Fd listener, std::string listen_text, std::vector<BookEntry> book);

    bool up() const override { return true; } // the modem is there, whether a call is or not
    bool cts() const override;
    bool dsr() const override { return true; }
    bool dcd() const override { return modem_.dcd(); }
    bool ri() const override { return modem_.ri(); }

    int read(uint8_t* buf, int n) override;
    void write(const uint8_t* buf, int n) override;
    void set_format(const LineFormat& format) override { modem_.set_rate(format.baud); }
    void set_modem(bool dtr, bool rts) override;

    int poll_fd() const override;
    short poll_events() const override;
    void ready(short revents) override;
    void service(int64_t now_ns) override;
    int64_t next_service_ns() const override;
    std::string describe() const override;
    // The call's state for the title: "on hook", "ringing", "dialling HOST:PORT",
    // "answering HOST:PORT", "connected HOST:PORT", "online command mode".
    std::string state_words() const override;
    void set_events(Events events) override;

  private:
    // Modem::Host
    bool dial(const std::string& number) override;
    void answer() override;
    void hang_up() override;
    void send(const uint8_t* bytes, size_t n) override;

    // What the program sent, and its DTR, handed to the modem in order on the service clock.
    void hand_to_modem(int64_t now_ns);
    void take_callers();
    void check_caller();
    bool call_polled() const;

    Modem modem_{*this};
    Fd listener_;
    std::string listen_text_;
    std::vector<BookEntry> book_;
    std::unique_ptr<TcpLine> call_;
    std::string call_name_;
    std::string call_address_;   // HOST:PORT of the far end
    bool answering_ = false;     // the call is one that came in
    bool call_reported_ = false; // the modem was told the call is through
    bool answer_failed_ = false; // told to answer a caller that had left
    Fd caller_;                  // an incoming call not answered yet
    // The program's bytes and DTR changes since the last service: the modem times them (the
    // escape's guard times) on the clock service() is given, never on the last service's.
    struct FromProgram {
        bool dtr_change = false;
        uint8_t value = 0; // the byte, or the new DTR
    };
    std::vector<FromProgram> from_program_;
    int64_t now_ = 0;
    int64_t looked_at_ = 0;
    Events events_;
};

// The modem's listening socket on text ("PORT" on the loopback address, or "ADDRESS:PORT"
// with a numeric IPv4 or bracketed IPv6 address); an invalid Fd with a message on failure.
Fd listen_for_calls(const std::string& text, std::string& error);

} // namespace plat
