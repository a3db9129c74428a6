/*
 * Turns lists of audio paths into cues and tracks. The index that add_cue returns is used at once
 * for the name and the files, so no step in between may insert, move or remove cues. Tracks come
 * from add_file_with_output in list order; the plain functions pass it no routing, while the
 * multitrack ones pass a routing per entry, all with the same linear volume.
 */
#include "state/cues_from_files.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "project/utf8.h"
#include "state/cue_list_commands.h"
#include "state/cue_store_ops.h"

namespace qv::state {

namespace {

constexpr double kSilentBelowDb = -60.0;

// The file name without its last extension; a leading dot alone is no
// extension (".intro" stays whole).
std::optional<std::string> cue_name_for(const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  // Only the last extension goes: "take.01.wav" becomes "take.01".
  std::string stem = name.stem().native();
  if (!project::is_valid_utf8(stem)) return std::nullopt;
  return stem;
}

// True for an empty text as well. Only ASCII white space counts, so a non-breaking space makes a
// name.
bool is_blank(const std::string& text) {
  return std::ranges::all_of(text, [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  });
}

// The index is not checked here; callers pass one that add_cue has just returned.
void set_cue_name(GlobalStore& store, std::size_t cue, std::string name) {
  store.project.update([&](model::Project& p) { p.cues[cue].name = std::move(name); });
}

}  // namespace

double multitrack_volume(double gain_db) {
  // 0 dB gives 1.0 and -6 dB about 0.501. The formula alone would still give 0.001 at -60 dB, so
  // the bottom of the range is set to true zero.
  return gain_db <= kSilentBelowDb ? 0.0 : std::pow(10.0, gain_db / 20.0);
}

void add_cue_per_file(GlobalStore& store, std::span<const std::filesystem::path> paths) {
  for (const std::filesystem::path& path : paths) {
    // The name is settled before add_cue, so a rejected path leaves no nameless cue behind.
    auto name = cue_name_for(path);
    if (!name) continue;
    const std::size_t cue = add_cue(store);
    set_cue_name(store, cue, std::move(*name));
    add_file_with_output(store, cue, path, std::nullopt);
  }
}

void add_cue_with_files(GlobalStore& store, std::span<const std::filesystem::path> paths) {
  if (paths.empty()) return;
  const std::size_t cue = add_cue(store);
  for (const std::filesystem::path& path : paths) {
    add_file_with_output(store, cue, path, std::nullopt);
  }
}

void add_multitrack_cue(GlobalStore& store, std::span<const MultitrackEntry> entries,
                        const std::string& name, double volume) {
  if (entries.empty()) return;
  const std::size_t cue = add_cue(store);
  if (!is_blank(name)) set_cue_name(store, cue, name);
  add_multitrack_tracks(store, cue, entries, volume);
}

void add_multitrack_tracks(GlobalStore& store, std::size_t cue,
                           std::span<const MultitrackEntry> entries, double volume) {
  // Checked once before the loop, since an existing cue's index comes from the caller.
  if (cue >= store.project.peek().cues.size()) return;
  for (const MultitrackEntry& entry : entries) {
    add_file_with_output(
        store, cue, entry.path,
        Routing{.output_id = entry.output_id, .output_name = entry.output_name, .volume = volume});
  }
}

}  // namespace qv::state
