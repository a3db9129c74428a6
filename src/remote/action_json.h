// The browser remote's action as JSON text: one object whose "type" names the
// action and whose other keys are its fields.
//
//   read_remote_action(R"({"id":"X","type":"stop_cue"})")  // StopCue{"X"}
//   write_remote_action(remote::StopAll{})                // {"type":"stop_all"}
//
// Reading takes the whole object before the tag, so "type" may stand
// anywhere; unknown keys are skipped; `id` must be a string and `volume` any
// JSON number (read as a double; 1e400 reads as infinity, which the
// performer clamps). Bytes that are not UTF-8 become U+FFFD, never an error.
// Any thread; pure.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "state/remote_action.h"

namespace qv::remote {

struct ActionReadError {
  enum class Kind : std::uint8_t {
    not_json,   // the text is no JSON at all
    not_action  // JSON, but not one of the actions
  };
  Kind kind = Kind::not_json;
  // The JSON reader's reason, with the path of the offending key
  // ("id: invalid type: integer `5`, expected a string").
  std::string message;

  friend bool operator==(const ActionReadError&, const ActionReadError&) = default;
};

std::expected<state::RemoteAction, ActionReadError> read_remote_action(std::string_view body);

// The form the browser writes: "type" first, then the fields in declaration
// order, compact.
std::string write_remote_action(const state::RemoteAction& action);

}  // namespace qv::remote
