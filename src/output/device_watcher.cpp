/*
 * Turns the changing state of the available audio hosts into device events. One thread sets
 * watches on the hosts, takes a first snapshot as the baseline, then sleeps until a host reports a
 * change, the pause runs out or the destructor stops it. On waking to work it renews the watches,
 * takes a new snapshot and sends the differences from the last. Snapshots stay local to that
 * thread; the flags under the mutex and one condition variable link it to the constructor, the
 * destructor and the hosts' callbacks.
 */
#include "output/device_watcher.h"

#include <algorithm>
#include <functional>

#include "platform/log.h"
#include "platform/thread_priority.h"

namespace qv::output {

namespace audio = platform::audio;

std::optional<AudioDevice> audio_device_from_host_device(const audio::Device& device) {
  auto id = device.id();
  if (!id) return std::nullopt;
  AudioDevice out{id->text(), {}, std::nullopt};
  if (auto description = device.description()) {
    out.name = std::move(description->name);
    out.detail = std::move(description->detail);
  } else {
    out.name = out.id;
  }
  return out;
}

namespace {

std::optional<std::string> id_of(const std::shared_ptr<audio::Device>& device) {
  if (!device) return std::nullopt;
  auto id = device->id();
  if (!id) return std::nullopt;
  return id->text();
}

}  // namespace

DeviceSnapshot build_device_snapshot(audio::Hosts& hosts) {
  DeviceSnapshot snapshot;
  const auto available = hosts.available();
  // Room for 48 devices per host and at least 16: two hosts reserve 96, no host 16. More devices
  // than that only make the map grow.
  snapshot.devices.reserve(std::max<std::size_t>(16, 48 * available.size()));
  for (const auto& host : available) {
    const std::string host_name(host->name());
    auto devices = host->output_devices();
    if (!devices) {
      log::warn("device enumeration failed, keeping the previous devices",
                {{"host", host_name}, {"err", audio::user_text(devices.error())}});
      continue;
    }
    // Reached only after a successful enumeration, even an empty one: a host entered here without
    // devices has lost them all, while a host left out keeps its old ones in apply_device_diff.
    snapshot.enumerated_hosts.insert(host_name);
    for (const auto& device : *devices) {
      auto record = audio_device_from_host_device(*device);
      if (!record) continue;
      snapshot.host_of[record->id] = host_name;
      // Copied out beforehand, since the record is moved from in the same call that needs its id.
      std::string key = record->id;
      snapshot.devices.insert_or_assign(std::move(key), std::move(*record));
    }
    // An entry is stored even when the host has no default, because send_default_changes walks
    // these entries and would otherwise miss a change to none.
    snapshot.default_input[host_name] = id_of(host->default_input_device());
    snapshot.default_output[host_name] = id_of(host->default_output_device());
  }
  return snapshot;
}

AudioDevice resolve_device_by_id(audio::Hosts& hosts, std::string_view id,
                                 const std::unordered_map<std::string, AudioDevice>& devices) {
  // Snapshots list output devices only, so the id of a default input may be missing here and is
  // then looked up on its host.
  if (auto it = devices.find(std::string(id)); it != devices.end()) return it->second;
  if (auto parsed = audio::DeviceId::parse(id)) {
    if (auto host = hosts.host_for(*parsed)) {
      if (auto device = host->find_device(*parsed)) {
        if (auto record = audio_device_from_host_device(*device)) return *record;
      }
    }
  }
  return AudioDevice{std::string(id), std::string(id), std::nullopt};
}

namespace {

void send(const DeviceEventSender& events, DeviceEventKind kind, AudioDevice device) {
  // A receiver that is gone only loses the event; the watcher goes on.
  (void)events.send(AudioDeviceEvent{kind, std::move(device)});
}

using Defaults = std::unordered_map<std::string, std::optional<std::string>>;

void carry_over_defaults(const Defaults& previous, Defaults& next,
                         const std::unordered_set<std::string>& enumerated) {
  for (const auto& [host, id] : previous)
    if (!enumerated.contains(host)) next.emplace(host, id);
}

void send_default_changes(audio::Hosts& hosts, const Defaults& previous, const Defaults& next,
                          const DeviceSnapshot& snapshot, DeviceEventKind kind,
                          const DeviceEventSender& events) {
  for (const auto& [host, now] : next) {
    std::optional<std::string> before;
    // A host without an earlier entry counts as having had no default: its first default is
    // reported, and having none is not.
    if (auto it = previous.find(host); it != previous.end()) before = it->second;
    if (before == now) continue;
    send(events, kind, now ? resolve_device_by_id(hosts, *now, snapshot.devices) : AudioDevice{});
  }
}

}  // namespace

void apply_device_diff(audio::Hosts& hosts, std::optional<DeviceSnapshot>& previous_slot,
                       DeviceSnapshot next, const DeviceEventSender& events) {
  std::optional<DeviceSnapshot> taken = std::exchange(previous_slot, std::nullopt);
  if (!taken) {
    previous_slot = std::move(next);
    return;
  }
  DeviceSnapshot& previous = *taken;

  // Only a host enumerated now can tell what was added or removed.
  for (const auto& [id, device] : previous.devices) {
    const std::string& host = previous.host_of[id];
    if (next.enumerated_hosts.contains(host) || next.devices.contains(id)) continue;
    // The copy puts the device in both snapshots, so neither loop below sees a difference. It is
    // also stored for later polls: if the host answers again without the device, the removal is
    // reported then.
    next.devices.emplace(id, device);
    next.host_of.emplace(id, host);
  }
  carry_over_defaults(previous.default_output, next.default_output, next.enumerated_hosts);
  carry_over_defaults(previous.default_input, next.default_input, next.enumerated_hosts);

  for (const auto& [id, device] : next.devices)
    if (!previous.devices.contains(id)) send(events, DeviceEventKind::added, device);
  for (const auto& [id, device] : previous.devices)
    if (!next.devices.contains(id)) send(events, DeviceEventKind::removed, device);
  send_default_changes(hosts, previous.default_output, next.default_output, next,
                       DeviceEventKind::default_output_changed, events);
  send_default_changes(hosts, previous.default_input, next.default_input, next,
                       DeviceEventKind::default_input_changed, events);

  previous_slot = std::move(next);
}

// The thread starts in the initializer list and uses the mutex, condition variable and flags, so
// thread_ must stay the last member declared.
AudioDeviceWatcher::AudioDeviceWatcher(audio::Hosts& hosts, DeviceEventSender events,
                                       std::chrono::milliseconds interval)
    : thread_([this, &hosts, events = std::move(events), interval]() mutable {
        (void)platform::run_thread_as("device-watcher", platform::ThreadRole::normal,
                                      [&] { run(hosts, std::move(events), interval); });
      }) {
  std::unique_lock lock(mutex_);
  // The flag covers a snapshot finished before this wait began. After a timeout the thread carries
  // on, and its baseline then includes whatever was plugged in meanwhile.
  wake_.wait_for(lock, kFirstSnapshotWait, [this] { return first_snapshot_; });
}

AudioDeviceWatcher::~AudioDeviceWatcher() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that the thread cannot test the flag, miss the notification and then
    // sleep on.
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void AudioDeviceWatcher::changed() {
  {
    std::lock_guard lock(mutex_);
    changed_ = true;
  }
  wake_.notify_all();
}

HostWatches::Updated HostWatches::update(audio::Hosts& hosts,
                                         const std::function<void()>& on_change) {
  const auto available = hosts.available();
  std::erase_if(watches_, [&](const Watched& w) {
    auto host = w.host.lock();
    return !host || std::ranges::find(available, host) == available.end();
  });
  // With two of three hosts available this starts false, so run keeps polling for the third.
  Updated updated{.told = available.size() == hosts.host_count()};
  for (const auto& host : available) {
    auto it =
        std::ranges::find_if(watches_, [&](const Watched& w) { return w.host.lock() == host; });
    // A null watch is stored too, so a host that cannot report is asked for a watch once, yet
    // still clears told on each update.
    if (it == watches_.end()) {
      watches_.push_back({host, host->watch(on_change)});
      it = std::prev(watches_.end());
      updated.added = true;
    }
    if (!it->watch) updated.told = false;
  }
  return updated;
}

void AudioDeviceWatcher::run(audio::Hosts& hosts, DeviceEventSender events,
                             std::chrono::milliseconds interval) {
  HostWatches watches;
  const std::function<void()> on_change = [this] { changed(); };
  // Watched before the snapshot: a change in between is seen again.
  bool told = watches.update(hosts, on_change).told;
  std::optional<DeviceSnapshot> previous = build_device_snapshot(hosts);
  {
    std::lock_guard lock(mutex_);
    first_snapshot_ = true;
  }
  wake_.notify_all();
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      const auto woken = [this] { return stop_ || changed_; };
      if (told)
        wake_.wait(lock, woken);
      else
        wake_.wait_for(lock, interval, woken);
      if (stop_) break;
      // Cleared before the snapshot is taken: a change reported while the hosts are being read
      // sets it again, and the next wait returns at once.
      changed_ = false;
    }
    told = watches.update(hosts, on_change).told;
    apply_device_diff(hosts, previous, build_device_snapshot(hosts), events);
  }
  // Leaving drops the watches, the last snapshot and this sender; with it the
  // last sender, the receiver sees the channel closed.
}

}  // namespace qv::output
