/*
 * Builds log texts by filling "{}" patterns. describe() visits the device variant and formats its
 * fields with fill(), passing text fields through debug_quoted() first.
 */
#include "control/log_format.h"

#include <string_view>
#include <variant>

#include "platform/quoted_text.h"

namespace qv::control {
// One pass from left to right. Inserted values are not scanned again, so a "{}" inside a command
// stays as it is. Surplus values are ignored, and a "{}" with no value left is copied literally.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  auto value = values.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // At the last character compare() sees a single character, which cannot match, so no bounds
    // check is needed.
    if (pattern.compare(i, 2, "{}") == 0 && value != values.end()) {
      out += *value++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

std::string debug_quoted(std::string_view text) {
  return platform::quoted_text(text, platform::EscapeDigits::shortest);
}

namespace {

// std::visit needs an overload for each alternative of DeviceType, so a new device kind fails to
// compile until it is described here.
struct Describe {
  std::string operator()(const model::NoDevice&) const { return "None"; }
  std::string operator()(const model::GrandMA2Config& c) const {
    // The password is never passed to fill(); the marker is part of the pattern.
    return fill("GrandMA2 { ip: {}, user: {}, pass: <redacted> }",
                {debug_quoted(c.ip), debug_quoted(c.user)});
  }
  std::string operator()(const model::GrandMA3Config& c) const {
    return fill("GrandMA3 { ip: {}, port: {} }", {debug_quoted(c.ip), debug_quoted(c.port)});
  }
  std::string operator()(const model::BehringerConfig& c) const {
    return fill(
        "BehringerWing { ip: {}, osc_play: {}, osc_stop: {}, osc_next: {}, osc_prev: {}, "
        "osc_transport: {} }",
        {debug_quoted(c.ip), debug_quoted(c.osc_play), debug_quoted(c.osc_stop),
         debug_quoted(c.osc_next), debug_quoted(c.osc_prev), c.osc_transport ? "true" : "false"});
  }
  std::string operator()(const model::AllenHeathSQConfig& c) const {
    return fill("AllenHeathSQ { ip: {}, midi_transport: {} }",
                {debug_quoted(c.ip), c.midi_transport ? "true" : "false"});
  }
  std::string operator()(const model::OscConfig& c) const {
    return fill("OSC { ip: {}, port: {} }", {debug_quoted(c.ip), debug_quoted(c.port)});
  }
};

}  // namespace

std::string describe(const model::DeviceType& type) {
  return std::visit(Describe{}, type);
}

}  // namespace qv::control
