/*
 * Changes settings in memory and hands the whole record to a save callback. The setters go through
 * store(), and the on/off toggles reach it through flip(), so assigning first and saving second is
 * settled in one place. reset_to_defaults() keeps the same order by hand, while set_extra_ms()
 * changes the record without saving. The path helpers serve the list of recent projects, where one
 * file spelled two ways should appear once.
 */
#include "project/settings_ops.h"

#include <algorithm>

namespace qv::project {
namespace {

// Saves even when the value is unchanged, and applies no range check. The save must come last,
// since it gets the record and has to see the new value.
template <typename T>
void store(Settings& s, T Settings::*field, T value, const SaveSettings& save) {
  s.*field = std::move(value);
  save(s);
}

void flip(Settings& s, bool Settings::*field, const SaveSettings& save) {
  store(s, field, !(s.*field), save);
}

// Components without the empty ones a doubled or trailing separator makes,
// and without "." after the first (as "a/./b" names "a/b").
std::vector<std::filesystem::path> components(const std::filesystem::path& p) {
  // "/shows//a/./b/" gives "/", "shows", "a" and "b". A leading "." stays, so "./a" and "a"
  // differ, and ".." is not resolved.
  std::vector<std::filesystem::path> out;
  for (const auto& part : p) {
    if (part.empty()) continue;
    if (part == "." && !out.empty()) continue;
    out.push_back(part);
  }
  return out;
}

}  // namespace

void set_ui_size(Settings& s, model::UiSize value, const SaveSettings& save) {
  store(s, &Settings::ui_size, value, save);
}
void set_backup_mode(Settings& s, BackupMode value, const SaveSettings& save) {
  store(s, &Settings::backup_mode, value, save);
}
void set_buffer_size(Settings& s, std::uint32_t frames, const SaveSettings& save) {
  store(s, &Settings::buffer_size, frames, save);
}
void set_server_port(Settings& s, std::uint16_t port, const SaveSettings& save) {
  store(s, &Settings::server_port, port, save);
}
void toggle_pad_view(Settings& s, const SaveSettings& save) {
  flip(s, &Settings::pad_view, save);
}
void toggle_dark_mode(Settings& s, const SaveSettings& save) {
  flip(s, &Settings::dark_mode, save);
}
void toggle_multiplay(Settings& s, const SaveSettings& save) {
  flip(s, &Settings::multiplay, save);
}
void toggle_select_next_cue_on_play(Settings& s, const SaveSettings& save) {
  flip(s, &Settings::select_next_cue_on_play, save);
}
void set_cue_visibility(Settings& s, model::CueTextVisibility value, const SaveSettings& save) {
  store(s, &Settings::cue_text_visibility, value, save);
}
void toggle_cue_text_visibility(Settings& s, const SaveSettings& save) {
  using model::CueTextVisibility;
  CueTextVisibility next = CueTextVisibility::Show;
  switch (s.cue_text_visibility) {
    case CueTextVisibility::Show:
      next = CueTextVisibility::Hide;
      break;
    case CueTextVisibility::Hide:
      next = CueTextVisibility::Dynamic;
      break;
    case CueTextVisibility::Dynamic:
      next = CueTextVisibility::Show;
      break;
  }
  set_cue_visibility(s, next, save);
}
void set_target_loudness(Settings& s, double lufs, const SaveSettings& save) {
  store(s, &Settings::target_loudness, lufs, save);
}
void set_decode_ahead_time(Settings& s, model::Duration value, const SaveSettings& save) {
  store(s, &Settings::decode_ahead_time, value, save);
}
void set_preferred_samplerate(Settings& s, std::uint32_t rate_hz, const SaveSettings& save) {
  store(s, &Settings::preferred_samplerate, rate_hz, save);
}
void set_silence_threshold_db(Settings& s, double db, const SaveSettings& save) {
  store(s, &Settings::silence_threshold_db, db, save);
}
void set_trim_silence_on_import(Settings& s, bool on, const SaveSettings& save) {
  store(s, &Settings::trim_silence_on_import, on, save);
}
void set_normalize_loudness_on_import(Settings& s, bool on, const SaveSettings& save) {
  store(s, &Settings::normalize_loudness_on_import, on, save);
}

void reset_to_defaults(Settings& s, const SaveSettings& save) {
  Settings defaults;
  // Must be copied before s is replaced. The recent projects are all that is kept: the remote
  // password and the bridge latencies go too.
  defaults.recent_projects = s.recent_projects;
  s = std::move(defaults);
  save(s);
}

// Compares the spelling only, without going to the disk, so it works for files that are gone, and
// a symbolic link differs from its target.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return components(a) == components(b);
}

std::vector<std::filesystem::path> with_recent_project(std::vector<std::filesystem::path> list,
                                                       const std::filesystem::path& path) {
  // Removing before inserting moves a known project to the front under its new spelling. With a
  // limit of five, A B C D E plus C gives C A B D E, and plus F gives F A B C D.
  std::erase_if(list, [&](const std::filesystem::path& p) { return same_path(p, path); });
  list.insert(list.begin(), path);
  if (list.size() > kMaxRecentProjects) list.resize(kMaxRecentProjects);
  return list;
}

void add_recent_project(Settings& s, const std::filesystem::path& path, const SaveSettings& save) {
  // with_recent_project works on a copy, so path may refer to an entry of s.recent_projects
  // itself.
  store(s, &Settings::recent_projects, with_recent_project(s.recent_projects, path), save);
}

std::uint32_t get_extra_ms(const Settings& s, std::string_view bridge_id) {
  auto found = s.bridge_extra_ms.find(bridge_id);
  return found == s.bridge_extra_ms.end() ? 0 : found->second;
}

// Does not save: the caller has to, or the value stays in memory only. A value of 0 is kept as an
// entry.
void set_extra_ms(Settings& s, std::string_view bridge_id, std::uint32_t ms) {
  s.bridge_extra_ms.insert_or_assign(std::string(bridge_id), ms);
}

}  // namespace qv::project
