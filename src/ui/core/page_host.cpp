/*
 * Turns a PageError into a short fixed English phrase, with "unknown" for a value that is none of
 * the enumerators.
 */
#include "ui/core/page_host.h"

namespace qv::ui::core {

std::string_view describe(PageError e) {
  switch (e) {
    case PageError::closed:
      return "page closed";
    case PageError::no_element:
      return "element not in the page";
    case PageError::script_failed:
      return "script failed";
    case PageError::cancelled:
      return "cancelled";
  }
  return "unknown";
}

}  // namespace qv::ui::core
