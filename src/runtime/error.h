// Outcomes of the runtime's waits, channels and tasks. Every wait returns
// Result<T>; nothing in the runtime throws for these.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

namespace qv::runtime {

enum class Error : std::uint8_t {
  closed,     // the other end is gone (or the primitive was destroyed)
  empty,      // a try_ receive found nothing waiting
  cancelled,  // the wait's stop token fired, or the task was aborted
  timed_out,  // a timeout ran out first
  lagged,     // a broadcast receiver missed values; the next receive gives the newest
  failed,     // a task ended by throwing
};

template <class T>
using Result = std::expected<T, Error>;

std::string_view user_text(Error e);

// Logs at ERROR an exception that escaped a spawned task or a blocking-pool
// job, which otherwise ends as Error::failed with nothing said; `what` is
// its text. Any thread.
void log_escaped_exception(std::string_view where, std::string_view what);

}  // namespace qv::runtime
