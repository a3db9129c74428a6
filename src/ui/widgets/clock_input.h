// The field for a time of day, "HH:MM". It keeps its own pending text while
// focused, formats digits as they are typed ("123" shows "12:3"), reports
// each readable entry and, when focus leaves, the time once more (00:00 for
// an unreadable one). It reports durations since midnight through
// `onchange` and shows the value it is given back. UI thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/duration.h"
#include "ui/core/component.h"
#include "ui/core/vnode.h"

namespace qv::ui::widgets {

namespace clock_input {

// What the field shows while typing: "hh:mm" from the first two digits on
// each side of a colon, else the first four digits with a colon after two.
std::string process_input(std::string_view text);
// A time of day from "h", "hh", "hhm", "hhmm" or "h:m"; hours above 23 and
// minutes above 59 are taken as 23 and 59; an empty text is 00:00.
std::optional<model::Duration> parse_clock(std::string_view text);
// "HH:MM" of a time since midnight, hours capped at 23.
std::string format_clock(model::Duration value);

struct ClockInputProps {
  model::Duration value{};
  core::Callback<void(model::Duration)> onchange{};
  bool operator==(const ClockInputProps&) const = default;
};

core::VNode render_clock_input(const ClockInputProps& props);
inline const core::FunctionComponent<ClockInputProps> clock_input{"clock_input",
                                                                  render_clock_input};

}  // namespace clock_input

}  // namespace qv::ui::widgets
