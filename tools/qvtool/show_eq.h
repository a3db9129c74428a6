// The show harness's EQ commands: what the EQ window does, by line.
//   eq output N FREQ GAIN      the output at position N gets one Peak band
//   eq track N T FREQ GAIN     the same for track T of cue N
//   rta output N | rta track N T   installs an analyser tap on that target
//   rta [PASSES]               analyser passes 33 ms apart (1 when not given), each
//                              once the render fed both rings of the tap (or after
//                              1 s), then {"event":"rta","post":[96 levels, dB],"pre":[...]}
// An edit goes through the EQ window's own path (written into the project,
// then pushed to the multiplexes or to the playing track); the tap is installed
// as the window's analyser loop does.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "playback/analyzer.h"
#include "playback/multiplex_manager.h"
#include "runtime/asio.h"
#include "runtime/task.h"
#include "state/global_store.h"

namespace qvtool {

struct ShowRta {
  std::shared_ptr<qv::mixer::RtaTap> tap;
  std::unique_ptr<qv::playback::Analyzer> post;
  std::unique_ptr<qv::playback::Analyzer> pre;
};

// Carries out a line starting with "eq" or "rta"; the JSON to print, or none
// when the line is none of these commands.
qv::runtime::Task<std::optional<nlohmann::json>> show_eq_command(std::string_view line,
                                                                 qv::state::GlobalStore& store,
                                                                 qv::playback::Scheduler& sched,
                                                                 qv::runtime::Executor ui,
                                                                 ShowRta& rta);

}  // namespace qvtool
