// The checks a posted action passes before anything else looks at it: its
// content type, then its JSON, then its shape. A request that fails one is
// answered at once with the status and text here, before any password check
// or message to the show.
//
//   read_action_request("application/json", R"({"type":"stop_all"})")  // StopAll
//   read_action_request("text/plain", "{}")  // 415 "Expected request with `Content-Type: …`"
//
// Any thread; pure.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "state/remote_action.h"

namespace qv::remote {

struct ActionRejection {
  unsigned status = 400;  // 415, 400 or 422
  std::string text;       // the answer's body, plain text

  friend bool operator==(const ActionRejection&, const ActionRejection&) = default;
};

// "application/json" or "application/<anything>+json", in any case, with or
// without parameters ("application/json; charset=utf-8").
bool is_json_content_type(std::string_view value);

std::expected<state::RemoteAction, ActionRejection> read_action_request(
    std::optional<std::string_view> content_type, std::string_view body);

}  // namespace qv::remote
