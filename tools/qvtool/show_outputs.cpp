/*
 * Makes devices on the Virtual host for the project outputs that name one, then reports on the
 * project's devices as JSON events. Both reports look devices up by playback::device_key, so
 * outputs sharing a device share a key, and both hold the scheduler's lock while they read its
 * manager. Outputs with an empty type or device are left out of the reports.
 */
#include "qvtool/show_outputs.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/audio/virtual_host.h"
#include "playback/multiplex.h"

namespace qvtool {

namespace {

namespace audio = qv::platform::audio;
namespace playback = qv::playback;

constexpr std::string_view kVirtualPrefix = "virtual:";

// The WAV file of a device, always directly inside `dir`: the uid comes from
// the project file, so a separator in it becomes "_" and "." or ".." cannot
// name a folder.
std::filesystem::path wav_path_in(const std::filesystem::path& dir, std::string_view uid) {
  // The uid "../a" gives ".._a.wav" and ".." gives "...wav", both plain file names. A NUL is
  // replaced too, since it would end the path early in system calls that take C strings.
  std::string name(uid);
  std::replace(name.begin(), name.end(), '/', '_');
  std::replace(name.begin(), name.end(), '\0', '_');
  return dir / (name + ".wav");
}

}  // namespace

void make_virtual_devices(const qv::model::Project& project, audio::Hosts& hosts,
                          const std::optional<std::filesystem::path>& wav_dir) {
  for (const auto& output : project.outputs) {
    if (output.type != audio::VirtualHost::kName || !output.device.starts_with(kVirtualPrefix))
      continue;
    // The prefix is dropped here, so "virtual:show" is added as "show".
    const std::string uid = output.device.substr(kVirtualPrefix.size());
    std::optional<std::filesystem::path> wav;
    if (wav_dir) wav = wav_path_in(*wav_dir, uid);
    // Samples are captured only when there is a WAV path to write them to.
    hosts.virtual_host().add_device(
        {.uid = uid,
         .name = output.name,
         .configs = {{2, 44100, 96000, audio::SampleType::f32, 64, 8192}},
         .pacing = audio::Pacing::real_time,
         .capture = wav ? audio::Capture::memory : audio::Capture::none,
         .wav_path = wav});
  }
}

qv::runtime::Task<void> report_outputs(const qv::model::Project& project,
                                       playback::Scheduler& scheduler, Print print) {
  // Device key → output names, in project order of first use.
  std::vector<std::pair<std::string, std::vector<std::string>>> wanted;
  // Outputs A and B on one device and C on another give two entries, [A, B] and [C], so a device
  // gets one line however many outputs use it.
  for (const auto& output : project.outputs) {
    if (output.type.empty() || output.device.empty()) continue;
    const std::string key = playback::device_key(output);
    auto it = std::ranges::find(wanted, key, &decltype(wanted)::value_type::first);
    // insert returns the new entry's position, which stays usable even if the vector had to
    // reallocate.
    if (it == wanted.end()) it = wanted.insert(wanted.end(), {key, {}});
    it->second.push_back(output.name);
  }
  auto locking = scheduler.lock.lock();
  auto guard = co_await std::move(locking);
  // Without the lock nothing is printed, not even no_outputs.
  if (!guard) co_return;
  std::size_t opened = 0;
  for (const auto& [key, names] : wanted) {
    const playback::Multiplex* mux = scheduler.manager.multiplex(key);
    if (mux != nullptr) {
      ++opened;
      print({{"event", "output_open"}, {"multiplex", key}, {"rate_hz", mux->sample_rate_hz()}});
    } else {
      print({{"event", "output_unavailable"}, {"multiplex", key}, {"outputs", names}});
    }
  }
  // Also reached when no output names a device: the list is then empty and this is the only line.
  if (opened == 0) {
    print({{"event", "no_outputs"}, {"message", "no output of the project is available"}});
  }
}

qv::runtime::Task<void> report_frames(const qv::model::Project& project,
                                      playback::Scheduler& scheduler, Print print) {
  auto locking = scheduler.lock.lock();
  auto guard = co_await std::move(locking);
  if (!guard) co_return;
  // Starts as an object so that with no device open the event carries {} and not null.
  nlohmann::json frames = nlohmann::json::object();
  for (const auto& output : project.outputs) {
    if (output.type.empty() || output.device.empty()) continue;
    const std::string key = playback::device_key(output);
    // Devices that are not open are left out; a second output on the same device just writes its
    // key again.
    if (const playback::Multiplex* mux = scheduler.manager.multiplex(key))
      frames[key] = mux->frame_clock();
  }
  print({{"event", "frames"}, {"outputs", frames}});
}

}  // namespace qvtool
