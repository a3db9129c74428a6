// The bars of one output device: per channel a track whose unlit share a
// cover hides, and a clip lamp after it.
//
//   row.append(meter_channels(MeterChannelsProps{device.channels}).key("channels"));
//
// Layout: "meter-channels" > per channel "meter-channel" > "meter-track" >
// "meter-cover" (style "width: 25.0%" for a level of 0.75), then the lamp
// "meter-clip lit" while clipping, else "meter-clip ". A publish that moves a
// bar changes that cover's style and nothing else. UI thread only.
#pragma once

#include <string>
#include <vector>

#include "playback/meter_loop.h"
#include "ui/core/component.h"

namespace qv::ui::widgets {

struct MeterChannelsProps {
  std::vector<playback::ChannelMeter> channel_meters;
  // Element by element, so a device whose bars did not move is not drawn
  // again.
  bool operator==(const MeterChannelsProps&) const = default;
};

// "width: " + (1 - level) × 100 with one decimal + "%"; a level outside 0…1
// is clamped first and NaN counts as silence.
std::string meter_cover_style(float level);
// "meter-clip lit" or "meter-clip ".
std::string meter_clip_class(bool clip);

extern const core::FunctionComponent<MeterChannelsProps> meter_channels;

}  // namespace qv::ui::widgets
