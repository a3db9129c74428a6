// The store's lists of audio devices, by audio host: the output devices the
// settings window's output list offers and the input devices its timecode
// list offers.
//
//   co_await refresh_audio_devices(store->devices, store->input_devices, hosts, pool);
//
// The enumeration blocks for as long as the hosts need, so it runs on the
// blocking pool; the store is written afterwards on the UI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "output/device_watcher.h"
#include "platform/audio/audio_host.h"
#include "runtime/blocking_pool.h"
#include "runtime/task.h"
#include "state/global_store.h"

namespace qv::state {

// Which side of a device a list describes.
enum class DeviceDirection : std::uint8_t { output, input };

// One record per device in the given order. A device without a description
// is left out, one without an id gets an empty id, one whose configurations
// of that direction cannot be read gets 0 channels. Blocking-pool thread.
std::vector<output::AudioDevice> describe_devices(
    std::span<const std::shared_ptr<platform::audio::Device>> devices, DeviceDirection direction);

// Both lists of one enumeration.
struct DeviceLists {
  DevicesByHost outputs;
  DevicesByHost inputs;
  bool operator==(const DeviceLists&) const = default;
};

// The output and the input devices of every available host; a host whose
// devices cannot be listed has no entry in that list. Blocking-pool thread.
DeviceLists enumerate_devices(platform::audio::Hosts& hosts);

// UI thread. Logs each output device, then replaces `devices` and
// `input_devices`, each as its own write.
void store_device_lists(Signal<DevicesByHost>& devices, Signal<DevicesByHost>& input_devices,
                        DeviceLists lists);

// UI thread. Enumerates on the pool and stores the result; a failed job
// keeps the previous lists.
runtime::Task<void> refresh_audio_devices(Signal<DevicesByHost>& devices,
                                          Signal<DevicesByHost>& input_devices,
                                          platform::audio::Hosts& hosts,
                                          runtime::BlockingPool& pool);

}  // namespace qv::state
