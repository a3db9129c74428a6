#include "state/device_refresh.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/log.h"

namespace qv::state {

std::vector<output::AudioDevice> describe_devices(
    std::span<const std::shared_ptr<platform::audio::Device>> devices) {
  std::vector<output::AudioDevice> described;
  for (const auto& device : devices) {
    auto description = device->description();
    if (!description) continue;
    output::AudioDevice record;
    if (auto id = device->id()) record.id = id->text();
    record.name = description->name;
    record.detail = description->detail;
    if (auto configs = device->output_configs()) {
      for (const auto& config : *configs)
        record.channels = std::max(record.channels, config.channels);
    }
    described.push_back(std::move(record));
  }
  return described;
}

DevicesByHost enumerate_output_devices(platform::audio::Hosts& hosts) {
  DevicesByHost outputs;
  for (const auto& host : hosts.available()) {
    auto devices = host->output_devices();
    if (!devices) continue;
    outputs.insert_or_assign(std::string(host->name()), describe_devices(*devices));
  }
  return outputs;
}

runtime::Task<void> refresh_audio_devices(Signal<DevicesByHost>& devices,
                                          platform::audio::Hosts& hosts,
                                          runtime::BlockingPool& pool) {
  auto outputs = co_await pool.run([&hosts] { return enumerate_output_devices(hosts); });
  if (!outputs) co_return;
  for (const auto& [host, list] : *outputs) {
    for (const output::AudioDevice& device : list) {
      log::info("available output device", {{"host", host},
                                            {"id", device.id},
                                            {"name", device.name},
                                            {"channels", unsigned{device.channels}}});
    }
  }
  devices.set(std::move(*outputs));
}

}  // namespace qv::state
