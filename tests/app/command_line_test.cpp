#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace qv::app {
namespace {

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

TEST(CommandLine, VersionIsTheReleaseNumber) {
  EXPECT_EQ(version(), "2026.08.26-1828");
}

}  // namespace
}  // namespace qv::app
