/*
 * Maps each runtime error to a fixed text and passes escaped exceptions to the log.
 */
#include "runtime/error.h"

#include "platform/log.h"

namespace qv::runtime {

std::string_view user_text(Error e) {
  switch (e) {
    case Error::closed:
      return "channel closed";
    case Error::empty:
      return "nothing to receive";
    case Error::cancelled:
      return "cancelled";
    case Error::timed_out:
      return "timed out";
    case Error::lagged:
      return "missed values";
    case Error::failed:
      return "task failed";
  }
  // Reached only by a value outside the enumerators; without a default case, compilers can warn
  // about an unhandled one.
  return "unknown runtime error";
}

void log_escaped_exception(std::string_view where, std::string_view what) {
  log::error("exception escaped", {{"in", where}, {"error", what}});
}

}  // namespace qv::runtime
