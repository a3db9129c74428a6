// `qvtool show` with consoles and OSC receivers on loopback: a control track's
// datagram leaves its offset after GO (read back by liblo's oscdump too), a
// Wing's GPIO button and an SQ's MIDI Machine Control play start the
// selected cue, and an SQ control track goes out on the console's own
// connection. The harness is driven line by line, so the time of GO is known.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "../control/peers.h"
#include "dsp/audio_fixtures.h"
#include "model/project.h"
#include "show/fixture.h"

namespace qv::show {
namespace {

using namespace std::chrono_literals;
using control::testing::Bytes;
using control::testing::OscDump;
using control::testing::TcpPeer;
using control::testing::UdpPeer;
using control::testing::wait_until;
using Clock = std::chrono::steady_clock;

// An OSC message with one int argument, written out by hand.
Bytes osc_int(const std::string& address, std::int32_t value) {
  Bytes bytes(address.begin(), address.end());
  do bytes.push_back(0);
  while (bytes.size() % 4 != 0);
  for (char c : {',', 'i', '\0', '\0'}) bytes.push_back(static_cast<std::uint8_t>(c));
  const auto u = static_cast<std::uint32_t>(value);
  for (int shift : {24, 16, 8, 0}) bytes.push_back(static_cast<std::uint8_t>(u >> shift));
  return bytes;
}

model::Track control_track(std::string id, std::string device, model::Command command,
                           model::Duration delay = {}) {
  model::Track track;
  track.name = id;
  track.id = std::move(id);
  track.trigger = model::Trigger::WithPreviousWithDelay;
  track.delay = delay;
  track.kind = model::ControlTrack{std::move(device), std::move(command)};
  return track;
}

model::Cue cue(std::string id, std::vector<model::Track> tracks) {
  model::Cue c;
  c.name = id;
  c.id = std::move(id);
  c.tracks = std::move(tracks);
  return c;
}

model::ControlDevice osc_receiver(std::string id, std::uint16_t port) {
  return {std::move(id), "OSC", model::OscConfig{"127.0.0.1", std::to_string(port)}};
}

class ShowConsoles : public testing::ShowTest {};

TEST_F(ShowConsoles, ControlTrackDatagramLeavesItsOffsetAfterGo) {
  UdpPeer peer;
  OscDump dump;
  model::Project project;
  project.control_devices = {osc_receiver("peer", peer.port()), osc_receiver("dump", dump.port())};
  const model::Duration offset(1, 0);
  project.cues = {
      cue("cue", {control_track("timed", "peer", model::Resolume{"/cue/go 5"}, offset),
                  control_track("read", "dump", model::Resolume{"/cue/go 5"}, offset)})};
  auto show = start(project);
  ASSERT_TRUE(show);

  const auto go_at = Clock::now();
  show->send("go 0");
  // The harness prints this once play has started the cue's tracks.
  const auto scheduled_at = show->wait_for("cue playback scheduled");
  ASSERT_TRUE(scheduled_at) << show->settled_output();
  ASSERT_TRUE(wait_until([&] { return !peer.received().empty(); }, 10s)) << show->settled_output();
  const auto datagram = peer.received().front();
  EXPECT_EQ(datagram.bytes, osc_int("/cue/go", 5));
  // Never early; late only by what a loaded machine may add.
  EXPECT_GE(datagram.at - go_at, 1000ms - 5ms);
  EXPECT_LE(datagram.at - *scheduled_at, 1000ms + 500ms);
  ASSERT_TRUE(wait_until([&] { return !dump.lines().empty(); }));
  EXPECT_EQ(dump.lines().front(), "/cue/go i 5");
  EXPECT_EQ(peer.received().size(), 1u);
}

TEST_F(ShowConsoles, WingGpioPressPlaysTheSelectedCue) {
  UdpPeer wing;
  UdpPeer played;  // each cue's control track names its cue here
  model::BehringerConfig config;
  config.ip = "127.0.0.1";
  config.osc_transport = true;
  model::Project project;
  project.control_devices = {{"wing", "Wing", config}, osc_receiver("played", played.port())};
  for (const char* id : {"c0", "c1"}) {
    project.cues.push_back(
        cue(id, {control_track("t", "played", model::Resolume{std::string("/played/") + id}),
                 control_track("w", "wing", model::Behringer{"/ch/1/mix/fader 0.75"})}));
  }
  auto show = start(project, {"--wing-port", std::to_string(wing.port())});
  ASSERT_TRUE(show);
  show->send("select 1");
  // The console's press must find the selection made.
  ASSERT_TRUE(show->wait_for(R"("event":"selected","index":1)")) << show->settled_output();

  const Bytes subscribe = {'/', '*', 'S', 0, ',', 0, 0, 0};
  ASSERT_TRUE(wait_until([&] { return !wing.received().empty(); }, 10s)) << show->settled_output();
  const auto first = wing.received().front();
  EXPECT_EQ(first.bytes, subscribe);

  // A release does nothing but log; the press plays the selected cue once.
  wing.send_to(first.from_port, osc_int("/$ctl/gpio/1/gpstate", 0));
  wing.send_to(first.from_port, osc_int("/$ctl/gpio/1/gpstate", 1));
  ASSERT_TRUE(wait_until([&] { return !played.received().empty(); }, 10s))
      << show->settled_output();
  std::this_thread::sleep_for(300ms);  // room for a wrong second play
  ASSERT_EQ(played.received().size(), 1u);
  EXPECT_EQ(played.received()[0].bytes,
            (Bytes{'/', 'p', 'l', 'a', 'y', 'e', 'd', '/', 'c', '1', 0, 0, ',', 0, 0, 0}));
  // The cue's Wing command leaves on the console's own socket.
  ASSERT_TRUE(wait_until([&] {
    for (const auto& d : wing.received()) {
      if (d.bytes != subscribe) return true;
    }
    return false;
  }));
  Bytes fader = {'/', 'c', 'h', '/', '1', '/', 'm', 'i', 'x',  '/',  'f', 'a',
                 'd', 'e', 'r', 0,   ',', 'f', 0,   0,   0x3F, 0x40, 0,   0};
  for (const auto& d : wing.received()) {
    if (d.bytes == subscribe) continue;
    EXPECT_EQ(d.bytes, fader);
    EXPECT_EQ(d.from_port, first.from_port);
  }

  const std::string output = show->settled_output();
  EXPECT_NE(output.find("Wing: sending OSC to 127.0.0.1:" + std::to_string(wing.port())),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("Wing: received /$ctl/gpio/1/gpstate Some(0.0)"), std::string::npos)
      << output;
  EXPECT_NE(output.find("Wing: received /$ctl/gpio/1/gpstate Some(1.0)"), std::string::npos)
      << output;
  EXPECT_NE(output.find(R"({"accepted":true,"action":"go","event":"transport"})"),
            std::string::npos)
      << output;
}

TEST_F(ShowConsoles, SqPlayStartsTheSelectedCueWhoseMidiGoesOutOnTheSameConnection) {
  TcpPeer sq;
  model::Project project;
  project.control_devices = {{"sq", "SQ", model::AllenHeathSQConfig{"127.0.0.1", true}}};
  project.cues = {cue("c0", {control_track("midi", "sq", model::AllenHeath{"0xB0 0x00 0x7F"})})};
  auto show = start(project, {"--sq-port", std::to_string(sq.port())});
  ASSERT_TRUE(show);

  ASSERT_TRUE(show->wait_for("SQ: connected to 127.0.0.1:" + std::to_string(sq.port())))
      << show->settled_output();
  ASSERT_TRUE(wait_until([&] { return !sq.connections().empty(); }));
  ASSERT_TRUE(sq.send({0xF0, 0x7F, 0x7F, 0x06, 0x02, 0xF7}));
  ASSERT_TRUE(wait_until([&] { return sq.connections().back().data.size() >= 3; }, 10s))
      << show->settled_output();
  EXPECT_EQ(sq.connections().back().data, std::string("\xB0\x00\x7F", 3));
  EXPECT_EQ(sq.connections().size(), 1u);
}

}  // namespace
}  // namespace qv::show
