/*
 * Checks how cues and their tracks travel between project XML and the model, in both directions.
 * Whole show files are loaded, saved and compared byte for byte, while small documents built
 * around one cue element probe single attributes. Together they pin three kinds of outcome: input
 * that fails the load with a fixed error text, input that is skipped or replaced by a default, and
 * input that is read as something else and logged. A text accepted leniently must come out of the
 * next save in canonical form, so a second load has nothing more to report.
 */
#include "project/cue_elements.h"

#include <gtest/gtest.h>

#include "platform/log.h"
#include "project/project_file.h"
#include "project/project_test_util.h"
#include "project/temp_dir.h"

namespace qv::project {
namespace {

using testing::document_with_cues;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// QV_SOURCE_DIR comes from the build, so the data files are found whatever directory the tests run
// in.
const std::filesystem::path kGolden =
    std::filesystem::path(QV_SOURCE_DIR) / "tests/data/project/full_show.qvproject";

// Checksums "-BEEF", "" and "1BEEF0000"; command families "Osc" and
// "ChamSys" and a GrandMa command of type "custom": each reads leniently,
// and the next save writes them as this build names them (the .saved file).
const std::filesystem::path kLenientTexts =
    std::filesystem::path(QV_SOURCE_DIR) / "tests/data/project/lenient_texts.qvproject";
const std::filesystem::path kLenientTextsSaved =
    std::filesystem::path(QV_SOURCE_DIR) / "tests/data/project/lenient_texts.saved.qvproject";

const std::filesystem::path kHostileTexts =
    std::filesystem::path(QV_SOURCE_DIR) / "tests/data/project/hostile_cue_text.qvproject";

// A cue element with every required attribute; `extra` goes into the start
// tag and `tracks` between the tracks tags.
std::string cue(std::string_view extra = {}, std::string_view tracks = {}) {
  // Both arguments are pasted in unescaped, so a caller can pass markup that closes and reopens
  // the tracks element. The optional locked and group attributes are left out on purpose of the
  // base element, which lets defaults be observed.
  return "<cue name=\"c\" id=\"c1\" number=\"1\" loop=\"False\" randomize=\"False\" "
         "autostart=\"False\" starttime=\"00:00:00\" endtime=\"00:00:00\" text=\"\" " +
         std::string(extra) + "><tracks>" + std::string(tracks) + "</tracks></cue>";
}

// Wraps the cue in a whole document and parses it in memory. A parse failure is handed on to the
// caller, so one helper serves both accepting and rejecting tests; at() throws if a successful
// parse yields no cue.
std::expected<model::Cue, LoadError> read_one(const std::string& cue_element) {
  auto project = project_from_xml(document_with_cues(cue_element));
  if (!project) return std::unexpected(project.error());
  EXPECT_EQ(project->cues.size(), 1u);
  return project->cues.at(0);
}

TEST(CueElements, GoldenShowLoadsAndSavesToIdenticalBytes) {
  auto loaded = load_project(kGolden);
  ASSERT_TRUE(loaded) << loaded.error().text;
  const model::Project& show = loaded->project;
  // Compares the writer's output in memory first, so a mismatch here points at the XML itself and
  // not at the file saving below.
  EXPECT_EQ(project_to_xml(show), read_file(kGolden));

  TempDir dir;
  ASSERT_TRUE(save_project(show, dir / "copy.qvproject"));
  EXPECT_EQ(read_file(dir / "copy.qvproject"), read_file(kGolden));
  auto again = load_project(dir / "copy.qvproject");
  ASSERT_TRUE(again);
  // The two files hold the same bytes, so a differing name can only come from where the file lies.
  // It is aligned before comparing because the equality covers the settings too.
  again->project.settings.name = show.settings.name;
  EXPECT_EQ(again->project, show);
}

// Cue HTML is made safe where it leaves the store, never in the file: texts
// a page must not run load as written and save byte for byte.
TEST(CueElements, HostileCueTextsLoadAndSaveAsWritten) {
  auto loaded = load_project(kHostileTexts);
  ASSERT_TRUE(loaded) << loaded.error().text;
  std::vector<std::string> texts;
  for (const auto& c : loaded->project.cues) texts.push_back(c.text);
  // The expected strings are the texts after XML unescaping. They still contain their tags,
  // handlers and styles, and the last one is not even well-formed markup, so the loader must treat
  // cue text as an opaque string.
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "<p>Hi<img src=x onerror=alert(1)></p>",
                       "<script>alert(2)</script><p>Before</p>",
                       "<a href=\"javascript:alert(3)\">Go</a>",
                       "<span style=\"color:#ff6b6b;position:fixed\">Red</span>",
                       "<span style=\"font-weight: bold;\">Bold</span> and <b>b</b>",
                       "<3 >",
                   }));
  TempDir dir;
  ASSERT_TRUE(save_project(loaded->project, dir / "copy.qvproject"));
  EXPECT_EQ(read_file(dir / "copy.qvproject"), read_file(kHostileTexts));
}

TEST(CueElements, GoldenShowHoldsTheValuesWrittenInIt) {
  auto loaded = load_project(kGolden);
  ASSERT_TRUE(loaded) << loaded.error().text;
  const model::Project& show = loaded->project;
  // The highest number is a value of its own and not a count: it is 12 here although the show has
  // two cues.
  EXPECT_EQ(show.highest_cue_number, 12u);
  ASSERT_EQ(show.cues.size(), 2u);
  const model::Cue& storm = show.cues[1];
  EXPECT_EQ(storm.name, "Storm <loud>");
  EXPECT_EQ(storm.text, "<p>Line one</p>\n<p>It's two</p>");
  EXPECT_EQ(storm.loopcrossfade, model::Duration::from_seconds(2));
  // 19 * 3600 + 30 * 60 = 70200 seconds, the time of day 19:30:00.
  EXPECT_EQ(storm.starttime, model::Duration::from_seconds(19 * 3600 + 30 * 60));
  EXPECT_EQ(storm.tctriggertime, model::Duration(3598, 40'000'000));
  ASSERT_EQ(storm.tracks.size(), 8u);

  // audio() gives a null pointer when the track is of another kind, so the assertion has to stop
  // the test before the fields are read.
  const model::AudioTrack* thunder = storm.tracks[0].audio();
  ASSERT_NE(thunder, nullptr);
  EXPECT_EQ(thunder->checksum, 0xBEEFu);
  // Exact comparison of floating-point values works here because 0.75, 1.5, 0.25 and -1.5 are all
  // exactly representable in binary. A value such as 0.1 would need more care between float and
  // double.
  EXPECT_EQ(thunder->volume, 0.75);
  EXPECT_EQ(thunder->fadeoutcurve, model::FadeCurve::SCurve);
  ASSERT_EQ(thunder->envelope.points.size(), 2u);
  EXPECT_EQ(thunder->envelope.points[1].position_s, 1.5f);
  EXPECT_EQ(thunder->envelope.points[1].gain_db, 0.25f);
  ASSERT_EQ(thunder->markers.size(), 2u);
  EXPECT_EQ(thunder->markers[1].position, model::Duration(60, 100'000'000));
  ASSERT_TRUE(thunder->sourceinfo);
  EXPECT_EQ(thunder->sourceinfo->truepeakdb, -1.5);
  EXPECT_EQ(thunder->sourceinfo->filesize, 51840044u);
  EXPECT_EQ(storm.tracks[0].tags.size(), 2u);

  const model::AudioTrack* wind = storm.tracks[2].audio();
  ASSERT_NE(wind, nullptr);
  ASSERT_TRUE(wind->sourceinfo);
  // Source info can be present without a true peak; the missing value stays absent and does not
  // turn into 0 dB, which would be a real reading.
  EXPECT_FALSE(wind->sourceinfo->truepeakdb);
  EXPECT_EQ(storm.tracks[2].trigger, model::Trigger::AtMarker);
  EXPECT_EQ(storm.tracks[2].marker, 2u);

  // std::get throws when the track holds another kind, so a wrong order of tracks in the file ends
  // the test here.
  const auto& lights = std::get<model::ControlTrack>(storm.tracks[3].kind);
  EXPECT_EQ(lights.command, model::Command(model::GrandMa{model::GrandMaCustomDuration{
                                "Go Exec 1.1", "Off Exec 1.1", model::Duration::from_seconds(4)}}));
  // A control track may carry no command at all, which is different from carrying an empty one.
  EXPECT_FALSE(std::get<model::ControlTrack>(storm.tracks[5].kind).command);
  const auto& clock = std::get<model::GoTrack>(storm.tracks[7].kind);
  EXPECT_EQ(clock.mode, model::GoMode::TimecodeStart);
  EXPECT_EQ(clock.startoverride, model::Duration::from_seconds(600));
}

TEST(CueElements, OutputNameFollowsTheOutputWhileItExists) {
  auto loaded = load_project(kGolden);
  ASSERT_TRUE(loaded);
  model::Project show = loaded->project;
  // Tracks refer to an output by id and also store its name. When the id still exists, the writer
  // takes the current name, so renaming the output changes out-main's tracks. No output has the id
  // out-gone, so the name stored in the track is the only one left and is kept.
  show.outputs[0].name = "Front of House";
  const std::string text = project_to_xml(show);
  EXPECT_NE(text.find("output=\"out-main\" outputname=\"Front of House\""), std::string::npos);
  EXPECT_NE(text.find("output=\"out-gone\" outputname=\"Old Output\""), std::string::npos);
}

TEST(CueElements, PlainCueLeavesOutTheEmptyOptionalAttributes) {
  model::Cue plain;
  plain.id = "c1";
  plain.name = "Plain";
  plain.number = 4;
  plain.tcrunstart = model::Duration::from_seconds(5);  // without a source: not stored
  model::Project project;
  project.cues = {plain};
  const std::string text = project_to_xml(project);
  // The string pins attribute order and indentation as well as content. Here locked and group are
  // written even at their defaults, while the timecode attributes and the loop crossfade disappear
  // when unset.
  EXPECT_NE(text.find("  <cues>\n    <cue name=\"Plain\" id=\"c1\" number=\"4\" loop=\"False\" "
                      "randomize=\"False\" locked=\"False\" autostart=\"False\" "
                      "starttime=\"00:00:00\" endtime=\"00:00:00\" text=\"\" group=\"\">\n"
                      "      <tracks>\n      </tracks>\n    </cue>\n  </cues>"),
            std::string::npos)
      << text;
  auto back = project_from_xml(text);
  ASSERT_TRUE(back);
  // The start was dropped on saving because no source went with it, so the expected cue must lose
  // it before the two are compared.
  plain.tcrunstart = {};
  EXPECT_EQ(back->cues.at(0), plain);
}

TEST(CueElements, OptionalAttributesTakeTheirDefaults) {
  // Empty timecode durations read as zero here, unlike an empty loopcrossfade or an empty audio
  // start, which fail the load. The audio element gives only a path, whereas the control and go
  // elements also supply id, name, trigger and delay.
  auto read = read_one(cue("tcrunsource=\"tc\" tcrunstart=\"\" tctriggertime=\"\"",
                           "<audio path=\"/a.wav\"/>"
                           "<control id=\"t2\" name=\"n\" trigger=\"AtMarker\" delay=\"00:00:01\"/>"
                           "<go id=\"t3\" name=\"g\" trigger=\"AfterPreviousWithDelay\" "
                           "delay=\"0:0:0\" mode=\"PlayCue\" fadeoverride=\"00:00:00\" "
                           "startoverride=\"00:00:00\"/>"));
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_FALSE(read->locked);
  EXPECT_EQ(read->tcrunsource, "tc");
  EXPECT_TRUE(read->tcrunstart.is_zero());
  ASSERT_EQ(read->tracks.size(), 3u);

  // Comparing with a default track that has just the path set covers every omitted audio attribute
  // at once, including ones added to the model later.
  model::Track audio_only;
  audio_only.kind = model::AudioTrack{};
  audio_only.audio()->path = "/a.wav";
  EXPECT_EQ(read->tracks[0], audio_only);

  EXPECT_EQ(read->tracks[1].marker, 0u);
  const auto& control = std::get<model::ControlTrack>(read->tracks[1].kind);
  EXPECT_EQ(control, model::ControlTrack{});
  const auto& go = std::get<model::GoTrack>(read->tracks[2].kind);
  EXPECT_EQ(go.fadecurve, model::FadeCurve::EqualPower);
  EXPECT_EQ(go.target, "");
}

TEST(CueElements, NumbersTakeAPlusAndBlanksButNothingElse) {
  struct Case {
    const char* number;
    std::optional<std::uint32_t> value;
  };
  // The limits are those of an unsigned 32-bit number: 4294967295 is the largest accepted, and one
  // more is an error and does not wrap to 0. Trailing letters, a minus sign, an empty text and a
  // hex prefix also fail.
  const Case cases[] = {{"+5", 5},
                        {" 7\t\n", 7},
                        {"4294967295", 4294967295u},
                        {"-1", std::nullopt},
                        {"4294967296", std::nullopt},
                        {"7a", std::nullopt},
                        {"", std::nullopt},
                        {"0x10", std::nullopt}};
  for (const Case& c : cases) {
    std::string element = cue();
    // The replaced text number="1" is exactly 10 characters long; changing the number in cue()
    // means changing this length.
    element.replace(element.find("number=\"1\""), 10, "number=\"" + std::string(c.number) + "\"");
    auto read = read_one(element);
    EXPECT_EQ(read.has_value(), c.value.has_value()) << c.number;
    if (read && c.value) {
      EXPECT_EQ(read->number, *c.value);
    }
  }
}

TEST(CueElements, BadCuesFailWithTheExactText) {
  const std::string kTrackNames = ", expected one of `audio`, `control`, `go`";
  // Cuts one attribute out of the base cue, from its name through its closing quote. For loop it
  // finds the opening quote, then the next one, and removes loop="False", 12 characters. The
  // attribute must be present, as erase throws when the search finds nothing.
  auto without = [](std::string_view attribute) {
    std::string element = cue();
    auto at = element.find(std::string(attribute) + "=");
    element.erase(at, element.find('"', element.find('"', at) + 1) - at + 1);
    return element;
  };
  struct Case {
    std::string element;
    std::string error;
  };
  // Repeats are judged in two ways. A second tracks, tags or envelope fails even right after the
  // first. For tag and sourceinfo, neighbours are accepted, but one that returns after a different
  // element is a duplicate: the x between two tags and the markers before the third sourceinfo
  // cause those errors. Names of elements and enum values are case-sensitive, so Audio and linear
  // are rejected.
  const Case cases[] = {
      {without("loop"), "missing field `@loop`"},
      {without("randomize"), "missing field `@randomize`"},
      {without("autostart"), "missing field `@autostart`"},
      {without("text"), "missing field `@text`"},
      {without("starttime"), "missing field `@starttime`"},
      {without("endtime"), "missing field `@endtime`"},
      {without("number"), "missing field `@number`"},
      {"<cue name=\"c\" id=\"c1\" number=\"1\" loop=\"False\" randomize=\"False\" "
       "autostart=\"False\" starttime=\"00:00:00\" endtime=\"00:00:00\" text=\"\"/>",
       "missing field `tracks`"},
      {cue("", "</tracks><tracks>"), "duplicate field `tracks`"},
      {cue("", "<Audio/>"), "unknown variant `Audio`" + kTrackNames},
      {cue("", "stray words"), "unknown variant `$text`" + kTrackNames},
      {cue("", "<audio start=\"\"/>"), "invalid duration format: "},
      {cue("loopcrossfade=\"\""), "invalid duration format: "},
      {cue("",
           "<go id=\"g\" name=\"g\" trigger=\"AfterPreviousWithDelay\" delay=\"00:00:00\" "
           "mode=\"PlayCue\" fadeoverride=\"\" startoverride=\"00:00:00\"/>"),
       "invalid duration format: "},
      {cue("", "<control id=\"t\" name=\"n\" trigger=\"AtMarker\"/>"), "missing field `@delay`"},
      {cue("",
           "<go id=\"g\" name=\"g\" trigger=\"Later\" delay=\"00:00:00\" mode=\"PlayCue\" "
           "fadeoverride=\"00:00:00\" startoverride=\"00:00:00\"/>"),
       "unknown variant `Later`, expected one of `AfterPreviousWithDelay`, "
       "`ImmediateWithDelay`, `WithPreviousWithDelay`, `AtMarker`"},
      {cue("", "<audio fadeincurve=\"linear\"/>"),
       "unknown variant `linear`, expected one of `EqualPower`, `Linear`, `Exponential`, "
       "`SCurve`"},
      {cue("", "<audio><sourceinfo/><sourceinfo/><markers/><sourceinfo/></audio>"),
       "duplicate field `sourceinfo`"},
      {cue("", "<audio><tags/><tags/></audio>"), "duplicate field `tags`"},
      {cue("", "<audio><envelope/><envelope/></audio>"), "duplicate field `envelope`"},
      {cue("",
           "<audio><tags><tag id=\"a\" requiresactive=\"TRUE\"/><x/>"
           "<tag id=\"b\" requiresactive=\"True\"/></tags></audio>"),
       "duplicate field `tag`"},
      {cue("", "<audio><tags><tag id=\"a\"/></tags></audio>"), "missing field `@requiresactive`"},
      {cue("", "<audio><envelope><point position=\"1\"/></envelope></audio>"),
       "missing field `@db`"},
      {cue("", "<audio><markers><marker/></markers></audio>"), "missing field `@id`"},
      {cue("", "<audio><sourceinfo truepeakdb=\"\"/></audio>"), ""},
      {cue("", "<audio volume=\"\"/>"), ""},
      {cue("", "<audio><sourceinfo channels=\"-2\"/></audio>"), ""},
      {cue("", "<audio><markers><marker id=\"1\" position=\"\"/></markers></audio>"),
       "invalid duration format: "},
  };
  for (const Case& c : cases) {
    auto read = read_one(c.element);
    // A wrongly accepted case must end the test, because error() may not be called on a result
    // that holds a value.
    ASSERT_FALSE(read) << c.element;
    // An empty expected text means that the load must fail but the wording is left open, as for
    // numbers that do not parse.
    if (!c.error.empty()) {
      EXPECT_EQ(read.error().text, c.error) << c.element;
    }
  }
}

TEST(CueElements, ForeignAttributesAndElementsAreSkipped) {
  // The junk element wraps a tag without an id, which would be an error if it were read, so
  // skipping must cover the whole subtree. Loudness and truepeak on the audio element itself are
  // ignored; only sourceinfo supplies them.
  auto read =
      read_one(cue("colour=\"red\"",
                   "<audio path=\"/a.wav\" loudness=\"-99\" truepeak=\"5\" extra=\"1\">"
                   "<tags><tag id=\"t\" requiresactive=\"true\" x=\"y\"/><junk><tag/></junk></tags>"
                   "<sourceinfo loudness=\"-20\" truepeak=\"0.5\"/><sourceinfo loudness=\"-1\"/>"
                   "<unknown><deep a=\"b\"/></unknown></audio>"));
  ASSERT_TRUE(read) << read.error().text;
  const model::AudioTrack* audio = read->tracks.at(0).audio();
  ASSERT_NE(audio, nullptr);
  ASSERT_TRUE(audio->sourceinfo);
  // Of two neighbouring sourceinfo elements the first one wins, so -20 stays and -1 is dropped.
  EXPECT_EQ(audio->sourceinfo->loudness, -20.0);
  ASSERT_TRUE(audio->sourceinfo->truepeakdb);
  // The truepeak attribute is a linear amplitude and is converted to decibels: 20 * log10(0.5) is
  // about -6.0206. The tolerance allows for rounding.
  EXPECT_NEAR(*audio->sourceinfo->truepeakdb, -6.0206, 1e-4);
  // Lower-case true is accepted on reading, although the writer produces True.
  EXPECT_EQ(read->tracks[0].tags, (std::vector<model::TrackTag>{{"t", true}}));
}

TEST(CueElements, AShowWithEveryLenientTextOpensSaysWhereAndSavesInTheCanonicalForm) {
  log::Capture log;
  auto loaded = load_project(kLenientTexts);
  ASSERT_TRUE(loaded) << loaded.error().text;
  std::vector<std::string> read_as;
  for (const auto& line : log.find("control command read as another")) {
    EXPECT_EQ(line.level, log::Level::warn) << "a command read as another is a warning";
    read_as.push_back(line.field("cue") + "/" + line.field("track") + ": " + line.field("read_as"));
  }
  // Each entry names the cue, the track and the replacement. The first two commands keep a usable
  // value under another family, while the third loses its value because its type is unknown. The
  // list is also checked for order.
  EXPECT_EQ(read_as, (std::vector<std::string>{"Mixed/Osc: a Resolume command",
                                               "Mixed/ChamSys: a Resolume command",
                                               "Mixed/Desk: an empty GrandMa command"}));
  TempDir dir;
  ASSERT_TRUE(save_project(loaded->project, dir / "saved.qvproject"));
  EXPECT_EQ(read_file(dir / "saved.qvproject"), read_file(kLenientTextsSaved));

  // Empties the capture so that the search below sees only what the second load logs.
  log.clear();
  auto again = load_project(dir / "saved.qvproject");
  ASSERT_TRUE(again);
  EXPECT_TRUE(log.find("control command read as another").empty()) << "nothing left to tell";
  again->project.settings.name = loaded->project.settings.name;
  // The saved form must carry everything the lenient reading kept, so the reloaded project equals
  // the first one apart from the name.
  EXPECT_EQ(again->project, loaded->project);
}

// A checksum only says whether a file changed since its analysis: a text
// that does not read costs an analysis, never the show.
TEST(CueElements, ChecksumTextsAreReadLenientlyAndNeverFailTheLoad) {
  struct Case {
    const char* text;
    std::uint32_t value;
  };
  // Texts are hexadecimal in either case, with blanks around them, one plus and any number of
  // leading zeros allowed. What counts is the value, not the length: 00000000BEEF fits, but
  // 1BEEF0000 needs 33 bits and gives 0, where cutting it to 32 bits would have given BEEF0000.
  const Case cases[] = {
      {"0000BEEF", 0xBEEF},
      {"beef", 0xBEEF},
      {" +BeEf ", 0xBEEF},
      {"00000000BEEF", 0xBEEF},
      {"FFFFFFFF", 0xFFFFFFFF},
      {"-BEEF", 0},
      {"xyz", 0},
      {"", 0},
      {"+", 0},
      {"-", 0},
      {"1BEEF0000", 0},
      {"++1", 0},
      {"0x1F", 0},
      {"BE EF", 0},
  };
  for (const Case& c : cases) {
    // Each text is tried on the parser directly and then through a whole document, so an error
    // raised by the element reader would show up too.
    EXPECT_EQ(parse_checksum(c.text), c.value) << c.text;
    auto read = read_one(cue("", "<audio checksum=\"" + std::string(c.text) + "\"/>"));
    ASSERT_TRUE(read) << c.text << ": " << read.error().text;
    EXPECT_EQ(read->tracks.at(0).audio()->checksum, c.value) << c.text;
  }
  auto without = read_one(cue("", "<audio/>"));
  ASSERT_TRUE(without);
  // A missing checksum gives 0 as well, so an unreadable one cannot be told apart from one that
  // was never stored.
  EXPECT_EQ(without->tracks.at(0).audio()->checksum, 0u);
}

// A command the reader does not know costs that command, logged where it
// is, never the show.
TEST(CueElements, UnknownControlCommandsReadAsTheirFamilysEmptyCommandAndAreLogged) {
  using model::Command;
  auto control = [](std::string_view command) {
    return cue("", "<control id=\"t\" name=\"Lights\" trigger=\"AtMarker\" delay=\"00:00:00\" " +
                       std::string(command) + "/>");
  };
  struct Case {
    std::string element;
    std::optional<Command> command;
    std::string read_as;  // empty: read as written, nothing logged
  };
  // The empty GrandMa command is the plain custom form with no text, not the form with a duration.
  const Command empty_grandma = model::GrandMa{model::GrandMaCustom{}};
  // Family and type are judged separately. An unknown or missing family leaves no command, and
  // names are case-sensitive, so grandma is unknown. A known family with an unknown or missing
  // type keeps the family but drops the value: ChamSys with type Other becomes an empty Resolume
  // command. A control with no command attributes is normal and logs nothing, whereas a type and
  // value without a family are reported.
  const Case cases[] = {
      {control("cmd_family=\"Lightmaster\" cmd_type=\"Custom\" cmd_value=\"go 1\""), std::nullopt,
       "no command"},
      {control("cmd_family=\"grandma\" cmd_type=\"Custom\" cmd_value=\"go\""), std::nullopt,
       "no command"},
      {control("cmd_type=\"Custom\" cmd_value=\"orphan\""), std::nullopt, "no command"},
      {control("cmd_family=\"GrandMa\" cmd_type=\"Macro\" cmd_value=\"go\""), empty_grandma,
       "an empty GrandMa command"},
      {control("cmd_family=\"GrandMa\" cmd_type=\"custom\" cmd_value=\"go\""), empty_grandma,
       "an empty GrandMa command"},
      {control("cmd_family=\"AllenHeath\" cmd_type=\"Custom\" cmd_value=\"B0 00\""),
       Command(model::AllenHeath{""}), "an empty AllenHeath command"},
      {control("cmd_family=\"Behringer\" cmd_value=\"/x\""), Command(model::Behringer{""}),
       "an empty Behringer command"},
      {control("cmd_family=\"Osc\" cmd_type=\"Custom\" cmd_value=\"/go\""),
       Command(model::Resolume{"/go"}), "a Resolume command"},
      {control("cmd_family=\"ChamSys\" cmd_type=\"Other\" cmd_value=\"/x\""),
       Command(model::Resolume{""}), "an empty Resolume command"},
      {control("cmd_family=\"AllenHeath\" cmd_type=\"Midi\" cmd_value=\"B0 00\""),
       Command(model::AllenHeath{"B0 00"}), ""},
      {control("cmd_family=\"GrandMa\" cmd_type=\"CustomDuration\" cmd_value=\"a\" "
               "cmd_value2=\"b\" cmd_duration=\"00:00:02\""),
       Command(model::GrandMa{
           model::GrandMaCustomDuration{"a", "b", model::Duration::from_seconds(2)}}),
       ""},
      {control(""), std::nullopt, ""},
  };
  TempDir dir;
  for (const Case& c : cases) {
    auto read = read_one(c.element);
    ASSERT_TRUE(read) << c.element << ": " << read.error().text;
    EXPECT_EQ(std::get<model::ControlTrack>(read->tracks.at(0).kind).command, c.command)
        << c.element;

    // The same element is loaded again from a file, since the log lines are checked for
    // load_project. The capture is created after the first parse and anew for each case, so it
    // holds the lines of this one load.
    write_file(dir / "show.qvproject", document_with_cues(c.element));
    log::Capture log;
    auto loaded = load_project(dir / "show.qvproject");
    ASSERT_TRUE(loaded) << c.element;
    auto lines = log.find("control command read as another");
    if (c.read_as.empty()) {
      EXPECT_TRUE(lines.empty()) << c.element;
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << c.element;
    // The cue and track fields carry names, here c and not the id c1; the track's id has its own
    // field.
    EXPECT_EQ(lines[0].field("cue"), "c");
    EXPECT_EQ(lines[0].field("track"), "Lights");
    EXPECT_EQ(lines[0].field("track_id"), "t");
    EXPECT_EQ(lines[0].field("read_as"), c.read_as) << c.element;
  }
}

TEST(CueElements, TrackTagsAreWrittenOnlyWhenThereAreSome) {
  model::Track go;
  go.id = "g";
  go.kind = model::GoTrack{};
  model::Cue c;
  c.tracks = {go};
  model::Project project;
  project.cues = {c};
  std::string text = project_to_xml(project);
  // Without tags the element closes itself. A go track's attributes are written even when they
  // hold defaults, so this text also pins the default mode, trigger and curve.
  EXPECT_NE(text.find("<go name=\"\" id=\"g\" trigger=\"AfterPreviousWithDelay\" "
                      "delay=\"00:00:00\" marker=\"0\" mode=\"SelectCue\" target=\"\" "
                      "fadeoverride=\"00:00:00\" startoverride=\"00:00:00\" "
                      "fadecurve=\"EqualPower\"/>"),
            std::string::npos)
      << text;
  // One tag is enough to turn the self-closing element into one with a body; the second search
  // therefore starts at the last attribute and runs to the closing go tag.
  project.cues[0].tracks[0].tags = {{"tag-1", true}};
  text = project_to_xml(project);
  EXPECT_NE(text.find("fadecurve=\"EqualPower\">\n          <tags>\n            <tag "
                      "id=\"tag-1\" requiresactive=\"True\"/>\n          </tags>\n        </go>"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace qv::project
