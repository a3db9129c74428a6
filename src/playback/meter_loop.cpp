/*
 * Feeds the level meters: each round waits for a period or a wake-up, collects the peaks of the
 * open devices under the scheduler's lock, and turns them into rows for the sink. MeterState
 * carries bar levels, clip deadlines, notice times and resolved names from one round to the next,
 * keyed by device. The sink is called after the lock has been released.
 */
#include "playback/meter_loop.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "runtime/timer.h"

namespace qv::playback {

std::vector<DevicePeaks> take_peaks(MultiplexManager& manager) {
  std::vector<DevicePeaks> taken;
  taken.reserve(manager.multiplexes.size());
  for (const auto& [key, mux] : manager.multiplexes)
    taken.push_back({mux->device(), mux->take_peaks()});
  return taken;
}

float meter_level(float peak) {
  if (!(peak > 0.0f)) return 0.0f;  // silence, and NaN
  // The scale is linear in decibels: a peak of 1.0 is 0 dB and fills the bar, and -kScaleDb or
  // less leaves it empty. Peaks above 1.0 stay at full; step marks them as clipped.
  const double db = std::max(20.0 * std::log10(static_cast<double>(peak)), -meters::kScaleDb);
  return static_cast<float>(std::clamp((db + meters::kScaleDb) / meters::kScaleDb, 0.0, 1.0));
}

std::string MeterState::display_name(const std::string& device, MeterSink& sink) {
  // A listed name is used without being cached, so a changed one shows on the next step. The cache
  // spares repeated calls to resolve_name for unlisted devices.
  if (auto listed = sink.listed_name(device)) return *std::move(listed);
  if (auto known = names_.find(device); known != names_.end()) return known->second;
  std::string resolved = sink.resolve_name(device);
  names_.emplace(device, resolved);
  return resolved;
}

std::vector<DeviceMeter> MeterState::step(std::vector<DevicePeaks> peaks, Instant now,
                                          MeterSink& sink) {
  // Gives the rows a steady order by device, so that meter_pass can compare them with the previous
  // ones.
  std::ranges::stable_sort(peaks, std::less<>{}, &DevicePeaks::device);

  // A device that closed and opens again starts afresh.
  auto listed = [&](std::string_view device) {
    return std::ranges::find(peaks, device, &DevicePeaks::device) != peaks.end();
  };
  const auto gone = [&](const auto& entry) { return !listed(entry.first); };
  std::erase_if(clip_until_, gone);
  std::erase_if(levels_, gone);
  std::erase_if(names_, gone);
  std::erase_if(last_clip_notice_, gone);

  // Scaled by the time passed, not by the number of steps, so bars fall equally fast at the fast
  // and the slow period.
  const float fall = static_cast<float>(meters::kFallPerSecond *
                                        std::chrono::duration<double>(now - previous_).count());
  previous_ = now;

  std::vector<std::string> names;
  names.reserve(peaks.size());
  for (const DevicePeaks& device : peaks) names.push_back(display_name(device.device, sink));

  std::vector<DeviceMeter> rows;
  rows.reserve(peaks.size());
  std::vector<std::pair<std::size_t, std::size_t>> clipped;  // row, channel from 1
  for (std::size_t d = 0; d < peaks.size(); ++d) {
    const DevicePeaks& device = peaks[d];
    auto& deadlines = clip_until_[device.device];
    auto& levels = levels_[device.device];
    // Grows but does not shrink, so the channel indices used below are in range; a new channel has
    // no deadline yet.
    if (deadlines.size() < device.peaks.size()) deadlines.resize(device.peaks.size());
    if (levels.size() < device.peaks.size()) levels.resize(device.peaks.size(), 0.0f);

    DeviceMeter row{device.device, names[d], {}};
    row.channels.reserve(device.peaks.size());
    bool marked = false;
    for (std::size_t i = 0; i < device.peaks.size(); ++i) {
      const float peak = device.peaks[i];
      // Exactly 1.0 does not count as clipping. Each further clipped peak extends the hold.
      if (peak > 1.0f) {
        deadlines[i] = now + meters::kClipHold;
        // Records the first clipping channel of a device, so it gets one notice per step, while
        // the other channels still show their mark.
        if (!marked) clipped.emplace_back(d, i + 1);
        marked = true;
      }
      // Bars rise at once and fall gradually: at 0.8 with a fall of 0.1, a new level of 0.3 shows
      // 0.7.
      levels[i] = std::max(meter_level(peak), levels[i] - fall);
      row.channels.push_back({levels[i], deadlines[i].has_value() && *deadlines[i] > now});
    }
    rows.push_back(std::move(row));
  }

  for (const auto& [d, channel] : clipped) {
    const std::string& device = peaks[d].device;
    auto last = last_clip_notice_.find(device);
    // A suppressed notice leaves the stored time alone, so steady clipping is reported again once
    // the gap has passed.
    if (last != last_clip_notice_.end() && now - last->second <= meters::kClipNoticeGap) continue;
    last_clip_notice_.insert_or_assign(device, now);
    sink.notify(NoticeLevel::warning,
                "Output clipping on " + rows[d].name + " channel " + std::to_string(channel));
  }
  return rows;
}

runtime::Task<void> meter_pass(Scheduler& sched, MeterState& state, MeterSink& sink,
                               const SteadyNow& now) {
  std::vector<DevicePeaks> peaks;
  {
    auto guard = co_await sched.lock.lock();
    // Without the lock the pass ends and the shown meters stay as they are.
    if (!guard) co_return;
    peaks = take_peaks(sched.manager);
  }
  auto rows = state.step(std::move(peaks), now(), sink);
  // An idle or silent show leaves the store alone, so the views stay still.
  if (rows != sink.device_meters()) sink.set_device_meters(std::move(rows));
}

// The scheduler, viewers and sink are held by reference across suspensions, so they must outlive
// the task.
runtime::Task<void> meter_loop(Scheduler& sched, MeterViewers& viewers, MeterSink& sink,
                               SteadyNow now, std::stop_token stop) {
  MeterState state(now());
  while (!stop.stop_requested()) {
    // Chosen afresh each round; a wake-up ends a slow wait early, so a new viewer need not sit it
    // out.
    const auto period = viewers.count() > 0 ? meters::kFastPeriod : meters::kSlowPeriod;
    // A named wait: g++ 12 destroys temporaries inside a co_await twice.
    auto waiting = runtime::with_timeout(
        period,
        [&viewers](std::stop_token wait_stop) { return viewers.wake().notified(wait_stop); }, stop);
    (void)co_await std::move(waiting);
    // The wait ends alike on timeout, wake-up or stop, so this check keeps a pass from running
    // after a stop.
    if (stop.stop_requested()) break;
    auto pass = meter_pass(sched, state, sink, now);
    co_await std::move(pass);
  }
}

}  // namespace qv::playback
