/*
 * Runs the meter loop without a window and turns the device meters held in the store into JSON.
 * Starting registers a viewer, spawns the loop on the UI executor and then wakes it. Stopping is
 * only a request: the loop uses the sink and its handler writes done_, so the object must outlive
 * the handler's run.
 */
#include "qvtool/show_meters.h"

#include <exception>

#include "playback/meter_loop.h"
#include "playback/multiplex_manager.h"

namespace qvtool {

namespace playback = qv::playback;

ShowMeters::ShowMeters(qv::state::GlobalStore& store, qv::platform::audio::Hosts& hosts)
    : store_(store), sink_(store, hosts) {}

ShowMeters::~ShowMeters() {
  if (viewing_) playback::meters::viewers().fetch_sub(1, std::memory_order_relaxed);
}

void ShowMeters::start(const qv::runtime::Executor& ui) {
  // However often start() is called, the viewer is counted once, matching the single decrement in
  // the destructor.
  if (!viewing_) playback::meters::viewers().fetch_add(1, std::memory_order_relaxed);
  viewing_ = true;
  done_ = false;
  // The completion handler runs whether the loop returns or throws, so done_ is set in both cases.
  qv::runtime::asio::co_spawn(
      ui,
      playback::meter_loop(playback::scheduler(), sink_, std::chrono::steady_clock::now,
                           stop_.get_token()),
      [this](std::exception_ptr) { done_ = true; });
  playback::meters::wake().notify_one();
}

void ShowMeters::stop() {
  stop_.request_stop();
}

nlohmann::json ShowMeters::rows() const {
  nlohmann::json devices = nlohmann::json::array();
  for (const playback::DeviceMeter& meter : store_.device_meters.peek()) {
    nlohmann::json levels = nlohmann::json::array();
    nlohmann::json clips = nlohmann::json::array();
    for (const playback::ChannelMeter& channel : meter.channels) {
      // Both arrays grow together, so levels[i] and clips[i] belong to the same channel.
      levels.push_back(channel.level);
      clips.push_back(channel.clip);
    }
    devices.push_back(
        {{"device", meter.device}, {"name", meter.name}, {"levels", levels}, {"clips", clips}});
  }
  return {{"event", "meters"}, {"devices", devices}};
}

}  // namespace qvtool
