#include "platform/log.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qv::log {
namespace {

TEST(Log, CaptureSeesMessageLevelAndFieldsFromAnyThread) {
  Capture capture;
  std::thread([] { warn("wma open failed", {{"path", "/a b.wma"}, {"error", "bad"}}); }).join();
  info("unrelated", {{"count", 3}});
  auto found = capture.find("wma open failed");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].level, Level::warn);
  EXPECT_EQ(found[0].field("path"), "/a b.wma");
  EXPECT_EQ(found[0].field("error"), "bad");
  EXPECT_EQ(found[0].field("missing"), "");
  EXPECT_EQ(capture.find("unrelated")[0].field("count"), "3");
}

TEST(Log, CaptureEndsWithItsScopeAndRecordsBelowTheStderrLevel) {
  { Capture gone; }
  Capture capture;
  debug("quiet detail");
  EXPECT_TRUE(capture.contains("quiet detail"));
  capture.clear();
  EXPECT_TRUE(capture.records().empty());
}

TEST(Log, FileLogWritesIntoTheFolder) {
  auto folder = std::filesystem::path(::testing::TempDir()) / "qv-log-test";
  std::filesystem::remove_all(folder);
  ASSERT_TRUE(install_file_log(folder));
  error("written to file");
  EXPECT_FALSE(std::filesystem::is_empty(folder));
}

}  // namespace
}  // namespace qv::log
