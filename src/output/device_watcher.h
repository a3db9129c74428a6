// Tells the application when audio devices appear or disappear and when a
// host's default input or output device changes. A thread takes a snapshot of
// the devices of every available host whenever a host reports a change,
// compares it with the previous one and sends one event per difference. While
// a host cannot report (no sound server answers, so none can say when one
// comes back), it asks again every 2 s instead; an idle show asks nothing.
//
//   auto [tx, rx] = runtime::unbounded_channel<AudioDeviceEvent>();
//   AudioDeviceWatcher watcher(hosts, std::move(tx));   // keep it for as long as events matter
//   … rx.recv() on a worker …
//
// Devices present at start are not reported. A host whose enumeration fails
// keeps its previous devices and defaults for that poll (logged), so a
// passing failure is never reported as every device removed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/audio/audio_host.h"
#include "runtime/mpsc.h"

namespace qv::output {

struct AudioDevice {
  std::string id;    // id text: host key, ':' and the host's uid
  std::string name;  // the id text when the description cannot be read
  std::optional<std::string> detail;
  // Largest channel count of its output configurations, 0 when none can be
  // read. Filled by the device refresh; the watcher leaves it 0.
  std::uint16_t channels = 0;
  bool operator==(const AudioDevice&) const = default;
};

enum class DeviceEventKind { added, removed, default_input_changed, default_output_changed };

struct AudioDeviceEvent {
  DeviceEventKind kind;
  AudioDevice device;  // empty for a default change to "no default"
  bool operator==(const AudioDeviceEvent&) const = default;
};

struct DeviceSnapshot {
  std::unordered_map<std::string, AudioDevice> devices;  // devices that can play, by id
  std::unordered_map<std::string, std::string> host_of;  // device id → host name
  // Per host name: the id text of its default device, none when it has none.
  std::unordered_map<std::string, std::optional<std::string>> default_input;
  std::unordered_map<std::string, std::optional<std::string>> default_output;
  // Hosts whose devices were enumerated in this poll. Devices and defaults
  // of any other host (enumeration failed, or the host went away) are not
  // known now, so they are not reported as changed.
  std::unordered_set<std::string> enumerated_hosts;
};

using DeviceEventSender = runtime::Sender<AudioDeviceEvent>;

// A snapshot now; what cannot be read is left out. Any thread.
DeviceSnapshot build_device_snapshot(platform::audio::Hosts& hosts);

// Sends the differences from the snapshot in `previous` (all Added, then all
// Removed, then default output changes, then default input changes) and
// stores `next` there. Nothing is sent when `previous` is empty. For a host
// not enumerated in `next`, its previous devices and defaults carry over.
void apply_device_diff(platform::audio::Hosts& hosts, std::optional<DeviceSnapshot>& previous,
                       DeviceSnapshot next, const DeviceEventSender& events);

// None when the device's id cannot be read.
std::optional<AudioDevice> audio_device_from_host_device(const platform::audio::Device& device);

// The record in `devices`, else the host's own device of that id, else a
// record carrying the id text as its name. Any thread.
AudioDevice resolve_device_by_id(platform::audio::Hosts& hosts, std::string_view id,
                                 const std::unordered_map<std::string, AudioDevice>& devices);

// The change watch on each available host, kept for as long as that host
// object is the one listed: a reconnected sound server is a new host to
// watch. Not thread-safe: one thread (or one task at a time) updates it.
class HostWatches {
 public:
  struct Updated {
    // False when a host cannot report its changes, or is missing: then
    // only asking again finds what changed.
    bool told = false;
    bool added = false;  // a host is watched that was not before
  };
  // Watches the hosts listed now (which may connect to a sound server, so
  // not on the UI thread).
  Updated update(platform::audio::Hosts& hosts, const std::function<void()>& on_change);

 private:
  struct Watched {
    std::weak_ptr<platform::audio::Host> host;
    std::unique_ptr<platform::audio::HostWatch> watch;  // null: the host cannot report
  };
  std::vector<Watched> watches_;
};

class AudioDeviceWatcher {
 public:
  static constexpr std::chrono::milliseconds kPollInterval{2000};

  // How long the constructor waits for the first snapshot.
  static constexpr std::chrono::milliseconds kFirstSnapshotWait{2000};

  // Starts the thread and returns once it holds its first snapshot (or
  // after kFirstSnapshotWait), so that a device added from then on is
  // reported. `hosts` must outlive the watcher. `interval` is the pause
  // between snapshots while some host cannot report its changes.
  AudioDeviceWatcher(platform::audio::Hosts& hosts, DeviceEventSender events,
                     std::chrono::milliseconds interval = kPollInterval);
  // Wakes the thread and joins it: returns after at most one snapshot under
  // way, not after the rest of the pause.
  ~AudioDeviceWatcher();
  AudioDeviceWatcher(const AudioDeviceWatcher&) = delete;
  AudioDeviceWatcher& operator=(const AudioDeviceWatcher&) = delete;

 private:
  void run(platform::audio::Hosts& hosts, DeviceEventSender events,
           std::chrono::milliseconds interval);
  // Any thread: a host reported a change.
  void changed();

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool changed_ = false;
  bool first_snapshot_ = false;
  std::thread thread_;
};

}  // namespace qv::output
