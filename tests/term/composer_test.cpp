// The composer: frames composed on strings with a fixed terminfo entry, read back through a
// strict test terminal and compared with what the screen's cells should look like.
#include "term/composer.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>

#include "display/display.h"
#include "term/colours.h"
#include "term/rowmodel.h"
#include "terminfo_support.h"
#include "text_support.h"
#include "vt_support.h"

namespace plat::term {
namespace {

class Rig {
  public:
    explicit Rig(const char* term, int cols = 80, int rows = 25, bool utf8 = true)
        : utf8_(utf8), xenl_(vt::waits_to_wrap(term)), vt_(cols, rows, xenl_) {
        EXPECT_TRUE(vt::add_test_terminals());
        std::string error;
        opened_ = composer.load(term, -1, utf8, error);
        EXPECT_TRUE(opened_) << error;
        composer.resize(cols, rows);
        colours16_ = std::string(term).find("256") != std::string::npos;
    }

    // One frame: its bytes, also fed to the test terminal.
    std::string frame() {
        const std::string out = composer.compose(screen, hz);
        EXPECT_TRUE(vt_.feed(out)) << vt_.error();
        return out;
    }
    std::string give_back() {
        const std::string out = composer.give_back();
        EXPECT_TRUE(vt_.feed(out)) << vt_.error();
        return out;
    }
    void new_terminal(int cols, int rows) {
        vt_ = vt::Terminal(cols, rows, xenl_);
        composer.resize(cols, rows);
    }
    // Someone else's output on the terminal, between frames.
    void others_write(const std::string& bytes) { EXPECT_TRUE(vt_.feed(bytes)) << vt_.error(); }

    // The test terminal shows every cell as the row model reads it, and the console's cursor.
    void expect_view() const {
        RowUnits units;
        for (int row = 0; row < Screen::kRows; ++row) {
            build_row(&screen.at(0, row), hz, utf8_, units);
            for (int i = 0; i < units.count; ++i) {
                const Unit& u = units.units[i];
                int col = u.col;
                for (char32_t cp : textcheck::decode(u.view())) {
                    const std::string glyph = textcheck::encode(cp);
                    const vt::Cell& c = vt_.at(col, row);
                    ASSERT_EQ(c.text, glyph) << "col " << col << " row " << row;
                    ASSERT_EQ(c.bg, ansi_colour(u.bg, false)) << "col " << col << " row " << row;
                    if (colours16_) {
                        ASSERT_EQ(c.fg, ansi_colour(u.fg, true));
                    } else {
                        ASSERT_EQ(c.fg, ansi_colour(u.fg, false));
                        ASSERT_EQ(c.bold, u.fg >= 8) << "col " << col << " row " << row;
                    }
                    const int w = textcheck::columns(glyph);
                    if (w == 2) {
                        ASSERT_TRUE(vt_.at(col + 1, row).wide_tail);
                    }
                    col += w;
                }
                ASSERT_EQ(col, u.col + u.width);
            }
        }
        EXPECT_EQ(vt_.cursor_col(), screen.cursor_col());
        EXPECT_EQ(vt_.cursor_row(), screen.cursor_row());
    }

    void write_at(int col, int row, const char* text, uint8_t attr) {
        for (size_t i = 0; text[i]; ++i)
            screen.at(col + int(i), row) = Cell{uint8_t(text[i]), attr};
    }
    void hz_putc(uint8_t c1, uint8_t c2, int x, int y, uint8_t attr) {
        dos::REGS16 r{Display::kMultiplex,    4,    uint16_t(y << 8 | x),
                      uint16_t(c1 << 8 | c2), attr, 0};
        display.int2f(r);
    }

    Composer composer;
    Screen screen;
    Display display{screen};
    bool hz = false;
    const vt::Terminal& vt() const { return vt_; }

  private:
    bool opened_ = false, utf8_, xenl_, colours16_ = false;
    vt::Terminal vt_;
};

// A client-mode picture: status line, board rows with HZ text, pieces, communication text.
void paint_board(Rig& rig) {
    rig.hz = true;
    for (int c = 0; c < 80; ++c)
        rig.screen.at(c, 24) = Cell{' ', 0x4F};
    rig.write_at(0, 24, "EXIT: ALT-X      CLIENT MODE: ESC", 0x4F);
    rig.write_at(0, 1, "~{!!#1!!#2!!#3!!#4!!#5!!#6!!#7!!#8!!#9!!~}", 0x7F);
    rig.write_at(0, 2, "~{!!&3&%&S&%&S&%&S&%&S&%&S&%&S&%&S&%&7!!~}", 0x7F);
    rig.write_at(0, 3, "~{!!&'  &&  &&  &&#\\&&#/&&  &&  &&  &'!!~}", 0x7F);
    rig.write_at(0, 4, "~{!!&D&$&`&$&`&$&`&$&`&$&`&$&`&$&`&$&L!!~}", 0x7F);
    rig.write_at(0, 6, "~{!!&D&$&o&$&`&$&`&$&`&$&`&$&`&$&o&$&L!!~}", 0x7F);
    rig.hz_putc(0x33, 0x35, 4, 2, 0x70);
    rig.hz_putc(0x3D, 0x2B, 20, 2, 0x70);
    rig.hz_putc(0x45, 0x5A, 8, 6, 0x74);
    rig.write_at(42, 5, "Game 7 Alpha x Beta", 0x1F);
    rig.screen.gotoxy(17, 11);
}

TEST(Composer, FirstFrameClearsAndDrawsEverything) {
    for (const char* term : {"xterm-256color", "tmux-256color", "xterm", "linux"}) {
        SCOPED_TRACE(term);
        Rig rig(term);
        paint_board(rig);
        const std::string out = rig.frame();
        rig.expect_view();
        EXPECT_NE(out.find("├───┼───┼"), std::string::npos);
        EXPECT_NE(out.find("车"), std::string::npos);
    }
}

TEST(Composer, OneChangedCellIsASmallUpdate) {
    Rig rig("xterm-256color");
    paint_board(rig);
    rig.frame();
    EXPECT_EQ(rig.frame(), ""); // nothing changed, nothing sent
    rig.screen.at(50, 10) = Cell{'Q', 0x07};
    const std::string out = rig.frame();
    EXPECT_LE(out.size(), 32u) << out; // an address, colours, the glyph, the cursor back
    EXPECT_NE(out.find('Q'), std::string::npos);
    rig.expect_view();
    // Only the cursor moved: one cursor address.
    rig.screen.gotoxy(1, 1);
    EXPECT_EQ(rig.frame(), "\x1b[1;1H");
}

TEST(Composer, NearbyChangesReuseTheCursorInsteadOfAddressing) {
    Rig rig("xterm-256color");
    rig.frame();
    rig.write_at(10, 3, "a", 0x07);
    rig.write_at(12, 3, "b", 0x07);
    const std::string out = rig.frame();
    EXPECT_NE(out.find("a b"), std::string::npos) << out;
    rig.expect_view();
}

TEST(Composer, ColoursMapFromThePcOrder) {
    Rig rig("xterm-256color");
    for (int a = 0; a < 128; ++a)
        rig.screen.at(a % 80, a / 80) = Cell{'x', uint8_t(a)};
    rig.frame();
    rig.expect_view();
    // Yellow on blue, red on black: the exact capability strings.
    Rig one("xterm-256color");
    one.frame();
    one.screen.at(0, 0) = Cell{'y', 0x1E};
    std::string out = one.frame();
    EXPECT_NE(out.find("\x1b[93m"), std::string::npos);
    EXPECT_NE(out.find("\x1b[44m"), std::string::npos);
    one.screen.at(0, 0) = Cell{'r', 0x04};
    out = one.frame();
    EXPECT_NE(out.find("\x1b[31m"), std::string::npos);
    EXPECT_NE(out.find("\x1b[40m"), std::string::npos);
}

TEST(Composer, EightColourTerminalShowsBrightAsBold) {
    Rig rig("linux");
    rig.frame();
    rig.write_at(0, 0, "B", 0x0F);
    rig.write_at(1, 0, "n", 0x07);
    rig.write_at(2, 0, "B", 0x0E);
    rig.frame();
    rig.expect_view();
    EXPECT_TRUE(rig.vt().at(0, 0).bold);
    EXPECT_FALSE(rig.vt().at(1, 0).bold);
    EXPECT_TRUE(rig.vt().at(2, 0).bold);
}

TEST(Composer, NoCellByteReachesTheTerminalAsAControl) {
    for (bool hz : {false, true}) {
        Rig rig("xterm-256color");
        rig.hz = hz;
        for (int i = 0; i < 80 * 25; ++i)
            rig.screen.at(i % 80, i / 80) =
                Cell{uint8_t(i * 7), uint8_t(i % 5 == 0 ? 0x80 | (i & 0x7F) : i & 0x7F)};
        rig.write_at(3, 4, "~{", 0x07);
        rig.write_at(0, 9, "~{\x1b[2J\x07\x1b]0;x\x07~}", 0x07); // a hostile line in a run
        rig.frame(); // the strict terminal rejects any raw control byte
        rig.expect_view();
        EXPECT_EQ(rig.vt().bells(), 0);
    }
}

TEST(Composer, WithoutUtf8EverythingIsAscii) {
    Rig rig("xterm-256color", 80, 25, false);
    paint_board(rig);
    rig.write_at(0, 10, "\xc9\xcd\xbb\x01\x7f", 0x07);
    const std::string out = rig.frame();
    for (char c : out)
        EXPECT_LT(uint8_t(c), 0x80);
    rig.expect_view();
}

TEST(Composer, WideGlyphHalvesRepaintTogether) {
    Rig rig("xterm-256color");
    rig.hz_putc(0x4B, 0x27, 10, 5, 0x74);
    rig.frame();
    rig.expect_view();
    // The right half alone changes: the pair is drawn again whole.
    rig.screen.at(11, 5).ch = 0xA8; // 帅 -> 帘
    rig.frame();
    rig.expect_view();
    // The pair becomes two single cells, then a pair one column further on.
    rig.screen.at(10, 5) = Cell{'a', 0x07};
    rig.screen.at(11, 5) = Cell{'b', 0x07};
    rig.frame();
    rig.expect_view();
    rig.hz_putc(0x4B, 0x27, 11, 5, 0x74);
    rig.frame();
    rig.expect_view();
    rig.screen.at(12, 5) = Cell{'c', 0x07}; // second half of that pair becomes a letter
    rig.screen.at(11, 5).attr = 0x07;
    rig.frame();
    rig.expect_view();
}

TEST(Composer, RandomChangesAlwaysLeaveTheTerminalRight) {
    for (const char* term : {"xterm-256color", "linux"}) {
        SCOPED_TRACE(term);
        Rig rig(term);
        paint_board(rig);
        rig.frame();
        std::mt19937 rng(7);
        for (int round = 0; round < 400; ++round) {
            const int changes = 1 + int(rng() % 20);
            for (int k = 0; k < changes; ++k) {
                const int x = int(rng() % 80), y = int(rng() % 25);
                switch (rng() % 6) {
                case 0:
                    rig.hz_putc(uint8_t(0x30 + rng() % 0x40), uint8_t(0x21 + rng() % 0x5E), x, y,
                                uint8_t(rng() & 0x7F));
                    break;
                case 1: rig.write_at(x < 70 ? x : 70, y, "~{&`&$#1~}", 0x7F); break;
                case 2: rig.screen.at(x, y).attr ^= 0x80; break;
                case 3: rig.screen.at(x, y) = Cell{uint8_t(rng()), uint8_t(rng())}; break;
                case 4: rig.screen.at(x, y).ch = uint8_t(rng()); break;
                default: rig.screen.gotoxy(x + 1, y + 1); break;
                }
            }
            if (rng() % 25 == 0) rig.hz = !rig.hz;
            rig.frame();
            rig.expect_view();
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

// The terminal window as the program fills it: text lines on rows 1 to 23 of an 80x24 window
// that scrolls one row early, the status line below.
void receive(Rig& rig, const std::string& text) {
    for (char c : text) {
        rig.screen.put(uint8_t(c));
        if (rig.screen.wherey() >= 24) {
            rig.screen.put('\r');
            rig.screen.put('\n');
            rig.screen.gotoxy(1, 23);
        }
    }
}

std::string numbered_lines(int first, int count) {
    std::string out;
    for (int n = first; n < first + count; ++n)
        out += "line " + std::to_string(n) + " of the text that the far end sends, and more\r\n";
    return out;
}

void paint_terminal_mode(Rig& rig) {
    for (int c = 0; c < 80; ++c)
        rig.screen.at(c, 24) = Cell{' ', 0x4F};
    rig.write_at(0, 24, "EXIT: ALT-X      CLIENT MODE: ESC", 0x4F);
    rig.screen.window(1, 1, 80, 24);
    rig.screen.textbackground(1);
    rig.screen.textcolor(7);
    rig.screen.clrscr();
}

// The terminal-mode screen after 30 lines have scrolled through its window, shown once.
void stream_into_window(Rig& rig) {
    paint_terminal_mode(rig);
    receive(rig, numbered_lines(0, 30));
    rig.frame();
}

// Rows that moved up on the screen move up on the terminal: the region scrolls and only the
// rows that came in are drawn.
TEST(Composer, AScrolledWindowScrollsOnTheTerminalAndOnlyTheNewRowsAreDrawn) {
    for (const char* term : {"xterm-256color", "tmux-256color", "linux"}) {
        SCOPED_TRACE(term);
        Rig rig(term);
        stream_into_window(rig);
        rig.expect_view();
        const int scrolled = rig.vt().scrolls();
        receive(rig, numbered_lines(30, 3));
        const std::string out = rig.frame();
        rig.expect_view();
        EXPECT_EQ(rig.vt().scrolls() - scrolled, 3) << "three lines scrolled out";
        EXPECT_LT(out.size(), 3u * 80 + 120) << "the three new rows and the scroll, no more";
        EXPECT_EQ(rig.frame(), "");
    }
}

// A terminal without scroll margins gets the moved rows drawn again, and nothing else of it.
TEST(Composer, WithoutScrollMarginsMovedRowsAreDrawnAgain) {
    Rig rig("ansi-mini");
    stream_into_window(rig);
    receive(rig, numbered_lines(30, 3));
    const std::string out = rig.frame();
    EXPECT_EQ(rig.vt().scrolls(), 0);
    EXPECT_EQ(out.find('\n'), std::string::npos);
    for (int row = 0; row < 24; ++row) {
        std::string want;
        for (int c = 0; c < 80; ++c)
            want += char(rig.screen.at(c, row).ch);
        EXPECT_EQ(rig.vt().row_text(row), want) << "row " << row;
    }
}

// Scrolls of any region by any distance, mixed with other changes, on terminals as wide as the
// screen and wider: the terminal always ends up showing the cells, beyond them nothing.
TEST(Composer, RandomScrollsLeaveTheTerminalRight) {
    struct Case {
        const char* term;
        int cols, rows;
    } cases[] = {{"xterm-256color", 80, 25},        {"linux", 80, 25},
                 {"tmux-256color", 80, 25},         {"xterm-256color", 100, 30},
                 {"xterm-256color-noxenl", 80, 25}, {"linux-noxenl", 80, 25},
                 {"xterm-256color-nocsr", 80, 25},  {"screen", 80, 25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.term) + " " + std::to_string(c.cols) + "x" +
                     std::to_string(c.rows));
        Rig rig(c.term, c.cols, c.rows);
        paint_board(rig);
        rig.hz = false;
        rig.frame();
        std::mt19937 rng(11);
        for (int round = 0; round < 200; ++round) {
            if (rng() % 3 != 0) {
                const int top = int(rng() % 24), bottom = top + 1 + int(rng() % (24 - top));
                const int k = 1 + int(rng() % (bottom - top));
                for (int r = top; r + k <= bottom; ++r)
                    for (int col = 0; col < 80; ++col)
                        rig.screen.at(col, r) = rig.screen.at(col, r + k);
                for (int r = bottom - k + 1; r <= bottom; ++r)
                    for (int col = 0; col < 80; ++col)
                        rig.screen.at(col, r) =
                            Cell{uint8_t('a' + (r + round) % 26), uint8_t(rng() % 2 ? 0x17 : 0x70)};
            }
            for (int n = int(rng() % 4); n > 0; --n) {
                const int x = int(rng() % 80), y = int(rng() % 25);
                if (rng() % 2)
                    rig.hz_putc(uint8_t(0x30 + rng() % 0x40), uint8_t(0x21 + rng() % 0x5E),
                                x < 79 ? x : 78, y, uint8_t(rng() & 0x7F));
                else
                    rig.screen.at(x, y) = Cell{uint8_t(rng()), uint8_t(rng() & 0x7F)};
            }
            rig.screen.touch();
            rig.frame();
            rig.expect_view();
            for (int row = 0; row < c.rows; ++row)
                for (int col = (row < 25 ? 80 : 0); col < c.cols; ++col) {
                    ASSERT_EQ(rig.vt().at(col, row).text, " ") << col << "," << row;
                    ASSERT_EQ(rig.vt().at(col, row).bg, -1) << col << "," << row;
                }
            if (::testing::Test::HasFatalFailure()) return;
        }
        if (std::string(c.term) != "xterm-256color-nocsr") {
            EXPECT_GT(rig.vt().scrolls(), 0);
        }
    }
}

// Row r of the screen filled with one glyph of its own in the terminal window's colours.
void fill_row(Rig& rig, int row, int glyph) {
    for (int col = 0; col < 80; ++col)
        rig.screen.at(col, row) = Cell{uint8_t(glyph), 0x17};
}

// The scroll regions a frame sets.
int regions_set(const std::string& out) {
    static const std::regex csr("\x1b\\[[0-9;]*r");
    return int(
        std::distance(std::sregex_iterator(out.begin(), out.end(), csr), std::sregex_iterator()));
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The scroll region stays as the last scroll set it: text streaming into the window scrolls
// the same rows frame after frame with one csr, on a terminal that takes a count of lines.
// With line feeds for the scroll instead, the region is set just before them every time.
TEST(Composer, TheScrollRegionStaysSetBetweenScrollsOfTheSameRows) {
    const struct {
        const char* term;
        bool csr_each_scroll;
    } cases[] = {{"xterm-256color", false}, {"screen", false}, {"linux", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.term);
        Rig rig(c.term);
        stream_into_window(rig);
        receive(rig, numbered_lines(30, 2));
        rig.frame();
        const int top = rig.vt().margin_top(), bottom = rig.vt().margin_bottom();
        EXPECT_LT(bottom, 24) << "the window's rows, not the whole screen";
        for (int n = 32; n < 42; n += 2) {
            const int scrolled = rig.vt().scrolls();
            receive(rig, numbered_lines(n, 2));
            const std::string out = rig.frame();
            rig.expect_view();
            EXPECT_EQ(rig.vt().scrolls() - scrolled, 2);
            const std::string csr =
                "\x1b[" + std::to_string(top + 1) + ";" + std::to_string(bottom + 1) + "r";
            EXPECT_EQ(count(out, csr), c.csr_each_scroll ? 1 : 0) << out;
            EXPECT_EQ(regions_set(out), count(out, csr)) << "no other region: " << out;
            EXPECT_EQ(rig.vt().margin_top(), top);
            EXPECT_EQ(rig.vt().margin_bottom(), bottom);
        }
    }
}

TEST(Composer, SmallTerminalShowsANoticeAndRepaintsWhenItGrows) {
    Rig rig("xterm-256color");
    paint_board(rig);
    rig.frame();
    rig.new_terminal(60, 20);
    rig.frame();
    EXPECT_EQ(rig.vt().row_text(0).substr(0, 43), "PEMRA-HZ needs a terminal of at least 80x25");
    EXPECT_EQ(rig.frame(), ""); // the notice is drawn once
    rig.new_terminal(100, 30);
    const std::string out = rig.frame();
    EXPECT_NE(out.find("\x1b[H\x1b[2J"), std::string::npos);
    rig.expect_view();
}

// A terminal too narrow for the notice's line gets it word by word on the rows below, each
// row off the last column; what does not fit the rows is left out.
TEST(Composer, SmallTerminalsNoticeIsWrappedAtWords) {
    const std::string notice = "PEMRA-HZ needs a terminal of at least 80x25 (this one is 30x10).";
    Rig rig("xterm-256color");
    rig.new_terminal(30, 10);
    rig.frame();
    std::string joined;
    int rows = 0;
    for (int row = 0; row < 10; ++row) {
        std::string text = rig.vt().row_text(row);
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        if (text.empty()) break;
        EXPECT_LE(text.size(), 29u) << "row " << row;
        EXPECT_NE(text.front(), ' ') << "row " << row;
        joined += (joined.empty() ? "" : " ") + text;
        ++rows;
    }
    EXPECT_EQ(joined, notice);
    EXPECT_GE(rows, 3);
    rig.new_terminal(12, 2); // two rows: the first words only
    rig.frame();
    EXPECT_EQ(rig.vt().row_text(0).substr(0, 8), "PEMRA-HZ");
    EXPECT_EQ(rig.vt().row_text(1).substr(0, 8), "needs a ");
}

TEST(Composer, LargerTerminalIsDrawnTopLeftAndClearedAround) {
    Rig rig("xterm-256color", 100, 30);
    paint_board(rig);
    rig.frame();
    rig.expect_view();
    for (int row = 0; row < 30; ++row)
        for (int col = (row < 25 ? 80 : 0); col < 100; ++col)
            ASSERT_EQ(rig.vt().at(col, row).text, " ") << col << "," << row;
}

TEST(Composer, ResizeOrResumeRepaintsInFull) {
    Rig rig("xterm-256color");
    paint_board(rig);
    const size_t first = rig.frame().size();
    rig.composer.invalidate();
    EXPECT_EQ(rig.frame().size(), first);
    rig.composer.resize(80, 25);
    EXPECT_EQ(rig.frame().size(), first);
}

TEST(Composer, BellsRingOnceAFrame) {
    Rig rig("xterm-256color");
    rig.frame();
    rig.screen.put('\a');
    rig.screen.put('\a');
    rig.screen.put('\a');
    rig.frame();
    EXPECT_EQ(rig.vt().bells(), 1);
    rig.frame();
    EXPECT_EQ(rig.vt().bells(), 1);
}

TEST(Composer, GiveBackResetsAttributesAndLeavesTheCursorAtTheConsoleCursor) {
    Rig rig("xterm-256color");
    paint_board(rig);
    rig.frame();
    EXPECT_TRUE(rig.vt().keypad_application()); // keypad keys send sequences of their own
    const std::string out = rig.give_back();
    EXPECT_EQ(out, rig.composer.give_back_text());
    EXPECT_EQ(out, "\x1b[?1l\x1b>\x1b(B\x1b[m\x1b[?12l\x1b[?25h\x1b[1;25r\x1b[11;17H");
    EXPECT_TRUE(rig.vt().cursor_visible());
    EXPECT_FALSE(rig.vt().keypad_application());
    // Taken again later: everything is drawn anew.
    const std::string again = rig.frame();
    EXPECT_NE(again.find("\x1b[H\x1b[2J"), std::string::npos);
    rig.expect_view();
}

// The key capabilities of the entry loaded, for the key decoder; the Linux console's F1 and
// keypad 5 differ from xterm's, so each entry's own bytes must come through.
TEST(Composer, HandsOutTheEntrysKeyCapabilities) {
    const struct {
        const char* term;
        std::string kf1, kb2;
    } kEntries[] = {{"linux", "\x1b[[A", "\x1b[G"}, {"xterm-256color", "\x1bOP", "\x1bOu"}};
    for (const auto& e : kEntries) {
        Rig rig(e.term);
        const KeyCapabilities& caps = rig.composer.key_capabilities();
        auto value = [&](const std::string& name) {
            for (const auto& [n, bytes] : caps)
                if (n == name) return bytes;
            return std::string("(none)");
        };
        EXPECT_EQ(value("kf1"), e.kf1) << e.term;
        EXPECT_EQ(value("kb2"), e.kb2) << e.term;
        for (const auto& [n, bytes] : caps)
            EXPECT_EQ(n[0], 'k') << e.term << ": " << n;
    }
}

TEST(Composer, UnknownTerminalIsAnError) {
    Composer c;
    std::string error;
    EXPECT_FALSE(c.load("no-such-terminal-type", -1, true, error));
    EXPECT_NE(error.find("no-such-terminal-type"), std::string::npos);
}

// Of two scrolls that save as many rows, the one of the region the terminal has: no csr.
TEST(Composer, OfScrollsThatSaveAlikeTheTerminalsOwnRegionIsTaken) {
    Rig rig("xterm-256color");
    int glyph = '!';
    for (int row = 0; row < 25; ++row)
        fill_row(rig, row, glyph++);
    rig.frame();
    // Rows 10 to 16 scroll by two: that region is set.
    auto scroll = [&](int top, int bottom, int k) {
        for (int r = top; r + k <= bottom; ++r)
            for (int col = 0; col < 80; ++col)
                rig.screen.at(col, r) = rig.screen.at(col, r + k);
        for (int r = bottom - k + 1; r <= bottom; ++r)
            fill_row(rig, r, glyph++);
    };
    scroll(10, 16, 2);
    EXPECT_EQ(regions_set(rig.frame()), 1);
    EXPECT_EQ(rig.vt().margin_top(), 10);
    EXPECT_EQ(rig.vt().margin_bottom(), 16);
    // Rows 0 to 5 by one save five rows, as rows 10 to 16 by two do again.
    scroll(0, 5, 1);
    scroll(10, 16, 2);
    const std::string out = rig.frame();
    rig.expect_view();
    EXPECT_EQ(regions_set(out), 0) << out;
    EXPECT_EQ(rig.vt().margin_top(), 10);
}

// Rows drawn one after another to the right margin: the next row goes on by the wrap, without
// a cursor address, where the terminal waits to wrap (am, xenl) and the wrap cannot scroll.
// The strict terminal refuses any wrap that would scroll.
TEST(Composer, ARowDrawnToTheMarginGoesOnToTheNextByTheWrap) {
    // Wraps of the rows the stream scrolls in (without scroll margins only the cells that
    // changed are drawn), and whether two whole rows go on by the wrap where it cannot scroll.
    const struct {
        const char* term;
        int stream_wraps;
        bool wraps;
    } cases[] = {{"xterm-256color", 2, true},
                 {"linux", 2, true},
                 {"screen", 2, true},
                 {"xterm-256color-nocsr", 0, true},
                 {"xterm-256color-noxenl", 0, false},
                 {"linux-noxenl", 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.term);
        Rig rig(c.term);
        stream_into_window(rig);
        int wraps = rig.vt().wraps();
        receive(rig, numbered_lines(30, 3));
        std::string out = rig.frame();
        rig.expect_view();
        EXPECT_EQ(rig.vt().wraps() - wraps, c.stream_wraps) << out;
        // Pairs of whole rows drawn in one frame, around the region's bottom margin and the
        // screen's last row: the wraps that may be taken, and those that would scroll.
        const int bottom = rig.vt().margin_bottom();
        int glyph = 'A';
        for (int first = bottom - 2; first < 24; ++first) {
            SCOPED_TRACE("rows " + std::to_string(first) + " and " + std::to_string(first + 1));
            fill_row(rig, first, glyph++);
            fill_row(rig, first + 1, glyph++);
            rig.screen.gotoxy(1, 1);
            wraps = rig.vt().wraps();
            out = rig.frame();
            rig.expect_view();
            const bool may = first != bottom || bottom == 24;
            EXPECT_EQ(rig.vt().wraps() - wraps, c.wraps && may ? 1 : 0) << out;
        }
        EXPECT_EQ(rig.vt().margin_bottom(), bottom);
    }
}

// Every way the terminal is given back or forgotten leaves the scroll region the whole screen,
// or sets it so before anything relies on it: the give-back (whose text the signal handlers
// send), a resize, a resume on a terminal someone else set a region on, a terminal too small.
TEST(Composer, TheRegionIsTheWholeScreenWheneverTheTerminalChangesHands) {
    enum Way { give_back, resize, resume, too_small };
    for (Way way : {give_back, resize, resume, too_small}) {
        SCOPED_TRACE(int(way));
        Rig rig("xterm-256color");
        stream_into_window(rig);
        receive(rig, numbered_lines(30, 3));
        rig.frame();
        ASSERT_LT(rig.vt().margin_bottom(), 24) << "a region of the window's rows is set";
        int rows = 25;
        switch (way) {
        case give_back:
            EXPECT_NE(rig.composer.give_back_text().find("\x1b[1;25r"), std::string::npos);
            rig.give_back();
            break;
        case resize:
            rows = 30;
            rig.new_terminal(90, rows);
            rig.others_write("\x1b[3;8r");
            break;
        case resume:
            rig.others_write("\x1b[3;8r");
            rig.composer.invalidate();
            break;
        case too_small:
            rows = 20;
            rig.new_terminal(60, rows);
            rig.frame(); // the notice
            EXPECT_NE(rig.composer.give_back_text().find("\x1b[1;20r"), std::string::npos);
            rig.give_back();
            break;
        }
        if (way == give_back || way == too_small) {
            EXPECT_EQ(rig.vt().margin_top(), 0);
            EXPECT_EQ(rig.vt().margin_bottom(), rows - 1);
            continue;
        }
        rig.frame();
        rig.expect_view();
        EXPECT_EQ(rig.vt().margin_top(), 0);
        EXPECT_EQ(rig.vt().margin_bottom(), rows - 1);
        // Streaming goes on right.
        receive(rig, numbered_lines(33, 3));
        rig.frame();
        rig.expect_view();
        const std::string back = rig.give_back();
        EXPECT_NE(back.find("\x1b[1;" + std::to_string(rows) + "r"), std::string::npos);
        EXPECT_EQ(rig.vt().margin_bottom(), rows - 1);
    }
}

// Every cursor address is the entry's own expansion, cell by cell, whether the composer writes
// it itself (the common ANSI form) or takes it from the entry; other forms come from the entry.
TEST(Composer, CursorAddressesAreTheEntrysExpansionsForEveryCell) {
    ASSERT_TRUE(vt::add_test_terminals());
    for (const char* term :
         {"xterm-256color", "screen", "tmux-256color", "linux", "vt100", "vt52", "hp2621"}) {
        SCOPED_TRACE(term);
        Composer written, expanded;
        std::string error;
        ASSERT_TRUE(written.load(term, -1, true, error)) << error;
        ASSERT_TRUE(expanded.load(term, -1, true, error, Composer::Addressing::expanded)) << error;
        for (int row = 0; row < Screen::kRows; ++row)
            for (int col = 0; col < Screen::kCols; ++col)
                ASSERT_EQ(std::string(written.address(row, col)),
                          std::string(expanded.address(row, col)))
                    << "row " << row << " col " << col;
    }
    const struct {
        const char* term;
        int row, col;
        const char* bytes;
    } known[] = {{"xterm-256color", 0, 0, "\x1b[1;1H"}, {"xterm-256color", 24, 79, "\x1b[25;80H"},
                 {"screen", 8, 9, "\x1b[9;10H"},        {"vt52", 3, 5, "\x1bY#%"},
                 {"hp2621", 3, 5, "\x1b&a5c3Y"},        {"hp2621", 24, 79, "\x1b&a79c24Y"}};
    for (const auto& k : known) {
        Composer composer;
        std::string error;
        ASSERT_TRUE(composer.load(k.term, -1, true, error)) << error;
        EXPECT_EQ(std::string(composer.address(k.row, k.col)), k.bytes)
            << k.term << " row " << k.row << " col " << k.col;
    }
}

// The same screens give the same bytes, frame by frame and at the give-back, whichever way the
// cursor addresses are made: on terminals of the screen's size, larger, and too small.
TEST(Composer, FramesAreTheSameBytesWhicheverWayAddressesAreMade) {
    ASSERT_TRUE(vt::add_test_terminals());
    const struct {
        const char* term;
        int cols, rows;
    } cases[] = {{"xterm-256color", 80, 25}, {"screen", 80, 25},
                 {"linux", 80, 25},          {"xterm-256color-nocsr", 80, 25},
                 {"tmux-256color", 100, 30}, {"xterm-256color", 60, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.term) + " " + std::to_string(c.cols) + "x" +
                     std::to_string(c.rows));
        Composer written, expanded;
        std::string error;
        ASSERT_TRUE(written.load(c.term, -1, true, error)) << error;
        ASSERT_TRUE(expanded.load(c.term, -1, true, error, Composer::Addressing::expanded));
        written.resize(c.cols, c.rows);
        expanded.resize(c.cols, c.rows);
        Screen screen;
        std::mt19937 rng(5);
        for (int round = 0; round < 150; ++round) {
            if (rng() % 3 == 0) { // the rows of a region move up
                const int top = int(rng() % 24), bottom = top + 1 + int(rng() % (24 - top));
                for (int r = top; r < bottom; ++r)
                    for (int col = 0; col < 80; ++col)
                        screen.at(col, r) = screen.at(col, r + 1);
            }
            for (int n = int(rng() % 12); n > 0; --n)
                screen.at(int(rng() % 80), int(rng() % 25)) =
                    Cell{uint8_t(rng()), uint8_t(rng() & 0x7F)};
            screen.gotoxy(int(rng() % 80) + 1, int(rng() % 25) + 1);
            screen.touch();
            const bool hz = rng() % 4 == 0;
            const std::string one = written.compose(screen, hz);
            ASSERT_EQ(one, expanded.compose(screen, hz)) << "round " << round;
            ASSERT_EQ(written.give_back_text(), expanded.give_back_text()) << "round " << round;
            if (rng() % 40 == 0) {
                const std::string back = written.give_back();
                ASSERT_EQ(back, expanded.give_back()) << "round " << round;
            }
        }
    }
}

} // namespace
} // namespace plat::term
