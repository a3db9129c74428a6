// How console texts and control devices appear in log lines. Texts are
// quoted with control characters escaped, so a command cannot forge a log
// line; a device shows its kind and every field except the grandMA2
// password, which goes nowhere but to the desk itself.
//
//   log::warn(fill("SQ: not valid MIDI hex, not sent: {}", {debug_quoted(text)}));
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "model/control_device.h"

namespace qv::control {

// `pattern` with each "{}" replaced by the next value, in order.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values);

// The text in double quotes, with quotes, backslashes and control characters
// escaped: a "b" and a line feed give "a \"b\"\n".
std::string debug_quoted(std::string_view text);

// GrandMA2 { ip: "10.0.0.5", user: "op", pass: <redacted> }
std::string describe(const model::DeviceType& type);

}  // namespace qv::control
