/*
 * Turns the text of a posted action into a state::RemoteAction and back. Reading goes in stages:
 * bytes are repaired to UTF-8, a scan refuses deep nesting, the library parses, and from_object
 * picks the action by its "type" and checks the fields it needs. A parse that fails on a number's
 * size is tried once more with such numbers rewritten. Failures come back as ActionReadError
 * values, whose kind tells text that did not parse from JSON that is no action.
 */
#include "remote/action_json.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <variant>

#include "project/utf8.h"

namespace qv::remote {

namespace {

using Json = nlohmann::json;
using state::RemoteAction;

// The order must match the alternatives of RemoteAction: write_remote_action picks the name by the
// variant's index, so StopAll must be alternative 2. from_object compares against its own
// literals, so a new action has to be added there too.
constexpr std::array<std::string_view, 7> kTypes = {
    "play_cue",          "stop_cue",         "stop_all",
    "reset_played_cues", "toggle_multiplay", "toggle_select_next_on_play",
    "set_output_volume",
};

std::unexpected<ActionReadError> not_action(std::string_view path, std::string_view problem) {
  return std::unexpected(
      ActionReadError{.kind = ActionReadError::Kind::not_action,
                      .message = std::string(path) + ": " + std::string(problem)});
}

// How a value shows in a message: "integer `5`", "string \"x\"", "map".
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      // With `replace`, bytes that are not UTF-8 are written as U+FFFD; the default handler would
      // throw.
      return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string expected_types() {
  std::string out;
  for (std::size_t i = 0; i < kTypes.size(); ++i) {
    if (i > 0) out += i + 1 == kTypes.size() ? " or " : ", ";
    out += "`" + std::string(kTypes[i]) + "`";
  }
  return out;
}

std::expected<std::string, ActionReadError> id_field(const Json& object) {
  const auto it = object.find("id");
  if (it == object.end()) return not_action(".", "missing field `id`");
  if (!it->is_string())
    return not_action("id", "invalid type: " + describe(*it) + ", expected a string");
  return it->get<std::string>();
}

std::expected<double, ActionReadError> volume_field(const Json& object) {
  const auto it = object.find("volume");
  if (it == object.end()) return not_action(".", "missing field `volume`");
  // Integers count as numbers, so 1 becomes 1.0, while the string "1" is refused. The range is not
  // checked here.
  if (!it->is_number())
    return not_action("volume", "invalid type: " + describe(*it) + ", expected f64");
  return it->get<double>();
}

std::expected<RemoteAction, ActionReadError> from_object(const Json& value) {
  // find() on an array or a scalar just returns end(), so without this test `[]` would be reported
  // as a missing `type`.
  if (!value.is_object()) {
    return not_action(
        ".", "invalid type: " + describe(value) + ", expected an object with the key \"type\"");
  }
  const auto tag = value.find("type");
  if (tag == value.end()) return not_action(".", "missing field `type`");
  if (!tag->is_string()) {
    return not_action("type", "invalid type: " + describe(*tag) + ", expected variant identifier");
  }
  const std::string& type = tag->get_ref<const std::string&>();
  if (type == "play_cue" || type == "stop_cue") {
    auto id = id_field(value);
    if (!id) return std::unexpected(id.error());
    if (type == "play_cue") return state::remote::PlayCue{std::move(*id)};
    return state::remote::StopCue{std::move(*id)};
  }
  if (type == "stop_all") return state::remote::StopAll{};
  if (type == "reset_played_cues") return state::remote::ResetPlayedCues{};
  if (type == "toggle_multiplay") return state::remote::ToggleMultiplay{};
  if (type == "toggle_select_next_on_play") return state::remote::ToggleSelectNextOnPlay{};
  if (type == "set_output_volume") {
    auto id = id_field(value);
    if (!id) return std::unexpected(id.error());
    auto volume = volume_field(value);
    if (!volume) return std::unexpected(volume.error());
    return state::remote::SetOutputVolume{std::move(*id), *volume};
  }
  return not_action("type", "unknown variant `" + type + "`, expected one of " + expected_types());
}

// A number beyond the double range ("1e400") is still a JSON number; the
// reader refuses it, so it is rewritten to the largest double of its sign,
// which a volume then clamps like any other. Strings are left alone.
std::string saturate_huge_numbers(std::string_view text) {
  // One pass copies strings and finite numbers unchanged and replaces only numbers that strtod
  // turns into infinity: `{"volume":-1e400}` comes out with -1.7976931348623157e308. A tiny number
  // such as 1e-400 is not infinite and stays as written.
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      const std::size_t start = i++;
      while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
      // Steps past the closing quote; in an unterminated string i can already be at or past the
      // end, so it is held to the text's length.
      i = std::min(i + 1, text.size());
      out.append(text.substr(start, i - start));
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      const std::size_t start = i++;
      while (i < text.size() &&
             std::string_view("0123456789.eE+-").find(text[i]) != std::string_view::npos) {
        ++i;
      }
      const std::string token(text.substr(start, i - start));
      const double value = std::strtod(token.c_str(), nullptr);
      if (std::isinf(value)) {
        out += value < 0 ? "-1.7976931348623157e308" : "1.7976931348623157e308";
      } else {
        out += token;
      }
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// No action nests deep, and the reader took most of a second over 64 KiB
// of "[" (one value a level), on the server's thread, before any password
// is asked for: a body nested deeper than this is refused before it is
// read, as a syntax error.
constexpr std::size_t kMaxNesting = 128;

std::optional<std::string> too_deep(std::string_view text) {
  // Counts brackets of both kinds together without checking that they pair up, which is left to
  // the parser. Line and column serve only the message.
  std::size_t depth = 0, line = 1, line_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      // Brackets inside a string do not nest. A backslash takes the next character with it, so
      // `\"` does not end the string.
      for (++i; i < text.size() && text[i] != '"'; ++i) i += text[i] == '\\' ? 1 : 0;
    } else if (c == '\n') {
      ++line;
      line_start = i + 1;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) {
        return "parse error at line " + std::to_string(line) + ", column " +
               std::to_string(i - line_start + 1) + ": nested deeper than " +
               std::to_string(kMaxNesting) + " levels";
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A stray closer at depth 0 is ignored, since the unsigned count would wrap; the parser
      // reports it.
      --depth;
    }
  }
  return std::nullopt;
}

// Without exceptions: a malformed body is the normal case here.
std::expected<Json, std::string> parse_json(const std::string& text) {
  if (auto deep = too_deep(text)) return std::unexpected(std::move(*deep));
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_discarded()) return value;
  // Parse again for the reader's own reason; rare, so the cost is fine.
  try {
    Json again = Json::parse(text);
    return again;
  } catch (const Json::exception& e) {
    // Catching the base class covers both syntax errors and the out-of-range error for a number
    // too large.
    std::string reason = e.what();
    // Drop the library's "[json.exception.parse_error.101] " prefix.
    if (const auto end = reason.find("] ");
        reason.starts_with("[json.") && end != std::string::npos) {
      // read_remote_action looks for "number overflow" at the start of the reason, so the prefix
      // has to go.
      reason.erase(0, end + 2);
    }
    return std::unexpected(std::move(reason));
  }
}

}  // namespace

std::expected<RemoteAction, ActionReadError> read_remote_action(std::string_view body) {
  const std::string text = project::to_utf8_lossy(body);
  auto value = parse_json(text);
  // Only an overflow is retried, so other bodies are parsed just once through this path. If the
  // retry fails too, its reason replaces the first, and a column in it counts in the rewritten
  // text.
  if (!value && value.error().starts_with("number overflow"))
    value = parse_json(saturate_huge_numbers(text));
  if (!value) {
    return std::unexpected(ActionReadError{.kind = ActionReadError::Kind::not_json,
                                           .message = std::move(value.error())});
  }
  return from_object(*value);
}

std::string write_remote_action(const RemoteAction& action) {
  using Ordered = nlohmann::ordered_json;
  // The ordered type keeps insertion order, so "type" comes first; plain Json sorts its keys and
  // would put "id" before it.
  const Ordered json = std::visit(
      [](const auto& a) -> Ordered {
        const std::string_view type = kTypes[RemoteAction(a).index()];
        Ordered out = {{"type", type}};
        // Decided at compile time for each alternative: one with neither member writes just its
        // type. A field under another name needs its own line here.
        if constexpr (requires { a.id; }) out["id"] = a.id;
        if constexpr (requires { a.volume; }) out["volume"] = a.volume;
        return out;
      },
      action);
  return json.dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

}  // namespace qv::remote
