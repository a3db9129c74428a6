/*
 * Checks how a request target is turned into a file, a content type and a policy, and what the
 * built-in page, manifest and icon hold. The lookup cases run on a small hand-made tree; the rest
 * take what the program itself returns. Page structure, policy hashes and the image header are
 * worked out a second time by Python scripts, which python_says writes to a scratch folder and
 * runs. The WebPage tests therefore need python3, and the last one jq and pngcheck as well.
 */
#include "remote/web_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "remote/remote_web_files.h"
#include "remote/routes.h"

namespace qv::remote {
namespace {

// Kept in byte order of the paths, the order the program's own tree is tested for: capitals sort
// before small letters, so a.JS precedes a.b/c. index.html has to stay last, because a test below
// takes the first five entries to get a tree without it.
constexpr std::array<WebFile, 6> kFiles = {{
    {"a.JS", "upper js"},
    {"a.b/c", "dotted folder"},
    {"assets/app.wasm", "wasm"},
    {"assets/x.css", "sheet"},
    {"icon.png", "tree icon"},
    {"index.html", "<html>index</html>"},
}};
const WebTree kTree{.files = kFiles, .index_policy = "policy"};

// A target that matches no entry is answered with the index and status 200, not with an error. The
// cases cover plain hits, that fallback, and targets that have to be cut down before the lookup.
TEST(WebFiles, LookupFallbackAndContentTypes) {
  struct Case {
    std::string target;
    std::string body;
    std::string type;
  };
  const std::string index = "<html>index</html>";
  const std::string html = "text/html; charset=utf-8";
  const Case cases[] = {
      {"/", index, html},
      {"//", index, html},
      {"///assets/x.css", "sheet", "text/css"},
      {"/assets", index, html},
      {"/assets/nope", index, html},
      {"/INDEX.HTML", index, html},
      {"/a.JS", "upper js", "application/octet-stream"},
      {"/a.b/c", "dotted folder", "application/octet-stream"},
      {"/assets/app.wasm", "wasm", "application/wasm"},
      {"/assets/x.css?v=1", "sheet", "text/css"},
      {"http://host:8080", index, html},
      {"http://host:8080?q", index, html},
      {"http://host/assets/x.css", "sheet", "text/css"},
      {"/../../etc/passwd", index, html},
      {"/%2e%2e/x", index, html},
      {"/a\\b", index, html},
      {"/" + std::string(8192, 'p'), index, html},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.substr(0, 40));
    const WebAnswer answer = serve_web(kTree, c.target);
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.body, c.body);
    EXPECT_EQ(answer.content_type, c.type);
    // The policy goes with the index, whether it was asked for or served as the fallback; other
    // files carry an empty one.
    EXPECT_EQ(answer.policy, c.body == index ? "policy" : "");
  }
  // The icon and manifest have routes of their own, before any lookup.
  EXPECT_EQ(route_for("/icon.png"), Route::icon);
  EXPECT_EQ(route_for("/manifest.json"), Route::manifest);

  // Five of the six entries leave out index.html, so there is nothing to fall back to and the miss
  // becomes a 404 with an empty body.
  const WebTree no_index{.files = std::span(kFiles).first(5), .index_policy = "policy"};
  const WebAnswer missing = serve_web(no_index, "/nope");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.body, "");
}

// The last two cases pin the default: an extension that is not in the table and a name without one
// both give application/octet-stream.
TEST(WebFiles, ContentTypeTable) {
  const std::pair<std::string, std::string> cases[] = {
      {"a.js", "application/javascript"},
      {"a.mjs", "application/javascript"},
      {"a.css", "text/css"},
      {"a.png", "image/png"},
      {"a.jpg", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.svg", "image/svg+xml"},
      {"a.ico", "image/x-icon"},
      {"a.txt", "text/plain"},
      {"a.html", "text/html; charset=utf-8"},
      {"a.wasm", "application/wasm"},
      {"a.json", "application/json"},
      {"a.gz", "application/octet-stream"},
      {"README", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(WebFiles, TheProgramsTreeIsSortedAndHoldsThePageAndTheSharedAssets) {
  const WebTree tree = product_web_tree();
  ASSERT_FALSE(tree.files.empty());
  EXPECT_TRUE(std::ranges::is_sorted(tree.files, {}, &WebFile::path));
  bool stylesheet = false;
  for (const WebFile& file : tree.files) {
    EXPECT_TRUE(file.path == "index.html" || file.path.starts_with("assets/")) << file.path;
    // The name has a varying part between "main." and ".css", so just its two ends are compared.
    stylesheet |= file.path.starts_with("assets/styles/main.") && file.path.ends_with(".css");
  }
  EXPECT_TRUE(stylesheet);
  EXPECT_EQ(manifest_json().size(), 212u);
  // A PNG file starts with one non-text byte followed by the letters PNG, hence the offset of 1.
  EXPECT_EQ(icon_png().substr(1, 3), "PNG");
}

}  // namespace
}  // namespace qv::remote

namespace qv::remote {
namespace {

// Runs `script` with python3 on `input` (a file); its first line of output.
// A folder of this check's own, removed after it: ctest runs of other trees
// share /tmp, and one run's script once answered another's check.
class Scratch {
 public:
  // The process id keeps parallel test processes apart and the counter keeps folders of one
  // process apart. Both are needed: the icon test holds a folder of its own while python_says
  // makes another.
  Scratch() {
    static int made = 0;
    dir = ::testing::TempDir() + "qv-web-files-" + std::to_string(getpid()) + "-" +
          std::to_string(++made) + "/";
    std::filesystem::create_directories(dir);
  }
  ~Scratch() { std::filesystem::remove_all(dir); }
  // A copy would remove the folder in its destructor while the other object still uses it.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::string dir;
};

// Gives back one line with its newline, or an empty string if the pipe could not be opened or
// nothing was printed. The scratch folder lives until the function returns, after pclose has
// waited for the interpreter, so the script and input stay in place while it runs.
std::string python_says(const std::string& script, std::string_view input) {
  const Scratch scratch;
  const std::string& dir = scratch.dir;
  // The unnamed stream is closed at the end of the statement, which puts the text on disk before
  // the interpreter is started.
  std::ofstream(dir + "remote_check.py") << script;
  std::ofstream(dir + "remote_input", std::ios::binary) << input;
  FILE* pipe = ::popen(("python3 " + dir + "remote_check.py " + dir + "remote_input").c_str(), "r");
  if (pipe == nullptr) return "";
  char out[4096] = {};
  // fgets keeps at most 4095 characters, so a script's answer has to fit in that.
  const bool got = std::fgets(out, sizeof out, pipe) != nullptr;
  ::pclose(pipe);
  return got ? std::string(out) : "";
}

TEST(WebPage, TheIndexHeadAndBodyInOrder) {
  const RemoteWebFiles files = remote_web_files();
  // Turns each start tag it knows into one entry, in document order, and joins them with "|". Text
  // is added to title and style entries but not to scripts, so the inline script shows up as
  // "script:inline:" with an empty source. Tags outside the listed ones leave no trace in the
  // result.
  const std::string script = R"PY(
import sys
from html.parser import HTMLParser
class P(HTMLParser):
    def __init__(self):
        super().__init__()
        self.seen = []
        self.inline = None
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "meta":
            self.seen.append("meta:" + (a.get("name") or ("charset" if "charset" in a else "?")) + "=" + (a.get("content") or a.get("charset")))
        elif tag == "link":
            self.seen.append("link:" + a["rel"] + ":" + a["href"] + (":" + a.get("as", "") if "as" in a else "") + (":crossorigin" if "crossorigin" in a else "") + (":" + a["type"] if "type" in a else ""))
        elif tag == "script":
            self.seen.append("script:" + (a.get("type", "inline")) + (":async" if "async" in a else "") + ":" + a.get("src", ""))
        elif tag in ("title", "style", "div", "body", "head"):
            self.seen.append(tag + (":" + a["id"] if "id" in a else ""))
    def handle_data(self, data):
        if self.seen and self.seen[-1] in ("title", "style") and data.strip():
            self.seen[-1] += "=" + data
p = P()
p.feed(open(sys.argv[1]).read())
print("|".join(p.seen))
)PY";
  // bundle_path is relative to the tree, while the page names it with "/./" in front. The preload
  // link and the module script must use the same address for the preloaded file to be used.
  const std::string bundle = "/./" + std::string(files.bundle_path);
  const std::string expected =
      "head|title=Quorvelle Remote|meta:charset=UTF-8|"
      "meta:viewport=width=device-width, viewport-fit=cover, user-scalable=no, initial-scale=1.0, "
      "maximum-scale=1|meta:apple-mobile-web-app-capable=yes|"
      "meta:apple-mobile-web-app-status-bar-style=black|"
      "meta:apple-mobile-web-app-title=Quorvelle Remote|link:manifest:/manifest.json|"
      "link:icon:/icon.png:image/png|link:apple-touch-icon:/icon.png|"
      "style=*{touch-action:manipulation}body{background:#fafafa}@media "
      "(prefers-color-scheme:dark){body{background:#272727}}#main{visibility:hidden}|"
      "script:inline:|link:preload:" +
      bundle +
      ":script:crossorigin|body|div:main|"
      "script:module:async:" +
      bundle + "\n";
  EXPECT_EQ(python_says(script, files.index), expected);
  EXPECT_TRUE(files.bundle_path.starts_with("assets/"));
  EXPECT_TRUE(files.bundle_path.ends_with(".js"));
}

// A browser runs an inline block under such a policy if the hash of its exact text is listed, so
// one changed space in the page needs a new hash. The hashes are computed from the page here and
// compared with the policy the program sends.
TEST(WebPage, ThePolicyAllowsTheInlineScriptAndStyleByTheirHashes) {
  const RemoteWebFiles files = remote_web_files();
  // The pattern matches a tag without attributes, which passes over the module script, and it
  // needs inline text free of "<".
  const std::string script = R"PY(
import base64, hashlib, re, sys
page = open(sys.argv[1]).read()
def digest(tag):
  inline = re.search("<%s>([^<]*)</%s>" % (tag, tag), page).group(1)
  return "'sha256-" + base64.b64encode(hashlib.sha256(inline.encode()).digest()).decode() + "'"
print(digest("script"), digest("style"))
)PY";
  std::string hashes = python_says(script, files.index);
  ASSERT_FALSE(hashes.empty());
  // Removes the newline that print adds, which would otherwise end up in the style hash. The
  // assertion before it matters, as pop_back on an empty string is undefined.
  hashes.pop_back();
  // print puts one space between the two values and neither contains a space, so the first one is
  // the border.
  const std::string script_hash = hashes.substr(0, hashes.find(' '));
  const std::string style_hash = hashes.substr(hashes.find(' ') + 1);
  EXPECT_EQ(files.index_policy,
            "default-src 'self'; script-src 'self' " + script_hash +
                "; style-src 'self' 'unsafe-inline'; style-src-elem 'self' " + style_hash +
                "; style-src-attr 'unsafe-inline'; img-src 'self'; connect-src 'self'; "
                "object-src 'none'; form-action 'none'; base-uri 'none'; frame-ancestors 'none'");
}

TEST(WebPage, TheManifestAndTheIcon) {
  EXPECT_EQ(manifest_json(),
            "{\n    \"name\": \"Quorvelle Remote\",\n    \"short_name\": \"Quorvelle\",\n"
            "    \"display\": \"fullscreen\",\n    \"start_url\": \"/\",\n    \"icons\": [\n"
            "        { \"src\": \"/icon.png\", \"sizes\": \"1024x1024\", \"type\": \"image/png\" "
            "}\n    ]\n}");
  EXPECT_EQ(manifest_json().size(), 212u);
  const Scratch scratch;
  const std::string& dir = scratch.dir;
  std::ofstream(dir + "manifest.json", std::ios::binary) << manifest_json();
  // With -e, jq takes its exit status from the result: 0 for true, non-zero for false, null or
  // input that does not parse.
  EXPECT_EQ(
      std::system(
          ("jq -e '.icons[0].sizes == \"1024x1024\"' " + dir + "manifest.json >/dev/null").c_str()),
      0);
  std::ofstream(dir + "icon.png", std::ios::binary) << icon_png();
  // The 8 signature bytes are followed by the header chunk's 4-byte length and 4-byte type, so its
  // data starts at 16. Width and height take 4 bytes each, big-endian, and depth and colour type
  // one each: 10 bytes, up to 26.
  const std::string script = R"PY(
import struct, sys
data = open(sys.argv[1], "rb").read()
width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
print(data[:8] == b"\x89PNG\r\n\x1a\n", width, height, depth, colour)
)PY";
  // 8-bit RGBA (colour type 6).
  EXPECT_EQ(python_says(script, icon_png()), "True 1024 1024 8 6\n");
  // pngcheck reads every chunk and its CRC as well.
  FILE* pipe = ::popen(("pngcheck -v " + dir + "icon.png 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string report;
  char part[4096];
  // Reads to the end of the output before pclose, so pngcheck is not cut off while it is still
  // writing.
  for (std::size_t n; (n = std::fread(part, 1, sizeof part, pipe)) > 0;) report.append(part, n);
  EXPECT_EQ(::pclose(pipe), 0) << report;
  // Four channels of 8 bits make the 32 bits named here.
  EXPECT_NE(report.find("1024 x 1024 image, 32-bit RGB+alpha, non-interlaced"), std::string::npos)
      << report;
  EXPECT_NE(report.find("No errors detected"), std::string::npos) << report;
}

}  // namespace
}  // namespace qv::remote
