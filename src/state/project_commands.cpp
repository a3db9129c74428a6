#include "state/project_commands.h"

#include <chrono>
#include <set>
#include <system_error>
#include <utility>

#include "dsp/bounce.h"
#include "platform/log.h"
#include "project/project_file.h"
#include "project/settings_ops.h"
#include "project/write_atomic.h"
#include "runtime/timer.h"
#include "state/cue_list_commands.h"
#include "state/selection.h"

namespace qv::state {

namespace {

using namespace std::chrono_literals;

// Lets the menu that started the command close before a picker opens.
constexpr auto kPickerDelay = 150ms;

std::string quoted(const std::filesystem::path& path) {
  return "\"" + path.string() + "\"";
}

// Where the save picker starts, read from `path` as it stands: the folder
// itself, else its parent; none for an empty path. A parent that has gone
// since is still passed: the picker decides what to show for it.
std::optional<std::filesystem::path> save_start_folder(const std::filesystem::path& path) {
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return path;
  if (!path.has_parent_path()) return std::nullopt;
  return path.parent_path();
}

// Where the open picker starts: `path` resolved, then its folder; none when
// it no longer resolves (never saved, or the file is gone).
std::optional<std::filesystem::path> open_start_folder(const std::filesystem::path& path) {
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  const std::filesystem::path resolved = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  if (std::filesystem::is_directory(resolved, ec)) return resolved;
  if (!resolved.has_parent_path()) return std::nullopt;
  return resolved.parent_path();
}

void add_recent(GlobalStore& store, const std::filesystem::path& path) {
  store.settings.update([&](project::Settings& s) {
    project::add_recent_project(s, path, [](const project::Settings&) {});
  });
  store.save_settings();
}

// Empties what belongs to the previous document.
// A show starts at its top: a selection kept from the last show would make
// the next GO play whatever row it pointed at there.
void clear_document_state(GlobalStore& store) {
  store.active_group.set("");
  select_cue(store, 0, Scroll::into_view);  // the first cue, or none in an empty show
  store.clipboard_store.copy_item(std::nullopt);
}

}  // namespace

runtime::Task<void> new_project(ProjectLinks links) {
  auto stopping = links.playback.stop_all(playback::LockedCues::stop, {});
  co_await std::move(stopping);
  GlobalStore& store = *links.store;
  store.project.set(empty_project());
  if (links.add_default_output) store.project.update(links.add_default_output);
  clear_document_state(store);
  store.project_path.set({});
  mark_project_saved(store);
}

runtime::Task<void> open_project(ProjectLinks links) {
  const std::optional<std::filesystem::path> start =
      open_start_folder(links.store->project_path.peek());
  log::info("open_project: showing file dialog in " + (start ? quoted(*start) : "None"));
  (void)co_await runtime::sleep_for(kPickerDelay);
  auto chosen = co_await links.dialogs.pick_project(start);
  log::info("open_project: file dialog closed, file: " +
            (chosen ? "Some(" + quoted(*chosen) + ")" : std::string("None")));
  if (chosen) co_await open_project_path(links, *chosen);
}

runtime::Task<void> open_project_path(ProjectLinks links, std::filesystem::path path) {
  auto loaded = project::load_project(path);
  GlobalStore& store = *links.store;
  if (!loaded) {
    log::error("open_project: failed to load project: " + loaded.error().text);
    store.notify(NotificationLevel::error, "Failed to open project: " + loaded.error().text);
    co_return;
  }
  auto stopping = links.playback.stop_all(playback::LockedCues::stop, {});
  co_await std::move(stopping);
  add_recent(store, path);
  store.project_path.set(path);
  store.project.set(std::move(loaded->project));
  clear_document_state(store);
  mark_project_saved(store);

  // Every file is checked again and analysed when it changed.
  std::vector<comms::AudioTrackPathInfo> relinks;
  std::set<std::filesystem::path> folders;
  for (const model::Cue& cue : store.project.peek().cues) {
    for (const model::Track& track : cue.tracks) {
      if (const auto* audio = track.audio()) {
        relinks.push_back({.cue_id = cue.id, .track_id = track.id, .path = audio->path});
        if (!audio->path.empty()) folders.insert(std::filesystem::path(audio->path).parent_path());
      }
    }
  }
  for (auto& request : relinks) set_path_then(links.store, links.analysis, std::move(request));
  // What bounces killed in an earlier run left beside the show's audio; the
  // open does not wait for it.
  (void)runtime::spawn(links.analysis.ui,
                       [&pool = links.analysis.pool,
                        folders = std::move(folders)](std::stop_token) -> runtime::Task<void> {
                         auto sweeping = pool.run([folders] {
                           for (const std::filesystem::path& folder : folders)
                             dsp::remove_bounce_leftovers(folder, dsp::kLeftoverAgeAtStart);
                         });
                         (void)co_await std::move(sweeping);
                       });
}

runtime::Task<std::filesystem::path> prompt_for_project_path(ProjectLinks links) {
  const std::optional<std::filesystem::path> start =
      save_start_folder(links.store->project_path.peek());
  (void)co_await runtime::sleep_for(kPickerDelay);
  auto chosen = co_await links.dialogs.pick_save_path(start, kProposedProjectName);
  co_return chosen.value_or(std::filesystem::path{});
}

namespace {

runtime::Task<bool> save_to(ProjectLinks links, std::filesystem::path path) {
  if (path.empty()) co_return false;  // the picker was closed
  GlobalStore& store = *links.store;
  log::info("saving project to: " + quoted(path));
  std::string text = project::project_to_xml(store.project.peek());
  auto written = project::write_atomic(path, text, project::FileAccess::shared);
  if (written) {
    store.saved_project_text = std::move(text);
    add_recent(store, path);
    store.notify(NotificationLevel::info, "Project saved");
  } else {
    log::error("save_project: write failed: " + written.error().message());
    store.notify(NotificationLevel::error, "Failed to save project: " + written.error().message());
  }
  // Kept even after a failed write, so the next save tries the same file.
  store.project_path.set(path);
  co_return written.has_value();
}

}  // namespace

runtime::Task<bool> save_project(ProjectLinks links) {
  std::filesystem::path path = links.store->project_path.peek();
  if (path.empty()) path = co_await prompt_for_project_path(links);
  co_return co_await save_to(links, std::move(path));
}

runtime::Task<bool> save_project_as(ProjectLinks links) {
  std::filesystem::path path = co_await prompt_for_project_path(links);
  co_return co_await save_to(links, std::move(path));
}

bool project_has_changes(const GlobalStore& store) {
  return project::project_to_xml(store.project.peek()) != store.saved_project_text;
}

void mark_project_saved(GlobalStore& store) {
  store.saved_project_text = project::project_to_xml(store.project.peek());
}

}  // namespace qv::state
