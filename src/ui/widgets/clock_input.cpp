/*
 * Turns typed text into a time of day and back, and renders the field that uses both. Focus copies
 * the formatted value into a pending text, each input event replaces that with the cleaned text
 * and reports the time parsed from it, and focus leaving drops the pending text. While pending is
 * empty the field shows props.value, so the caller has to store what onchange reports for the
 * entry to stay.
 */
#include "ui/widgets/clock_input.h"

#include <algorithm>
#include <cstdint>
#include <variant>

#include "ui/widgets/number_text.h"

namespace qv::ui::widgets {
namespace {

std::string clock_two_digits(std::uint64_t n) {
  std::string text = std::to_string(n);
  return n < 10 ? "0" + text : text;
}

}  // namespace

namespace clock_input {

// Characters other than digits are dropped and only the first colon counts, so "1:2:3" becomes
// "1:23" and "9:3x45" becomes "9:34".
std::string process_input(std::string_view text) {
  const auto first_digits = [](std::string_view part, std::size_t n) {
    std::string out;
    for (char c : part) {
      if (out.size() == n) break;
      if (is_ascii_digit(c)) out += c;
    }
    return out;
  };
  if (const auto colon = text.find(':'); colon != std::string_view::npos) {
    return first_digits(text.substr(0, colon), 2) + ":" + first_digits(text.substr(colon + 1), 2);
  }
  std::string d = first_digits(text, 4);
  // Up to two digits get no colon, so one that was just deleted does not come back: "12:" with its
  // colon erased stays "12".
  if (d.size() < 3) return d;
  return d.substr(0, 2) + ":" + d.substr(2);
}

std::optional<model::Duration> parse_clock(std::string_view text) {
  text = trim_ascii_space(text);
  if (text.empty()) return model::Duration::zero();
  std::string_view hours_text;
  std::string_view minutes_text;
  if (const auto colon = text.find(':'); colon != std::string_view::npos) {
    hours_text = text.substr(0, colon);
    minutes_text = text.substr(colon + 1);
  } else if (text.size() <= 2) {
    hours_text = text;
  } else if (text.size() <= 4) {
    hours_text = text.substr(0, 2);
    minutes_text = text.substr(2);
  } else {
    return std::nullopt;
  }
  // A side left empty counts as 0, so "12:" is 12:00 and ":5" is 00:05, while a side that
  // parse_unsigned rejects makes the whole text unreadable.
  const auto hours =
      hours_text.empty() ? std::optional<std::uint64_t>(0) : parse_unsigned(hours_text);
  const auto minutes =
      minutes_text.empty() ? std::optional<std::uint64_t>(0) : parse_unsigned(minutes_text);
  if (!hours || !minutes) return std::nullopt;
  // Capped before multiplying, so a huge number cannot overflow the product: "930" splits into 93
  // and 0, giving 23:00 or 82800 seconds.
  return model::Duration::from_seconds(std::min<std::uint64_t>(*hours, 23) * 3600 +
                                       std::min<std::uint64_t>(*minutes, 59) * 60);
}

std::string format_clock(model::Duration value) {
  const std::uint64_t secs = value.seconds();
  // The cap touches the hours alone: 91800 seconds, 25 h 30 min, shows "23:30".
  return clock_two_digits(std::min<std::uint64_t>(secs / 3600, 23)) + ":" +
         clock_two_digits(secs / 60 % 60);
}

core::VNode render_clock_input(const ClockInputProps& props) {
  const core::OwnedSignal<std::optional<std::string>> pending =
      core::use_signal<std::optional<std::string>>(std::nullopt);
  const std::optional<std::string>& shown = pending.get();
  return core::el("input")
      .attr("class", "text-center")
      .attr("style", "width: 5ch")
      .attr("placeholder", "HH:MM")
      .prop("value", shown ? *shown : format_clock(props.value), core::PropMode::always)
      .on(core::EventType::focus,
          [&props, pending](const core::PageEvent&) { pending.set(format_clock(props.value)); })
      .on(core::EventType::input,
          [&props, pending](const core::PageEvent& e) {
            const auto* field = std::get_if<core::TextEvent>(&e.detail);
            std::string text = process_input(field ? field->value : std::string());
            const auto time = parse_clock(text);
            pending.set(std::move(text));
            if (time) props.onchange(*time);
          })
      .on(core::EventType::focusout, [&props, pending](const core::PageEvent&) {
        // Parsed before pending is cleared, since text may refer to the signal's own value. The
        // report below is made even if nothing was typed.
        const auto& text = pending.peek();
        const auto time = text ? parse_clock(*text) : std::nullopt;
        pending.set(std::nullopt);
        props.onchange(time.value_or(model::Duration::zero()));
      });
}

}  // namespace clock_input

}  // namespace qv::ui::widgets
