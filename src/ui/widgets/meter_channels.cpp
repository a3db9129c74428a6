#include "ui/widgets/meter_channels.h"

#include <algorithm>
#include <cmath>

#include "ui/widgets/fixed_decimal.h"

namespace qv::ui::widgets {
namespace {

using core::el;
using core::VNode;

VNode render_meter_channels(const MeterChannelsProps& props) {
  auto channels = el("div").attr("class", "meter-channels");
  for (const auto& channel : props.channel_meters) {
    channels.append(el("div")
                        .attr("class", "meter-channel")
                        .child(el("div")
                                   .attr("class", "meter-track")
                                   .child(el("div")
                                              .attr("class", "meter-cover")
                                              .style(meter_cover_style(channel.level))))
                        .child(el("div").attr("class", meter_clip_class(channel.clip))));
  }
  return channels;
}

}  // namespace

std::string meter_cover_style(float level) {
  const double shown = std::isnan(level) ? 0.0 : std::clamp(static_cast<double>(level), 0.0, 1.0);
  return "width: " + fixed_decimal((1.0 - shown) * 100.0, 1) + "%";
}

std::string meter_clip_class(bool clip) {
  return clip ? "meter-clip lit" : "meter-clip ";
}

const core::FunctionComponent<MeterChannelsProps> meter_channels{"meter_channels",
                                                                 render_meter_channels};

}  // namespace qv::ui::widgets
