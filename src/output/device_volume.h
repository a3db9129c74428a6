// The output volume of an audio device itself (a PulseAudio sink's volume,
// a Virtual device's scripted one), for the outputs window's hardware
// slider. Volumes are 0.0 to 1.0; the device is named by its id text, whose
// host key ends at the first ':' (the rest, colons and all, is the uid).
// Both calls block on the host; run them on worker threads.
#pragma once

#include <optional>
#include <string_view>

#include "platform/audio/audio_host.h"

namespace qv::output {

// None when no device has the id, or its volume cannot be read or set.
// A reading above 1 gives 1 and below 0 gives 0; NaN passes unchanged.
std::optional<double> get_device_volume(platform::audio::Hosts& hosts, std::string_view id_text);

// Writes the volume clamped to [0, 1]. A device that is not there is left
// alone silently; a failed write logs "failed to set device volume".
void set_device_volume(platform::audio::Hosts& hosts, std::string_view id_text, double volume);

}  // namespace qv::output
