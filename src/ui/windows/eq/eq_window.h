// The EQ window: the EQ editor (ui/widgets/eq_editor.h) on one output's or
// one audio track's EQ, over a live spectrum analyser of that target before
// and after its EQ.
//
//   auto context = core::use_context<WindowContext>();
//   runtime::spawn(ui, [=](std::stop_token) {
//     return open_eq_window(*context, state::EqTarget::output(id));
//   });
//
// open_eq_window closes the open EQ window, whatever it edits, then opens
// "EQ - {name}" for the target when the project has it (a track of any
// kind); otherwise nothing opens. The title keeps the name it opened with.
//
// The window finds its target by id on every render; while the target is
// gone (or the track is not an audio track) the page is empty and Escape
// still closes it. The first render that finds the target makes the tap
// (two rings of 16384 samples) and starts the analyser loop (rta_loop.h);
// when the window goes, clear_rta runs detached, which leaves a tap that a
// newer window installed alone. Every edit is written into the project and
// reaches playback at once: an output's EQs are pushed to every multiplex, a
// track's EQ goes to its playing entry and its backup twin. Nothing is
// saved. Keys: the window root offers them to the dialog, then Escape to an
// open dropdown; an Escape left over closes the window.
//
// UI thread only.
#pragma once

#include <memory>

#include "playback/multiplex_manager.h"
#include "runtime/task.h"
#include "state/eq_target.h"
#include "state/global_store.h"
#include "ui/core/component.h"
#include "ui/windows/window_host.h"

namespace qv::ui::windows {

struct EqWindowProps {
  std::shared_ptr<state::GlobalStore> store;
  state::EqTarget target;
  playback::Scheduler* scheduler = nullptr;  // none: no tap is installed or pushed
  bool operator==(const EqWindowProps&) const = default;
};

extern const core::FunctionComponent<EqWindowProps> eq_window;

runtime::Task<void> open_eq_window(WindowContext context, state::EqTarget target);

}  // namespace qv::ui::windows
