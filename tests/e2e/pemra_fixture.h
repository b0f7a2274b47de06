// Starting pemra for a test, and the texts and colours the program shows, as the tests meet them.
#pragma once

#include <string>

#include "common.h"
#include "harness.h"

namespace e2e {

// The PC's text colours, by the program's own names.
using DosColour = pemra::COLORS;
using enum pemra::COLORS;

// The terminal's palette index for a PC colour: the PC counts blue, green, red from bit 0,
// the terminal red, green, blue; the bright bit is the same.
constexpr int ansi(int dos) {
    return (dos & 0x0A) | ((dos & 1) << 2) | ((dos & 4) >> 2);
}

inline const std::string kGreeting = "You are in terminal mode. To exit, press Alt-X.";
inline const std::string kStatusLine = "EXIT: ALT-X      CLIENT MODE: ESC";
inline const std::string kFarewell = "Thank you for using PEMRA-HZ.";
inline const std::string kStillOnline = "Still online.";
inline const std::string kNoDisplaySystem =
    "Warning: ZWDOS is NOT loaded! Board window is not available.";
inline const std::string kClientOn = "set client on\r";
inline const std::string kVerboseOn = "set verbose on\r";
inline const std::string kKeyHelp = "Exit ALT-X Clear ESC Term F2 Cursor TAB";

// A test, in short:
//   TEST_F(MyTest, Something) {               // class MyTest : public PemraTest {};
//       ASSERT_TRUE(start_terminal());        // or start(options) to see it fail to start
//       keys("a");                            // typed; key:: has the named keys
//       ASSERT_TRUE(wait_peer_bytes("a"));    // what the line received
//       ASSERT_TRUE(peer().send("hi\r\n"));    // what the line sends
//       ASSERT_TRUE(wait_screen_text(2, "hi"));
//       EXPECT_EQ(cell(1, 2).bg, ansi(BLUE));
//   }
// Every wait ends on its condition or after kTimeoutMs and then shows the screen.
class PemraTest : public E2eTest {
  protected:
    // Starts pemra with COM2 wired to the peer, takes its connection and waits for the
    // terminal screen: greeting in row 1, status line in row 25.
    ::testing::AssertionResult start_terminal(const StartOptions& options = {}) {
        if (auto r = start(options); !r) return r;
        if (auto r = accept_peer(); !r) return r;
        if (auto r = wait_screen_text(1, kGreeting); !r) return r;
        return wait_screen_text(25, kStatusLine);
    }

    // ESC from terminal mode: waits for the server to be told and for the whole client
    // screen. Frames are shown while drawing goes on, so the wait is for what is drawn last:
    // the key names of the key-help line, then the cursor in the communication window.
    ::testing::AssertionResult enter_client_mode() {
        esc();
        if (auto r = wait_peer_bytes(kClientOn); !r) return r;
        return wait_for(
            [&] {
                return row_text(25).find(kKeyHelp) == 0 && screen().cursor_col() == 43 &&
                       screen().cursor_row() == 3;
            },
            "the client screen");
    }
};

} // namespace e2e
