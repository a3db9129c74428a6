// The status strip along the bottom of the main window: the notices, the
// problems found in the project's audio tracks, the count of files under
// analysis, the cue count, the machine's IPv4 addresses and two buttons that
// show and restart the discovery broadcast and the web server.
//
//   container.append(status_bar(StatusBarProps{links}).key("bottom-bar"));
//
// Layout: "grid-3 bottom-bar" holding "horizontal start" (the notices,
// problem icons, "Analyzing files: N"), "horizontal center" ("N cues") and
// "horizontal end" (the address list, the discovery button, the web server
// button).
// While mounted, a loop copies the discovery status and lists the addresses
// (on the blocking pool) at once and then a second after each listing ends.
//
// UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/cue.h"
#include "runtime/blocking_pool.h"
#include "runtime/timer.h"
#include "state/global_store.h"
#include "ui/core/component.h"
#include "ui/windows/main/notifications.h"

namespace qv::ui::windows {

struct StatusBarLinks {
  std::shared_ptr<state::GlobalStore> store;
  runtime::BlockingPool* pool = nullptr;              // none: the address list stays empty
  std::function<std::string()> list_addresses;        // blocking; run on the pool
  std::shared_ptr<const NotificationsLinks> notices;  // none: no notices shown
  // The pause between listings; a test's fake clock replaces it.
  ToastWait wait = [](runtime::Clock::duration d, std::stop_token stop) {
    return runtime::sleep_for(d, std::move(stop));
  };
};

struct StatusBarProps {
  std::shared_ptr<const StatusBarLinks> links;
  bool operator==(const StatusBarProps&) const = default;
};

extern const core::FunctionComponent<StatusBarProps> status_bar;

// What the audio tracks of the cues report; read from two run-time flags of
// each track, without allocating.
struct TrackProblems {
  bool file_missing = false;
  bool output_unavailable = false;
  bool output_on_backup = false;
  bool operator==(const TrackProblems&) const = default;
};
TrackProblems track_problems(const std::vector<model::Cue>& cues);

// The discovery button's wrapper class and hint by status (0 off, 1
// running, 2 failed).
std::string discovery_class(std::uint8_t status);
std::string discovery_hint(std::uint8_t status);

}  // namespace qv::ui::windows
