// The settings file in the per-user data folder: loading at start and saving
// the whole record after every change.
//
// Loading never fails: a missing or unreadable file gives the defaults. A file
// that exists but did not read is not simply overwritten by the next save: it
// is first kept aside as "settings.ron.bad" (one kept), so a single bad field
// does not silently cost the user every setting. The file may hold the
// remote password: it is created with mode 0600 and its text is never logged.
#pragma once

#include <filesystem>
#include <optional>

#include "project/settings.h"

namespace qv::project {

inline constexpr std::string_view kSettingsFileName = "settings.ron";

class SettingsFile {
 public:
  // The file under the application's data folder ($XDG_DATA_HOME/quorvelle).
  static SettingsFile in_user_data();
  // The file in `folder`; nothing means there is no place for it.
  explicit SettingsFile(std::optional<std::filesystem::path> folder);

  // The file's path, creating the folder and its parents (mode 0777 before
  // the mask) each time; nothing when there is no folder or it cannot be made.
  std::optional<std::filesystem::path> path() const;

  // UI thread. The defaults when there is no file or it does not read; recent
  // projects that no longer exist are left out.
  Settings load();
  // UI thread. Writes the whole record atomically; failures are only logged
  // and leave the previous file in place.
  void save(const Settings& settings);

 private:
  std::optional<std::filesystem::path> folder_;
  // Set by a load that found a file it could not read; cleared once the file
  // has been moved aside.
  bool keep_aside_before_save_ = false;
};

}  // namespace qv::project
