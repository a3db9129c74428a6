/*
 * Checks how a file URI becomes a local path and which file is opened at startup. GLib's own
 * reader serves as the reference for accepted URIs, while refused ones come from a fixed list. The
 * startup test tries the command line argument first and then the queue, whose contents outlive a
 * single call.
 */
#include "app/launch_files.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace qv::app {
namespace {

namespace fs = std::filesystem;

// GLib returns the host separately and still gives a path for a remote one, so the path is kept
// only when the host is absent or localhost.
std::optional<fs::path> glib_path(const char* uri) {
  GError* error = nullptr;
  char* host = nullptr;
  char* path = g_filename_from_uri(uri, &host, &error);
  if (error != nullptr) g_error_free(error);
  std::optional<fs::path> result;
  bool local = host == nullptr || std::string_view(host) == "localhost";
  if (path != nullptr && local) result = fs::path(path);
  g_free(path);
  g_free(host);
  return result;
}

TEST(LaunchFiles, FileUrisBecomeThePathsGlibReads) {
  for (const char* uri :
       {"file:///a%20b/c.qvproject", "file://localhost/show/Gala%202026.qvproject",
        "file:///Shows/%C3%A9t%C3%A9.qvproject", "file:///a/b%3Fc",
        "FILE:///upper/scheme.qvproject", "file:/single/slash.qvproject"}) {
    auto ours = path_from_file_uri(uri);
    // Two empty optionals compare equal, so without this a URI refused by both readers would pass.
    ASSERT_TRUE(ours.has_value()) << uri;
    EXPECT_EQ(ours, glib_path(uri)) << uri;
  }
}

TEST(LaunchFiles, OtherHostsSchemesRelativeAndMalformedUrisAreSkipped) {
  for (const char* uri :
       {"file://server/share/a.qvproject", "http://localhost/a.qvproject", "a.qvproject",
        "/plain/path.qvproject", "file:relative/a.qvproject", "file://", "file:///a%2",
        "file:///a%zz", "file:///a%00b", "file:///a%2Fb", "file:///a#frag", ""}) {
    EXPECT_FALSE(path_from_file_uri(uri).has_value()) << uri;
  }
}

TEST(LaunchFiles, TheLastQueuedFileWinsElseAnExistingRegularArgument) {
  auto dir = fs::path(::testing::TempDir()) / ("qv-launch-" + std::to_string(getpid()));
  fs::create_directories(dir);
  auto file = dir / "show.qvproject";
  std::ofstream(file) << "<Project/>";

  EXPECT_EQ(take_startup_file(file), file);
  EXPECT_EQ(take_startup_file(dir), std::nullopt);  // a folder
  EXPECT_EQ(take_startup_file(dir / "missing.qvproject"), std::nullopt);
  EXPECT_EQ(take_startup_file(std::nullopt), std::nullopt);

  // Queued after the argument checks, because a waiting file goes ahead of the argument.
  queue_opened_file("/first.qvproject");
  queue_opened_file("/second.qvproject");
  EXPECT_EQ(take_startup_file(file), fs::path("/second.qvproject"));
}

}  // namespace
}  // namespace qv::app
