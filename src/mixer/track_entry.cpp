/*
 * Resolves a track's end frame, where a zero limit means none given, and guards the backup twin
 * pointer with a mutex, so callers get their own shared reference.
 */
#include "mixer/track_entry.h"

#include <algorithm>

namespace qv::mixer {

std::uint64_t AudioTrackEntry::end() const noexcept {
  if (end_frame == 0) return source_frames;
  if (source_frames == 0) return end_frame;
  return std::min(end_frame, source_frames);
}

void AudioTrackEntry::set_backup_twin(std::shared_ptr<AudioTrackEntry> twin) {
  std::scoped_lock lock(twin_mutex_);
  backup_twin_ = std::move(twin);
}

std::shared_ptr<AudioTrackEntry> AudioTrackEntry::backup_twin() const {
  std::scoped_lock lock(twin_mutex_);
  return backup_twin_;
}

}  // namespace qv::mixer
