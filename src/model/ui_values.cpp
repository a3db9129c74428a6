/*
 * Converts two interface settings to and from their stored names and formats durations as clock
 * text. Both directions share one name table per setting, whose order must match the enumerators,
 * since an enumerator's value is its index there.
 */
#include "model/ui_values.h"

namespace qv::model {

std::string_view to_text(UiSize value) {
  return kUiSizeNames[static_cast<std::size_t>(value)];
}
std::string_view to_text(CueTextVisibility value) {
  return kCueTextVisibilityNames[static_cast<std::size_t>(value)];
}

std::optional<UiSize> parse_ui_size(std::string_view text) {
  // The match is exact, case included: "tiny" gives nullopt.
  for (std::size_t i = 0; i < kUiSizeNames.size(); ++i) {
    if (text == kUiSizeNames[i]) return static_cast<UiSize>(i);
  }
  return std::nullopt;
}

std::optional<CueTextVisibility> parse_cue_text_visibility(std::string_view text) {
  for (std::size_t i = 0; i < kCueTextVisibilityNames.size(); ++i) {
    if (text == kCueTextVisibilityNames[i]) return static_cast<CueTextVisibility>(i);
  }
  return std::nullopt;
}

void append_zero_padded(std::string& out, std::uint64_t value, std::size_t min_digits) {
  const std::string digits = std::to_string(value);
  // The test keeps the unsigned difference from wrapping; 123 hours stay "123".
  if (digits.size() < min_digits) out.append(min_digits - digits.size(), '0');
  out += digits;
}

std::string format_duration(Duration d) {
  const std::uint64_t s = d.seconds();
  std::string text;
  append_zero_padded(text, s / 3600, 2);
  text += ':';
  append_zero_padded(text, (s % 3600) / 60, 2);
  text += ':';
  append_zero_padded(text, s % 60, 2);
  return text;
}

}  // namespace qv::model
