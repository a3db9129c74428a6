/*
 * Runs SettingsFile against real files in a temporary data folder and checks what load() returns,
 * what save() leaves on disk and what both write to the log. Loading never fails for the caller
 * here: a missing or broken file gives the defaults, and the captured log tells the cases apart. A
 * failed save must leave the previous file as it was. The fixture sets XDG_DATA_HOME before a test
 * calls in_user_data(), so that order matters.
 */
#include "project/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/log.h"
#include "project/settings_ops.h"
#include "project/temp_dir.h"

namespace qv::project {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Every test gets its own data folder; the user's real one is never touched.
class SettingsFileTest : public ::testing::Test {
 protected:
  // The old value is copied into a string because the pointer from getenv may not survive the
  // setenv that follows. Members are built before this body runs, so data_ already exists here.
  SettingsFileTest() {
    if (const char* old = std::getenv("XDG_DATA_HOME")) old_data_home_ = old;
    ::setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
  }
  // An unset variable is not the same as an empty one, so the two cases are restored differently.
  // Without this, later tests in the process would still point at the removed folder.
  ~SettingsFileTest() override {
    if (old_data_home_) {
      ::setenv("XDG_DATA_HOME", old_data_home_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }

  // Must stay the same folder that in_user_data() picks below the data home, or the tests would
  // look at files the code never touches.
  std::filesystem::path folder() const { return data_ / "quorvelle"; }
  std::filesystem::path file() const { return folder() / "settings.ron"; }

  std::optional<std::string> old_data_home_;
  TempDir data_;
  log::Capture log_;
};

TEST_F(SettingsFileTest, FirstStartGivesDefaultsAndCreatesOnlyTheFolder) {
  SettingsFile settings = SettingsFile::in_user_data();
  EXPECT_EQ(settings.load(), Settings{});
  EXPECT_TRUE(std::filesystem::is_directory(folder()));
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_TRUE(log_.contains("no settings found"));
}

TEST_F(SettingsFileTest, SavedSettingsLoadBackAndOnlyTheOwnerCanReadThem) {
  SettingsFile settings = SettingsFile::in_user_data();
  Settings s;
  s.remote_password = "hunter2";
  s.server_port = 8080;
  settings.save(s);
  EXPECT_TRUE(log_.contains("settings saved"));
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  // 0077 masks the permission bits of group and others. Mode 0600 gives 0, while 0644 would leave
  // 044 and fail.
  EXPECT_EQ(info.st_mode & 0077, 0u);

  // A new object does the loading, so the values can only come from the file.
  EXPECT_EQ(SettingsFile::in_user_data().load(), s);
  EXPECT_TRUE(log_.contains("settings loaded"));
  for (const log::Record& record : log_.records()) {
    EXPECT_EQ(record.message.find("hunter2"), std::string::npos);
    for (const auto& [key, value] : record.fields)
      EXPECT_EQ(value.find("hunter2"), std::string::npos);
  }
}

TEST_F(SettingsFileTest, UnreadableFileGivesDefaultsAndIsKeptAsideBeforeTheFirstSave) {
  std::filesystem::create_directories(folder());
  const std::string broken = "(\n    dark_mode: maybe,\n)";
  write_file(file(), broken);
  // An older .bad file is already there, to show that the new broken file replaces it and does not
  // fail on the taken name.
  write_file(folder() / "settings.ron.bad", "an older bad file");

  SettingsFile settings = SettingsFile::in_user_data();
  Settings s = settings.load();
  EXPECT_EQ(s, Settings{});
  auto warnings = log_.find("settings file did not read");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, log::Level::warn);
  // The position is line and column, both from 1: four blanks, "dark_mode:" and one more blank
  // fill 15 columns, so "maybe" starts at 2:16.
  EXPECT_EQ(warnings[0].field("error").rfind("2:16: ", 0), 0u) << warnings[0].field("error");
  EXPECT_TRUE(log_.contains("no settings found"));
  EXPECT_EQ(read_file(file()), broken);  // loading writes nothing

  // The save has to go through the object that did the failed load, since that one moves the
  // broken file aside before it writes.
  toggle_dark_mode(s, [&](const Settings& now) { settings.save(now); });
  EXPECT_EQ(read_file(folder() / "settings.ron.bad"), broken);
  EXPECT_TRUE(SettingsFile::in_user_data().load().dark_mode);

  // Only the file that did not read goes aside, not the good one saved since.
  toggle_dark_mode(s, [&](const Settings& now) { settings.save(now); });
  EXPECT_EQ(read_file(folder() / "settings.ron.bad"), broken);
}

TEST_F(SettingsFileTest, BadInputsAllFallBackToTheDefaults) {
  std::filesystem::create_directories(folder());
  // Nesting deeper than the reader allows, a string that never closes, an enum name in the wrong
  // case, and bytes that are not UTF-8.
  const std::string inputs[] = {
      "(\n    deep: " + std::string(200, '[') + std::string(200, ']') + ",\n)",
      "(\n    remote_password: \"never closed,\n)",
      "(\n    ui_size: normal,\n)",
      "(\n    dark_mode: false,\n    \xff\xfe\n)",
  };
  for (const std::string& input : inputs) {
    write_file(file(), input);
    // Cleared on each round, so every input has to produce its own messages.
    log_.clear();
    EXPECT_EQ(SettingsFile::in_user_data().load(), Settings{});
    EXPECT_TRUE(log_.contains("settings file did not read"));
    EXPECT_TRUE(log_.contains("no settings found"));
  }
}

TEST_F(SettingsFileTest, VanishedRecentProjectsArePrunedOnLoadAndDroppedByTheNextSave) {
  TempDir shows;
  write_file(shows / "kept.qvproject", "");
  std::filesystem::create_directory(shows / "folder");
  Settings s;
  // Pruning asks only whether the path exists. The empty file and even the folder stay, and only
  // the missing one goes.
  s.recent_projects = {shows / "gone.qvproject", shows / "kept.qvproject", shows / "folder"};
  SettingsFile settings = SettingsFile::in_user_data();
  settings.save(s);

  Settings loaded = settings.load();
  EXPECT_EQ(loaded.recent_projects,
            (std::vector<std::filesystem::path>{shows / "kept.qvproject", shows / "folder"}));
  // Loading prunes the list in memory only, so the file still names the missing project until the
  // next save.
  EXPECT_NE(read_file(file()).find("gone.qvproject"), std::string::npos);
  settings.save(loaded);
  EXPECT_EQ(read_file(file()).find("gone.qvproject"), std::string::npos);
}

TEST_F(SettingsFileTest, PathThatIsNotUtf8LeavesTheFileUntouched) {
  SettingsFile settings = SettingsFile::in_user_data();
  settings.save(Settings{});
  const std::string before = read_file(file());
  Settings s;
  // Changed as well, so that a write that left out only the bad path would show up in the
  // comparison below.
  s.dark_mode = true;
  s.recent_projects = {"/shows/\xff.qvproject"};
  settings.save(s);
  EXPECT_TRUE(log_.contains("failed to serialize settings"));
  EXPECT_EQ(read_file(file()), before);
}

TEST_F(SettingsFileTest, NoUsableFolderMeansNoPath) {
  // A plain file takes the folder's name, so the folder cannot be created and there is no path to
  // load from or save to.
  write_file(data_ / "quorvelle", "a file where the folder should be");
  SettingsFile settings = SettingsFile::in_user_data();
  EXPECT_FALSE(settings.path());
  EXPECT_EQ(settings.load(), Settings{});
  settings.save(Settings{});
  EXPECT_TRUE(log_.contains("no settings path"));

  SettingsFile nowhere(std::nullopt);
  nowhere.save(Settings{});
  // One message from each of the two saves. The load without a path does not log this one.
  EXPECT_EQ(log_.find("no settings path").size(), 2u);
}

TEST_F(SettingsFileTest, WriteFailureIsLoggedAndKeepsTheOldFile) {
  SettingsFile settings = SettingsFile::in_user_data();
  settings.save(Settings{});
  const std::string before = read_file(file());
  Settings s;
  s.pad_view = true;
  {
    // The settings text is far longer than 16 bytes, so the write fails partway. The block ends
    // the limit object's life before the checks run.
    testing::FileSizeLimit full(16);
    settings.save(s);
  }
  bool logged = false;
  for (const log::Record& r : log_.records()) {
    // Only the start of the message is compared, since the rest depends on the system error. The
    // failure is logged at info level.
    if (r.message.rfind("error saving settings: ", 0) == 0 && r.level == log::Level::info)
      logged = true;
  }
  EXPECT_TRUE(logged);
  EXPECT_EQ(read_file(file()), before);
}

}  // namespace
}  // namespace qv::project
