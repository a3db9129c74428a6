#include "ui/widgets/add_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace qv::ui::widgets {
namespace {

TEST(AddFile, StartFolderIsTheFolderOrTheParentOfThePath) {
  char folder_template[] = "/tmp/qv-start-folder-XXXXXX";
  const std::filesystem::path folder = mkdtemp(folder_template);
  std::ofstream(folder / "take.wav");
  struct Case {
    std::filesystem::path path;
    std::optional<std::filesystem::path> start;
  };
  const Case cases[] = {
      {folder, folder},                              // a folder: itself
      {folder / "take.wav", folder},                 // a file: its folder
      {folder / "gone" / "x.wav", folder / "gone"},  // missing: its parent anyway
      {"", std::nullopt},                            // the empty path
      {"take.wav", std::nullopt},                    // no parent
      {"/", std::filesystem::path("/")},             // the root is a folder
  };
  for (const Case& c : cases) EXPECT_EQ(audio_dialog_start_folder(c.path), c.start) << c.path;
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace qv::ui::widgets
