/*
 * Checks how remote actions are read from JSON, written back, and taken from a request with a
 * content type. Reading yields either an action or an error whose kind separates text that is not
 * JSON from JSON that is no action. The request reader puts a content type check in front of that
 * and turns the two kinds into different statuses.
 */
#include "remote/action_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "remote/action_request.h"

namespace qv::remote {
namespace {

using state::RemoteAction;
namespace act = state::remote;

TEST(RemoteActionJson, ReadsEveryVariantWhereverTheTypeStands) {
  struct Case {
    std::string json;
    RemoteAction action;
  };
  // The type may stand first, last or after an unknown nested value, and keys the variant has no
  // use for are ignored, such as the id of stop_all. The integer 2 reads as the double 2.0. The
  // stray byte 0xff becomes U+FFFD; the expected literal is split before the b, which would
  // otherwise count as another digit of the hex escape.
  const Case cases[] = {
      {R"({"type":"play_cue","id":"A"})", act::PlayCue{"A"}},
      {R"({"id":"X","type":"stop_cue"})", act::StopCue{"X"}},
      {R"({"type":"stop_all","id":"X"})", act::StopAll{}},
      {R"({"type":"reset_played_cues"})", act::ResetPlayedCues{}},
      {R"({"extra":{"deep":[1,2]},"type":"toggle_multiplay"})", act::ToggleMultiplay{}},
      {R"({"type":"toggle_select_next_on_play"})", act::ToggleSelectNextOnPlay{}},
      {R"({"type":"set_output_volume","id":"X","volume":2})", act::SetOutputVolume{"X", 2.0}},
      {R"({"volume":-0.25,"type":"set_output_volume","id":"X"})", act::SetOutputVolume{"X", -0.25}},
      {"{\"type\":\"play_cue\",\"id\":\"a\xff\x62\"}", act::PlayCue{"a\xEF\xBF\xBD"
                                                                    "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto read = read_remote_action(c.json);
    // Stops here on failure, since the next line dereferences the result.
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, c.action);
  }
  // Beyond the double range: the largest double of its sign, which the
  // performer clamps like any other; a string that looks like one is kept.
  auto huge = read_remote_action(R"({"type":"set_output_volume","id":"1e400","volume":1e400})");
  ASSERT_TRUE(huge);
  EXPECT_EQ(*huge, RemoteAction(act::SetOutputVolume{"1e400", std::numeric_limits<double>::max()}));
  // The id holds an escaped quote followed by 1e400, so anything that looks for oversized numbers
  // must not take that quote for the end of the string.
  auto low = read_remote_action(R"({"volume":-1E+999,"type":"set_output_volume","id":"\"1e400"})");
  ASSERT_TRUE(low);
  EXPECT_EQ(*low,
            RemoteAction(act::SetOutputVolume{"\"1e400", -std::numeric_limits<double>::max()}));
}

TEST(RemoteActionJson, FailuresNameTheKeyPath) {
  using Kind = ActionReadError::Kind;
  struct Case {
    std::string json;
    Kind kind;
    std::string message;  // "" checks the kind only
  };
  const Case cases[] = {
      {R"({"type":"play"})", Kind::not_action,
       "type: unknown variant `play`, expected one of `play_cue`, `stop_cue`, `stop_all`, "
       "`reset_played_cues`, `toggle_multiplay`, `toggle_select_next_on_play` or "
       "`set_output_volume`"},
      {R"({"type":"play_cue"})", Kind::not_action, ".: missing field `id`"},
      {R"({"type":"set_output_volume","id":"X"})", Kind::not_action, ".: missing field `volume`"},
      {R"({"type":"play_cue","id":5})", Kind::not_action,
       "id: invalid type: integer `5`, expected a string"},
      {R"({"type":"set_output_volume","id":"X","volume":"0.5"})", Kind::not_action,
       "volume: invalid type: string \"0.5\", expected f64"},
      {R"({"type":1})", Kind::not_action,
       "type: invalid type: integer `1`, expected variant identifier"},
      {R"({"id":"X"})", Kind::not_action, ".: missing field `type`"},
      {"[]", Kind::not_action,
       ".: invalid type: sequence, expected an object with the key \"type\""},
      {R"("x")", Kind::not_action,
       ".: invalid type: string \"x\", expected an object with the key \"type\""},
      {"", Kind::not_json, ""},
      {"{\"type\":", Kind::not_json, ""},
      {std::string(65536, '['), Kind::not_json,
       "parse error at line 1, column 129: nested deeper than 128 levels"},
      {"{\"a\":\"[[[\",\n" + std::string(129, '['), Kind::not_json,
       "parse error at line 2, column 128: nested deeper than 128 levels"},
      {std::string(128, '[') + std::string(128, ']'), Kind::not_action,
       ".: invalid type: sequence, expected an object with the key \"type\""},
  };
  for (const Case& c : cases) {
    // Cut short because one case is 65536 characters long.
    SCOPED_TRACE(c.json.substr(0, 60));
    auto read = read_remote_action(c.json);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, c.kind);
    // Where the wording is not pinned, the check after this block still asks for some message.
    if (!c.message.empty()) {
      EXPECT_EQ(read.error().message, c.message);
    }
    EXPECT_FALSE(read.error().message.empty());
  }
}

TEST(RemoteActionJson, WritesTheBrowsersFormAndReadsItBack) {
  const std::pair<RemoteAction, std::string> cases[] = {
      {act::PlayCue{"A"}, R"({"type":"play_cue","id":"A"})"},
      {act::StopCue{"A"}, R"({"type":"stop_cue","id":"A"})"},
      {act::StopAll{}, R"({"type":"stop_all"})"},
      {act::ResetPlayedCues{}, R"({"type":"reset_played_cues"})"},
      {act::ToggleMultiplay{}, R"({"type":"toggle_multiplay"})"},
      {act::ToggleSelectNextOnPlay{}, R"({"type":"toggle_select_next_on_play"})"},
      {act::SetOutputVolume{"O", 0.5}, R"({"type":"set_output_volume","id":"O","volume":0.5})"},
  };
  for (const auto& [action, json] : cases) {
    EXPECT_EQ(write_remote_action(action), json);
    // Compares the whole result with the action, so a read that failed counts as unequal.
    EXPECT_EQ(read_remote_action(json), action);
  }
}

TEST(RemoteActionRequest, ContentTypesThatCountAsJson) {
  // Case, surrounding spaces and parameters after the semicolon do not matter. A +json suffix
  // counts only with a name before it, and text/json does not count.
  const std::pair<std::string, bool> cases[] = {
      {"application/json", true},
      {"Application/JSON", true},
      {"application/json; charset=utf-8", true},
      {" application/json ;x=y", true},
      {"application/problem+json", true},
      {"application/+json", false},
      {"application/jsonp", false},
      {"text/json", false},
      {"text/plain", false},
      {"", false},
  };
  for (const auto& [type, json] : cases) {
    EXPECT_EQ(is_json_content_type(type), json) << type;
  }
  // The body {} would be rejected with 422 by itself, as the last check shows; 415 means the
  // missing content type is looked at first.
  EXPECT_EQ(read_action_request(std::nullopt, "{}").error().status, 415u);
  EXPECT_EQ(read_action_request("application/json", "nope").error().status, 400u);
  EXPECT_EQ(read_action_request("application/json", "{}").error(),
            (ActionRejection{422,
                             "Failed to deserialize the JSON body into the target type: .: missing "
                             "field `type`"}));
}

}  // namespace
}  // namespace qv::remote
