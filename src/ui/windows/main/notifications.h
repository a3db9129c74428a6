// The notices the store collects, as the user sees them: a bell in the
// status bar whose list shows every notice, newest first, with "Clear", and
// whose badge counts the notices added since the list was last open; a
// toast at the bottom of the main window for the newest notice, held 4 s (a
// newer notice restarts the 4 s); and, while the main window lacks the
// focus, a desktop notice too.
//
//   start.append(notifications(NotificationsProps{links}).key("notifications"));
//
// What is new is told by the store's count of notices ever added, not by the
// list's length, which stops growing at state::kMaxNotifications. Notices
// present at mount neither toast nor count.
//
// Layout: "notification-bell" holding the bell (a popup button whose panel
// opens upwards, away from the window's bottom edge) and, when some are
// unseen, the "notification-badge" with their number; then the toast
// "notification-toast {level}" holding a "label" with the message, while one
// shows. List rows are "horizontal notification-row {level}": a "label
// notification-time" with the local "%H:%M:%S" and a "label" with the
// message.
//
// UI thread only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "platform/shell/notifications.h"
#include "runtime/error.h"
#include "runtime/task.h"
#include "runtime/timer.h"
#include "state/global_store.h"
#include "state/notification.h"
#include "ui/core/component.h"

namespace qv::ui::windows {

inline constexpr std::chrono::seconds kToastTime{4};

// Waits `duration`; an error when `stop` fired first.
using ToastWait =
    std::function<runtime::Task<runtime::Result<void>>(runtime::Clock::duration, std::stop_token)>;

// What the notices act on. Everything outlives the component.
struct NotificationsLinks {
  std::shared_ptr<state::GlobalStore> store;
  // Desktop notices while the main window lacks the focus; none: toasts only.
  platform::shell::DesktopNotifications* desktop = nullptr;
  // How a toast waits its time; a test's fake clock replaces it.
  ToastWait wait = [](runtime::Clock::duration d, std::stop_token stop) {
    return runtime::sleep_for(d, std::move(stop));
  };
};

struct NotificationsProps {
  std::shared_ptr<const NotificationsLinks> links;
  bool operator==(const NotificationsProps&) const = default;
};

extern const core::FunctionComponent<NotificationsProps> notifications;

// The local time of day as "%H:%M:%S", hours 00 to 23.
std::string notification_time_text(const state::LocalDateTime& time);
// "notification-info", "notification-warning", "notification-error".
std::string notification_level_class(state::NotificationLevel level);

}  // namespace qv::ui::windows
