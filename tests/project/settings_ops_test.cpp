/*
 * Checks the functions that change a Settings value and then hand it to a save callback, using a
 * spy in place of the real file. The rule behind most tests is that a change is stored first and
 * saved exactly once, so the callback sees the finished state. The rest covers the helpers for the
 * recent project list, the comparison of paths and the per-bridge latency, which take no callback.
 */
#include "project/settings_ops.h"

#include <gtest/gtest.h>

#include <functional>

namespace qv::project {
namespace {

// Counts the saves and remembers what each one saw.
struct SaveSpy {
  // Full copies rather than references, so each entry keeps the state at the time of its save even
  // when the settings change later.
  std::vector<Settings> saved;
  // The callback holds a pointer to this spy, so the spy has to outlive it and must not be moved
  // while the callback is in use.
  SaveSettings hook() {
    return [this](const Settings& s) { saved.push_back(s); };
  }
};

TEST(SettingsOps, EverySetterStoresItsValueAndSavesOnce) {
  struct Case {
    const char* name;
    std::function<void(Settings&, const SaveSettings&)> apply;
    std::function<bool(const Settings&)> check;
  };
  // Each value differs from the default, so a setter that did nothing would fail its check.
  // Several are extreme on purpose, such as a buffer size of 0 or a sample rate of 1: the setters
  // store what they get without clamping it.
  const Case cases[] = {
      {"ui_size", [](auto& s, auto& h) { set_ui_size(s, model::UiSize::Tiny, h); },
       [](auto& s) { return s.ui_size == model::UiSize::Tiny; }},
      {"backup_mode", [](auto& s, auto& h) { set_backup_mode(s, BackupMode::Redundant, h); },
       [](auto& s) { return s.backup_mode == BackupMode::Redundant; }},
      {"buffer_size", [](auto& s, auto& h) { set_buffer_size(s, 0, h); },
       [](auto& s) { return s.buffer_size == 0; }},
      {"server_port", [](auto& s, auto& h) { set_server_port(s, 65535, h); },
       [](auto& s) { return s.server_port == 65535; }},
      {"pad_view", [](auto& s, auto& h) { toggle_pad_view(s, h); },
       [](auto& s) { return s.pad_view; }},
      {"dark_mode", [](auto& s, auto& h) { toggle_dark_mode(s, h); },
       [](auto& s) { return s.dark_mode; }},
      {"multiplay", [](auto& s, auto& h) { toggle_multiplay(s, h); },
       [](auto& s) { return !s.multiplay; }},
      {"select_next", [](auto& s, auto& h) { toggle_select_next_cue_on_play(s, h); },
       [](auto& s) { return !s.select_next_cue_on_play; }},
      {"cue_visibility",
       [](auto& s, auto& h) { set_cue_visibility(s, model::CueTextVisibility::Hide, h); },
       [](auto& s) { return s.cue_text_visibility == model::CueTextVisibility::Hide; }},
      {"target_loudness", [](auto& s, auto& h) { set_target_loudness(s, 5.5, h); },
       [](auto& s) { return s.target_loudness == 5.5; }},
      {"decode_ahead", [](auto& s, auto& h) { set_decode_ahead_time(s, model::Duration(0, 5), h); },
       [](auto& s) { return s.decode_ahead_time == model::Duration(0, 5); }},
      {"samplerate", [](auto& s, auto& h) { set_preferred_samplerate(s, 1, h); },
       [](auto& s) { return s.preferred_samplerate == 1; }},
      {"silence", [](auto& s, auto& h) { set_silence_threshold_db(s, -90.0, h); },
       [](auto& s) { return s.silence_threshold_db == -90.0; }},
      {"trim", [](auto& s, auto& h) { set_trim_silence_on_import(s, false, h); },
       [](auto& s) { return !s.trim_silence_on_import; }},
      {"normalize", [](auto& s, auto& h) { set_normalize_loudness_on_import(s, false, h); },
       [](auto& s) { return !s.normalize_loudness_on_import; }},
      {"recent", [](auto& s, auto& h) { add_recent_project(s, "/a.qvproject", h); },
       [](auto& s) { return s.recent_projects.size() == 1; }},
  };
  for (const Case& c : cases) {
    Settings s;
    SaveSpy spy;
    c.apply(s, spy.hook());
    EXPECT_TRUE(c.check(s)) << c.name;
    ASSERT_EQ(spy.saved.size(), 1u) << c.name;
    // Equal to the final state only if the save came after the change. Saving first would hand
    // over the old value.
    EXPECT_EQ(spy.saved[0], s) << c.name;
  }
}

TEST(SettingsOps, CueTextVisibilityCyclesBackAfterThreeToggles) {
  Settings s;
  SaveSpy spy;
  // The default is Dynamic, so the start is set by hand to walk the cycle from Show: Hide,
  // Dynamic, then Show again.
  s.cue_text_visibility = model::CueTextVisibility::Show;
  toggle_cue_text_visibility(s, spy.hook());
  EXPECT_EQ(s.cue_text_visibility, model::CueTextVisibility::Hide);
  toggle_cue_text_visibility(s, spy.hook());
  EXPECT_EQ(s.cue_text_visibility, model::CueTextVisibility::Dynamic);
  toggle_cue_text_visibility(s, spy.hook());
  EXPECT_EQ(s.cue_text_visibility, model::CueTextVisibility::Show);
  EXPECT_EQ(spy.saved.size(), 3u);
}

TEST(SettingsOps, ResetKeepsOnlyTheRecentProjects) {
  Settings s;
  s.dark_mode = true;
  s.remote_password = "secret";
  s.timecode_seek_frames = 9;
  // Filled without a save, so the single save counted below belongs to the reset alone.
  set_extra_ms(s, "bridge", 40);
  s.recent_projects = {"/a.qvproject", "/b.qvproject"};
  SaveSpy spy;
  reset_to_defaults(s, spy.hook());
  // Built from fresh defaults plus the recent projects, so a setting added later is covered
  // without a change here.
  Settings expected;
  expected.recent_projects = {"/a.qvproject", "/b.qvproject"};
  EXPECT_EQ(s, expected);
  EXPECT_TRUE(s.remote_password.empty());
  EXPECT_TRUE(s.bridge_extra_ms.empty());
  ASSERT_EQ(spy.saved.size(), 1u);
  // The saved copy must already hold the recent projects. Saving between the reset and putting
  // them back would lose them from the file.
  EXPECT_EQ(spy.saved[0], expected);
}

TEST(SettingsOps, RecentProjectsMoveToTheFrontAndKeepFive) {
  using List = std::vector<std::filesystem::path>;
  List list;
  // Each path goes to the front, so the list ends up newest first.
  for (const char* p : {"/1", "/2", "/3", "/4", "/5"}) list = with_recent_project(list, p);
  EXPECT_EQ(list, (List{"/5", "/4", "/3", "/2", "/1"}));
  // "/3" is already listed, so it only moves and nothing drops out. A new sixth path pushes out
  // the oldest, "/1".
  EXPECT_EQ(with_recent_project(list, "/3"), (List{"/3", "/5", "/4", "/2", "/1"}));
  EXPECT_EQ(with_recent_project(list, "/6"), (List{"/6", "/5", "/4", "/3", "/2"}));
  // The same file written differently is one entry; the new spelling wins.
  EXPECT_EQ(with_recent_project(list, "//3"), (List{"//3", "/5", "/4", "/2", "/1"}));
  // A trailing slash makes no difference to the comparison, but the entry is stored as it was
  // given.
  EXPECT_EQ(with_recent_project(list, "/3/"), (List{"/3/", "/5", "/4", "/2", "/1"}));
}

TEST(SettingsOps, PathsCompareComponentByComponent) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // The comparison works on the text of the paths and needs no files on disk. Doubled slashes, a
  // trailing slash and "." are ignored, while letter case, a missing leading slash and ".." count
  // as differences, since resolving ".." could go wrong where a folder is a symbolic link.
  const Case cases[] = {
      {"/shows/gala.qvproject", "/shows//gala.qvproject", true},
      {"/shows/", "/shows", true},
      {"/shows/./gala", "/shows/gala", true},
      {"/shows/gala", "/shows/Gala", false},
      {"/shows/gala", "shows/gala", false},
      {"/shows/a/../gala", "/shows/gala", false},
  };
  for (const Case& c : cases) EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST(SettingsOps, BridgeLatencyDefaultsToZeroAndIsNotSaved) {
  Settings s;
  // A bridge that was never set reads as 0, so callers need no check for a missing entry.
  EXPECT_EQ(get_extra_ms(s, "bridge-a"), 0u);
  set_extra_ms(s, "bridge-a", 25);
  // The second value replaces the first, giving 30 and not 55. set_extra_ms takes no callback, so
  // it triggers no save by itself.
  set_extra_ms(s, "bridge-a", 30);
  EXPECT_EQ(get_extra_ms(s, "bridge-a"), 30u);
  EXPECT_EQ(get_extra_ms(s, "bridge-b"), 0u);
}

}  // namespace
}  // namespace qv::project
