// The key decoder's state machine: plain bytes, ESC and Alt, CSI and SS3 sequences with their
// modifiers, the Linux console's F-keys, UTF-8 text to code page 437 or GB2312 bytes.
#include "term/keys.h"

#include <climits>

#include "term/glyphs.h"

namespace plat::term {
namespace {

// Scan codes of the letter keys, the ones Alt+letter gives.
constexpr uint8_t kLetterScan[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, // A..M
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, // N..Z
};

// Alt with a key of the top row: 1..9, 0, '-', '='.
int alt_scan_of(uint8_t b) {
    if (b >= 'a' && b <= 'z') return kLetterScan[b - 'a'];
    if (b >= 'A' && b <= 'Z') return kLetterScan[b - 'A'];
    if (b >= '1' && b <= '9') return 0x78 + (b - '1');
    if (b == '0') return 0x81;
    if (b == '-') return 0x82;
    if (b == '=') return 0x83;
    if (b == 0x7F || b == 0x08) return scan::kAltBackspace;
    if (b == '\r') return scan::kAltEnter;
    if (b == '\t') return scan::kBackTab; // the Linux console's Shift-Tab is ESC TAB
    return -1;
}

int fkey_scan(int n) { // F1..F12
    if (n >= 1 && n <= 10) return scan::kF1 + n - 1;
    if (n == 11) return scan::kF11;
    if (n == 12) return scan::kF12;
    return -1;
}

// The navigation meaning of a final letter shared by CSI and SS3 sequences; -1 when none.
int cursor_final(uint8_t f) {
    switch (f) {
    case 'A':
    case 'a':
    case 'x': return scan::kUp;
    case 'B':
    case 'b':
    case 'r': return scan::kDown;
    case 'C':
    case 'c':
    case 'v': return scan::kRight;
    case 'D':
    case 'd':
    case 't': return scan::kLeft;
    case 'H':
    case 'w': return scan::kHome;
    case 'F':
    case 'q': return scan::kEnd;
    case 'E':
    case 'u': return scan::kCenter;
    case 'P': return scan::kF1;
    case 'Q': return scan::kF1 + 1;
    case 'R': return scan::kF1 + 2;
    case 'S': return scan::kF1 + 3;
    default: return -1;
    }
}

constexpr int kAltMod = 2, kCtrlMod = 4, kShiftMod = 1;

} // namespace

int64_t KeyDecoder::deadline_ns() const {
    return state_ == State::Ground ? INT64_MAX : since_ns_ + kEscTimeoutNs;
}

void KeyDecoder::feed(const uint8_t* data, size_t n, int64_t now_ns, std::deque<uint8_t>& keys,
                      bool& brk) {
    keys_ = &keys;
    brk_ = &brk;
    last_cr_ = false;
    for (size_t i = 0; i < n; ++i)
        byte(data[i], now_ns);
    keys_ = nullptr;
    brk_ = nullptr;
}

void KeyDecoder::expire(int64_t now_ns, std::deque<uint8_t>& keys) {
    if (state_ == State::Ground || now_ns < since_ns_ + kEscTimeoutNs) return;
    keys_ = &keys;
    switch (state_) {
    case State::Esc: key(0x1B); break;
    case State::EscEsc:
        key(0x1B);
        key(0x1B);
        break;
    case State::Csi:
        if (seq_len_ == 0 && !seq_odd_) ext(0x1A); // ESC [ alone: Alt-[
        break;
    case State::Ss3:
        if (seq_len_ == 0 && !seq_odd_) ext(kLetterScan['O' - 'A']); // ESC O alone: Alt-O
        break;
    default: break; // cut sequences and cut UTF-8 are dropped
    }
    state_ = State::Ground;
    keys_ = nullptr;
}

void KeyDecoder::ext(uint8_t scan_code) {
    key(0);
    key(scan_code);
}

void KeyDecoder::start_sequence(State s) {
    state_ = s;
    seq_len_ = 0;
    seq_odd_ = false;
}

void KeyDecoder::byte(uint8_t b, int64_t now_ns) {
    switch (state_) {
    case State::Ground: ground(b, now_ns); return;

    case State::Esc:
        if (b == '[') return start_sequence(State::Csi);
        if (b == 'O') return start_sequence(State::Ss3);
        if (b == 0x1B) {
            state_ = State::EscEsc;
            return;
        }
        state_ = State::Ground;
        if (const int s = alt_scan_of(b); s >= 0) return ext(uint8_t(s));
        key(0x1B); // ESC, then the byte on its own
        return ground(b, now_ns);

    case State::EscEsc: // ESC ESC [ ... : a sequence with Alt held (rxvt); else two keys
        if (b == '[') return start_sequence(State::Csi);
        if (b == 'O') return start_sequence(State::Ss3);
        key(0x1B);
        state_ = State::Esc;
        return byte(b, now_ns);

    case State::Csi:
    case State::Ss3:
        if (b >= 0x40 && b <= 0x7E) {
            const State s = state_;
            state_ = State::Ground;
            if (s == State::Csi && seq_len_ == 0 && !seq_odd_ && b == '[') {
                state_ = State::LinuxFn; // ESC [ [ A..E: the Linux console's F1..F5
                return;
            }
            parse_params();
            return s == State::Csi ? finish_csi(b) : finish_ss3(b);
        }
        if (b >= 0x20 && b <= 0x3F) {
            // rxvt ends its Shift and Ctrl forms with '$', an intermediate byte elsewhere.
            if (b == '$' && state_ == State::Csi) {
                state_ = State::Ground;
                parse_params();
                return finish_csi(b);
            }
            if (b < 0x30 || (b >= 0x3C && seq_len_ == 0))
                seq_odd_ = true; // intermediates,
                                 // private markers
            if (seq_len_ < kMaxSeq)
                seq_[seq_len_++] = b;
            else
                seq_odd_ = true;
            return;
        }
        // A control byte or a non-ASCII byte cuts the sequence; it counts on its own.
        state_ = State::Ground;
        return ground(b, now_ns);

    case State::LinuxFn:
        state_ = State::Ground;
        if (b >= 'A' && b <= 'E') return ext(uint8_t(scan::kF1 + (b - 'A')));
        if (b < 0x20 || b >= 0x7F) ground(b, now_ns);
        return;

    case State::Mouse: // the three raw bytes of an X10 mouse report
        if (--mouse_left_ == 0) state_ = State::Ground;
        return;

    case State::Utf8:
        if ((b & 0xC0) != 0x80) { // cut: drop what was collected, then this byte on its own
            state_ = State::Ground;
            return ground(b, now_ns);
        }
        utf8_buf_[utf8_have_++] = b;
        if (utf8_have_ < utf8_need_) return;
        state_ = State::Ground;
        {
            char32_t u = utf8_buf_[0] & (0x7F >> utf8_need_);
            for (int i = 1; i < utf8_need_; ++i)
                u = (u << 6) | (utf8_buf_[i] & 0x3F);
            static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
            if (u < kMin[utf8_need_] || u > 0x10FFFF || (u >= 0xD800 && u < 0xE000)) return;
            unicode(u);
        }
        return;
    }
}

void KeyDecoder::ground(uint8_t b, int64_t now_ns) {
    const bool after_cr = last_cr_;
    last_cr_ = false;
    switch (b) {
    case 0x1B:
        state_ = State::Esc;
        since_ns_ = now_ns;
        return;
    case 0x03: *brk_ = true; return;
    case 0x7F: key(0x08); return;
    case '\r':
        last_cr_ = true;
        key('\r');
        return;
    case '\n':
        if (!after_cr) key('\r');
        return;
    case 0x00: ext(0x03); return; // Ctrl-@ / Ctrl-Space, the PC's NUL key
    default: break;
    }
    if (b < 0x80) return key(b);
    if (!utf8_) return unicode(b); // ISO 8859-1
    int need = 0;
    if (b >= 0xC2 && b <= 0xDF)
        need = 2;
    else if (b >= 0xE0 && b <= 0xEF)
        need = 3;
    else if (b >= 0xF0 && b <= 0xF4)
        need = 4;
    else
        return; // a stray continuation byte or an impossible lead byte
    state_ = State::Utf8;
    since_ns_ = now_ns;
    utf8_buf_[0] = b;
    utf8_have_ = 1;
    utf8_need_ = uint8_t(need);
}

void KeyDecoder::parse_params() {
    nparams_ = 0;
    int cur = -1; // -1: empty field
    bool in_sub = false;
    for (uint8_t i = 0; i < seq_len_; ++i) {
        const uint8_t b = seq_[i];
        if (b >= '0' && b <= '9') {
            if (in_sub) continue;
            cur = (cur < 0 ? 0 : cur) * 10 + (b - '0');
            if (cur > 0xFFFFF) cur = 0xFFFFF;
        } else if (b == ':') {
            in_sub = true; // sub-parameters (alternate keys) are not needed
        } else if (b == ';') {
            if (nparams_ < kMaxParams) params_[nparams_++] = cur;
            cur = -1;
            in_sub = false;
        }
    }
    if (seq_len_ > 0 && nparams_ < kMaxParams) params_[nparams_++] = cur;
}

// Parameter i, or def when it is missing or empty.
#define PARAM(i, def) (nparams_ > (i) && params_[i] >= 0 ? params_[i] : (def))

void KeyDecoder::finish_csi(uint8_t f) {
    if (seq_odd_) return; // mouse reports, replies, anything private: swallowed whole
    const int p1 = PARAM(0, 1);
    const int mods = PARAM(1, 1) - 1;
    switch (f) {
    case '~':
    case '$':
    case '^':
    case '@':
        if (p1 == 27 && f == '~') return char_with_mods(PARAM(2, -1), mods); // modifyOtherKeys
        return tilde(p1, mods);
    case 'u': return char_with_mods(p1, mods);
    case 'Z': return ext(scan::kBackTab);
    case 'G': return ext(scan::kCenter); // keypad 5 of the Linux console
    case 'M':
        if (seq_len_ == 0) { // X10 mouse report: three raw bytes follow
            state_ = State::Mouse;
            mouse_left_ = 3;
        }
        return;
    default: break;
    }
    if (f == 'P' || f == 'Q' || f == 'R' || f == 'S' || f == 'E' || (f >= 'A' && f <= 'D') ||
        (f >= 'a' && f <= 'd') || f == 'H' || f == 'F')
        ext(uint8_t(cursor_final(f)));
}

void KeyDecoder::finish_ss3(uint8_t f) {
    if (seq_odd_) return;
    if (const int s = cursor_final(f); s >= 0) return ext(uint8_t(s));
    switch (f) { // the rest of the application keypad
    case 'p': return ext(scan::kIns);
    case 'n': return ext(scan::kDel);
    case 'y': return ext(scan::kPgUp);
    case 's': return ext(scan::kPgDn);
    case 'M': return key('\r');
    case 'j': return key('*');
    case 'k': return key('+');
    case 'l': return key(',');
    case 'm': return key('-');
    case 'o': return key('/');
    case 'X': return key('=');
    default: return;
    }
}

void KeyDecoder::tilde(int code, int /*mods*/) {
    switch (code) {
    case 1:
    case 7: return ext(scan::kHome);
    case 2: return ext(scan::kIns);
    case 3: return ext(scan::kDel);
    case 4:
    case 8: return ext(scan::kEnd);
    case 5: return ext(scan::kPgUp);
    case 6: return ext(scan::kPgDn);
    default: break;
    }
    static constexpr struct {
        int code, fkey;
    } kFn[] = {{11, 1}, {12, 2}, {13, 3}, {14, 4},  {15, 5},  {17, 6},
               {18, 7}, {19, 8}, {20, 9}, {21, 10}, {23, 11}, {24, 12}};
    for (const auto& e : kFn)
        if (e.code == code) return ext(uint8_t(fkey_scan(e.fkey)));
    // 200/201 (bracketed paste) and everything else: nothing.
}

// A key reported by its code and modifiers (CSI u, modifyOtherKeys).
void KeyDecoder::char_with_mods(int32_t code, int mods) {
    if (code < 0 || mods < 0) return;
    switch (code) {
    case 27: return key(0x1B);
    case 13: return mods & kAltMod ? ext(scan::kAltEnter) : key('\r');
    case 9: return mods & kShiftMod ? ext(scan::kBackTab) : key('\t');
    case 127:
    case 8: return mods & kAltMod ? ext(scan::kAltBackspace) : key(0x08);
    default: break;
    }
    if (code >= 0x20 && code < 0x7F) {
        if (mods & kAltMod) {
            if (const int s = alt_scan_of(uint8_t(code)); s >= 0) return ext(uint8_t(s));
        }
        if ((mods & kCtrlMod) && code >= 0x40) {
            const uint8_t c = uint8_t(code & 0x1F);
            if (c == 0x03) {
                *brk_ = true;
                return;
            }
            return c == 0 ? ext(0x03) : key(c);
        }
        if ((mods & kShiftMod) && code >= 'a' && code <= 'z') return key(uint8_t(code - 0x20));
        return key(uint8_t(code));
    }
    // The keypad keys of the extended keyboard protocol.
    if (code >= 57399 && code <= 57408) return key(uint8_t('0' + code - 57399));
    static constexpr uint8_t kKeypad[] = {scan::kLeft, scan::kRight, scan::kUp,    scan::kDown,
                                          scan::kPgUp, scan::kPgDn,  scan::kHome,  scan::kEnd,
                                          scan::kIns,  scan::kDel,   scan::kCenter};
    if (code >= 57417 && code <= 57427) return ext(kKeypad[code - 57417]);
    if (code == 57414) return key('\r');
    if (code >= 0xA0 && code <= 0x10FFFF && code < 57344) return unicode(char32_t(code));
}

void KeyDecoder::unicode(char32_t u) {
    if (u < 0x80) return key(uint8_t(u));
    if (const int b = cp437_from_unicode(u); b >= 0) return key(uint8_t(b));
    if (!utf8_) return;
    if (const int gb = gb2312_from_unicode(u); gb >= 0) {
        key(uint8_t(gb >> 8));
        key(uint8_t(gb & 0xFF));
    }
}

#undef PARAM

} // namespace plat::term
