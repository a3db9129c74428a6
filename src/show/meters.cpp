#include "show/meters.h"

#include <chrono>

#include "playback/meter_loop.h"

namespace qv::show {

namespace meters = playback::meters;

MeterLoop::MeterLoop(state::GlobalStore& store, platform::audio::Hosts& hosts,
                     playback::Scheduler& scheduler, MeterViewing viewing)
    : scheduler_(scheduler), sink_(store, hosts), viewing_(viewing) {}

MeterLoop::~MeterLoop() {
  if (counted_) meters::viewers().fetch_sub(1, std::memory_order_relaxed);
}

void MeterLoop::start(const runtime::Executor& ui) {
  if (viewing_ == MeterViewing::always && !counted_) {
    meters::viewers().fetch_add(1, std::memory_order_relaxed);
    counted_ = true;
  }
  task_.start(ui, [this](std::stop_token stop) {
    return playback::meter_loop(scheduler_, sink_, std::chrono::steady_clock::now, stop);
  });
  meters::wake().notify_one();
}

runtime::Task<void> MeterLoop::stop() {
  auto stopping = task_.stop();
  co_await std::move(stopping);
  if (counted_) meters::viewers().fetch_sub(1, std::memory_order_relaxed);
  counted_ = false;
}

}  // namespace qv::show
