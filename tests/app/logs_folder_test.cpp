/*
 * Tests where the log folder is made and how it is opened, driving the code through its
 * environment. XDG_DATA_HOME picks the folder, PATH picks which xdg-open is found, and a log
 * capture shows the error. Each variable must be set before the call that reads it, and ScopedEnv
 * undoes the changes in reverse order at the end of the test.
 */
#include "app/logs_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/log.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // The name is kept as a pointer, so it must outlive this object, as a string literal does.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

fs::path scratch(const std::string& name) {
  auto dir = fs::path(::testing::TempDir()) / ("qv-logs-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

TEST(LogsFolder, IsMadeInTheDataFolderWithItsParents) {
  auto data = scratch("dir") / "deep" / "data";
  ScopedEnv xdg("XDG_DATA_HOME", data.string());
  EXPECT_EQ(log_dir(), data / "quorvelle" / "logs");
  EXPECT_TRUE(fs::is_directory(data / "quorvelle" / "logs"));
  // A relative data folder is not used, and the empty HOME leaves nothing to fall back on.
  ScopedEnv relative("XDG_DATA_HOME", "relative/data");
  ScopedEnv no_home("HOME", "");
  EXPECT_EQ(log_dir(), std::nullopt);
}

TEST(LogsFolder, OpensWithXdgOpenGivenTheFolderAsItsOnlyArgument) {
  auto dir = scratch("open");
  auto bin = dir / "bin";
  fs::create_directories(bin);
  auto args = dir / "args.txt";
  {
    std::ofstream script(bin / "xdg-open");
    // printf repeats its format for each argument, so one path gives 1|path| and a path split at
    // its spaces would raise the count.
    script << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" << args.string() << "'\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  ScopedEnv xdg("XDG_DATA_HOME", (dir / "data with space;$x").string());
  ScopedEnv path("PATH", bin.string());
  log::Capture capture;
  open_logs_folder();
  for (int i = 0; i < 200 && !fs::exists(args); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The shell creates the output file before printf fills it, so seeing the file is not yet enough
  // to read it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::ifstream in(args);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "1|" + (dir / "data with space;$x" / "quorvelle" / "logs").string() + "|");
  EXPECT_FALSE(capture.contains("failed to open logs folder: No such file or directory"));
}

TEST(LogsFolder, AMissingOpenerIsLoggedAsAnError) {
  auto dir = scratch("missing");
  ScopedEnv xdg("XDG_DATA_HOME", (dir / "data").string());
  ScopedEnv path("PATH", (dir / "nothing-here").string());
  log::Capture capture;
  open_logs_folder();
  auto found = capture.find("failed to open logs folder: No such file or directory");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].level, log::Level::error);
}

}  // namespace
}  // namespace qv::app
