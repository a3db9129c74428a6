// Text forms of record values as the project and settings files hold them:
// durations, booleans, enumeration names, go-action labels and console
// commands.
//
// Readers return the exact message texts that a failed load reports, via
// user_text(); nothing is repaired and no default replaces a bad text.
//
//   auto d = parse_duration("01:02:03.5");          // 1 h 2 min 3.5 s
//   format_duration_xml(*d);                         // "01:02:03.5000000"
//   parse_duration("aa:00:00").error()               // "invalid hours: aa:00:00"
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "model/duration.h"
#include "model/fade_curve.h"
#include "model/output.h"
#include "model/track.h"

namespace qv::model {

enum class TextFormError : std::uint8_t {
  invalid_duration_format,
  invalid_hours,
  invalid_minutes,
  invalid_seconds,
  invalid_fractional_seconds,
  duration_out_of_range,
  invalid_boolean,
};

// A failed read: what went wrong and the text the message quotes.
struct TextFormFailure {
  TextFormError error;
  std::string subject;

  friend bool operator==(const TextFormFailure&, const TextFormFailure&) = default;
};

// The message's leading part, e.g. "invalid hours: ".
std::string_view user_text(TextFormError error);
// The whole message: leading part followed by the quoted text.
std::string user_text(const TextFormFailure& failure);

// "HH:MM:SS" (hours as wide as needed), then ".", seven digits of 100 ns
// when at least 100 ns remain beyond the second.
std::string format_duration_xml(Duration d);
// Reads "H:M:S[.fraction]"; any number of fraction digits and an exponent
// are accepted. Minutes and seconds may exceed 59.
std::expected<Duration, TextFormFailure> parse_duration(std::string_view text);
// As parse_duration, but the empty text is the zero duration.
std::expected<Duration, TextFormFailure> parse_duration_opt(std::string_view text);

// "True" / "False", as the project file writes most booleans.
std::string_view format_bool(bool value);
// "True", "true", "TRUE", "False", "false", "FALSE"; nothing else.
std::expected<bool, TextFormFailure> parse_bool(std::string_view text);

// Enumeration names, in value order. Readers compare byte for byte and list
// these in their unknown-variant error.
inline constexpr std::array<std::string_view, 4> kTriggerNames = {
    "AfterPreviousWithDelay", "ImmediateWithDelay", "WithPreviousWithDelay", "AtMarker"};
inline constexpr std::array<std::string_view, 7> kGoModeNames = {
    "SelectCue",         "PlayCue",       "StopCue",     "StopAllCues",
    "StopAllCuesBefore", "TimecodeStart", "TimecodeStop"};
inline constexpr std::array<std::string_view, 4> kFadeCurveNames = {"EqualPower", "Linear",
                                                                    "Exponential", "SCurve"};
inline constexpr std::array<std::string_view, 2> kOutputMixNames = {"Stereo", "Mono"};

std::string_view to_text(Trigger value);
std::string_view to_text(GoMode value);
std::string_view to_text(FadeCurve value);
std::string_view to_text(OutputMix value);
std::optional<Trigger> parse_trigger(std::string_view text);
std::optional<GoMode> parse_go_mode(std::string_view text);
std::optional<FadeCurve> parse_fade_curve(std::string_view text);
std::optional<OutputMix> parse_output_mix(std::string_view text);

// What the interface shows for a go action, e.g. "Stop All Cues Before".
std::string_view label(GoMode mode);

// A control track's command from its five file attributes. Never fails: an
// unknown family (case counts) gives no command. The "Osc" and "ChamSys"
// families of older files read as Resolume.
std::optional<Command> parse_command(std::string_view family, std::string_view type,
                                     std::string_view value, std::string_view value2,
                                     Duration duration);

// The attributes the project writer writes for a command; value2 and
// duration only for a grandMA command with a duration.
struct CommandText {
  std::string_view family;
  std::string_view type;
  std::string value;
  std::optional<std::string> value2;
  std::optional<Duration> duration;
};
CommandText to_command_text(const Command& command);

}  // namespace qv::model
