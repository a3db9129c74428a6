#include "qvtool/show_outputs.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio/virtual_host.h"
#include "playback/multiplex_manager.h"
#include "runtime/asio.h"

namespace qvtool {

namespace {

namespace audio = qv::platform::audio;
namespace playback = qv::playback;

constexpr std::string_view kVirtualPrefix = "virtual:";

}  // namespace

ShowOutputs::ShowOutputs(qv::state::GlobalStore& store, audio::Hosts& hosts,
                         std::optional<std::filesystem::path> wav_dir, Print print)
    : store_(store),
      hosts_(hosts),
      wav_dir_(std::move(wav_dir)),
      print_(std::move(print)),
      opener_(hosts),
      loop_(store, hosts, pool_, opener_) {}

void ShowOutputs::make_virtual_devices() {
  for (const auto& output : store_.project.peek().outputs) {
    if (output.type != audio::VirtualHost::kName || !output.device.starts_with(kVirtualPrefix))
      continue;
    const std::string uid = output.device.substr(kVirtualPrefix.size());
    std::optional<std::filesystem::path> wav;
    if (wav_dir_) wav = *wav_dir_ / (uid + ".wav");
    hosts_.virtual_host().add_device(
        {.uid = uid,
         .name = output.name,
         .configs = {{2, 44100, 96000, audio::SampleType::f32, 64, 8192}},
         .pacing = audio::Pacing::real_time,
         .capture = wav ? audio::Capture::memory : audio::Capture::none,
         .wav_path = wav});
  }
}

qv::runtime::Task<void> ShowOutputs::report_first_pass() {
  // Device key → output names, in project order of first use.
  std::vector<std::pair<std::string, std::vector<std::string>>> wanted;
  for (const auto& output : store_.project.peek().outputs) {
    if (output.type.empty() || output.device.empty()) continue;
    const std::string key = playback::device_key(output);
    auto it = std::ranges::find(wanted, key, &decltype(wanted)::value_type::first);
    if (it == wanted.end()) it = wanted.insert(wanted.end(), {key, {}});
    it->second.push_back(output.name);
  }
  auto& sched = playback::scheduler();
  auto guard = co_await sched.lock.lock();
  if (!guard) co_return;
  std::size_t opened = 0;
  for (const auto& [key, names] : wanted) {
    const playback::OutputEngine* engine = sched.manager.engine(key);
    if (engine != nullptr) {
      ++opened;
      print_({{"event", "output_open"}, {"multiplex", key}, {"rate_hz", engine->sample_rate_hz()}});
    } else {
      print_({{"event", "output_unavailable"}, {"multiplex", key}, {"outputs", names}});
    }
  }
  if (opened == 0) {
    print_({{"event", "no_outputs"}, {"message", "no output of the project is available"}});
  }
}

qv::runtime::Task<void> ShowOutputs::open() {
  make_virtual_devices();
  co_await loop_.run_once();
  co_await report_first_pass();
  done_ = false;
  // The loop's own first pass follows at once; a device that opened in ours
  // is simply kept.
  qv::runtime::asio::co_spawn(co_await qv::runtime::asio::this_coro::executor,
                              loop_.run(stop_.get_token()),
                              [this](std::exception_ptr) { done_ = true; });
}

}  // namespace qvtool
