// The I/O-port bus against a flat table of all 65,536 ports: every port reaches the device
// mapped last over it, at its offset in that device's range, after maps and unmaps that cross
// and share blocks of 256 ports.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "pc/io_bus.h"

namespace pctest {
namespace {

// Reads back its id and the offset's low byte; remembers the last write.
class Tag final : public plat::IoDevice {
  public:
    explicit Tag(uint8_t id) : id_(id) {}
    uint8_t io_read(uint16_t offset) override {
        last_read = offset;
        read_changed_nothing_ = (id_ & 1) != 0;
        return id_;
    }
    void io_write(uint16_t offset, uint8_t value) override {
        last_write = offset;
        written = value;
        ++writes;
    }
    int last_read = -1, last_write = -1, written = -1, writes = 0;

  private:
    uint8_t id_;
};

struct Step {
    bool map; // else unmap
    int device;
    uint16_t first = 0, last = 0;
};

struct Mapped {
    int device = -1; // none
    uint16_t first = 0;
};

TEST(IoBus, EveryPortReachesTheDeviceMappedLastOverIt) {
    const std::vector<std::vector<Step>> layouts = {
        {}, // nothing: every port reads 0xFF
        {{true, 0, 0x20, 0x21}, {true, 1, 0x3F8, 0x3FF}, {true, 2, 0x2F8, 0x2FF}}, // the PC's
        {{true, 0, 0x20, 0x21}, {true, 1, 0x3F8, 0x3FF}, {false, 1}, {true, 2, 0x3F8, 0x3FF}},
        {{true, 0, 0x0F0, 0x30F}},                    // across three blocks
        {{true, 0, 0xFF00, 0xFFFF}, {true, 1, 0, 0}}, // both ends of the space
        {{true, 0, 0, 0xFFFF}, {true, 1, 0x1FF, 0x200}, {false, 0}},
        {{true, 0, 0x100, 0x1FF}, {true, 1, 0x180, 0x280}, {false, 1}, {true, 2, 0x17F, 0x17F}},
        {{true, 0, 0x300, 0x3FF}, {false, 0}, {true, 1, 0x3FE, 0x401}},
    };
    for (size_t n = 0; n < layouts.size(); ++n) {
        SCOPED_TRACE("layout " + std::to_string(n));
        std::vector<Tag> devices{Tag(0x10), Tag(0x21), Tag(0x32)};
        plat::IoBus bus;
        std::vector<Mapped> flat(65536);
        for (const Step& s : layouts[n]) {
            if (s.map) {
                bus.map(s.first, s.last, &devices[size_t(s.device)]);
                for (uint32_t p = s.first; p <= s.last; ++p)
                    flat[p] = Mapped{s.device, s.first};
            } else {
                bus.unmap(&devices[size_t(s.device)]);
                for (Mapped& m : flat)
                    if (m.device == s.device) m = Mapped{};
            }
        }
        int wrong = 0;
        for (uint32_t p = 0; p < 65536 && wrong < 5; ++p) {
            const uint16_t port = uint16_t(p);
            bool quiet = false;
            const int writes = devices[0].writes + devices[1].writes + devices[2].writes;
            const uint8_t v = bus.read(port, quiet);
            bus.write(port, uint8_t(p));
            const Mapped& m = flat[p];
            if (m.device < 0) {
                const bool none =
                    v == 0xFF && quiet &&
                    writes == devices[0].writes + devices[1].writes + devices[2].writes;
                if (!none) ++wrong;
                EXPECT_TRUE(none) << "port " << p << " read " << int(v) << ": nothing is mapped";
                continue;
            }
            Tag& d = devices[size_t(m.device)];
            const int offset = int(p - m.first);
            const bool right = v == (0x10 + 0x11 * m.device) && d.last_read == offset &&
                               d.last_write == offset && d.written == int(uint8_t(p)) &&
                               quiet == ((v & 1) != 0);
            if (!right) ++wrong;
            EXPECT_TRUE(right) << "port " << p << " read " << int(v) << " at " << d.last_read
                               << ", wrote at " << d.last_write << ", device " << m.device
                               << " offset " << offset;
        }
    }
}

} // namespace
} // namespace pctest
