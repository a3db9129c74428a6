/*
 * Maps a request target to a file of an in-memory tree, falling back to the index page, and
 * answers with views of that tree's data, copying nothing.
 */
#include "remote/web_files.h"

#include <algorithm>
#include <array>
#include <utility>

#include "remote/routes.h"

namespace qv::remote {

namespace {

constexpr std::string_view kIndex = "index.html";

// The search yields the first path not below the one asked for, so the equality test tells a hit
// from a gap. An unsorted tree would hide files it holds.
const WebFile* find_file(const WebTree& tree, std::string_view path) {
  const auto it = std::ranges::lower_bound(tree.files, path, {}, &WebFile::path);
  return it != tree.files.end() && it->path == path ? &*it : nullptr;
}

}  // namespace

std::string_view content_type_for(std::string_view path) {
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  // "assets/x.1a2b.css" gives "css"; a dot in a directory, as in "a.b/c", gives "b/c", which
  // matches no entry.
  const std::string_view ext = path.substr(dot + 1);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes = {{
      {"js", "application/javascript"},
      {"mjs", "application/javascript"},
      {"css", "text/css"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},
      {"txt", "text/plain"},
      {"html", "text/html; charset=utf-8"},
      {"wasm", "application/wasm"},
      {"json", "application/json"},
  }};
  for (const auto& [known, type] : kTypes) {
    if (ext == known) return type;
  }
  return "application/octet-stream";
}

WebAnswer serve_web(WebTree tree, std::string_view target) {
  std::string_view path = request_path(target);
  while (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) path = kIndex;
  const WebFile* file = find_file(tree, path);
  if (file == nullptr) file = find_file(tree, kIndex);
  if (file == nullptr) return {.status = 404, .content_type = {}, .body = {}, .policy = {}};
  // Type and policy follow the file found, not the path asked for: a missing "x.css" goes out as
  // HTML with the index policy.
  return {.status = 200,
          .content_type = content_type_for(file->path),
          .body = file->bytes,
          .policy = file->path == kIndex ? tree.index_policy : std::string_view()};
}

}  // namespace qv::remote
