#include "state/output_status_link.h"

#include <chrono>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "state/missing_file_search.h"

namespace qv::state {

runtime::Task<void> OutputStatusReport::run(std::map<std::string, bool, std::less<>> statuses) {
  playback::KeySet wanted;
  playback::KeySet open;
  for (const auto& [key, is_open] : statuses) {
    wanted.insert(key);
    if (is_open) open.insert(key);
  }
  playback::prune_dropouts(dropouts_, wanted);

  playback::MultiplexStatuses mux_statuses;
  {
    auto guard = co_await sched_.lock.lock();
    if (!guard) co_return;
    mux_statuses =
        playback::multiplex_statuses(sched_.manager, playback::unix_now_ms(), errors_of_);
  }

  std::vector<model::Output> outputs = store_.project.peek().outputs;
  const playback::Notify notify = [this](playback::NoticeLevel level, std::string text) {
    store_.notify(static_cast<NotificationLevel>(level), std::move(text));
  };
  if (playback::apply_output_status(outputs, open, mux_statuses, dropouts_,
                                    std::chrono::steady_clock::now(), notify)) {
    // Only runtime fields differ, and nothing ran since the copy was made.
    store_.project.update([&](model::Project& project) { project.outputs = std::move(outputs); });
  }

  // The project may change while the files are checked; the flags are
  // worked out on what it holds when the check returns.
  auto checking = missing_audio_paths(pool_, playback::audio_paths(store_.project.peek()));
  const std::optional<std::set<std::string>> missing = co_await std::move(checking);
  if (playback::track_flags_differ(store_.project.peek(), missing)) {
    store_.project.update(
        [&](model::Project& project) { playback::apply_track_flags(project, missing); });
  }
}

}  // namespace qv::state
