// Failures of console control that are ours rather than the socket layer's.
// They travel as boost::system::error_code beside Asio's own errors, so one
// error text ("{}" in the log lines) serves both.
#pragma once

#include <boost/system/error_code.hpp>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace qv::control {

enum class ControlError : std::uint8_t {
  invalid_port = 1,  // a port text that is not a number from 0 to 65535
  no_addresses,      // the host resolved to nothing usable
  host_not_found,    // an empty host: never read as "this machine"
  line_break,        // CR or LF inside a telnet login or command line
  nothing_written,   // a write that accepted no bytes
};

std::string_view user_text(ControlError e);

const boost::system::error_category& control_category();

inline boost::system::error_code make_error_code(ControlError e) {
  return {static_cast<int>(e), control_category()};
}

}  // namespace qv::control

template <>
struct boost::system::is_error_code_enum<qv::control::ControlError> : std::true_type {};
