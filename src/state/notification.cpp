/*
 * Stamps a moment with the UTC offset in force and later turns the pair into a time of day without
 * asking for the time zone again.
 */
#include "state/notification.h"

#include <ctime>

namespace qv::state {

LocalDateTime LocalDateTime::now() {
  LocalDateTime t;
  t.instant = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(t.instant);
  std::tm local{};
  // If the conversion fails, the offset stays zero and the time shows as UTC.
  if (localtime_r(&seconds, &local)) t.utc_offset = std::chrono::seconds(local.tm_gmtoff);
  return t;
}

std::chrono::seconds LocalDateTime::local_time_of_day() const {
  // 23:30 UTC with an offset of 3600 s becomes 00:30, as the floor to whole days drops the date.
  auto local = std::chrono::floor<std::chrono::seconds>(instant.time_since_epoch()) + utc_offset;
  auto day = std::chrono::floor<std::chrono::days>(local);
  return local - day;
}

}  // namespace qv::state
