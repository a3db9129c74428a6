// Audio files into the show: one new cue per file, one new cue holding all
// files, and the multitrack form where every file plays on an output the
// user chose, in a new cue or an existing one.
//
//   add_cue_per_file(*store, dropped_paths);   // cues named after the files
//   add_multitrack_cue(*store, entries, "Band", multitrack_volume(-6.0));
//
// Each file becomes a track through add_file_with_output, which also asks
// the message loop to link and analyse it; files it does not take are left
// out silently. UI thread only.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>

#include "state/global_store.h"

namespace qv::state {

struct MultitrackEntry {
  std::filesystem::path path;
  std::string output_id;
  std::string output_name;
};

// The multitrack dialog's gain: silence at -60 dB and below.
double multitrack_volume(double gain_db);

// A cue per path, named after the file without its last extension. A path
// without a UTF-8 file name makes no cue; an unplayable file leaves its cue
// empty.
void add_cue_per_file(GlobalStore& store, std::span<const std::filesystem::path> paths);
// One cue named "New cue"; nothing for an empty list.
void add_cue_with_files(GlobalStore& store, std::span<const std::filesystem::path> paths);
// One cue, named `name` as given unless it is blank; nothing for no entries.
void add_multitrack_cue(GlobalStore& store, std::span<const MultitrackEntry> entries,
                        const std::string& name, double volume);
// Each entry on its own output at `volume`, without the import loudness and
// trim settings. Nothing for a cue index out of range.
void add_multitrack_tracks(GlobalStore& store, std::size_t cue,
                           std::span<const MultitrackEntry> entries, double volume);

}  // namespace qv::state
