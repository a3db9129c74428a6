// Audio tracks opened and prefilled before their GO: the tracks of the cue
// a GO is likely to play next (the selected cue and the one after it), so
// the GO only hands them over. A prepared track is used only for a request
// equal in every field (file, trims, fades, levels, output, start, the
// decode-ahead; of the output not its dropout counters and bridge health,
// which change as it plays) on the same device key at the same rate;
// anything else that
// changed since (an edit, a new selection, a settings change, a reopened
// output) leaves it unused, and the next keep pass drops it.
//
//   if (auto ready = ahead.take({key, rate_hz, request})) ...  // GO
//   ahead.keep_only(wanted);                                   // keep pass
//   ahead.put({key, rate_hz, request}, std::move(track), stamp);
//
// Bounded: at most kMaxTracks tracks and kMaxRingBytes of their rings (one
// ring is decode-ahead × channels × rate floats, rounded up to a power of
// two); what lies beyond is prepared at its GO. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "output/track_preparation.h"

namespace qv::playback {

// What a file looked like when it was prepared; a GO prepares it again
// when its size or modification time differs.
struct FileStamp {
  std::uintmax_t size = 0;
  std::int64_t modified_ns = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

struct AheadKey {
  std::string multiplex;  // device key of its multiplex
  std::uint32_t rate_hz = 0;
  output::TrackRequest request;
};

bool same_key(const AheadKey& a, const AheadKey& b);

// The ring bytes a preparation of `key` will hold.
std::size_t ring_bytes_of(const AheadKey& key);

class PreparedAhead {
 public:
  static constexpr std::size_t kMaxTracks = 64;
  static constexpr std::size_t kMaxRingBytes = std::size_t{256} << 20;

  struct Ready {
    output::PreparedTrack track;
    FileStamp stamp;
  };

  // The track prepared for exactly `key`, taken out.
  std::optional<Ready> take(const AheadKey& key);
  bool holds(const AheadKey& key) const;
  // Drops (closes) every track whose key is not in `wanted`, and forgets
  // the failures of other keys.
  void keep_only(std::span<const AheadKey> wanted);
  // Kept unless the bounds are reached or an equal key is held already;
  // otherwise dropped here.
  void put(AheadKey key, output::PreparedTrack track, FileStamp stamp);

  // A preparation that failed is not tried again, and so not logged again,
  // while its key and its file stay as they were.
  void note_failed(AheadKey key, FileStamp stamp);
  bool failed_before(const AheadKey& key, const FileStamp& stamp) const;

  std::size_t size() const { return items_.size(); }
  std::size_t ring_bytes() const { return ring_bytes_; }

 private:
  struct Item {
    AheadKey key;
    Ready ready;
    std::size_t bytes = 0;
  };
  struct Failure {
    AheadKey key;
    FileStamp stamp;
  };
  std::vector<Item> items_;
  std::vector<Failure> failures_;  // only of wanted keys: keep_only prunes it
  std::size_t ring_bytes_ = 0;
};

}  // namespace qv::playback
