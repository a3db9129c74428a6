// The native open dialog for audio files, used by the main window's top bar
// and the cue editor:
//
//   auto chosen = co_await open_file_generic(dialogs, cue_folder);
//   for (const auto& path : chosen) add_track(path);   // empty: cancelled
//
// It opens titled "Add audio files", without a parent window, in audio_dialog_start_folder
// of the path, with one filter "Audio" (flac mp3 mp2 wav ogg aiff caf mp4
// m4a mkv webm wma asf, in any case), and several files may be chosen. The
// files come in the dialog's order; a cancelled or failed dialog gives an
// empty list.
//
// Awaited in the calling window's UI task; the main loop keeps running
// while the dialog is open.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/file_dialogs.h"
#include "runtime/task.h"

namespace qv::ui::widgets {

// The path itself when it names an existing folder, else its parent (the
// path less its last component, which need not exist); none for a path
// without one (the empty path, a bare name).
std::optional<std::filesystem::path> audio_dialog_start_folder(const std::filesystem::path& path);

runtime::Task<std::vector<std::filesystem::path>> open_file_generic(
    platform::shell::FileDialogTasks& dialogs, std::string path);

}  // namespace qv::ui::widgets
