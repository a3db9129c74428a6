/*
 * Hands the dropped paths to the import store first and makes cues only from what it gives back,
 * so a file taken as a project does not also become a cue.
 */
#include "ui/windows/main/cue_drop.h"

#include <filesystem>

#include "state/cues_from_files.h"

namespace qv::ui::windows {

void drop_files_on_cue_list(state::GlobalStore& store, state::ImportStore& imports,
                            const std::vector<std::string>& dropped) {
  std::vector<std::filesystem::path> paths(dropped.begin(), dropped.end());
  auto rest = imports.take_project_file(paths, store);
  if (!rest.empty()) state::add_cue_per_file(store, rest);
}

}  // namespace qv::ui::windows
