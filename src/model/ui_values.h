// Interface settings the settings file stores, and the clock text rows show
// for track lengths and times.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/duration.h"

namespace qv::model {

enum class UiSize : std::uint8_t { Tiny, Small, Normal };
enum class CueTextVisibility : std::uint8_t { Show, Hide, Dynamic };

// The settings file writes and reads the bare variant names.
inline constexpr std::array<std::string_view, 3> kUiSizeNames = {"Tiny", "Small", "Normal"};
inline constexpr std::array<std::string_view, 3> kCueTextVisibilityNames = {"Show", "Hide",
                                                                            "Dynamic"};
std::string_view to_text(UiSize value);
std::string_view to_text(CueTextVisibility value);
std::optional<UiSize> parse_ui_size(std::string_view text);
std::optional<CueTextVisibility> parse_cue_text_visibility(std::string_view text);

// "HH:MM:SS" of the whole seconds; hours do not wrap at 24 and the fraction
// is dropped.
std::string format_duration(Duration d);

// Appends value in decimal with leading zeros up to min_digits digits.
void append_zero_padded(std::string& out, std::uint64_t value, std::size_t min_digits);

}  // namespace qv::model
