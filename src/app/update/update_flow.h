// The update as the user meets it, on a window's dialog model:
//
//   runtime::spawn(ui, [=](std::stop_token) {
//     return check_for_updates(links, alerts, CheckKind::manual);
//   });
//
// A check asks the service (off the UI thread) for the latest release. A
// newer one is offered with its notes ("Update" / "Later"); a packaged
// install is only told to use its package manager. A manual check also
// says "Up to date" or shows the failure; an automatic one only logs it.
// Without a service address (a build made without one, and no
// QUORVELLE_SERVER_URL) nothing is asked: a manual check says where this
// build's updates come from, an automatic one does nothing.
// Accepting first asks whether to save the show's changes, as quitting
// does (`save_first`), then shows a busy dialog while `install` downloads,
// verifies and installs; a failure replaces it with "Update failed: ...".
//
// UI thread only; several checks may run at once, each ends on its own.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "app/update/http_fetch.h"
#include "app/update/server_url.h"
#include "app/update/update_info.h"
#include "runtime/asio.h"
#include "runtime/blocking_pool.h"
#include "state/alert_store.h"

namespace qv::app::update {

enum class CheckKind : std::uint8_t { automatic, manual };

// The manual check's answer in a build without a release service.
inline constexpr const char* kNoUpdateServiceText =
    "This build of Quorvelle takes its updates from your system's package manager or from "
    "whoever made it.";

struct UpdateLinks {
  runtime::Executor ui;
  runtime::BlockingPool* pool = nullptr;  // the network and file work
  std::string version_text;
  std::uint64_t release_time = 0;
  HttpLimits check_limits{};
  // The service's base address, read anew for each check; empty: none.
  std::function<std::string()> service_url = server_url;
  // Runs `go_on` once the show's changes were saved or the user declined
  // to save them; never when the user cancelled. None: goes on at once.
  std::function<void(std::shared_ptr<state::AlertStore> alerts,
                     std::function<runtime::Task<void>()> go_on)>
      save_first;
  // Whether the package manager owns this install: nothing is downloaded.
  std::function<bool()> packaged_install;
  // Downloads, verifies and installs the release; on success the program
  // is replaced and this does not come back. Runs on the UI thread.
  std::function<runtime::Task<std::expected<void, std::string>>(UpdateInfo)> install;
};

runtime::Task<void> check_for_updates(std::shared_ptr<const UpdateLinks> links,
                                      std::shared_ptr<state::AlertStore> alerts, CheckKind kind);

// The offer of a newer release.
void prompt_update(std::shared_ptr<const UpdateLinks> links,
                   std::shared_ptr<state::AlertStore> alerts, UpdateInfo info);

// "Update" / `message` / "OK".
void alert_error(state::AlertStore& alerts, std::string message);

// The answer of the service at `base_url` for this platform; the error
// text on any failure.
std::expected<UpdateInfo, std::string> fetch_latest(const std::string& base_url,
                                                    const HttpLimits& limits);

}  // namespace qv::app::update
