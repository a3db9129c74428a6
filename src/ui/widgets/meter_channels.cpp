#include "ui/widgets/meter_channels.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace qv::ui::widgets {
namespace {

using core::el;
using core::VNode;

// A device's bars are drawn again on every publish that moves one of them,
// 20 times a second per device, so each bar is built with as few moves and
// allocations as the builder allows: children appended in place, and the
// channels collected in one reserved list that a fragment takes whole
// (appending to the element would grow its list channel by channel).
VNode channel_node(std::string cover_style, bool clip) {
  VNode track = el("div").attr("class", "meter-track");
  track.append(el("div").attr("class", "meter-cover").style(std::move(cover_style)));
  VNode node = el("div").attr("class", "meter-channel");
  node.append(std::move(track));
  node.append(el("div").attr("class", meter_clip_class(clip)));
  return node;
}

// The covers' texts of the last render, by channel: a publish moves few of
// a device's bars, and the others keep their text rather than format it
// again.
struct CoverTexts {
  std::vector<float> levels;
  std::vector<std::string> styles;
};

VNode render_meter_channels(const MeterChannelsProps& props) {
  auto& covers = core::use_first([] { return CoverTexts{}; });
  const std::size_t count = props.channel_meters.size();
  covers.levels.resize(count, std::numeric_limits<float>::quiet_NaN());
  covers.styles.resize(count);
  std::vector<VNode> channels;
  channels.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const playback::ChannelMeter& channel = props.channel_meters[i];
    // NaN never equals itself, so a NaN level is formatted each time.
    if (covers.levels[i] != channel.level) {
      covers.levels[i] = channel.level;
      covers.styles[i] = meter_cover_style(channel.level);
    }
    channels.push_back(channel_node(covers.styles[i], channel.clip));
  }
  VNode node = el("div").attr("class", "meter-channels");
  node.append(core::fragment(std::move(channels)));
  return node;
}

}  // namespace

std::string meter_cover_style(float level) {
  const double shown = std::isnan(level) ? 0.0 : std::clamp(static_cast<double>(level), 0.0, 1.0);
  // "width: 100.0%" at most, so the text stays within the string's own
  // buffer and formatting allocates nothing.
  std::array<char, 16> text{'w', 'i', 'd', 't', 'h', ':', ' '};
  constexpr std::size_t kPrefix = 7;
  const auto end = std::to_chars(text.data() + kPrefix, text.data() + text.size() - 1,
                                 (1.0 - shown) * 100.0, std::chars_format::fixed, 1)
                       .ptr;
  *end = '%';
  return std::string(text.data(), end + 1);
}

std::string meter_clip_class(bool clip) {
  return clip ? "meter-clip lit" : "meter-clip ";
}

const core::FunctionComponent<MeterChannelsProps> meter_channels{"meter_channels",
                                                                 render_meter_channels};

}  // namespace qv::ui::widgets
