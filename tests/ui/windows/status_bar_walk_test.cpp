// The status bar's problem walk runs on every render of the main window, so
// over a large show it must read each audio track's two flags and allocate
// nothing. Its own binary: it replaces the global operator new to count.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "mixer/rt_guard.h"
#include "model/project.h"
#include "ui/windows/main/status_bar.h"

namespace qv::ui::windows {
namespace {

using S = model::OutputStatus;

// 2 000 cues of an audio, a control and a go track each; the audio tracks
// carry long paths and names, which a walk that copied would allocate for.
model::Track track_of(model::TrackKind kind) {
  model::Track track;
  track.name = "a track name longer than a short string keeps";
  track.kind = std::move(kind);
  return track;
}

std::vector<model::Cue> large_show() {
  std::vector<model::Cue> cues(2000);
  for (std::size_t i = 0; i < cues.size(); ++i) {
    model::AudioTrack audio;
    audio.path = "/shows/a rather long folder name for the tour/file " + std::to_string(i) + ".wav";
    cues[i].tracks.push_back(track_of(std::move(audio)));
    cues[i].tracks.push_back(track_of(model::ControlTrack{}));
    cues[i].tracks.push_back(track_of(model::GoTrack{}));
  }
  return cues;
}

void set_flags(std::vector<model::Cue>& cues, std::size_t cue, bool missing, S status) {
  model::AudioTrack* audio = cues[cue].tracks[0].audio();
  audio->missing = missing;
  audio->output_status = status;
}

TEST(StatusBarWalk, ReadsTheFlagsOfEveryAudioTrackWithoutAllocating) {
  struct Case {
    std::size_t cue;  // the one track with flags, the last cue included
    bool missing;
    S status;
    TrackProblems found;
  };
  const std::vector<Case> cases = {
      {0, false, S::Available, {}},
      {1999, true, S::Available, {.file_missing = true}},
      {1000, false, S::Unavailable, {.output_unavailable = true}},
      {1999, false, S::OnBackup, {.output_on_backup = true}},
      {7, true, S::OnBackup, {.file_missing = true, .output_on_backup = true}},
  };
  for (const Case& c : cases) {
    std::vector<model::Cue> cues = large_show();
    set_flags(cues, c.cue, c.missing, c.status);
    TrackProblems found;
    test::RtCounts counts;
    {
      test::RtGuard guard;
      found = track_problems(cues);
      counts = guard.counts();
    }
    EXPECT_EQ(found, c.found) << "cue " << c.cue;
    EXPECT_EQ(counts.allocations, 0u) << "cue " << c.cue;
    EXPECT_EQ(counts.frees, 0u) << "cue " << c.cue;
  }
}

}  // namespace
}  // namespace qv::ui::windows
