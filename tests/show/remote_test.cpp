// The browser remote against the real show: `qvtool show --remote` serves
// on loopback, and actions posted there are carried out by the show's own
// message loop through the store's commands.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dsp/audio_fixtures.h"
#include "eventually.h"
#include "model/project.h"
#include "remote/http_client.h"
#include "remote/slow_readers.h"
#include "show/fixture.h"

namespace qv::show {
namespace {

using namespace std::chrono_literals;
using remote::test::request;

// A port free on loopback now; the show binds it a moment later.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// The show of `cues` cues, "cue-a" then "cue-1", "cue-2" …, each a 440 Hz
// tone of `seconds`, serving the remote on a free loopback port.
class ShowRemote : public testing::ShowTest {
 protected:
  // Null, with the test failed, when the show or its first state never came.
  std::unique_ptr<testing::ShowProcess> start_show(int seconds, int cues = 1,
                                                   std::vector<std::string> options = {}) {
    const std::string length = std::to_string(seconds);
    EXPECT_TRUE(dsp::testing::make_audio(dir_ / "tone.wav", "sine=f=440:d=" + length + ":r=48000",
                                         "-c:a pcm_f32le"));
    std::vector<model::Cue> list;
    for (int i = 0; i < cues; ++i) {
      model::Cue cue;
      cue.id = i == 0 ? "cue-a" : "cue-" + std::to_string(i);
      // A show's names run long: a list of a few hundred makes a state
      // larger than any socket buffer.
      cue.name = i == 0 ? "Tone" : "Scene " + std::to_string(i) + std::string(300, '.');
      cue.tracks.push_back(testing::file_track("t", dir_ / "tone.wav", 1, seconds * 48000));
      list.push_back(std::move(cue));
    }
    project_ = testing::virtual_show(std::move(list));
    port_ = free_port();
    options.insert(options.begin(), {"--remote", "127.0.0.1:" + std::to_string(port_)});
    auto show = start(project_, options);
    // Up, and the first tick has published the show.
    if (show && !qv::test::eventually(
                    [&] { return state().find(R"("playing":false)") != std::string::npos; }, 20s)) {
      ADD_FAILURE() << "the remote never served the show's state";
      return nullptr;
    }
    return show;
  }
  std::string state() const { return request(port_, "GET", "/api/state").body; }
  bool playing() const { return state().find(R"("playing":true)") != std::string::npos; }
  // The response status of an action.
  int post(const std::string& body) const {
    const std::vector<std::pair<std::string, std::string>> json = {
        {"Content-Type", "application/json"}};
    return request(port_, "POST", "/api/action", json, body).status;
  }

  model::Project project_;
  std::uint16_t port_ = 0;
};

TEST_F(ShowRemote, ActionsArePerformedByTheShowAndReachTheState) {
  auto show = start_show(3);
  ASSERT_TRUE(show);
  const std::string output_id = project_.outputs.at(0).id;

  // The accepted GO happened after the first request left and the second
  // answer was decided before it came back: if those lie within the 250 ms
  // interval, the second GO must be refused. A loaded machine may stretch
  // them past it, and then either answer is right.
  const auto first_sent = std::chrono::steady_clock::now();
  EXPECT_EQ(post(R"({"type":"play_cue","id":"cue-a"})"), 204);
  const int second = post(R"({"type":"play_cue","id":"cue-a"})");
  if (std::chrono::steady_clock::now() - first_sent < 250ms) {
    EXPECT_EQ(second, 409) << "inside the GO interval";
  } else {
    EXPECT_TRUE(second == 409 || second == 204) << second;
  }
  EXPECT_EQ(post(R"({"type":"play_cue","id":"nope"})"), 409);
  EXPECT_EQ(post(R"({"type":"set_output_volume","id":")" + output_id + R"(","volume":1.7})"), 204);
  EXPECT_TRUE(qv::test::eventually(
      [&] {
        const std::string body = state();
        return body.find(R"("id":"cue-a","number":)") != std::string::npos &&
               body.find(R"("playing":true)") != std::string::npos &&
               body.find(R"("volume":1.0)") != std::string::npos;
      },
      5s))
      << state();
  const std::string out = finish(*show);
  EXPECT_NE(out.find("remote server at http://localhost:" + std::to_string(port_)),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("remote: play_cue with unknown cue id"), std::string::npos) << out;
}

// A row on a phone shows a play control that sends "stop_cue" once its cue
// plays: a double tap, two posts 100 ms apart, must leave the cue playing.
TEST_F(ShowRemote, AStopRightAfterTheGoIsAcceptedAndLeavesTheCuePlaying) {
  auto show = start_show(10);
  ASSERT_TRUE(show);

  const auto first_sent = std::chrono::steady_clock::now();
  ASSERT_EQ(post(R"({"type":"play_cue","id":"cue-a"})"), 204);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(post(R"({"type":"stop_cue","id":"cue-a"})"), 204) << "dropped, yet accepted";
  const bool within_interval = std::chrono::steady_clock::now() - first_sent < 250ms;
  EXPECT_EQ(post(R"({"type":"stop_cue","id":"nope"})"), 409);
  // The GO plays the cue. A stop let through past the interval may have
  // ended it before a loaded machine's first look: then it has played.
  ASSERT_TRUE(qv::test::eventually(
      [&] {
        return playing() ||
               (!within_interval && state().find(R"("finished":true)") != std::string::npos);
      },
      5s))
      << state();
  // Past the settings' stop fade of 1 s: a stop that went through has
  // ended the cue by now. A loaded machine that stretched the two posts
  // past the 250 ms interval lets the stop through, rightly.
  std::this_thread::sleep_for(1500ms);
  if (within_interval) {
    EXPECT_TRUE(playing()) << "the stop ended the cue\n" << state();
  }

  const std::string out = finish(*show);
  EXPECT_NE(out.find("remote: stop_cue with unknown cue id nope"), std::string::npos) << out;
}

// Event streams opened and never read, 32 from each of 16 addresses, leave
// the remote to its operator: the page's state and a GO are answered, and
// the GO plays.
TEST_F(ShowRemote, AGoIsAnsweredWhileManyAddressesHoldStreamsTheyNeverRead) {
  auto show = start_show(10);
  ASSERT_TRUE(show);
  std::vector<std::unique_ptr<remote::test::Connection>> streams;
  for (int a = 1; a <= 16; ++a) {
    const std::string from = "127.0.3." + std::to_string(a);
    for (int i = 0; i < 32; ++i) {
      streams.push_back(std::make_unique<remote::test::Connection>(port_, from.c_str()));
      ASSERT_TRUE(
          streams.back()->send(remote::test::request_text("GET", "/api/events", {}, {}, false)));
      ASSERT_EQ(streams.back()->read_head().status, 200) << from << " " << i;
    }
  }
  EXPECT_EQ(request(port_, "GET", "/api/state").status, 200);
  EXPECT_EQ(post(R"({"type":"play_cue","id":"cue-a"})"), 204);
  EXPECT_TRUE(qv::test::eventually([&] { return playing(); }, 5s)) << state();
  finish(*show);
}

// Slow readers from 16 addresses hold every place of the remote: each of
// their 512 connections asks for the state 200 times at once and takes the
// answers, each larger than a socket buffer, at 8 KB/s, and opens again
// when dropped. Every second a new address's request and a GO from a device
// that gave the password are still answered, and that device's event
// stream opens.
TEST_F(ShowRemote, SlowReadersHoldingEveryPlaceLeaveRoomForNewcomersAndALoggedInDevice) {
  const auto password_file = dir_ / "password";
  std::ofstream(password_file) << "pw\n";
  auto show = start_show(10, 200, {"--remote-password-file", password_file.string()});
  ASSERT_TRUE(show);
  ASSERT_GT(state().size(), 64u * 1024) << "the state fits a socket buffer";
  const char* device = "127.0.0.9";
  // Getting in is the point, not speed: two such shows on the same two
  // cores of a busy machine have answered a probe only after 10 s.
  constexpr auto kAnswered = 30s;
  const auto go = [&](int cue) {
    return remote::test::request_from(
               device, port_, "POST", "/api/action",
               {{"Content-Type", "application/json"}, {"X-Remote-Password", "pw"}},
               R"({"type":"play_cue","id":"cue-)" + std::to_string(cue) + R"("})", kAnswered)
        .status;
  };
  ASSERT_EQ(go(1), 204);

  std::vector<std::string> addresses;
  for (int a = 1; a <= 16; ++a) addresses.push_back("127.0.3." + std::to_string(a));
  remote::test::SlowReaders readers({.port = port_, .addresses = addresses, .per_address = 32});
  ASSERT_TRUE(qv::test::eventually([&] { return readers.open() >= 512; }, 30s))
      << readers.open() << " open";
  // Under way: every answer begun is late by now.
  std::this_thread::sleep_for(2s);

  constexpr int kProbes = 10;
  int fresh = 0;
  int gos = 0;
  std::string missed;
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < kProbes; ++i) {
    std::this_thread::sleep_until(next += 1s);
    const std::string from = "127.0.7." + std::to_string(i + 1);
    const int state_status =
        remote::test::request_from(from.c_str(), port_, "GET", "/api/state", {}, {}, kAnswered)
            .status;
    // A GO the show's interval refused was answered too.
    const int go_status = go(2 + i);
    fresh += state_status == 200 ? 1 : 0;
    gos += go_status == 204 || go_status == 409 ? 1 : 0;
    if (state_status != 200 || (go_status != 204 && go_status != 409)) {
      missed += " [" + std::to_string(i) + ": state " + std::to_string(state_status) + ", GO " +
                std::to_string(go_status) + "]";
    }
  }
  remote::test::Connection stream(port_, device);
  ASSERT_TRUE(stream.send(remote::test::request_text("GET", "/api/events", {}, {}, false)));
  const int stream_status = stream.read_head().status;
  std::printf(
      "slow readers: %zu connections opened, %zu open; answered %d of %d new addresses' "
      "requests and %d of %d GOs; the device's stream %d\n",
      readers.opened(), readers.open(), fresh, kProbes, gos, kProbes, stream_status);
  EXPECT_EQ(fresh, kProbes) << missed;
  EXPECT_EQ(gos, kProbes) << missed;
  EXPECT_EQ(stream_status, 200);
  finish(*show);
}

}  // namespace
}  // namespace qv::show
