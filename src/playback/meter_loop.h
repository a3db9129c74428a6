// The meter loop: turns the raw channel peaks of every open multiplex
// into the levels and clip marks the meter views show, writes them to the
// store only when something visible changed, and warns now and then when
// an output clips.
//
//   StoreMeters sink{*store, hosts};                  // the store side
//   MeterViewers viewers;                             // the session's
//   co_spawn(ui, meter_loop(scheduler, viewers, sink), …);  // runs until `stop`
//   viewers.add();                                    // a meter view opens
//
// Levels use a 60 dB scale: 1.0 is full scale, 0.0 is -60 dB or silence.
// A shown level falls by at most 0.8 of the scale per second (48 dB/s), so a
// burst followed by silence fades out in 1.25 s whatever the polling period.
// A peak above 1.0 marks its channel `clip` for 1.5 s.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "playback/multiplex_manager.h"
#include "playback/playback_host.h"
#include "runtime/notifier.h"
#include "runtime/task.h"

namespace qv::playback {

struct ChannelMeter {
  float level = 0.0f;  // 0.0 to 1.0
  bool clip = false;   // above full scale within the last 1.5 s

  friend bool operator==(const ChannelMeter&, const ChannelMeter&) = default;
};

struct DeviceMeter {
  std::string device;  // the multiplex's device id text
  std::string name;    // display name
  std::vector<ChannelMeter> channels;

  friend bool operator==(const DeviceMeter&, const DeviceMeter&) = default;
};

// One multiplex's peaks: the largest absolute sample per channel since the
// previous take.
struct DevicePeaks {
  std::string device;
  std::vector<float> peaks;
};

// Every multiplex's peaks in the map's order, each reset as it is read.
// Scheduler locked.
std::vector<DevicePeaks> take_peaks(MultiplexManager& manager);

namespace meters {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds kFastPeriod = 50ms;   // while a view looks
inline constexpr std::chrono::milliseconds kSlowPeriod = 500ms;  // while none does
inline constexpr std::chrono::milliseconds kClipHold = 1500ms;
// Clipping is told again only after this much quiet, so a hot show does
// not bury the operator in notices.
inline constexpr std::chrono::seconds kClipNoticeGap = 30s;
inline constexpr double kScaleDb = 60.0;
inline constexpr double kFallPerSecond = 0.8;  // of the scale

}  // namespace meters

// The meter views currently active. A view adds itself when it becomes
// active, which wakes the loop so it does not sleep out a slow period, and
// removes itself when it goes inactive or away. Any thread.
class MeterViewers {
 public:
  void add() {
    count_.fetch_add(1, std::memory_order_relaxed);
    wake_.notify_one();
  }
  void remove() { count_.fetch_sub(1, std::memory_order_relaxed); }
  std::int32_t count() const { return count_.load(std::memory_order_relaxed); }
  runtime::Notifier& wake() { return wake_; }

 private:
  std::atomic<std::int32_t> count_{0};
  runtime::Notifier wake_;
};

// The level a peak shows before any fall: 20·log10(peak) on the 60 dB
// scale, 0 for silence, clamped to 0..1.
float meter_level(float peak);

// What the loop uses of the store. UI thread.
class MeterSink {
 public:
  virtual ~MeterSink() = default;
  virtual const std::vector<DeviceMeter>& device_meters() const = 0;
  virtual void set_device_meters(std::vector<DeviceMeter> meters) = 0;
  virtual void notify(NoticeLevel level, std::string text) = 0;
  // The name of the first device with this id in the store's device lists
  // (every host's, then the bridge instances); none when it is not listed.
  virtual std::optional<std::string> listed_name(std::string_view device) const = 0;
  // The name the audio device layer gives the id; the id itself when the
  // layer does not know it. May ask the sound server.
  virtual std::string resolve_name(std::string_view device) = 0;
};

// The loop's memory across passes, keyed by device id. UI thread.
class MeterState {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  explicit MeterState(Instant start) : previous_(start) {}

  // One pass over freshly taken peaks at `now`: the rows in device id
  // order, with clip notices posted through `sink`.
  std::vector<DeviceMeter> step(std::vector<DevicePeaks> peaks, Instant now, MeterSink& sink);

 private:
  std::string display_name(const std::string& device, MeterSink& sink);

  Instant previous_;
  std::map<std::string, std::vector<std::optional<Instant>>, std::less<>> clip_until_;
  std::map<std::string, std::vector<float>, std::less<>> levels_;
  std::map<std::string, std::string, std::less<>> names_;
  std::map<std::string, Instant, std::less<>> last_clip_notice_;
};

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

// One pass: take the peaks under the scheduler's lock, step, and write the
// rows when they differ from the sink's. UI thread.
runtime::Task<void> meter_pass(Scheduler& sched, MeterState& state, MeterSink& sink,
                               const SteadyNow& now);

// The loop: a pass after every 50 ms while a view is active, 500 ms while
// none is, or at once on a wake-up. Runs until `stop` fires. UI thread.
runtime::Task<void> meter_loop(Scheduler& sched, MeterViewers& viewers, MeterSink& sink,
                               SteadyNow now = std::chrono::steady_clock::now,
                               std::stop_token stop = {});

}  // namespace qv::playback
