/*
 * Checks how a track's output id is resolved to a route over the multiplexes that are live: to the
 * output itself, to it plus a twin on the backup, to the backup alone, or to nothing. The cases
 * build a two-output project and a manager by hand, then call resolve_route once. The remaining
 * tests cover what counts as live and how a device's death finds its multiplex, since routing
 * rests on both.
 */
#include <gtest/gtest.h>

#include "platform/log.h"
#include "playback/fakes.h"
#include "playback/multiplex_manager.h"

namespace qv::playback {
namespace {

using testing::add_multiplex;
using testing::output;

struct RouteCase {
  const char* name;
  // Empty for none; "ghost" is an id that no output in the project has.
  const char* backup;  // backup id of "main"
  bool main_live;      // multiplex of main present and not dead
  bool backup_mux;     // multiplex of the backup output present
  bool backup_dead;
  const char* backup_device;
  // Expected
  const char* route_output;  // "" = no route
  bool twin;
  bool rerouted;
};

class Routing : public ::testing::TestWithParam<RouteCase> {};

TEST_P(Routing, ResolvesOwnOutputBackupOrNothing) {
  const RouteCase& c = GetParam();
  model::Project project;
  // Different rates, 48000 for main and 44100 for spare, let the checks tell whose multiplex a
  // rate came from.
  project.outputs = {output("main", "dev-a", c.backup, 0.8), output("spare", c.backup_device)};
  MultiplexManager manager;
  auto main_mux = add_multiplex(manager, project.outputs[0], 48000);
  main_mux->dead_ = !c.main_live;
  // On one shared device both outputs have the same key, and main's multiplex already stands for
  // it.
  if (c.backup_mux && std::string(c.backup_device) != "dev-a") {
    add_multiplex(manager, project.outputs[1], 44100)->dead_ = c.backup_dead;
  }
  model::AudioTrack track;
  track.output = "main";
  log::Capture capture;

  auto route = resolve_route(manager, track, project);

  // Without a route the twin and rerouted columns have nothing to be checked against.
  if (std::string(c.route_output).empty()) {
    EXPECT_FALSE(route);
    return;
  }
  ASSERT_TRUE(route);
  EXPECT_EQ(route->output.id, c.route_output);
  // The key belongs to the output actually used, so it is spare's after a reroute.
  EXPECT_EQ(route->multiplex, device_key(route->output));
  EXPECT_EQ(route->twin_route.has_value(), c.twin);
  EXPECT_EQ(route->rerouted_from.has_value(), c.rerouted);
  if (c.twin) {
    EXPECT_EQ(route->twin_route->multiplex, "Virtual-dev-b");
    EXPECT_EQ(route->twin_rate_hz, 44100u);
  }
  if (c.rerouted) {
    EXPECT_EQ(*route->rerouted_from, "main");
    // The volume is that of main, the output the track asked for, while the rate comes from
    // spare's multiplex.
    EXPECT_DOUBLE_EQ(route->rerouted_volume, 0.8);
    EXPECT_EQ(route->rate_hz, 44100u);
    auto warnings = capture.find("output unavailable, using backup output");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].field("output"), "Name main");
    EXPECT_EQ(warnings[0].field("backup"), "Name spare");
  } else {
    EXPECT_FALSE(capture.contains("output unavailable, using backup output"));
  }
}

// A live main keeps the route whatever its backup is like; a twin needs a backup that is live on
// another device. With main dead, a live backup takes over, and otherwise there is no route.
INSTANTIATE_TEST_SUITE_P(
    Cases, Routing,
    ::testing::Values(
        RouteCase{"EmptyBackup", "", true, true, false, "dev-b", "main", false, false},
        RouteCase{"BackupOnSameDevice", "spare", true, true, false, "dev-a", "main", false, false},
        RouteCase{"BackupLiveElsewhere", "spare", true, true, false, "dev-b", "main", true, false},
        RouteCase{"BackupDead", "spare", true, true, true, "dev-b", "main", false, false},
        RouteCase{"BackupNamesNoOutput", "ghost", true, true, false, "dev-b", "main", false, false},
        RouteCase{"NotLiveNoBackup", "", false, true, false, "dev-b", "", false, false},
        RouteCase{"NotLiveBackupDead", "spare", false, true, true, "dev-b", "", false, false},
        RouteCase{"NotLiveBackupClosed", "spare", false, false, false, "dev-b", "", false, false},
        RouteCase{"NotLiveBackupLive", "spare", false, true, false, "dev-b", "spare", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// An unknown id does not fall back to another output, though main is live here.
TEST(Routing, UnknownOutputIdLogsAndYieldsNoRoute) {
  model::Project project;
  project.outputs = {output("main", "dev-a")};
  MultiplexManager manager;
  add_multiplex(manager, project.outputs[0]);
  model::AudioTrack track;
  track.output = "gone";
  log::Capture capture;

  EXPECT_FALSE(resolve_route(manager, track, project));
  auto errors = capture.find("output not found for track");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].field("output_id"), "gone");
}

// Dead and removed are separate steps: marking leaves the entry in the map, so liveness must look
// at the flag, and prune_dead then erases it.
TEST(Routing, DeadMultiplexStillInTheMapIsNotLive) {
  MultiplexManager manager;
  const auto out = output("main", "dev-a");
  add_multiplex(manager, out)->mark_dead();
  ASSERT_EQ(manager.multiplexes.size(), 1u);
  EXPECT_FALSE(live_multiplex_id(manager, out));
  prune_dead(manager);
  EXPECT_TRUE(manager.multiplexes.empty());
}

TEST(DeviceDeath, MatchesTheDeviceIdExactly) {
  MultiplexManager manager;
  auto one = add_multiplex(manager, output("a", "1"));
  auto ten = add_multiplex(manager, output("b", "10"));
  // The key "Virtual-usb-1" also ends in "-1", so matching on the tail of the key would wrongly
  // hit this one.
  auto hyphen = add_multiplex(manager, output("c", "usb-1"));

  mark_device_dead(manager, "1");

  // The test's own pointer keeps the multiplex readable after the map has dropped it.
  EXPECT_TRUE(one->dead());
  EXPECT_FALSE(ten->dead());
  EXPECT_FALSE(hyphen->dead());
  EXPECT_EQ(manager.multiplexes.size(), 2u);
  EXPECT_FALSE(manager.multiplexes.contains("Virtual-1"));

  mark_device_dead(manager, "usb-1");
  EXPECT_TRUE(hyphen->dead());
  EXPECT_EQ(manager.multiplexes.size(), 1u);
}

TEST(DeviceDeath, EmptyIdMatchesNothing) {
  MultiplexManager manager;
  auto one = add_multiplex(manager, output("a", "1"));
  mark_device_dead(manager, "");
  EXPECT_FALSE(one->dead());
  EXPECT_EQ(manager.multiplexes.size(), 1u);
}

}  // namespace
}  // namespace qv::playback
