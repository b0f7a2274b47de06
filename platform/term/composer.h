// The pure core of drawing the screen on a terminal: the terminal's terminfo capabilities,
// expanded once, and what it shows, kept as a model; each frame's cells become the bytes that
// change the terminal's picture into theirs. No descriptor, no clock: bytes out, for the
// caller to send.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "screen/screen.h"
#include "term/keys.h"
#include "term/rowmodel.h"

namespace plat::term {

class Composer {
  public:
    Composer() {
        for (int r = 0; r < kRows; ++r)
            shown_slot_[r] = uint8_t(r);
    }
    Composer(const Composer&) = delete;
    Composer& operator=(const Composer&) = delete;

    // How cursor addresses are made: fastest writes them itself where the entry's is the
    // common ANSI form; expanded takes every one from the entry at load, as for any other.
    enum class Addressing { fastest, expanded };

    // Loads the terminfo entry term_name (nullptr: $TERM). terminfo_fd is only what terminfo
    // is told the terminal is on (its speed decides the padding; -1 for none). utf8 false
    // draws ASCII stand-ins. false with a message when the terminal is unknown or cannot place
    // its cursor.
    bool load(const char* term_name, int terminfo_fd, bool utf8, std::string& error,
              Addressing addressing = Addressing::fastest);

    // The bytes that put the terminal's cursor at col of row of the screen (after load). They
    // stay valid until the next call.
    std::string_view address(int row, int col);

    // How the display system's pairs are drawn (Drawing::cjk until told); Drawing::latin draws
    // them with LatinGlyphs for this terminal. The next frame repaints in full.
    void set_drawing(Drawing drawing);

    // The terminal's size in columns and rows; the next frame repaints in full.
    void resize(int cols, int rows);
    // The terminal's contents are unknown (resumed, redrawn by someone else): repaint in full.
    // The terminal was given back meanwhile: the title is set again too.
    void invalidate() {
        full_ = true;    // the full repaint also sets the scroll region again
        notice_ = false; // a notice too is gone with the contents
        title_pushed_ = false;
    }
    // What was composed since the last frame may have been cut anywhere (the writer gave it
    // up): the next frame starts with CAN, which ends a cut sequence, and repaints in full.
    void cut();

    // Whether to show a title (where the terminal has a way to set one): the user's title is
    // saved when the first is shown and put back by the give-back.
    void want_title(bool on);
    // The title's text (printable ASCII), and what shows it now ("" when it is the same or
    // cannot be shown).
    const std::string& set_title(const std::string& text);

    // What changed since the last frame: cells, colours, the bell, the cursor. The bytes stay
    // valid until the next call of compose(), set_title() or give_back().
    const std::string& compose(const Screen& screen, bool hz_mode);

    // The give-back: attributes reset, cursor shown and placed at the console's cursor, the
    // user's title back. A later frame repaints in full.
    const std::string& give_back();
    // The bytes the give-back sends for the cursor of the last frame, the scroll region back to
    // the whole screen first: for signal handlers, which must not format anything.
    const std::string& give_back_text() const { return give_back_text_; }

    // The loaded entry's key capabilities (every string capability named k...), for the key
    // decoder.
    const KeyCapabilities& key_capabilities() const { return key_caps_; }

    int cols() const { return cols_; }
    int rows() const { return rows_; }

  private:
    static constexpr int kCols = Screen::kCols, kRows = Screen::kRows;

    // What one terminal column shows: the glyph that covers it, its colours, and which part
    // of the glyph it is (0 a single cell, 1 and 2 the halves of a pair). text null: unknown.
    struct Shown {
        const char* text = nullptr;
        uint8_t colour = 0;
        uint8_t part = 0;
        bool operator==(const Shown&) const = default;
    };

    void scroll_if_moved(const Screen& screen);
    void scroll_up(int top, int bottom, int k);
    void draw_row(int row);
    template <bool known> void draw_units(int row, Shown* shown);
    void emit_unit(int row, int index);
    void move_to(int row, int col, int index);
    bool resend_gap(int from_col, int index);
    bool wrap_is_safe(int row) const;
    void set_region(int top, int bottom);
    void note_height();
    void set_pen(uint8_t fg, uint8_t bg);
    void go(int row, int col);
    void lose_cursor() {
        cursor_valid_ = false;
        wrap_pending_ = false;
    }
    void draw_notice();
    void forget_terminal();
    void update_give_back_text(int col, int row);
    void append_title();

    void load_capabilities(const char* term_name);
    void load_addresses(const char* cup);
    std::string_view ansi_address(int row, int col);
    void load_colours();
    void load_title(const char* term_name);
    void draw_full();
    void draw_rows(const Screen& screen, bool hz_mode);
    void place_cursor(const Screen& screen);

    bool utf8_ = true;
    int cols_ = kCols, rows_ = kRows;

    // Capabilities, expanded once at open().
    Addressing addressing_ = Addressing::fastest;
    // Cursor addresses: written into cup_buf_ when cup is the ANSI form, else the expansions
    // of all kRows * kCols cells one after the other in cup_text_, each ending at cup_end_.
    bool cup_ansi_ = false;
    char cup_buf_[16] = {};
    std::string cup_text_;
    std::vector<uint32_t> cup_end_;
    // Moves within a row, by column or distance ("" where the terminal lacks them): a column
    // address, and the cursor forward and back by 1 to kCols columns.
    std::vector<std::string> hpa_, cuf_, cub_;
    std::string sgr0_, clear_, bel_, cnorm_, bold_, rmam_, smam_;
    std::string smkx_, rmkx_; // keypad transmit mode: the keypad sends its own sequences
    std::string smacs_, rmacs_, enacs_, acsc_; // the alternate (line-drawing) character set
    Drawing drawing_ = Drawing::cjk;
    std::unique_ptr<LatinGlyphs> latin_;
    std::string fg_[16], bg_[8];
    bool colour16_ = false, colour8_ = false;
    bool corner_scrolls_ = false; // writing the last cell of the last row scrolls (am, no xenl)
    // After the last column the cursor waits there to wrap (am and xenl): the next glyph goes
    // to column 0 of the next row.
    bool wrap_waits_ = false;
    // Scrolling a region: its capability text (with parameters, so that the region follows the
    // terminal's height), a line feed at its bottom, several at once; bce: erased cells take
    // the current background.
    std::string csr_cap_, indn_cap_, ind_;
    std::string indn_[kRows]; // indn_cap_ expanded for k lines, made when first wanted
    bool bce_ = false;
    KeyCapabilities key_caps_;

    // The terminal as we left it. Row r's columns are shown_[shown_slot_[r]], the cells last
    // drawn on it last_cells_[shown_slot_[r]] and their hash last_hash_[shown_slot_[r]]: a
    // scroll moves the slots, not the rows' 80 entries each.
    Shown shown_[kRows][kCols];
    uint8_t shown_slot_[kRows];
    Shown* shown_row(int row) { return shown_[shown_slot_[row]]; }
    Cell last_cells_[kRows][kCols];
    uint64_t last_hash_[kRows] = {};
    Cell* last_row(int row) { return last_cells_[shown_slot_[row]]; }
    // Nothing of the slot's row is known (scrolled in, forgotten): its shown entries are
    // unknown whatever they hold, until the row is drawn whole.
    bool unknown_[kRows] = {};
    bool stale_[kRows] = {}; // scrolled in: its last cells say nothing of what the row shows
    // The hashes of this frame's rows, where the search for a scroll took them (now_hashed_).
    uint64_t now_hash_[kRows] = {};
    bool now_hashed_[kRows] = {};
    // This frame's rows found to be what the terminal shows already while searching for a
    // scroll: not compared again.
    bool same_[kRows] = {};
    bool last_hz_ = false;
    bool full_ = true;
    bool notice_ = false;
    int notice_rows_ = 1; // the rows the notice took
    bool pen_valid_ = false, pen_bold_ = false;
    uint8_t pen_fg_ = 0, pen_bg_ = 0;
    bool cursor_valid_ = false;
    int cursor_row_ = 0, cursor_col_ = 0;
    bool wrap_pending_ = false; // the cursor waits past the last column of cursor_row_
    // The terminal's scroll region as we set it, top and bottom rows; not known: it must be
    // set before anything relies on it (a scroll, a wrap, the last cell of a row).
    bool region_known_ = false;
    int region_top_ = 0, region_bottom_ = 0;
    std::string whole_region_; // csr of the whole screen at its height ("" without csr)
    uint64_t bells_ = 0;
    int console_col_ = 0, console_row_ = 0;

    bool cut_ = false; // the last output may have been cut: CAN first

    RowUnits units_;
    std::string out_; // the bytes being composed; its capacity is kept between frames
    std::string give_back_text_;

    // The title: how this terminal sets one (empty: it cannot), whether it is wanted and
    // whether the user's title has been saved on the terminal's title stack.
    std::string title_start_, title_end_;
    bool title_wanted_ = true, title_pushed_ = false;
    std::string title_;
};

} // namespace plat::term
