/*
 * Checks the model's records and the conversions that build them from their raw forms. The first
 * tests cover ids, the volume envelope, copying, defaults and cue numbers. The rest feed raw
 * devices, timecode sources and tracks through their to_ functions and compare the typed results,
 * including what unknown or empty texts turn into. Small builders fill the raw devices with fixed
 * values, so that a table row shows just what sets it apart.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <set>

#include "model/control_device.h"
#include "model/ids.h"
#include "model/project.h"
#include "model/raw_track.h"
#include "model/timecode_source.h"
#include "printers.h"

namespace qv::model {
namespace {

TEST(Ids, AreLowerCaseHyphenatedVersion4Uuids) {
  // The fixed 4 is the version digit, and the group starting with 8, 9, a or b carries the variant
  // bits.
  const std::regex uuid_v4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = new_id();
    EXPECT_EQ(id.size(), 36u);
    EXPECT_TRUE(std::regex_match(id, uuid_v4)) << id;
    seen.insert(id);
  }
  // The set drops duplicates, so a repeated id would make it smaller than 200.
  EXPECT_EQ(seen.size(), 200u);
}

struct GainCase {
  std::vector<AutomationPoint> points;
  float time_s;
  float gain;
};

void PrintTo(const GainCase& c, std::ostream* os) {
  *os << c.points.size() << " points at " << c.time_s << " s";
}

class GainAutomation : public ::testing::TestWithParam<GainCase> {};

TEST_P(GainAutomation, InterpolatesInDecibels) {
  const VolumeAutomation automation{GetParam().points};
  EXPECT_NEAR(automation.gain_at(GetParam().time_s), GetParam().gain, 1e-5f)
      << "t=" << GetParam().time_s;
}

// A line from -6 dB at 1 s to 0 dB at 3 s. Halfway it gives -3 dB, a gain of 0.70795;
// interpolating the gains themselves would give about 0.7506.
const std::vector<AutomationPoint> kRamp = {{1.0f, -6.0f}, {3.0f, 0.0f}};
// Two points at the same time make a jump. At exactly 2 s the first one still counts (-12 dB,
// 0.25119), and after it the second.
const std::vector<AutomationPoint> kStep = {{2.0f, -12.0f}, {2.0f, 0.0f}};

// No points mean unity gain, and a single point holds for all times. Before the first and after
// the last point the nearest value holds, as kRamp shows at 0.5 s and 10 s. The four-point rows
// check that the segments on either side of a jump interpolate separately: -6 dB at 1 s and -3 dB
// at 3 s.
INSTANTIATE_TEST_SUITE_P(
    Points, GainAutomation,
    ::testing::Values(
        GainCase{{}, 5.0f, 1.0f}, GainCase{{{4.0f, -20.0f}}, 9.0f, 0.1f},
        GainCase{{{4.0f, -20.0f}}, 0.0f, 0.1f}, GainCase{kRamp, 0.5f, 0.50119f},
        GainCase{kRamp, 1.0f, 0.50119f}, GainCase{kRamp, 2.0f, 0.70795f},
        GainCase{kRamp, 3.0f, 1.0f}, GainCase{kRamp, 10.0f, 1.0f}, GainCase{kStep, 2.0f, 0.25119f},
        GainCase{kStep, 2.5f, 1.0f}, GainCase{kStep, 1.0f, 0.25119f},
        GainCase{{{0.0f, 0.0f}, {2.0f, -12.0f}, {2.0f, 0.0f}, {4.0f, -6.0f}}, 1.0f, 0.50119f},
        GainCase{{{0.0f, 0.0f}, {2.0f, -12.0f}, {2.0f, 0.0f}, {4.0f, -6.0f}}, 3.0f, 0.70795f}));

// Comparisons with NaN are false, and an unsorted list breaks what a search by time takes for
// granted, so either could lead an index astray. The gains returned here are not checked; the
// calls just have to stay within the list.
TEST(GainAutomationInput, UnsortedOrNanPointsNeverReadOutsideTheList) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<std::vector<AutomationPoint>> lists = {
      {{nan, -6.0f}, {1.0f, 0.0f}, {5.0f, -3.0f}},
      {{4.0f, 0.0f}, {1.0f, -6.0f}, {2.0f, -12.0f}},
      {{1.0f, 0.0f}, {nan, nan}, {3.0f, -6.0f}}};
  for (const auto& points : lists) {
    const VolumeAutomation automation{points};
    for (float t : {nan, -1.0f, 0.5f, 1.5f, 2.5f, 3.5f, 10.0f}) (void)automation.gain_at(t);
  }
  // A sorted list still interpolates after a bad one was read.
  EXPECT_NEAR((VolumeAutomation{{{1.0f, -6.0f}, {3.0f, 0.0f}}}.gain_at(2.0f)), 0.70795f, 1e-5f);
}

TEST(Records, CopiesOfACueCarryItsRunTimeFields) {
  Cue cue;
  cue.id = new_id();
  cue.finished = true;
  cue.analyzing = 2;
  AudioTrack audio;
  audio.analyzing = 1;
  audio.missing = true;
  audio.output_status = OutputStatus::OnBackup;
  audio.waveform = WaveformResult{{0.5f, 1.0f}, 1024, 48000};
  audio.sourceinfo = AudioSourceInfo{};
  audio.sourceinfo->extension = "wav";
  audio.markers = {{1, Duration::from_seconds(2)}};
  Track track;
  track.id = new_id();
  // The track takes a copy of audio, so its fields must be filled in before this line.
  track.kind = audio;
  cue.tracks.push_back(track);

  Cue copy = cue;
  // Equality alone would not reveal a field that both the copy and the comparison leave out, so
  // the run-time fields are also checked one by one.
  EXPECT_EQ(copy, cue);
  EXPECT_TRUE(copy.finished);
  EXPECT_EQ(copy.analyzing, 2u);
  const AudioTrack& copied = *copy.tracks[0].audio();
  EXPECT_EQ(copied.analyzing, 1u);
  EXPECT_TRUE(copied.missing);
  EXPECT_EQ(copied.output_status, OutputStatus::OnBackup);
  EXPECT_EQ(copied.waveform->peaks, (std::vector<float>{0.5f, 1.0f}));
  EXPECT_EQ(copied.sourceinfo->extension, "wav");

  // Deep: changing the copy leaves the original alone.
  copy.tracks[0].audio()->markers[0].position = Duration::from_seconds(9);
  // The peaks are a vector inside an optional, so sharing instead of copying would empty the
  // original's list as well.
  copy.tracks[0].audio()->waveform->peaks.clear();
  EXPECT_EQ(cue.tracks[0].audio()->markers[0].position, Duration::from_seconds(2));
  EXPECT_EQ(cue.tracks[0].audio()->waveform->peaks.size(), 2u);
}

TEST(Records, NewRecordsStartWithTheirDefaults) {
  // Being const and without an initializer, the object also needs defaults in the type itself:
  // unless Cue has its own constructor, a plain number or flag without one would not compile.
  const Cue cue;
  EXPECT_FALSE(cue.finished);
  EXPECT_EQ(cue.analyzing, 0u);
  const AudioTrack audio;
  EXPECT_EQ(audio.volume, 1.0);
  EXPECT_TRUE(audio.equalizer.enabled);
  EXPECT_TRUE(audio.equalizer.bands.empty());
  EXPECT_FALSE(audio.sourceinfo.has_value());
  const Output output;
  EXPECT_EQ(output.mix, OutputMix::Stereo);
  EXPECT_EQ(output.volume, 1.0);
  EXPECT_FALSE(output.editable);
  EXPECT_FALSE(output.unavailable);
}

TEST(Records, NewCueNumberCountsUpAndSaturatesAtTheLargest) {
  Project project;
  EXPECT_EQ(get_new_cue_number(project), 1u);
  EXPECT_EQ(get_new_cue_number(project), 2u);
  EXPECT_EQ(project.highest_cue_number, 2u);
  // One below the largest number, the next call still counts up, and the one after it returns the
  // same number again. Wrapping to 0 would hand out low numbers that are already taken.
  project.highest_cue_number = std::numeric_limits<std::uint32_t>::max() - 1;
  EXPECT_EQ(get_new_cue_number(project), std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(get_new_cue_number(project), std::numeric_limits<std::uint32_t>::max());
}

struct DeviceCase {
  ControlDeviceRaw raw;
  DeviceType expected;
};

void PrintTo(const DeviceCase& c, std::ostream* os) {
  *os << '"' << c.raw.type << '"';
}

// The name and id are the same in each row, so the rows differ in the type text and in the fields
// that the chosen kind reads.
class ControlDeviceConversion : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(ControlDeviceConversion, ChoosesTheKindByExactTypeText) {
  const ControlDevice device = to_control_device(GetParam().raw);
  EXPECT_EQ(device.id, "d1");
  EXPECT_EQ(device.name, "Desk");
  EXPECT_EQ(device.device_type, GetParam().expected);
}

// Address, user and password are filled in for every type, even those whose config has no place
// for them. The port stays unset, so rows without with_port exercise the default ports.
ControlDeviceRaw raw_device(std::string type) {
  ControlDeviceRaw raw;
  raw.id = "d1";
  raw.name = "Desk";
  raw.type = std::move(type);
  raw.ip = "10.0.0.5";
  raw.user = "op";
  raw.pass = "pw";
  return raw;
}

ControlDeviceRaw with_port(ControlDeviceRaw raw, std::string port) {
  raw.port = std::move(port);
  return raw;
}

// The transport switch is passed as text because the raw record stores it that way; the conversion
// turns it into a bool.
ControlDeviceRaw wing(std::string play, std::string transport) {
  ControlDeviceRaw raw = raw_device("BehringerWing");
  raw.osc_play = std::move(play);
  raw.osc_next = "/next";
  raw.osc_transport = std::move(transport);
  return raw;
}

ControlDeviceRaw sq(std::string transport) {
  ControlDeviceRaw raw = raw_device("AllenHeathSQ");
  raw.midi_transport = std::move(transport);
  return raw;
}

// Builds the expected side, with the same address and next command that wing() puts into the raw
// record.
BehringerConfig wing_config(std::string play, bool transport) {
  BehringerConfig config;
  config.ip = "10.0.0.5";
  config.osc_play = std::move(play);
  config.osc_next = "/next";
  config.osc_transport = transport;
  return config;
}

// Default ports depend on the type text: two types that share OscConfig fall back to 7000 and
// 8000, and a given port overrides either. An empty play address gets a built-in one. The switches
// are on for exactly "true", so "True" and "TRUE" mean off, and a type text in the wrong case
// gives NoDevice.
INSTANTIATE_TEST_SUITE_P(
    Types, ControlDeviceConversion,
    ::testing::Values(
        DeviceCase{raw_device("GrandMA2"), GrandMA2Config{"10.0.0.5", "op", "pw"}},
        DeviceCase{raw_device("GrandMA3"), GrandMA3Config{"10.0.0.5", "8000"}},
        DeviceCase{with_port(raw_device("GrandMA3"), "9001"), GrandMA3Config{"10.0.0.5", "9001"}},
        DeviceCase{raw_device("OSC"), OscConfig{"10.0.0.5", "7000"}},
        DeviceCase{raw_device("ResolumeArena"), OscConfig{"10.0.0.5", "7000"}},
        DeviceCase{with_port(raw_device("ChamSysMQ"), "9000"), OscConfig{"10.0.0.5", "9000"}},
        DeviceCase{raw_device("ChamSysMQ"), OscConfig{"10.0.0.5", "8000"}},
        DeviceCase{wing("", "true"), wing_config("/$ctl/gpio/1/gpstate", true)},
        DeviceCase{wing("/play", "True"), wing_config("/play", false)},
        DeviceCase{sq("true"), AllenHeathSQConfig{"10.0.0.5", true}},
        DeviceCase{sq("TRUE"), AllenHeathSQConfig{"10.0.0.5", false}},
        DeviceCase{raw_device("grandma2"), NoDevice{}}, DeviceCase{raw_device("None"), NoDevice{}},
        DeviceCase{raw_device(""), NoDevice{}}));

TEST(ControlDevices, OscIsShownAsOscAndFiledAsResolumeArena) {
  const ControlDevice device = to_control_device(raw_device("OSC"));
  EXPECT_EQ(display_text(device.device_type), "OSC");
  EXPECT_EQ(file_text(device.device_type), "ResolumeArena");
  // Reading the filed text back must give an equal device, or saving and reloading a project would
  // change it. Both texts lead to the same config with the same default port, so the round trip
  // holds.
  ControlDeviceRaw again = raw_device(std::string(file_text(device.device_type)));
  EXPECT_EQ(to_control_device(again).device_type, device.device_type);
  // The other kinds use a single text for display and file.
  const std::vector<std::pair<DeviceType, std::string_view>> texts = {
      {NoDevice{}, "None"},
      {GrandMA2Config{}, "GrandMA2"},
      {GrandMA3Config{}, "GrandMA3"},
      {BehringerConfig{}, "BehringerWing"},
      {AllenHeathSQConfig{}, "AllenHeathSQ"}};
  for (const auto& [type, text] : texts) {
    EXPECT_EQ(display_text(type), text);
    EXPECT_EQ(file_text(type), text);
  }
}

TEST(TimecodeSources, UnknownTextsFallBackTo25FpsOutputRemote) {
  TimecodeSourceRaw raw;
  raw.id = "t1";
  raw.name = "LTC";
  // With just an id and a name set, this shows the defaults, among them a freewheel of one second.
  const TimecodeSource plain = to_timecode_source(raw);
  EXPECT_EQ(plain.fps, FrameRate::Fps25);
  EXPECT_EQ(plain.kind, TimecodeKind::Output);
  EXPECT_EQ(plain.control, TimecodeControl::Remote);
  EXPECT_EQ(plain.channel, 0);
  EXPECT_EQ(plain.freewheel, Duration::from_seconds(1));
  EXPECT_FALSE(plain.artnet);

  // These are near misses: a rate without its " DF" and two texts in lower case. Matching is
  // exact, so all three fall back as if they were empty.
  raw.fps = "29.97";
  raw.kind = "input";
  raw.control = "cue triggered";
  const TimecodeSource lower = to_timecode_source(raw);
  EXPECT_EQ(lower.fps, FrameRate::Fps25);
  EXPECT_EQ(lower.kind, TimecodeKind::Output);
  EXPECT_EQ(lower.control, TimecodeControl::Remote);

  raw.fps = "29.97 DF";
  raw.kind = "Input";
  raw.control = "Cue Triggered";
  raw.host = "Art-Net";
  raw.channel = 3;
  // Zero is a real setting here and must survive the conversion, not be replaced by the default
  // second.
  raw.freewheel = Duration();
  raw.artnet = true;
  raw.artnetiface = "eth0";
  const TimecodeSource full = to_timecode_source(raw);
  EXPECT_EQ(full.fps, FrameRate::Fps2997Df);
  EXPECT_EQ(full.kind, TimecodeKind::Input);
  EXPECT_EQ(full.control, TimecodeControl::CueTriggered);
  EXPECT_EQ(full.host, "Art-Net");
  EXPECT_EQ(full.channel, 3);
  EXPECT_EQ(full.freewheel, Duration());
  EXPECT_TRUE(full.artnet);
  EXPECT_EQ(full.artnetiface, "eth0");
  EXPECT_EQ(to_text(full.kind), "Input");
  EXPECT_EQ(to_text(full.control), "Cue Triggered");
  EXPECT_EQ(to_text(TimecodeControl::Remote), "Remote");
}

TEST(TimecodeSources, FrameRateTextsAndFacts) {
  const std::array<std::pair<FrameRate, std::string_view>, 4> rates = {
      {{FrameRate::Fps24, "24"},
       {FrameRate::Fps25, "25"},
       {FrameRate::Fps2997Df, "29.97 DF"},
       {FrameRate::Fps30, "30"}}};
  for (const auto& [rate, text] : rates) {
    EXPECT_EQ(to_text(rate), text);
    TimecodeSourceRaw raw;
    raw.fps = std::string(text);
    // Each text must read back as the rate that wrote it. For 25 this cannot be told from the
    // fallback, but the other three rates prove the match.
    EXPECT_EQ(to_timecode_source(raw).fps, rate);
  }
  // The real rate is 30000 / 1001, while timecode labels count 30 frames to the second. Code that
  // mixes up the two drifts by about 3.6 s per hour.
  EXPECT_DOUBLE_EQ(real_fps(FrameRate::Fps2997Df), 29.97002997002997);
  EXPECT_EQ(nominal_fps(FrameRate::Fps2997Df), 30u);
  // The semicolon is the usual mark of drop-frame timecode.
  EXPECT_EQ(frames_separator(FrameRate::Fps2997Df), ';');
  EXPECT_EQ(frames_separator(FrameRate::Fps25), ':');
}

TEST(RawTracks, AudioKeepsTheFirstSourceInfoAndDerivesDbTruePeak) {
  struct Case {
    std::vector<SourceInfoRaw> infos;
    std::optional<double> truepeakdb;
  };
  // Only the linear peak is given, so the decibel value must be derived as 20 * log10(0.5), about
  // -6.02.
  SourceInfoRaw linear_half;
  linear_half.truepeak = 0.5;
  linear_half.channels = 2;
  // The logarithm of zero is minus infinity, so a silent file gets no decibel value at all.
  SourceInfoRaw linear_zero;
  linear_zero.truepeak = 0.0;
  // A decibel value that is already present wins: -1.5 stays, although the linear peak would give
  // -6.02.
  SourceInfoRaw both;
  both.truepeak = 0.5;
  both.truepeakdb = -1.5;
  // Its channel count and peak differ from those of the first entry, so picking the wrong one
  // would fail both checks.
  SourceInfoRaw second;
  second.channels = 6;
  second.truepeakdb = -3.0;
  const std::vector<Case> cases = {{{linear_half, second}, 20.0 * std::log10(0.5)},
                                   {{linear_zero}, std::nullopt},
                                   {{both}, -1.5}};
  for (const Case& c : cases) {
    AudioTrackRaw raw;
    raw.sourceinfo = c.infos;
    const Track track = to_track(raw);
    ASSERT_NE(track.audio(), nullptr);
    ASSERT_TRUE(track.audio()->sourceinfo.has_value());
    EXPECT_EQ(track.audio()->sourceinfo->channels, c.infos[0].channels);
    // This must hold before the value is read below, since both optionals are dereferenced on the
    // strength of one test.
    ASSERT_EQ(track.audio()->sourceinfo->truepeakdb.has_value(), c.truepeakdb.has_value());
    if (c.truepeakdb) {
      EXPECT_NEAR(*track.audio()->sourceinfo->truepeakdb, *c.truepeakdb, 1e-12);
    }
  }
  EXPECT_NEAR(20.0 * std::log10(0.5), -6.0206, 1e-4);
}

TEST(RawTracks, ConvertEveryKindInDocumentOrderWithRunTimeFieldsEmpty) {
  AudioTrackRaw audio;
  audio.id = "a";
  audio.name = "Intro";
  audio.trigger = Trigger::ImmediateWithDelay;
  audio.delay = Duration::from_seconds(2);
  audio.tags = {{"tag-1", true}};
  audio.path = "/show/intro.wav";
  audio.checksum = 0xDEADBEEF;
  audio.volume = 0.5;
  audio.points = {{3.0f, 0.0f}, {1.0f, -6.0f}};  // kept unsorted
  // The marker ids run 7, then 2, so sorting by id would show up in the comparison below.
  audio.markers = {{7, Duration::from_seconds(1)}, {2, Duration::from_seconds(3)}};
  audio.eq.bands.push_back(Band{});

  // The family, type and value texts together choose the command; the value becomes its content.
  ControlTrackRaw control;
  control.id = "c";
  control.device = "dev";
  control.cmd_family = "Osc";
  control.cmd_type = "Custom";
  control.cmd_value = "/go";

  GoTrackRaw go;
  go.id = "g";
  go.trigger = Trigger::AtMarker;
  // The marker belongs to the trigger, so it ends up on the Track itself and not in the GoTrack.
  go.marker = 7;
  go.mode = GoMode::StopAllCuesBefore;
  go.target = "cue-9";
  go.fadeoverride = Duration::from_seconds(3);
  go.startoverride = Duration::from_seconds(60);
  go.fadecurve = FadeCurve::SCurve;

  const std::vector<Track> tracks = to_tracks({audio, control, go});
  // The checks below index the list, so a wrong count has to end the test here.
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(tracks[0].id, "a");
  EXPECT_EQ(tracks[0].name, "Intro");
  EXPECT_EQ(tracks[0].trigger, Trigger::ImmediateWithDelay);
  EXPECT_EQ(tracks[0].delay, Duration::from_seconds(2));
  EXPECT_EQ(tracks[0].tags, (std::vector<TrackTag>{{"tag-1", true}}));
  const AudioTrack& a = *tracks[0].audio();
  EXPECT_EQ(a.path, "/show/intro.wav");
  EXPECT_EQ(a.checksum, 0xDEADBEEFu);
  EXPECT_EQ(a.volume, 0.5);
  EXPECT_EQ(a.envelope.points, audio.points);
  EXPECT_EQ(a.markers, audio.markers);
  EXPECT_EQ(a.equalizer.bands.size(), 1u);
  // The raw track had no source info, and the fields from here on are filled at run time, so a
  // fresh conversion must leave them at their defaults.
  EXPECT_FALSE(a.sourceinfo.has_value());
  EXPECT_FALSE(a.waveform.has_value());
  EXPECT_EQ(a.analyzing, 0u);
  EXPECT_FALSE(a.missing);
  EXPECT_EQ(a.output_status, OutputStatus::Available);

  const auto& c = std::get<ControlTrack>(tracks[1].kind);
  EXPECT_EQ(c.device, "dev");
  EXPECT_EQ(c.command, Command{Resolume{"/go"}});

  EXPECT_EQ(tracks[2].marker, 7u);
  EXPECT_EQ(std::get<GoTrack>(tracks[2].kind),
            (GoTrack{GoMode::StopAllCuesBefore, "cue-9", Duration::from_seconds(3),
                     Duration::from_seconds(60), FadeCurve::SCurve}));
}

}  // namespace
}  // namespace qv::model
