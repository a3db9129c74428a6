// The tree the program serves: the remote's page and bundle, and the shared
// stylesheets and icons under the URLs the desktop pages use too.
#include <algorithm>
#include <string>
#include <vector>

#include "remote/remote_web_files.h"
#include "remote/web_files.h"
#include "ui/assets/assets.h"

namespace qv::remote {

namespace {

std::vector<WebFile> build_tree() {
  const RemoteWebFiles own = remote_web_files();
  std::vector<WebFile> files{{"index.html", own.index}, {own.bundle_path, own.bundle}};
  for (const ui::assets::Asset& asset : ui::assets::all()) {
    std::string_view path = asset.url;
    path.remove_prefix(1);  // "/assets/…" → "assets/…"
    files.push_back(
        {path, {reinterpret_cast<const char*>(asset.bytes.data()), asset.bytes.size()}});
  }
  std::ranges::sort(files, {}, &WebFile::path);
  return files;
}

}  // namespace

WebTree product_web_tree() {
  static const std::vector<WebFile> files = build_tree();
  return {.files = files, .index_policy = remote_web_files().index_policy};
}

std::string_view manifest_json() {
  return "{\n"
         "    \"name\": \"Quorvelle Remote\",\n"
         "    \"short_name\": \"Quorvelle\",\n"
         "    \"display\": \"fullscreen\",\n"
         "    \"start_url\": \"/\",\n"
         "    \"icons\": [\n"
         "        { \"src\": \"/icon.png\", \"sizes\": \"1024x1024\", \"type\": \"image/png\" }\n"
         "    ]\n"
         "}";
}

std::string_view icon_png() {
  return remote_web_files().icon;
}

}  // namespace qv::remote
