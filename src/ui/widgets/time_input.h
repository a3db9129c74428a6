// The field for a length of time: a text field (text_input.h) that shows a duration compactly
// ("1:02:03.4") and reads back what the user types in a forgiving way: every
// edit reports a duration at once, an unreadable text reports zero.
// It reports durations through `onchange` and shows the value it is given
// back. UI thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/duration.h"
#include "ui/core/component.h"
#include "ui/core/vnode.h"

namespace qv::ui::widgets {

namespace time_input {

// "" for zero; "s", "m:ss" or "h:mm:ss" (hours not wrapped), with "." and
// the whole milliseconds less their trailing zeros when there are any.
std::string format_duration(model::Duration value);
// Keeps the ASCII digits, the first two colons and the first point.
std::string sanitize(std::string_view text);
// "s", "m:s" or "h:m:s", each an unsigned integer (an optional "+"), with an
// optional decimal fraction after a point; minutes and seconds unlimited.
// Exact decimal arithmetic, rounded to the nearest nanosecond (ties to
// even). Zero for anything unreadable, including 2^64 seconds or more.
model::Duration parse_duration_flexible(std::string_view text);

struct TimeInputProps {
  model::Duration value{};
  core::Callback<void(model::Duration)> onchange{};
  bool operator==(const TimeInputProps&) const = default;
};

core::VNode render_time_input(const TimeInputProps& props);
inline const core::FunctionComponent<TimeInputProps> time_input{"time_input", render_time_input};

}  // namespace time_input

}  // namespace qv::ui::widgets
