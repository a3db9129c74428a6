// The meter loop's store link: rows into `device_meters`, clip notices into
// the notifications, names from the store's device lists first.
#include "state/meter_link.h"

#include <gtest/gtest.h>

#include "state/store_fixture.h"

namespace qv::state {
namespace {

output::AudioDevice device(std::string id, std::string name) {
  output::AudioDevice d;
  d.id = std::move(id);
  d.name = std::move(name);
  return d;
}

class StoreMetersTest : public ::testing::Test {
 protected:
  StoreMetersTest() {
    // Settings load as defaults and saving does nothing, so the tests touch no settings file.
    SettingsPlace place{[] { return project::Settings{}; }, [](const project::Settings&) {}};
    store_ = GlobalStore::create(std::make_shared<testing::IdleServer>(), std::move(place));
  }
  ~StoreMetersTest() override {
    // Cancelled before the join, which waits for the server to end.
    store_->server_token.cancel();
    store_->server_handle.join();
  }

  std::shared_ptr<GlobalStore> store_;
  // With use_pulse off, the "PulseAudio" list in the test below is plain store data, not something
  // a sound server reported.
  platform::audio::Hosts hosts_{{.use_pulse = false}};
};

TEST_F(StoreMetersTest, NamesComeFromTheHostListsThenTheBridgesThenTheAudioLayer) {
  store_->devices.set(
      {{"PulseAudio", {device("pulse:a", "Desk A")}}, {"Virtual", {device("virtual:b", "Booth")}}});
  store_->bridge_devices.set({device("bridge-7", "Plug-in 7")});
  StoreMeters meters(*store_, hosts_);
  EXPECT_EQ(meters.listed_name("virtual:b"), "Booth");
  EXPECT_EQ(meters.listed_name("bridge-7"), "Plug-in 7");
  // listed_name looks in the store's lists alone and gives nullopt for an unknown id; resolve_name
  // goes on to the audio layer, and an id without a name there comes back as itself.
  EXPECT_EQ(meters.listed_name("virtual:none"), std::nullopt);
  EXPECT_EQ(meters.resolve_name("virtual:none"), "virtual:none");
}

TEST_F(StoreMetersTest, RowsAndClipNoticesReachTheStore) {
  StoreMeters meters(*store_, hosts_);
  meters.set_device_meters({{"virtual:b", "Booth", {{0.5f, true}}}});
  ASSERT_EQ(meters.device_meters().size(), 1u);
  EXPECT_EQ(store_->device_meters.peek()[0].name, "Booth");

  // The link turns the playback level into the store's own NotificationLevel and passes the text
  // on unchanged.
  meters.notify(playback::NoticeLevel::warning, "Output clipping on Booth channel 1");
  ASSERT_EQ(store_->notifications.peek().size(), 1u);
  EXPECT_EQ(store_->notifications.peek()[0].level, NotificationLevel::warning);
  EXPECT_EQ(store_->notifications.peek()[0].message, "Output clipping on Booth channel 1");
}

}  // namespace
}  // namespace qv::state
