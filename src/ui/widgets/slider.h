// The horizontal level control: a native range input inside a touch
// wrapper.
//
// The value moves only when the user grabs the thumb: a mouse or pen press
// more than 14 px from the thumb's centre is refused in the page during the
// event (the page-side "slider_thumb" behaviour reads the measured width and
// percent from two data attributes), and a touch more than 30 px away
// scrolls the page instead. On touch screens the wrapper drags by itself.
// While dragging the widget shows its own drag value; no value passes the
// cap (the limit, when given, else max), and values are never rounded.
//
//   default_slider({.value = volume, .min = 0, .max = 1, .onchange = set_volume})
//
// UI thread only.
#pragma once

#include <optional>
#include <string>

#include "ui/core/component.h"
#include "ui/core/vnode.h"

namespace qv::ui::widgets {

struct DefaultSliderProps {
  double value = 0;
  double min = 0;
  double max = 1;
  // An upper bound below max that no drag passes; the track still spans min
  // to max.
  std::optional<double> limit{};
  core::Callback<void(double)> onchange{};
  bool operator==(const DefaultSliderProps&) const = default;
};

// The thumb's geometry, as the stylesheet draws it.
inline constexpr double kSliderThumbWidthPx = 22;
inline constexpr double kSliderPointerReachPx = 14;
inline constexpr double kSliderTouchReachPx = 30;

// (min(shown, cap) - min) / (max - min) * 100; 0 when that is not a number
// (max = min).
double slider_percent(double shown, double cap, double min, double max);
// "--slider-fill: 50.0%".
std::string slider_fill_style(double percent);
// The thumb's centre from the wrapper's left edge.
double slider_thumb_center(double width, double percent);

core::VNode render_default_slider(const DefaultSliderProps& props);
inline const core::FunctionComponent<DefaultSliderProps> default_slider{"default_slider",
                                                                        render_default_slider};

}  // namespace qv::ui::widgets
