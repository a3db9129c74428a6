// GO in a headless show goes through the store's guarded GO, as a cue row's
// play button does: a GO sooner than play_cue_min_interval_ms after the last
// one, or while a track of the cue analyses, is dropped, and the "go"
// command then prints
//   {"event":"go_refused","index":N}
// The show has no window, so the row flash goes to a page that draws
// nothing.
//
//   ShowGo go_command(store, host);
//   bool accepted = co_await go_command.go(index);   // UI task
#pragma once

#include <cstddef>
#include <memory>

#include "playback/playback_host.h"
#include "runtime/task.h"
#include "state/global_store.h"
#include "state/go_commands.h"
#include "state/page_scripts.h"
#include "state/row_playback_impl.h"

namespace qvtool {

class ShowGo {
 public:
  // `host` must outlive this; while this lives the blank page is the
  // store's main window.
  ShowGo(std::shared_ptr<qv::state::GlobalStore> store, qv::playback::PlaybackHost& host);

  // UI thread. False when the guard dropped the GO.
  qv::runtime::Task<bool> go(std::size_t index);

 private:
  std::shared_ptr<qv::state::GlobalStore> store_;
  qv::state::SchedulerLink scheduler_;
  qv::state::GlobalRowPlayback row_playback_;
  std::shared_ptr<qv::state::PageScripts> page_;
};

}  // namespace qvtool
