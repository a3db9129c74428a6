/*
 * Checks the settings text in both directions: to_settings_text must produce a fixed layout, and
 * parse_settings_text must read that back and also accept looser text written by hand. Most tests
 * start from the default file or from a value with all fields changed, swap one piece of text and
 * look at the result. Fields fall into two groups, those that take a fallback when absent and
 * those whose absence is an error. Errors carry a kind and a position, and must not repeat text
 * from the file, because it may hold the password.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "project/settings.h"

namespace qv::project {
namespace {

// The defaults, line by line, as the file holds them.
constexpr std::string_view kDefaultFile =
    "(\n"
    "    dark_mode: false,\n"
    "    select_next_cue_on_play: true,\n"
    "    multiplay: true,\n"
    "    play_cue_min_interval_ms: 250,\n"
    "    timecode_seek_frames: 3,\n"
    "    target_loudness: -23.0,\n"
    "    normalize_loudness_on_import: true,\n"
    "    trim_silence_on_import: true,\n"
    "    silence_threshold_db: -60.0,\n"
    "    stop_fade_out_time: (\n"
    "        secs: 1,\n"
    "        nanos: 0,\n"
    "    ),\n"
    "    stop_fade_curve: EqualPower,\n"
    "    crossfade_curve: EqualPower,\n"
    "    buffer_size: 512,\n"
    "    cue_text_visibility: Dynamic,\n"
    "    preferred_samplerate: 48000,\n"
    "    decode_ahead_time: (\n"
    "        secs: 3,\n"
    "        nanos: 0,\n"
    "    ),\n"
    "    device_open_timeout: (\n"
    "        secs: 1,\n"
    "        nanos: 0,\n"
    "    ),\n"
    "    backup_mode: Auto,\n"
    "    server_port: 8080,\n"
    "    remote_password: \"\",\n"
    "    broadcast_discovery: true,\n"
    "    recent_projects: [],\n"
    "    pad_view: false,\n"
    "    ui_size: Normal,\n"
    "    bridge_extra_ms: {},\n"
    ")";

// Changes only the first match. If `from` is not in the text, the test is marked as failed and the
// text comes back unchanged, so a pattern that no longer fits the layout is noticed. ASSERT_NE is
// not possible here, since it needs a function that returns void.
std::string replace(std::string text, std::string_view from, std::string_view to) {
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Every field differs from its default, so a field lost in writing or reading cannot hide behind a
// default that happens to match. A new setting needs a line here, or the round trip will not
// notice when it is dropped.
Settings changed_settings() {
  Settings s;
  s.dark_mode = true;
  s.select_next_cue_on_play = false;
  s.multiplay = false;
  // The largest 64-bit value, which would lose digits if it passed through a double on the way.
  s.play_cue_min_interval_ms = 18446744073709551615u;
  s.timecode_seek_frames = -7;
  s.target_loudness = -16.5;
  s.normalize_loudness_on_import = false;
  s.trim_silence_on_import = false;
  s.silence_threshold_db = 0.1;
  s.stop_fade_out_time = model::Duration(2, 500'000'000);
  s.stop_fade_curve = model::FadeCurve::SCurve;
  s.crossfade_curve = model::FadeCurve::Linear;
  s.buffer_size = 128;
  s.cue_text_visibility = model::CueTextVisibility::Hide;
  s.preferred_samplerate = 96000;
  s.decode_ahead_time = model::Duration(10, 1);
  // The largest nanosecond part that still stays below a full second.
  s.device_open_timeout = model::Duration(0, 999'999'999);
  s.backup_mode = BackupMode::Redundant;
  s.server_port = 65535;
  // Holds a quote, a backslash, a newline, a tab, a control character and a non-ASCII letter, so
  // both the escapes and plain UTF-8 make the round trip.
  s.remote_password = "p\"a\\s\ns\t\x01 wörd";
  s.broadcast_discovery = false;
  s.recent_projects = {"/shows/a b.qvproject", "/shows/\"quoted\".qvproject"};
  s.pad_view = true;
  s.ui_size = model::UiSize::Tiny;
  s.bridge_extra_ms = {{"bridge-1", 12}, {"second \"one\"", 4294967295u}};
  return s;
}

TEST(SettingsText, DefaultsWriteExactlyTheDocumentedFile) {
  auto text = to_settings_text(Settings{});
  ASSERT_TRUE(text);
  // Compares the whole text, so a changed order, indent or trailing comma fails, as does a changed
  // default.
  EXPECT_EQ(*text, kDefaultFile);
}

TEST(SettingsText, EveryFieldRoundTrips) {
  const Settings s = changed_settings();
  auto text = to_settings_text(s);
  ASSERT_TRUE(text);
  auto back = parse_settings_text(*text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, s);
  // Filled lists and maps put each entry on its own line, one level deeper and with a comma. Empty
  // ones stay on one line, as the default file shows.
  EXPECT_NE(text->find("    recent_projects: [\n        \"/shows/a b.qvproject\",\n"),
            std::string::npos);
  EXPECT_NE(text->find("    bridge_extra_ms: {\n        \"bridge-1\": 12,\n"), std::string::npos);
}

TEST(SettingsText, FloatsKeepTheirValueAndAPoint) {
  struct Case {
    double value;
    std::string_view text;
  };
  // Whole numbers keep ".0", very large and very small ones are written out without an exponent,
  // and negative zero keeps its sign.
  const Case cases[] = {{-23.0, "-23.0"},
                        {0.1, "0.1"},
                        {1e20, "100000000000000000000.0"},
                        {-0.0, "-0.0"},
                        {1e-7, "0.0000001"}};
  for (const Case& c : cases) {
    Settings s;
    s.target_loudness = c.value;
    auto text = to_settings_text(s);
    ASSERT_TRUE(text);
    // The comma is part of the search so that the whole number has to match. Without it, "0.1"
    // would also be found in "0.10".
    EXPECT_NE(text->find("target_loudness: " + std::string(c.text) + ","), std::string::npos)
        << c.text;
    auto back = parse_settings_text(*text);
    ASSERT_TRUE(back);
    // -0.0 == 0.0 is true, so the comparison below would not notice a lost sign.
    EXPECT_EQ(std::signbit(back->target_loudness), std::signbit(c.value));
    EXPECT_EQ(back->target_loudness, c.value);
  }
}

TEST(SettingsText, ReaderTakesAnyOrderAnyBlanksAndTheTypeName) {
  // Fields are out of order, nanos comes before secs, there are no blanks or final comma, and -23
  // without a point is read as a float. Fields with a fallback are left out, for instance
  // backup_mode.
  const std::string compact =
      "Settings(ui_size:Small,server_port:8080,buffer_size:256,dark_mode:true,"
      "select_next_cue_on_play:true,multiplay:true,play_cue_min_interval_ms:250,"
      "target_loudness:-23,normalize_loudness_on_import:true,trim_silence_on_import:true,"
      "silence_threshold_db:-60.0,stop_fade_out_time:(nanos:0,secs:1),"
      "cue_text_visibility:Show,preferred_samplerate:44100)";
  auto s = parse_settings_text(compact);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->ui_size, model::UiSize::Small);
  EXPECT_EQ(s->server_port, 8080);
  EXPECT_EQ(s->buffer_size, 256u);
  EXPECT_TRUE(s->dark_mode);
  EXPECT_EQ(s->target_loudness, -23.0);
  EXPECT_EQ(s->preferred_samplerate, 44100u);
  EXPECT_EQ(s->cue_text_visibility, model::CueTextVisibility::Show);

  // Adds blanks and line breaks around the record and on both sides of the first colon, the one
  // after dark_mode.
  auto spread =
      parse_settings_text("\r\n\t " + replace(std::string(kDefaultFile), ": ", " \n:\t") + " \n");
  ASSERT_TRUE(spread) << spread.error().text();
  EXPECT_EQ(*spread, Settings{});
}

TEST(SettingsText, UnknownFieldsAreSkippedWithTheirValue) {
  // The unknown value nests a record, a list, a map and a named record, so skipping it has to
  // follow the brackets to their end. pad_view comes right after it and is set to true, which
  // shows that reading went on at the right place.
  auto s = parse_settings_text(replace(std::string(kDefaultFile), "    pad_view: false,",
                                       "    future: (a: [1, {\"k\": X(y: 2)}], b: \"t\"),\n"
                                       "    pad_view: true,"));
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_TRUE(s->pad_view);
}

TEST(SettingsText, MissingFieldsWithAFallbackTakeIt) {
  Settings changed = changed_settings();
  // An empty list is written on one line, which is the form the table below looks for.
  changed.recent_projects.clear();
  std::string text = *to_settings_text(changed);
  // Drop ui_size: it falls back to Normal and everything else is kept.
  auto without_ui_size = parse_settings_text(replace(text, "    ui_size: Tiny,\n", ""));
  ASSERT_TRUE(without_ui_size) << without_ui_size.error().text();
  Settings expected = changed;
  expected.ui_size = model::UiSize::Normal;
  EXPECT_EQ(*without_ui_size, expected);

  const char* optional_lines[] = {
      "    timecode_seek_frames: -7,\n",
      "    stop_fade_curve: SCurve,\n",
      "    crossfade_curve: Linear,\n",
      "    decode_ahead_time: (\n        secs: 10,\n        nanos: 1,\n    ),\n",
      "    device_open_timeout: (\n        secs: 0,\n        nanos: 999999999,\n    ),\n",
      "    backup_mode: Redundant,\n",
      "    remote_password: \"p\\\"a\\\\s\\ns\\t\\u{01} wörd\",\n",
      "    broadcast_discovery: false,\n",
      "    recent_projects: [],\n",
      "    pad_view: true,\n",
      "    bridge_extra_ms: {\n        \"bridge-1\": 12,\n        \"second \\\"one\\\"\": "
      "4294967295,\n    },\n",
  };
  for (const char* line : optional_lines) {
    // Each round starts from the full text again, so just one field is missing at a time.
    auto s = parse_settings_text(replace(text, line, ""));
    EXPECT_TRUE(s) << line;
  }
  Settings defaults;
  auto s = parse_settings_text(replace(text, optional_lines[0], ""));
  ASSERT_TRUE(s);
  // Without its line, -7 gives way to the default of 3, while dark_mode keeps the value from the
  // file. One missing field does not reset the others.
  EXPECT_EQ(s->timecode_seek_frames, defaults.timecode_seek_frames);
  EXPECT_EQ(s->dark_mode, true);
}

TEST(SettingsText, BadTextsAreRejectedWithWhereAndWhy) {
  const std::string text(kDefaultFile);
  struct Case {
    std::string text;
    SettingsError kind;
    std::size_t line;
  };
  const Case cases[] = {
      {replace(text, "    server_port: 8080,\n", ""), SettingsError::missing_field, 1},
      {replace(text, "    dark_mode: false,\n", ""), SettingsError::missing_field, 1},
      {replace(text, "    pad_view: false,", "    pad_view: false,\n    pad_view: true,"),
       SettingsError::syntax, 34},
      {replace(text, "ui_size: Normal", "ui_size: normal"), SettingsError::invalid_value, 34},
      {replace(text, "remote_password: \"\"", "remote_password: \"open"), SettingsError::syntax,
       30},
      {replace(text, "dark_mode: false", "dark_mode: 0"), SettingsError::invalid_value, 2},
      {replace(text, "server_port: 8080", "server_port: 65536"), SettingsError::invalid_value, 29},
      {replace(text, "buffer_size: 512", "buffer_size: -1"), SettingsError::invalid_value, 17},
      {replace(text, "secs: 1,\n        nanos: 0,\n    ),\n    stop", "secs: 1,\n    ),\n    stop"),
       SettingsError::missing_field, 11},
      {text + ",", SettingsError::syntax, 36},
      {"Other" + text, SettingsError::syntax, 1},
      {"", SettingsError::syntax, 1},
  };
  for (const Case& c : cases) {
    auto s = parse_settings_text(c.text);
    ASSERT_FALSE(s) << c.text;
    EXPECT_EQ(s.error().kind, c.kind) << s.error().text();
    EXPECT_EQ(s.error().position.line, c.line) << s.error().text();
  }
  EXPECT_EQ(parse_settings_text(replace(text, "    server_port: 8080,\n", "")).error().text(),
            "1:1: missing field `server_port`");
}

TEST(SettingsText, NestingIsLimitedTo128Levels) {
  // `levels` counts the outer record, so 128 means the record plus 127 lists, and 129 is the first
  // depth to be refused.
  auto nested = [](std::size_t levels) {
    // The record itself is the first level.
    std::string value = std::string(levels - 1, '[') + std::string(levels - 1, ']');
    return replace(std::string(kDefaultFile), "    pad_view: false,",
                   "    deep: " + value + ",\n    pad_view: false,");
  };
  EXPECT_TRUE(parse_settings_text(nested(128)));
  auto too_deep = parse_settings_text(nested(129));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().kind, SettingsError::syntax);
  // Far deeper input fails the same way instead of exhausting the stack.
  EXPECT_FALSE(parse_settings_text(std::string(100000, '(')));
}

TEST(SettingsText, ErrorsNeverQuoteTheFileText) {
  Settings s;
  s.remote_password = "hunter2";
  std::string text = *to_settings_text(s);
  // The password as a bare word, with its closing quote gone, and inside a list where a string
  // belongs. A message that quoted the offending piece would show it, and SettingsFile writes the
  // message to the log.
  const std::string broken[] = {
      replace(text, "\"hunter2\"", "hunter2"),
      replace(text, "\"hunter2\"", "\"hunter2"),
      replace(text, "\"hunter2\"", "[\"hunter2\"]"),
  };
  for (const std::string& t : broken) {
    auto parsed = parse_settings_text(t);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().text().find("hunter2"), std::string::npos) << parsed.error().text();
  }
}

TEST(SettingsText, PathThatIsNotUtf8CannotBeWritten) {
  Settings s;
  // One bad path is enough to refuse the whole text, even though the first is fine. The caller
  // gets an error and no text with an entry missing.
  s.recent_projects = {"/shows/ok.qvproject", "/shows/\xff\xfe.qvproject"};
  auto text = to_settings_text(s);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind, SettingsError::not_utf8_path);
}

}  // namespace
}  // namespace qv::project
