// The files under web/ (patcher, stylesheets, icons), embedded in the program
// under content-hashed URLs, for every transport that serves pages: the
// qv-app:// scheme, the WebSocket test transport and the remote server.
//
//   #include "ui/assets/urls.h"     // generated: one constant per file
//   std::string_view css = kStylesMainCss;  // "/assets/styles/main.3f2a9c1d.css"
//
//   if (auto asset = assets::find(request_path)) reply(200, asset->content_type, asset->bytes);
//   else reply(404);
//
// A URL names its file's content, so the same file always gives the same URL
// and a changed file a new one: answers may be cached as immutable. The
// table is built at compile time and lives for the whole program; any thread.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace qv::ui::assets {

struct Asset {
  std::string_view url;                  // "/assets/icons/plus.1a2b3c4d.svg"
  std::span<const unsigned char> bytes;  // the file as it stands under web/
  std::string_view content_type;         // "text/css; charset=utf-8", "image/svg+xml", ...
};

// Every embedded file, in the order the build lists them.
std::span<const Asset> all();

// The file served at `path`, the path part of a request URL (no query, no
// fragment, not percent-decoded: hashed names need no escaping). None for any
// other path, which the caller answers with 404.
std::optional<Asset> find(std::string_view path);

}  // namespace qv::ui::assets
