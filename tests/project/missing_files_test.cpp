/*
 * Checks how moving one file is turned into new paths for others. A stored path is split into
 * components, relocation compares them with the path chosen for that file, and the resulting
 * prefix length and base let candidate_path rewrite further stored paths. The located components
 * are passed to both calls and have to be the same ones, since the prefix length counts into them.
 * The last test looks at real files to decide which paths are missing.
 */
#include "project/missing_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temp_dir.h"

namespace qv::project {
namespace {

using Parts = std::vector<std::string>;

TEST(MissingFiles, SplitsAtBothSeparatorsAndDropsEmptyParts) {
  struct Case {
    std::string text;
    Parts parts;
  };
  const Case cases[] = {
      {"C:\\Show\\a.wav", {"C:", "Show", "a.wav"}},
      {"/Volumes//Show/", {"Volumes", "Show"}},
      {"mixed\\sep/arated", {"mixed", "sep", "arated"}},
      {"", {}},
      {"///", {}},
      {"a/../b", {"a", "..", "b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_path_components(c.text), c.parts) << c.text;
}

TEST(MissingFiles, ComponentsMatchIgnoringAsciiCaseOnly) {
  EXPECT_TRUE(same_component("Audio", "aUDIO"));
  EXPECT_FALSE(same_component("Audio", "Audio "));
  EXPECT_FALSE(same_component("\xC3\x84", "\xC3\xA4"));  // Ä and ä are not folded
  EXPECT_TRUE(same_component("\xC3\x84", "\xC3\x84"));
}

TEST(MissingFiles, ChosenPathComponentsLeaveOutRootAndDots) {
  // The dot and the ".." are simply left out; "op" is not cancelled by the ".." after it.
  EXPECT_EQ(chosen_path_components("/Users/./op/../a.wav"), (Parts{"Users", "op", "a.wav"}));
  EXPECT_EQ(chosen_path_components("/x/\xFF.wav"), (Parts{"x", "\xEF\xBF\xBD.wav"}));
}

TEST(MissingFiles, RelocationOfTheWorkedExample) {
  const Parts located = split_path_components("/Volumes/Show/Audio/Act1/intro.wav");
  // From the end, intro.wav, Act1 and audio match, then Show meets Backup and the comparison
  // stops. Three of five components are shared, so the prefix is the first two.
  const Relocation move = relocation(located, "/Users/op/Backup/audio/Act1/intro.wav");
  EXPECT_EQ(move.prefix_length, 2u);
  EXPECT_EQ(move.base, "/Users/op/Backup");

  auto candidate = [&](std::string_view stored) {
    return candidate_path(move, located, split_path_components(stored));
  };
  // The tail keeps the stored spelling "Audio", although the chosen path has "audio".
  EXPECT_EQ(candidate("/Volumes/Show/Audio/Act2/finale.wav"),
            std::filesystem::path("/Users/op/Backup/Audio/Act2/finale.wav"));
  EXPECT_EQ(candidate("/volumes/SHOW/x.wav"), std::filesystem::path("/Users/op/Backup/x.wav"));
  EXPECT_EQ(candidate("/Volumes/Other/x.wav"), std::nullopt);
  // One component is shorter than the prefix of two, so there is nothing to replace.
  EXPECT_EQ(candidate("/Volumes"), std::nullopt);
  EXPECT_EQ(candidate("/Volumes/Show/Audio/Act1/intro.wav"),
            std::filesystem::path("/Users/op/Backup/Audio/Act1/intro.wav"));
}

TEST(MissingFiles, BackslashPathsMatchComponentByComponent) {
  const Parts located = split_path_components("D:\\Show\\Audio\\a.wav");
  const Relocation move = relocation(located, "/Volumes/Stick/Show/Audio/a.wav");
  EXPECT_EQ(move.prefix_length, 1u);
  EXPECT_EQ(move.base, "/Volumes/Stick");
  EXPECT_EQ(candidate_path(move, located, split_path_components("D:\\Show\\Audio\\b.wav")),
            std::filesystem::path("/Volumes/Stick/Show/Audio/b.wav"));
}

TEST(MissingFiles, ADifferentFileNameOnlyRelinksTheSamePath) {
  const Parts located = split_path_components("/old/intro.wav");
  const Relocation move = relocation(located, "/new/opening.wav");
  // No trailing component matches, so the prefix is the whole stored path and the base is the
  // chosen file itself.
  EXPECT_EQ(move.prefix_length, 2u);
  EXPECT_EQ(move.base, "/new/opening.wav");
  EXPECT_EQ(candidate_path(move, located, located), std::filesystem::path("/new/opening.wav"));
  EXPECT_EQ(candidate_path(move, located, split_path_components("/old/other.wav")), std::nullopt);
}

TEST(MissingFiles, DotComponentsNeverBuildACandidate) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "new" / "Show");
  // This file exists at the place the first ".." path would lead to, so the refusal cannot come
  // from a missing target.
  testing::write_file(dir / "new" / "secret.wav", "x");
  const Parts located = split_path_components("/old/Show/a.wav");
  const Relocation move = relocation(located, (dir / "new" / "Show" / "a.wav"));
  ASSERT_EQ(move.base, dir / "new");
  for (const char* stored : {"/old/Show/../secret.wav", "/old/./secret.wav", "/old/Show/./a.wav"}) {
    EXPECT_EQ(candidate_path(move, located, split_path_components(stored)), std::nullopt) << stored;
  }
}

TEST(MissingFiles, OnlyRegularFilesCountAsPresent) {
  testing::TempDir dir;
  testing::write_file(dir / "here.wav", "x");
  std::filesystem::create_directories(dir / "folder.wav");
  std::filesystem::create_symlink(dir / "here.wav", dir / "link.wav");
  const std::string here = (dir / "here.wav").string();
  const std::string folder = (dir / "folder.wav").string();
  const std::string link = (dir / "link.wav").string();
  const std::string gone = (dir / "gone.wav").string();
  // The link counts as present because it leads to a regular file, while the folder and the empty
  // text are missing.
  EXPECT_EQ(missing_paths({here, folder, link, gone, ""}),
            (std::set<std::string>{"", folder, gone}));
}

}  // namespace
}  // namespace qv::project
