/*
 * Answers a page's request by path: the document, an embedded asset or a 404. page_response drops
 * the query, tries the two document paths, then the asset table, and builds its answer through
 * text, so errors carry the same security headers as content. The document kind selects both the
 * HTML and the policy.
 */
#include "platform/shell/page_response.h"

#include "ui/assets/assets.h"
#include "ui/assets/urls.h"

namespace qv::platform::shell {
namespace {

constexpr std::string_view kWebKitDocument =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title></title></head>"
    "<body></body></html>\n";

// Lets a client reuse an asset for a year without asking again, so an asset's path has to change
// whenever its bytes do.
constexpr std::string_view kImmutable = "public, max-age=31536000, immutable";

std::string socket_document() {
  // The patcher is loaded by URL because the page's script-src does not allow inline scripts.
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title></title><script src=\"" +
         std::string(ui::assets::kPatcherJs) + "\"></script></head><body></body></html>\n";
}

std::string_view strip_query(std::string_view path) {
  // Cuts at whichever mark comes first: "/index.html?a=1#b" becomes "/index.html".
  auto end = path.find_first_of("?#");
  return end == std::string_view::npos ? path : path.substr(0, end);
}

PageResponse text(int status, std::string_view type, std::string body, PageDocument document,
                  std::string_view cache) {
  PageResponse r;
  r.status = status;
  r.content_type = type;
  r.body = std::move(body);
  r.headers = {
      {"Content-Security-Policy",
       std::string(document == PageDocument::socket ? kSocketPageCsp : kPageCsp)},
      {"Cache-Control", std::string(cache)},
      {"X-Content-Type-Options", "nosniff"},
  };
  return r;
}

}  // namespace

std::string_view patcher_source() {
  auto asset = ui::assets::find(ui::assets::kPatcherJs);
  // An absent asset gives an empty view; otherwise the view points at the asset's own bytes
  // without copying them.
  if (!asset) return {};
  return {reinterpret_cast<const char*>(asset->bytes.data()), asset->bytes.size()};
}

PageResponse page_response(PageDocument document, std::string_view path) {
  path = strip_query(path);
  if (path == "/" || path == "/index.html") {
    std::string body =
        document == PageDocument::socket ? socket_document() : std::string(kWebKitDocument);
    return text(200, "text/html; charset=utf-8", std::move(body), document, "no-cache");
  }
  if (auto asset = ui::assets::find(path)) {
    std::string bytes(reinterpret_cast<const char*>(asset->bytes.data()), asset->bytes.size());
    return text(200, asset->content_type, std::move(bytes), document, kImmutable);
  }
  return text(404, "text/plain; charset=utf-8", "not found\n", document, "no-cache");
}

}  // namespace qv::platform::shell
