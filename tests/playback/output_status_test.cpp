// What the output reconcile reports after a run: the outputs' runtime
// status, dropout notices and their 30 s gap, and the audio tracks' flags.
#include "playback/output_status.h"

#include <gtest/gtest.h>

#include <ostream>

#include "fakes.h"
#include "output/output_errors.h"

namespace qv::playback {
namespace {

using namespace std::chrono_literals;
using testing::output;
using Instant = std::chrono::steady_clock::time_point;

// The text is a view onto string literals, which live as long as the program, so the parameter
// copies that gtest keeps never dangle.
struct FormatCase {
  output::DeviceSampleType type;
  std::string_view text;
};

class FormatText : public ::testing::TestWithParam<FormatCase> {};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of FormatCase.
// Without it a failing case is printed as raw bytes instead of its expected text.
void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

TEST_P(FormatText, NamesTheWidthAndFloatsAsSuch) {
  EXPECT_EQ(sample_format_text(GetParam().type), GetParam().text);
}

using T = output::DeviceSampleType;
// Signedness is left out of the text, so i16 and u16 read alike, while f32 carries a suffix that
// keeps it apart from i32 and u32. The cast of 200 reaches the fallback text, so an unlisted value
// must yield a string too.
INSTANTIATE_TEST_SUITE_P(
    Formats, FormatText,
    ::testing::Values(FormatCase{T::i8, "8-bit"}, FormatCase{T::u8, "8-bit"},
                      FormatCase{T::i16, "16-bit"}, FormatCase{T::u16, "16-bit"},
                      FormatCase{T::i24, "24-bit"}, FormatCase{T::i32, "32-bit"},
                      FormatCase{T::u32, "32-bit"}, FormatCase{T::i64, "64-bit"},
                      FormatCase{T::u64, "64-bit"}, FormatCase{T::f32, "32-bit float"},
                      FormatCase{T::f64, "64-bit float"},
                      FormatCase{static_cast<T>(200), "unknown"}));

// The first number of the reading and now_ms are milliseconds on the same clock; their difference
// is the age of the reading. The other two numbers in the rows below are frame counts, turned into
// milliseconds with rate_hz.
struct BridgeCase {
  BridgeReading reading;
  std::uint32_t rate_hz;
  std::uint64_t now_ms;
  std::string_view text;
};

class BridgeText : public ::testing::TestWithParam<BridgeCase> {};

void PrintTo(const BridgeCase& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

TEST_P(BridgeText, TellsFillInMillisecondsOrThatTheHostIsIdle) {
  const BridgeCase& c = GetParam();
  EXPECT_EQ(bridge_status_text(c.reading, c.rate_hz, c.now_ms), c.text);
}

// At 48000 Hz, 2400 frames are 2400 * 1000 / 48000 = 50 ms and 480 frames are 10 ms. In the second
// row the reading is 12'500 - 10'000 = 2500 ms old, past the 2 s limit, so the fill is no longer
// shown. In the fourth row a plain unsigned subtraction would wrap to a huge age and wrongly read
// as idle. With rate 0, 3 frames over 1 Hz give 3000 ms, and nothing divides by zero.
INSTANTIATE_TEST_SUITE_P(
    Readings, BridgeText,
    ::testing::Values(BridgeCase{{10'000, 480, 2400},
                                 48000,
                                 10'100,
                                 "topped up to 50 ms, 10 ms left after each host block"},
                      BridgeCase{{10'000, 480, 2400},
                                 48000,
                                 12'500,
                                 "connected, but the host is not processing audio"},
                      BridgeCase{{10'000, 480, 2400},
                                 48000,
                                 12'000,  // exactly 2 s is still fresh
                                 "topped up to 50 ms, 10 ms left after each host block"},
                      BridgeCase{{10'000, 480, 2400},
                                 48000,
                                 5'000,  // a beacon from the future is fresh
                                 "topped up to 50 ms, 10 ms left after each host block"},
                      BridgeCase{{10'000, 24, 72},
                                 48000,
                                 10'000,  // 0.5 ms and 1.5 ms round up
                                 "topped up to 2 ms, 1 ms left after each host block"},
                      BridgeCase{{10'000, 3, 5},
                                 0,
                                 10'000,  // no rate yet: taken as 1 Hz
                                 "topped up to 5000 ms, 3000 ms left after each host block"}));

TEST(MultiplexStatuses, EachMultiplexGivesRateFormatBridgeHealthAndItsDevicesCounters) {
  MultiplexManager manager;
  auto desk = testing::add_multiplex(manager, output("a", "virtual:desk"), 44100);
  // Here the device has the same name as the output's address; the second multiplex below gets a
  // different one, which shows which of the two names is used where.
  desk->device_ = "virtual:desk";
  desk->format_ = T::i24;
  auto bridge = testing::add_multiplex(manager, output("b", "virtual:bridge"));
  bridge->device_ = "bridge-1";
  // Read at 1'000 and asked about at 10'000, this reading is 9 s old, so it must come out as idle.
  // Its last number, the resends, is still passed on.
  bridge->bridge_ = BridgeReading{1'000, 480, 2400, 3};
  // Answers to the multiplex's device name, "bridge-1". If the counters were looked up by the
  // output's address instead, they would all come back zero.
  const ErrorsOf errors_of = [](std::string_view device) {
    return device == "bridge-1" ? output::OutputErrors{2, 1, 0, 1} : output::OutputErrors{};
  };

  const MultiplexStatuses statuses = multiplex_statuses(manager, 10'000, errors_of);
  ASSERT_EQ(statuses.size(), 2u);
  // The map is keyed by the output's kind and address, not by device_: the bridge is found under
  // its address although its device is called "bridge-1".
  const MultiplexStatus& a = statuses.at("Virtual-virtual:desk");
  EXPECT_EQ(a.rate_hz, 44100u);
  EXPECT_EQ(a.format, "24-bit");
  EXPECT_EQ(a.bridge_status, "");
  EXPECT_EQ(a.bridge_resends, 0u);
  const MultiplexStatus& b = statuses.at("Virtual-virtual:bridge");
  EXPECT_EQ(b.bridge_status, "connected, but the host is not processing audio");
  EXPECT_EQ(b.bridge_resends, 3u);
  // The four device counters are split: buffer, network and disk go into the model's errors, the
  // fourth is reported apart as unheard.
  EXPECT_EQ(b.errors, (model::OutputErrors{2, 1, 0}));
  EXPECT_EQ(b.unheard, 1u);
}

// The table outlives this test, so the test uses a device name that no other test here uses, and
// resets it at the end.
TEST(MultiplexStatuses, CountersComeFromTheProcessWideErrorTable) {
  const std::string device = "virtual:status-table-test";
  output::note_output_error(device, output::OutputErrorKind::network, 4);
  output::note_output_error(device, output::OutputErrorKind::disk, 1);
  // The counters stand in the order buffer, network, disk. The 4 network and 1 disk errors noted
  // above therefore read {0, 4, 1}.
  EXPECT_EQ(output_errors_of(device), (output::OutputErrors{0, 4, 1}));
  output::reset_output_errors(device);
  EXPECT_EQ(output_errors_of(device), output::OutputErrors{});
}

// Feeds apply_output_status a series of runs at chosen times. The outputs belong to each test,
// while dropouts_ lives in the fixture and carries the device's last counts, untold sum and last
// notice from run to run; a test's expectations thus depend on the order of its runs.
class OutputReport : public ::testing::Test {
 protected:
  OutputReport() {
    main_ = output("main", "virtual:desk");
    main_.name = "Main";
  }

  static std::string key(const model::Output& o) { return device_key(o); }

  // One run at `at` with the device's counters as given (`unheard` of
  // them while it had nothing to sound); the device is open.
  bool run(std::vector<model::Output>& outputs, model::OutputErrors errors,
           std::chrono::nanoseconds at, std::uint32_t unheard = 0) {
    MultiplexStatuses statuses;
    // The order is rate, format, bridge text, errors, bridge resends, unheard. An open device
    // needs its key both here and in the set of open keys passed below.
    statuses[key(main_)] = {48000, "32-bit float", "", errors, 0, unheard};
    return apply_output_status(outputs, {key(main_)}, statuses, dropouts_, t0_ + at, notify_);
  }
  // One run with the device closed.
  bool closed(std::vector<model::Output>& outputs, std::chrono::nanoseconds at) {
    return apply_output_status(outputs, {}, {}, dropouts_, t0_ + at, notify_);
  }

  model::Output main_;
  DropoutCounters dropouts_;
  // An hour past the clock's epoch, so a time point left at its default lies far more than 30 s
  // before any run.
  Instant t0_ = Instant{} + 1h;
  std::vector<std::pair<NoticeLevel, std::string>> notices_;
  Notify notify_ = [this](NoticeLevel level, std::string text) {
    notices_.emplace_back(level, std::move(text));
  };
};

TEST_F(OutputReport, OpenDeviceWritesItsStatusIntoTheOutput) {
  std::vector<model::Output> outputs{main_};
  // Starts out closed, so the first run has a flag to flip and its return value must be true.
  outputs[0].unavailable = true;
  EXPECT_TRUE(run(outputs, {}, 0s));
  EXPECT_FALSE(outputs[0].unavailable);
  EXPECT_EQ(outputs[0].device_rate, 48000u);
  EXPECT_EQ(outputs[0].device_format, "32-bit float");
  EXPECT_FALSE(run(outputs, {}, 3s)) << "nothing differs, nothing is written";
  EXPECT_TRUE(notices_.empty());
}

// The first notice goes out at once with the full counts. After it, rises are summed: 2 buffer at
// 10 s and 5 - 3 = 2 disk at 30 s, told together as soon as more than 30 s have passed.
TEST_F(OutputReport, DropoutsAreToldAtMostEveryThirtySecondsWithTheirSum) {
  std::vector<model::Output> outputs{main_};
  run(outputs, {0, 1, 3}, 0s);
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_EQ(notices_[0].first, NoticeLevel::warning);
  // Kinds without a dropout are left out of the text: there is no "0 buffer".
  EXPECT_EQ(notices_[0].second, "Audio dropouts on Main: 1 network, 3 disk");

  run(outputs, {2, 1, 3}, 10s);
  run(outputs, {2, 1, 5}, 30s);  // exactly 30 s is not enough
  EXPECT_EQ(notices_.size(), 1u);

  // The counters are those of the run before, so this notice can come from the stored sum alone,
  // not from a new rise.
  run(outputs, {2, 1, 5}, 30s + 1ms);
  ASSERT_EQ(notices_.size(), 2u);
  EXPECT_EQ(notices_[1].second, "Audio dropouts on Main: 2 buffer, 2 disk");
  // The output shows the device's totals; the differences are for the notices.
  EXPECT_EQ(outputs[0].errors, (model::OutputErrors{2, 1, 5}));
}

TEST_F(OutputReport, ResetCountersAndAClosedDeviceDropToZeroWithoutNotice) {
  std::vector<model::Output> outputs{main_};
  run(outputs, {1, 1, 1}, 0s);
  ASSERT_EQ(notices_.size(), 1u);

  // The counters fall from 1 to 0. Taken as an unsigned difference that would be an enormous rise,
  // so a fall must count as a fresh start, not as dropouts.
  EXPECT_TRUE(run(outputs, {}, 10s));  // the user reset the counters
  EXPECT_EQ(outputs[0].errors, model::OutputErrors{});
  // Counted from the reset zero, this leaves 2 network dropouts waiting. Measured against the old
  // total of 1 it would be just one.
  run(outputs, {0, 2, 0}, 15s);  // told later: the gap has not passed

  EXPECT_TRUE(apply_output_status(outputs, {}, {}, dropouts_, t0_ + 20s, notify_));
  EXPECT_TRUE(outputs[0].unavailable);
  EXPECT_EQ(outputs[0].device_rate, 0u);
  EXPECT_EQ(outputs[0].device_format, "");
  EXPECT_EQ(outputs[0].errors, model::OutputErrors{});
  EXPECT_EQ(notices_.size(), 1u);

  // The device is still closed, yet the waiting sum is told: 31 s have passed since the notice at
  // 0 s, and closing does not discard it.
  apply_output_status(outputs, {}, {}, dropouts_, t0_ + 31s, notify_);
  ASSERT_EQ(notices_.size(), 2u);
  EXPECT_EQ(notices_[1].second, "Audio dropouts on Main: 2 network");
}

TEST_F(OutputReport, TwoOutputsOnOneDeviceTellTheDevicesDropoutsOnce) {
  model::Output monitor = output("monitor", "virtual:desk");
  monitor.name = "Monitor";
  model::Output other = output("other", "virtual:other");
  // The two outputs of the shared device are kept apart by one on another device, so the grouping
  // cannot rely on neighbours in the list.
  std::vector<model::Output> outputs{main_, other, monitor};
  run(outputs, {0, 0, 2}, 0s);
  ASSERT_EQ(notices_.size(), 1u);
  // The names are joined in list order, and the count is the device's 2, not 2 for each output.
  EXPECT_EQ(notices_[0].second, "Audio dropouts on Main, Monitor: 2 disk");

  run(outputs, {0, 0, 5}, 31s);
  ASSERT_EQ(notices_.size(), 2u);
  EXPECT_EQ(notices_[1].second, "Audio dropouts on Main, Monitor: 3 disk");
}

TEST_F(OutputReport, OutputAddedToADeviceWithPastDropoutsDoesNotTellThemAgain) {
  std::vector<model::Output> outputs{main_};
  run(outputs, {0, 0, 7}, 0s);
  ASSERT_EQ(notices_.size(), 1u);
  model::Output monitor = output("monitor", "virtual:desk");
  outputs.insert(outputs.begin(), monitor);  // its copy of the counters starts at zero
  // At 60 s the gap has long passed, so the silence comes from the device's stored counts. A
  // comparison with the first output's own zeros would have told 7 again.
  EXPECT_TRUE(run(outputs, {0, 0, 7}, 60s));
  EXPECT_EQ(outputs[0].errors, (model::OutputErrors{0, 0, 7}));
  EXPECT_EQ(notices_.size(), 1u);
}

// Underruns while the output had nothing to sound are counted and shown,
// but cut no sound: no notice tells them. The rest are told in full.
TEST_F(OutputReport, UnderrunsOfASilentOutputAreCountedButNotTold) {
  std::vector<model::Output> outputs{main_};
  // What is told is the rise in errors less the rise in unheard ones: here 1 - 1 = 0.
  EXPECT_TRUE(run(outputs, {1, 0, 0}, 3s, 1));  // at start-up, before anything played
  EXPECT_EQ(outputs[0].errors, (model::OutputErrors{1, 0, 0}));
  EXPECT_TRUE(notices_.empty());
  run(outputs, {29, 0, 0}, 40s, 29);
  EXPECT_TRUE(notices_.empty());

  // Errors rise by 32 - 29 = 3 while unheard stays at 29, so all three are told. No gap applies,
  // as nothing was told before.
  run(outputs, {32, 0, 0}, 45s, 29);  // three while a cue played
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_EQ(notices_[0].second, "Audio dropouts on Main: 3 buffer");
}

// A device that closes and opens again (lost, reopened): what it counted
// before is not told again, and a dropout counted during the change is told
// once, when it is open again.
TEST_F(OutputReport, ADropoutCountedDuringADeviceChangeIsToldOnce) {
  std::vector<model::Output> outputs{main_};
  run(outputs, {1, 0, 0}, 0s);
  ASSERT_EQ(notices_.size(), 1u);
  // Closing zeroes the output's counts but not the device's last known total of 1. The next run
  // relies on it: 2 - 1 = 1 new dropout, where a baseline of zero would tell 2.
  EXPECT_TRUE(closed(outputs, 3s));
  EXPECT_EQ(outputs[0].errors, model::OutputErrors{});
  EXPECT_TRUE(run(outputs, {2, 0, 0}, 40s));
  ASSERT_EQ(notices_.size(), 2u);
  EXPECT_EQ(notices_[1].second, "Audio dropouts on Main: 1 buffer");
  closed(outputs, 43s);
  // 40 s after the last notice the gap is open, and the unchanged total of 2 still yields nothing.
  run(outputs, {2, 0, 0}, 80s);
  EXPECT_EQ(notices_.size(), 2u);
}

TEST_F(OutputReport, DeviceThatLeftTheProjectLosesItsUntoldCounts) {
  std::vector<model::Output> outputs{main_};
  run(outputs, {0, 0, 1}, 0s);
  run(outputs, {0, 0, 3}, 5s);
  // The run at 5 s falls within the gap of the notice at 0 s, so 3 - 1 = 2 disk dropouts wait
  // here.
  ASSERT_EQ(dropouts_.at(key(main_)).pending, (model::OutputErrors{0, 0, 2}));
  // The set names the keys to keep. The device is not in it, so its entry goes, and with it the
  // waiting sum.
  prune_dropouts(dropouts_, {"Virtual-virtual:elsewhere"});
  EXPECT_TRUE(dropouts_.empty());
}

// Output a has b as its backup, c has none, and t3 is routed to an id that no output has. The go
// track among the audio tracks checks that the flags and paths pass over tracks without audio.
class TrackFlags : public ::testing::Test {
 protected:
  TrackFlags() {
    project_.outputs = {output("a", "virtual:a", "b"), output("b", "virtual:b"),
                        output("c", "virtual:c")};
    project_.cues = {
        testing::cue("q1", {testing::audio_track("t1", "a", 1.0),
                            testing::audio_track("t2", "c", 1.0), testing::go_track("g")}),
        testing::cue("q2", {testing::audio_track("t3", "nowhere", 1.0)})};
  }
  // Dereferences the track's audio part, so it may be asked for audio tracks alone, not for the go
  // track at cue 0, track 2.
  const model::AudioTrack& audio(std::size_t cue, std::size_t track) const {
    return *project_.cues[cue].tracks[track].audio();
  }
  model::Project project_;
};

TEST_F(TrackFlags, TrackOutputsAreAvailableOnBackupOrUnavailable) {
  project_.outputs[0].unavailable = true;  // a: closed, its backup b open
  project_.outputs[2].unavailable = true;  // c: closed, no backup
  EXPECT_TRUE(apply_track_flags(project_, std::nullopt));
  EXPECT_EQ(audio(0, 0).output_status, model::OutputStatus::OnBackup);
  EXPECT_EQ(audio(0, 1).output_status, model::OutputStatus::Unavailable);
  // No output has this track's id; that counts as unavailable, not as an error.
  EXPECT_EQ(audio(1, 0).output_status, model::OutputStatus::Unavailable);

  // With the backup closed as well, a track on output a has nowhere left to play. Opening a again
  // is then enough, whatever b does.
  project_.outputs[1].unavailable = true;
  apply_track_flags(project_, std::nullopt);
  EXPECT_EQ(audio(0, 0).output_status, model::OutputStatus::Unavailable);
  project_.outputs[0].unavailable = false;
  apply_track_flags(project_, std::nullopt);
  EXPECT_EQ(audio(0, 0).output_status, model::OutputStatus::Available);
  EXPECT_FALSE(track_flags_differ(project_, std::nullopt));
  EXPECT_FALSE(apply_track_flags(project_, std::nullopt)) << "unchanged flags are not written";
  // The flags were written while c was closed, so they are now stale. The check must notice this
  // without writing anything.
  project_.outputs[2].unavailable = false;
  EXPECT_TRUE(track_flags_differ(project_, std::nullopt));
}

TEST_F(TrackFlags, MissingFilesAreMarkedOnlyWhenTheCheckWasMade) {
  const auto paths = audio_paths(project_);
  // The go track adds no path.
  EXPECT_EQ(paths, (std::set<std::string>{"/show/t1.wav", "/show/t2.wav", "/show/t3.wav"}));
  EXPECT_TRUE(track_flags_differ(project_, std::set<std::string>{"/show/t2.wav"}));
  apply_track_flags(project_, std::set<std::string>{"/show/t2.wav"});
  EXPECT_FALSE(track_flags_differ(project_, std::set<std::string>{"/show/t2.wav"}));
  EXPECT_FALSE(audio(0, 0).missing);
  EXPECT_TRUE(audio(0, 1).missing);

  // No set means that the check was not made, and the marks stay. An empty set, as below, means
  // that it was made and found nothing missing, which clears them.
  apply_track_flags(project_, std::nullopt);
  EXPECT_TRUE(audio(0, 1).missing) << "a check that could not be made changes nothing";
  apply_track_flags(project_, std::set<std::string>{});
  EXPECT_FALSE(audio(0, 1).missing);
}

}  // namespace
}  // namespace qv::playback
