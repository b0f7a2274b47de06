// The client-mode tests' fixture: machine, a line in memory, serial object and program state.
#include "client_support.h"

#include <memory>

#include "selfcheck.h"
#include "support/memory_line.h"

namespace clienttest {

namespace {

// Looked up at each send rather than captured, so OnSend can install or replace the hook after
// SetUp has wired the line.
std::function<void(const std::string&)> g_on_send;
support::MemoryLine* g_line = nullptr; // owned by the machine's COM2

} // namespace

void ClientTest::SetUp() {
    plat::reset_headless();
    pemra::ResetProgram();
    auto line = std::make_unique<support::MemoryLine>();
    line->on_send = [](const std::string& bytes) {
        if (g_on_send) g_on_send(bytes);
    };
    // Taken before the move below, which leaves the unique_ptr null.
    g_line = line.get();
    plat::machine().pc.wire(2, std::move(line));
    pemra::pcomport = new pemra::serial(2, 9600, 0, 8, 1);
}

void ClientTest::OnSend(std::function<void(const std::string&)> hook) {
    g_on_send = std::move(hook);
}

void ClientTest::TearDown() {
    // Cleared before the serial object goes, so nothing sent during its destruction can reach a
    // hook whose captured test locals are already gone.
    g_on_send = nullptr;
    delete pemra::pcomport;
    pemra::pcomport = nullptr;
}

std::string ClientTest::TakeSent() {
    plat::safe_point();
    std::string out;
    // The swap empties the record, so the next call returns only later bytes.
    out.swap(g_line->sent);
    return out;
}

const plat::Cell& ClientTest::CellAt(int col, int row) {
    return plat::machine().screen.at(col - 1, row - 1);
}

std::string ClientTest::Text(int col, int row, int len) {
    std::string s;
    for (int i = 0; i < len; ++i)
        s += char(Ch(col + i, row));
    return s;
}

std::string ClientTest::PointBytes(char x, int y) {
    const int col = pemra::xabs(x), row = pemra::yabs(y);
    return {char(Ch(col, row)), char(Ch(col + 1, row))};
}

uint8_t ClientTest::PointAttr(char x, int y) {
    return Attr(pemra::xabs(x), pemra::yabs(y));
}

bool ClientTest::WindowIs(int left, int top, int right, int bottom) {
    const plat::Screen& s = plat::machine().screen;
    return s.win_left() == left - 1 && s.win_top() == top - 1 && s.win_right() == right - 1 &&
           s.win_bottom() == bottom - 1;
}

// Tick 19 gives 190,000,181 / 182 = 1,043,957 microseconds, where plain division would land just
// before the tick. The product is 64-bit because 215 ticks already overflow 32 bits.
void ClientTest::SetTick(int32_t ticks) {
    // One tick is 10^7 / 182 microseconds; round up to land inside the tick.
    const int64_t us = (int64_t(ticks) * 10'000'000 + 181) / 182;
    plat::set_test_time(us * 1000);
}

void ClientTest::EnterClientMode() {
    pemra::InitWin();
    // Holds only when coming from terminal mode: a repeated entry sends nothing, and this check
    // would fail.
    EXPECT_EQ(TakeSent(), "set client on\r");
}

pemra::status ClientTest::Parse(const std::string& line) {
    // LineParse takes a writable buffer, so it gets a copy and the caller's string stays intact.
    std::string copy = line;
    return pemra::LineParse(copy.data());
}

} // namespace clienttest
