// Hostile bytes from the line against the real program on a pseudo-terminal: each is shown as
// its glyph, none reaches the terminal as a control, the terminal is never made to answer, and
// the program goes on answering keys through a flood of them.
#include "hostile_bytes.h"
#include "pemra_fixture.h"

namespace e2e {
namespace {

// The fastest line there is, so that a flood takes seconds, not minutes (11520 bytes a second).
const char kFastLine[] = "2 115200 N 8 1";

// The output check itself: each case would be caught had it reached the terminal raw, and what
// a renderer sends passes.
TEST(HostileOutputCheck, CatchesEveryCaseSentRawAndPassesRendererOutput) {
    for (const auto& c : hostile::row_cases())
        EXPECT_NE(hostile::unexpected_output(c.bytes), "") << c.name;
    EXPECT_NE(hostile::unexpected_output(hostile::flood_unit()), "");
    EXPECT_NE(hostile::unexpected_output(hostile::huge_csi(20)), "");
    EXPECT_EQ(hostile::unexpected_output("\x1b(B\x1b[m\x1b[H\x1b[2J\x1b[1;1H\x1b[37m\x1b[44mYou "
                                         "\xe2\x86\x90\xe8\xbd\xa6\x07\x1b[?1h\x1b=\x1b[?25h"
                                         "\x1b[2;1H"),
              "");
}

class HostileTest : public PemraTest {
  protected:
    ::testing::AssertionResult start_fast() {
        StartOptions o;
        o.config = kFastLine;
        o.answer_queries = true; // a query that got through would be answered, as typed keys
        if (auto r = start_terminal(o); !r) return r;
        title_ = screen().title();
        return ::testing::AssertionSuccess();
    }

    // Nothing of the line's bytes reached the terminal as a control: the output holds only
    // what a renderer sends, the title is as it was, and a terminal fed the whole output would
    // have had nothing to answer.
    void expect_terminal_untouched() {
        EXPECT_EQ(hostile::unexpected_output(raw_output()), "");
        EXPECT_EQ(screen().title(), title_);
        VtermScreen fresh(80, 25);
        fresh.feed(raw_output());
        EXPECT_EQ(escape_bytes(fresh.take_replies()), "");
    }

    // The program still runs: a typed key goes out alone (no answer of the terminal went out
    // before or with it), and Alt-X ends it with status 0.
    void expect_answering_and_end() {
        ASSERT_TRUE(running()) << describe();
        peer().clear_received();
        keys("k");
        ASSERT_TRUE(wait_peer_bytes("k"));
        EXPECT_EQ(escape_bytes(peer().received()), "k");
        keys(key::kAltX);
        ASSERT_TRUE(wait_exit());
        EXPECT_TRUE(exit_info().exited) << describe();
        EXPECT_EQ(exit_info().code, 0) << describe();
    }

    std::string title_;
};

TEST_F(HostileTest, EachByteIsAGlyphInItsCellAndNoneControlsTheTerminal) {
    ASSERT_TRUE(start_fast());
    const auto& cases = hostile::row_cases();
    std::string sent;
    for (const auto& c : cases)
        sent += c.bytes + "\r\n";
    ASSERT_TRUE(peer().send(sent + "END\r\n"));
    const int end_row = 2 + static_cast<int>(cases.size());
    ASSERT_TRUE(wait_screen_text(end_row, "END"));
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(screen().row_trimmed(2 + static_cast<int>(i)), cases[i].shown) << cases[i].name;
    EXPECT_EQ(screen().row_trimmed(1), kGreeting);
    EXPECT_EQ(screen().row_trimmed(25), kStatusLine);
    expect_terminal_untouched();
    expect_answering_and_end();
}

// About 50 KB: a parameter list of ten thousand, a repeat count, then rows and rows of the
// worst sequences without a line end; keys typed meanwhile still go out at once. (A megabyte
// through the same path is the volume test of the headless machine.)
TEST_F(HostileTest, AFloodIsShownRowByRowWhileKeysStillGoOut) {
    ASSERT_TRUE(start_fast());
    const std::string& unit = hostile::flood_unit();
    std::string flood = hostile::huge_csi(10000) + "\x1b[99999999b\r\n";
    while (flood.size() < 48 * 1024)
        flood += unit;
    ASSERT_TRUE(peer().send(flood + "\r\nafter the flood\r\n"));

    keys("m");
    ASSERT_TRUE(wait_peer_bytes("m", 2000)) << "a key typed during the flood";
    EXPECT_FALSE(screen().contains("after the flood")) << "the flood was over too soon";

    ASSERT_TRUE(wait_screen_contains("after the flood", 60000));
    int after = 0;
    for (int row = 1; row <= 24 && !after; ++row)
        if (screen().row_text(row).starts_with("after the flood")) after = row;
    ASSERT_GT(after, 12) << describe();
    const std::string full_row = hostile::flood_unit_shown() + hostile::flood_unit_shown();
    for (int row = after - 10; row < after - 1; ++row)
        EXPECT_EQ(screen().row_text(row), full_row) << "row " << row << "\n" << describe();
    EXPECT_EQ(screen().row_trimmed(25), kStatusLine);
    expect_terminal_untouched();
    expect_answering_and_end();
}

} // namespace
} // namespace e2e
