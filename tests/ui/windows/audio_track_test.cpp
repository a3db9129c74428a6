// The audio track pane in the cue editor on the headless page: levels,
// actions, the path and file rows, curves and the bounce flow with a
// stand-in renderer.
#include "ui/windows/track_audio/audio_track.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <latch>
#include <regex>

#include "dsp/audio_fixtures.h"
#include "platform/log.h"
#include "real_component.h"
#include "state/missing_file_search.h"
#include "ui/widgets/icons.h"
#include "ui/windows/track_audio/audio_levels.h"
#include "ui/windows/track_audio/fade_curve_dropdown.h"
#include "ui/windows/track_pane_fixture.h"

namespace qv::ui::windows::pane_tests {
namespace {

namespace icons = widgets::icons;
using track_audio::AudioTrackLinks;

// Both steppers match the same selector, so they are told apart by their order in the pane:
// loudness first, then volume.
constexpr std::size_t kLufsStepper = 0;
constexpr std::size_t kDbStepper = 1;

class AudioPane : public TrackPane {
 protected:
  // Needs an analysis to write into, so it must not be called after a test has reset sourceinfo.
  void set_peak(std::optional<double> peak) {
    edit_audio([&](model::AudioTrack& a) { a.sourceinfo->truepeakdb = peak; });
  }
  // Steppers are driven by a change event, the slider by an input event, so the two go through
  // different handlers.
  void stepper(std::size_t nth, std::string value) {
    fire(".content-panel input.stepper", nth, core::EventType::change, std::move(value));
  }
  // Looks the slider up afresh on each call. If there is none, the test is marked as failed and a
  // default id is returned, so the caller still runs on.
  core::NodeId range() {
    auto node = page->query_one(".content-panel input[type=range]");
    EXPECT_TRUE(node.has_value());
    return node.value_or(core::NodeId{});
  }
  // The value is on the slider's own scale, which the pane squares to get the volume: "0.5" asks
  // for 0.25.
  void slider(std::string value) {
    fire(".content-panel input[type=range]", 0, core::EventType::input, std::move(value));
  }
  // A position past the end fails the test and returns false, so a check that expects an enabled
  // control cannot pass just because the control is missing.
  bool disabled(std::string_view selector, std::size_t nth = 0) {
    auto nodes = page->query(selector);
    EXPECT_LT(nth, nodes.size()) << selector;
    return nth < nodes.size() && page->attribute(nodes[nth], "disabled").has_value();
  }
  // Matches the whole text of the button. The normalize label includes the target loudness, so the
  // text to look for depends on the settings.
  std::optional<core::NodeId> text_button(std::string_view label) {
    for (auto b : page->query(".content-panel button")) {
      if (page->text_content(b) == label) return b;
    }
    return std::nullopt;
  }
};

TEST_F(AudioPane, TheCeilingFollowsTheTruePeak) {
  struct Case {
    std::optional<double> peak;
    double ceiling;
  };
  // The ceiling is the gain that brings the true peak to -1 dBTP. A peak of -0.2 leaves -1 + 0.2 =
  // -0.8 dB, a gain of 0.912. The headroom is capped at +30 dB, and without a measured peak the
  // ceiling is unity.
  const Case cases[] = {
      {-0.2, std::pow(10.0, -0.8 / 20)},   // 0.912
      {-0.5, std::pow(10.0, -0.5 / 20)},   // 0.944
      {-40.0, std::pow(10.0, 30.0 / 20)},  // +30 dB, not +39
      {std::nullopt, 1.0},
      {80.0, 0.0},  // -81 dB of headroom: silence
  };
  open();
  for (const auto& c : cases) {
    // The number 999 labels the case that has no peak.
    SCOPED_TRACE(c.peak.value_or(999));
    set_peak(c.peak);
    EXPECT_NEAR(track_audio::level_ceiling(audio()), c.ceiling, 1e-12);
    // The slider's value is squared into a volume, so its end is the square root of the ceiling.
    EXPECT_NEAR(track_audio::slider_limit(audio()), std::sqrt(c.ceiling), 1e-12);
    // A missing attribute turns into NaN, which fails the comparison; an empty text would make
    // stod throw. The tolerance is wider than above because the number has passed through text.
    EXPECT_NEAR(std::stod(page->attribute(range(), "max").value_or("nan")), std::sqrt(c.ceiling),
                1e-9)
        << "the slider ends at the ceiling";
    // At +40 dB the request lies above each ceiling in the table, so the stored volume must be the
    // ceiling itself.
    stepper(kDbStepper, "40");
    EXPECT_NEAR(audio().volume, c.ceiling, 1e-12);
    // Moves the volume off the ceiling first. Otherwise the value left by the stepper would
    // satisfy the check even if the slider wrote nothing.
    slider("0");
    slider("100");
    EXPECT_NEAR(audio().volume, c.ceiling, 1e-12) << "the slider's end is the ceiling";
  }
  // A track with no analysis at all gets the same unity ceiling as one whose analysis has no peak.
  edit_audio([](model::AudioTrack& a) { a.sourceinfo.reset(); });
  EXPECT_EQ(track_audio::level_ceiling(audio()), 1.0);
  stepper(kDbStepper, "12");
  EXPECT_EQ(audio().volume, 1.0);
  // A NaN request gives the ceiling.
  EXPECT_EQ(track_audio::volume_request(std::nan(""), 0.5), 0.5);
}

// With headroom the slider raises a quiet track above unity, and a track
// above unity shows where it is instead of a thumb pinned at the end.
TEST_F(AudioPane, TheSliderSpansUpToTheCeilingAboveUnity) {
  open();
  set_peak(-40.0);  // +30 dB of headroom: the slider ends at sqrt(31.62) = 5.62
  slider("2");
  EXPECT_DOUBLE_EQ(audio().volume, 4.0);  // +12 dB
  // The thumb stands at the square root of the volume as a share of the slider's length: 100 * 2 /
  // 5.62, about 35.6 percent.
  EXPECT_NEAR(std::stod(page->attribute(range(), "data-percent").value_or("nan")),
              200.0 / std::pow(10.0, 30.0 / 40), 1e-6);
  set_peak(std::nullopt);  // no peak: unity is the end
  // The square root of 0.25 is 0.5, which is half of a slider that now ends at 1.
  edit_audio([](model::AudioTrack& a) { a.volume = 0.25; });
  EXPECT_EQ(page->attribute(range(), "max"), "1");
  EXPECT_EQ(page->attribute(range(), "data-percent"), "50");
}

TEST_F(AudioPane, NothingPassesTheCeilingOfAPeakAtMinusHalfADecibel) {
  open();
  // The track of the fixture peaks at -0.5 dBTP, so the ceiling is -0.5 dB, a gain of about 0.944.
  const double ceiling = std::pow(10.0, -0.5 / 20);
  // A quiet measurement makes Normalize ask for far more gain than the peak allows.
  edit_audio([](model::AudioTrack& a) { a.sourceinfo->loudness = -40.0; });
  click(*text_button("Normalize to -23"));  // wants +17 dB
  EXPECT_NEAR(audio().volume, ceiling, 1e-12);
  // Asks for 40 dB above the measured -40.
  stepper(kLufsStepper, "0");
  EXPECT_NEAR(audio().volume, ceiling, 1e-12);
  stepper(kDbStepper, "0.5");
  EXPECT_NEAR(audio().volume, ceiling, 1e-12);
  // Squared this is 0.98, still above the ceiling of 0.944, so the slider's own path has to clamp
  // as well.
  slider("0.99");
  EXPECT_NEAR(audio().volume, ceiling, 1e-12);
}

TEST_F(AudioPane, SliderAndSteppersMapTheirScales) {
  open();
  slider("0.5");
  EXPECT_DOUBLE_EQ(audio().volume, 0.25);
  // The decibel reading of 0.25 is 20 * log10(0.25) = -12.04.
  EXPECT_NEAR(track_audio::volume_db(audio().volume), -12.04, 0.005);
  stepper(kDbStepper, "-6");
  EXPECT_NEAR(audio().volume, std::pow(10.0, -6.0 / 20), 1e-12);
  // From -60 dB downwards the volume is exactly zero, not the small gain of 0.001 that the formula
  // would give.
  for (const char* low : {"-60", "-75"}) {
    // Goes back to an audible level so that each low value has to write the zero itself.
    stepper(kDbStepper, "-3");
    stepper(kDbStepper, low);
    EXPECT_EQ(audio().volume, 0.0) << low;
  }
  // Silence reads as the bottom of the scale instead of minus infinity.
  EXPECT_EQ(track_audio::volume_db(0.0), -60.0);
  // The number shown in the stepper reaches the page through a script, so the test searches the
  // scripts for one that names the stepper and carries the text "-60.0".
  EXPECT_TRUE(std::ranges::any_of(page->scripts(), [](const auto& script) {
    return script.text.find("stepper-input") != std::string::npos &&
           script.text.find("\"-60.0\"") != std::string::npos;
  }));
  // The LUFS stepper asks for the loudness the track should play at.
  stepper(kLufsStepper, "-26");  // 6 dB under the measured -20
  EXPECT_NEAR(audio().volume, std::pow(10.0, -6.0 / 20), 1e-12);
  stepper(kLufsStepper, "-90");  // 70 dB under
  // A request 70 dB down is below the -60 dB floor, so it ends in silence here too.
  EXPECT_EQ(audio().volume, 0.0);
}

TEST_F(AudioPane, WithoutAnAnalysisOnlyTheVolumeRowWorksUpToUnity) {
  edit_audio([](model::AudioTrack& a) { a.sourceinfo.reset(); });
  open();
  // Without a measured loudness there is nothing to relate a LUFS value to, while the volume in
  // decibels can still be set.
  EXPECT_TRUE(disabled(".content-panel input.stepper", kLufsStepper));
  EXPECT_FALSE(disabled(".content-panel input.stepper", kDbStepper));
  auto normalize = text_button("Normalize to -23");
  ASSERT_TRUE(normalize.has_value());
  EXPECT_TRUE(page->attribute(*normalize, "disabled").has_value());
  // The event is fired straight at the disabled button, so the handler itself has to do nothing.
  // The LUFS stepper gets the same treatment, and the volume check after it covers both.
  page->fire(*normalize, core::EventType::click, core::PointerEvent{});
  stepper(kLufsStepper, "-10");
  EXPECT_EQ(audio().volume, 1.0);
  EXPECT_FALSE(page->query_one(".content-panel .grid-2-stretch").has_value());  // no facts
  stepper(kDbStepper, "-6");
  EXPECT_NEAR(audio().volume, 0.501, 1e-3);
  // With no analysis the ceiling is unity, so +6 dB ends at 1.0.
  stepper(kDbStepper, "6");
  EXPECT_EQ(audio().volume, 1.0);
}

TEST_F(AudioPane, NormalizeMeetsTheTargetSetting) {
  store->settings.update([](project::Settings& s) { s.target_loudness = -18.5; });
  open();
  // Leaves 11 dB of headroom, so the loudness target decides the result and not the ceiling. The
  // measured loudness is -20, and -18.5 is 1.5 dB above it.
  edit_audio([](model::AudioTrack& a) { a.sourceinfo->truepeakdb = -12.0; });
  click(*text_button("Normalize to -18.5"));
  EXPECT_NEAR(audio().volume, std::pow(10.0, 1.5 / 20), 1e-12);
  // A whole number is written without decimals, whereas -18.5 keeps its fraction.
  EXPECT_EQ(track_audio::normalize_label(-23.0), "Normalize to -23");
}

TEST_F(AudioPane, EveryVolumeWriteReachesThePlayingTrack) {
  open();
  // The entry belongs to the track as it is being played. Its volume has to follow the model after
  // each of the edits below, by whichever control they are made.
  auto entry = play_audio_entry();
  slider("0.5");
  EXPECT_DOUBLE_EQ(entry->track_volume.load(), 0.25);
  stepper(kDbStepper, "-20");
  EXPECT_NEAR(entry->track_volume.load(), 0.1, 1e-9);
  stepper(kLufsStepper, "-23");
  // The request of -23 is 3 dB under the measured -20, a gain of about 0.708.
  EXPECT_NEAR(entry->track_volume.load(), std::pow(10.0, -3.0 / 20), 1e-6);
  stepper(kDbStepper, "-80");
  EXPECT_EQ(entry->track_volume.load(), 0.0);
  // The volume is zero at this point. Normalize must work from the measured loudness, not scale
  // the current volume, or it would stay silent.
  click(*text_button("Normalize to -23"));
  EXPECT_NEAR(entry->track_volume.load(), audio().volume, 1e-6);
  EXPECT_NEAR(audio().volume, std::pow(10.0, -3.0 / 20), 1e-12);
}

TEST_F(AudioPane, TrimResetAndRenameButtons) {
  open();
  edit_audio([](model::AudioTrack& a) {
    a.start = model::Duration(1, 0);
    a.end = model::Duration(8, 0);
    a.fadein = model::Duration(2, 0);
    a.fadeout = model::Duration(3, 0);
    a.envelope.points = {{1.0f, -6.0f}};
  });
  // This button clears both trims and both fades but leaves the automation points alone.
  click(icons::ENVELOPE);
  EXPECT_EQ(audio().start, model::Duration{});
  EXPECT_EQ(audio().end, model::Duration{});
  EXPECT_EQ(audio().fadein, model::Duration{});
  EXPECT_EQ(audio().fadeout, model::Duration{});
  EXPECT_EQ(audio().envelope.points.size(), 1u);  // kept

  // Sets the trims to where the analysis found sound to begin and end, at 0.25 s and 9.5 s.
  click(icons::TRIM_SILENCE);
  EXPECT_EQ(audio().start, model::Duration(0, 250'000'000));
  EXPECT_EQ(audio().end, model::Duration(9, 500'000'000));
  // A zero sound start leaves the start trim.
  edit_audio([](model::AudioTrack& a) {
    a.start = model::Duration(3, 0);
    a.sourceinfo->soundstart = {};
  });
  click(icons::TRIM_SILENCE);
  EXPECT_EQ(audio().start, model::Duration(3, 0));

  // Gives the track a fade again, to show that the next button clears the automation and nothing
  // else.
  edit_audio([](model::AudioTrack& a) { a.fadein = model::Duration(1, 0); });
  click(icons::AUTOMATION);
  EXPECT_TRUE(audio().envelope.points.empty());
  EXPECT_EQ(audio().fadein, model::Duration(1, 0));
  EXPECT_EQ(audio().start, model::Duration(3, 0));
  // The cleared automation also goes to the playback control. One message in all means that
  // resetting the trims and fades above sent none.
  ASSERT_EQ(control.automations().size(), 1u);
  EXPECT_EQ(control.automations()[0].track_id, "ta");
  EXPECT_TRUE(control.automations()[0].automation.points.empty());

  click(icons::RENAME);
  EXPECT_EQ(track(0).name, "a");
  // Neither a path that ends in a slash nor a file name that is not UTF-8 yields a usable name, so
  // the track keeps the one it has.
  for (std::string path : {std::string("/music/"), std::string("/music/b\xff.wav")}) {
    edit_audio([&](model::AudioTrack& a) { a.path = path; });
    click(icons::RENAME);
    EXPECT_EQ(track(0).name, "a") << path;
  }

  // With no analysis there are no sound limits to copy, so the trim button must leave the start as
  // it is.
  edit_audio([](model::AudioTrack& a) {
    a.sourceinfo.reset();
    a.start = {};
  });
  click(icons::TRIM_SILENCE);
  EXPECT_EQ(audio().start, model::Duration{});
}

TEST_F(AudioPane, TrackEqLooksInUseOnlyWithAnEnabledBandAndOpensDetached) {
  // Shared, because the callback is stored in the pane's links and needs the list for as long as
  // it exists.
  auto opened = std::make_shared<std::vector<std::string>>();
  open(0, [opened](AudioTrackLinks& l) {
    // Stands in for opening the window and notes which cue and track were asked for.
    l.open_eq = [opened](std::string cue, std::string track) -> runtime::Task<void> {
      opened->push_back(cue + "/" + track);
      co_return;
    };
  });
  // The button's look is read from its class attribute; a missing button counts as not toggled.
  auto toggled = [&] {
    auto b = button(icons::EQ);
    return b && page->attribute(*b, "class").value_or("").find("toggled") != std::string::npos;
  };
  struct Case {
    bool enabled;
    std::vector<bool> bands;
    bool in_use;
  };
  // The button looks in use when the equalizer is on and at least one of its bands is on. One
  // without the other is not enough, as the second to fourth cases show.
  const Case cases[] = {{false, {}, false},
                        {true, {}, false},
                        {true, {false, false}, false},
                        {false, {true}, false},
                        {true, {false, true}, true}};
  for (const auto& c : cases) {
    edit_audio([&](model::AudioTrack& a) {
      a.equalizer.enabled = c.enabled;
      // Replaces the bands of the previous case with default ones before their switches are set.
      a.equalizer.bands.assign(c.bands.size(), {});
      for (std::size_t i = 0; i < c.bands.size(); ++i) a.equalizer.bands[i].enabled = c.bands[i];
    });
    EXPECT_EQ(toggled(), c.in_use);
  }
  click(icons::EQ);
  EXPECT_EQ(*opened, (std::vector<std::string>{"c1/ta"}));
}

TEST_F(AudioPane, TheEditorsTrackEqButtonOpensTheEqWindowOfThatTrack) {
  open();
  ASSERT_TRUE(button(icons::EQ).has_value());
  EXPECT_EQ(page->query(".content-panel .audio-track-actions button").size(), 7u);
  // Starts capturing before the click, because the opened window is recognised by the line it
  // logs.
  log::Capture logs;
  click(icons::EQ);
  // Exactly one such line, carrying the track's id in its title.
  const auto opened = logs.find("window opened");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].field("title"), "Quorvelle - EQ - Track ta");
}

TEST_F(AudioPane, PathTypingStoresEachKeystrokeAndOnlyTheLastAnalysisWritesBack) {
  QV_REQUIRE_REAL(dsp::testing::run("command -v ffmpeg > /dev/null"), "ffmpeg is needed");
  dsp::testing::TempDir dir;
  // "a.wa" is a file of its own on the way to "a.wav".
  ASSERT_TRUE(dsp::testing::make_audio(dir / "a.wa", "sine=f=440:r=22050:d=1", "-f wav"));
  ASSERT_TRUE(dsp::testing::make_audio(dir / "a.wav", "sine=f=440:r=48000:d=1", ""));
  open();
  std::string typed;
  // Types the path one character at a time. Each step is a path of its own: folders and names that
  // do not exist, then "a.wa", then the full name.
  for (char c : (dir / "a.wav").string()) {
    typed += c;
    fire(".content-panel input.fill", 0, core::EventType::input, typed);
    EXPECT_EQ(audio().path, typed);
  }
  // The count covers the analyses of the abandoned paths too, so at zero a late result can no
  // longer arrive and overwrite the track.
  ASSERT_TRUE(settle_until([&] { return store->analyzing_count.peek() == 0; }));
  EXPECT_EQ(audio().path, typed);
  ASSERT_TRUE(audio().sourceinfo.has_value());
  // The two files differ in sample rate, 22050 against 48000, which tells whose analysis was
  // written.
  EXPECT_EQ(audio().sourceinfo->samplerate, 48000u);

  // A path that names nothing: the analysis fails and the track and its
  // pane stay as they were.
  fire(".content-panel input.fill", 0, core::EventType::input, (dir / "gone.wav").string());
  ASSERT_TRUE(settle_until([&] { return store->analyzing_count.peek() == 0; }));
  EXPECT_EQ(audio().sourceinfo->samplerate, 48000u);
  EXPECT_TRUE(page->query_one(".content-panel input.fill").has_value());
}

TEST_F(AudioPane, ReanalyzeMeasuresAgainWithoutImportRules) {
  QV_REQUIRE_REAL(dsp::testing::run("command -v ffmpeg > /dev/null"), "ffmpeg is needed");
  dsp::testing::TempDir dir;
  ASSERT_TRUE(
      dsp::testing::make_audio(dir / "quiet.wav", "aevalsrc=0.1*sin(2*PI*440*t):s=48000:d=2", ""));
  // Both import rules are switched on, so applying them by mistake would alter this track's volume
  // or trims.
  store->settings.update([](project::Settings& s) {
    s.normalize_loudness_on_import = true;
    s.trim_silence_on_import = true;
  });
  edit_audio([&](model::AudioTrack& a) {
    a.path = (dir / "quiet.wav").string();
    a.volume = 0.5;
  });
  open();
  click(icons::ANALYZING);
  // The analysis is already counted when the click returns. Without this the wait for zero below
  // could pass before the work had begun.
  EXPECT_GE(store->analyzing_count.peek(), 1u);
  ASSERT_TRUE(settle_until([&] { return store->analyzing_count.peek() == 0; }));
  ASSERT_TRUE(audio().sourceinfo.has_value());
  // Two seconds at 48000 Hz, so the numbers come from this file and not from the fixture's
  // prepared analysis.
  EXPECT_EQ(audio().sourceinfo->frames, 96000u);
  EXPECT_EQ(audio().volume, 0.5);  // not normalised
}

TEST_F(AudioPane, OpenFileStartsInTheRightFolderAndSendsARelink) {
  const auto dir = std::filesystem::temp_directory_path() / "qv_audio_pane_open";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "x.WAV") << "x";
  struct Case {
    std::string path;
    std::optional<std::filesystem::path> start;
  };
  // An existing file gives its folder and an existing folder gives itself. A missing file gives no
  // start folder, even though its parent exists, and neither does an empty path.
  const Case cases[] = {{(dir / "x.WAV").string(), dir},
                        {dir.string(), dir},
                        {(dir / "gone.wav").string(), std::nullopt},
                        {"", std::nullopt}};
  for (const auto& c : cases) {
    EXPECT_EQ(track_audio::open_file_start_folder(c.path), c.start) << c.path;
  }

  open();
  // The test takes over the receiving end of the channel, so it can read what the pane sends and
  // can close the channel later by destroying it.
  auto rx = std::move(*store->comms_rx);
  store->comms_rx.reset();
  edit_audio([&](model::AudioTrack& a) { a.path = (dir / "x.WAV").string(); });
  // The answer is queued before the click, because the dialog asks for it while the click is being
  // handled.
  file_dialogs.answer_open({dir / "chosen.flac"});
  click(icons::FILE);
  ASSERT_EQ(file_dialogs.open_requests.size(), 1u);
  const auto& request = file_dialogs.open_requests[0];
  EXPECT_EQ(request.start_folder, dir);
  EXPECT_EQ(request.title, "Open audio file");
  EXPECT_FALSE(request.multiple);
  ASSERT_TRUE(request.filter.has_value());
  EXPECT_EQ(request.filter->name, "Audio");
  EXPECT_EQ(request.filter->extensions,
            (std::vector<std::string>{"flac", "mp3", "mp2", "wav", "ogg", "aiff", "caf", "mp4",
                                      "m4a", "mkv", "webm", "wma", "asf"}));
  // Choosing a file sends a message and leaves the track alone, so the path checked below is still
  // the old one.
  auto sent = rx.try_recv();
  ASSERT_TRUE(sent.has_value());
  const state::comms::CommsMessage relink{state::comms::AudioTrackPathInfo{
      .cue_id = "c1", .track_id = "ta", .path = (dir / "chosen.flac").string()}};
  EXPECT_EQ(*sent, relink);
  EXPECT_EQ(audio().path, (dir / "x.WAV").string());  // the message loop writes it

  // Cancel sends nothing; a path that is not UTF-8 is not sent but told.
  click(icons::FILE);
  // The click before this had no queued answer and counts as a cancel. This answer holds a byte
  // that is not valid UTF-8, which a path in a message cannot carry.
  file_dialogs.answer_open({dir / "bad\xff.wav"});
  click(icons::FILE);
  // Covers both clicks, the cancelled one and the one with the unusable path.
  EXPECT_FALSE(rx.try_recv().has_value());
  ASSERT_FALSE(store->notifications.peek().empty());
  EXPECT_EQ(store->notifications.peek().back().message, state::kChosenPathNotUtf8);
  EXPECT_EQ(store->notifications.peek().back().level, state::NotificationLevel::warning);

  // A closed channel drops the relink.
  std::optional<decltype(rx)>{std::move(rx)}.reset();
  // With the receiver gone the send has nowhere to go; the click must still come back normally.
  file_dialogs.answer_open({dir / "late.wav"});
  click(icons::FILE);
  std::filesystem::remove_all(dir);
}

TEST_F(AudioPane, OutputTimesAndCurvesAreWrittenAsChosen) {
  open();
  // Dropdowns are addressed by their order in the pane: 0 is the output, 1 the fade-in curve and 2
  // the fade-out curve. The choice is made by label, while the track stores the output's id.
  choose(0, "Monitors");
  EXPECT_EQ(audio().output, "out-b");
  // Crossed trims and oversize fades are kept as typed.
  const std::vector<std::pair<std::string, model::Duration model::AudioTrack::*>> fields = {
      {"9", &model::AudioTrack::start},
      {"12", &model::AudioTrack::fadein},
      {"2", &model::AudioTrack::end},
      {"1:00", &model::AudioTrack::fadeout}};
  // The time inputs are addressed by position too: start, fade in, end, fade out. "1:00" reads as
  // one minute, and the start of 9 s stays although the end is 2 s.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    fire(".content-panel input.text-center", i, core::EventType::input, fields[i].first);
  }
  EXPECT_EQ(audio().start, model::Duration(9, 0));
  EXPECT_EQ(audio().fadein, model::Duration(12, 0));
  EXPECT_EQ(audio().end, model::Duration(2, 0));
  EXPECT_EQ(audio().fadeout, model::Duration(60, 0));

  choose(1, "S Curve");
  EXPECT_EQ(audio().fadeincurve, model::FadeCurve::SCurve);
  // An empty list of choices means that the dropdown closed after the choice.
  EXPECT_EQ(choices(), std::vector<std::string>{});
  choose(2, "Exponential");
  EXPECT_EQ(audio().fadeoutcurve, model::FadeCurve::Exponential);
  // Checked again to show that the second dropdown writes to its own field and not to the first
  // one's.
  EXPECT_EQ(audio().fadeincurve, model::FadeCurve::SCurve);
}

TEST(FadeCurveDropdown, FourLabelsAndNothingElse) {
  const std::pair<std::string_view, model::FadeCurve> labels[] = {
      {"Equal Power", model::FadeCurve::EqualPower},
      {"Linear", model::FadeCurve::Linear},
      {"Exponential", model::FadeCurve::Exponential},
      {"S Curve", model::FadeCurve::SCurve}};
  // Each label must lead to its curve and back again.
  for (const auto& [label, curve] : labels) {
    EXPECT_EQ(track_audio::fade_curve_label(curve), label);
    EXPECT_EQ(track_audio::fade_curve_from_label(label), curve);
  }
  // The match is exact: case, inner spaces and a trailing space all count.
  for (std::string_view other : {"", "linear", "SCurve", "Equal Power "}) {
    EXPECT_EQ(track_audio::fade_curve_from_label(other), std::nullopt) << other;
  }
}

TEST_F(AudioPane, FactsShowTheAnalysis) {
  open();
  auto values = labels(".content-panel .text-left");
  // The values in row order, formatted for reading. The sound start of 0.25 s shows with one
  // decimal as 0.2s.
  EXPECT_EQ(values,
            (std::vector<std::string>{"-20.0 LUFS", "-0.5 dBTP", "wav", "pcm_s24le", "2.7 MB", "2",
                                      "48000 Hz", "24 bit", "10s", "0.2s", "9.5s"}));
  set_peak(std::nullopt);
  values = labels(".content-panel .text-left");
  // The row without a value stays in place and shows a dash, so the count remains 11.
  ASSERT_EQ(values.size(), 11u);
  EXPECT_EQ(values[1], "\u2014");
  // The row labels, with the captions of the choices and the button.
  EXPECT_EQ(labels(), (std::vector<std::string>{"Path", "Output", "Main", "Loudness",
                                                "Normalize to -23", "LUFS", "Volume", "db", "Start",
                                                "Fade In", "End", "Fade Out", "Fade In Curve",
                                                "Equal Power", "Fade Out Curve", "Equal Power"}));
}

TEST_F(AudioPane, OtherKindsAndGoneTracksDrawNoAudioPane) {
  // Index 1 is a track of another kind, so the bounce button, which belongs to the audio pane,
  // must be absent.
  open(1);
  EXPECT_FALSE(button(icons::BOUNCE).has_value());
  state->selected.set(0);
  settle();
  EXPECT_TRUE(button(icons::BOUNCE).has_value());
  // Writes to a track removed meanwhile go nowhere.
  auto slider_node = page->query_one(".content-panel input[type=range]");
  ASSERT_TRUE(slider_node.has_value());
  // The slider node was found before this change, so its event still asks for the old track id,
  // which no longer exists.
  store->project.update([](model::Project& p) { p.cues[1].tracks[0].id = "renamed"; });
  const model::Project before = store->project.peek();
  page->fire(*slider_node, core::EventType::input, core::TextEvent{"0.5"});
  settle();
  // The whole project is compared, so a write that landed on some other track would show as well.
  EXPECT_EQ(store->project.peek(), before);
}

// The bounce flow with a stand-in for the renderer.
class BounceFlow : public AudioPane {
 protected:
  struct Call {
    model::AudioTrack track;
    double threshold = 0;
  };
  using Outcome = std::expected<std::optional<dsp::BounceResult>, dsp::BounceError>;

  // Opens the pane with a renderer that records its arguments and then returns what the test
  // decides. An outcome is either a result, an empty optional for a cancelled bounce, or an error.
  void open_with(std::function<Outcome(const dsp::IsCancelled&)> outcome) {
    auto calls = calls_;
    open(0, [calls, outcome](AudioTrackLinks& l) {
      l.bounce = [calls, outcome](const model::AudioTrack& track, const dsp::IsCancelled& cancelled,
                                  double threshold) {
        // The renderer runs while the UI goes on, and this list has no lock. The tests read it
        // after the finished dialog is up, or when no bounce was started.
        calls->push_back({track, threshold});
        return outcome(cancelled);
      };
    });
  }
  // A successful outcome for a made-up file of one second; the reduction is the part that changes
  // the final message.
  static Outcome finished(double reduction) {
    dsp::BounceResult r;
    r.path = "/music/a bounced 1.flac";
    r.reduction_db = reduction;
    r.info.samplerate = 48000;
    r.info.frames = 48000;
    r.info.truepeakdb = -1.0;
    return std::optional(r);
  }
  const state::AlertView& dialog() const { return state->alerts->view.peek(); }
  // Answers the open dialog as its buttons would and lets the consequences play out.
  void answer(state::AlertResult result) {
    state->alerts->emit(result);
    settle();
  }
  bool finished_dialog() {
    // The progress dialog is visible as well, so visibility alone would end the wait while the
    // bounce is still running.
    return settle_until([&] { return dialog().visible && !dialog().busy; });
  }

  std::shared_ptr<std::vector<Call>> calls_ = std::make_shared<std::vector<Call>>();
};

TEST_F(BounceFlow, TheQuestionAndItsCancel) {
  open_with([](const dsp::IsCancelled&) { return finished(0); });
  click(icons::BOUNCE);
  EXPECT_EQ(dialog().title, "Bounce track");
  EXPECT_EQ(dialog().content,
            "Renders trim, fades, automation and EQ into a new 24-bit FLAC next to the source "
            "file. Track volume is not applied.");
  EXPECT_EQ(dialog().yes, "Bounce & swap");
  EXPECT_EQ(dialog().yes_variant, state::AlertButtonVariant::Submit);
  EXPECT_EQ(dialog().no, "Bounce only");
  EXPECT_TRUE(dialog().cancel);
  const model::Project before = store->project.peek();
  answer(state::AlertResult::Cancel);
  EXPECT_FALSE(dialog().visible);
  // Cancelling the question must stop the flow before the renderer is called.
  EXPECT_TRUE(calls_->empty());
  EXPECT_EQ(store->project.peek(), before);
}

TEST_F(BounceFlow, SwapTakesTheNewFileAndReportsTheReduction) {
  open_with([](const dsp::IsCancelled&) { return finished(1.26); });
  store->settings.update([](project::Settings& s) { s.silence_threshold_db = -50.0; });
  // An edit that the recorded call can be recognised by: the renderer must be given the track as
  // it is now.
  edit_audio([](model::AudioTrack& a) { a.start = model::Duration(1, 0); });
  click(icons::BOUNCE);
  answer(state::AlertResult::Yes);
  ASSERT_TRUE(finished_dialog());
  ASSERT_EQ(calls_->size(), 1u);
  EXPECT_EQ((*calls_)[0].track.start, model::Duration(1, 0));
  // The silence threshold comes from the settings at the time of the bounce.
  EXPECT_EQ((*calls_)[0].threshold, -50.0);
  EXPECT_EQ(dialog().title, "Bounce finished");
  // The reduction of 1.26 is rounded to one decimal, and just the file name is shown, not its
  // folder.
  EXPECT_EQ(dialog().content,
            "a bounced 1.flac \u2014 reduced by 1.3 dB to stay under \u22121 dBTP.");
  EXPECT_EQ(dialog().yes, "OK");
  EXPECT_FALSE(dialog().no.has_value());
  EXPECT_FALSE(dialog().cancel);
  // Swapping points the track at the path that the renderer returned.
  EXPECT_EQ(audio().path, "/music/a bounced 1.flac");
  answer(state::AlertResult::Yes);
  EXPECT_FALSE(dialog().visible);
}

TEST_F(BounceFlow, BounceOnlyLeavesTheTrackAndNamesOnlyTheFile) {
  open_with([](const dsp::IsCancelled&) { return finished(0); });
  const model::Project before = store->project.peek();
  click(icons::BOUNCE);
  answer(state::AlertResult::No);
  ASSERT_TRUE(finished_dialog());
  // A reduction of zero adds no remark to the file name.
  EXPECT_EQ(dialog().content, "a bounced 1.flac");
  EXPECT_EQ(store->project.peek(), before);
}

TEST_F(BounceFlow, AnEditDuringTheBounceRefusesTheSwap) {
  // The latch tells the test that the renderer has begun, and go_on holds it there. Together they
  // place the edit inside the bounce without relying on timing.
  auto started = std::make_shared<std::latch>(1);
  auto go_on = std::make_shared<std::atomic<bool>>(false);
  open_with([started, go_on](const dsp::IsCancelled&) {
    started->count_down();
    while (!go_on->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return finished(0);
  });
  click(icons::BOUNCE);
  answer(state::AlertResult::Yes);
  // Editing before this point could change the track before the renderer was given it, and then
  // there would be no conflict to detect.
  started->wait();
  EXPECT_TRUE(dialog().busy);
  EXPECT_EQ(dialog().title, "Bouncing…");
  // The window stays open while it runs; the UI goes on.
  ASSERT_TRUE(self->close_check);
  // The window's close check refuses while a bounce is running.
  EXPECT_FALSE(self->close_check());
  edit_audio([](model::AudioTrack& a) { a.fadein = model::Duration(2, 0); });
  // Another track selected: the bounce goes on.
  state->selected.set(2);
  // Lets the pane react to the new selection while the renderer is still held.
  settle();
  go_on->store(true);
  ASSERT_TRUE(finished_dialog());
  // The file has been written and is still named; just the swap is given up, and the message says
  // why.
  EXPECT_EQ(dialog().content,
            "a bounced 1.flac\nThe track was edited during the bounce, so it was not swapped.");
  EXPECT_EQ(audio().path, "/music/a.wav");
}

TEST_F(BounceFlow, CancelWhileBouncingEndsWithoutAMessage) {
  auto started = std::make_shared<std::latch>(1);
  open_with([started](const dsp::IsCancelled& cancelled) -> Outcome {
    started->count_down();
    while (!cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // An empty optional is how a renderer reports that it was cancelled.
    return std::optional<dsp::BounceResult>{};
  });
  const model::Project before = store->project.peek();
  click(icons::BOUNCE);
  answer(state::AlertResult::Yes);
  // Makes sure that the cancel meets a running renderer, whose loop ends when cancelled() turns
  // true.
  started->wait();
  answer(state::AlertResult::Cancel);
  // The progress dialog goes away and neither a finished nor a failed message takes its place.
  ASSERT_TRUE(settle_until([&] { return !dialog().visible; }));
  EXPECT_EQ(store->project.peek(), before);
}

TEST_F(BounceFlow, FailuresShowTheirText) {
  open_with([](const dsp::IsCancelled&) -> Outcome {
    // The error has no text of its own, so the sentence in the dialog must come from the kind of
    // failure.
    return std::unexpected(dsp::BounceError{dsp::BounceFailure::nothing_to_bounce, ""});
  });
  click(icons::BOUNCE);
  answer(state::AlertResult::Yes);
  ASSERT_TRUE(finished_dialog());
  EXPECT_EQ(dialog().title, "Bounce failed");
  EXPECT_EQ(dialog().content, "Nothing to bounce: end is not after start");
  EXPECT_EQ(dialog().yes, "OK");
  EXPECT_EQ(dialog().yes_variant, state::AlertButtonVariant::Default);
  EXPECT_FALSE(dialog().no.has_value());
  EXPECT_FALSE(dialog().cancel);
}

TEST_F(BounceFlow, ARendererThatThrowsIsAFailure) {
  // An exception must be caught on the way and end in the same kind of dialog as a returned error.
  open_with([](const dsp::IsCancelled&) -> Outcome { throw std::runtime_error("boom"); });
  click(icons::BOUNCE);
  answer(state::AlertResult::Yes);
  ASSERT_TRUE(finished_dialog());
  EXPECT_EQ(dialog().title, "Bounce failed");
  // The wording is left open; what matters is that the user is told something.
  EXPECT_FALSE(dialog().content.value_or("").empty());
}

// Integrated loudness in LUFS and true peak in dBFS, as ffmpeg prints them.
struct Ebur128 {
  double integrated = 0;
  double true_peak = 0;
};

// FFmpeg's EBU R 128 summary of a file.
std::optional<Ebur128> ffmpeg_ebur128(const std::filesystem::path& path) {
  // ffmpeg writes its report to stderr, hence the redirection. The null output discards the audio,
  // as just the measurement is wanted.
  const std::string out = dsp::testing::capture("ffmpeg -nostdin -hide_banner -nostats -i " +
                                                dsp::testing::shell_quote(path) +
                                                " -af ebur128=peak=true -f null - 2>&1");
  // Searches from the end and reads just the part after the last "Summary:", so running values
  // printed earlier cannot be taken for the final ones.
  const auto summary = out.rfind("Summary:");
  if (summary == std::string::npos) return std::nullopt;
  const std::string tail = out.substr(summary);
  std::smatch i;
  std::smatch peak;
  // A value that is not a plain number, such as -inf, does not match, and the result is then
  // empty.
  if (!std::regex_search(tail, i, std::regex(R"(I:\s+(-?[0-9.]+) LUFS)")) ||
      !std::regex_search(tail, peak, std::regex(R"(Peak:\s+(-?[0-9.]+) dBFS)"))) {
    return std::nullopt;
  }
  return Ebur128{std::stod(i[1]), std::stod(peak[1])};
}

// A 5 s stereo sine at -3 dBFS raised by +6 dB of automation: the render
// peaks near +3 dBTP and must come down to -1 dBTP.
TEST_F(BounceFlow, ARealBounceAndSwapOfALoudTrack) {
  QV_REQUIRE_REAL(dsp::testing::run("command -v ffmpeg flac metaflac > /dev/null"),
                  "ffmpeg, flac and metaflac are needed");
  dsp::testing::TempDir dir;
  const auto source = dir / "tone.wav";
  ASSERT_TRUE(dsp::testing::make_audio(
      source, "aevalsrc=0.7079*sin(2*PI*997*t)|0.7079*sin(2*PI*997*t):s=48000:d=5",
      "-c:a pcm_s24le"));
  // An independent measure of the source, so that the pane's own analysis is not checked against
  // itself.
  const auto reference = ffmpeg_ebur128(source);
  ASSERT_TRUE(reference.has_value());
  edit_audio([&](model::AudioTrack& a) {
    a.path = source.string();
    // With the prepared analysis gone, the wait below can end only when the real one has been
    // written.
    a.sourceinfo.reset();
  });
  open(0, [](AudioTrackLinks& l) { l.bounce = dsp::bounce; });
  click(icons::ANALYZING);
  ASSERT_TRUE(settle_until(
      [&] { return store->analyzing_count.peek() == 0 && audio().sourceinfo.has_value(); }));
  // After the analysis, which clears automation drawn for another file.
  edit_audio([](model::AudioTrack& a) { a.envelope.points = {{0.0f, 6.0f}, {5.0f, 6.0f}}; });

  // Normalize on the source, against ffmpeg's measure.
  click(*text_button("Normalize to -23"));
  // Normalize takes the smaller of two gains: the one that reaches -23 LUFS and the one that
  // brings the true peak to -1 dBTP.
  const double wanted = std::min(std::pow(10.0, (-23.0 - reference->integrated) / 20),
                                 std::pow(10.0, (-1.0 - reference->true_peak) / 20));
  // Compared in decibels, because the two analysers may differ slightly.
  EXPECT_NEAR(20 * std::log10(audio().volume), 20 * std::log10(wanted), 0.1);

  click(icons::BOUNCE);
  answer(state::AlertResult::Yes);
  ASSERT_TRUE(settle_until([&] { return dialog().visible && !dialog().busy; }, 60'000));
  ASSERT_EQ(dialog().title, "Bounce finished") << dialog().content.value_or("");
  const auto bounced = dir / "tone bounced 1.flac";
  ASSERT_TRUE(std::filesystem::exists(bounced));
  std::smatch reduced;
  const std::string message = dialog().content.value_or("");
  ASSERT_TRUE(std::regex_search(message, reduced, std::regex(R"(reduced by ([0-9.]+) dB)")))
      << message;
  EXPECT_EQ(message.rfind("tone bounced 1.flac \u2014 reduced by ", 0), 0u) << message;
  const double reduction = std::stod(reduced[1]);

  // Decodes the whole file and checks it against its stored checksum.
  EXPECT_TRUE(dsp::testing::run("flac -t -s " + dsp::testing::shell_quote(bounced)));
  EXPECT_EQ(dsp::testing::capture("metaflac --show-bps " + dsp::testing::shell_quote(bounced)),
            "24\n");
  const auto rendered = ffmpeg_ebur128(bounced);
  ASSERT_TRUE(rendered.has_value());
  // The extra 0.1 dB allows for the precision of the measurement.
  EXPECT_LE(rendered->true_peak, -1.0 + 0.1);
  // The source at about -3 dB plus 6 dB of automation peaks near +3, so the reported reduction
  // should be about 4 dB. The tolerance covers numbers that were read with one decimal.
  EXPECT_NEAR(reference->true_peak + 6.0 - reduction, -1.0, 0.2);
  EXPECT_EQ(audio().path, bounced.string());
}

TEST_F(BounceFlow, CrossedTrimsFailWithTheRealRenderer) {
  QV_REQUIRE_REAL(dsp::testing::run("command -v ffmpeg > /dev/null"), "ffmpeg is needed");
  dsp::testing::TempDir dir;
  const auto source = dir / "short.wav";
  ASSERT_TRUE(dsp::testing::make_audio(source, "sine=f=440:r=48000:d=1", "-ac 2"));
  edit_audio([&](model::AudioTrack& a) {
    a.path = source.string();
    // Matches the length of the real file, one second at 48000 Hz, in place of the fixture's
    // longer one.
    a.sourceinfo->frames = 48000;
    // The start lies 0.6 s after the end, so there is no audio left to render.
    a.start = model::Duration(0, 800'000'000);
    a.end = model::Duration(0, 200'000'000);
    // The fade is far longer than the file, and the failure must still be the one about the trims.
    a.fadein = model::Duration(30, 0);
  });
  open(0, [](AudioTrackLinks& l) { l.bounce = dsp::bounce; });
  click(icons::BOUNCE);
  answer(state::AlertResult::Yes);
  ASSERT_TRUE(finished_dialog());
  EXPECT_EQ(dialog().title, "Bounce failed");
  EXPECT_EQ(dialog().content, "Nothing to bounce: end is not after start");
}

}  // namespace
}  // namespace qv::ui::windows::pane_tests
