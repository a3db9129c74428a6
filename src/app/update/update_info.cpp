/*
 * Turns the body of an update answer into an UpdateInfo, or into one error text with a fixed
 * prefix. The body is parsed once while a callback watches for repeated keys; small readers then
 * check and copy one field each, returning a problem text or nothing. The first problem in field
 * order is the one reported. Exceptions from the JSON parser are caught in the parse step and
 * become error values.
 */
#include "app/update/update_info.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <vector>

namespace qv::app::update {
namespace {

using nlohmann::json;

std::expected<UpdateInfo, std::string> decoding_error(std::string_view detail) {
  return std::unexpected("error decoding response body: " + std::string(detail));
}

// A key given twice anywhere in the document; the parser itself would keep
// the last value without a word.
std::expected<json, std::string> parse_without_repeats(std::string_view body) {
  // One set of keys per object still open, innermost last. {"a":{"a":1}} passes because each "a"
  // lands in its own set; {"a":1,"a":2} is a repeat.
  std::vector<std::set<std::string>> open_objects;
  std::optional<std::string> repeated;
  auto watch = [&](int, json::parse_event_t event, json& value) {
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case json::parse_event_t::key:
        if (!open_objects.empty() && !open_objects.back().insert(value.get<std::string>()).second &&
            !repeated) {
          repeated = value.get<std::string>();
        }
        break;
      default:
        break;
    }
    // Returning false would drop the value from the document; the callback only watches.
    return true;
  };
  try {
    json document = json::parse(body.begin(), body.end(), watch);
    // Checked after the parse, so malformed JSON reports its syntax error even when a key was
    // repeated before it.
    if (repeated) return std::unexpected("duplicate field `" + *repeated + "`");
    return document;
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::optional<std::string> read_u64(const json& object, const char* key, std::uint64_t& out) {
  auto it = object.find(key);
  if (it == object.end()) return "missing field `" + std::string(key) + "`";
  // A number too big for 64 bits, such as 18446744073709551616, is parsed as floating point and so
  // is refused here too, not wrapped.
  if (!it->is_number_unsigned()) {
    return "invalid type for `" + std::string(key) + "`: expected an unsigned 64-bit integer";
  }
  out = it->get<std::uint64_t>();
  return std::nullopt;
}

// An absent optional key leaves `out` as it was. A key that is present must hold a string even
// when optional, so "notes": null is an error.
std::optional<std::string> read_text(const json& object, const char* key, std::string& out,
                                     bool required) {
  auto it = object.find(key);
  if (it == object.end()) {
    if (required) return "missing field `" + std::string(key) + "`";
    return std::nullopt;
  }
  if (!it->is_string()) return "invalid type for `" + std::string(key) + "`: expected a string";
  out = it->get<std::string>();
  return std::nullopt;
}

}  // namespace

std::expected<UpdateInfo, std::string> parse_update_info(std::string_view body) {
  auto document = parse_without_repeats(body);
  if (!document) return decoding_error(document.error());
  if (!document->is_object()) return decoding_error("expected a JSON object");
  UpdateInfo info;
  // The braced list runs all the readers, in the order written, before the loop looks at the first
  // result.
  for (auto problem :
       {read_u64(*document, "version_epoch", info.version_epoch),
        read_text(*document, "version_display", info.version_display, true),
        read_text(*document, "filename", info.filename, true),
        read_u64(*document, "size", info.size), read_text(*document, "sha256", info.sha256, true),
        read_text(*document, "signature", info.signature, true),
        read_text(*document, "notes", info.notes, false)}) {
    if (problem) return decoding_error(*problem);
  }
  return info;
}

bool is_newer(const UpdateInfo& info, std::uint64_t release_time) {
  return info.version_epoch > release_time;
}

}  // namespace qv::app::update
