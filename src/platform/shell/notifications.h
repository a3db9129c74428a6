// System notifications: org.freedesktop.Notifications.Notify on the session
// bus, asynchronous, so the UI thread never waits for the server.
//
//   DbusNotifications n;
//   n.notify("Saved <b>show</b>", [](std::optional<std::string> error) {
//     if (error) log::warn("system notification failed:", {{"error", *error}});
//   });
//
// The application name and the summary are "Quorvelle"; the body is text,
// escaped for the server's markup. UI thread; `done` runs there, once.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace qv::platform::shell {

inline constexpr const char* kNotificationTitle = "Quorvelle";

// Reports none on success, else the error's text.
using NotifyDone = std::function<void(std::optional<std::string> error)>;

class DesktopNotifications {
 public:
  virtual ~DesktopNotifications() = default;
  virtual void notify(std::string body, NotifyDone done) = 0;
};

class DbusNotifications final : public DesktopNotifications {
 public:
  void notify(std::string body, NotifyDone done) override;
};

}  // namespace qv::platform::shell
