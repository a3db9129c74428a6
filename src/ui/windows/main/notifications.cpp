#include "ui/windows/main/notifications.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "platform/log.h"

namespace qv::ui::windows {
namespace {

using core::el;
using core::text;
using core::VNode;

// Counts the component keeps outside the render: the notices handled so far
// and the number of the newest toast, which its timer compares.
struct ToastCounts {
  std::uint64_t handled = 0;
  std::uint64_t generation = 0;
};

runtime::Task<void> hide_toast_later(ToastWait wait,
                                     core::OwnedSignal<std::optional<state::Notification>> toast,
                                     std::shared_ptr<ToastCounts> counts, std::uint64_t generation,
                                     std::stop_token stop) {
  runtime::Result<void> waited = co_await wait(kToastTime, stop);
  if (!waited) co_return;
  // A newer toast keeps its own full time.
  if (counts->generation == generation) toast.set(std::nullopt);
}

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

VNode render_notifications(const NotificationsProps& props) {
  auto links = props.links;
  auto& tasks = core::use_tasks();
  auto toast = core::use_signal(std::optional<state::Notification>());
  auto counts = core::use_first([&] {
    return std::make_shared<ToastCounts>(
        ToastCounts{.handled = links->store->notifications_added.peek(), .generation = 0});
  });

  // New notices: only the newest toasts, however many came at once.
  core::use_effect([links, toast, counts, tasks = &tasks] {
    const state::GlobalStore& store = *links->store;
    const std::uint64_t added = store.notifications_added.get();
    if (added <= counts->handled) return core::Cleanup{};
    counts->handled = added;
    const auto& list = store.notifications.peek();
    if (list.empty()) return core::Cleanup{};
    const state::Notification& newest = list.back();
    if (!store.main_window_focused.peek() && links->desktop != nullptr) {
      post_desktop_notice(*links->desktop, newest.message);
    }
    toast.set(newest);
    const std::uint64_t generation = ++counts->generation;
    tasks->spawn([wait = links->wait, toast, counts, generation](std::stop_token stop) {
      return hide_toast_later(wait, toast, counts, generation, stop);
    });
    return core::Cleanup{};
  });

  std::vector<VNode> parts;
  if (const auto& shown = toast.get()) parts.push_back(toast_view(*shown).key("toast"));
  return core::fragment(std::move(parts));
}

}  // namespace

const core::FunctionComponent<NotificationsProps> notifications{"notifications",
                                                                render_notifications};

std::string notification_level_class(state::NotificationLevel level) {
  switch (level) {
    case state::NotificationLevel::info:
      return "notification-info";
    case state::NotificationLevel::warning:
      return "notification-warning";
    case state::NotificationLevel::error:
      return "notification-error";
  }
  return "notification-info";
}

}  // namespace qv::ui::windows
