// The I/O-port address space: devices mapped on port ranges; an unmapped port reads 0xFF.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace plat {

// A device on the bus sees the offset of the access within its range.
class IoDevice {
  public:
    virtual uint8_t io_read(uint16_t offset) = 0;
    virtual void io_write(uint16_t offset, uint8_t value) = 0;
    // The last read changed nothing a safe point looks at (a status poll that found nothing
    // new): the PC may stay with nothing due.
    bool read_changed_nothing() const { return read_changed_nothing_; }

  protected:
    ~IoDevice() = default;
    bool read_changed_nothing_ = false; // set by io_read
};

class IoBus {
  public:
    // Maps [first, last] to a device, over whatever was mapped there before.
    void map(uint16_t first, uint16_t last, IoDevice* device) {
        uint8_t slot = 1;
        while (slot < kSlots && ranges_[slot].device)
            ++slot;
        if (slot == kSlots) return; // a PC has only so many devices
        ranges_[slot] = Range{device, first, last};
        for (uint32_t port = first; port <= last; ++port)
            block_for(port)[port & 0xFF] = slot;
    }
    // Its ports read 0xFF again.
    void unmap(IoDevice* device) {
        for (uint8_t slot = 1; slot < kSlots; ++slot) {
            Range& r = ranges_[slot];
            if (r.device != device) continue;
            for (uint32_t port = r.first; port <= r.last; ++port) {
                uint8_t& s = blocks_[block_of_[port >> 8]][port & 0xFF];
                if (s == slot) s = 0; // never block 0's: it holds only zeros
            }
            r = Range{};
        }
    }

    // changed_nothing: the device's read_changed_nothing() (true for a port nothing drives).
    uint8_t read(uint16_t port, bool& changed_nothing) const {
        const uint8_t slot = slot_of(port);
        changed_nothing = true;
        if (!slot) return 0xFF; // nothing drives the data lines
        const Range& r = ranges_[slot];
        const uint8_t v = r.device->io_read(uint16_t(port - r.first));
        changed_nothing = r.device->read_changed_nothing();
        return v;
    }
    void write(uint16_t port, uint8_t value) const {
        const uint8_t slot = slot_of(port);
        if (!slot) return;
        const Range& r = ranges_[slot];
        r.device->io_write(uint16_t(port - r.first), value);
    }

  private:
    static constexpr int kSlots = 16;
    struct Range {
        IoDevice* device = nullptr;
        uint16_t first = 0, last = 0;
    };
    using Block = std::array<uint8_t, 256>; // the slots of 256 ports sharing a high byte

    uint8_t slot_of(uint32_t port) const { return blocks_[block_of_[port >> 8]][port & 0xFF]; }
    // The block of port's high byte, made on the first mapping there.
    Block& block_for(uint32_t port) {
        uint16_t& b = block_of_[port >> 8];
        if (b == 0) {
            b = uint16_t(blocks_.size());
            blocks_.emplace_back();
        }
        return blocks_[b];
    }

    // Port -> index into ranges_ (0 for none) in two levels, as a PC's devices sit on a few
    // short ranges: a flat table of all 65,536 ports would be 64 KiB of which a few hundred
    // bytes say anything. Block 0 is shared by every high byte with nothing mapped.
    std::array<uint16_t, 256> block_of_{}; // high byte -> index into blocks_
    std::vector<Block> blocks_ = std::vector<Block>(1);
    std::array<Range, kSlots> ranges_{};
};

} // namespace plat
