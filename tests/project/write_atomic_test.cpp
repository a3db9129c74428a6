#include "project/write_atomic.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "project/temp_dir.h"

namespace qv::project {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(WriteAtomic, TemporaryNameReplacesTheExtension) {
  struct Case {
    const char* target;
    const char* temp;
  };
  const Case cases[] = {
      {"/shows/Gala.qvproject", "/shows/Gala.tmp"},
      {"/shows/Gala.final.qvproject", "/shows/Gala.final.tmp"},
      {"/shows/Gala", "/shows/Gala.tmp"},
      {"/shows/.hidden", "/shows/.hidden.tmp"},
      {"/shows/Gala.", "/shows/Gala.tmp"},
      // Never written in place: a target that already ends in tmp gets its own.
      {"/shows/Gala.tmp", "/shows/Gala.tmp.tmp"},
      {"settings.ron", "settings.tmp"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(temp_path_for(c.target), std::filesystem::path(c.temp)) << c.target;
  }
}

TEST(WriteAtomic, ReplacesTheTargetAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto target = dir / "Gala.qvproject";
  write_file(target, "old");
  write_file(dir / "Gala.tmp", "stale leftover from a failed save");
  ASSERT_TRUE(write_atomic(target, "new contents", FileAccess::shared));
  EXPECT_EQ(read_file(target), "new contents");
  EXPECT_FALSE(std::filesystem::exists(dir / "Gala.tmp"));
}

TEST(WriteAtomic, TargetEndingInTmpIsReplacedThroughADistinctFile) {
  TempDir dir;
  const auto target = dir / "Gala.tmp";
  write_file(target, "old");
  ASSERT_TRUE(write_atomic(target, "new", FileAccess::shared));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / "Gala.tmp.tmp"));
}

TEST(WriteAtomic, SymlinkPlantedAtTheTemporaryNameIsNotWrittenThrough) {
  TempDir dir;
  const auto victim = dir / "victim.txt";
  write_file(victim, "precious");
  std::filesystem::create_symlink(victim, dir / "Gala.tmp");
  ASSERT_TRUE(write_atomic(dir / "Gala.qvproject", "show", FileAccess::shared));
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_EQ(read_file(dir / "Gala.qvproject"), "show");
}

TEST(WriteAtomic, FolderThatIsAFileFailsWithoutCreatingAnything) {
  TempDir dir;
  write_file(dir / "not-a-folder", "x");
  auto result = write_atomic(dir / "not-a-folder" / "Gala.qvproject", "show", FileAccess::shared);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), std::errc::not_a_directory);
}

TEST(WriteAtomic, FailureBeforeTheRenameLeavesTheOldFileIntact) {
  TempDir dir;
  const auto target = dir / "Gala.qvproject";
  write_file(target, "old show");
  // A folder in the way of the temporary file: it can be neither removed nor
  // created.
  std::filesystem::create_directory(dir / "Gala.tmp");
  write_file(dir / "Gala.tmp" / "keep", "x");
  EXPECT_FALSE(write_atomic(target, "new show", FileAccess::shared));
  EXPECT_EQ(read_file(target), "old show");
}

TEST(WriteAtomic, OwnerOnlyFilesAreNotReadableByOthers) {
  TempDir dir;
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(write_atomic(dir / "settings.ron", "secret", FileAccess::owner_only));
  ASSERT_TRUE(write_atomic(dir / "Gala.qvproject", "show", FileAccess::shared));
  ::umask(old_mask);
  struct stat info {};
  ASSERT_EQ(::stat((dir / "settings.ron").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "Gala.qvproject").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

}  // namespace
}  // namespace qv::project
