// A store with a project and a playing-cue registry the tests write, the
// application's row playback over it and the test's own timecode clocks, and
// helpers that put cues and tracks into the registry.
#pragma once

#include <memory>
#include <string>

#include "model/duration.h"
#include "state/row_playback_impl.h"
#include "state/store_fixture.h"
#include "timecode/clock.h"

namespace qv::ui::rows::testing {

using model::Duration;

class RowStoreTest : public state::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    playback_ = std::make_shared<state::GlobalRowPlayback>(store_, &clocks_);
  }
  void TearDown() override {
    playback_.reset();
    StoreTest::TearDown();
  }

  // The cue plays: `length` long, `elapsed` in, started at `start_ms`.
  void play_cue(const std::string& id, Duration length, Duration elapsed,
                std::uint64_t start_ms = 1'000) {
    store_->cue_manager.update([&](playback::CueManager& m) {
      playback::CueEntry& entry = m.cues[id];
      entry.length = length;
      entry.elapsed = elapsed;
      entry.remaining = length - elapsed;
      entry.started_at_epoch_ms = start_ms;
    });
  }
  void stop_cue(const std::string& id) {
    store_->cue_manager.update([&](playback::CueManager& m) { m.cues.erase(id); });
  }
  // The track of a playing cue waits `until_start`, then has `remaining` left.
  void play_track(const std::string& cue_id, const std::string& track_id, Duration until_start,
                  Duration remaining, bool finished = false) {
    store_->cue_manager.update([&](playback::CueManager& m) {
      auto entry = playback::TrackEntry::make_task(Duration(), remaining, 2'000);
      entry.until_start = until_start;
      entry.remaining = remaining;
      entry.finished = finished;
      m.cues[cue_id].tracks.insert_or_assign(track_id, entry);
      m.tracks.insert_or_assign(track_id, cue_id);
    });
  }

  const model::RowPlayback& pb() const { return *playback_; }

  timecode::ClockRegistry clocks_;
  std::shared_ptr<state::GlobalRowPlayback> playback_;
};

}  // namespace qv::ui::rows::testing
