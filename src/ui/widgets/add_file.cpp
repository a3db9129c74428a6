/*
 * Picks the dialog's start folder from a path, then awaits the user's choice of files.
 */
#include "ui/widgets/add_file.h"

#include <system_error>

#include "state/missing_file_search.h"

namespace qv::ui::widgets {

std::optional<std::filesystem::path> audio_dialog_start_folder(const std::filesystem::path& path) {
  std::error_code error;
  // The error_code overload reports failure as false instead of throwing: with no such folder,
  // /music/a.flac gives /music and a.flac gives none.
  if (!path.empty() && std::filesystem::is_directory(path, error)) return path;
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) return std::nullopt;
  return parent;
}

runtime::Task<std::vector<std::filesystem::path>> open_file_generic(
    platform::shell::FileDialogTasks& dialogs, std::string path) {
  auto asking = dialogs.pick_files(std::string(platform::shell::kAddAudioFilesTitle),
                                   audio_dialog_start_folder(path), state::audio_file_filter());
  co_return co_await std::move(asking);
}

}  // namespace qv::ui::widgets
