// The output status phase over the store: runtime fields and dropout
// notices from the multiplexes, track flags from the outputs and the files.
#include "state/output_status_link.h"

#include <gtest/gtest.h>

#include <fstream>

#include "dsp/audio_fixtures.h"
#include "output/audio_multiplex.h"
#include "output/output_errors.h"
#include "platform/audio/virtual_host.h"
#include "playback/fakes.h"
#include "state/output_reconcile_loop.h"
#include "state/store_fixture.h"

namespace qv::state {
namespace {

// Three outputs over two devices: "main" and "monitor" share virtual:desk, while "booth" sits on
// virtual:booth with "main" as its backup. One track plays to "booth" from a file that exists, the
// other to "main" from a file that does not, so each track flag is seen both ways.
class OutputStatusReportTest : public ::testing::Test {
 protected:
  OutputStatusReportTest() {
    // Loading gives default settings and saving drops them, so the tests neither read nor write a
    // settings file.
    SettingsPlace place{[] { return project::Settings{}; }, [](const project::Settings&) {}};
    store_ = GlobalStore::create(std::make_shared<testing::IdleServer>(), std::move(place));
    // Four bytes are no playable audio, but the track must still count as present. gone.wav is
    // deliberately never written.
    std::ofstream(dir_ / "here.wav") << "RIFF";

    model::Project project;
    project.outputs = {playback::testing::output("main", "virtual:desk"),
                       playback::testing::output("monitor", "virtual:desk"),
                       playback::testing::output("booth", "virtual:booth", "main")};
    project.outputs[0].name = "Main";
    project.outputs[1].name = "Monitor";
    auto here = playback::testing::audio_track("here", "booth", 1.0);
    here.audio()->path = (dir_ / "here.wav").string();
    auto gone = playback::testing::audio_track("gone", "main", 1.0);
    gone.audio()->path = (dir_ / "gone.wav").string();
    project.cues = {playback::testing::cue("q", {here, gone})};
    store_->project.set(std::move(project));

    // Only "main" is given a multiplex. "monitor" has to find its runtime fields through the
    // device they share.
    mux_ = playback::testing::add_multiplex(sched_.manager, store_->project.peek().outputs[0]);
    mux_->device_ = "virtual:desk";
    // The lambda reads errors_ at each call, so a test changes the device's counts by assigning
    // that field between passes. Any other device reports zero errors.
    report_.emplace(*store_, pool_, sched_, [this](std::string_view device) {
      return device == "virtual:desk"
                 ? output::OutputErrors{errors_.buffer, errors_.network, errors_.disk}
                 : output::OutputErrors{};
    });
  }
  // The join waits for the server thread to end, so the cancel has to come first.
  ~OutputStatusReportTest() override {
    store_->server_token.cancel();
    store_->server_handle.join();
  }

  // Each pass gets the same statuses, desk up and booth down, so a difference between two passes
  // can come only from errors_.
  void run_report() {
    std::map<std::string, bool, std::less<>> statuses{{"Virtual-virtual:desk", true},
                                                      {"Virtual-virtual:booth", false}};
    playback::testing::run(io_, report_->run(std::move(statuses)));
  }
  const model::Project& project() const { return store_->project.peek(); }

  dsp::testing::TempDir dir_;
  std::shared_ptr<GlobalStore> store_;
  runtime::asio::io_context io_;
  runtime::BlockingPool pool_{1};
  playback::Scheduler sched_;
  std::shared_ptr<playback::testing::FakeMultiplex> mux_;
  model::OutputErrors errors_;
  // Built in the constructor body, once the store has its project, and declared last so that it is
  // destroyed before the store, pool and scheduler it was given.
  std::optional<OutputStatusReport> report_;
};

TEST_F(OutputStatusReportTest, OutputsTakeTheirMultiplexStatusAndTracksTheirFlags) {
  run_report();
  const auto& outputs = project().outputs;
  EXPECT_FALSE(outputs[0].unavailable);
  EXPECT_EQ(outputs[0].device_rate, 48000u);
  EXPECT_EQ(outputs[1].device_format, "32-bit float");
  // A device that is down leaves the output unavailable with a rate of 0.
  EXPECT_TRUE(outputs[2].unavailable);
  EXPECT_EQ(outputs[2].device_rate, 0u);

  const auto& tracks = project().cues[0].tracks;
  // "booth" is down but its backup "main" is up, so its track is on backup, not lost.
  EXPECT_EQ(tracks[0].audio()->output_status, model::OutputStatus::OnBackup);
  EXPECT_FALSE(tracks[0].audio()->missing);
  EXPECT_EQ(tracks[1].audio()->output_status, model::OutputStatus::Available);
  EXPECT_TRUE(tracks[1].audio()->missing);
  EXPECT_TRUE(store_->notifications.peek().empty());
}

TEST_F(OutputStatusReportTest, SharedDeviceDropoutsAreToldOnceWithBothOutputNames) {
  run_report();
  // The order is buffer, network, disk. The zero buffer count is left out of the message, which
  // names only "1 network, 3 disk".
  errors_ = {0, 1, 3};
  run_report();
  // The counts have not risen since the pass before, so this one must not add a second notice.
  run_report();
  const auto& notes = store_->notifications.peek();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].level, NotificationLevel::warning);
  EXPECT_EQ(notes[0].message, "Audio dropouts on Main, Monitor: 1 network, 3 disk");
  // The notice is shared, but the counts are still written to each output on the device.
  EXPECT_EQ(project().outputs[1].errors, (model::OutputErrors{0, 1, 3}));
}

// The report runs at the end of every pass of the output reconcile loop,
// here on the Virtual host with the real opener and error table.
TEST(OutputStatusInReconcileLoop, PassWritesStatusFlagsAndDropoutsOfARealDevice) {
  SettingsPlace place{[] { return project::Settings{}; }, [](const project::Settings&) {}};
  auto store = GlobalStore::create(std::make_shared<testing::IdleServer>(), std::move(place));
  platform::audio::Hosts hosts({.use_pulse = false});
  // The device takes 44100 to 48000 Hz in i16 samples, which is where the 48000 and "16-bit"
  // expected below come from.
  hosts.virtual_host().add_device(
      {.uid = "status-main",
       .name = "status-main",
       .configs = {{2, 44100, 48000, platform::audio::SampleType::i16, 64, 4096}}});
  model::Project project;
  // The second output names a device that is never added to the host, so its track has to fall
  // back to "main".
  project.outputs = {playback::testing::output("main", "virtual:status-main"),
                     playback::testing::output("gone", "virtual:status-gone", "main")};
  project.outputs[0].name = "Main";
  project.cues = {playback::testing::cue("q", {playback::testing::audio_track("t", "gone", 1.0)})};
  store->project.set(std::move(project));

  runtime::asio::io_context ui;
  runtime::BlockingPool pool(2);
  output::BridgeRegistry bridges;
  timecode::ClockRegistry clocks;
  playback::DeviceOpener opener(hosts, bridges, output::AudioMultiplex::kQuietAfter);
  playback::Scheduler sched;
  {
    // The loop has its own scope, so it is gone before the multiplexes are cleared and the server
    // thread is joined.
    OutputReconcileLoop loop(*store, hosts, pool, opener, sched, bridges, clocks);
    playback::testing::run(ui, loop.run_once());
    const auto& outputs = store->project.peek().outputs;
    EXPECT_FALSE(outputs[0].unavailable);
    EXPECT_EQ(outputs[0].device_rate, 48000u);
    EXPECT_EQ(outputs[0].device_format, "16-bit");
    EXPECT_TRUE(outputs[1].unavailable);
    const auto& track = *store->project.peek().cues[0].tracks[0].audio();
    EXPECT_EQ(track.output_status, model::OutputStatus::OnBackup);
    EXPECT_TRUE(track.missing);

    // Errors are noted by device id in a table shared by the whole process. The reset further down
    // keeps these two disk errors from showing up in a later test.
    output::note_output_error("virtual:status-main", output::OutputErrorKind::disk, 2);
    playback::testing::run(ui, loop.run_once());
    ASSERT_FALSE(store->notifications.peek().empty());
    EXPECT_EQ(store->notifications.peek().back().message, "Audio dropouts on Main: 2 disk");
    output::reset_output_errors("virtual:status-main");
  }
  {
    auto guard = sched.lock.try_lock();
    sched.manager.multiplexes.clear();
  }
  store->server_token.cancel();
  store->server_handle.join();
}

}  // namespace
}  // namespace qv::state
