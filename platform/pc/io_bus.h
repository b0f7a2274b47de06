// The I/O-port address space: devices mapped on port ranges; an unmapped port reads 0xFF.
#pragma once

#include <cstdint>
#include <vector>

namespace plat {

// A device on the bus sees the offset of the access within its range.
class IoDevice {
  public:
    virtual uint8_t io_read(uint16_t offset) = 0;
    virtual void io_write(uint16_t offset, uint8_t value) = 0;

  protected:
    ~IoDevice() = default;
};

class IoBus {
  public:
    // Maps [first, last] to a device; a later mapping hides an earlier one where they overlap.
    void map(uint16_t first, uint16_t last, IoDevice* device) {
        ranges_.insert(ranges_.begin(), Range{first, uint16_t(last - first), device});
    }
    void unmap(IoDevice* device) {
        std::erase_if(ranges_, [device](const Range& r) { return r.device == device; });
    }

    uint8_t read(uint16_t port) const {
        for (const Range& r : ranges_) {
            const uint16_t offset = uint16_t(port - r.first);
            if (offset <= r.span) return r.device->io_read(offset);
        }
        return 0xFF; // nothing drives the data lines
    }
    void write(uint16_t port, uint8_t value) const {
        for (const Range& r : ranges_) {
            const uint16_t offset = uint16_t(port - r.first);
            if (offset <= r.span) return r.device->io_write(offset, value);
        }
    }

  private:
    struct Range {
        uint16_t first;
        uint16_t span; // last - first
        IoDevice* device;
    };
    std::vector<Range> ranges_;
};

} // namespace plat
