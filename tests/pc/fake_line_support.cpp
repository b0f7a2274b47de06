// The test line's receive side.
#include "pc/fake_line.h"

#include <algorithm>
#include <cstring>

namespace pctest {

// Copies the least of n, max_per_read and the bytes waiting; a line that is down gives 0 and keeps
// them.
int FakeLine::read(uint8_t* buf, int n) {
    ++reads;
    if (!is_up) return 0;
    const size_t count = std::min({size_t(n), size_t(max_per_read), waiting()});
    if (count) std::memcpy(buf, incoming.data() + taken, count);
    taken += count;
    return int(count);
}

} // namespace pctest
