// What the browser remote asks of the show: one action per request, tagged
// in its JSON by "type". Ids are the cue and output id texts of the remote
// snapshot, compared byte for byte.
#pragma once

#include <string>
#include <variant>

namespace qv::state::remote {

struct PlayCue {  // "play_cue": the guarded GO, the selection staying
  std::string id;
  friend bool operator==(const PlayCue&, const PlayCue&) = default;
};
struct StopCue {  // "stop_cue": the guarded stop, with the settings' fade
  std::string id;
  friend bool operator==(const StopCue&, const StopCue&) = default;
};
struct StopAll {  // "stop_all": locked cues play on
  friend bool operator==(const StopAll&, const StopAll&) = default;
};
struct ResetPlayedCues {  // "reset_played_cues"
  friend bool operator==(const ResetPlayedCues&, const ResetPlayedCues&) = default;
};
struct ToggleMultiplay {  // "toggle_multiplay"
  friend bool operator==(const ToggleMultiplay&, const ToggleMultiplay&) = default;
};
struct ToggleSelectNextOnPlay {  // "toggle_select_next_on_play"
  friend bool operator==(const ToggleSelectNextOnPlay&, const ToggleSelectNextOnPlay&) = default;
};
struct SetOutputVolume {  // "set_output_volume": a linear gain, clamped to 0..1 when applied
  std::string id;
  double volume = 0.0;
  friend bool operator==(const SetOutputVolume&, const SetOutputVolume&) = default;
};

}  // namespace qv::state::remote

namespace qv::state {

using RemoteAction =
    std::variant<remote::PlayCue, remote::StopCue, remote::StopAll, remote::ResetPlayedCues,
                 remote::ToggleMultiplay, remote::ToggleSelectNextOnPlay, remote::SetOutputVolume>;

}  // namespace qv::state
