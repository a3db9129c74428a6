/*
 * Checks reading and writing a device's volume through an id of the form host key, colon, uid. The
 * virtual host serves for the edge cases, because it can report any volume and refuse changes; a
 * real PulseAudio server then confirms that the same calls agree with what pactl sees. Both
 * directions clamp to 0..1, and a device that cannot be reached yields an empty result on reading.
 */
#include "output/device_volume.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/audio/virtual_host.h"
#include "platform/log.h"
#include "platform/pulse_server.h"

namespace qv::output {
namespace {

namespace audio = platform::audio;

TEST(DeviceVolume, ReadsClampedAndFindsTheUidAfterTheFirstColonOnly) {
  audio::Hosts hosts({.use_pulse = false});
  auto& v = hosts.virtual_host();
  struct Case {
    std::string uid;
    double reported;
    bool settable;
    std::string asked;
    std::optional<double> got;
  };
  const Case cases[] = {
      {"Vendor:Model:1234:1,2", 0.5, true, "virtual:Vendor:Model:1234:1,2", 0.5},
      {"loud", 1.2, true, "virtual:loud", 1.0},
      {"negative", -0.25, true, "virtual:negative", 0.0},
      {"fixed", 0.5, false, "virtual:fixed", std::nullopt},
      {"bare", 0.75, true, "bare", 0.75},  // no host key: the default host
      {"x", 0.5, true, "virtual:unplugged", std::nullopt},
      {"y", 0.5, true, "coreaudio:y", std::nullopt},
      {"z", 0.5, true, "", std::nullopt},
  };
  // Devices pile up on the one host, so each uid in the table has to be unique. In the rows for
  // "x", "y" and "z" the device exists, and only the id asked for fails to lead to it.
  for (const Case& c : cases) {
    v.add_device(
        {.uid = c.uid, .name = c.uid, .volume = c.reported, .volume_settable = c.settable});
    EXPECT_EQ(get_device_volume(hosts, c.asked), c.got) << c.asked;
  }
  // Kept out of the table because NaN never equals itself; it passes through the clamp unchanged.
  v.add_device({.uid = "nan", .name = "nan", .volume = std::nan("")});
  EXPECT_TRUE(std::isnan(get_device_volume(hosts, "virtual:nan").value()));
}

TEST(DeviceVolume, WritesClampedAndWarnsOnlyWhenAPresentDeviceRefuses) {
  audio::Hosts hosts({.use_pulse = false});
  auto& v = hosts.virtual_host();
  v.add_device({.uid = "a", .name = "A"});
  v.add_device({.uid = "fixed", .name = "F", .volume_settable = false});
  log::Capture log;
  for (auto [asked, stored] : {std::pair{-0.5, 0.0}, {3.0, 1.0}, {0.3, 0.3}}) {
    set_device_volume(hosts, "virtual:a", asked);
    EXPECT_EQ(v.device_volume("a"), stored) << asked;
  }
  set_device_volume(hosts, "virtual:unplugged", 0.5);
  set_device_volume(hosts, "instance-7f3a", 0.5);  // a bridge instance id
  // An absent device and an id of another kind are both ignored silently, so this must be checked
  // before the refusal below logs its warning.
  EXPECT_TRUE(log.records().empty());
  set_device_volume(hosts, "virtual:fixed", 0.5);
  auto warnings = log.find("failed to set device volume");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, log::Level::warn);
  EXPECT_EQ(warnings[0].field("device_id"), "fixed");
}

TEST(PulseDeviceVolume, AgreesWithPactl) {
  test::PulseServer server({"sink_name=qv_a channels=2"});
  QV_REQUIRE_PULSE(server);
  audio::Hosts hosts({.pulse_server = server.address()});
  auto pactl_volume = [&] {
    std::string out;
    server.pactl({"get-sink-volume", "qv_a"}, &out);
    // "Volume: front-left: 16384 /  25% / …"
    const auto colon = out.find("front-left:");
    // "front-left:" is 11 characters long, and stod stops at the blank before the slash. 65536 is
    // full volume, so 16384 reads as 0.25.
    return std::stod(out.substr(colon + 11)) / 65536.0;
  };

  set_device_volume(hosts, "pulse:qv_a", 0.25);
  EXPECT_EQ(pactl_volume(), 0.25);
  EXPECT_EQ(get_device_volume(hosts, "pulse:qv_a"), 0.25);

  ASSERT_EQ(server.pactl({"set-sink-volume", "qv_a", "40%"}), 0);
  // Compared with pactl rather than 0.4, since 40% of 65536 is no whole step.
  EXPECT_EQ(get_device_volume(hosts, "pulse:qv_a"), pactl_volume());
  ASSERT_EQ(server.pactl({"set-sink-volume", "qv_a", "150%"}), 0);
  EXPECT_EQ(get_device_volume(hosts, "pulse:qv_a"), 1.0);
  set_device_volume(hosts, "pulse:qv_a", 3.0);
  EXPECT_EQ(pactl_volume(), 1.0);
  EXPECT_EQ(get_device_volume(hosts, "pulse:gone"), std::nullopt);
}

}  // namespace
}  // namespace qv::output
