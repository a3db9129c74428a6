// The changes the application makes to its settings. Each one changes the
// record and then hands the whole record to `save`, which the application
// store supplies (it refreshes the views that read the field and writes the
// file through SettingsFile::save). Values are stored as given, without
// range checks. UI thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "project/settings.h"

namespace qv::project {

using SaveSettings = std::function<void(const Settings&)>;

// The most recent projects kept.
inline constexpr std::size_t kMaxRecentProjects = 5;

void set_ui_size(Settings& s, model::UiSize value, const SaveSettings& save);
void set_backup_mode(Settings& s, BackupMode value, const SaveSettings& save);
void set_buffer_size(Settings& s, std::uint32_t frames, const SaveSettings& save);
void set_server_port(Settings& s, std::uint16_t port, const SaveSettings& save);
void toggle_pad_view(Settings& s, const SaveSettings& save);
void toggle_dark_mode(Settings& s, const SaveSettings& save);
void toggle_multiplay(Settings& s, const SaveSettings& save);
void toggle_select_next_cue_on_play(Settings& s, const SaveSettings& save);
void set_cue_visibility(Settings& s, model::CueTextVisibility value, const SaveSettings& save);
// Show -> Hide -> Dynamic -> Show.
void toggle_cue_text_visibility(Settings& s, const SaveSettings& save);
void set_target_loudness(Settings& s, double lufs, const SaveSettings& save);
void set_decode_ahead_time(Settings& s, model::Duration value, const SaveSettings& save);
void set_preferred_samplerate(Settings& s, std::uint32_t rate_hz, const SaveSettings& save);
void set_silence_threshold_db(Settings& s, double db, const SaveSettings& save);
void set_trim_silence_on_import(Settings& s, bool on, const SaveSettings& save);
void set_normalize_loudness_on_import(Settings& s, bool on, const SaveSettings& save);

// Everything back to the defaults except the recent-projects list.
void reset_to_defaults(Settings& s, const SaveSettings& save);

// Whether two paths name the same file as written, compared component by
// component: "a//b" and "a/b/" equal "a/b". Nothing is resolved on disk.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
// `path` at the front, earlier entries equal to it removed, at most
// kMaxRecentProjects kept.
std::vector<std::filesystem::path> with_recent_project(std::vector<std::filesystem::path> list,
                                                       const std::filesystem::path& path);
// Stores with_recent_project() and saves. The caller rebuilds the
// recent-projects menu from the new list.
void add_recent_project(Settings& s, const std::filesystem::path& path, const SaveSettings& save);

// The plug-in bridge's extra latency for an instance id; 0 when none is set.
std::uint32_t get_extra_ms(const Settings& s, std::string_view bridge_id);
// Records the value in the settings only; it reaches the file with the next
// save. The bridge's own latency table is set by the bridge.
void set_extra_ms(Settings& s, std::string_view bridge_id, std::uint32_t ms);

}  // namespace qv::project
