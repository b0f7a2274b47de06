// The terminal view of the screen: terminfo capabilities expanded once, then a diff of display
// units against what the terminal shows, emitted as cursor moves, colours and glyph text.
// The one file that includes the terminfo headers (their macros clash with other names).
#include "term/composer.h"

#include <curses.h>
#include <term.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "term/colours.h"

namespace plat::term {
namespace {

// Re-sending up to this many unchanged columns is shorter than a cursor address.
constexpr int kMaxGap = 4;

std::string* g_sink = nullptr;
int sink_putc(int c) {
    g_sink->push_back(char(c));
    return c;
}

// A capability's bytes with padding applied, "" when the terminal lacks it.
std::string expand(const char* s) {
    std::string r;
    if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return r;
    g_sink = &r;
    tputs(s, 1, sink_putc);
    g_sink = nullptr;
    return r;
}

const char* cap(const char* name) {
    const char* s = tigetstr(name);
    return s == reinterpret_cast<const char*>(-1) ? nullptr : s;
}

std::string cap_str(const char* name) {
    return expand(cap(name));
}

// The cursor address of nearly every terminal: CSI row;col H, counted from 1.
constexpr const char* kAnsiCup = "\x1b[%i%p1%d;%p2%dH";

// n (0 to 999) in decimal at p; past its last digit.
char* put_decimal(char* p, int n) {
    if (n >= 100) *p++ = char('0' + n / 100);
    if (n >= 10) *p++ = char('0' + n / 10 % 10);
    *p++ = char('0' + n % 10);
    return p;
}

// Saving and restoring the window title on the terminal's title stack.
constexpr const char* kTitlePush = "\x1b[22;2t";
constexpr const char* kTitlePop = "\x1b[23;2t";

} // namespace

bool Composer::load(const char* term_name, int terminfo_fd, bool utf8, std::string& error,
                    Addressing addressing) {
    addressing_ = addressing;
    int err = 0;
    if (setupterm(term_name, terminfo_fd, &err) != OK) {
        const char* name = term_name ? term_name : std::getenv("TERM");
        error = std::string("terminal type '") + (name ? name : "") +
                "' is not known (no terminfo entry)";
        return false;
    }
    TERMINAL* const terminal = cur_term;
    if (cap("cup") == nullptr) {
        del_curterm(terminal);
        error = "the terminal cannot place its cursor (no cup capability)";
        return false;
    }
    load_capabilities(term_name);
    del_curterm(terminal);

    utf8_ = utf8;
    set_drawing(drawing_); // the Latin glyphs of this terminal
    out_.reserve(64 * 1024);
    forget_terminal();
    note_height();
    update_give_back_text(0, 0);
    return true;
}

// Every capability the drawing uses, from the entry set up, expanded where its parameters are
// known now: cursor addresses and moves for every cell and distance, colours, the rest as text.
void Composer::load_capabilities(const char* term_name) {
    load_addresses(cap("cup"));
    const char* hpa = cap("hpa");
    const char* cuf = cap("cuf");
    const char* cub = cap("cub");
    // A cursor after the screen's last column (on a wider terminal) is kCols columns from 0.
    hpa_.assign(kCols + 1, std::string());
    cuf_.assign(kCols + 1, std::string());
    cub_.assign(kCols + 1, std::string());
    for (int c = 0; c <= kCols; ++c) {
        if (hpa) hpa_[size_t(c)] = expand(tiparm(hpa, c));
        if (cuf && c > 0) cuf_[size_t(c)] = expand(tiparm(cuf, c));
        if (cub && c > 0) cub_[size_t(c)] = expand(tiparm(cub, c));
    }

    sgr0_ = cap_str("sgr0");
    clear_ = cap_str("clear");
    if (clear_.empty()) clear_ = std::string(address(0, 0)) + cap_str("ed");
    bel_ = cap_str("bel");
    if (bel_.empty()) bel_ = cap_str("flash");
    cnorm_ = cap_str("cnorm");
    bold_ = cap_str("bold");
    smkx_ = cap_str("smkx");
    rmkx_ = cap_str("rmkx");
    rmam_ = cap_str("rmam");
    smam_ = cap_str("smam");
    smacs_ = cap_str("smacs");
    rmacs_ = cap_str("rmacs");
    enacs_ = cap_str("enacs");
    const char* acsc = cap("acsc");
    acsc_ = acsc ? acsc : "";
    corner_scrolls_ = tigetflag("am") > 0 && tigetflag("xenl") <= 0;
    wrap_waits_ = tigetflag("am") > 0 && tigetflag("xenl") > 0;
    const char* csr = cap("csr");
    const char* indn = cap("indn");
    csr_cap_ = csr ? csr : "";
    indn_cap_ = indn ? indn : "";
    for (std::string& text : indn_)
        text.clear();
    ind_ = cap_str("ind");
    bce_ = tigetflag("bce") > 0;
    key_caps_.clear();
    for (int i = 0; strnames[i] != nullptr; ++i)
        if (strnames[i][0] == 'k')
            if (const char* s = cap(strnames[i])) key_caps_.emplace_back(strnames[i], s);
    load_title(term_name);
    load_colours();
}

// Cursor addresses. Where the entry's cup is the common ANSI form, each is written when it is
// wanted: the same bytes its expansion gives, with no table of 2,000 made at every start. Any
// other cup (padding, another order, another encoding of the numbers) is expanded for every
// cell now, while the entry and the terminal's speed are at hand, and packed into one string.
void Composer::load_addresses(const char* cup) {
    cup_text_.clear();
    cup_end_.clear();
    cup_ansi_ = addressing_ == Addressing::fastest && std::strcmp(cup, kAnsiCup) == 0 &&
                ansi_address(0, 0) == expand(tiparm(cup, 0, 0)) &&
                ansi_address(kRows - 1, kCols - 1) == expand(tiparm(cup, kRows - 1, kCols - 1));
    if (cup_ansi_) return;
    cup_end_.reserve(size_t(kRows) * kCols);
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c) {
            cup_text_ += expand(tiparm(cup, r, c));
            cup_end_.push_back(uint32_t(cup_text_.size()));
        }
}

std::string_view Composer::ansi_address(int row, int col) {
    char* p = cup_buf_;
    *p++ = '\x1b';
    *p++ = '[';
    p = put_decimal(p, row + 1);
    *p++ = ';';
    p = put_decimal(p, col + 1);
    *p++ = 'H';
    return {cup_buf_, size_t(p - cup_buf_)};
}

std::string_view Composer::address(int row, int col) {
    if (cup_ansi_) return ansi_address(row, col);
    const size_t i = size_t(row) * kCols + size_t(col);
    const size_t begin = i ? cup_end_[i - 1] : 0;
    return std::string_view(cup_text_).substr(begin, cup_end_[i] - begin);
}

// The title: the status-line capabilities where the entry has them, else the xterm sequence on
// a terminal that says it is xterm-compatible (XT) or is named so.
void Composer::load_title(const char* term_name) {
    const char* tsl = cap("tsl");
    const char* fsl = cap("fsl");
    const char* name = term_name ? term_name : std::getenv("TERM");
    title_start_.clear();
    title_end_.clear();
    if (tsl && fsl) {
        title_start_ = expand(tiparm(tsl, 0));
        title_end_ = expand(fsl);
    } else if (tigetflag("XT") > 0 || (name && std::strncmp(name, "xterm", 5) == 0)) {
        title_start_ = "\x1b]2;";
        title_end_ = "\x07";
    }
}

// The PC's 16 foregrounds and 8 backgrounds: with 16 colours or more each its own, with 8 the
// bright ones as bold; through setaf/setab, else the older setf/setb.
void Composer::load_colours() {
    const int colors = tigetnum("colors");
    const char* setaf = cap("setaf");
    const char* setab = cap("setab");
    const char* setf = cap("setf"); // the older capabilities count colours in the PC's order
    const char* setb = cap("setb");
    colour16_ = colour8_ = false;
    if (colors >= 8 && setaf && setab) {
        colour16_ = colors >= 16;
        colour8_ = !colour16_;
        for (int d = 0; d < 16; ++d) {
            const int ansi = ansi_colour(d, colour16_);
            fg_[d] = expand(tiparm(setaf, ansi));
        }
        for (int d = 0; d < 8; ++d)
            bg_[d] = expand(tiparm(setab, ansi_colour(d, false)));
    } else if (colors >= 8 && setf && setb) {
        colour8_ = true;
        for (int d = 0; d < 16; ++d)
            fg_[d] = expand(tiparm(setf, d & 7));
        for (int d = 0; d < 8; ++d)
            bg_[d] = expand(tiparm(setb, d));
    }
}

void Composer::set_drawing(Drawing drawing) {
    drawing_ = drawing;
    latin_.reset();
    if (drawing == Drawing::latin)
        latin_ = std::make_unique<LatinGlyphs>(utf8_, smacs_, rmacs_, acsc_);
    full_ = true;
}

void Composer::want_title(bool on) {
    title_wanted_ = on;
}

const std::string& Composer::set_title(const std::string& text) {
    out_.clear();
    if (text == title_) return out_;
    title_ = text;
    append_title();
    return out_;
}

// The title, the user's saved first; nothing where no title is wanted or can be set.
void Composer::append_title() {
    if (title_.empty() || !title_wanted_ || title_start_.empty()) return;
    if (!title_pushed_) {
        out_ += kTitlePush;
        title_pushed_ = true;
        update_give_back_text(console_col_, console_row_);
    }
    out_ += title_start_;
    out_ += title_;
    out_ += title_end_;
}

void Composer::resize(int cols, int rows) {
    cols_ = cols;
    rows_ = rows;
    full_ = true;
    notice_ = false; // a notice is drawn again for the new size
    note_height();
    update_give_back_text(console_col_, console_row_); // its region is the new whole screen
}

void Composer::cut() {
    cut_ = true;
    full_ = true;
    forget_terminal();
}

// The csr of the whole screen at the terminal's height, for the give-back text.
void Composer::note_height() {
    whole_region_ =
        csr_cap_.empty() || rows_ < 2 ? "" : expand(tiparm(csr_cap_.c_str(), 0, rows_ - 1));
}

void Composer::forget_terminal() {
    for (bool& unknown : unknown_)
        unknown = true;
    for (bool& s : stale_)
        s = false;
    pen_valid_ = false;
    lose_cursor();
    region_known_ = false;
}

// The scroll region from top to bottom; the cursor goes home with it on most terminals, so
// where it is is unknown afterwards.
void Composer::set_region(int top, int bottom) {
    out_ += expand(tiparm(csr_cap_.c_str(), top, bottom));
    region_known_ = true;
    region_top_ = top;
    region_bottom_ = bottom;
    lose_cursor();
}

// Whether the wrap after the last column of row lands on the next row without scrolling: both
// rows inside the region and row not its bottom margin, or both outside it on the screen.
bool Composer::wrap_is_safe(int row) const {
    if (!region_known_) return false;
    if (row >= region_top_ && row < region_bottom_) return true;
    return row + 1 < region_top_ || (row > region_bottom_ && row + 1 < rows_);
}

// The cursor to col of row by the shortest of the terminal's moves: a move within the row
// where the cursor is known to be on it, else a cursor address. Waiting past the last column,
// its column is taken for certain by an absolute move only.
void Composer::go(int row, int col) {
    std::string_view best = address(row, col);
    auto consider = [&](const std::string& move) {
        if (!move.empty() && move.size() < best.size()) best = move;
    };
    if ((cursor_valid_ || wrap_pending_) && cursor_row_ == row) {
        consider(hpa_[size_t(col)]);
        if (cursor_valid_ && col > cursor_col_) consider(cuf_[size_t(col - cursor_col_)]);
        if (cursor_valid_ && col < cursor_col_) consider(cub_[size_t(cursor_col_ - col)]);
    }
    out_ += best;
    cursor_valid_ = true;
    wrap_pending_ = false;
    cursor_row_ = row;
    cursor_col_ = col;
}

void Composer::set_pen(uint8_t fg, uint8_t bg) {
    if (colour16_) {
        if (!pen_valid_ || fg != pen_fg_) out_ += fg_[fg];
        if (!pen_valid_ || bg != pen_bg_) out_ += bg_[bg];
    } else {
        // Bright foregrounds as bold; only sgr0 turns bold off, and it resets the colours.
        const bool bold = fg >= 8;
        if (pen_valid_ && pen_bold_ && !bold) {
            out_ += sgr0_;
            pen_valid_ = false;
        }
        if (bold && (!pen_valid_ || !pen_bold_)) out_ += bold_;
        if (colour8_) {
            if (!pen_valid_ || (fg & 7) != (pen_fg_ & 7)) out_ += fg_[fg];
            if (!pen_valid_ || bg != pen_bg_) out_ += bg_[bg];
        }
        pen_bold_ = bold;
    }
    pen_valid_ = true;
    pen_fg_ = fg;
    pen_bg_ = bg;
}

// Re-sends the few unchanged units of the row from from_col up to unit index, when they need
// no colour change: shorter than moving the cursor over them.
bool Composer::resend_gap(int from_col, int index) {
    const int gap = units_.units[index].col - from_col;
    if (gap <= 0 || gap > kMaxGap || !pen_valid_) return false;
    int first = index;
    while (first > 0 && units_.units[first - 1].col >= from_col)
        --first;
    if (units_.units[first].col != from_col) return false;
    for (int j = first; j < index; ++j)
        if (units_.units[j].fg != pen_fg_ || units_.units[j].bg != pen_bg_) return false;
    for (int j = first; j < index; ++j)
        out_.append(units_.units[j].view());
    return true;
}

// Puts the cursor at col of row: where it already is, or where the wrap after the row above
// takes the next glyph, then by re-sending the few unchanged units in between, else by a move.
void Composer::move_to(int row, int col, int index) {
    if (wrap_pending_ && row == cursor_row_ + 1 && wrap_is_safe(cursor_row_) &&
        (col == 0 || resend_gap(0, index))) {
        wrap_pending_ = false;
        cursor_valid_ = true;
        cursor_row_ = row;
        cursor_col_ = col;
        return;
    }
    if (cursor_valid_ && cursor_row_ == row) {
        if (cursor_col_ == col) return;
        if (col > cursor_col_ && resend_gap(cursor_col_, index)) {
            cursor_col_ = col;
            return;
        }
    }
    go(row, col);
}

void Composer::emit_unit(int row, int index) {
    const Unit& u = units_.units[index];
    const bool last = u.col + u.width == cols_;
    // Without xenl the last cell of the region's bottom margin scrolls the region at once: the
    // region becomes the whole screen first, where only the screen's last cell is such a cell.
    if (last && corner_scrolls_ && row != rows_ - 1 && !csr_cap_.empty() &&
        (!region_known_ || row == region_bottom_))
        set_region(0, rows_ - 1);
    const bool corner = row == rows_ - 1 && last;
    if (corner && corner_scrolls_ && rmam_.empty()) return; // cannot be drawn without a scroll
    move_to(row, u.col, index);
    set_pen(u.fg, u.bg);
    if (corner && corner_scrolls_) out_ += rmam_;
    out_.append(u.view());
    if (corner && corner_scrolls_) out_ += smam_;
    cursor_col_ += u.width;
    // At the right margin the cursor has wrapped, or waits to wrap where wrap_waits_ says so;
    // its column is unreliable either way.
    if (cursor_col_ >= cols_) {
        cursor_valid_ = false;
        wrap_pending_ = wrap_waits_;
    }
}

namespace {

// A row's cells as 64 bits, to find rows that may be equal before comparing them: four lanes
// of eight bytes each, so that the multiplications do not wait for each other.
uint64_t row_hash(const Cell* cells) {
    constexpr size_t kBytes = sizeof(Cell) * Screen::kCols;
    static_assert(kBytes % 32 == 0);
    const auto* bytes = reinterpret_cast<const unsigned char*>(cells);
    constexpr uint64_t kPrime = 0x100000001B3u;
    uint64_t lane[4] = {0x9E3779B97F4A7C15u, 0xC2B2AE3D27D4EB4Fu, 0x165667B19E3779F9u,
                        0x27D4EB2F165667C5u};
    for (size_t i = 0; i < kBytes; i += 32)
        for (size_t j = 0; j < 4; ++j) {
            uint64_t w;
            std::memcpy(&w, bytes + i + 8 * j, 8);
            lane[j] = (lane[j] ^ w) * kPrime;
        }
    return lane[0] ^ std::rotl(lane[1], 16) ^ std::rotl(lane[2], 32) ^ std::rotl(lane[3], 48);
}

} // namespace

// Rows that moved up on the screen since the last frame (a window that scrolled) move up on
// the terminal too: the region scrolls, and only the rows that came in are drawn. The region
// and distance are the longest run of rows showing now what a row k further down showed,
// counted in the rows that would otherwise be drawn again.
void Composer::scroll_if_moved(const Screen& screen) {
    if (csr_cap_.empty() || ind_.empty()) return;
    bool changed[kRows];
    int changes = 0;
    for (int r = 0; r < kRows; ++r) {
        changed[r] =
            stale_[r] || std::memcmp(&screen.at(0, r), last_row(r), sizeof last_cells_[0]) != 0;
        changes += changed[r];
        same_[r] = !changed[r];
    }
    if (changes < 2) return;
    // An unchanged row hashes as it did when it was drawn; the changed ones are hashed now, and
    // the hashes kept for when they are drawn.
    uint64_t now[kRows], before[kRows];
    const Cell* last[kRows];
    for (int r = 0; r < kRows; ++r) {
        last[r] = last_row(r);
        before[r] = last_hash_[shown_slot_[r]];
        now[r] = changed[r] ? row_hash(&screen.at(0, r)) : before[r];
        now_hash_[r] = now[r];
        now_hashed_[r] = true;
    }
    auto moved = [&](int r, int k) {
        return !stale_[r + k] && now[r] == before[r + k] &&
               std::memcmp(&screen.at(0, r), last[r + k], sizeof last_cells_[0]) == 0;
    };
    // A row that moved and changed in part, as the line being received when it is completed:
    // it goes with the region and only its changed cells are drawn.
    auto mostly_moved = [&](int r, int k) {
        if (stale_[r + k]) return false;
        const Cell* a = &screen.at(0, r);
        int same = 0;
        for (int c = 0; c < kCols; ++c)
            same += a[c] == last[r + k][c];
        return same * 2 >= kCols;
    };
    int best_top = 0, best_bottom = 0, best_k = 0, best_score = 1, best_moved = 0;
    for (int k = 1; k < kRows; ++k) {
        for (int r = 0; r + k < kRows;) {
            if (!moved(r, k)) {
                ++r;
                continue;
            }
            const int first = r;
            int saved = 0;
            for (; r + k < kRows && moved(r, k); ++r)
                saved += changed[r];
            const int moved_end = r;
            if (r + k < kRows && mostly_moved(r, k)) saved += changed[r++];
            // The rows that come in at the bottom are drawn: a cost where they had not changed.
            int cost = 0;
            for (int q = r; q < r + k; ++q)
                cost += !changed[q];
            // Of regions that save as much, the one the terminal has: no csr to send.
            const bool current =
                region_known_ && first == region_top_ && r + k - 1 == region_bottom_;
            if (saved - cost > best_score ||
                (saved - cost == best_score && best_k > 0 && current)) {
                best_score = saved - cost;
                best_top = first;
                best_bottom = r + k - 1;
                best_k = k;
                best_moved = moved_end;
            }
        }
    }
    if (best_k == 0) return;
    scroll_up(best_top, best_bottom, best_k);
    // The rows that moved whole show what they showed; the rest of the region is to be compared.
    for (int r = best_top; r <= best_bottom; ++r)
        same_[r] = r < best_moved;
}

void Composer::scroll_up(int top, int bottom, int k) {
    // Erased cells take the current background on a bce terminal: the default one, as the
    // columns beyond the screen's 80 are to show.
    if (bce_ && cols_ > kCols && pen_valid_) {
        out_ += sgr0_;
        pen_valid_ = false;
    }
    // The region stays set after the scroll: the next scroll of the same rows needs no csr.
    // Line feeds at its bottom go out only just after it is set, so that no line feed in a
    // frame is anything but the index of a scroll.
    if (!region_known_ || region_top_ != top || region_bottom_ != bottom || indn_cap_.empty())
        set_region(top, bottom);
    // A count of lines scrolled where the terminal takes one (it scrolls the region wherever
    // the cursor is, and no control character goes out); else line feeds at its bottom.
    if (!indn_cap_.empty()) {
        if (k >= kRows) {
            out_ += expand(tiparm(indn_cap_.c_str(), k));
        } else {
            std::string& text = indn_[k];
            if (text.empty()) text = expand(tiparm(indn_cap_.c_str(), k));
            out_ += text;
        }
    } else {
        out_ += address(bottom, 0);
        for (int i = 0; i < k; ++i)
            out_ += ind_;
    }
    lose_cursor();
    if (const int moved = bottom - k + 1 - top; moved > 0) {
        // The rows that leave at the top take the slots of those that come in at the bottom.
        uint8_t leaving[kRows];
        std::memcpy(leaving, &shown_slot_[top], size_t(k));
        std::memmove(&shown_slot_[top], &shown_slot_[top + k], size_t(moved));
        std::memcpy(&shown_slot_[bottom - k + 1], leaving, size_t(k));
        std::memmove(&stale_[top], &stale_[top + k], sizeof stale_[0] * size_t(moved));
    }
    for (int r = bottom - k + 1; r <= bottom; ++r) {
        unknown_[shown_slot_[r]] = true;
        stale_[r] = true;
    }
    // The last cell of the terminal may have been left undrawn (it would scroll): unknown
    // wherever it moved.
    if (corner_scrolls_ && bottom == rows_ - 1 && cols_ == kCols && bottom - k >= top) {
        shown_row(bottom - k)[kCols - 1] = Shown{};
        stale_[bottom - k] = true;
    }
}

// A row drawn where nothing of it is known sends every unit: nothing to compare. The units
// cover all its columns, so that afterwards all of it is known.
void Composer::draw_row(int row) {
    const int slot = shown_slot_[row];
    if (unknown_[slot]) {
        unknown_[slot] = false;
        draw_units<false>(row, shown_[slot]);
    } else {
        draw_units<true>(row, shown_[slot]);
    }
}

// The units of the row that the terminal does not show already (known: what it shows is in
// shown, else nothing is known of it).
template <bool known> void Composer::draw_units(int row, Shown* shown) {
    // Glyphs that follow each other where the cursor is, in its colours, short of the right
    // margin, are gathered and sent together: what emit_unit would send for each of them,
    // without its checks. Where the cursor is and the pen's colours are kept here meanwhile
    // (at: its column on this row, -1 when it is not known to be on it).
    char run[kCols * 8];
    size_t run_len = 0;
    int at = -1, pen = -1;
    auto look = [&] {
        at = cursor_valid_ && cursor_row_ == row ? cursor_col_ : -1;
        pen = pen_valid_ ? pen_fg_ | pen_bg_ << 4 : -1;
    };
    look();
    const int count = units_.count;
    if constexpr (!known) // all of the row is sent: all of it is known from now on
        for (int i = 0; i < count; ++i) {
            const Unit& u = units_.units[i];
            const uint8_t colour = uint8_t(u.fg | u.bg << 4);
            shown[u.col] = Shown{u.text, colour, uint8_t(u.width == 2 ? 1 : 0)};
            if (u.width == 2) shown[u.col + 1] = Shown{u.text, colour, 2};
        }
    for (int i = 0; i < count; ++i) {
        const Unit& u = units_.units[i];
        const uint8_t colour = uint8_t(u.fg | u.bg << 4);
        const Shown first{u.text, colour, uint8_t(u.width == 2 ? 1 : 0)};
        const Shown second{u.text, colour, 2};
        if (known && shown[u.col] == first && (u.width == 1 || shown[u.col + 1] == second))
            continue;
        if (at == u.col && pen == colour && u.col + u.width < cols_ &&
            run_len + u.len <= sizeof run) {
            if (u.len == 1) { // most glyphs: one byte
                run[run_len++] = u.text[0];
            } else {
                std::memcpy(run + run_len, u.text, u.len);
                run_len += u.len;
            }
            at += u.width;
        } else {
            if (run_len) out_.append(run, run_len);
            run_len = 0;
            if (at >= 0) cursor_col_ = at;
            emit_unit(row, i);
            look();
            // A row of plain text that nothing is known of: once its first unit is out, every
            // unit but the last goes with the run, one byte each.
            if (!known && units_.plain && i == 0 && at == 1 && pen == colour) {
                for (int j = 1; j < count - 1; ++j)
                    run[run_len++] = units_.units[j].text[0];
                at = count - 1;
                i = count - 2;
            }
        }
        if constexpr (known) {
            shown[u.col] = first;
            if (u.width == 2) shown[u.col + 1] = second;
        }
    }
    if (run_len) out_.append(run, run_len);
    if (at >= 0) cursor_col_ = at;
}

void Composer::draw_notice() {
    out_ += sgr0_;
    out_ += clear_;
    out_ += smkx_;
    char text[128];
    const int n = std::snprintf(text, sizeof text,
                                "PEMRA-HZ needs a terminal of at least %dx%d (this one is %dx%d).",
                                kCols, kRows, cols_, rows_);
    // Word by word on as many rows as it takes and the terminal has, off the last column so
    // that nothing wraps by itself.
    const size_t room = cols_ > 1 ? size_t(cols_ - 1) : 0;
    const int rows = std::min(rows_, int(kRows));
    std::string_view rest(text, size_t(n > 0 ? n : 0));
    notice_rows_ = 0;
    while (!rest.empty() && room > 0 && notice_rows_ < rows) {
        size_t take = std::min(rest.size(), room);
        if (take < rest.size())
            if (const size_t blank = rest.rfind(' ', take);
                blank != std::string_view::npos && blank > 0)
                take = blank;
        if (notice_rows_ > 0) out_ += address(notice_rows_, 0);
        out_.append(rest.substr(0, take));
        rest.remove_prefix(take);
        while (!rest.empty() && rest.front() == ' ')
            rest.remove_prefix(1);
        ++notice_rows_;
    }
    notice_ = true;
    full_ = true;
    forget_terminal();
    update_give_back_text(-1, -1);
}

const std::string& Composer::compose(const Screen& screen, bool hz_mode) {
    out_.clear();
    // Output was given up on: a sequence may have been cut short, which CAN ends.
    if (cut_) {
        out_ += '\x18';
        cut_ = false;
        append_title();
    }
    if (!title_pushed_) append_title(); // again after the terminal was given back
    if (cols_ < kCols || rows_ < kRows) {
        if (!notice_) draw_notice();
    } else {
        if (full_) draw_full();
        if (!full_ && hz_mode == last_hz_) scroll_if_moved(screen);
        draw_rows(screen, hz_mode);
        place_cursor(screen);
    }
    if (screen.bells() != bells_) {
        bells_ = screen.bells();
        out_ += bel_; // one bell a frame, however many were rung
    }
    return out_;
}

// A frame drawn from nothing: the terminal cleared and its modes and region set.
void Composer::draw_full() {
    out_ += sgr0_;
    out_ += clear_;
    // Keypad transmit mode, so that keypad 5 and the other keypad keys arrive as keys of their
    // own (a multiplexer passes them on as digits otherwise).
    out_ += smkx_;
    if (latin_ && latin_->line_form() == LatinGlyphs::Lines::acs) out_ += enacs_;
    forget_terminal();
    // Whatever region someone left, the whole screen: wraps and the rows' last cells behave as
    // the drawing expects.
    if (!csr_cap_.empty()) {
        set_region(0, rows_ - 1);
    } else {
        region_known_ = true;
        region_top_ = 0;
        region_bottom_ = rows_ - 1;
    }
    notice_ = false;
}

// Every row whose cells changed since the last frame (all of them in a full one).
void Composer::draw_rows(const Screen& screen, bool hz_mode) {
    for (int row = 0; row < kRows; ++row) {
        const Cell* cells = &screen.at(0, row);
        Cell* last = last_row(row);
        if (!full_ && !stale_[row] && hz_mode == last_hz_ &&
            (same_[row] || std::memcmp(cells, last, sizeof last_cells_[0]) == 0))
            continue;
        std::memcpy(last, cells, sizeof last_cells_[0]);
        last_hash_[shown_slot_[row]] = now_hashed_[row] ? now_hash_[row] : row_hash(cells);
        stale_[row] = false;
        if (latin_)
            build_row(cells, hz_mode, *latin_, units_);
        else
            build_row(cells, hz_mode, utf8_, units_);
        draw_row(row);
    }
    for (int row = 0; row < kRows; ++row)
        now_hashed_[row] = same_[row] = false;
    last_hz_ = hz_mode;
    full_ = false;
}

// The terminal's cursor where the console's is (kept on the screen), and the give-back's too.
void Composer::place_cursor(const Screen& screen) {
    int col = screen.cursor_col(), row = screen.cursor_row();
    col = col < 0 ? 0 : col >= kCols ? kCols - 1 : col;
    row = row < 0 ? 0 : row >= kRows ? kRows - 1 : row;
    if (!cursor_valid_ || cursor_row_ != row || cursor_col_ != col) go(row, col);
    if (col != console_col_ || row != console_row_) update_give_back_text(col, row);
}

void Composer::update_give_back_text(int col, int row) {
    console_col_ = col;
    console_row_ = row;
    give_back_text_ = rmkx_;
    give_back_text_ += sgr0_;
    give_back_text_ += cnorm_;
    // The scroll region back to the whole screen (the cursor goes home with it), whatever a
    // frame left: the text is written as it stands by signal handlers too.
    give_back_text_ += whole_region_;
    if (row >= 0) {
        give_back_text_ += address(row, col);
    } else if (rows_ > 1) {
        const int under = std::min({notice_rows_, rows_ - 1, int(kRows) - 1});
        give_back_text_ += address(under, 0); // under the notice
    }
    if (title_pushed_) give_back_text_ += kTitlePop;
}

const std::string& Composer::give_back() {
    out_.clear();
    if (cut_) out_ += '\x18';
    cut_ = false;
    out_ += give_back_text_;
    full_ = true;
    forget_terminal();
    if (title_pushed_) {
        title_pushed_ = false;
        update_give_back_text(console_col_, console_row_);
    }
    return out_;
}

} // namespace plat::term
