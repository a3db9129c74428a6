// qvtool devices: every available audio host with its devices, their id
// texts (as outputs name them), output configurations, defaults and volume.
#include <cstdio>
#include <string>

#include "output/device_volume.h"
#include "platform/audio/audio_host.h"
#include "qvtool/registry.h"

namespace {

namespace audio = qv::platform::audio;

// Lists the audio hosts and, under each, its devices, fetching the defaults once per host and
// comparing them with each device by id text. A missing device or an unreadable id becomes an
// empty string here, so callers have no error to handle. Volume and configurations are asked for
// only on outputs, and are left out when they cannot be had.
std::string id_of(const std::shared_ptr<audio::Device>& device) {
  if (!device) return {};
  auto id = device->id();
  return id ? id->text() : std::string();
}

int run_devices(std::span<const std::string_view> args) {
  if (!args.empty()) {
    std::fputs("usage: qvtool devices\n", stderr);
    return 2;
  }
  auto& hosts = audio::Hosts::process();
  for (const auto& host : hosts.available()) {
    std::printf("host %.*s\n", static_cast<int>(host->name().size()), host->name().data());
    auto devices = host->devices();
    // A host that cannot list its devices gets a line with the reason, and the loop goes on to the
    // next; the exit code stays 0.
    if (!devices) {
      // Printed with an explicit length, because a string view need not end in a null character.
      const auto why = audio::user_text(devices.error());
      std::printf("  devices: %.*s\n", static_cast<int>(why.size()), why.data());
      continue;
    }
    const std::string default_output = id_of(host->default_output_device());
    const std::string default_input = id_of(host->default_input_device());
    for (const auto& device : *devices) {
      const std::string id = id_of(device);
      auto description = device->description();
      // A device that supports output is labelled output only, even if it can also record.
      std::printf("  %s  \"%s\"%s%s%s\n", id.c_str(), description ? description->name.c_str() : "",
                  device->supports_output() ? " output" : " input",
                  id == default_output ? " default-output" : "",
                  id == default_input ? " default-input" : "");
      if (!device->supports_output()) continue;
      if (auto volume = qv::output::get_device_volume(hosts, id))
        std::printf("    volume %.3f\n", *volume);
      if (auto configs = device->output_configs()) {
        for (const auto& r : *configs) {
          const auto type = audio::text(r.type);
          std::printf("    %.*s ch=%u rate=[%u, %u] buffer=[%u, %u]\n",
                      static_cast<int>(type.size()), type.data(), r.channels, r.min_rate_hz,
                      r.max_rate_hz, r.min_buffer_frames, r.max_buffer_frames);
        }
      }
    }
  }
  return 0;
}

}  // namespace

QV_TOOL_COMMAND(devices, "devices", run_devices);
