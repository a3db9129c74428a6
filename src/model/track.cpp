#include "model/track.h"

#include <algorithm>
#include <cmath>

namespace qv::model {

float VolumeAutomation::gain_at(float time_s) const {
  if (points.empty()) return 1.0f;
  float gain_db = 0.0f;
  if (points.size() == 1 || time_s <= points.front().position_s) {
    gain_db = points.front().gain_db;
  } else if (time_s >= points.back().position_s) {
    gain_db = points.back().gain_db;
  } else {
    // First point not before time_s. Points from a file may be unsorted or
    // NaN, so keep the pair inside the list whatever the search returns.
    const auto found =
        std::lower_bound(points.begin(), points.end(), time_s,
                         [](const AutomationPoint& p, float t) { return p.position_s < t; });
    const auto after = std::clamp(found, points.begin() + 1, points.end() - 1);
    const AutomationPoint& a = *(after - 1);
    const AutomationPoint& c = *after;
    const float f = c.position_s > a.position_s
                        ? (time_s - a.position_s) / (c.position_s - a.position_s)
                        : 0.0f;
    gain_db = a.gain_db + (c.gain_db - a.gain_db) * f;
  }
  return std::pow(10.0f, gain_db / 20.0f);
}

}  // namespace qv::model
