// Every way the program ends: its exit status, what it leaves on the screen, and the terminal's
// modes given back as they were.
#include <signal.h>

#include <optional>
#include <vector>

#include "pemra_fixture.h"

namespace e2e {
namespace {

enum class Action { None, AltX, CtrlC, Terminate };

struct WayOut {
    const char* name;
    std::optional<std::string> config;  // pemra.cfg, none when unset
    bool wired;                         // COM2 wired to the peer
    Action action;                      // done once the terminal screen is up
    std::optional<int> status;          // expected exit status; unset: any way of ending
    std::vector<std::string> shown;     // texts on the final screen
    std::vector<std::string> not_shown; // texts no longer (or never) on it
    bool only_text;                     // the screen holds nothing but the texts shown
    bool screen_kept;                   // the terminal screen stays painted as it was
};

void PrintTo(const WayOut& w, std::ostream* os) {
    *os << w.name;
}

const WayOut kWaysOut[] = {
    {"AltX",
     std::nullopt,
     true,
     Action::AltX,
     0,
     {kFarewell},
     {kGreeting, kStatusLine},
     true,
     false},
    {"CtrlC", std::nullopt, true, Action::CtrlC, 0, {kStillOnline}, {}, false, true},
    {"Terminate", std::nullopt, true, Action::Terminate, std::nullopt, {}, {}, false, false},
    {"PortThree",
     "3 9600 N 8 1",
     true,
     Action::None,
     1,
     {"Error: unsupported comm port"},
     {kGreeting, kStatusLine},
     true,
     false},
    {"PortThreeWithBadParity",
     "3 9600 X 8 1",
     true,
     Action::None,
     1,
     {"Error: unsupported comm port"},
     {"parity"},
     true,
     false},
    {"LowerCaseParity",
     "2 9600 n 8 1",
     true,
     Action::None,
     1,
     {"Error: unsupported parity state"},
     {kGreeting},
     true,
     false},
    {"SixDataBits",
     "2 9600 N 6 1",
     true,
     Action::None,
     1,
     {"Error: unsupported data bits"},
     {kGreeting},
     true,
     false},
    {"Com2NotWired", std::nullopt, false, Action::None, 1, {"COM2"}, {kGreeting}, false, false},
    {"Com1NotWired", "1 9600 N 8 1", true, Action::None, 1, {"COM1"}, {kGreeting}, false, false},
};

class WaysOutTest : public PemraTest, public ::testing::WithParamInterface<WayOut> {};

TEST_P(WaysOutTest, EndsAsExpectedAndGivesTheTerminalBack) {
    const WayOut& w = GetParam();
    StartOptions o;
    o.config = w.config;
    o.wire_com2 = w.wired;
    if (w.action == Action::None) {
        ASSERT_TRUE(start(o));
    } else {
        ASSERT_TRUE(start_terminal(o));
        switch (w.action) {
        case Action::AltX: keys(key::kAltX); break;
        case Action::CtrlC: keys(key::kCtrlC); break;
        case Action::Terminate: pty().send_signal(SIGTERM); break;
        case Action::None: break;
        }
    }
    ASSERT_TRUE(wait_exit());
    drain_output();
    if (w.status) {
        EXPECT_TRUE(exit_info().exited) << describe();
        EXPECT_EQ(exit_info().code, *w.status) << describe();
    }
    for (const std::string& text : w.shown)
        EXPECT_TRUE(wait_screen_contains(text, 0));
    for (const std::string& text : w.not_shown)
        EXPECT_FALSE(screen().contains(text)) << "\"" << text << "\" is still shown\n"
                                              << describe();
    if (w.only_text) {
        for (int row = 1; row <= screen().rows(); ++row) {
            std::string text = screen().row_trimmed(row);
            bool expected = false;
            for (const std::string& s : w.shown)
                expected |= text.find(s) != std::string::npos;
            EXPECT_TRUE(text.empty() || expected) << "row " << row << " is not blank\n"
                                                  << describe();
        }
    }
    if (w.screen_kept) {
        EXPECT_TRUE(wait_screen_text(1, kGreeting, 0));
        EXPECT_TRUE(wait_screen_text(25, kStatusLine, 0));
        EXPECT_EQ(cell(60, 25).bg, ansi(RED)) << describe();
        EXPECT_EQ(cell(60, 12).bg, ansi(BLUE)) << describe();
    }
    EXPECT_EQ(termios_difference(termios_before(), termios_now()), "");
}

INSTANTIATE_TEST_SUITE_P(, WaysOutTest, ::testing::ValuesIn(kWaysOut),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e
