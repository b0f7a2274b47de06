// Frame pacing: the beat while output flows, the burst after a pause, the quiet line.
#include "machine/frame_pacing.h"

namespace plat {

void FramePacing::shown(const Screen& s, const Display& d, int64_t now) {
    version_ = s.version();
    col_ = s.cursor_col();
    row_ = s.cursor_row();
    hz_ = d.hz_mode();
    const bool on_beat = now >= frame_due_ && now - frame_due_ < kBeatSlackNs;
    frame_due_ = on_beat ? frame_due_ + kFrameNs : now + kFrameNs;
    after_pause_ = !on_beat;
    shown_once_ = true;
    check_at_ = busy_frame_at();
    quiet_since_ = -1;
    shown_at_ = now;
    undrawn_since_ = -1;
    wake_ = frame_due_;
}

void FramePacing::opened(int64_t now) {
    frame_due_ = now + kFrameNs;
    busy_since_ = now;
    check_at_ = INT64_MIN;
}

bool FramePacing::busy_frame_due(bool undrawn, int64_t now) {
    if (now < busy_frame_at()) {
        check_at_ = busy_frame_at();
        return false;
    }
    if (!undrawn) {
        check_at_ = now + kRecheckNs;
        return false;
    }
    return true;
}

FramePacing::Due FramePacing::at_idle(bool undrawn, const Incoming& in, int64_t now) {
    Due due = decide(undrawn, in, now);
    if (due.now) quiet_at_frame_ = !in.coming;
    return due;
}

FramePacing::Due FramePacing::decide(bool undrawn, const Incoming& in, int64_t now) {
    if (in.coming) quiet_since_ = -1;
    wake_ = after_pause_ && in.rx_end < frame_due_ ? in.rx_end : frame_due_;
    if (!undrawn) return {false, INT64_MAX};
    if (undrawn_since_ < 0) undrawn_since_ = now;
    if (!shown_once_) return {true, INT64_MAX};
    int64_t due = frame_due_;
    if (quiet_at_frame_ && undrawn_since_ - shown_at_ >= kPauseNs) {
        // A burst after a pause: drawn whole once it has ended, or after a while if it goes on.
        due = undrawn_since_ + kPauseNs;
        if (now < due) {
            if (in.coming) {
                wake_ = in.rx_end > now && in.rx_end < due ? in.rx_end : due;
                return {false, due};
            }
            // Output of the program's own (a clock, an echo) has nothing to wait for.
            const int64_t quiet_end =
                in.last_rx == INT64_MIN ? INT64_MIN : in.last_rx + in.quiet_ns;
            if (now >= quiet_end) return {true, INT64_MAX};
            return {false, quiet_end < due ? quiet_end : due};
        }
    }
    if (now >= due) return {true, INT64_MAX, in.coming && in.mid_line && in.line_start};
    if (in.coming) return {false, INT64_MAX};
    if (quiet_since_ < 0) quiet_since_ = now;
    if (now - quiet_since_ >= kQuietNs) return {true, INT64_MAX};
    const int64_t quiet_end = quiet_since_ + kQuietNs;
    return {false, quiet_end < frame_due_ ? quiet_end : frame_due_};
}

} // namespace plat
