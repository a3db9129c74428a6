// The four timecode frame rates and their fixed facts. The clock arithmetic
// built on them belongs to the timecode subsystem.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace qv::model {

enum class FrameRate : std::uint8_t { Fps24, Fps25, Fps2997Df, Fps30 };

inline constexpr std::array<std::string_view, 4> kFrameRateTexts = {"24", "25", "29.97 DF", "30"};
// Frames per second at which frames really pass.
inline constexpr std::array<double, 4> kFrameRateRealFps = {24.0, 25.0, 30000.0 / 1001.0, 30.0};
// Frames per labelled second: the frames field counts up to this.
inline constexpr std::array<std::uint32_t, 4> kFrameRateNominalFps = {24, 25, 30, 30};

// The text written to the project file and shown in the settings.
constexpr std::string_view to_text(FrameRate rate) {
  return kFrameRateTexts[static_cast<std::size_t>(rate)];
}
constexpr double real_fps(FrameRate rate) {
  return kFrameRateRealFps[static_cast<std::size_t>(rate)];
}
constexpr std::uint32_t nominal_fps(FrameRate rate) {
  return kFrameRateNominalFps[static_cast<std::size_t>(rate)];
}
// Drop-frame skips frame labels 0 and 1 at most minute starts.
constexpr bool is_drop_frame(FrameRate rate) {
  return rate == FrameRate::Fps2997Df;
}
// Separator written before the frames field of a timecode text.
constexpr char frames_separator(FrameRate rate) {
  return is_drop_frame(rate) ? ';' : ':';
}

}  // namespace qv::model
