// The embedded table against the files under web/ and sha256sum's digest.
#include "ui/assets/assets.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "ui/assets/urls.h"

namespace qv::ui::assets {
namespace {

const std::string kWeb = QV_SOURCE_DIR "/web/";

// A file that cannot be opened reads as an empty string, which then fails the comparison with the
// embedded bytes.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// sha256sum's digests of `files` (relative to web/), by file.
std::map<std::string, std::string> sha256sum(const std::vector<std::string>& files) {
  std::string command = "cd '" + kWeb + "' && sha256sum";
  for (const std::string& file : files) command += " '" + file + "'";
  std::map<std::string, std::string> digests;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  // Without a pipe the map stays empty, and the caller reports the missing digest for each file.
  if (pipe == nullptr) return digests;
  std::array<char, 512> line{};
  while (std::fgets(line.data(), line.size(), pipe) != nullptr) {
    const std::string text(line.data());
    // A line is 64 hex digits, two separator characters, the name and a newline, so the name
    // starts at 66 and is 67 shorter than the line. For icons/plus.svg the line has 81 characters
    // and 81 - 67 = 14 is the name's length. Shorter lines have no name and are skipped.
    if (text.size() > 67) digests[text.substr(66, text.size() - 67)] = text.substr(0, 64);
  }
  ::pclose(pipe);
  return digests;
}

// "/assets/icons/plus.1a2b3c4d.svg" -> "icons/plus.svg" and "1a2b3c4d".
struct Parsed {
  std::string source;
  std::string hash;
};
// Gives two empty strings unless the whole URL matches. The extension group may be absent, so a
// file without one comes back as its bare name.
Parsed parse(std::string_view url) {
  static const std::regex form(
      R"(/assets/((?:[a-z0-9_-]+/)*[A-Za-z0-9_-]+)\.([0-9a-f]{8})(\.[a-z0-9]+)?)");
  std::cmatch m;
  if (!std::regex_match(url.begin(), url.end(), m, form)) return {};
  return {m[1].str() + m[3].str(), m[2].str()};
}

TEST(Assets, EachUrlNamesItsFileAndTheFirstEightHexDigitsOfItsSha256) {
  ASSERT_FALSE(all().empty());
  std::vector<std::string> files;
  for (const Asset& asset : all()) files.push_back(parse(asset.url).source);
  const auto digests = sha256sum(files);
  for (const Asset& asset : all()) {
    SCOPED_TRACE(asset.url);
    const Parsed parsed = parse(asset.url);
    ASSERT_FALSE(parsed.source.empty()) << "not of the hashed form";
    const std::string digest = digests.contains(parsed.source) ? digests.at(parsed.source) : "";
    ASSERT_EQ(digest.size(), 64u) << "sha256sum gave no digest";
    EXPECT_EQ(parsed.hash, digest.substr(0, 8));
    const std::string bytes = read_file(kWeb + parsed.source);
    EXPECT_EQ(std::string(asset.bytes.begin(), asset.bytes.end()), bytes);
  }
}

TEST(Assets, FindReturnsTheEntryForItsUrlAndNothingElse) {
  std::set<std::string_view> urls;
  for (const Asset& asset : all()) {
    EXPECT_TRUE(urls.insert(asset.url).second) << "duplicate " << asset.url;
    const auto found = find(asset.url);
    ASSERT_TRUE(found.has_value()) << asset.url;
    // Compares addresses, not contents: the entry found must point at the table's own bytes.
    EXPECT_EQ(found->bytes.data(), asset.bytes.data());
  }
  const std::string plus(kIconsPlusSvg);
  // Near misses of a real URL: no hash, a query string, no leading slash, a path with dots, a
  // trailing slash and a bare directory. The lookup must match the exact string and not normalise
  // it first.
  for (const std::string& other :
       {std::string(), std::string("/"), std::string("/assets/icons/plus.svg"), plus + "?v=1",
        plus.substr(1), "/assets/../" + plus, plus + "/", std::string("/assets/icons/")}) {
    EXPECT_FALSE(find(other).has_value()) << other;
  }
}

TEST(Assets, ContentTypeFollowsTheExtension) {
  struct Case {
    std::string_view url;
    std::string_view type;
  };
  // The second file has no extension of its own, so its type is the one for plain text.
  const Case cases[] = {
      {kIconsPlusSvg, "image/svg+xml"},
      {kIconsLicense, "text/plain; charset=utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto found = find(c.url);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->content_type, c.type);
  }
}

}  // namespace
}  // namespace qv::ui::assets
