// The per-user settings record, its defaults and its text form.
//
// The file holds one parenthesised record with the fields in declaration
// order (settings_file.h reads and writes it). Reading accepts the fields in
// any order and skips unknown ones; a field given twice, a syntax error or a
// missing field without a fallback rejects the whole text.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "model/duration.h"
#include "model/fade_curve.h"
#include "model/ui_values.h"
#include "project/structured_text.h"

namespace qv::project {

// How backup outputs play.
enum class BackupMode : std::uint8_t { Auto, Redundant };

struct Settings {
  bool dark_mode = false;
  bool select_next_cue_on_play = true;
  bool multiplay = true;  // off: GO stops all cues first
  std::uint64_t play_cue_min_interval_ms = 250;
  std::int64_t timecode_seek_frames = 3;
  double target_loudness = -23.0;  // LUFS
  bool normalize_loudness_on_import = true;
  bool trim_silence_on_import = true;
  double silence_threshold_db = -60.0;
  model::Duration stop_fade_out_time = model::Duration::from_seconds(1);
  model::FadeCurve stop_fade_curve = model::FadeCurve::EqualPower;
  model::FadeCurve crossfade_curve = model::FadeCurve::EqualPower;
  std::uint32_t buffer_size = 512;  // frames
  model::CueTextVisibility cue_text_visibility = model::CueTextVisibility::Dynamic;
  std::uint32_t preferred_samplerate = 48000;  // Hz
  model::Duration decode_ahead_time = model::Duration::from_seconds(3);
  model::Duration device_open_timeout = model::Duration::from_seconds(1);
  BackupMode backup_mode = BackupMode::Auto;
  // Not 80: Linux lets only privileged programs bind a port below 1024.
  std::uint16_t server_port = 8080;
  std::string remote_password;  // empty: remote actions need none
  bool broadcast_discovery = true;
  std::vector<std::filesystem::path> recent_projects;  // newest first, at most 5
  bool pad_view = false;
  model::UiSize ui_size = model::UiSize::Normal;
  // Extra latency per plug-in bridge instance id, in milliseconds.
  std::map<std::string, std::uint32_t, std::less<>> bridge_extra_ms;

  friend bool operator==(const Settings&, const Settings&) = default;
};

enum class SettingsError {
  syntax,         // the text is not a well-formed record
  missing_field,  // a field without a fallback is absent
  invalid_value,  // a value of the wrong type, range or name
  not_utf8_path,  // a recent project's path cannot be written as text
};

// The fixed part of each error's text.
std::string_view user_text(SettingsError error);

struct SettingsTextError {
  SettingsError kind;
  std::string detail;  // names fields, never quotes their values
  TextPosition position;

  // "3:18: invalid value: ..." for the log.
  std::string text() const;
};

std::expected<std::string, SettingsTextError> to_settings_text(const Settings& settings);
std::expected<Settings, SettingsTextError> parse_settings_text(std::string_view text);

}  // namespace qv::project
