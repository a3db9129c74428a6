/*
 * Draws a dropdown with one option per fade curve and turns the chosen text back into a curve.
 * Rendering gets its text from fade_curve_label and a choice goes through fade_curve_from_label to
 * the caller's onchange, so both directions rest on the same label table.
 */
#include "ui/windows/track_audio/fade_curve_dropdown.h"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "ui/widgets/dropdown.h"

namespace qv::ui::windows::track_audio {
namespace {

// The index of a label is the numeric value of its curve, so reordering one side alone would swap
// curves.
constexpr std::array<std::string_view, 4> kLabels = {"Equal Power", "Linear", "Exponential",
                                                     "S Curve"};

core::VNode render_fade_curve_dropdown(const FadeCurveDropdownProps& props) {
  std::vector<widgets::DropdownOption> options;
  for (auto label : kLabels) options.emplace_back(label, label);
  return widgets::dropdown(widgets::DropdownProps{
      .options = std::move(options),
      .value = std::string(fade_curve_label(props.curve)),
      .onchange =
          [&props](const std::string& value, const std::string&) {
            if (auto curve = fade_curve_from_label(value)) props.onchange(*curve);
          },
  });
}

}  // namespace

std::string_view fade_curve_label(model::FadeCurve curve) {
  const auto index = static_cast<std::size_t>(curve);
  // A value past the table shows the first label instead of reading out of bounds.
  return index < kLabels.size() ? kLabels[index] : kLabels[0];
}

std::optional<model::FadeCurve> fade_curve_from_label(std::string_view label) {
  for (std::size_t i = 0; i < kLabels.size(); ++i) {
    if (kLabels[i] == label) return static_cast<model::FadeCurve>(i);
  }
  return std::nullopt;
}

const core::FunctionComponent<FadeCurveDropdownProps> fade_curve_dropdown{
    "fade_curve_dropdown", render_fade_curve_dropdown};

}  // namespace qv::ui::windows::track_audio
