// When the terminal is shown a new frame: on a steady beat while output flows, at once after a
// pause, once the line has gone quiet, and from the safe points for a program that stays busy.
#pragma once

#include <climits>
#include <cstdint>

#include "display/display.h"
#include "screen/screen.h"

namespace plat {

class FramePacing {
  public:
    static constexpr int64_t kFrameNs = 16'000'000; // about 60 frames a second while output flows

    // The screen, the cursor or the display mode differ from what the terminal was last shown.
    bool undrawn(const Screen& s, const Display& d) const {
        return s.version() != version_ || s.cursor_col() != col_ || s.cursor_row() != row_ ||
               d.hz_mode() != hz_;
    }
    // A frame of s and d was shown at now.
    void shown(const Screen& s, const Display& d, int64_t now);
    // The terminal opened at now: start-up paints the screen, and no frame shows it half done
    // unless that takes long.
    void opened(int64_t now);

    // Before this time no safe point needs to look at drawing.
    int64_t check_at() const { return check_at_; }
    // At a safe point (at now, with the screen undrawn or not): true when a program that has
    // been busy for a frame's time is to be shown a frame now. Also sets check_at().
    bool busy_frame_due(bool undrawn, int64_t now);
    // No terminal to draw on: the safe points need not look.
    void no_terminal() { check_at_ = INT64_MAX; }

    // At an idle keyboard check at now: whether to draw now, else until when to wait for a frame
    // (INT64_MAX: no frame waits). coming: received bytes fall due within a frame.
    struct Due {
        bool now;
        int64_t deadline;
    };
    Due at_idle(bool undrawn, bool coming, int64_t now);
    // While bytes keep coming, the idle wait wakes for the next frame of the beat, or after a
    // pause for the end of the burst that came at once (rx_end) if that is sooner.
    int64_t beat_wake(int64_t rx_end) const {
        return after_pause_ && rx_end < frame_due_ ? rx_end : frame_due_;
    }
    // The idle wait ended at now: the program is not busy since then.
    void slept(int64_t now) { busy_since_ = now; }

  private:
    // A frame drawn this soon after it fell due keeps the beat: the idle wait woke for it.
    static constexpr int64_t kBeatSlackNs = kFrameNs / 2;
    // Output is drawn once the line has been quiet this long (nothing more received), or once
    // a frame's time has passed: bytes that trickle in are not drawn one frame each.
    static constexpr int64_t kQuietNs = 2'000'000;
    // A safe point that found nothing new to draw looks again this much later.
    static constexpr int64_t kRecheckNs = 1'000'000;

    int64_t busy_frame_at() const {
        return frame_due_ > busy_since_ + kFrameNs ? frame_due_ : busy_since_ + kFrameNs;
    }

    // What the terminal shows.
    uint64_t version_ = ~uint64_t(0);
    int col_ = -1, row_ = -1;
    bool hz_ = false;
    int64_t frame_due_ = 0;    // the next frame of the beat
    bool shown_once_ = false;  // the first frame comes at the first idle moment
    bool after_pause_ = false; // the last frame came after a pause, not on the beat
    // The frames of a program that keeps checking keys come from the idle wait, after it has
    // taken what fell due meanwhile; one that has been busy for a frame's time since it last
    // slept gets its frames from the safe points.
    int64_t busy_since_ = 0;
    int64_t quiet_since_ = -1; // when the idle wait found nothing more coming, -1 while bytes come
    int64_t check_at_ = INT64_MIN;
};

} // namespace plat
