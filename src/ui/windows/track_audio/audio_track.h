// The audio track pane of the cue editor: the track's actions, file,
// output, level, trims, fades and curves, and the facts of its analysis.
// Every edit is one store write at once; level and automation changes also
// reach a playing instance of the track.
//
//   pane.append(audio_track(AudioTrackProps{links, cue_id, track_id}));
//
// The pane keeps no copy of the track: each render and each write looks the
// cue and the track up by id, so a track that is gone, or is no audio track,
// draws nothing and takes no write.
//
// Layout: a "vertical stretch-2 audio-track-pane" column around a
// "grid-track audio-track-grid" grid: the action buttons ("Trim silence",
// "Reset envelope", "Reset automation", "Rename from file", "Track EQ" when
// an EQ window can be opened, "Reanalyze", "Bounce to FLAC"), then "Path"
// with "Open file", "Output", "Loudness" (normalize button, stepper,
// "LUFS"), "Volume" (slider, stepper, "db"), "Start", "Fade In", "End",
// "Fade Out", the two curves; then, with an analysis, the facts block. The
// grid has one label and field pair to a row in a narrow pane and two in a
// wide one (grid.css), so nothing is cut at the editor's minimum size.
//
// Levels (audio_levels.h): every volume write is held under the track's
// ceiling and then pushed to the playing-cue registry.
//
// UI thread only; the bounce renders on the blocking pool (bounce_flow.h).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runtime/asio.h"
#include "runtime/blocking_pool.h"
#include "runtime/task.h"
#include "state/alert_store.h"
#include "state/global_store.h"
#include "state/missing_file_search.h"
#include "state/show_control.h"
#include "ui/core/component.h"
#include "ui/windows/track_audio/bounce_flow.h"

namespace qv::ui::windows::track_audio {

// What the pane works with besides the store; everything outlives the
// window. Made once per window.
struct AudioTrackLinks {
  std::shared_ptr<state::GlobalStore> store;
  runtime::Executor ui;
  std::shared_ptr<state::AlertStore> alerts;  // the window's dialog
  runtime::BlockingPool* pool = nullptr;      // analyses and bounces; none: neither runs
  state::OpenFileDialog* dialogs = nullptr;   // none: "Open file" does nothing
  state::ShowControl* playback = nullptr;     // none: "Reset automation" does nothing
  // Opens the EQ window of a track (cue id, track id); none: no "Track EQ".
  std::function<runtime::Task<void>(std::string, std::string)> open_eq;
  BounceRenderer bounce = dsp::bounce;
};

struct AudioTrackProps {
  std::shared_ptr<const AudioTrackLinks> links;
  std::string cue_id;
  std::string track_id;
  bool operator==(const AudioTrackProps&) const = default;
};

extern const core::FunctionComponent<AudioTrackProps> audio_track;

// Where "Open file" starts: the folder of an existing file, an existing
// folder itself, else none (the dialog's own default).
std::optional<std::filesystem::path> open_file_start_folder(const std::string& path);

// The text of the normalize button: "Normalize to -23" for -23.0.
std::string normalize_label(double target_loudness);

}  // namespace qv::ui::windows::track_audio
