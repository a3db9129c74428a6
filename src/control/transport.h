// Console transport buttons as show actions. A console connection hands each
// recognised press to a TransportSender; the UI carries the action out.
#pragma once

#include <cstdint>
#include <functional>

namespace qv::control {

// The byte values are those of the UI's console transport message.
enum class TransportAction : std::uint8_t {
  go = 0,            // play the selected cue
  stop_all = 1,      // stop all cues
  next_cue = 2,      // select the cue after the selected one
  previous_cue = 3,  // select the cue before the selected one
};

// Whether a console's transport buttons drive the show.
enum class TransportFollow : std::uint8_t { off, on };

// Called on a worker thread; a closed UI channel is not the console's
// problem, so the sender reports nothing back.
using TransportSender = std::function<void(TransportAction)>;

}  // namespace qv::control
