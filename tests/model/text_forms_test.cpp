/*
 * Checks how durations, booleans, enum names, clock texts and control commands are read and
 * written. The larger sets are tables of cases run through parameterised tests, whose body passes
 * each case to the parser or the writer. Failed readings come back as values: an error whose
 * user_text is compared word for word, or an empty optional for enum names and unknown command
 * families. The tests change no shared state, so their order does not matter.
 */
#include "model/text_forms.h"

#include <gtest/gtest.h>

#include "model/ui_values.h"
#include "printers.h"

namespace qv::model {
namespace {

// One accepted text, its value and the text the writer gives back, which differs from the input
// when that was not in the writer's own form: 1:2:3 comes back as 01:02:03.
struct ReadCase {
  std::string text;
  Duration expected;
  std::string written;  // what the writer makes of the value read
};

// gtest finds this overload through the argument's namespace and uses it to show the failing case;
// without it the struct would be printed as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

class DurationTextReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(DurationTextReads, ReadsAndWritesBack) {
  const auto d = parse_duration(GetParam().text);
  ASSERT_TRUE(d.has_value()) << user_text(d.error());
  EXPECT_EQ(*d, GetParam().expected);
  EXPECT_EQ(format_duration_xml(*d), GetParam().written);
}

// The fields are counts, not clock digits: 00:75:90 is 75 * 60 + 90 = 4590 s, written 01:16:30.
// The fraction may carry an exponent, so .5e1 adds 5 s and .5e-400 vanishes to zero. Reading
// rounds to the nanosecond while writing cuts to 100 ns: .123456789999 becomes 123456790 ns and is
// written .1234567.
INSTANTIATE_TEST_SUITE_P(
    Texts, DurationTextReads,
    ::testing::Values(
        ReadCase{"01:02:03", Duration::from_seconds(3723), "01:02:03"},
        ReadCase{"01:02:03.5", Duration(3723, 500'000'000), "01:02:03.5000000"},
        ReadCase{"00:00:00.0000001", Duration(0, 100), "00:00:00.0000001"},
        ReadCase{"00:00:01.", Duration::from_seconds(1), "00:00:01"},
        ReadCase{"00:00:00.5e1", Duration::from_seconds(5), "00:00:05"},
        ReadCase{"100:00:00", Duration::from_seconds(360'000), "100:00:00"},
        ReadCase{"+1:+2:+3", Duration::from_seconds(3723), "01:02:03"},
        ReadCase{"1:2:3", Duration::from_seconds(3723), "01:02:03"},
        ReadCase{"00:75:90", Duration::from_seconds(4590), "01:16:30"},
        ReadCase{"00:00:01.1234567", Duration(1, 123'456'700), "00:00:01.1234567"},
        ReadCase{"00:00:00.123456789999", Duration(0, 123'456'790), "00:00:00.1234567"},
        ReadCase{"00:00:00.5e-400", Duration(), "00:00:00"},
        ReadCase{"123456:00:00", Duration::from_seconds(444'441'600), "123456:00:00"}));

struct ErrorCase {
  std::string text;
  std::string message;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

class DurationTextErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(DurationTextErrors, FailWithTheExactMessage) {
  const auto d = parse_duration(GetParam().text);
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(user_text(d.error()), GetParam().message);
}

// A field too large for 64 bits is an invalid field, while fields that fit but add up to too much
// are out of range. 5124095576030431 hours are 18446744073709551600 s, so 15 more seconds reach
// 2^64 - 1 and 16 go past it. Surplus fields and an overflowing fraction are reported with the
// part before the point, a malformed fraction with the whole text.
INSTANTIATE_TEST_SUITE_P(
    Texts, DurationTextErrors,
    ::testing::Values(
        ErrorCase{"", "invalid duration format: "},
        ErrorCase{"01:02", "invalid duration format: 01:02"},
        ErrorCase{"01:02:03:04", "invalid duration format: 01:02:03:04"},
        ErrorCase{"01:02:03:04.5", "invalid duration format: 01:02:03:04"},
        ErrorCase{"aa:00:00", "invalid hours: aa:00:00"},
        ErrorCase{"+:00:00", "invalid hours: +:00:00"},
        ErrorCase{"++1:00:00", "invalid hours: ++1:00:00"},
        ErrorCase{":00:00", "invalid hours: :00:00"},
        ErrorCase{"00:-1:00", "invalid minutes: 00:-1:00"},
        ErrorCase{"00:-:00", "invalid minutes: 00:-:00"},
        ErrorCase{"00:00: 5", "invalid seconds: 00:00: 5"},
        ErrorCase{"00:00:5 ", "invalid seconds: 00:00:5 "},
        ErrorCase{"00:00:05.x", "invalid fractional seconds: 00:00:05.x"},
        ErrorCase{"00:00:05.1.2", "invalid fractional seconds: 00:00:05.1.2"},
        ErrorCase{"00:00:05.-5", "invalid fractional seconds: 00:00:05.-5"},
        ErrorCase{"00:00:05. 5", "invalid fractional seconds: 00:00:05. 5"},
        ErrorCase{"99999999999999999999:00:00", "invalid hours: 99999999999999999999:00:00"},
        ErrorCase{"00:00:99999999999999999999", "invalid seconds: 00:00:99999999999999999999"},
        // One above the largest hour count whose seconds fit in 64 bits.
        ErrorCase{"5124095576030432:00:00", "duration out of range: 5124095576030432:00:00"},
        ErrorCase{"5124095576030431:00:16", "duration out of range: 5124095576030431:00:16"},
        ErrorCase{"00:00:00.5e400", "duration out of range: 00:00:00"},
        // Fits in 64-bit integers but rounds up to 2^64 as a float.
        ErrorCase{"00:00:18446744073709551615",
                  "duration out of range: 00:00:18446744073709551615"}));

struct WriteCase {
  Duration value;
  std::string text;
  Duration read_back;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

class DurationTextWrites : public ::testing::TestWithParam<WriteCase> {};

// The reading starts from the expected text, not from the writer's output, so an error in one
// direction cannot hide an error in the other.
TEST_P(DurationTextWrites, WritesHundredNanosecondUnitsAndReadsBack) {
  EXPECT_EQ(format_duration_xml(GetParam().value), GetParam().text);
  EXPECT_EQ(parse_duration(GetParam().text), GetParam().read_back);
}

// Writing cuts and does not round: 250 ns are two whole units, written .0000002 and read back as
// 200 ns, and 99 ns are no whole unit, so the fraction is left out. Hours take as many digits as
// they need.
INSTANTIATE_TEST_SUITE_P(
    Values, DurationTextWrites,
    ::testing::Values(
        WriteCase{Duration(), "00:00:00", Duration()},
        WriteCase{Duration(2, 500'000'000), "00:00:02.5000000", Duration(2, 500'000'000)},
        WriteCase{Duration(3723, 250), "01:02:03.0000002", Duration(3723, 200)},
        WriteCase{Duration(0, 250), "00:00:00.0000002", Duration(0, 200)},
        WriteCase{Duration(0, 50), "00:00:00", Duration()},
        WriteCase{Duration(0, 99), "00:00:00", Duration()},
        WriteCase{Duration::from_seconds(360'000), "100:00:00", Duration::from_seconds(360'000)},
        WriteCase{Duration::from_seconds(3'600'000'000), "1000000:00:00",
                  Duration::from_seconds(3'600'000'000)}));

// This value is checked in the writing direction alone: 5124095576030431:00:15 is
// 18446744073709551615 s, a count of seconds that the reader rejects in the error cases above.
TEST(DurationText, LargestDurationWritesAllItsHours) {
  EXPECT_EQ(format_duration_xml(Duration::max()), "5124095576030431:00:15.9999999");
}

// Empty means no characters at all: a single space fails, and its message ends in two spaces, one
// of them from the input.
TEST(DurationText, EmptyAllowedReadsEmptyAsZeroAndStillChecksOtherTexts) {
  EXPECT_EQ(parse_duration_opt(""), Duration());
  EXPECT_EQ(parse_duration_opt("00:00:02"), Duration::from_seconds(2));
  ASSERT_FALSE(parse_duration_opt(" ").has_value());
  EXPECT_EQ(user_text(parse_duration_opt(" ").error()), "invalid duration format:  ");
  EXPECT_EQ(format_duration_xml(*parse_duration_opt("")), "00:00:00");
}

TEST(BoolText, ReadsThreeCasingsAndNothingElse) {
  for (const char* text : {"True", "true", "TRUE"}) EXPECT_EQ(parse_bool(text), true) << text;
  for (const char* text : {"False", "false", "FALSE"}) EXPECT_EQ(parse_bool(text), false) << text;
  for (const char* text : {"tRUE", " True", "True ", "1", "0", "yes", "", "fALSE"}) {
    const auto value = parse_bool(text);
    ASSERT_FALSE(value.has_value()) << text;
    EXPECT_EQ(user_text(value.error()), std::string("invalid boolean string: ") + text);
  }
  EXPECT_EQ(format_bool(true), "True");
  EXPECT_EQ(format_bool(false), "False");
}

// The name tables are indexed by enum value, so a name's position must equal the value it parses
// to; moving a name or an enumerator alone breaks this. Neither different casing nor a trailing
// space is forgiven.
TEST(EnumText, NamesRoundTripAndAreCaseSensitive) {
  for (std::size_t i = 0; i < kTriggerNames.size(); ++i) {
    EXPECT_EQ(to_text(*parse_trigger(kTriggerNames[i])), kTriggerNames[i]);
    EXPECT_EQ(static_cast<std::size_t>(*parse_trigger(kTriggerNames[i])), i);
  }
  for (std::size_t i = 0; i < kGoModeNames.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(*parse_go_mode(kGoModeNames[i])), i);
    EXPECT_EQ(to_text(static_cast<GoMode>(i)), kGoModeNames[i]);
  }
  EXPECT_EQ(parse_fade_curve("Linear"), FadeCurve::Linear);
  EXPECT_EQ(parse_fade_curve("SCurve"), FadeCurve::SCurve);
  EXPECT_EQ(parse_fade_curve("linear"), std::nullopt);
  EXPECT_EQ(parse_fade_curve("EqualPower "), std::nullopt);
  EXPECT_EQ(to_text(FadeCurve::Exponential), "Exponential");
  EXPECT_EQ(parse_output_mix("Mono"), OutputMix::Mono);
  EXPECT_EQ(parse_output_mix("mono"), std::nullopt);
  EXPECT_EQ(to_text(OutputMix::Stereo), "Stereo");
  EXPECT_EQ(parse_trigger("atmarker"), std::nullopt);
  EXPECT_EQ(parse_go_mode(""), std::nullopt);
}

TEST(EnumText, GoModeLabels) {
  // Listed in the order of GoMode's values, because the loop turns the index into the mode.
  const std::array<std::string_view, 7> labels = {
      "Select Cue",           "Play Cue",       "Stop Cue",     "Stop All Cues",
      "Stop All Cues Before", "Timecode Start", "Timecode Stop"};
  for (std::size_t i = 0; i < labels.size(); ++i) {
    EXPECT_EQ(label(static_cast<GoMode>(i)), labels[i]);
  }
}

TEST(EnumText, InterfaceSettingsUseBareVariantNames) {
  EXPECT_EQ(parse_ui_size("Tiny"), UiSize::Tiny);
  EXPECT_EQ(parse_ui_size("Normal"), UiSize::Normal);
  EXPECT_EQ(parse_ui_size("normal"), std::nullopt);
  EXPECT_EQ(to_text(UiSize::Small), "Small");
  EXPECT_EQ(parse_cue_text_visibility("Dynamic"), CueTextVisibility::Dynamic);
  EXPECT_EQ(parse_cue_text_visibility("hide"), std::nullopt);
  EXPECT_EQ(to_text(CueTextVisibility::Show), "Show");
}

// The fraction is dropped, not rounded, so 3723.9 s show as 01:02:03, and hours run on past a day:
// 25 * 3600 + 5 s show as 25:00:05.
TEST(ClockText, ShowsWholeSecondsWithUnwrappedHours) {
  EXPECT_EQ(format_duration(Duration()), "00:00:00");
  EXPECT_EQ(format_duration(Duration(3723, 900'000'000)), "01:02:03");
  EXPECT_EQ(format_duration(Duration::from_seconds(25 * 3600 + 5)), "25:00:05");
  EXPECT_EQ(format_duration(Duration::from_seconds(100 * 3600)), "100:00:00");
}

struct CommandCase {
  std::string family, type, value, value2;
  Duration duration;
  std::optional<Command> expected;
};

void PrintTo(const CommandCase& c, std::ostream* os) {
  *os << c.family << "/" << c.type << "/" << c.value;
}

class CommandTexts : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandTexts, ReadAsTheFamilysCommand) {
  const CommandCase& c = GetParam();
  EXPECT_EQ(parse_command(c.family, c.type, c.value, c.value2, c.duration), c.expected);
}

const Duration k4s = Duration::from_seconds(4);

// An unknown family yields nothing, but an unknown type in a known family still yields that
// family's command with an empty value: Behringer with Midi gives an empty Behringer. AllenHeath
// takes Midi where the others take Custom. A second value or duration that the command has no
// place for is ignored, as in the first case.
INSTANTIATE_TEST_SUITE_P(
    Families, CommandTexts,
    ::testing::Values(CommandCase{"GrandMa", "Custom", "Go+ 1", "x", k4s,
                                  GrandMa{GrandMaCustom{"Go+ 1"}}},
                      CommandCase{"GrandMa", "CustomDuration", "a", "b", k4s,
                                  GrandMa{GrandMaCustomDuration{"a", "b", k4s}}},
                      CommandCase{"GrandMa", "custom", "Go+ 1", "", {}, GrandMa{GrandMaCustom{""}}},
                      CommandCase{"Behringer", "Custom", "/x", "", {}, Behringer{"/x"}},
                      CommandCase{"Behringer", "Midi", "/x", "", {}, Behringer{""}},
                      CommandCase{"AllenHeath", "Midi", "B0 00", "", {}, AllenHeath{"B0 00"}},
                      CommandCase{"AllenHeath", "Custom", "B0 00", "", {}, AllenHeath{""}},
                      CommandCase{"Resolume", "Custom", "/go", "", {}, Resolume{"/go"}},
                      CommandCase{"Osc", "Custom", "/go", "", {}, Resolume{"/go"}},
                      CommandCase{"ChamSys", "Custom", "/go", "", {}, Resolume{"/go"}},
                      CommandCase{"Osc", "Midi", "/go", "", {}, Resolume{""}},
                      CommandCase{"grandma", "Custom", "Go", "", {}, std::nullopt},
                      CommandCase{"OSC", "Custom", "/go", "", {}, std::nullopt},
                      CommandCase{"", "", "", "", {}, std::nullopt}));

// Osc is an alias for reading: the command keeps no trace of the family it came from, so writing
// it changes the stored family to Resolume.
TEST(CommandText, OscFamilyIsWrittenBackAsResolume) {
  const auto command = parse_command("Osc", "Custom", "/go", "", {});
  ASSERT_TRUE(command.has_value());
  const CommandText text = to_command_text(*command);
  EXPECT_EQ(text.family, "Resolume");
  EXPECT_EQ(text.type, "Custom");
  EXPECT_EQ(text.value, "/go");
  EXPECT_FALSE(text.value2.has_value());
}

TEST(CommandText, EveryCommandReadsBackFromItsWrittenText) {
  // The checks after the loop pick entries by index, 1 for the timed command and 3 for AllenHeath,
  // so these places must stay when commands are added.
  const std::vector<Command> commands = {GrandMa{GrandMaCustom{"Go+ 1"}},
                                         GrandMa{GrandMaCustomDuration{"a", "b", k4s}},
                                         Behringer{"/b"}, AllenHeath{"m"}, Resolume{"/r"}};
  for (const Command& command : commands) {
    const CommandText t = to_command_text(command);
    // Parts the command lacks are unset in the written text; they go back in as an empty string
    // and a zero duration, which those commands ignore.
    EXPECT_EQ(parse_command(t.family, t.type, t.value, t.value2.value_or(""),
                            t.duration.value_or(Duration())),
              command)
        << t.family << " " << t.type;
  }
  const CommandText timed = to_command_text(commands[1]);
  EXPECT_EQ(timed.type, "CustomDuration");
  EXPECT_EQ(timed.value2, "b");
  EXPECT_EQ(timed.duration, k4s);
  EXPECT_EQ(to_command_text(commands[3]).type, "Midi");
}

}  // namespace
}  // namespace qv::model
