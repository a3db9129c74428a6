// The search for moved audio files (menu "Find missing files"): asks the
// user to locate the first missing file, derives from that answer where the
// other missing files probably are, relinks those found, and asks again
// until nothing is missing or the user closes the dialog.
//
//   spawn(ui, [&](std::stop_token) { return find_missing_files(links); });
//
// One search at a time in the process; a second start while one runs does
// nothing. File checks run on the blocking pool, one job per pass for the
// missing check and one for the candidates; the store is touched only on the
// UI thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/blocking_pool.h"
#include "runtime/task.h"
#include "state/comms_message.h"
#include "state/global_store.h"

namespace qv::state {

inline constexpr const char* kNoMissingFiles = "No missing files";
inline constexpr const char* kChosenPathNotUtf8 = "Selected path is not valid UTF-8";

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

// The "Audio" filter of the locate dialog.
FileFilter audio_file_filter();

// The platform's open-file dialog. UI thread.
class OpenFileDialog {
 public:
  virtual ~OpenFileDialog() = default;
  // None when the user closed it without a choice; no start folder leaves
  // the first place to the platform.
  virtual runtime::Task<std::optional<std::filesystem::path>> pick_file(
      std::string title, std::optional<std::filesystem::path> start_folder, FileFilter filter) = 0;
};

// What the search works with; all must outlive it.
struct MissingFileLinks {
  std::shared_ptr<GlobalStore> store;
  runtime::BlockingPool& pool;
  OpenFileDialog& dialog;
  // Stores the new path and analyses the file: set_path_for_audio_track in
  // the application.
  std::function<void(comms::AudioTrackPathInfo)> relink;
};

// The path of that audio track exactly as stored; none when the cue or the
// track is gone or is not an audio track.
std::optional<std::string> current_audio_path(const GlobalStore& store, std::string_view cue_id,
                                              std::string_view track_id);

// Those of `paths` that name no regular file; none when the check failed.
runtime::Task<std::optional<std::set<std::string>>> missing_audio_paths(
    runtime::BlockingPool& pool, std::set<std::string> paths);

runtime::Task<void> find_missing_files(MissingFileLinks links);

// Whether a search is under way (for the menu and tests). Any thread.
bool missing_file_search_running();

}  // namespace qv::state
