// Frame pacing: the beat while output flows, the frame after a pause, the quiet line.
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

FramePacing::Due FramePacing::at_idle(bool undrawn, bool coming, int64_t now) {
    if (coming) quiet_since_ = -1;
    if (!undrawn) return {false, INT64_MAX};
    if (now >= frame_due_ || !shown_once_) return {true, INT64_MAX};
    if (coming) return {false, INT64_MAX};
    if (quiet_since_ < 0) quiet_since_ = now;
    if (now - quiet_since_ >= kQuietNs) return {true, INT64_MAX};
    const int64_t quiet_end = quiet_since_ + kQuietNs;
    return {false, quiet_end < frame_due_ ? quiet_end : frame_due_};
}

} // namespace plat
