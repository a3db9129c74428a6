/*
 * Judges a posted request's content type before its body is parsed, then hands the body to
 * read_remote_action and turns the kind of any error into a status and answer text.
 */
#include "remote/action_request.h"

#include <algorithm>
#include <cctype>

#include "remote/action_json.h"

namespace qv::remote {

namespace {

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

bool is_json_content_type(std::string_view value) {
  std::string mime(trim(value.substr(0, value.find(';'))));
  // The lambda takes unsigned char because tolower is undefined for a negative char other than
  // EOF.
  std::ranges::transform(mime, mime.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  constexpr std::string_view kApplication = "application/";
  if (!mime.starts_with(kApplication)) return false;
  const std::string_view subtype = std::string_view(mime).substr(kApplication.size());
  // The length test asks for something before the suffix: "ld+json" (7) passes, a bare "+json" (5)
  // does not.
  return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

std::expected<state::RemoteAction, ActionRejection> read_action_request(
    std::optional<std::string_view> content_type, std::string_view body) {
  if (!content_type || !is_json_content_type(*content_type)) {
    return std::unexpected(
        ActionRejection{415, "Expected request with `Content-Type: application/json`"});
  }
  auto action = read_remote_action(body);
  if (action) return std::move(*action);
  // A body of `{` does not parse and gets 400; `{"type":"x"}` parses but names no action and gets
  // 422.
  if (action.error().kind == ActionReadError::Kind::not_json) {
    return std::unexpected(ActionRejection{
        400, "Failed to parse the request body as JSON: " + action.error().message});
  }
  return std::unexpected(ActionRejection{
      422, "Failed to deserialize the JSON body into the target type: " + action.error().message});
}

}  // namespace qv::remote
