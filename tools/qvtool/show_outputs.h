// The outputs side of `qvtool show` that a real show does not have: the
// project's Virtual devices are made on the Virtual host (it has none of its
// own; with a WAV folder each one writes DIR/<uid>.wav when its stream
// closes, with "_" for any "/" in the uid, so never outside DIR), and
// after the session's first output pass one line per device says whether it
// opened:
//   {"event":"output_open","multiplex":KEY,"rate_hz":R}
//   {"event":"output_unavailable","multiplex":KEY,"outputs":[NAME,…]}
//   {"event":"no_outputs","message":"no output of the project is available"}
// and, when asked, how many frames each open device has rendered:
//   {"event":"frames","outputs":{KEY:FRAMES,…}}
#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "model/project.h"
#include "platform/audio/audio_host.h"
#include "playback/multiplex_manager.h"
#include "runtime/task.h"

namespace qvtool {

using Print = std::function<void(const nlohmann::json&)>;

// Before the session starts.
void make_virtual_devices(const qv::model::Project& project, qv::platform::audio::Hosts& hosts,
                          const std::optional<std::filesystem::path>& wav_dir);

// UI task, after the first pass.
qv::runtime::Task<void> report_outputs(const qv::model::Project& project,
                                       qv::playback::Scheduler& scheduler, Print print);

// UI task.
qv::runtime::Task<void> report_frames(const qv::model::Project& project,
                                      qv::playback::Scheduler& scheduler, Print print);

}  // namespace qvtool
