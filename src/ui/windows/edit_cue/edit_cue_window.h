// The cue editor: the root component of an "Edit Cue" window, which edits
// one cue of the open project and its tracks, writing every change into the
// store at once (no apply, no undo).
//
//   auto links = std::make_shared<EditCueLinks>(EditCueLinks{.store = store,
//       .cue_index = i, .cue_id = store->project.peek().cues[i].id, ...});
//   root = renderer.mount(window->link(), edit_cue_window(EditCueProps{links}));
//
// The window follows its cue by the id taken at opening: every render and
// every write looks the id up, so inserts, deletes and moves in the main
// window never turn it onto another cue. Once its cue is gone it draws only
// the stylesheets and drops every edit; it does not close by itself.
//
// Layout: the stylesheets, the dialog while one is open, the multitrack
// dialog while the window's import store holds files, then one
// "container vertical stretch-2 padding" with the tooltip, the "Name:" row,
// a "grid-2 fill" of the track column (cue and track buttons, the track
// list) and the cue column (crossfade, loop, protect, shuffle, cue text,
// auto start, timecode; the selected track's pane), and the waveform block
// (edit_cue_tracks.h).
//
// Each window has its own tooltip store, dialog model, import store and
// live-playback answers, provided as contexts with the application store.
// A close request from the window manager goes ahead only while no dialog
// is shown. UI thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "model/frame_rate.h"
#include "platform/shell/file_dialogs.h"
#include "platform/shell/page_window.h"
#include "runtime/asio.h"
#include "state/global_store.h"
#include "state/go_commands.h"
#include "state/show_control.h"
#include "ui/core/component.h"

namespace qv::ui::windows {

struct EditCueState;

// What the opener hands the window. Everything outlives the window.
struct EditCueLinks {
  std::shared_ptr<state::GlobalStore> store;
  std::size_t cue_index = 0;  // where the cue stood at opening
  std::string cue_id;         // taken at opening; empty when no cue stood there
  runtime::Executor ui;
  // The show's GO links; a function so tests hand fakes. None: play, stop,
  // preview and seek do nothing.
  std::function<state::GoLinks()> go_links;
  // Stops a track before it is removed.
  state::ShowControl* playback = nullptr;
  platform::shell::FileDialogTasks* dialogs = nullptr;  // none: the file buttons do nothing
  std::shared_ptr<platform::shell::PageWindow> window;  // its native window, if any
  // Opens the cue text editor for the cue at that index, closing an open one.
  std::function<void(std::size_t cue_index)> edit_cue_text;
  // Closes this window (Escape).
  std::function<void()> close;
  // Told the window's own state once it has mounted (tests read it).
  std::function<void(const std::shared_ptr<EditCueState>&)> mounted;
};

struct EditCueProps {
  std::shared_ptr<EditCueLinks> links;
  bool operator==(const EditCueProps&) const = default;
};

extern const core::FunctionComponent<EditCueProps> edit_cue_window;

// The frame rate a cue's timecode field works in: that of the project source
// with this id, 25 fps when none has it.
model::FrameRate source_fps(const state::GlobalStore& store, std::string_view source_id);

}  // namespace qv::ui::windows
