// Terminal input bytes to the PC's key codes: a character byte, or 0 and a scan code. Decodes
// the escape sequences of xterm, tmux, screen, rxvt and the Linux console incrementally.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace plat::term {

// Scan codes of the extended keys the decoder produces.
namespace scan {
constexpr uint8_t kHome = 0x47, kUp = 0x48, kPgUp = 0x49, kLeft = 0x4B, kCenter = 0x4C,
                  kRight = 0x4D, kEnd = 0x4F, kDown = 0x50, kPgDn = 0x51, kIns = 0x52, kDel = 0x53,
                  kBackTab = 0x0F, kF1 = 0x3B, kF10 = 0x44, kF11 = 0x85, kF12 = 0x86,
                  kAltBackspace = 0x0E, kAltEnter = 0x1C;
} // namespace scan

class KeyDecoder {
  public:
    // How long a lone ESC (or a cut sequence) waits for the bytes that would continue it.
    static constexpr int64_t kEscTimeoutNs = 50'000'000;

    explicit KeyDecoder(bool utf8 = true) : utf8_(utf8) {}
    // false: bytes above 0x7F are ISO 8859-1 characters, not UTF-8.
    void set_utf8(bool utf8) { utf8_ = utf8; }

    // Decodes bytes that the terminal sent and that were read at now_ns. Keys are appended to
    // keys; Ctrl-C is no key, it sets brk.
    void feed(const uint8_t* data, size_t n, int64_t now_ns, std::deque<uint8_t>& keys, bool& brk);
    // Once the timeout has passed, settles what still waits: a lone ESC becomes the ESC key,
    // ESC O becomes Alt-O, a cut sequence is dropped.
    void expire(int64_t now_ns, std::deque<uint8_t>& keys);
    // When expire() has something to settle; INT64_MAX when nothing waits.
    int64_t deadline_ns() const;

  private:
    enum class State : uint8_t { Ground, Esc, EscEsc, Csi, Ss3, LinuxFn, Mouse, Utf8 };

    void byte(uint8_t b, int64_t now_ns);
    void ground(uint8_t b, int64_t now_ns);
    void start_sequence(State s);
    void finish_csi(uint8_t final);
    void finish_ss3(uint8_t final);
    void tilde(int code, int mods);
    void char_with_mods(int32_t code, int mods);
    void unicode(char32_t u);
    void ext(uint8_t scan_code);
    void key(uint8_t code) { keys_->push_back(code); }
    void parse_params();

    bool utf8_;
    State state_ = State::Ground;
    int64_t since_ns_ = 0; // when the pending ESC or sequence began
    bool last_cr_ = false; // the previous byte of this feed was CR (CR LF is one Enter)

    // The sequence being collected: parameter bytes, and whether something in it makes it
    // one we do not know (private markers, intermediates, too long).
    static constexpr size_t kMaxSeq = 32;
    uint8_t seq_[kMaxSeq];
    uint8_t seq_len_ = 0;
    bool seq_odd_ = false;
    static constexpr int kMaxParams = 4;
    int params_[kMaxParams];
    int nparams_ = 0;

    uint8_t utf8_buf_[4];
    uint8_t utf8_have_ = 0, utf8_need_ = 0;
    uint8_t mouse_left_ = 0;

    std::deque<uint8_t>* keys_ = nullptr;
    bool* brk_ = nullptr;
};

} // namespace plat::term
