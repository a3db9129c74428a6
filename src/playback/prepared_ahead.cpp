/*
 * Keeps prepared tracks in a flat list and finds each by comparing its whole key, so a lookup is a
 * linear scan. A take moves the match out, so a track is handed over once. Failed preparations sit
 * in a second list, matched by key and file stamp together. The byte total rises in put and falls
 * by the same stored amount in take and keep_only, which is what keeps the ring bound true.
 */
#include "playback/prepared_ahead.h"

#include <algorithm>
#include <bit>

namespace qv::playback {

namespace {

bool same_second_output(const std::optional<output::SecondOutput>& a,
                        const std::optional<output::SecondOutput>& b) {
  if (a.has_value() != b.has_value()) return false;
  // Both are present or both absent here, so an empty first one means equal.
  return !a || (a->id == b->id && a->volume == b->volume);
}

// The output's dropout counters and its bridge's health change while
// it plays; a key that followed them forgot its failures with every dropout
// and opened a file that never returns again and again, each time leaving a
// preparation thread stuck in it.
bool same_output(model::Output a, model::Output b) {
  // The parameters are copies, so clearing these fields leaves the held key intact.
  a.errors = {};
  b.errors = {};
  a.bridge_status.clear();
  b.bridge_status.clear();
  a.bridge_resends = b.bridge_resends = 0;
  return a == b;
}

}  // namespace

bool same_key(const AheadKey& a, const AheadKey& b) {
  const output::TrackRequest& x = a.request;
  const output::TrackRequest& y = b.request;
  // The cheap fields come first, so the outputs are copied only when those match.
  return a.multiplex == b.multiplex && a.rate_hz == b.rate_hz && x.track_id == y.track_id &&
         x.start_offset == y.start_offset && x.start_fraction == y.start_fraction &&
         x.decode_ahead == y.decode_ahead && same_output(x.output, y.output) &&
         same_second_output(x.second_output, y.second_output) && x.audio == y.audio;
}

std::size_t ring_bytes_of(const AheadKey& key) {
  // Unknown source info, or a channel count of zero, is counted as one channel.
  const auto& info = key.request.audio.sourceinfo;
  const std::size_t channels = info ? std::max<std::size_t>(info->channels, 1) : 1;
  const std::size_t samples =
      output::ring_request_samples(channels, key.request.decode_ahead, key.rate_hz);
  // For example, 100,000 samples round up to 131,072 floats, or 524,288 bytes.
  return std::bit_ceil(samples) * sizeof(float);
}

std::optional<PreparedAhead::Ready> PreparedAhead::take(const AheadKey& key) {
  const auto found =
      std::ranges::find_if(items_, [&key](const Item& item) { return same_key(item.key, key); });
  if (found == items_.end()) return std::nullopt;
  Ready ready = std::move(found->ready);
  // Must precede the erase, which invalidates the iterator.
  ring_bytes_ -= found->bytes;
  items_.erase(found);
  return ready;
}

bool PreparedAhead::holds(const AheadKey& key) const {
  return std::ranges::any_of(items_, [&key](const Item& item) { return same_key(item.key, key); });
}

void PreparedAhead::keep_only(std::span<const AheadKey> wanted) {
  const auto is_wanted = [wanted](const AheadKey& held) {
    return std::ranges::any_of(wanted,
                               [&held](const AheadKey& key) { return same_key(held, key); });
  };
  std::erase_if(items_, [&](const Item& item) {
    const bool keep = is_wanted(item.key);
    if (!keep) ring_bytes_ -= item.bytes;
    return !keep;
  });
  std::erase_if(failures_, [&](const Failure& failure) { return !is_wanted(failure.key); });
}

void PreparedAhead::note_failed(AheadKey key, FileStamp stamp) {
  // Leaves one failure per key, carrying the newest stamp.
  std::erase_if(failures_, [&key](const Failure& failure) { return same_key(failure.key, key); });
  failures_.push_back({std::move(key), stamp});
}

bool PreparedAhead::failed_before(const AheadKey& key, const FileStamp& stamp) const {
  return std::ranges::any_of(failures_, [&](const Failure& failure) {
    return failure.stamp == stamp && same_key(failure.key, key);
  });
}

void PreparedAhead::put(AheadKey key, output::PreparedTrack track, FileStamp stamp) {
  // The real ring's capacity counts when there is one; the estimate only stands in for it.
  const std::size_t bytes = track.core && track.core->ring
                                ? track.core->ring->capacity() * sizeof(float)
                                : ring_bytes_of(key);
  // Subtracting from the limit cannot wrap, because the total never exceeds it. With 200 MiB held,
  // a 56 MiB ring still fits and a larger one is refused.
  if (items_.size() >= kMaxTracks || bytes > kMaxRingBytes - ring_bytes_ || holds(key)) return;
  ring_bytes_ += bytes;
  items_.push_back({std::move(key), {std::move(track), stamp}, bytes});
}

}  // namespace qv::playback
