// The meter loop's link to the application store: the rows go to
// `device_meters`, clip notices to the notifications, and display names
// come from the store's device lists before the audio device layer is asked.
//
//   StoreMeters meters{*store, platform::audio::Hosts::process()};
//   co_spawn(ui, playback::meter_loop(scheduler, viewers, meters), detached);
//
// UI thread, like the store.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/audio_host.h"
#include "playback/meter_loop.h"
#include "state/global_store.h"

namespace qv::state {

class StoreMeters final : public playback::MeterSink {
 public:
  // Both must outlive this.
  StoreMeters(GlobalStore& store, platform::audio::Hosts& hosts) : store_(store), hosts_(hosts) {}

  const std::vector<playback::DeviceMeter>& device_meters() const override;
  void set_device_meters(std::vector<playback::DeviceMeter> meters) override;
  void notify(playback::NoticeLevel level, std::string text) override;
  std::optional<std::string> listed_name(std::string_view device) const override;
  std::string resolve_name(std::string_view device) override;

 private:
  GlobalStore& store_;
  platform::audio::Hosts& hosts_;
};

}  // namespace qv::state
