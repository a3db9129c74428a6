// A user-facing event for the bell list and the toasts.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace qv::state {

enum class NotificationLevel : std::uint8_t { info = 0, warning = 1, error = 2 };

// A moment as the user's clock showed it: the instant plus the UTC offset in
// force then, so the list can show local "%H:%M:%S" later.
struct LocalDateTime {
  std::chrono::system_clock::time_point instant;
  std::chrono::seconds utc_offset{0};

  static LocalDateTime now();
  // The wall-clock time of day in the local zone of that moment.
  std::chrono::seconds local_time_of_day() const;

  friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

struct Notification {
  std::string message;
  LocalDateTime time;
  NotificationLevel level = NotificationLevel::info;

  friend bool operator==(const Notification&, const Notification&) = default;
};

}  // namespace qv::state
