/*
 * Tests how argument lists become a launch request or a refusal with its user text, and checks the
 * version string against the release time compiled into the build. The parsing tests go through
 * one helper that accepts a braced list.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "app/build_info.h"

namespace qv::app {
namespace {

// The argument vector is gone once this returns, so tests inspect results that can rely on the
// string literals but not on the vector.
std::expected<Launch, CommandLineProblem> parse(std::vector<std::string_view> args) {
  return parse_command_line(args);
}

TEST(CommandLine, NoArgumentsStartsANewProject) {
  auto launch = parse({});
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->action, LaunchAction::run);
  EXPECT_FALSE(launch->project);
}

TEST(CommandLine, HelpWinsOverVersionInAnyOrder) {
  EXPECT_EQ(parse({"--version", "--help"})->action, LaunchAction::show_help);
  EXPECT_EQ(parse({"--help", "--version"})->action, LaunchAction::show_help);
  EXPECT_EQ(parse({"-V"})->action, LaunchAction::show_version);
}

// The byte 0xff never occurs in valid UTF-8, so a path that went through a text conversion would
// fail the comparison.
TEST(CommandLine, ProjectPathIsKeptAsBytes) {
  auto launch = parse({"/shows/gala \xff.qvproject"});
  ASSERT_TRUE(launch && launch->project);
  EXPECT_EQ(launch->project->native(), "/shows/gala \xff.qvproject");
}

TEST(CommandLine, DoubleDashAllowsAProjectStartingWithADash) {
  auto launch = parse({"--", "-show.qvproject"});
  ASSERT_TRUE(launch && launch->project);
  EXPECT_EQ(launch->project->native(), "-show.qvproject");
}

TEST(CommandLine, RefusedArgumentsNameTheArgument) {
  auto unknown = parse({"a.qvproject", "--loud"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(user_text(unknown.error()), "unknown option: --loud");
  auto two = parse({"a.qvproject", "b.qvproject"});
  ASSERT_FALSE(two);
  EXPECT_EQ(user_text(two.error()), "only one project can be opened: b.qvproject");
}

// The version is the build's release time in UTC, the last commit's time
// in a git checkout: the same commit builds the same program.
TEST(CommandLine, VersionIsTheReleaseTimeOfTheBuild) {
  const std::time_t release = kReleaseTime;
  std::tm utc{};
  // The expected text is formed in UTC, so the result does not depend on the machine's time zone.
  ASSERT_NE(gmtime_r(&release, &utc), nullptr);
  std::array<char, 32> text{};
  ASSERT_GT(std::strftime(text.data(), text.size(), "%Y.%m.%d-%H%M", &utc), 0u);
  EXPECT_EQ(version(), text.data());
  EXPECT_NE(version(), "2026.08.26-1828");

  std::FILE* git = ::popen("git -C '" QV_SOURCE_DIR "' log -1 --format=%ct 2>/dev/null", "r");
  ASSERT_NE(git, nullptr);
  std::array<char, 64> line{};
  const bool read = std::fgets(line.data(), line.size(), git) != nullptr;
  // pclose stands first so that the short-circuit cannot skip it when nothing was read. Without
  // git or a repository the status is nonzero, and the commit time comparison is left out rather
  // than failing.
  const bool checkout = ::pclose(git) == 0 && read;
  if (checkout) {
    EXPECT_EQ(std::stoll(line.data()), kReleaseTime);
  }
}

}  // namespace
}  // namespace qv::app
