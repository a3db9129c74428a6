// The browser remote's own files as the build embedded them
// (cmake/embed_remote_web.cmake): its page, with the bundle's hashed name
// written in, the bundle, the icon and the page's Content-Security-Policy.
#pragma once

#include <string_view>

namespace qv::remote {

struct RemoteWebFiles {
  std::string_view index;
  std::string_view bundle_path;  // "assets/remote.1a2b3c4d.js"
  std::string_view bundle;
  std::string_view icon;          // PNG, 1024×1024
  std::string_view index_policy;  // allows the page's one inline script by its hash
};

RemoteWebFiles remote_web_files();

}  // namespace qv::remote
