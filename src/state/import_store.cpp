/*
 * Brings cues from another project file into the open one in two steps: reading the source, which
 * reports failure to both the log and the user, and then a single write to the project followed by
 * one message per imported audio track.
 */
#include "state/import_store.h"

#include <utility>

#include "platform/log.h"
#include "state/cue_list_commands.h"

namespace qv::state {

std::optional<project::LoadedProject> load_import_source(GlobalStore& store,
                                                         const std::filesystem::path& path) {
  auto loaded = project::load_project(path);
  if (!loaded) {
    log::error("import: failed to load project: " + loaded.error().text);
    store.notify(NotificationLevel::error, "Failed to open project: " + loaded.error().text);
    return std::nullopt;
  }
  return std::move(*loaded);
}

void import_cues(GlobalStore& store, const project::ImportRequest& request) {
  clear_multi_select(store);
  // Place and group are read before the write, so both describe the list as it was without the new
  // cues.
  const std::size_t insert_at = cue_insertion_index(store);
  const std::string group = store.active_group.peek();
  std::vector<project::ImportedAudio> relinks;
  store.project.update(
      [&](model::Project& p) { relinks = project::import_cues(p, request, group, insert_at); });
  // Sent only after the update has returned, when the cue and track ids in the messages already
  // exist in the project.
  for (project::ImportedAudio& audio : relinks) {
    // A closed channel means the application is going away.
    (void)store.comms_tx.send(comms::AudioTrackPathInfo{.cue_id = std::move(audio.cue_id),
                                                        .track_id = std::move(audio.track_id),
                                                        .path = std::move(audio.path),
                                                        .no_import_defaults = true});
  }
}

}  // namespace qv::state
