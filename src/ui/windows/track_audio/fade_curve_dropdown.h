// The chooser of a fade curve, shared by the audio track pane (both fades)
// and the go track pane (the stop fade).
//
//   fade_curve_dropdown(FadeCurveDropdownProps{
//       .curve = audio.fadeincurve,
//       .onchange = [](model::FadeCurve c) { ... write it ... },
//   })
//
// The options are "Equal Power", "Linear", "Exponential", "S Curve" (value
// = label), in the order of the curves. A choice maps back by exact text;
// any other text calls nothing. UI thread only.
#pragma once

#include <optional>
#include <string_view>

#include "model/fade_curve.h"
#include "ui/core/component.h"

namespace qv::ui::windows::track_audio {

std::string_view fade_curve_label(model::FadeCurve curve);
// Only the four labels, matched exactly.
std::optional<model::FadeCurve> fade_curve_from_label(std::string_view label);

struct FadeCurveDropdownProps {
  model::FadeCurve curve = model::FadeCurve::EqualPower;
  core::Callback<void(model::FadeCurve)> onchange{};
  bool operator==(const FadeCurveDropdownProps&) const = default;
};

extern const core::FunctionComponent<FadeCurveDropdownProps> fade_curve_dropdown;

}  // namespace qv::ui::windows::track_audio
