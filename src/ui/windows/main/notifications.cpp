/*
 * Turns the store's growing count of added notices into three things: a badge, a toast and,
 * without window focus, a desktop notice. Each render derives the badge from that count and the
 * component's own seen count, while two effects watch the store. One moves the seen count along
 * while the list is open; the other picks out the newest notice, shows it and spawns a timer task
 * that takes it down. Renders, effects and timers share one ToastCounts, so a timer can tell
 * whether its toast is still the newest.
 */
#include "ui/windows/main/notifications.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "platform/log.h"
#include "ui/widgets/button.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/popup_button.h"

namespace qv::ui::windows {
namespace {

using core::el;
using core::text;
using core::VNode;

// Counts the component keeps outside the render: the notices handled so far
// and the number of the newest toast, which its timer compares.
struct ToastCounts {
  // Compared with the store's count of added notices; a rerun of the effect that finds nothing
  // above it does nothing.
  std::uint64_t handled = 0;
  std::uint64_t generation = 0;
};

// Each timer carries the number its toast was given. If toast 1 appears at 0 s and toast 2 at 3 s,
// the first timer ends at 4 s, finds generation 2 and leaves the toast alone; the second clears it
// at 7 s. The arguments are taken by value because the coroutine goes on after the lambda that
// made it has returned.
runtime::Task<void> hide_toast_later(ToastWait wait,
                                     core::OwnedSignal<std::optional<state::Notification>> toast,
                                     std::shared_ptr<ToastCounts> counts, std::uint64_t generation,
                                     std::stop_token stop) {
  runtime::Result<void> waited = co_await wait(kToastTime, stop);
  // A failed wait means the task was stopped, so the toast signal is left untouched.
  if (!waited) co_return;
  // A newer toast keeps its own full time.
  if (counts->generation == generation) toast.set(std::nullopt);
}

// A failure goes to the log and not to the store: a notice about it, added while the focus is
// still away, would bring the effect back here.
void post_desktop_notice(platform::shell::DesktopNotifications& desktop, std::string message) {
  desktop.notify(std::move(message), [](std::optional<std::string> error) {
    if (error) log::warn("system notification failed: " + *error);
  });
}

VNode toast_view(const state::Notification& notice) {
  return el("div")
      .attr("class", "notification-toast " + notification_level_class(notice.level))
      .child(el("div").attr("class", "label").child(text(notice.message)));
}

VNode notice_row(const state::Notification& notice) {
  return el("div")
      .attr("class", "horizontal notification-row " + notification_level_class(notice.level))
      .child(el("div")
                 .attr("class", "label notification-time")
                 .child(text(notification_time_text(notice.time))))
      .child(el("div").attr("class", "label").child(text(notice.message)));
}

// The open list: "Clear" and the notices, newest first.
VNode notice_list(const std::shared_ptr<state::GlobalStore>& store) {
  const auto& list = store->notifications.get();
  if (list.empty()) return el("div").attr("class", "label").child(text("No notifications"));
  std::vector<VNode> rows;
  rows.reserve(list.size() + 1);
  // Clearing empties the list but leaves notifications_added as it is, so the next notice still
  // raises the count and gets its toast.
  rows.push_back(widgets::default_button(widgets::DefaultButtonProps{
      .text = "Clear",
      .onclick = [store](const core::PageEvent&) { store->notifications.set({}); },
  }));
  for (auto it = list.rbegin(); it != list.rend(); ++it) rows.push_back(notice_row(*it));
  return core::fragment(std::move(rows));
}

VNode render_notifications(const NotificationsProps& props) {
  auto links = props.links;
  auto store = links->store;
  auto& tasks = core::use_tasks();
  auto open = core::use_signal(false);
  auto toast = core::use_signal(std::optional<state::Notification>());
  auto seen = core::use_signal(store->notifications_added.peek());
  // Made on the first render and held by shared pointer, so that later renders, the effect and
  // timers still waiting all see the same numbers.
  auto counts = core::use_first([&] {
    return std::make_shared<ToastCounts>(
        ToastCounts{.handled = store->notifications_added.peek(), .generation = 0});
  });

  // While the list is open, everything in it counts as seen.
  core::use_effect([store, open, seen] {
    // Both values are read before the test, so the effect follows the list's opening as well as
    // new arrivals. The seen count is only peeked at, since the effect itself writes it.
    const bool is_open = open.get();
    const std::uint64_t added = store->notifications_added.get();
    if (is_open && seen.peek() != added) seen.set(added);
    return core::Cleanup{};
  });

  // New notices: only the newest toasts, however many came at once.
  core::use_effect([links, toast, counts, tasks = &tasks] {
    const state::GlobalStore& store = *links->store;
    const std::uint64_t added = store.notifications_added.get();
    if (added <= counts->handled) return core::Cleanup{};
    // Recorded before the list is looked at, so notices already cleared are not taken for new ones
    // on a later run. With 5 handled and 8 added, three notices are passed over in one step and
    // one toast results.
    counts->handled = added;
    const auto& list = store.notifications.peek();
    if (list.empty()) return core::Cleanup{};
    const state::Notification& newest = list.back();
    // The focus is peeked at so that losing or regaining it does not by itself rerun the effect;
    // what counts is the focus when the notice arrives.
    if (!store.main_window_focused.peek() && links->desktop != nullptr) {
      post_desktop_notice(*links->desktop, newest.message);
    }
    toast.set(newest);
    // Raised before the timer starts, which outdates the timers of earlier toasts at once.
    const std::uint64_t generation = ++counts->generation;
    tasks->spawn([wait = links->wait, toast, counts, generation](std::stop_token stop) {
      return hide_toast_later(wait, toast, counts, generation, stop);
    });
    return core::Cleanup{};
  });

  // Unseen: the notices added since the list was last open, but never more
  // than the list holds, so a list emptied by Clear shows no badge.
  const std::uint64_t added = store->notifications_added.get();
  // With 12 added and 9 seen the difference is 3; if the list holds just 2 after a Clear, the
  // badge shows 2.
  const std::uint64_t unseen =
      std::min<std::uint64_t>(added - seen.get(), store->notifications.get().size());
  auto bell = el("div")
                  .key("bell")
                  .attr("class", "notification-bell")
                  .child(widgets::popup_button(widgets::PopupButtonProps{
                      .open = open,
                      .hint = "Notifications",
                      .icon = widgets::icons::NOTIFICATIONS,
                      .open_up = true,
                      .children = [store] { return notice_list(store); },
                  }));
  if (unseen > 0) {
    bell.append(el("span").attr("class", "notification-badge").child(text(std::to_string(unseen))));
  }
  std::vector<VNode> parts;
  parts.push_back(std::move(bell));
  if (const auto& shown = toast.get()) parts.push_back(toast_view(*shown).key("toast"));
  return core::fragment(std::move(parts));
}

}  // namespace

const core::FunctionComponent<NotificationsProps> notifications{"notifications",
                                                                render_notifications};

std::string notification_time_text(const state::LocalDateTime& time) {
  // Whole seconds since midnight: 3723 gives 3723 / 3600 = 1, 62 % 60 = 2 and 3723 % 60 = 3,
  // printed as "01:02:03".
  const int of_day = static_cast<int>(time.local_time_of_day().count());  // 0 to 86399
  char out[32];
  std::snprintf(out, sizeof out, "%02d:%02d:%02d", of_day / 3600, of_day / 60 % 60, of_day % 60);
  return out;
}

std::string notification_level_class(state::NotificationLevel level) {
  switch (level) {
    case state::NotificationLevel::info:
      return "notification-info";
    case state::NotificationLevel::warning:
      return "notification-warning";
    case state::NotificationLevel::error:
      return "notification-error";
  }
  // Reached only by a value outside the enumerators. Leaving out a default case lets the compiler
  // warn when a level is added without its class.
  return "notification-info";
}

}  // namespace qv::ui::windows
