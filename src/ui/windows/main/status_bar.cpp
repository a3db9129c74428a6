/*
 * Sums up the show's state in three columns: notices and track problems, the cue count, then
 * addresses, discovery and web server. Cues, analysis and server state come from store signals, so
 * their changes redraw the bar. The discovery status is a plain atomic and the addresses must be
 * asked for, so one task, started on the first render, polls both and copies them into local
 * signals. The buttons act through the store: one raises the discovery restart flag, the other
 * calls the server restart.
 */
#include "ui/windows/main/status_bar.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "state/remote_links.h"
#include "ui/rows/error_icon.h"
#include "ui/widgets/button.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/tooltip.h"

namespace qv::ui::windows {
namespace {

using core::el;
using core::text;
using core::VNode;

// Discovery status and addresses now, then once a second after each listing.
runtime::Task<void> refresh_network_state(std::shared_ptr<const StatusBarLinks> links,
                                          core::OwnedSignal<std::uint8_t> discovery,
                                          core::OwnedSignal<std::string> addresses,
                                          std::stop_token stop) {
  using namespace std::chrono_literals;
  for (;;) {
    // Without a discovery object the signal keeps its starting 0, which is shown as off. Relaxed
    // order is enough because the status is read by itself and no other data depends on it.
    if (links->store->discovery) {
      discovery.set(static_cast<std::uint8_t>(
          links->store->discovery->status.load(std::memory_order_relaxed)));
    }
    // Starts empty in each round, so a failed listing, or no way to list, blanks the label instead
    // of leaving old addresses on show.
    std::string listed;
    if (links->pool != nullptr && links->list_addresses) {
      // The listing runs on the pool while this coroutine is suspended, so a slow one does not
      // hold up the UI thread.
      auto result = co_await links->pool->run(links->list_addresses, std::nullopt, stop);
      // The component may have gone during the listing; leaving here keeps the task from setting
      // its signals after that.
      if (stop.stop_requested()) co_return;
      if (result) listed = std::move(*result);
    }
    addresses.set(std::move(listed));
    // The second starts after the listing, so a listing of 0.5 s makes a round of about 1.5 s and
    // rounds do not overlap. A failed wait ends the loop.
    if (!co_await links->wait(1s, stop)) co_return;
  }
}

VNode problem_icons(const TrackProblems& problems, std::uint64_t analyzing) {
  auto row = el("div").attr("class", "error-icons-row inline");
  if (problems.file_missing) {
    row.append(rows::error_icon(rows::ErrorIconProps{
        widgets::icons::FILE_MISSING, rows::ErrorIconLevel::error, "Some audio files not found"}));
  }
  // Both output flags can be set at once, by different tracks. Only the error is shown then, as it
  // is the graver of the two and both use the same icon.
  if (problems.output_unavailable) {
    row.append(rows::error_icon(rows::ErrorIconProps{widgets::icons::VOLUME_MISSING,
                                                     rows::ErrorIconLevel::error,
                                                     "Some output devices unavailable"}));
  } else if (problems.output_on_backup) {
    row.append(rows::error_icon(
        rows::ErrorIconProps{widgets::icons::VOLUME_MISSING, rows::ErrorIconLevel::warning,
                             "Some outputs playing through backup devices"}));
  }
  if (analyzing > 0) {
    row.append(rows::error_icon(rows::ErrorIconProps{
        widgets::icons::ANALYZING, rows::ErrorIconLevel::warning, "Analyzing audio files"}));
  }
  return row;
}

VNode render_status_bar(const StatusBarProps& props) {
  auto links = props.links;
  auto store = links->store;
  auto tooltip = core::use_context<widgets::TooltipStore>();
  auto& tasks = core::use_tasks();
  auto addresses = core::use_signal(std::string());
  auto discovery = core::use_signal(std::uint8_t{0});
  // Kept across renders so that the label and a tooltip task started by an earlier render refer to
  // the same element.
  const core::ElementRef address_label = core::use_first([] { return core::ElementRef(); });
  // Used for its side effect: the body runs on the first render alone, so redraws do not start
  // further polling tasks. The returned value is just something to keep.
  core::use_first([&] {
    tasks.spawn([links, discovery, addresses](std::stop_token stop) {
      return refresh_network_state(links, discovery, addresses, stop);
    });
    return true;
  });

  const auto& cues = store->project.get().cues;
  const std::uint64_t analyzing = store->analyzing_count.get();
  const TrackProblems problems = track_problems(cues);

  auto start = el("div").attr("class", "horizontal start");
  if (links->notices) {
    start.append(notifications(NotificationsProps{links->notices}).key("notifications"));
  }
  // The whole row is left out when no flag is set and nothing is being analyzed, so no empty box
  // takes up space.
  if (problems != TrackProblems{} || analyzing > 0) {
    start.append(problem_icons(problems, analyzing));
  }
  start.append(el("div")
                   .attr("class", "label")
                   .child(text("Analyzing files: " + std::to_string(analyzing))));

  auto center = el("div").attr("class", "horizontal center");
  center.append(
      el("div").attr("class", "label").child(text(std::to_string(cues.size()) + " cues")));

  const std::string& address_text = addresses.get();
  auto end = el("div").attr("class", "horizontal end");
  end.append(
      el("div")
          .attr("class", "label ip-list")
          .ref(address_label)
          .on(core::EventType::mouseenter,
              [tooltip, address_label, address_text, tasks = &tasks](const core::PageEvent&) {
                // The handler holds a copy of the text from the render that made it. With no
                // tooltip store, no addresses or no mounted label there is nothing to show or
                // nowhere to place it.
                if (!tooltip || address_text.empty() || !address_label.is_mounted()) return;
                tasks->spawn([tooltip, address_label, address_text](std::stop_token stop) {
                  return widgets::show_tooltip(tooltip, address_label, address_text, stop);
                });
              })
          .on(core::EventType::mouseleave,
              [tooltip](const core::PageEvent&) { widgets::hide_tooltip(tooltip.get()); })
          .child(text(address_text)));

  const std::uint8_t status = discovery.get();
  end.append(el("div")
                 .attr("class", discovery_class(status))
                 .child(widgets::default_button(widgets::DefaultButtonProps{
                     .button_type = widgets::ButtonType::Mini,
                     .icon = widgets::icons::BROADCAST,
                     .hint = discovery_hint(status),
                     .onclick =
                         [store](const core::PageEvent&) {
                           // The click just raises a flag and returns. The button's class and hint
                           // change later, once a polling round reads a different status.
                           if (store->discovery) {
                             store->discovery->restart.store(true, std::memory_order_relaxed);
                           }
                         },
                 })));

  // While the server is down, a stored failure comes before the invitation to click: "Port in use"
  // would read "Port in use. Click to restart web server". The port is read only while the server
  // runs.
  const bool running = store->server_running.get();
  const std::string& failure = store->server_failure.get();
  end.append(widgets::default_button(widgets::DefaultButtonProps{
      .button_type = widgets::ButtonType::Mini,
      .icon = running ? widgets::icons::SERVER_ON : widgets::icons::SERVER_OFF,
      .hint = running
                  ? "Web server running at port " + std::to_string(store->active_server_port.get())
              : failure.empty() ? std::string("Click to restart web server")
                                : failure + ". Click to restart web server",
      .onclick = [store](const core::PageEvent&) { store->restart_server(); },
  }));

  return el("div")
      .attr("class", "grid-3 bottom-bar")
      .child(std::move(start))
      .child(std::move(center))
      .child(std::move(end));
}

}  // namespace

const core::FunctionComponent<StatusBarProps> status_bar{"status_bar", render_status_bar};

// Flags are gathered with |= over the tracks of all cues, so one bad track is enough and a later
// good one does not clear it. Tracks without audio are skipped, and an empty cue list gives the
// default value that the bar compares against.
TrackProblems track_problems(const std::vector<model::Cue>& cues) {
  TrackProblems found;
  for (const model::Cue& cue : cues) {
    for (const model::Track& track : cue.tracks) {
      const model::AudioTrack* audio = track.audio();
      if (audio == nullptr) continue;
      found.file_missing |= audio->missing;
      found.output_unavailable |= audio->output_status == model::OutputStatus::Unavailable;
      found.output_on_backup |= audio->output_status == model::OutputStatus::OnBackup;
    }
  }
  return found;
}

// A running broadcast (1) needs no class. Any value other than 1 and 2 counts as off, including
// the 0 the signal holds before the first poll.
std::string discovery_class(std::uint8_t status) {
  switch (status) {
    case 2:
      return "broadcast-failed";
    case 1:
      return "";
    default:
      return "broadcast-off";
  }
}

// Falls back to off for the same values as discovery_class, so the button's look and its hint
// agree.
std::string discovery_hint(std::uint8_t status) {
  switch (status) {
    case 1:
      return "Discovery broadcast running, click to restart";
    case 2:
      return "Discovery broadcast failed, click to restart";
    default:
      return "Discovery broadcast off";
  }
}

}  // namespace qv::ui::windows
