/*
 * Finds audio files that have moved, in passes that each start from the project as it is then. A
 * pass collects the audio paths, checks them on the blocking pool, asks the user for the first
 * missing file, and applies the same move to the rest. Relinked entries drop out of the next pass
 * because their stored path has changed. A process-wide flag, held by a guard for the life of the
 * coroutine, keeps a second search from starting.
 */
#include "state/missing_file_search.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "project/missing_files.h"
#include "project/utf8.h"

namespace qv::state {

namespace {

// Atomic because the menu query may come from any thread; the search itself takes it with an
// exchange.
std::atomic<bool> search_running{false};

// Clears the flag however the search ends: a normal end, an exception, or
// the task being dropped at a wait. Otherwise one lost task would block the
// search for the rest of the session.
struct RunningFlagGuard {
  // Not copyable, since a destroyed copy would clear the flag while the search still runs.
  RunningFlagGuard() = default;
  RunningFlagGuard(const RunningFlagGuard&) = delete;
  RunningFlagGuard& operator=(const RunningFlagGuard&) = delete;
  ~RunningFlagGuard() { search_running.store(false, std::memory_order_release); }
};

// A copy of the ids and the path, not pointers into the project, because the project can change
// while the search waits.
struct MissingEntry {
  std::string cue_id;
  std::string track_id;
  std::string path;
};

struct Candidate {
  // Points into the pass's entry list, which must not be changed or destroyed until the candidates
  // have been relinked.
  const MissingEntry* entry;
  std::filesystem::path path;
};

std::vector<MissingEntry> audio_entries(const GlobalStore& store) {
  std::vector<MissingEntry> entries;
  for (const model::Cue& cue : store.project.peek().cues) {
    for (const model::Track& track : cue.tracks) {
      const model::AudioTrack* audio = track.audio();
      // Tracks with an empty path have no file to look for.
      if (audio && !audio->path.empty()) entries.push_back({cue.id, track.id, audio->path});
    }
  }
  return entries;
}

// Only a track that still holds the path found missing is touched, so an
// edit or relink made meanwhile wins.
bool relink(const MissingFileLinks& links, const MissingEntry& entry, std::string new_path) {
  auto current = current_audio_path(*links.store, entry.cue_id, entry.track_id);
  // False also keeps the entry out of the relocated count.
  if (!current || *current != entry.path) return false;
  links.relink({.cue_id = entry.cue_id,
                .track_id = entry.track_id,
                .path = std::move(new_path),
                .no_import_defaults = true});
  return true;
}

}  // namespace

FileFilter audio_file_filter() {
  return {"Audio",
          {"flac", "mp3", "mp2", "wav", "ogg", "aiff", "caf", "mp4", "m4a", "mkv", "webm", "wma",
           "asf"}};
}

std::optional<std::string> current_audio_path(const GlobalStore& store, std::string_view cue_id,
                                              std::string_view track_id) {
  const auto& cues = store.project.peek().cues;
  auto cue = std::ranges::find(cues, cue_id, &model::Cue::id);
  if (cue == cues.end()) return std::nullopt;
  auto track = std::ranges::find(cue->tracks, track_id, &model::Track::id);
  if (track == cue->tracks.end() || !track->audio()) return std::nullopt;
  return track->audio()->path;
}

runtime::Task<std::optional<std::set<std::string>>> missing_audio_paths(
    runtime::BlockingPool& pool, std::set<std::string> paths) {
  // The job and its wait are named objects: g++ 12 destroys temporaries
  // inside a co_await expression twice.
  auto job = [paths = std::move(paths)] { return project::missing_paths(paths); };
  auto checking = pool.run(std::move(job));
  auto missing = co_await std::move(checking);
  // A failed check gives none, which differs from an empty set: the empty set means every file is
  // there.
  if (!missing) co_return std::nullopt;
  co_return std::move(*missing);
}

bool missing_file_search_running() {
  return search_running.load(std::memory_order_acquire);
}

runtime::Task<void> find_missing_files(MissingFileLinks links) {
  // Test and set in one step, so of two starts only one goes on.
  if (search_running.exchange(true, std::memory_order_acq_rel)) co_return;
  // Created only after the flag was won; a start that is turned away must not clear the flag of
  // the running search.
  const RunningFlagGuard clear_on_exit;
  GlobalStore& store = *links.store;
  std::size_t relocated = 0;
  std::optional<std::filesystem::path> start_folder;

  for (;;) {
    std::vector<MissingEntry> entries = audio_entries(store);
    std::set<std::string> paths;
    // The set checks a path shared by several tracks only once.
    for (const MissingEntry& e : entries) paths.insert(e.path);
    auto checking_paths = missing_audio_paths(links.pool, std::move(paths));
    auto missing = co_await std::move(checking_paths);
    if (!missing) break;
    std::erase_if(entries, [&](const MissingEntry& e) { return !missing->contains(e.path); });
    if (entries.empty()) {
      // Said only when nothing was relinked before; otherwise the closing count tells the result.
      if (relocated == 0) store.notify(NotificationLevel::info, kNoMissingFiles);
      break;
    }

    const MissingEntry& located = entries.front();
    const std::vector<std::string> located_parts = project::split_path_components(located.path);
    const std::string file_name = located_parts.empty() ? std::string() : located_parts.back();
    auto asking =
        links.dialog.pick_file("Locate \"" + file_name + "\"", start_folder, audio_file_filter());
    auto chosen = co_await std::move(asking);
    if (!chosen) break;
    if (!project::is_valid_utf8(chosen->native())) {
      store.notify(NotificationLevel::warning, kChosenPathNotUtf8);
      break;
    }
    // The next dialog opens in the folder of this choice.
    start_folder = chosen->parent_path();
    if (relink(links, located, chosen->native())) ++relocated;

    // The old path's parts and the chosen path together describe the move that the other entries
    // are tried against.
    const project::Relocation move = project::relocation(located_parts, *chosen);
    std::vector<Candidate> candidates;
    // Starts at 1 because entry 0 is the one the user has just located.
    for (std::size_t i = 1; i < entries.size(); ++i) {
      const auto parts = project::split_path_components(entries[i].path);
      if (auto path = project::candidate_path(move, located_parts, parts)) {
        candidates.push_back({&entries[i], std::move(*path)});
      }
    }
    auto job = [candidates = std::move(candidates)]() mutable {
      // A derived path is only a guess, so those that name no regular file are dropped, here on
      // the pool rather than the UI thread.
      std::erase_if(candidates,
                    [](const Candidate& c) { return !project::is_regular_file(c.path); });
      return candidates;
    };
    auto checking_candidates = links.pool.run(std::move(job));
    auto found = co_await std::move(checking_candidates);
    // If this job fails, the user's own choice stays relinked and the next pass asks about what is
    // still missing.
    if (found) {
      for (Candidate& c : *found) {
        if (!project::is_valid_utf8(c.path.native())) continue;
        if (relink(links, *c.entry, c.path.native())) ++relocated;
      }
    }
  }

  // Every way out of the loop comes here, so closing the dialog after three relinks still reports
  // 3.
  if (relocated > 0) {
    store.notify(NotificationLevel::info,
                 "Relocated " + std::to_string(relocated) + " audio file(s)");
  }
}

}  // namespace qv::state
