/*
 * Carries an update from the service's answer to the installed release, speaking to the user
 * through the alert store. check_for_updates fetches on the pool and passes a newer release to
 * prompt_update, whose dialog callback starts accept_update, either directly or by way of
 * save_first. The coroutines and callbacks hold shared pointers to the links and the alerts, so
 * both outlive the caller that began the check. Failures travel as text and end in a dialog or the
 * log.
 */
#include "app/update/update_flow.h"

#include <utility>

#include "app/update/notes_html.h"
#include "platform/log.h"
#include "ui/widgets/cue_text_format.h"

namespace qv::app::update {
namespace {

// For dialogs whose answer changes nothing: the task finishes at once whichever way the dialog was
// closed.
state::AlertCallback ignore_answer() {
  return [](state::AlertResult, std::optional<std::string>) -> runtime::Task<void> { co_return; };
}

// The parameters are taken by value so that they live in the coroutine's frame and stay valid
// while the install is suspended.
runtime::Task<void> accept_update(std::shared_ptr<const UpdateLinks> links,
                                  std::shared_ptr<state::AlertStore> alerts, UpdateInfo info) {
  alerts->show_busy("Updating to " + info.version_display + "…",
                    "Downloading and installing the update.");
  // Starts out as a failure, so a missing installer takes the same path below as an install that
  // went wrong.
  std::expected<void, std::string> done =
      std::unexpected(std::string("this build cannot install updates"));
  if (links->install) {
    auto installing = links->install(std::move(info));  // named: see check_for_updates
    done = co_await std::move(installing);
  }
  if (done) {
    alerts->hide();  // an installer that comes back having done its work
    co_return;
  }
  log::error("update failed: " + done.error());
  alert_error(*alerts, "Update failed: " + done.error());
}

}  // namespace

// Blocks for the whole request, so check_for_updates calls it from a pool job. Transfer and parse
// errors come back through the same error text.
std::expected<UpdateInfo, std::string> fetch_latest(const std::string& base_url,
                                                    const HttpLimits& limits) {
  const std::string url = base_url + "/api/update/latest?platform=" + std::string(kPlatform);
  auto body = http_get_text(url, limits);
  if (!body) return std::unexpected(body.error());
  return parse_update_info(*body);
}

void alert_error(state::AlertStore& alerts, std::string message) {
  alerts.show({.title = "Update", .content = std::move(message), .yes = "OK"}, ignore_answer());
}

void prompt_update(std::shared_ptr<const UpdateLinks> links,
                   std::shared_ptr<state::AlertStore> alerts, UpdateInfo info) {
  // Title and body are built before `info` is moved into the callback below.
  std::string title = "Update available: " + info.version_display;
  std::string body = notes_html(info.notes);
  if (links->packaged_install && links->packaged_install()) {
    // The body is HTML, so the version text needs its own escaping; notes_html has already escaped
    // the notes.
    body += "<p>A newer version " + ui::widgets::escape_html(info.version_display) +
            " is available; update it with your package manager.</p>";
    alerts->show({.title = std::move(title), .yes = "OK"}, ignore_answer());
    alerts->set_content_html(std::move(body));
    return;
  }
  body += "<p>The app will restart to apply the update.</p>";
  alerts->show({.title = std::move(title),
                .yes = "Update",
                .yes_variant = state::AlertButtonVariant::Submit,
                .no = "Later"},
               [links, alerts, info = std::move(info)](
                   state::AlertResult answer, std::optional<std::string>) -> runtime::Task<void> {
                 // Any answer but Yes drops the offer. Nothing is recorded here, so a later check
                 // can offer the same release again.
                 if (answer != state::AlertResult::Yes) co_return;
                 // The restart ends the program: the show's changes first.
                 std::function<runtime::Task<void>()> go_on = [links, alerts, info] {
                   // A plain lambda, not a coroutine: it copies its captures into accept_update's
                   // parameters, so the running task does not depend on `go_on` staying alive.
                   return accept_update(links, alerts, info);
                 };
                 if (links->save_first) {
                   // Not awaited: save_first takes over the continuation and this callback's task
                   // ends, whether or not the update goes on.
                   links->save_first(alerts, std::move(go_on));
                 } else {
                   // Without a save step the update runs inside this callback's task, which then
                   // lasts until the install returns.
                   auto accepting = go_on();
                   co_await std::move(accepting);
                 }
               });
  alerts->set_content_html(std::move(body));
}

runtime::Task<void> check_for_updates(std::shared_ptr<const UpdateLinks> links,
                                      std::shared_ptr<state::AlertStore> alerts, CheckKind kind) {
  const std::string base_url = links->service_url ? links->service_url() : std::string();
  if (base_url.empty()) {
    if (kind == CheckKind::manual) {
      alerts->show({.title = "Check for Updates", .content = kNoUpdateServiceText, .yes = "OK"},
                   ignore_answer());
    } else {
      log::info("no update check: this build names no release service");
    }
    co_return;
  }
  // This error stands if there is no pool, and is then reported like a failed fetch.
  std::expected<UpdateInfo, std::string> latest =
      std::unexpected(std::string("no thread for the update check"));
  if (links->pool != nullptr) {
    // The job and its wait are named objects: g++ 12 destroys temporaries
    // inside a co_await expression twice.
    auto fetch = [base_url, limits = links->check_limits] {
      // Runs on a pool thread with its own copies of the address and limits, so it reads nothing
      // from `links` there.
      return fetch_latest(base_url, limits);
    };
    auto fetching = links->pool->run(std::move(fetch));
    auto ran = co_await std::move(fetching);
    // Two layers of failure: `ran` tells whether the job completed, and the value inside it is the
    // fetch's own result or error.
    latest = ran ? std::move(*ran) : std::unexpected(std::string("background task failed"));
  }
  if (!latest) {
    if (kind == CheckKind::manual) {
      alert_error(*alerts, "Update check failed: " + latest.error());
    } else {
      log::info("update check failed: " + latest.error());
    }
    co_return;
  }
  if (is_newer(*latest, links->release_time)) {
    // Returns once the dialog is up; the answer arrives later through the callback, so this check
    // ends before the user decides.
    prompt_update(links, alerts, std::move(*latest));
  } else if (kind == CheckKind::manual) {
    alerts->show({.title = "Up to date",
                  .content = "Quorvelle " + links->version_text + " is the latest version.",
                  .yes = "OK"},
                 ignore_answer());
  }
}

}  // namespace qv::app::update
