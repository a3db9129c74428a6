// What one cue editor window keeps for its life besides its hooks, shared by
// its header (edit_cue_window.cpp) and its track half (edit_cue_tracks.h).
// UI thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "model/cue.h"
#include "reactive/signal.h"
#include "state/alert_store.h"
#include "state/clipboard.h"
#include "state/row_playback_impl.h"
#include "ui/core/component.h"
#include "ui/core/page_host.h"
#include "ui/rows/items_store.h"
#include "ui/widgets/tooltip.h"
#include "ui/windows/edit_cue/edit_cue_window.h"
#include "ui/windows/track_audio/audio_track.h"

namespace qv::ui::windows {

struct EditCueState {
  std::shared_ptr<EditCueLinks> links;
  std::shared_ptr<widgets::TooltipStore> tooltip;
  std::shared_ptr<state::AlertStore> alerts;
  std::shared_ptr<state::ImportStore> imports;
  std::shared_ptr<state::GlobalRowPlayback> playback;
  // The edited cue's tracks; empty while the cue is gone.
  std::shared_ptr<rows::ItemsStore<model::Track>> tracks;
  std::weak_ptr<core::PageHost> page;
  // What the selected audio track's pane works with.
  std::shared_ptr<const track_audio::AudioTrackLinks> audio_links;

  reactive::Signal<std::size_t> selected{0};  // the selected track's index, never clamped
  reactive::Signal<double> zoom{1.0};
  reactive::Signal<double> scroll{0.0};
  core::OwnedSignal<bool> crossfade_open{false};
  core::OwnedSignal<bool> shuffle_open{false};
  core::OwnedSignal<bool> autostart_open{false};
  core::OwnedSignal<bool> timecode_open{false};

  const std::string& cue_id() const { return links->cue_id; }
  // Where the cue stands now, read without subscribing; none once it is gone.
  std::optional<std::size_t> cue_index() const;
};

}  // namespace qv::ui::windows
