// Messages from code off the UI thread (or without the store) to the UI's
// message loop, over the store's unbounded channel.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "model/track.h"
#include "state/notification.h"

namespace qv::state::comms {

// The set of audio devices may have changed: list them again and reconcile.
struct RefreshDevices {
  friend bool operator==(const RefreshDevices&, const RefreshDevices&) = default;
};

struct Notify {
  std::string message;
  NotificationLevel level = NotificationLevel::info;

  friend bool operator==(const Notify&, const Notify&) = default;
};

// Set an audio track's file and (re)analyse it.
struct AudioTrackPathInfo {
  std::string cue_id;
  std::string track_id;
  std::string path;
  bool no_import_defaults = false;  // skip the import loudness and trim settings
  bool force_reanalyze = false;     // even when the checksum is unchanged
  bool force_normalize = false;
  bool force_trim = false;

  friend bool operator==(const AudioTrackPathInfo&, const AudioTrackPathInfo&) = default;
};

// Carry out a go track's action now.
struct GoTrack {
  model::GoTrack track;

  friend bool operator==(const GoTrack&, const GoTrack&) = default;
};

// A console's transport button.
enum class TransportAction : std::uint8_t { go = 0, stop_all = 1, next_cue = 2, previous_cue = 3 };

struct Transport {
  std::uint8_t action = 0;  // a TransportAction; any other byte selects the previous cue

  friend bool operator==(const Transport&, const Transport&) = default;
};

// The browser remote's actions join as a further variant with the remote
// server.
using CommsMessage = std::variant<RefreshDevices, Notify, AudioTrackPathInfo, GoTrack, Transport>;

}  // namespace qv::state::comms
