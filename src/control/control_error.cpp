/*
 * Gives each console-control error its text and wraps the texts in one error category, so a
 * ControlError held in an error_code yields the same words through message().
 */
#include "control/control_error.h"

#include <string>

namespace qv::control {

std::string_view user_text(ControlError e) {
  switch (e) {
    case ControlError::invalid_port:
      return "invalid port value";
    case ControlError::no_addresses:
      return "no addresses to send data to";
    case ControlError::host_not_found:
      return "failed to lookup address information: empty host name";
    case ControlError::line_break:
      return "a line break in the login or command would start another telnet line";
    case ControlError::nothing_written:
      return "failed to write whole buffer";
  }
  // Reached only for a number that names no enumerator, such as the 0 of an empty code.
  return "unknown control error";
}

namespace {

class Category final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "qv.control"; }
  std::string message(int value) const override {
    return std::string(user_text(static_cast<ControlError>(value)));
  }
};

}  // namespace

const boost::system::error_category& control_category() {
  // Categories without an id compare by address, so every caller must get this one object.
  static const Category category;
  return category;
}

}  // namespace qv::control
