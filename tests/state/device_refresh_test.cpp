/*
 * Runs the device refresh against a virtual host and checks the two lists it fills, one for
 * outputs and one for inputs, keyed by host name. The fixture plugs in devices that each have one
 * peculiarity, such as a failing id or no readable configs. A test calls refresh(), which drives
 * the coroutine to its end, and then looks devices up by name with listed(). Changes to the host
 * show up in the lists after the next refresh().
 */
#include "state/device_refresh.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/audio/virtual_host.h"
#include "platform/log.h"

namespace qv::state {
namespace {

namespace audio = platform::audio;

// The channel count is the one thing that differs between ranges, so it alone decides which is the
// largest.
audio::ConfigRange range(std::uint16_t channels) {
  return {channels, 44100, 48000, audio::SampleType::f32, 64, 4096};
}

class DeviceRefresh : public ::testing::Test {
 protected:
  DeviceRefresh() {
    auto& v = hosts.virtual_host();
    v.add_device({.uid = "multi", .name = "Multi", .configs = {range(2), range(8)}});
    v.add_device({.uid = "anon", .name = "Anon", .configs = {range(2)}, .id_fails = true});
    v.add_device(
        {.uid = "mute", .name = "Mute", .configs_error = audio::AudioError::configs_unavailable});
    v.add_device(
        {.uid = "ghost", .name = "Ghost", .configs = {range(2)}, .description_fails = true});
    v.add_device(
        {.uid = "mic", .name = "Mic", .output = false, .input = true, .configs = {range(1)}});
    // The two directions have different counts, 6 out and 4 in, so a mix-up of the sides would
    // show.
    v.add_device({.uid = "duplex",
                  .name = "Duplex",
                  .input = true,
                  .configs = {range(6)},
                  .input_config = {4, 48000, 0, audio::SampleType::f32}});
  }

  // Pumps the context one handler at a time until the coroutine reports its end. run_one() leaves
  // the context stopped when it finds no work, so it is restarted before each step.
  void refresh() {
    bool done = false;
    runtime::asio::co_spawn(io, refresh_audio_devices(devices, input_devices, hosts, pool),
                            [&done](std::exception_ptr) { done = true; });
    while (!done) {
      io.restart();
      io.run_one();
    }
  }

  // Gives nullptr for a device that is not listed, but at() throws when the host has no entry at
  // all. The pointer leads into the stored list, so look the device up again after a refresh.
  const output::AudioDevice* listed(std::string_view name,
                                    DeviceDirection direction = DeviceDirection::output) const {
    const auto& lists = direction == DeviceDirection::output ? devices : input_devices;
    const auto& list = lists.peek().at("Virtual");
    auto it = std::ranges::find(list, name, &output::AudioDevice::name);
    return it == list.end() ? nullptr : &*it;
  }

  audio::Hosts hosts{{.use_pulse = false}};
  runtime::asio::io_context io;
  runtime::BlockingPool pool{1};
  Signal<DevicesByHost> devices;
  Signal<DevicesByHost> input_devices;
};

TEST_F(DeviceRefresh, ListsEachOutputDeviceWithItsLargestChannelCount) {
  refresh();
  ASSERT_NE(listed("Multi"), nullptr);
  EXPECT_EQ(listed("Multi")->id, "virtual:multi");
  EXPECT_EQ(listed("Multi")->channels, 8u);
  ASSERT_NE(listed("Anon"), nullptr);
  // A device whose id cannot be read stays in the list with an empty id, and one without readable
  // configs stays with 0 channels. Without a description there is no name to show, and the device
  // is left out.
  EXPECT_EQ(listed("Anon")->id, "");
  ASSERT_NE(listed("Mute"), nullptr);
  EXPECT_EQ(listed("Mute")->channels, 0u);
  EXPECT_EQ(listed("Ghost"), nullptr);
  EXPECT_EQ(listed("Mic"), nullptr);
}

TEST_F(DeviceRefresh, DeviceOfBothDirectionsIsListedInBothWithEachSidesChannels) {
  refresh();
  ASSERT_NE(listed("Duplex"), nullptr);
  EXPECT_EQ(listed("Duplex")->channels, 6u);
  ASSERT_NE(listed("Duplex", DeviceDirection::input), nullptr);
  EXPECT_EQ(listed("Duplex", DeviceDirection::input)->channels, 4u);
  ASSERT_NE(listed("Mic", DeviceDirection::input), nullptr);
  EXPECT_EQ(listed("Mic", DeviceDirection::input)->id, "virtual:mic");
  EXPECT_EQ(listed("Multi", DeviceDirection::input), nullptr);
}

TEST_F(DeviceRefresh, LogsOneLinePerOutputDevice) {
  log::Capture capture;
  refresh();
  const auto lines = capture.find("available output device");
  // One line per listed output, so neither Ghost nor the input-only Mic may add one.
  ASSERT_EQ(lines.size(), devices.peek().at("Virtual").size());
  auto multi =
      std::ranges::find_if(lines, [](const log::Record& r) { return r.field("name") == "Multi"; });
  ASSERT_NE(multi, lines.end());
  EXPECT_EQ(multi->field("host"), "Virtual");
  EXPECT_EQ(multi->field("id"), "virtual:multi");
  EXPECT_EQ(multi->field("channels"), "8");
}

TEST_F(DeviceRefresh, UnpluggedDeviceLeavesTheNextList) {
  refresh();
  ASSERT_NE(listed("Multi"), nullptr);
  hosts.virtual_host().remove_device("multi");
  // The second refresh must replace the list; merging into the old one would keep Multi.
  refresh();
  EXPECT_EQ(listed("Multi"), nullptr);
  EXPECT_NE(listed("Anon"), nullptr);
}

TEST_F(DeviceRefresh, HostWhoseDevicesCannotBeListedHasNoEntry) {
  hosts.virtual_host().fail_enumeration(audio::AudioError::enumeration_failed);
  refresh();
  // The host's key itself is missing, which differs from a host with an empty device list.
  EXPECT_FALSE(devices.peek().contains("Virtual"));
  EXPECT_FALSE(input_devices.peek().contains("Virtual"));
}

}  // namespace
}  // namespace qv::state
