/*
 * Turns a Settings record into text and text back into a Settings record. Writing goes field by
 * field through a TextWriter that builds one string. Reading has parse_structured_text build a
 * tree of values; a Mapper then looks up each field by name and converts it into a Settings that
 * starts out with the defaults. The Mapper holds on to the errors until the end, so a caller gets
 * either a whole record or one error. Both directions rely on the same field names and name
 * tables.
 */
#include "project/settings.h"

#include <algorithm>
#include <array>
#include <optional>

#include "model/text_forms.h"
#include "project/number_text.h"
#include "project/utf8.h"

namespace qv::project {
namespace {

// Indexed by the enumerator's number when writing and searched when reading, so the order must
// match BackupMode: "Redundant" at index 1 is BackupMode::Redundant.
constexpr std::array<std::string_view, 2> kBackupModeNames = {"Auto", "Redundant"};

using Value = StructuredValue;
using Kind = StructuredValue::Kind;

// ---- writing ---------------------------------------------------------------

class TextWriter {
 public:
  TextWriter() { out_ = "("; }

  // The value goes in as it stands, so text has to pass through quote_structured_text first, while
  // enum names and numbers go in bare.
  void field(std::string_view name, std::string_view value) {
    line(name);
    out_ += value;
    out_ += ',';
  }
  void boolean(std::string_view name, bool value) { field(name, value ? "true" : "false"); }
  void integer(std::string_view name, auto value) { field(name, std::to_string(value)); }
  void floating(std::string_view name, double value) {
    std::string text = format_float(value);
    // The text form marks floats by their point: -23 is written -23.0.
    if (text.find_first_of(".NIi") == std::string::npos) text += ".0";
    field(name, text);
  }
  void duration(std::string_view name, model::Duration value) {
    line(name);
    out_ += "(\n        secs: " + std::to_string(value.seconds()) +
            ",\n        nanos: " + std::to_string(value.subsec_nanos()) + ",\n    ),";
  }
  void list(std::string_view name, const std::vector<std::string>& quoted_items) {
    line(name);
    if (quoted_items.empty()) {
      out_ += "[],";
      return;
    }
    out_ += '[';
    for (const std::string& item : quoted_items) out_ += "\n        " + item + ',';
    out_ += "\n    ],";
  }
  // Unlike list(), this quotes the keys itself. The map is sorted, so equal contents give the same
  // text whatever the order of insertion.
  void map(std::string_view name, const std::map<std::string, std::uint32_t, std::less<>>& m) {
    line(name);
    if (m.empty()) {
      out_ += "{},";
      return;
    }
    out_ += '{';
    for (const auto& [key, value] : m) {
      out_ += "\n        " + quote_structured_text(key) + ": " + std::to_string(value) + ',';
    }
    out_ += "\n    },";
  }

  // Moves the text out, hence callable only on a writer that is given up; nothing can follow the
  // closing bracket.
  std::string finish() && {
    out_ += "\n)";
    return std::move(out_);
  }

 private:
  void line(std::string_view name) {
    out_ += "\n    ";
    out_ += name;
    out_ += ": ";
  }

  std::string out_;
};

// ---- reading ---------------------------------------------------------------

// Maps the parsed record onto Settings, keeping the first error.
class Mapper {
 public:
  // Keeps a reference, so the parsed value must outlive the mapper.
  explicit Mapper(const Value& record) : record_(record) {}

  // The name at index i belongs to the item at index i. A field that no read asks for goes
  // unnoticed, which is how unknown ones are skipped.
  const Value* find(std::string_view name) const {
    for (std::size_t i = 0; i < record_.names.size(); ++i) {
      if (record_.names[i] == name) return &record_.items[i];
    }
    return nullptr;
  }

  // The value of a field, or nothing when absent (recording a missing-field
  // error when the field has no fallback) or after an earlier error.
  const Value* field(std::string_view name, bool required) {
    // A missing field does not stop the reading, as an invalid value does: later fields are still
    // converted, so a wrong value further on can take its place in finish().
    const Value* value = find(name);
    if (!value && required && !missing_) {
      missing_ = SettingsTextError{SettingsError::missing_field, "`" + std::string(name) + "`",
                                   record_.position};
    }
    return error_ ? nullptr : value;
  }

  // The detail names the field and the expected form but not the value found, since this text can
  // end up in the log and the value may be the remote password.
  void invalid(const Value& value, std::string_view name, std::string_view expected) {
    if (error_) return;
    error_ = SettingsTextError{SettingsError::invalid_value,
                               "`" + std::string(name) + "` expects " + std::string(expected),
                               value.position};
  }

  void read_bool(std::string_view name, bool required, bool& out) {
    const Value* v = field(name, required);
    if (!v) return;
    if (v->kind == Kind::ident && (v->text == "true" || v->text == "false")) {
      out = v->text == "true";
    } else {
      invalid(*v, name, "true or false");
    }
  }

  // The limits of the target type bound the parse, so the casts below cut nothing off. For
  // server_port the limit is 65535, and 70000 falls through to invalid() with out unchanged.
  template <typename Int>
  void read_int(std::string_view name, bool required, Int& out) {
    const Value* v = field(name, required);
    if (!v) return;
    if (v->kind == Kind::number) {
      if constexpr (std::is_signed_v<Int>) {
        if (auto n = parse_signed(v->text, std::numeric_limits<Int>::min(),
                                  std::numeric_limits<Int>::max())) {
          out = static_cast<Int>(*n);
          return;
        }
      } else {
        if (auto n = parse_unsigned(v->text, std::numeric_limits<Int>::max())) {
          out = static_cast<Int>(*n);
          return;
        }
      }
    }
    invalid(*v, name, "an integer in range");
  }

  void read_float(std::string_view name, bool required, double& out) {
    const Value* v = field(name, required);
    if (!v) return;
    if (v->kind == Kind::number || v->kind == Kind::ident) {
      if (auto n = parse_f64(v->text)) {
        out = *n;
        return;
      }
    }
    invalid(*v, name, "a number");
  }

  // The match is exact and its position in the table is cast to the enum, so the enumerators must
  // count from 0 in table order. For backup_mode, "redundant" in lower case is refused with "one
  // of Auto Redundant" as the expected form.
  template <typename Enum, std::size_t N>
  void read_enum(std::string_view name, bool required, const std::array<std::string_view, N>& names,
                 Enum& out) {
    const Value* v = field(name, required);
    if (!v) return;
    if (v->kind == Kind::ident) {
      auto found = std::find(names.begin(), names.end(), v->text);
      if (found != names.end()) {
        out = static_cast<Enum>(found - names.begin());
        return;
      }
    }
    std::string expected = "one of";
    for (std::string_view n : names) expected += " " + std::string(n);
    invalid(*v, name, expected);
  }

  // A nested Mapper converts the inner record. Whatever it reports, even a missing nanos, lands in
  // error_, so it stops the outer reading and outranks a missing outer field. Text like (secs: 1)
  // gives a missing field at the position of that inner record.
  void read_duration(std::string_view name, bool required, model::Duration& out) {
    const Value* v = field(name, required);
    if (!v) return;
    if (v->kind != Kind::record || !v->text.empty()) {
      invalid(*v, name, "a record (secs, nanos)");
      return;
    }
    Mapper inner(*v);
    std::uint64_t secs = 0;
    std::uint32_t nanos = 0;
    inner.read_int("secs", true, secs);
    inner.read_int("nanos", true, nanos);
    if (auto e = inner.finish()) {
      if (!error_) error_ = std::move(*e);
      return;
    }
    out = model::Duration(secs, nanos);
  }

  void read_text(std::string_view name, bool required, std::string& out) {
    const Value* v = field(name, required);
    if (!v) return;
    if (v->kind == Kind::string) {
      out = v->text;
    } else {
      invalid(*v, name, "a quoted text");
    }
  }

  void read_paths(std::string_view name, bool required, std::vector<std::filesystem::path>& out) {
    const Value* v = field(name, required);
    if (!v) return;
    if (v->kind != Kind::list) {
      invalid(*v, name, "a list of quoted paths");
      return;
    }
    // Filled apart from out, so a wrong item halfway leaves the caller's list as it was.
    std::vector<std::filesystem::path> paths;
    for (const Value& item : v->items) {
      if (item.kind != Kind::string) {
        invalid(item, name, "a list of quoted paths");
        return;
      }
      paths.emplace_back(item.text);
    }
    out = std::move(paths);
  }

  void read_latencies(std::string_view name, bool required,
                      std::map<std::string, std::uint32_t, std::less<>>& out) {
    const Value* v = field(name, required);
    if (!v) return;
    if (v->kind != Kind::map) {
      invalid(*v, name, "a map of quoted ids to milliseconds");
      return;
    }
    std::map<std::string, std::uint32_t, std::less<>> entries;
    // A map's items alternate key and value: two entries are four items, read at i = 0 and i = 2.
    // Should a key come twice, the assignment below keeps the later value.
    for (std::size_t i = 0; i + 1 < v->items.size(); i += 2) {
      const Value& key = v->items[i];
      const Value& ms = v->items[i + 1];
      std::optional<std::uint64_t> n;
      // The bound is the largest 32-bit value, so the cast below keeps the number whole; n stays
      // empty for a value that is no number.
      if (ms.kind == Kind::number) n = parse_unsigned(ms.text, 0xFFFF'FFFF);
      if (key.kind != Kind::string || !n) {
        invalid(key.kind != Kind::string ? key : ms, name, "a map of quoted ids to milliseconds");
        return;
      }
      entries[key.text] = static_cast<std::uint32_t>(*n);
    }
    out = std::move(entries);
  }

  // An invalid value goes before a missing field, even when the missing one was noticed first.
  // Call this after the last read, as the reads themselves return nothing that tells of a failure.
  std::optional<SettingsTextError> finish() {
    if (error_) return error_;
    return missing_;
  }

 private:
  const Value& record_;
  std::optional<SettingsTextError> error_;
  std::optional<SettingsTextError> missing_;
};

}  // namespace

std::string_view user_text(SettingsError error) {
  switch (error) {
    case SettingsError::syntax:
      return "syntax error:";
    case SettingsError::missing_field:
      return "missing field";
    case SettingsError::invalid_value:
      return "invalid value:";
    case SettingsError::not_utf8_path:
      return "a recent project's path is not UTF-8 text";
  }
  return "";
}

std::string SettingsTextError::text() const {
  std::string out = std::to_string(position.line) + ":" + std::to_string(position.column) + ": ";
  out += user_text(kind);
  if (!detail.empty()) out += " " + detail;
  return out;
}

// One path that is not UTF-8 fails the whole text instead of being left out; the check comes
// before any field is written.
std::expected<std::string, SettingsTextError> to_settings_text(const Settings& s) {
  std::vector<std::string> recent;
  for (const auto& path : s.recent_projects) {
    if (!is_valid_utf8(path.native())) {
      return std::unexpected(SettingsTextError{SettingsError::not_utf8_path, {}, {}});
    }
    recent.push_back(quote_structured_text(path.native()));
  }
  // Each name here must be read under the same spelling in parse_settings_text; a field written
  // but not read there would be skipped as unknown on the next load.
  TextWriter w;
  w.boolean("dark_mode", s.dark_mode);
  w.boolean("select_next_cue_on_play", s.select_next_cue_on_play);
  w.boolean("multiplay", s.multiplay);
  w.integer("play_cue_min_interval_ms", s.play_cue_min_interval_ms);
  w.integer("timecode_seek_frames", s.timecode_seek_frames);
  w.floating("target_loudness", s.target_loudness);
  w.boolean("normalize_loudness_on_import", s.normalize_loudness_on_import);
  w.boolean("trim_silence_on_import", s.trim_silence_on_import);
  w.floating("silence_threshold_db", s.silence_threshold_db);
  w.duration("stop_fade_out_time", s.stop_fade_out_time);
  w.field("stop_fade_curve", model::to_text(s.stop_fade_curve));
  w.field("crossfade_curve", model::to_text(s.crossfade_curve));
  w.integer("buffer_size", s.buffer_size);
  w.field("cue_text_visibility", model::to_text(s.cue_text_visibility));
  w.integer("preferred_samplerate", s.preferred_samplerate);
  w.duration("decode_ahead_time", s.decode_ahead_time);
  w.duration("device_open_timeout", s.device_open_timeout);
  w.field("backup_mode", kBackupModeNames[static_cast<std::size_t>(s.backup_mode)]);
  w.integer("server_port", s.server_port);
  w.field("remote_password", quote_structured_text(s.remote_password));
  w.boolean("broadcast_discovery", s.broadcast_discovery);
  w.list("recent_projects", recent);
  w.boolean("pad_view", s.pad_view);
  w.field("ui_size", model::to_text(s.ui_size));
  w.map("bridge_extra_ms", s.bridge_extra_ms);
  return std::move(w).finish();
}

std::expected<Settings, SettingsTextError> parse_settings_text(std::string_view text) {
  auto parsed = parse_structured_text(text);
  if (!parsed) {
    return std::unexpected(
        SettingsTextError{SettingsError::syntax, parsed.error().message, parsed.error().position});
  }
  const Value& record = *parsed;
  // The record may be unnamed, as the writer leaves it, or be called Settings; another name is
  // refused as a syntax error.
  if (record.kind != Kind::record || (!record.text.empty() && record.text != "Settings")) {
    return std::unexpected(
        SettingsTextError{SettingsError::syntax, "expected the Settings record", record.position});
  }
  // The second argument says whether a missing field rejects the text; the
  // others keep the default already in `s`.
  Settings s;
  Mapper m(record);
  m.read_bool("dark_mode", true, s.dark_mode);
  m.read_bool("select_next_cue_on_play", true, s.select_next_cue_on_play);
  m.read_bool("multiplay", true, s.multiplay);
  m.read_int("play_cue_min_interval_ms", true, s.play_cue_min_interval_ms);
  m.read_int("timecode_seek_frames", false, s.timecode_seek_frames);
  m.read_float("target_loudness", true, s.target_loudness);
  m.read_bool("normalize_loudness_on_import", true, s.normalize_loudness_on_import);
  m.read_bool("trim_silence_on_import", true, s.trim_silence_on_import);
  m.read_float("silence_threshold_db", true, s.silence_threshold_db);
  m.read_duration("stop_fade_out_time", true, s.stop_fade_out_time);
  m.read_enum("stop_fade_curve", false, model::kFadeCurveNames, s.stop_fade_curve);
  m.read_enum("crossfade_curve", false, model::kFadeCurveNames, s.crossfade_curve);
  m.read_int("buffer_size", true, s.buffer_size);
  m.read_enum("cue_text_visibility", true, model::kCueTextVisibilityNames, s.cue_text_visibility);
  m.read_int("preferred_samplerate", true, s.preferred_samplerate);
  m.read_duration("decode_ahead_time", false, s.decode_ahead_time);
  m.read_duration("device_open_timeout", false, s.device_open_timeout);
  m.read_enum("backup_mode", false, kBackupModeNames, s.backup_mode);
  m.read_int("server_port", true, s.server_port);
  m.read_text("remote_password", false, s.remote_password);
  m.read_bool("broadcast_discovery", false, s.broadcast_discovery);
  m.read_paths("recent_projects", false, s.recent_projects);
  m.read_bool("pad_view", false, s.pad_view);
  m.read_enum("ui_size", false, model::kUiSizeNames, s.ui_size);
  m.read_latencies("bridge_extra_ms", false, s.bridge_extra_ms);
  // Only now are errors looked at. By this point s may hold a mix of read values and defaults, so
  // on an error it is dropped.
  if (auto error = m.finish()) return std::unexpected(std::move(*error));
  return s;
}

}  // namespace qv::project
