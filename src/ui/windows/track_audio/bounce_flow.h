// "Bounce to FLAC" of the audio track pane: the question, the cancellable
// busy display while the track renders on the blocking pool, and the
// result, all in the window's dialog.
//
//   start_bounce(links, cue_id, track_id);   // returns at once
//
// 1. "Bounce track" asks: "Bounce & swap" (submit style), "Bounce only" or
//    Cancel, which ends it.
// 2. The track is copied as it stands after the answer and rendered with
//    the setting silence_threshold_db, under "Bouncing…" whose Cancel
//    raises the flag the render polls. The UI keeps running.
// 3. Cancelled: the dialog closes. Failed: "Bounce failed" with the error
//    text and one plain "OK". Done: "Bounce finished" with the new file's
//    name and the gain reduction, if any; "Bounce & swap" swaps the file
//    into the track unless it was edited meanwhile or is gone, which the
//    message then tells on a line of its own.
//
// The flow's task belongs to the dialog, not to the pane: it goes on when
// another track is selected. UI thread; the render sees only its copy of
// the track and the cancel flag.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "dsp/bounce.h"
#include "model/track.h"
#include "runtime/blocking_pool.h"
#include "state/alert_store.h"
#include "state/global_store.h"

namespace qv::ui::windows::track_audio {

inline constexpr const char* kBounceQuestion =
    "Renders trim, fades, automation and EQ into a new 24-bit FLAC next to the source file. "
    "Track volume is not applied.";

// What renders the copy: dsp::bounce, or a test's stand-in.
using BounceRenderer =
    std::function<std::expected<std::optional<dsp::BounceResult>, dsp::BounceError>(
        const model::AudioTrack& track, const dsp::IsCancelled& cancelled,
        double silence_threshold_db)>;

struct BounceLinks {
  std::shared_ptr<state::GlobalStore> store;
  std::shared_ptr<state::AlertStore> alerts;
  runtime::BlockingPool* pool = nullptr;  // must outlive the flow
  BounceRenderer render;
};

// The new file's name (invalid UTF-8 replaced), then " — reduced by 1.3 dB
// to stay under −1 dBTP." when the bounce lowered the gain.
std::string bounce_finished_text(const dsp::BounceResult& result);

void start_bounce(const BounceLinks& links, std::string cue_id, std::string track_id);

}  // namespace qv::ui::windows::track_audio
