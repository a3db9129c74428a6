// What the popups share of measuring: a usable client rectangle and the
// window's inner size as the page answers it.
#pragma once

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>

#include "ui/core/page_host.h"

namespace qv::ui::widgets {

inline bool finite_rect(const core::Rect& r) {
  return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) &&
         std::isfinite(r.height);
}

// Answers [innerWidth, innerHeight].
inline constexpr std::string_view kWindowSizeScript =
    "return [window.innerWidth, window.innerHeight];";

// The reply of kWindowSizeScript as (width, height); none unless it is a
// pair of numbers.
inline std::optional<std::pair<double, double>> window_size_of(const nlohmann::json& answer) {
  if (!answer.is_array() || answer.size() != 2 || !answer[0].is_number() ||
      !answer[1].is_number()) {
    return std::nullopt;
  }
  return std::pair{answer[0].get<double>(), answer[1].get<double>()};
}

}  // namespace qv::ui::widgets
