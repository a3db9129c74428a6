// The one item the operator copied (a cue, a track, an audio track's gain
// envelope or an EQ), shared by every window, and the import window's
// state: the project chosen for importing cues and the audio files waiting
// for the multitrack dialog.
//
// Pasting hands out a copy with fresh ids and leaves the item in place, so
// it can be pasted again. UI thread only.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "model/cue.h"
#include "model/equalizer.h"
#include "model/project.h"
#include "model/track.h"
#include "reactive/signal.h"

namespace qv::state {

class GlobalStore;

using ClipboardItem =
    std::variant<model::Cue, model::Track, model::VolumeAutomation, model::Equalizer>;

struct ClipboardStore {
  reactive::Signal<std::optional<ClipboardItem>> item;

  // Replaces the item; none empties the clipboard.
  void copy_item(std::optional<ClipboardItem> copied);
  // A copy of the item ready to insert: a cue and its tracks get new ids,
  // the cue's played mark and analysis counts are cleared, and go tracks
  // aimed at the copied cue aim at the copy. None when empty.
  std::optional<ClipboardItem> paste_item() const;
};

// A new id, and no analysis counted for an audio track.
void reset_track(model::Track& track);

struct ImportedProject {
  model::Project project;
  std::filesystem::path path;
};

struct ImportStore {
  reactive::Signal<std::optional<std::vector<std::filesystem::path>>> multitrack_files;
  // The id of the cue the tracks go to, found again when they are added (so
  // cues inserted or removed meanwhile do not redirect them); none: a new cue.
  reactive::Signal<std::optional<std::string>> multitrack_target_cue;
  reactive::Signal<std::optional<ImportedProject>> import_project;

  // Loads the first project file among `paths` (extension "qvproject" in
  // any letter case) for importing, unless one is loaded already; returns
  // the other paths in their order. A project that fails to load is
  // notified and the next one is tried.
  std::vector<std::filesystem::path> take_project_file(std::span<const std::filesystem::path> paths,
                                                       GlobalStore& store);
  void close();
  // Closes the multitrack dialog: its files and its target cue go, a loaded
  // import project stays.
  void close_multitrack();
};

}  // namespace qv::state
