/*
 * Runs real saves in a fresh folder per test and checks what the target holds, which names are
 * left beside it and which error comes back. Failures are provoked from outside write_atomic: an
 * fsync override switched by a flag, a file size limit, links and folders in awkward places, and a
 * child process killed while writing. The flag, the limit and the umask belong to the whole
 * process, so they have to be put back before other tests run.
 */
#include "project/write_atomic.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/log.h"
#include "project/project_file.h"
#include "project/temp_dir.h"

namespace {
// Set by a test to make every fsync of a folder fail, as on a file system
// that reports an I/O error after the rename.
std::atomic<bool> g_fail_folder_sync{false};
}  // namespace

// Replaces the C library's fsync for this test program only.
extern "C" int fsync(int fd) {
  // Only a descriptor open on a folder fails. Flushing a regular file still reaches the real
  // fsync, so a save gets past its data and meets the error at its folder.
  if (g_fail_folder_sync.load()) {
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
      errno = EIO;
      return -1;
    }
  }
  using Fsync = int (*)(int);
  // RTLD_NEXT finds the next definition after this one, which is the C library's. Calling fsync by
  // name here would recurse without end.
  static const auto real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  return real(fd);
}

namespace qv::project {
namespace {

using testing::FileSizeLimit;
using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

using Names = std::vector<std::string>;

// Permission bits with setuid, setgid and sticky, without the file type. stat follows links, so
// for a link this is the mode of the file behind it. If stat fails the test is marked failed and
// the zeroed struct gives 0.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(WriteAtomic, ReplacesTheTargetAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto target = dir / "Gala.qvproject";
  write_file(target, "old");
  ASSERT_TRUE(write_atomic(target, "new contents", FileAccess::shared));
  EXPECT_EQ(read_file(target), "new contents");
  // The whole listing is compared, so a temporary file left under any name fails the test.
  EXPECT_EQ(names_in(dir.path()), Names{"Gala.qvproject"});
}

TEST(WriteAtomic, UsersFilesWithTemporaryLookingNamesAreLeftAlone) {
  TempDir dir;
  write_file(dir / "Gala.tmp", "my notes");
  write_file(dir / "Gala.qvproject.tmp", "more notes");
  ASSERT_TRUE(write_atomic(dir / "Gala.qvproject", "show", FileAccess::shared));
  EXPECT_EQ(read_file(dir / "Gala.tmp"), "my notes");
  EXPECT_EQ(read_file(dir / "Gala.qvproject.tmp"), "more notes");
  EXPECT_EQ(names_in(dir.path()), (Names{"Gala.qvproject", "Gala.qvproject.tmp", "Gala.tmp"}));
}

// A temporary name made by swapping the extension for .tmp would be the target itself here, and
// writing it would destroy the old contents before the new ones were complete.
TEST(WriteAtomic, TargetEndingInTmpIsReplacedThroughADistinctFile) {
  TempDir dir;
  const auto target = dir / "Gala.tmp";
  write_file(target, "old");
  ASSERT_TRUE(write_atomic(target, "new", FileAccess::shared));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(names_in(dir.path()), Names{"Gala.tmp"});
}

// Opening the planted name for writing in the ordinary way would follow the link and overwrite
// victim.txt.
TEST(WriteAtomic, SymlinkPlantedAtTheTemporaryNameIsNotWrittenThrough) {
  TempDir dir;
  const auto victim = dir / "victim.txt";
  write_file(victim, "precious");
  std::filesystem::create_symlink(victim, dir / "Gala.tmp");
  ASSERT_TRUE(write_atomic(dir / "Gala.qvproject", "show", FileAccess::shared));
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_EQ(read_file(dir / "Gala.qvproject"), "show");
}

TEST(WriteAtomic, SymlinkedTargetIsSavedThroughAndTheLinkStays) {
  TempDir dir;
  std::filesystem::create_directory(dir / "real");
  std::filesystem::create_directory(dir / "links");
  write_file(dir / "real" / "Gala.qvproject", "old");
  // A relative link to a relative link: both are followed from their own
  // folders.
  std::filesystem::create_symlink("../real/Gala.qvproject", dir / "links" / "one");
  // The chain is links/Gala.qvproject to links/one to links/../real/Gala.qvproject. Resolving
  // either text from the working directory would miss the file.
  std::filesystem::create_symlink("one", dir / "links" / "Gala.qvproject");
  ASSERT_TRUE(write_atomic(dir / "links" / "Gala.qvproject", "new", FileAccess::shared));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "links" / "Gala.qvproject"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "links" / "one"));
  EXPECT_EQ(read_file(dir / "real" / "Gala.qvproject"), "new");
  // Both folders are listed because a temporary file could be left beside the link as well as
  // beside the real file.
  EXPECT_EQ(names_in(dir / "links"), (Names{"Gala.qvproject", "one"}));
  EXPECT_EQ(names_in(dir / "real"), Names{"Gala.qvproject"});
}

// The link's destination does not exist yet, so resolving the path must not depend on finding a
// file at its end.
TEST(WriteAtomic, DanglingSymlinkCreatesItsTarget) {
  TempDir dir;
  std::filesystem::create_symlink("made.qvproject", dir / "link.qvproject");
  ASSERT_TRUE(write_atomic(dir / "link.qvproject", "show", FileAccess::shared));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.qvproject"));
  EXPECT_EQ(read_file(dir / "made.qvproject"), "show");
}

TEST(WriteAtomic, SymlinkLoopFails) {
  TempDir dir;
  std::filesystem::create_symlink("b", dir / "a");
  std::filesystem::create_symlink("a", dir / "b");
  auto result = write_atomic(dir / "a", "show", FileAccess::shared);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), std::errc::too_many_symbolic_link_levels);
}

TEST(WriteAtomic, ReplacedFileKeepsItsMode) {
  TempDir dir;
  // 0444 shows that a read-only file can be replaced, since a rename needs write permission on the
  // folder and not on the file. 0664 has a group write bit that a umask of 022 would strip, giving
  // 0644, so the mode cannot be left to file creation alone.
  for (mode_t mode : {0444u, 0640u, 0600u, 0664u}) {
    const auto target = dir / "Gala.qvproject";
    write_file(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    ASSERT_TRUE(write_atomic(target, "new", FileAccess::shared));
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(mode_of(target), mode) << std::oct << mode;
    // Without this the next round's write_file could not open the read-only file left by the 0444
    // round.
    std::filesystem::remove(target);
  }
}

TEST(WriteAtomic, FolderThatIsAFileFailsWithoutCreatingAnything) {
  TempDir dir;
  write_file(dir / "not-a-folder", "x");
  auto result = write_atomic(dir / "not-a-folder" / "Gala.qvproject", "show", FileAccess::shared);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), std::errc::not_a_directory);
  EXPECT_EQ(names_in(dir.path()), Names{"not-a-folder"});
}

TEST(WriteAtomic, FullDiskLeavesTheOldFileAndNoTemporaryFile) {
  TempDir dir;
  const auto target = dir / "Gala.qvproject";
  write_file(target, "old show");
  std::expected<void, std::error_code> result;
  {
    // 16 of the 100 bytes fit, so the save can fail with part of its data already written. The
    // inner scope lifts the limit before the checks, as it covers every file this process writes.
    FileSizeLimit full(16);
    result = write_atomic(target, std::string(100, 'x'), FileAccess::shared);
  }
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), std::errc::file_too_large);
  EXPECT_EQ(read_file(target), "old show");
  EXPECT_EQ(names_in(dir.path()), Names{"Gala.qvproject"});
}

TEST(WriteAtomic, FailedRenameLeavesNoTemporaryFile) {
  TempDir dir;
  // A folder with something in it cannot be replaced by a file.
  std::filesystem::create_directory(dir / "Gala.qvproject");
  write_file(dir / "Gala.qvproject" / "keep", "x");
  // The error comes at the rename, when the temporary file is already complete, so this covers
  // cleaning up at the last step.
  EXPECT_FALSE(write_atomic(dir / "Gala.qvproject", "new show", FileAccess::shared));
  EXPECT_EQ(names_in(dir.path()), Names{"Gala.qvproject"});
  EXPECT_EQ(read_file(dir / "Gala.qvproject" / "keep"), "x");
}

// Once the rename is done the new contents are in place, and reporting a failure would wrongly
// suggest that the old file is still there. The caller therefore gets success and the doubt goes
// to the log.
TEST(WriteAtomic, FolderFlushFailureAfterTheRenameIsAWarningNotAFailure) {
  TempDir dir;
  const auto target = dir / "Gala.qvproject";
  write_file(target, "old");
  log::Capture log;
  g_fail_folder_sync = true;
  auto result = write_atomic(target, "new", FileAccess::shared);
  g_fail_folder_sync = false;
  EXPECT_TRUE(result);
  EXPECT_EQ(read_file(target), "new");
  auto warnings = log.find("saved file may not survive a power cut: its folder was not flushed");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, log::Level::warn);
  EXPECT_EQ(warnings[0].field("path"), target.string());
  // EIO is the errno set by the fsync override above, so the log must carry the system's own error
  // through unchanged.
  EXPECT_EQ(warnings[0].field("error"), std::error_code(EIO, std::system_category()).message());
}

TEST(WriteAtomic, OwnerOnlyFilesAreNotReadableByOthers) {
  TempDir dir;
  // A fixed umask makes the expected modes independent of who runs the tests: 0666 without 022 is
  // 0644. settings.ron starts at 0644 and must end at 0600, so owner_only takes precedence over
  // keeping the mode of a replaced file.
  const mode_t old_mask = ::umask(022);
  write_file(dir / "settings.ron", "readable by all before");
  ::chmod((dir / "settings.ron").c_str(), 0644);
  ASSERT_TRUE(write_atomic(dir / "settings.ron", "secret", FileAccess::owner_only));
  ASSERT_TRUE(write_atomic(dir / "Gala.qvproject", "show", FileAccess::shared));
  ::umask(old_mask);
  EXPECT_EQ(mode_of(dir / "settings.ron"), 0600u);
  EXPECT_EQ(mode_of(dir / "Gala.qvproject"), 0644u);
}

// Saves `bytes` to `target` in a child process that is killed with SIGKILL
// once the first megabyte is written: its file size limit stops the next
// write, and the signal that brings kills it on the spot, mid-write, as
// kill -9 would. The exit status the parent saw.
int save_killed_mid_write(const std::filesystem::path& target, std::string_view bytes) {
  // The child leaves through _exit so that it does not run the parent's exit handlers or flush its
  // copied output buffers. If the save were to finish, the parent would see a normal exit instead
  // of a signal, which the caller checks for.
  const pid_t child = ::fork();
  if (child == 0) {
    // Left to its default action, SIGXFSZ would end the process too, but the status would name
    // that signal and not SIGKILL.
    std::signal(SIGXFSZ, [](int) { ::kill(::getpid(), SIGKILL); });
    const rlimit limit{1 << 20, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    (void)write_atomic(target, bytes, FileAccess::shared);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

// Finds the marker anywhere in a name, so it is looser than the rule for what a save may remove
// and also matches look-alikes.
std::vector<std::string> leftovers_in(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  for (const std::string& name : names_in(folder)) {
    if (name.find(".qvsave-") != std::string::npos) found.push_back(name);
  }
  return found;
}

// What a killed save leaves is removed by the next save of that file, and
// by opening it; nothing else is: not a look-alike name, not another file's
// leftover, not a link, not a save still being written.
TEST(WriteAtomic, AKilledSavesLeftoverIsRemovedByTheNextSaveOrOpenAndNothingElse) {
  for (const bool by_open : {false, true}) {
    SCOPED_TRACE(by_open ? "open" : "save");
    TempDir dir;
    const auto target = dir / "Gala.qvproject";
    ASSERT_TRUE(save_project(model::Project{}, target));
    // Both rounds end by comparing with these bytes. The save round writes another default
    // project, so its result must be identical.
    const std::string saved = read_file(target);

    // 4 MiB against a limit of 1 MiB: the leftover stops at exactly 1048576 bytes and the rename
    // is not reached, so the target keeps its contents.
    const int status = save_killed_mid_write(target, std::string(4 << 20, 'x'));
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // Taken before the look-alikes are planted, as leftovers_in would count those too.
    const std::vector<std::string> left = leftovers_in(dir.path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(std::filesystem::file_size(dir / left[0]), 1u << 20);
    EXPECT_EQ(read_file(target), saved);

    const std::string hex24 = "0123456789abcdef01234567";
    // A leftover's name is a dot, the target's name, ".qvsave-" and exactly 24 lower-case hex
    // digits. Each entry departs from that: substr(1) leaves 23 digits and the added "0" makes 25.
    const Names others = {
        ".Gala.qvproject.qvsave-" + hex24.substr(1),        // one digit short
        ".Gala.qvproject.qvsave-" + hex24 + "0",            // one too many
        ".Gala.qvproject.qvsave-0123456789ABCDEF01234567",  // not our digits
        ".Gala.qvproject.qvsave-" + hex24 + ".bak",         // the user's copy
        "Gala.qvproject.qvsave-" + hex24,                   // not hidden
        ".Other.qvproject.qvsave-" + hex24,                 // another file's
        ".Gala.qvproject.tmp",
    };
    for (const std::string& name : others) write_file(dir / name, "not ours to remove");
    write_file(dir / "victim", "linked to");
    // The link and the folder below have names that fit the pattern exactly, so only their file
    // type can save them from removal.
    const std::string link = ".Gala.qvproject.qvsave-aaaaaaaaaaaaaaaaaaaaaaaa";
    std::filesystem::create_symlink("victim", dir / link);
    const std::string folder = ".Gala.qvproject.qvsave-bbbbbbbbbbbbbbbbbbbbbbbb";
    std::filesystem::create_directory(dir / folder);
    // A save in progress in another process holds its file locked.
    const std::string live = ".Gala.qvproject.qvsave-cccccccccccccccccccccccc";
    write_file(dir / live, "being written");
    // Opened before the fork so that the child inherits it. An flock belongs to the open file
    // description, which both processes share, so the parent's close does not release the lock the
    // child takes.
    const int live_fd = ::open((dir / live).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live_fd, 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
      ::flock(live_fd, LOCK_EX);
      ::pause();
      ::_exit(0);
    }
    ::close(live_fd);
    // The holder has its lock once ours can no longer be had.
    for (int i = 0; i < 500; ++i) {
      // A fresh open has its own description and so competes with the holder's lock. If the probe
      // gets the lock, closing it gives the lock up again before the next try. The wait is at most
      // about 500 times 2 ms, one second.
      const int probe = ::open((dir / live).c_str(), O_RDONLY | O_CLOEXEC);
      const bool held = ::flock(probe, LOCK_EX | LOCK_NB) != 0;
      ::close(probe);
      if (held) break;
      ::usleep(2000);
    }

    log::Capture log;
    // The holder is killed only after this step. Were it to die sooner, its lock would go with it
    // and the live file would look like an abandoned one.
    if (by_open) {
      ASSERT_TRUE(load_project(target));
    } else {
      ASSERT_TRUE(save_project(model::Project{}, target));
    }
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);

    EXPECT_FALSE(std::filesystem::exists(dir / left[0]));
    const auto removed = log.find("removed the leftover of an interrupted save");
    // Exactly one removal is logged, so a second file cleared away by mistake would show here as
    // well.
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].field("path"), (dir / left[0]).string());
    for (const std::string& name : others)
      EXPECT_EQ(read_file(dir / name), "not ours to remove") << name;
    // is_symlink looks at the link itself, and the victim is read separately to show that nothing
    // was done through it.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / link));
    EXPECT_EQ(read_file(dir / "victim"), "linked to");
    EXPECT_TRUE(std::filesystem::is_directory(dir / folder));
    EXPECT_EQ(read_file(dir / live), "being written");
    EXPECT_EQ(read_file(target), saved);
  }
}

}  // namespace
}  // namespace qv::project
