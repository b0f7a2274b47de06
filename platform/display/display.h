// The resident Chinese display system, reached through interrupt 0x2F with AX 0xE6A7: its
// presence, its HZ-mode flag, and HzPutc writing a character into the cells in read-back form.
#pragma once

#include <cstdint>

#include "platform/dos.h"
#include "screen/screen.h"

namespace plat {

class Display {
  public:
    static constexpr uint16_t kMultiplex = 0xE6A7;
    static constexpr uint16_t kSignature = 0x7A57;

    explicit Display(Screen& screen) : screen_(screen) {}
    void reset(bool loaded) {
        loaded_ = loaded;
        hz_mode_ = false;
    }

    // Handles one interrupt 0x2F; returns false when the call is not for the display system.
    bool int2f(dos::REGS16& regs);

    bool hz_mode() const { return hz_mode_; }

  private:
    Screen& screen_;
    bool loaded_ = true;
    bool hz_mode_ = false;
};

} // namespace plat
