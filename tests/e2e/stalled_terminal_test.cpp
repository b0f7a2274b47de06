// A terminal that stops reading while text floods in: the program does not wait on it. Keys
// still reach the line, the line and the screen go on, and once the terminal reads again it is
// shown the screen as it is, repainted in full after the output it could not take was dropped.
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "pemra_fixture.h"

namespace e2e {
namespace {

class StalledTerminalTest : public PemraTest {
  protected:
    // Bytes the program has written so far, to its terminal and its line (/proc/PID/io).
    long long written() {
        std::ifstream io("/proc/" + std::to_string(pty().pid()) + "/io");
        std::string key;
        long long value = -1;
        while (io >> key >> value)
            if (key == "wchar:") return value;
        return -1;
    }
    // The terminal holds all it takes: the program has written nothing for half a second
    // while the flood goes on.
    bool backed_up() {
        const long long before = written();
        ::poll(nullptr, 0, 500);
        return before >= 0 && written() == before;
    }
    // Waits without reading the terminal.
    static bool waited(const std::function<bool()>& done, int timeout_ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!done() && std::chrono::steady_clock::now() < end)
            ::poll(nullptr, 0, 5);
        return done();
    }
};

TEST_F(StalledTerminalTest, KeysAndTheLineGoOnAndTheScreenIsRightOnceItReadsAgain) {
    StartOptions o;
    o.config = "2 115200 N 8 1";
    ASSERT_TRUE(start_terminal(o));
    constexpr int kLines = 2500;
    std::string text;
    for (int i = 0; i < kLines; ++i)
        text += "line " + std::to_string(i) + " of a flood that scrolls the whole window\r\n";
    ASSERT_TRUE(peer().send(text));

    // From here on the terminal is not read until the program has backed up its output.
    ASSERT_TRUE(waited([&] { return backed_up(); }, 30000))
        << "the program's output did not back up";
    const auto typed = std::chrono::steady_clock::now();
    keys("k");
    ASSERT_TRUE(peer().wait_for_bytes("k", 2000)) << "the key did not reach the line";
    const double key_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - typed).count();
    RecordProperty("key_to_line_ms", std::to_string(key_ms));
    // Timed only when asked (ctest -L bench): a key reaches the line within 50 ms.
    if (std::getenv("PEMRA_TIMED")) {
        EXPECT_LT(key_ms, 50.0);
    }
    // Still not read for more than a second: what waits is given up on.
    ::poll(nullptr, 0, 1500);
    ASSERT_TRUE(running()) << "ended while its terminal read nothing";

    // Reading again: the whole flood has come in meanwhile or comes now, and the screen shows
    // its last lines in order above the cursor, the status line below.
    const size_t mark = raw_output().size();
    const std::string last = "line " + std::to_string(kLines - 1) + " ";
    ASSERT_TRUE(wait_for(
        [&] {
            const int row = screen().cursor_row() - 1;
            return row >= 1 && row_text(row).find(last) == 0;
        },
        "the flood's last line above the cursor", 30000));
    for (int back = 0; back < 20; ++back) {
        const int row = screen().cursor_row() - 1 - back;
        EXPECT_EQ(row_text(row).find("line " + std::to_string(kLines - 1 - back) + " "), 0u)
            << "row " << row << "\n"
            << describe();
    }
    EXPECT_EQ(row_text(25).find(kStatusLine), 0u) << describe();
    EXPECT_NE(raw_output().find('\x18', mark), std::string::npos)
        << "no repaint after the dropped output (it begins by cancelling a cut sequence)";
}

} // namespace
} // namespace e2e
