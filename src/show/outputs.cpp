#include "show/outputs.h"

namespace qv::show {

OutputLoop::OutputLoop(state::GlobalStore& store, platform::audio::Hosts& hosts,
                       playback::Scheduler& scheduler)
    : opener_(hosts), loop_(store, hosts, pool_, opener_, scheduler) {}

void OutputLoop::start(const runtime::Executor& ui) {
  task_.start(ui, [this](std::stop_token stop) { return loop_.run(stop); });
}

}  // namespace qv::show
