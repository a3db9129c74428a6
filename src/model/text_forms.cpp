/*
 * Converts durations, booleans, enumeration values and console commands to and from their file
 * texts. Enumerations go through name tables in both directions, with the position in the table as
 * the value. Duration and boolean readers return a TextFormFailure made by fail, which user_text
 * turns into the message; enumeration and command readers return an empty optional instead. No
 * state is kept between calls.
 */
#include "model/text_forms.h"

#include <charconv>
#include <cstdlib>
#include <limits>
#include <vector>

#include "model/ui_values.h"

namespace qv::model {

namespace {

// Scans the table and casts the matching index to the enumeration, so a table must list its names
// in enumerator order: "Linear" at index 1 of kFadeCurveNames gives FadeCurve::Linear. Reordering
// either side alone would change what files mean.
template <typename E, std::size_t N>
std::optional<E> parse_name(std::string_view text, const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i) {
    if (text == names[i]) return static_cast<E>(i);
  }
  return std::nullopt;
}

// Copies the subject, so the failure stays valid after the parsed text is gone.
std::unexpected<TextFormFailure> fail(TextFormError error, std::string_view subject) {
  return std::unexpected(TextFormFailure{error, std::string(subject)});
}

// "0." + fraction digits as a float. None when the text does not read;
// infinity when it overflows (the caller rejects it as out of range).
std::optional<double> read_fraction(std::string_view fraction) {
  // The prefix makes the digits a complete number: "5" reads as 0.5, "5e1" as 5, and an empty
  // fraction as 0. A sign directly after the point stops the match early and is rejected below.
  std::string text = "0.";
  text.append(fraction);
  double value = 0.0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  // Tested before the range error, so an extreme number followed by stray characters counts as
  // unreadable, not as out of range.
  if (ptr != end) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // The grammar matched in full, so only the magnitude is extreme; strtod
    // says which way (huge, or a value that rounds to 0).
    return std::strtod(text.c_str(), nullptr);
  }
  if (ec != std::errc()) return std::nullopt;
  return value;
}

// An optional single "+" then ASCII digits only, within 64 bits.
std::optional<std::uint64_t> read_clock_field(std::string_view field) {
  // Only one plus is removed; a second one fails the digit test below.
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  if (field.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  // A field too large for 64 bits also ends here, so 18446744073709551616 hours is reported as
  // invalid hours, not as a duration out of range.
  if (ec != std::errc() || ptr != field.data() + field.size()) return std::nullopt;
  return value;
}

}  // namespace

// Each text ends in a colon and a space because the subject is appended directly. With no default
// case, compilers can warn when a new enumerator has no text.
std::string_view user_text(TextFormError error) {
  switch (error) {
    case TextFormError::invalid_duration_format:
      return "invalid duration format: ";
    case TextFormError::invalid_hours:
      return "invalid hours: ";
    case TextFormError::invalid_minutes:
      return "invalid minutes: ";
    case TextFormError::invalid_seconds:
      return "invalid seconds: ";
    case TextFormError::invalid_fractional_seconds:
      return "invalid fractional seconds: ";
    case TextFormError::duration_out_of_range:
      return "duration out of range: ";
    case TextFormError::invalid_boolean:
      return "invalid boolean string: ";
  }
  return "";
}

std::string user_text(const TextFormFailure& failure) {
  std::string text(user_text(failure.error));
  text += failure.subject;
  return text;
}

// Cuts to whole 100 ns steps without rounding: 1234 ns past the second becomes 12 and is written
// as ".0000012". The seven-digit padding keeps the place value.
std::string format_duration_xml(Duration d) {
  std::string text = format_duration(d);
  if (d.subsec_nanos() >= 100) {
    text += '.';
    append_zero_padded(text, d.subsec_nanos() / 100, 7);
  }
  return text;
}

// Splits at the first point, then reads the fraction before the clock fields, so a text that is
// bad in both parts reports the fraction. That failure quotes the whole text, while the later ones
// quote just the part before the point.
std::expected<Duration, TextFormFailure> parse_duration(std::string_view text) {
  std::string_view clock = text;
  double fraction = 0.0;
  if (const auto point = text.find('.'); point != std::string_view::npos) {
    clock = text.substr(0, point);
    const auto value = read_fraction(text.substr(point + 1));
    if (!value) return fail(TextFormError::invalid_fractional_seconds, text);
    fraction = *value;
  }

  std::vector<std::string_view> fields;
  std::size_t from = 0;
  while (true) {
    const auto colon = clock.find(':', from);
    // For the last field colon is npos, and substr cuts the oversized length to the end of the
    // text.
    fields.push_back(clock.substr(from, colon - from));
    if (colon == std::string_view::npos) break;
    from = colon + 1;
  }
  // Empty text yields one empty field and so fails here as a bad format.
  if (fields.size() != 3) return fail(TextFormError::invalid_duration_format, clock);

  constexpr std::array<TextFormError, 3> kFieldErrors = {
      TextFormError::invalid_hours, TextFormError::invalid_minutes, TextFormError::invalid_seconds};
  std::array<std::uint64_t, 3> values{};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto value = read_clock_field(fields[i]);
    if (!value) return fail(kFieldErrors[i], clock);
    values[i] = *value;
  }

  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const auto [hours, minutes, seconds] = values;
  // Checked before multiplying, since unsigned products would wrap silently. The sums below are
  // tested against the room left in 64 bits for the same reason. Fields above 59 simply add up:
  // "0:90:75" gives 5400 + 75 = 5475 seconds.
  if (hours > kMax / 3600 || minutes > kMax / 60) {
    return fail(TextFormError::duration_out_of_range, clock);
  }
  std::uint64_t total = hours * 3600;
  if (minutes * 60 > kMax - total) return fail(TextFormError::duration_out_of_range, clock);
  total += minutes * 60;
  if (seconds > kMax - total) return fail(TextFormError::duration_out_of_range, clock);
  total += seconds;

  // The fraction may exceed one second through its exponent: "0:0:1.5e1" gives 1 + 5 = 6 seconds.
  // An infinite fraction is refused here, as is a total that rounds up to 2^64 as a double, such
  // as the largest 64-bit value.
  const auto d = Duration::from_seconds_f64(static_cast<double>(total) + fraction);
  if (!d) return fail(TextFormError::duration_out_of_range, clock);
  return *d;
}

std::expected<Duration, TextFormFailure> parse_duration_opt(std::string_view text) {
  if (text.empty()) return Duration();
  return parse_duration(text);
}

std::string_view format_bool(bool value) {
  return value ? "True" : "False";
}

std::expected<bool, TextFormFailure> parse_bool(std::string_view text) {
  if (text == "True" || text == "true" || text == "TRUE") return true;
  if (text == "False" || text == "false" || text == "FALSE") return false;
  return fail(TextFormError::invalid_boolean, text);
}

// This and the overloads below index without a range check, so the value must be a declared
// enumerator.
std::string_view to_text(Trigger value) {
  return kTriggerNames[static_cast<std::size_t>(value)];
}
std::string_view to_text(GoMode value) {
  return kGoModeNames[static_cast<std::size_t>(value)];
}
std::string_view to_text(FadeCurve value) {
  return kFadeCurveNames[static_cast<std::size_t>(value)];
}
std::string_view to_text(OutputMix value) {
  return kOutputMixNames[static_cast<std::size_t>(value)];
}

std::optional<Trigger> parse_trigger(std::string_view text) {
  return parse_name<Trigger>(text, kTriggerNames);
}
std::optional<GoMode> parse_go_mode(std::string_view text) {
  return parse_name<GoMode>(text, kGoModeNames);
}
std::optional<FadeCurve> parse_fade_curve(std::string_view text) {
  return parse_name<FadeCurve>(text, kFadeCurveNames);
}
std::optional<OutputMix> parse_output_mix(std::string_view text) {
  return parse_name<OutputMix>(text, kOutputMixNames);
}

std::string_view label(GoMode mode) {
  // Indexed by GoMode value like kGoModeNames, but separate from it, so display wording can change
  // without affecting the names that files hold.
  static constexpr std::array<std::string_view, 7> kLabels = {
      "Select Cue",           "Play Cue",       "Stop Cue",     "Stop All Cues",
      "Stop All Cues Before", "Timecode Start", "Timecode Stop"};
  return kLabels[static_cast<std::size_t>(mode)];
}

std::optional<Command> parse_command(std::string_view family, std::string_view type,
                                     std::string_view value, std::string_view value2,
                                     Duration duration) {
  if (family == "GrandMa") {
    if (type == "Custom") return GrandMa{GrandMaCustom{std::string(value)}};
    if (type == "CustomDuration") {
      return GrandMa{GrandMaCustomDuration{std::string(value), std::string(value2), duration}};
    }
    // A known family with an unknown type still gives a command, but an empty one: the values and
    // the duration are dropped. The other families below do the same, AllenHeath accepting "Midi"
    // where the rest accept "Custom".
    return GrandMa{GrandMaCustom{}};
  }
  if (family == "Behringer") {
    return Behringer{type == "Custom" ? std::string(value) : std::string()};
  }
  if (family == "AllenHeath") {
    return AllenHeath{type == "Midi" ? std::string(value) : std::string()};
  }
  // The original family name is not kept, so a command read as "Osc" is written back as "Resolume"
  // by to_command_text.
  if (family == "Resolume" || family == "Osc" || family == "ChamSys") {
    return Resolume{type == "Custom" ? std::string(value) : std::string()};
  }
  return std::nullopt;
}

// Family and type are views of string literals and stay valid indefinitely; the command texts are
// copied, so the result does not depend on the command's lifetime.
CommandText to_command_text(const Command& command) {
  struct Visitor {
    CommandText operator()(const GrandMa& c) const {
      if (const auto* custom = std::get_if<GrandMaCustom>(&c.command)) {
        return {"GrandMa", "Custom", custom->command, std::nullopt, std::nullopt};
      }
      // std::get throws if another alternative is held, so a further grandMA form would need its
      // own branch before this line.
      const auto& timed = std::get<GrandMaCustomDuration>(c.command);
      return {"GrandMa", "CustomDuration", timed.command, timed.command2, timed.duration};
    }
    CommandText operator()(const Behringer& c) const {
      return {"Behringer", "Custom", c.command, std::nullopt, std::nullopt};
    }
    CommandText operator()(const AllenHeath& c) const {
      return {"AllenHeath", "Midi", c.command, std::nullopt, std::nullopt};
    }
    CommandText operator()(const Resolume& c) const {
      return {"Resolume", "Custom", c.command, std::nullopt, std::nullopt};
    }
  };
  // The visitor must accept every alternative of Command, so a new command type does not compile
  // until it has an overload here.
  return std::visit(Visitor{}, command);
}

}  // namespace qv::model
