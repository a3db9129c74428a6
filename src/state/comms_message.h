// Messages from code off the UI thread (or without the store) to the UI's
// message loop, over the store's unbounded channel.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "model/track.h"
#include "runtime/oneshot.h"
#include "state/notification.h"
#include "state/remote_action.h"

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

// The answer to one browser remote action: accepted or refused. Copies share
// the one answer, so a message can be copied like the others: the first send
// counts and later ones are ignored. When the last copy goes unsent, the
// waiting server learns that no answer will come.
class RemoteReply {
 public:
  explicit RemoteReply(runtime::OneshotSender<bool> sender)
      : state_(std::make_shared<State>(std::move(sender))) {}

  // Any thread. A server that stopped waiting is not an error.
  void send(bool accepted) const {
    std::lock_guard lock(state_->mutex);
    if (auto sender = std::exchange(state_->sender, std::nullopt)) {
      (void)std::move(*sender).send(accepted);
    }
  }

  // The same request's reply.
  friend bool operator==(const RemoteReply& a, const RemoteReply& b) {
    return a.state_ == b.state_;
  }

 private:
  struct State {
    explicit State(runtime::OneshotSender<bool> s) : sender(std::move(s)) {}
    std::mutex mutex;
    std::optional<runtime::OneshotSender<bool>> sender;
  };
  std::shared_ptr<State> state_;
};

// A browser remote's action, answered on `reply` once it is done.
struct Remote {
  RemoteAction action;
  RemoteReply reply;

  friend bool operator==(const Remote&, const Remote&) = default;
};

// The remote server could not take its port and serves nothing until a
// restart. `reason` is the system's text ("Address already in use").
struct RemoteServerDown {
  std::uint16_t port = 0;
  std::string reason;
  bool refused = false;  // the system refused the port (no right to bind it)

  friend bool operator==(const RemoteServerDown&, const RemoteServerDown&) = default;
};

// "remote server disabled: port 80 unavailable (Permission denied)", the
// line the server logs.
std::string server_down_line(const RemoteServerDown& down);
// What the user is told: the line, and for a refused port below 1024 how to
// choose another.
std::string server_down_notice(const RemoteServerDown& down);

using CommsMessage = std::variant<RefreshDevices, Notify, AudioTrackPathInfo, GoTrack, Transport,
                                  Remote, RemoteServerDown>;

}  // namespace qv::state::comms
