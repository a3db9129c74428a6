/*
 * Prepares copies for pasting and sorts incoming paths for the import window. A paste changes only
 * the copy taken out of the signal, so the stored item keeps its ids and each further paste gets
 * new ones. Project files among the paths are loaded into a signal, while the other paths go back
 * to the caller.
 */
#include "state/clipboard.h"

#include <algorithm>
#include <string>

#include "model/ids.h"
#include "project/project_file.h"
#include "state/global_store.h"

namespace qv::state {

namespace {

constexpr std::string_view kProjectExtension = "qvproject";
constexpr std::string_view kImportFailed = "Failed to load project for import: ";

bool is_project_file(const std::filesystem::path& path) {
  const std::string ext = path.extension().string();
  // The extra 1 is the leading dot: ".QVProject" has 10 characters against 9 + 1. Checking the
  // size first also keeps the comparison inside kProjectExtension and turns away a path with no
  // extension.
  if (ext.size() != kProjectExtension.size() + 1) return false;
  return std::equal(ext.begin() + 1, ext.end(), kProjectExtension.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
}

void prepare_cue_copy(model::Cue& cue) {
  // Kept because the go tracks below still name the old id. If cue "A" is pasted as "B", a go
  // track aimed at "A" now aims at "B", while one aimed at "C" keeps its target.
  const std::string old_id = std::move(cue.id);
  cue.id = model::new_id();
  cue.finished = false;
  cue.analyzing = 0;
  for (model::Track& track : cue.tracks) {
    reset_track(track);
    if (auto* go = std::get_if<model::GoTrack>(&track.kind); go && go->target == old_id) {
      go->target = cue.id;
    }
  }
}

}  // namespace

void reset_track(model::Track& track) {
  track.id = model::new_id();
  if (auto* audio = track.audio()) audio->analyzing = 0;
}

void ClipboardStore::copy_item(std::optional<ClipboardItem> copied) {
  item.set(std::move(copied));
}

std::optional<ClipboardItem> ClipboardStore::paste_item() const {
  std::optional<ClipboardItem> copy = item.get();
  if (!copy) return copy;
  if (auto* cue = std::get_if<model::Cue>(&*copy)) prepare_cue_copy(*cue);
  if (auto* track = std::get_if<model::Track>(&*copy)) reset_track(*track);
  return copy;
}

std::vector<std::filesystem::path> ImportStore::take_project_file(
    std::span<const std::filesystem::path> paths, GlobalStore& store) {
  std::vector<std::filesystem::path> others;
  for (const auto& path : paths) {
    if (!is_project_file(path)) {
      others.push_back(path);
      continue;
    }
    if (import_project.peek()) continue;  // only the first project is used
    auto loaded = project::load_project(path);
    if (!loaded) {
      store.notify(NotificationLevel::error, std::string(kImportFailed) + loaded.error().text);
      continue;
    }
    import_project.set(ImportedProject{std::move(loaded->project), path});
  }
  return others;
}

void ImportStore::close() {
  multitrack_files.set(std::nullopt);
  multitrack_target_cue.set(std::nullopt);
  import_project.set(std::nullopt);
}

void ImportStore::close_multitrack() {
  multitrack_files.set(std::nullopt);
  multitrack_target_cue.set(std::nullopt);
}

}  // namespace qv::state
