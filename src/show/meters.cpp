/*
 * Runs the meter loop and, in the `always` mode, counts one viewer for it, with a flag recording
 * whether that viewer still has to be removed.
 */
#include "show/meters.h"

#include <chrono>

#include "playback/meter_loop.h"

namespace qv::show {

MeterLoop::MeterLoop(state::GlobalStore& store, platform::audio::Hosts& hosts,
                     playback::Scheduler& scheduler, playback::MeterViewers& viewers,
                     MeterViewing viewing)
    : scheduler_(scheduler), viewers_(viewers), sink_(store, hosts), viewing_(viewing) {}

MeterLoop::~MeterLoop() {
  if (counted_) viewers_.remove();
}

void MeterLoop::start(const runtime::Executor& ui) {
  // Counting before the task starts lets the first pass see the viewer already; the flag keeps a
  // second start from adding another.
  if (viewing_ == MeterViewing::always && !counted_) {
    viewers_.add();
    counted_ = true;
  }
  task_.start(ui, [this](std::stop_token stop) {
    return playback::meter_loop(scheduler_, viewers_, sink_, std::chrono::steady_clock::now, stop);
  });
  viewers_.wake().notify_one();
}

runtime::Task<void> MeterLoop::stop() {
  auto stopping = task_.stop();
  co_await std::move(stopping);
  if (counted_) viewers_.remove();
  counted_ = false;
}

}  // namespace qv::show
