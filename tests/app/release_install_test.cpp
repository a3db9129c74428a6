/*
 * Exercises an update from the announced file name to the relaunched program: the name and
 * location checks, the verified download, unpacking beside the install tree, the renames that swap
 * the trees, and the restart. Real tar, bsdtar, openssl and Python make the archives and
 * signatures, and a local server delivers the release. The download code finds that server through
 * QUORVELLE_SERVER_URL and its temporary folder through TMPDIR, so both are set before a download
 * starts. The swap takes its rename function as a parameter, which lets the tests fail a chosen
 * step.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/update/install_paths.h"
#include "app/update/install_swap.h"
#include "app/update/release_crypto.h"
#include "app/update/release_download.h"
#include "app/update/update_install.h"
#include "real_component.h"
#include "release_server.h"
#include "release_signing.h"

extern char** environ;

namespace qv::app::update {
namespace {

namespace fs = std::filesystem;

fs::path fresh_dir(const std::string& name) {
  auto dir =
      fs::path(::testing::TempDir()) / ("qv-install-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void write_file(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  // Set after the file is made, so the umask does not narrow the mode.
  fs::permissions(path, mode);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs `command` in a shell; QV_REQUIRE_REAL-style callers check the result.
bool shell(const std::string& command) {
  return test::run_command(command + " 2>&1").first == 0;
}

// An install tree with an old program and a marker of its own.
fs::path make_tree(const fs::path& at) {
  write_file(at / "bin" / "quorvelle", "#!/bin/sh\nexit 0\n", fs::perms(0755));
  write_file(at / "share" / "quorvelle" / "old.txt", "old");
  return at;
}

TEST(UpdatePaths, PlainFileNamesOnly) {
  struct Case {
    std::string name;
    bool plain;
  };
  // A name may be 255 bytes long, the usual limit for one path component on Linux. The case with a
  // zero byte gives its length, since the literal alone would end at the a. A backslash is refused
  // although Linux allows it in names, while blanks and quotes are accepted.
  const Case cases[] = {
      {"quorvelle-2026.09.01-linux-x86_64.tar.gz", true},
      {std::string(255, 'a'), true},
      {std::string(256, 'a'), false},
      {"", false},
      {".", false},
      {"..", false},
      {".hidden", false},
      {"../evil", false},
      {"a/b", false},
      {"a\\b", false},
      {std::string("a\0b", 3), false},
      {"/etc/passwd", false},
      {"name with space 'quote'.tar.gz", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_plain_file_name(c.name), c.plain) << c.name;
}

TEST(UpdatePaths, PackagedInstallsAndInstallTrees) {
  struct Case {
    std::string program;
    std::string writable;  // the one writable folder
    bool packaged;
  };
  // Anything under /usr counts as packaged even when it can be written to. The path is normalized
  // first, so /usr/../opt is judged as /opt, and whole components are compared, so /usrx is not
  // /usr. Elsewhere the answer depends on the folder that holds the tree: /opt/quorvelle is
  // packaged when /opt is not writable.
  const Case cases[] = {
      {"/usr/bin/quorvelle", "/usr", true},
      {"/usr/local/bin/quorvelle", "/usr/local", true},
      {"/usr/../opt/q/bin/quorvelle", "/opt", false},
      {"/usrx/q/bin/quorvelle", "/usrx", false},
      {"/opt/quorvelle/bin/quorvelle", "/opt", false},
      {"/opt/quorvelle/bin/quorvelle", "/home", true},
      {"/home/me/apps/quorvelle/bin/quorvelle", "/home/me/apps", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_packaged_install(c.program, [&](const fs::path& p) { return p == c.writable; }),
              c.packaged)
        << c.program;
  }
  EXPECT_EQ(install_tree_of("/opt/q u'ote/bin/quorvelle"), fs::path("/opt/q u'ote"));
  // The program must be named quorvelle and sit in a bin folder. /bin/quorvelle has both, but its
  // tree would be the root folder.
  for (const char* outside : {"/opt/q/quorvelle", "/opt/q/bin/other", "/bin/quorvelle", "quorvelle",
                              "/opt/q/sbin/quorvelle"}) {
    EXPECT_EQ(install_tree_of(outside).error(), "running program is not inside an install folder")
        << outside;
  }
}

// Sets TMPDIR for one test, so that download folders are seen.
class TempDirEnv {
 public:
  explicit TempDirEnv(const fs::path& dir) {
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    setenv("TMPDIR", dir.c_str(), 1);
  }
  ~TempDirEnv() {
    if (old_) {
      setenv("TMPDIR", old_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> old_;
};

// Sets up one valid release, served and signed, so that a test can spoil a single field and know
// what caused the failure. The signer is optional because it needs dir_, which exists only once
// SetUp has run.
class ReleaseDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_dir("download");
    fs::create_directories(dir_ / "tmp");
    QV_REQUIRE_REAL(server_.ready(), "the stand-in release service (python3) did not start");
    signer_.emplace(dir_);
    QV_REQUIRE_REAL(signer_->ready(), "openssl could not make an Ed25519 key");
    write_file(server_.root() / "release.tar.gz", std::string(5000, 'r'));
    auto digest = sha256_file(server_.root() / "release.tar.gz");
    ASSERT_TRUE(digest);
    digest_ = *digest;
    // The size matches the 5000 bytes written above, and the signature covers the raw digest
    // bytes, not the hex text. The blank in the version appears as %20 in the route below.
    info_ = {.version_epoch = 1787761719,
             .version_display = "2026.09.01 beta",
             .filename = "q.tar.gz",
             .size = 5000,
             .sha256 = hex(*digest),
             .signature = signer_->sign_openssl(*digest),
             .notes = ""};
    server_.route_file("/api/download/linux/2026.09.01%20beta/q.tar.gz", "release.tar.gz");
    setenv("QUORVELLE_SERVER_URL", server_.base().c_str(), 1);
  }
  void TearDown() override {
    // The earlier value is not put back; later tests in this process see this loopback address.
    setenv("QUORVELLE_SERVER_URL", "http://127.0.0.1:9", 1);
    fs::remove_all(dir_);
  }
  // Tells something only while a TempDirEnv points at this folder, since otherwise downloads go
  // elsewhere.
  std::vector<fs::path> left_in_tmp() const {
    return {fs::directory_iterator(dir_ / "tmp"), fs::directory_iterator()};
  }
  DownloadOptions options() const { return {.public_key = signer_->public_b64()}; }

  fs::path dir_;
  test::ReleaseServer server_;
  std::optional<test::ReleaseSigner> signer_;
  Sha256 digest_{};
  UpdateInfo info_;
};

TEST_F(ReleaseDownload, KeepsAVerifiedReleaseInAPrivateFolderUntilDropped) {
  TempDirEnv tmp(dir_ / "tmp");
  {
    // The release owns its download folder and removes it when destroyed, so the check for
    // leftovers comes after this block. While it lives, only the owner may enter the folder or
    // read and write the archive.
    auto release = download_verified(info_, options());
    ASSERT_TRUE(release) << release.error();
    EXPECT_EQ(read_file(release->archive()), std::string(5000, 'r'));
    EXPECT_EQ(release->archive().parent_path().parent_path(), dir_ / "tmp");
    EXPECT_EQ(fs::status(release->archive().parent_path()).permissions(), fs::perms(0700));
    EXPECT_EQ(fs::status(release->archive()).permissions(), fs::perms(0600));
  }
  EXPECT_TRUE(left_in_tmp().empty());
  // The blank after the name is part of the request line, so a longer path would not match.
  EXPECT_NE(server_.requests().find("GET /api/download/linux/2026.09.01%20beta/q.tar.gz "),
            std::string::npos)
      << server_.requests();
}

TEST_F(ReleaseDownload, EveryFailureNamesItselfAndLeavesNothingBehind) {
  TempDirEnv tmp(dir_ / "tmp");
  auto upper = info_.sha256;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::ifstream in(server_.root() / "release.tar.gz", std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  const std::string good_key = signer_->public_b64();
  struct Case {
    std::string what;
    UpdateInfo info;
    std::string key;
    std::string error;
  };
  // Each case gets its own copy of the valid release, so changes do not add up.
  auto with = [&](auto change) {
    UpdateInfo i = info_;
    change(i);
    return i;
  };
  // The size limit is inclusive: 2 GiB plus one byte is the first size refused. With 4999
  // announced, the 5000 bytes the server sends are one too many. The digest must match as
  // lower-case text, so the same value in capitals is a mismatch, and a key that cannot be read is
  // reported like a missing one.
  const Case cases[] = {
      {"traversal", with([](UpdateInfo& i) { i.filename = "../../evil"; }), good_key,
       "update file name is not a plain file name"},
      {"over 2 GiB", with([](UpdateInfo& i) { i.size = (std::uint64_t{2} << 30) + 1; }), good_key,
       "update larger than 2 GiB"},
      {"longer than announced", with([](UpdateInfo& i) { i.size = 4999; }), good_key,
       "update larger than announced"},
      {"missing", with([](UpdateInfo& i) { i.filename = "other.tar.gz"; }), good_key,
       "HTTP status 404 for url (" + server_.base() +
           "/api/download/linux/2026.09.01%20beta/other.tar.gz)"},
      {"wrong digest", with([](UpdateInfo& i) { i.sha256[3] = i.sha256[3] == '0' ? '1' : '0'; }),
       good_key, "update checksum mismatch"},
      {"upper-case digest", with([&](UpdateInfo& i) { i.sha256 = upper; }), good_key,
       "update checksum mismatch"},
      {"no key", info_, "", "no release public key baked into this build"},
      {"short key", info_, good_key.substr(0, 43), "no release public key baked into this build"},
      {"signed file bytes",
       with([&](UpdateInfo& i) { i.signature = signer_->sign_openssl(bytes); }), good_key,
       "update signature verification failed"},
      {"signature with blanks", with([](UpdateInfo& i) { i.signature += " "; }), good_key,
       "update signature verification failed"},
  };
  for (const auto& c : cases) {
    auto release = download_verified(c.info, {.public_key = c.key});
    ASSERT_FALSE(release) << c.what;
    EXPECT_EQ(release.error(), c.error) << c.what;
    EXPECT_TRUE(left_in_tmp().empty()) << c.what;
  }
  // The bad name was refused before a request went out, not merely when the file was to be saved.
  EXPECT_EQ(server_.requests().find("evil"), std::string::npos);
  EXPECT_TRUE(download_verified(info_, {.public_key = "  " + good_key + "\n"}))
      << "the built-in key may carry blanks";
  EXPECT_TRUE(download_verified(
      with([&](UpdateInfo& i) { i.signature = signer_->sign_python(digest_); }), options()));
}

// Hostile archives from GNU tar and bsdtar: each is refused, nothing lands
// outside <tree>.new, which is gone again, and the tree is untouched.
TEST(SafeUnpack, RefusesHostileArchives) {
  const auto dir = fresh_dir("hostile");
  const auto src = dir / "src";
  fs::create_directories(src / "dir");
  write_file(dir / "evil", "evil");
  write_file(src / "x", "x");
  // tar stores the second name of the same file as a hard link to the first, which the hardlink
  // case builds on.
  fs::create_hard_link(src / "x", src / "inner");
  const auto escape = fs::path("/etc") / ("qv-update-escape-" + std::to_string(getpid()));
  fs::create_directories(dir / "s1");
  fs::create_symlink("/etc", dir / "s1" / "link");
  // Together with s1 this makes a pair: a link to /etc, then a file stored beneath that link.
  // Unpacking that followed the link would write the file into /etc.
  write_file(dir / "s2" / "link" / escape.filename(), "through the link");
  ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0644), 0);
  // 4 MiB of zeros shrink to a few KiB under gzip, far beyond the allowed factor of 4.
  write_file(src / "zeros", std::string(4 << 20, '\0'));
  fs::create_symlink("../../outside", src / "dir" / "up");
  // Each link's text stays inside; followed, "x" leads out through "s".
  fs::create_directories(dir / "chain");
  fs::create_symlink(".", dir / "chain" / "s");
  // As text, s/.. cancels out to the archive's root. Followed, s is already the root, and .. then
  // goes above it.
  fs::create_symlink("s/..", dir / "chain" / "x");
  // l1 and l2 point at each other, so following either one never ends.
  fs::create_symlink("l2", dir / "chain" / "l1");
  fs::create_symlink("l1", dir / "chain" / "l2");
  // A hard link to a link reads its text from another folder.
  fs::create_directories(dir / "hl" / "a" / "b");
  // From a/b the text ../.. stops at the archive's root. Read from h, which lies in the root, the
  // same text climbs two folders above it.
  fs::create_symlink("../..", dir / "hl" / "a" / "b" / "up");
  fs::create_hard_link(dir / "hl" / "a" / "b" / "up", dir / "hl" / "h");

  const std::string d = test::shell_word(dir.string());
  const std::string s = test::shell_word(src.string());
  struct Case {
    std::string archive;
    std::string command;
    std::string error;
  };
  // The -P option keeps leading slashes and .. in stored names, which tar would otherwise strip.
  // bsdtar's -s renames a member while packing, and the hardlink case then copies that archive
  // without ../x, leaving only a link to it. In the reversed chain x arrives before s, so it can
  // be judged only when s is known; the error then names both. The loop is likewise reported at
  // its second link.
  const Case cases[] = {
      {"dotdot.tar", "tar -C " + s + " -cPf " + d + "/dotdot.tar ../evil",
       "update archive rejected: ../evil: path leaves the archive"},
      {"dotdot-bsd.tar",
       "bsdtar -C " + s + " -cPf " + d + "/dotdot-bsd.tar -s ',^x$,dir/../../x,' x",
       "update archive rejected: dir/../../x: path leaves the archive"},
      {"abs.tar", "tar -cPf " + d + "/abs.tar " + test::shell_word((dir / "evil").string()),
       "update archive rejected: " + (dir / "evil").string() + ": absolute path"},
      {"etc-link.tar",
       "tar -cf " + d + "/etc-link.tar -C " + d + "/s1 link -C " + d + "/s2 link/" +
           escape.filename().string(),
       "update archive rejected: link: link target is absolute"},
      {"up-link.tgz", "bsdtar -czf " + d + "/up-link.tgz -C " + s + " dir/up",
       "update archive rejected: dir/up: link leaves the archive"},
      {"hardlink.tar",
       "bsdtar -cf " + d + "/h0.tar -C " + s + " -s ',^x$,../x,' x inner && bsdtar -cf " + d +
           "/hardlink.tar --exclude ../x @" + d + "/h0.tar",
       "update archive rejected: inner: hardlink leaves the archive"},
      {"chain.tar", "tar -cf " + d + "/chain.tar -C " + d + "/chain s x",
       "update archive rejected: x: link leaves the archive"},
      {"chain-reversed.tar", "tar -cf " + d + "/chain-reversed.tar -C " + d + "/chain x s",
       "update archive rejected: x: link leaves the archive (with s)"},
      {"loop.tar", "tar -cf " + d + "/loop.tar -C " + d + "/chain l1 l2",
       "update archive rejected: l1: link leads through too many links (with l2)"},
      {"hardlink-to-link.tar", "tar -cf " + d + "/hardlink-to-link.tar -C " + d + "/hl a/b/up h",
       "update archive rejected: h: hardlink through a link"},
      {"fifo.tar", "bsdtar -cf " + d + "/fifo.tar -C " + s + " x pipe",
       "update archive rejected: pipe: not a file, folder or link"},
      {"bomb.tgz", "tar -C " + s + " -czf " + d + "/bomb.tgz zeros",
       "update archive rejected: zeros: content larger than 4 times the archive"},
  };
  const auto tree = make_tree(dir / "inst" / "quorvelle");
  for (const auto& c : cases) {
    QV_REQUIRE_REAL(shell(c.command), "could not make " + c.archive + " with " + c.command);
    // Placed anew for each archive, because every refused install is expected to have cleared it.
    write_file(tree.string() + ".old", "stale");
    // Stands in for the rename. All members must be checked before the old tree is moved, so a
    // refused archive never gets this far; the return value is an errno.
    auto done = install_release(dir / c.archive, tree, [](const fs::path&, const fs::path&) {
      ADD_FAILURE() << "the swap started";
      return EPERM;
    });
    ASSERT_FALSE(done) << c.archive;
    EXPECT_EQ(done.error(), c.error) << c.archive;
    EXPECT_FALSE(fs::exists(staging_tree(tree))) << c.archive;
    EXPECT_FALSE(fs::exists(backup_tree(tree))) << "stale backups go first: " << c.archive;
    EXPECT_EQ(read_file(tree / "share" / "quorvelle" / "old.txt"), "old");
  }
  EXPECT_FALSE(fs::exists(escape));
  EXPECT_FALSE(fs::exists(dir / "inst" / "evil"));
  EXPECT_FALSE(fs::exists(dir / "inst" / "x"));
  EXPECT_FALSE(fs::exists(dir / "outside"));
  // Listing the whole folder also catches stray files under names the checks above do not know.
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(dir / "inst")) beside.push_back(e.path().filename());
  EXPECT_EQ(beside, std::vector<std::string>{"quorvelle"}) << "nothing beside the tree";
  // Has an effect only if the check above failed, and then keeps the stray file from staying in
  // /etc.
  fs::remove(escape);
  fs::remove_all(dir);
}

// A release tree's archive as tar.gz, made by `tool` (tar or bsdtar).
fs::path release_archive(const fs::path& dir, const std::string& tool, const std::string& program) {
  const auto root = dir / ("release-" + tool);
  fs::remove_all(root);
  // The set-uid bit goes into the archive so that the swap test can see it dropped on unpacking,
  // while the execute bit stays.
  write_file(root / "bin" / "quorvelle", program, fs::perms(0755) | fs::perms::set_uid);
  write_file(root / "share" / "quorvelle" / "new.txt", "new");
  // Climbs out of bin but stays inside the tree, so this link must be accepted, unlike those in
  // the hostile archives.
  fs::create_symlink("../share/quorvelle/new.txt", root / "bin" / "notes");
  const auto archive = dir / ("release-" + tool + ".tar.gz");
  // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns a
  // value.
  EXPECT_TRUE(shell(tool + " -C " + test::shell_word(root.string()) + " -czf " +
                    test::shell_word(archive.string()) + " ."));
  return archive;
}

TEST(InstallRelease, SwapsTheTreeInAndPutsTheOldOneBackWhenTheSecondRenameFails) {
  const auto dir = fresh_dir("swap");
  for (const std::string tool : {"tar", "bsdtar"}) {
    const auto archive = release_archive(dir, tool, "#!/bin/sh\necho new\n");
    const auto tree = make_tree(dir / tool / "quorvelle");
    // A staging folder left by an earlier attempt must not stop the install.
    write_file(staging_tree(tree) / "stale", "stale");
    ASSERT_TRUE(install_release(archive, tree)) << tool;
    EXPECT_EQ(read_file(tree / "share" / "quorvelle" / "new.txt"), "new") << tool;
    EXPECT_FALSE(fs::exists(tree / "share" / "quorvelle" / "old.txt")) << tool;
    // Read through the link, which shows that it was unpacked and still resolves after the tree
    // has moved to its final name.
    EXPECT_EQ(read_file(tree / "bin" / "notes"), "new") << tool;
    const auto mode = fs::status(tree / "bin" / "quorvelle").permissions();
    EXPECT_EQ(mode & fs::perms::set_uid, fs::perms::none) << tool;
    EXPECT_NE(mode & fs::perms::owner_exec, fs::perms::none) << tool;
    EXPECT_FALSE(fs::exists(staging_tree(tree)));
    EXPECT_FALSE(fs::exists(backup_tree(tree)));
  }

  const auto archive = release_archive(dir, "tar", "#!/bin/sh\necho new\n");
  const auto tree = make_tree(dir / "failing" / "quorvelle");
  int calls = 0;
  // The first rename moves the old tree to its backup name and the second moves the new one in.
  // Failing the second with EACCES leaves the third, which puts the old tree back and goes through
  // to the real rename.
  auto second_fails = [&calls](const fs::path& from, const fs::path& to) {
    return ++calls == 2 ? EACCES : rename_path(from, to);
  };
  auto done = install_release(archive, tree, second_fails);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "swap in new install: Permission denied");
  EXPECT_EQ(read_file(tree / "share" / "quorvelle" / "old.txt"), "old");
  EXPECT_FALSE(fs::exists(backup_tree(tree)));

  // Counting starts over so that call 2 is again the move of the new tree. The tree itself can be
  // reused because the run above restored it.
  calls = 0;
  // Call 2 fails with EACCES and call 3, the way back, with EBUSY. The old install then stays
  // under its backup name, so the error carries both reasons and that path.
  auto both_fail = [&calls](const fs::path& from, const fs::path& to) {
    return ++calls >= 2 ? (calls == 2 ? EACCES : EBUSY) : rename_path(from, to);
  };
  done = install_release(archive, tree, both_fail);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(),
            "swap in new install: Permission denied; putting the old install back: "
            "Device or resource busy (it is at " +
                backup_tree(tree).string() + ")");
  EXPECT_EQ(read_file(backup_tree(tree) / "share" / "quorvelle" / "old.txt"), "old");

  const auto no_program = dir / "no-program.tar.gz";
  // Written with the default mode 0644: a program that is present but not executable counts as not
  // found. A new tree is used below because the last run left the previous one under its backup
  // name.
  write_file(dir / "np" / "bin" / "quorvelle", "not executable");
  ASSERT_TRUE(shell("tar -C " + test::shell_word((dir / "np").string()) + " -czf " +
                    test::shell_word(no_program.string()) + " ."));
  const auto other = make_tree(dir / "other" / "quorvelle");
  done = install_release(no_program, other);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "no program found in the update archive");
  EXPECT_FALSE(fs::exists(staging_tree(other)));
  EXPECT_EQ(read_file(other / "share" / "quorvelle" / "old.txt"), "old");
  fs::remove_all(dir);
}

// The child side of the test below: it runs the whole update in place of a
// program at $QV_UPDATE_PROGRAM and is replaced by the new one.
TEST(UpdateRelaunchHelper, DISABLED_RunsTheUpdate) {
  // These variables come from the relaunch test, which starts this binary again with a filter for
  // this test. In a plain run the test is disabled and they are not set.
  const char* program = std::getenv("QV_UPDATE_PROGRAM");
  ASSERT_NE(program, nullptr);
  // A descriptor without close-on-exec that must not reach the new program.
  const int leaked = ::open("/dev/null", O_RDONLY);
  // Duplicates made by dup2 do not carry close-on-exec, so 42 would survive an exec unless the
  // update code deals with it. The fixed number lets the new program look for it.
  ASSERT_GE(::dup2(leaked, 42), 0);
  auto info = nlohmann::json::parse(std::getenv("QV_UPDATE_INFO"));
  UpdateInfo release{.version_epoch = 1787761719,
                     .version_display = info["version_display"],
                     .filename = info["filename"],
                     .size = info["size"],
                     .sha256 = info["sha256"],
                     .signature = info["signature"],
                     .notes = ""};
  auto failed = download_and_install_now(
      release, {.download = {.public_key = std::getenv("QV_UPDATE_KEY"), .limits = {}},
                .program = [program]() -> std::expected<fs::path, std::string> { return program; },
                .restart_log = {},
                .rename = rename_path});
  // On success the process has become the new program and never gets here, so reaching this line
  // means the relaunch failed.
  FAIL() << "still running: " << (failed ? std::string("?") : failed.error());
}

TEST(InstallRelease, RelaunchesTheNewProgramInPlaceWithNoShellAndNoInheritedDescriptors) {
  const auto dir = fresh_dir("relaunch");
  test::ReleaseServer server;
  QV_REQUIRE_REAL(server.ready(), "the stand-in release service (python3) did not start");
  test::ReleaseSigner signer(dir);
  QV_REQUIRE_REAL(signer.ready(), "openssl could not make an Ed25519 key");
  const auto marker = dir / "marker";
  // The new program is a script that writes its own path, its argument count and the state of
  // descriptor 42 to the marker file. $$ is the script's own process id, so it looks at the
  // descriptors it inherited.
  const auto archive = release_archive(
      dir, "bsdtar",
      "#!/bin/sh\n{ echo \"$0\"; echo \"$#\"; [ -e /proc/$$/fd/42 ] && echo fd42 open || echo "
      "fd42 closed; } > " +
          test::shell_word(marker.string()) + "\n");
  fs::copy_file(archive, server.root() / "release.tar.gz");
  // The quote and the blanks in the folder name would break a relaunch that passed the path
  // through a shell unquoted.
  const auto tree = make_tree(dir / "it's a tree" / "quorvelle");
  auto digest = sha256_file(archive);
  ASSERT_TRUE(digest);
  const nlohmann::json info = {{"version_display", "2026.09.01-1200"},
                               {"filename", "release.tar.gz"},
                               {"size", fs::file_size(archive)},
                               {"sha256", hex(*digest)},
                               {"signature", signer.sign_python(*digest)}};
  server.route_file("/api/download/linux/2026.09.01-1200/release.tar.gz", "release.tar.gz");
  fs::create_directories(dir / "tmp");

  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    // The old entries are left out because getenv returns the first match, so an earlier copy
    // would hide the one added below.
    if (!entry.starts_with("QUORVELLE_SERVER_URL=") && !entry.starts_with("TMPDIR=")) {
      env_text.emplace_back(entry);
    }
  }
  env_text.push_back("QV_UPDATE_PROGRAM=" + (tree / "bin" / "quorvelle").string());
  env_text.push_back("QV_UPDATE_INFO=" + info.dump());
  env_text.push_back("QV_UPDATE_KEY=" + signer.public_b64());
  env_text.push_back("QUORVELLE_SERVER_URL=" + server.base());
  env_text.push_back("TMPDIR=" + (dir / "tmp").string());
  std::vector<char*> envp;
  // The pointers lead into the strings of env_text, so that vector must not grow or change from
  // here on.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The child is this same test binary, run with only the disabled helper selected.
  std::string self = fs::canonical("/proc/self/exe").string();
  std::string filter = "--gtest_filter=UpdateRelaunchHelper.DISABLED_RunsTheUpdate";
  std::string disabled = "--gtest_also_run_disabled_tests";
  std::vector<char*> argv{self.data(), filter.data(), disabled.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  int status = 0;
  // exec keeps the process id, so this waits for the script that replaced the child, not just for
  // the update. The marker is complete once it returns.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // The path, no arguments and a closed descriptor, in the order the script wrote them.
  EXPECT_EQ(read_file(marker), (tree / "bin" / "quorvelle").string() + "\n0\nfd42 closed\n");
  EXPECT_EQ(read_file(tree / "share" / "quorvelle" / "new.txt"), "new");
  EXPECT_FALSE(fs::exists(backup_tree(tree)));
  EXPECT_FALSE(fs::exists(staging_tree(tree)));
  // No destructors run once exec succeeds, so the folder must have been removed before the
  // relaunch.
  EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "the download folder is gone";
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qv::app::update
