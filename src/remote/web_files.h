// The browser remote's files, served from memory: the router's fallback for
// every path that no route of its own takes, whatever the method. Nothing
// here ever reads the filesystem.
//
//   serve_web(product_web_tree(), "//assets/main.1a2b3c4d.css")  // 200, text/css
//   serve_web(tree, "/nope")   // 200 with "index.html": the app routes by itself
//
// Any thread; pure.
#pragma once

#include <span>
#include <string_view>

namespace qv::remote {

struct WebFile {
  std::string_view path;   // from the root, "/"-separated: "index.html", "assets/x.1a2b.css"
  std::string_view bytes;  // lives as long as the program
};

struct WebTree {
  // Sorted by path (byte order), so that a lookup is one binary search.
  std::span<const WebFile> files;
  // The Content-Security-Policy of every answer that carries "index.html":
  // the page shows text from show files and keeps the remote's password.
  std::string_view index_policy;
};

struct WebAnswer {
  unsigned status = 200;            // 200, or 404 when the tree has no index either
  std::string_view content_type{};  // empty with the 404
  std::string_view body{};
  std::string_view policy{};  // the tree's index policy when the body is "index.html"
};

// The request target's path, all leading "/" removed ("index.html" when
// nothing is left), looked up with case; a miss answers "index.html".
WebAnswer serve_web(WebTree tree, std::string_view target);

// By the text after the last "." of `path`, with case: "css" → "text/css";
// anything unknown, or no ".", → "application/octet-stream".
std::string_view content_type_for(std::string_view path);

// The tree built into the program: the remote's page, its assets and the
// shared stylesheets and icons.
WebTree product_web_tree();

// "/manifest.json" and "/icon.png", which have routes of their own.
std::string_view manifest_json();
std::string_view icon_png();

}  // namespace qv::remote
