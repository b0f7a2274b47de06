// When the terminal is shown a new frame, and of what: on a steady beat while output flows (the
// screen as the line being received began, so that rows are drawn whole), a burst after a
// pause once it has ended, the rest once the line has gone quiet, and from the safe points for
// a program that stays busy.
#pragma once

#include <climits>
#include <cstdint>

#include "display/display.h"
#include "screen/screen.h"

namespace plat {

class FramePacing {
  public:
    // 25 frames a second while output flows: smooth scrolling still, and less of the terminal's
    // work than a faster beat. Each frame is a wake-up of the program and of the terminal, a
    // write and a read, which cost them more than the rows it carries (at 30 a second the
    // program took 11% and a multiplexer 14% more CPU for the same stream).
    static constexpr int64_t kFrameNs = 40'000'000;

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

    // What the idle wait knows of the output and the line at an idle keyboard check.
    struct Incoming {
        bool coming = false;         // received bytes fall due within a frame
        bool mid_line = false;       // the cursor is inside a line, not at its window's left
        bool line_start = false;     // the screen as that line began is kept, and recent
        int64_t rx_end = INT64_MIN;  // when the last byte the UARTs hold falls due (or none)
        int64_t last_rx = INT64_MIN; // when the last received byte fell due
        int64_t quiet_ns = kQuietNs; // a burst after a pause has ended once nothing has come
                                     // for this long
    };
    // At an idle keyboard check at now: whether to draw now, else until when to wait for a frame
    // (INT64_MAX: no frame waits).
    struct Due {
        bool now;
        int64_t deadline;
        bool line_start = false; // draw the screen as the line being received began
    };
    Due at_idle(bool undrawn, const Incoming& in, int64_t now);
    // While bytes keep coming, what the idle wait wakes for (decided by at_idle): the next frame
    // of the beat, or the end of a burst that came at once.
    int64_t beat_wake() const { return wake_; }
    // The idle wait ended at now: the program is not busy since then.
    void slept(int64_t now) { busy_since_ = now; }
    // A frame that falls due in the middle of a line being received shows the screen as that
    // line began if it began no longer ago than this: rows are drawn whole, not once in part and
    // again, and a long line still shows as it grows.
    static constexpr int64_t kLineStartAgeNs = 10'000'000;
    // What the terminal was last shown.
    uint64_t shown_version() const { return version_; }

  private:
    // A frame drawn this soon after it fell due keeps the beat: the idle wait woke for it.
    static constexpr int64_t kBeatSlackNs = kFrameNs / 2;
    // Output that began soon after the last frame is drawn once the line has been quiet this
    // long (nothing more received), or at the beat: bytes that trickle in are not drawn one
    // frame each, and a moment's gap between the far end's writes is not the end of a flow.
    static constexpr int64_t kQuietNs = 2'000'000;
    // Output noticed at least this long after a frame drawn on a quiet line is a burst of its
    // own (an echo, a prompt, a report): drawn as soon as the line is quiet for
    // Incoming::quiet_ns, and no later than this long after it was noticed. Half the beat of
    // 30 frames a second, whatever the beat: the slower beat is for flowing output only.
    static constexpr int64_t kPauseNs = 16'500'000;

    // A safe point that found nothing new to draw looks again this much later.
    static constexpr int64_t kRecheckNs = 1'000'000;

    Due decide(bool undrawn, const Incoming& in, int64_t now);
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
    int64_t shown_at_ = INT64_MIN / 2; // when the last frame was drawn
    int64_t undrawn_since_ = -1;       // when an idle check first found output undrawn since
    bool quiet_at_frame_ = true;       // nothing more was coming when the last frame was drawn
    int64_t wake_ = INT64_MIN;         // see beat_wake()
    int64_t check_at_ = INT64_MIN;
};

} // namespace plat
