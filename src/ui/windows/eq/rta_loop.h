// The EQ window's analyser loop: installs the window's tap in the
// scheduler, then every 33 ms analyses the tap's two rings and hands the
// page the two area paths, [post, pre], which the page script writes into
// the "d" of "eq-rta" and "eq-rta-pre" when they are there. While a handle
// is dragged the page keeps the areas as they were and writes the newest
// paths when the drag ends (the button's release, a cancelled pointer or
// the window losing the focus, whichever comes first).
//
//   tasks.spawn([=](std::stop_token stop) {
//     return rta_loop(RtaLoopLinks{store, scheduler, tap, key, rate_hz, page}, stop);
//   });
//   ...
//   runtime::spawn(ui, ... clear_rta(*scheduler, tap) ...);   // when the window goes
//
// The tap is installed under the scheduler's lock with the project's
// outputs pushed again, so every multiplex learns whether it feeds it: with a
// device key only that multiplex (an output's EQ), without one every multiplex
// that plays the track. Runs on the UI thread until `stop`.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "mixer/output_records.h"
#include "playback/multiplex_manager.h"
#include "runtime/task.h"
#include "state/global_store.h"
#include "ui/core/page_host.h"

namespace qv::ui::windows {

inline constexpr std::chrono::milliseconds kRtaPeriod{33};

struct RtaLoopLinks {
  std::shared_ptr<state::GlobalStore> store;
  playback::Scheduler* scheduler = nullptr;  // none: the tap is never fed
  std::shared_ptr<mixer::RtaTap> tap;
  std::optional<std::string> device_key;
  float rate_hz = 48000.0f;
  std::weak_ptr<core::PageHost> page;
};

// The page function that takes one [post, pre] message.
std::string rta_page_script();
// The evaluation that hands the page one message.
std::string rta_message_script(std::string_view post, std::string_view pre);

runtime::Task<void> rta_loop(RtaLoopLinks links, std::stop_token stop);

}  // namespace qv::ui::windows
