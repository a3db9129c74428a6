// The cue editor: the content of an "Edit Cue" window (inside the window
// root, window_root.h), which edits one cue of the open project and its
// tracks, writing every change into the store at once (no apply, no undo).
//
//   contents.set(WindowKind::edit_cue, [services](const WindowProps& p) {
//     return edit_cue_window(EditCueProps{p.store, p.cue_index, p.cue_id, services});
//   });
//
// The window follows its cue by the id taken at opening: every render and
// every write looks the id up, so inserts, deletes and moves in the main
// window never turn it onto another cue. Once its cue is gone it draws
// nothing and drops every edit; it does not close by itself. A window
// opened where no cue stood stays empty.
//
// Layout: the multitrack dialog while the window's import store
// holds files, then one "container vertical stretch-2 padding" with the
// "Name:" row, a "grid-2 fill" of the track column (cue and track buttons,
// the track list) and the cue column (crossfade, loop, protect, shuffle,
// cue text, auto start, timecode; the selected track's pane), and the
// waveform block (edit_cue_tracks.h).
//
// The root gives each window its own dialog model and tooltip; the editor
// adds its own import store and live-playback answers as contexts. While a
// dialog shows, the window manager's close leaves the window open. Keys
// come through the root (dialog and open dropdown first; edit_cue_keys.h).
// UI thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "model/frame_rate.h"
#include "platform/shell/file_dialogs.h"
#include "runtime/asio.h"
#include "state/global_store.h"
#include "state/go_commands.h"
#include "state/show_control.h"
#include "ui/core/component.h"
#include "ui/windows/window_host.h"

namespace qv::ui::windows {

struct EditCueState;

// What the window works with; made at mount from its properties and the
// root's contexts. Everything outlives the window.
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
  runtime::BlockingPool* pool = nullptr;                // analyses and bounces; none: neither runs
  // Opens the cue text editor for the cue at that index, closing an open one.
  std::function<void(std::size_t cue_index)> edit_cue_text;
  // Closes this window (Escape).
  std::function<void()> close;
};

struct EditCueProps {
  std::shared_ptr<state::GlobalStore> store;
  std::size_t cue_index = 0;  // where the cue stood at opening
  std::string cue_id;         // taken at opening; empty when no cue stood there
  std::shared_ptr<const WindowServices> services;
  // Told the window's own state once it has mounted (tests read it).
  core::Callback<void(const std::shared_ptr<EditCueState>&)> mounted{};
  bool operator==(const EditCueProps&) const = default;
};

extern const core::FunctionComponent<EditCueProps> edit_cue_window;

// The frame rate a cue's timecode field works in: that of the project source
// with this id, 25 fps when none has it.
model::FrameRate source_fps(const state::GlobalStore& store, std::string_view source_id);

}  // namespace qv::ui::windows
