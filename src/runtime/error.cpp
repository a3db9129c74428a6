#include "runtime/error.h"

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
  return "unknown runtime error";
}

}  // namespace qv::runtime
