// The waveform editor: one audio track of a cue drawn as an SVG strip over
// the window's width (peak outline, trim and fade shades with their four
// handles, the gain automation line with its points, markers, a playhead and
// the played colour while the track plays, a Ctrl-held time read-out), a
// context menu and a scrollbar under it. Gestures (waveform_gestures.h)
// write the track in the store on every pointer move; automation changes
// reach a playing copy at once.
//
//   waveform_editor(WaveformEditorProps{
//       .store = store, .cue_id = cue.id, .track_id = track.id,
//       .control = show_control, .zoom = &zoom, .scroll = &scroll,
//       .height = 140.0f,
//       .onseek = [](double fraction) { ... play the track from there ... },
//       .children = [] { return time_labels(); },
//   })
//
// It keeps no copy of the track: every render reads it from the store by the
// cue's and the track's ids, and draws nothing once either is gone. The zoom
// belongs to the caller; the editor only reads it, and keeps the content
// under the middle of the view in place when it changes. The scroll is the
// caller's too; the editor writes it (zoom, wheel, scrollbar).
//
// Playback progress costs no render: the outer element carries the track's
// start time and duration while it plays, and the page's fill loop
// (ui/widgets/window_events.h) sets its "--fill", which moves the played
// colour's clip and the playhead through CSS transforms.
//
// Reads the live-playback answers (model::RowPlayback) from its context.
// UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "reactive/signal.h"
#include "state/global_store.h"
#include "state/show_control.h"
#include "ui/core/component.h"
#include "ui/core/vnode.h"

namespace qv::ui::windows {

struct WaveformEditorProps {
  std::shared_ptr<state::GlobalStore> store;
  std::string cue_id;
  std::string track_id;
  // Hands automation changes to a playing copy; none: the store only.
  state::ShowControl* control = nullptr;
  // The caller's; they outlive the editor.
  reactive::Signal<double>* zoom = nullptr;
  reactive::Signal<double>* scroll = nullptr;
  float height = 140.0f;  // CSS px, the scrollbar included
  // A Ctrl-click in the trimmed region: the fraction of it to play from.
  core::Callback<void(double)> onseek{};
  // Extra content inside the drawing area, after the SVG.
  std::function<core::VNode()> children{};
  // The children cannot be compared: the editor renders with its parent.
  bool operator==(const WaveformEditorProps&) const { return false; }
};

core::VNode render_waveform_editor(const WaveformEditorProps& props);
inline const core::FunctionComponent<WaveformEditorProps> waveform_editor{"waveform_editor",
                                                                          render_waveform_editor};

}  // namespace qv::ui::windows
