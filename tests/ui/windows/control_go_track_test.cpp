// The control and go track panes in the cue editor on the headless page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/widgets/timecode_input.h"
#include "ui/windows/track_control/control_track.h"
#include "ui/windows/track_go/go_track.h"
#include "ui/windows/track_pane_fixture.h"

namespace qv::ui::windows::pane_tests {
namespace {

using Labels = std::vector<std::string>;
using track_control::choose_command_type;
using track_control::choose_device;
using track_go::choose_action;

// The id serves twice, so it is copied rather than moved: device("ma2", ...) is shown as "Desk
// ma2", the text the tests pass to choose().
model::ControlDevice device(std::string id, model::DeviceType type) {
  return model::ControlDevice{.id = id, .name = "Desk " + id, .device_type = std::move(type)};
}

// Works on the control track "tc", which sits at index 1 of cue "c1", itself at index 1 of the
// project. The base SetUp() has to run first, since it provides the store that the devices are
// then written into.
class ControlPane : public TrackPane {
 protected:
  void SetUp() override {
    TrackPane::SetUp();
    store->project.update([](model::Project& p) {
      // No device here has the id "removed"; tests use that id for a device that no longer exists.
      p.control_devices = {
          device("none", model::NoDevice{}),         device("ma2", model::GrandMA2Config{}),
          device("ma3", model::GrandMA3Config{}),    device("wing", model::BehringerConfig{}),
          device("sq", model::AllenHeathSQConfig{}), device("osc", model::OscConfig{})};
    });
  }
  const model::ControlTrack& control() const {
    return std::get<model::ControlTrack>(track(1).kind);
  }
  // Writes straight into the project, past the pane's own handlers, so a test can start from any
  // command. std::get throws if the track at that index is not a control track. settle() comes
  // after the write, so the rows are looked up only once it is done.
  void set_command(std::optional<model::Command> command) {
    store->project.update([&](model::Project& p) {
      std::get<model::ControlTrack>(p.cues[1].tracks[1].kind).command = std::move(command);
    });
    settle();
  }
};

// Calls choose_device() without opening a pane. The chosen id is stored even when no device has
// it, as "removed" shows, but the command is then cleared. Both GrandMA types share one empty
// command.
TEST_F(ControlPane, ADeviceStartsTheEmptyCommandOfItsType) {
  using model::Command;
  const std::pair<std::string, std::optional<Command>> cases[] = {
      {"none", std::nullopt},
      {"ma2", Command{model::GrandMa{model::GrandMaCustom{""}}}},
      {"ma3", Command{model::GrandMa{model::GrandMaCustom{""}}}},
      {"wing", Command{model::Behringer{""}}},
      {"sq", Command{model::AllenHeath{""}}},
      {"osc", Command{model::Resolume{""}}},
      {"removed", std::nullopt},
  };
  for (const auto& [id, command] : cases) {
    // Whatever was there before goes, even of the same family.
    set_command(Command{model::GrandMa{model::GrandMaCustom{"Go+ Executor 1"}}});
    choose_device(*store, "c1", "tc", id);
    EXPECT_EQ(control().device, id);
    EXPECT_EQ(control().command, command) << id;
  }
  // Tracks of other kinds and gone tracks take nothing.
  const model::Project before = store->project.peek();
  // Here "tg" is a go track, the second call names no track and the third no cue. Comparing the
  // whole project also catches a change made in some other place.
  choose_device(*store, "c1", "tg", "ma2");
  choose_device(*store, "c1", "gone", "ma2");
  choose_device(*store, "gone", "tc", "ma2");
  EXPECT_EQ(store->project.peek(), before);
}

// One pane stays open throughout, so its rows have to follow each choice. The number given to
// choose() counts dropdowns from the top: 0 is the device, and 1 is the command type, which exists
// only while a GrandMA command is set.
TEST_F(ControlPane, TheDeviceChoiceAndTheRowsOfEachCommand) {
  open(1);
  EXPECT_EQ(row_labels(), (Labels{"Device"}));
  choose(0, "Desk wing");
  EXPECT_EQ(control().command, model::Command{model::Behringer{}});
  EXPECT_EQ(row_labels(), (Labels{"Device", "OSC"}));
  choose(0, "Desk osc");
  EXPECT_EQ(control().command, model::Command{model::Resolume{}});
  // Behringer and Resolume commands show the same rows, so the command itself is compared as well.
  EXPECT_EQ(row_labels(), (Labels{"Device", "OSC"}));
  choose(0, "Desk sq");
  EXPECT_EQ(row_labels(), (Labels{"Device", "MIDI (hex)"}));
  choose(0, "Desk ma2");
  EXPECT_EQ(row_labels(), (Labels{"Device", "Command Type", "Command"}));
  choose(1, "Custom Duration");
  EXPECT_EQ(row_labels(), (Labels{"Device", "Command Type", "Command 1", "Duration", "Command 2"}));
  choose(0, "Desk none");
  EXPECT_EQ(row_labels(), (Labels{"Device"}));
  EXPECT_EQ(control().command, std::nullopt);
}

// The typed text has outer spaces and is no valid message for any family, so trimming or
// validating it would fail here. Each case starts in the family it must end in: typing replaces
// the text and never the kind of command.
TEST_F(ControlPane, TextsAreStoredAsTypedInTheirFamily) {
  open(1);
  const std::pair<std::optional<model::Command>, model::Command> cases[] = {
      {model::Command{model::Behringer{"/old"}}, model::Command{model::Behringer{" /ch/1 zz "}}},
      {model::Command{model::Resolume{""}}, model::Command{model::Resolume{" /ch/1 zz "}}},
      {model::Command{model::AllenHeath{"B0"}}, model::Command{model::AllenHeath{" /ch/1 zz "}}},
      {model::Command{model::GrandMa{model::GrandMaCustom{}}},
       model::Command{model::GrandMa{model::GrandMaCustom{" /ch/1 zz "}}}},
  };
  for (const auto& [start, typed] : cases) {
    set_command(start);
    type_into(0, " /ch/1 zz ");
    EXPECT_EQ(control().command, typed);
  }
  // The field labelled "MIDI (hex)" also keeps text that is not hex.
  set_command(model::Command{model::AllenHeath{}});
  type_into(0, "not hex at all");
  EXPECT_EQ(control().command, model::Command{model::AllenHeath{"not hex at all"}});
}

// Makes three edits in a row on one open pane. Each must build on the command as it is by then: if
// an edit wrote back the command from when the pane opened, typing "Go+ 2" would bring "Off 1"
// back.
TEST_F(ControlPane, EachPartOfATimedCommandKeepsTheOthers) {
  open(1);
  set_command(model::Command{
      model::GrandMa{model::GrandMaCustomDuration{"Go+ 1", "Off 1", model::Duration(5, 0)}}});
  type_into(1, "Off 2");                                                       // "Command 2"
  type_into(0, "Go+ 2");                                                       // "Command 1"
  // The duration is reached by its own selector because type_into() does not count it: index 1
  // above is already "Command 2".
  fire(".content-panel input.text-center", 0, core::EventType::input, "7.5");  // "Duration"
  EXPECT_EQ(control().command, (model::Command{model::GrandMa{model::GrandMaCustomDuration{
                                   "Go+ 2", "Off 2", *model::Duration::from_seconds_f64(7.5)}}}));
}

// No text is carried over between the two types: "a" does not become the custom command, nor does
// "typed" become "Command 1".
TEST_F(ControlPane, SwitchingTheCommandTypeEmptiesIt) {
  set_command(model::Command{
      model::GrandMa{model::GrandMaCustomDuration{"a", "b", model::Duration(1, 0)}}});
  choose_command_type(*store, "c1", "tc", "Custom");
  EXPECT_EQ(control().command, model::Command{model::GrandMa{model::GrandMaCustom{}}});
  set_command(model::Command{model::GrandMa{model::GrandMaCustom{"typed"}}});
  choose_command_type(*store, "c1", "tc", "Custom Duration");
  EXPECT_EQ(control().command, model::Command{model::GrandMa{model::GrandMaCustomDuration{}}});
  // Type names must match exactly. A different case, a trailing space, an empty name or a part of
  // a name leaves the command as it was.
  for (const char* other : {"custom", "Custom ", "", "Duration"}) {
    choose_command_type(*store, "c1", "tc", other);
    EXPECT_EQ(control().command, model::Command{model::GrandMa{model::GrandMaCustomDuration{}}});
  }
}

// The track names a missing device and has no command, so the device row stands alone. Rows depend
// on the command and not on whether the device is found.
TEST_F(ControlPane, ADeviceThatIsGoneShowsNoMatchAndOnlyItsCommandRows) {
  store->project.update([](model::Project& p) {
    std::get<model::ControlTrack>(p.cues[1].tracks[1].kind).device = "removed";
  });
  open(1);
  EXPECT_EQ(row_labels(), (Labels{"Device"}));
  open(2);  // the go track: no control rows
  // This selector does find an input on a go track in other modes, such as the start override of
  // PlayCue. Here no mode has been set, so there is none.
  EXPECT_FALSE(page->query_one(".content-panel input.fill").has_value());
}

// Works on the go track "tg" at index 2 of cue "c1". Of the four sources, "cued" fails the
// timecode choice by its control and "in" by its kind, which leaves the two remote outputs. The
// frame rates differ so that a test can tell whose rate was used.
class GoPane : public TrackPane {
 protected:
  void SetUp() override {
    TrackPane::SetUp();
    store->project.update([](model::Project& p) {
      auto source = [](std::string id, model::TimecodeKind kind, model::TimecodeControl control,
                       model::FrameRate fps) {
        model::TimecodeSource s;
        s.id = id;
        s.name = "TC " + id;
        s.kind = kind;
        s.control = control;
        s.fps = fps;
        return s;
      };
      p.timecode_sources = {
          source("remote", model::TimecodeKind::Output, model::TimecodeControl::Remote,
                 model::FrameRate::Fps30),
          source("cued", model::TimecodeKind::Output, model::TimecodeControl::CueTriggered,
                 model::FrameRate::Fps24),
          source("in", model::TimecodeKind::Input, model::TimecodeControl::Remote,
                 model::FrameRate::Fps24),
          source("remote2", model::TimecodeKind::Output, model::TimecodeControl::Remote,
                 model::FrameRate::Fps2997Df),
      };
    });
  }
  const model::GoTrack& go() const { return std::get<model::GoTrack>(track(2).kind); }
  // Takes a function so that a test changes just the fields it names and the others keep their
  // values from the step before.
  void set_go(const std::function<void(model::GoTrack&)>& change) {
    store->project.update(
        [&](model::Project& p) { change(std::get<model::GoTrack>(p.cues[1].tracks[2].kind)); });
    settle();
  }
};

// The pane is opened once and the mode changes underneath it, so the rows must be rebuilt from the
// store.
TEST_F(GoPane, RowsFollowTheMode) {
  open(2);
  const std::vector<std::pair<model::GoMode, Labels>> cases = {
      {model::GoMode::SelectCue, {"Action", "Cue"}},
      {model::GoMode::PlayCue, {"Action", "Cue", "Start override"}},
      {model::GoMode::StopCue, {"Action", "Cue", "Fade Override", "Fade Curve"}},
      {model::GoMode::StopAllCues, {"Action", "Fade Override", "Fade Curve"}},
      {model::GoMode::StopAllCuesBefore, {"Action", "Fade Override", "Fade Curve"}},
      {model::GoMode::TimecodeStart, {"Action", "Timecode", "Start at"}},
      {model::GoMode::TimecodeStop, {"Action", "Timecode"}},
  };
  for (const auto& [mode, rows] : cases) {
    set_go([mode](model::GoTrack& g) { g.mode = mode; });
    EXPECT_EQ(row_labels(), rows) << static_cast<int>(mode);
  }
}

TEST_F(GoPane, AnActionResetsTheTrackAndStopAllAimsAtItsOwnCue) {
  // The cast relies on the seven modes being numbered 0 to 6; a further mode needs a higher limit
  // here.
  for (int mode = 0; mode < 7; ++mode) {
    // Each field gets a value other than its default, so a field left out of the reset shows up.
    // Starting from PlayCue also proves that choosing the current action again resets the track.
    set_go([](model::GoTrack& g) {
      g.mode = model::GoMode::PlayCue;
      g.target = "c0";
      g.fadeoverride = model::Duration(3, 0);
      g.startoverride = model::Duration(4, 0);
      g.fadecurve = model::FadeCurve::SCurve;
    });
    const auto chosen = static_cast<model::GoMode>(mode);
    choose_action(*store, "c1", "tg", track_go::go_mode_name(chosen));
    EXPECT_EQ(go().mode, chosen);
    const bool own =
        chosen == model::GoMode::StopAllCues || chosen == model::GoMode::StopAllCuesBefore;
    EXPECT_EQ(go().target, own ? "c1" : "");
    EXPECT_EQ(go().fadeoverride, model::Duration{});
    EXPECT_EQ(go().startoverride, model::Duration{});
    EXPECT_EQ(go().fadecurve, model::FadeCurve::Linear);
  }
  // Names that match no action must leave the target alone, which a reset would have emptied.
  set_go([](model::GoTrack& g) { g.target = "c0"; });
  for (const char* other : {"", "play cue", "Play Cue ", "Stop"}) {
    choose_action(*store, "c1", "tg", other);
    EXPECT_EQ(go().target, "c0") << other;
  }
}

TEST_F(GoPane, ChoicesOfActionCueAndTimecode) {
  open(2);
  choose(0, "Play Cue");
  EXPECT_EQ(go().mode, model::GoMode::PlayCue);
  // The choice is shown as number and name, but the cue's id is what gets stored.
  choose(1, "7 - Walk-in");
  EXPECT_EQ(go().target, "c2");
  set_go([](model::GoTrack& g) { g.mode = model::GoMode::TimecodeStop; });
  // Queried after the mode change, because the second dropdown now lists timecodes where it listed
  // cues before.
  auto containers = page->query(".content-panel .dropdown-container");
  ASSERT_EQ(containers.size(), 2u);
  choose(1, "TC remote2");
  EXPECT_EQ(go().target, "remote2");
  // Only outputs under remote control are offered.
  page->set_rect(containers[1], core::Rect{10, 100, 200, 30});
  page->queue_eval_answer(nlohmann::json::array({1280, 800}));
  click(page->query(".content-panel .dropdown-container button")[1]);
  EXPECT_EQ(choices(), (Labels{"TC remote", "TC remote2"}));
}

TEST_F(GoPane, OverridesAndTheStartTimecode) {
  open(2);
  set_go([](model::GoTrack& g) { g.mode = model::GoMode::PlayCue; });
  // Both overrides are the first "fill" input of their mode, so one selector reaches the start
  // override in PlayCue and the fade override in StopCue.
  fire(".content-panel input.fill", 0, core::EventType::input, "12.5");
  EXPECT_EQ(go().startoverride, *model::Duration::from_seconds_f64(12.5));

  set_go([](model::GoTrack& g) { g.mode = model::GoMode::StopCue; });
  fire(".content-panel input.fill", 0, core::EventType::input, "3");
  EXPECT_EQ(go().fadeoverride, model::Duration(3, 0));
  // Index 2 is the fade curve: action and cue are dropdowns 0 and 1, and the fade override between
  // them is a text input.
  choose(2, "Exponential");
  EXPECT_EQ(go().fadecurve, model::FadeCurve::Exponential);

  // "Start at" counts frames at the target source's rate, 25 fps without it.
  const std::pair<std::string, model::FrameRate> rates[] = {{"remote", model::FrameRate::Fps30},
                                                            {"cued", model::FrameRate::Fps24},
                                                            {"removed", model::FrameRate::Fps25}};
  // The same text gives three lengths: 00:00:01:20 is 50 frames at 30 fps (about 1.67 s), 44 at 24
  // fps (about 1.83 s) and 45 at 25 fps (1.8 s). The "cued" source is not offered in the dropdown,
  // yet its rate still counts when it is the target.
  for (const auto& [target, rate] : rates) {
    set_go([&target](model::GoTrack& g) {
      g.mode = model::GoMode::TimecodeStart;
      g.target = target;
    });
    fire(".content-panel input.timecode-display", 0, core::EventType::input, "00:00:01:20");
    EXPECT_EQ(go().startoverride, widgets::timecode_input::parse("00:00:01:20", rate)) << target;
    EXPECT_EQ(go().target, target);  // a target that is gone stays
  }
}

}  // namespace
}  // namespace qv::ui::windows::pane_tests
