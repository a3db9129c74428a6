/*
 * Builds the per-host device lists in two stages. enumerate_devices queries the hosts on the
 * blocking pool and returns plain records, with no live device handle in them; store_device_lists
 * then logs and writes them once the await is over. The output and input sides share
 * describe_devices and differ in which devices are passed in and how channels are counted.
 */
#include "state/device_refresh.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/log.h"

namespace qv::state {

namespace {

// The largest channel count the device offers in that direction; 0 when it
// cannot be read. The input side offers one configuration, its default.
std::uint16_t channels_of(const platform::audio::Device& device, DeviceDirection direction) {
  if (direction == DeviceDirection::input) {
    auto config = device.default_input_config();
    return config ? config->channels : std::uint16_t{0};
  }
  // Starting at 0 covers both a failed query and an empty list. Configurations with 2, 8 and 6
  // channels give 8.
  std::uint16_t channels = 0;
  if (auto configs = device.output_configs()) {
    for (const auto& config : *configs) channels = std::max(channels, config.channels);
  }
  return channels;
}

}  // namespace

std::vector<output::AudioDevice> describe_devices(
    std::span<const std::shared_ptr<platform::audio::Device>> devices, DeviceDirection direction) {
  std::vector<output::AudioDevice> described;
  for (const auto& device : devices) {
    auto description = device->description();
    // Skipped devices make the result shorter than the input, so positions in the two do not
    // correspond.
    if (!description) continue;
    output::AudioDevice record;
    // Without an id the record is still kept, so an empty id can occur more than once in a list.
    if (auto id = device->id()) record.id = id->text();
    record.name = description->name;
    record.detail = description->detail;
    record.channels = channels_of(*device, direction);
    described.push_back(std::move(record));
  }
  return described;
}

DeviceLists enumerate_devices(platform::audio::Hosts& hosts) {
  DeviceLists lists;
  for (const auto& host : hosts.available()) {
    const std::string name(host->name());
    if (auto devices = host->output_devices()) {
      // A host that lists no devices still gets an entry, an empty one; only a failed listing
      // leaves the key out. If two hosts had the same name, the later would replace the earlier.
      lists.outputs.insert_or_assign(name, describe_devices(*devices, DeviceDirection::output));
    }
    if (auto devices = host->devices()) {
      // The inputs are filtered from the host's full device list, so a device that works both ways
      // appears in both maps.
      std::erase_if(*devices, [](const auto& device) { return !device->supports_input(); });
      lists.inputs.insert_or_assign(name, describe_devices(*devices, DeviceDirection::input));
    }
  }
  return lists;
}

void store_device_lists(Signal<DevicesByHost>& devices, Signal<DevicesByHost>& input_devices,
                        DeviceLists lists) {
  // Logging has to come before the writes, because the lists are moved away below.
  for (const auto& [host, list] : lists.outputs) {
    for (const output::AudioDevice& device : list) {
      log::info("available output device", {{"host", host},
                                            {"id", device.id},
                                            {"name", device.name},
                                            {"channels", unsigned{device.channels}}});
    }
  }
  devices.set(std::move(lists.outputs));
  // A separate write, so whoever reacts to the first one can still see the old inputs beside the
  // new outputs.
  input_devices.set(std::move(lists.inputs));
}

runtime::Task<void> refresh_audio_devices(Signal<DevicesByHost>& devices,
                                          Signal<DevicesByHost>& input_devices,
                                          platform::audio::Hosts& hosts,
                                          runtime::BlockingPool& pool) {
  // The job holds a reference to the hosts, which must therefore outlive it.
  auto listing = pool.run([&hosts] { return enumerate_devices(hosts); });
  auto lists = co_await std::move(listing);
  // Leaving before either write keeps both old lists together.
  if (!lists) co_return;
  store_device_lists(devices, input_devices, std::move(*lists));
}

}  // namespace qv::state
