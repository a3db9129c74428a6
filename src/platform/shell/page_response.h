// What a page's document, script and asset requests get back, the same for
// the qv-app:// scheme and the WebSocket transport: the content, its type,
// the caching rule and the page's Content-Security-Policy.
//
//   PageResponse r = page_response(PageDocument::webkit, "/assets/styles/x.3f2a9c1d.css");
//   if (r.status == 404) ...
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::platform::shell {

// Rows, tooltips and sanitised colour spans need inline styles; nothing else
// is inline. Scripts the application evaluates are not subject to it.
inline constexpr std::string_view kPageCsp =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self'; "
    "object-src 'none'; base-uri 'none'; form-action 'none'; frame-src 'none'";
// Over the WebSocket the page runs the scripts the application sends itself.
inline constexpr std::string_view kSocketPageCsp =
    "default-src 'self'; script-src 'self' 'unsafe-eval'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; frame-src 'none'";

// The document at "/": WebKit injects the patcher itself; over the WebSocket
// the document loads it.
enum class PageDocument { webkit, socket };

struct PageResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
  std::string body;
};

// `path` is the request's path, with or without a query. Any thread.
PageResponse page_response(PageDocument document, std::string_view path);

// The page-side script (web/patcher.js).
std::string_view patcher_source();

}  // namespace qv::platform::shell
