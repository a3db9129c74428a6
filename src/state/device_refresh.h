// The store's list of output devices, by audio host, as the settings
// window's output list offers them.
//
//   co_await refresh_audio_devices(store->devices, hosts, pool);
//
// The enumeration blocks for as long as the hosts need, so it runs on the
// blocking pool; the store is written afterwards on the UI thread.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "output/device_watcher.h"
#include "platform/audio/audio_host.h"
#include "runtime/blocking_pool.h"
#include "runtime/task.h"
#include "state/global_store.h"

namespace qv::state {

// One record per device in the given order. A device without a description
// is left out, one without an id gets an empty id, one whose configurations
// cannot be read gets 0 channels. Blocking-pool thread.
std::vector<output::AudioDevice> describe_devices(
    std::span<const std::shared_ptr<platform::audio::Device>> devices);

// The output devices of every available host; a host whose devices cannot
// be listed has no entry. Blocking-pool thread.
DevicesByHost enumerate_output_devices(platform::audio::Hosts& hosts);

// UI thread. Logs each output device, then replaces `devices`. A failed job
// keeps the previous lists.
runtime::Task<void> refresh_audio_devices(Signal<DevicesByHost>& devices,
                                          platform::audio::Hosts& hosts,
                                          runtime::BlockingPool& pool);

}  // namespace qv::state
