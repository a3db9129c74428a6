// Keeps the open multiplexes' output EQs and the EQ window's analyser tap in
// step with the project's outputs.
//
//   auto guard = co_await sched.lock.lock();
//   sched.manager.rta = RtaInstall{key, tap};   // the analyser installs its tap
//   push_eq_and_rta(sched.manager, project.outputs);
//   …
//   co_await clear_rta(sched, tap);             // when the analyser closes
//
// Every push sends every multiplex its whole EQ list and its tap. An output
// whose EQ did not change keeps its shared Equalizer object, so the render
// side can tell a change by identity alone.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mixer/output_records.h"
#include "model/output.h"
#include "playback/multiplex_manager.h"
#include "runtime/task.h"

namespace qv::playback {

// Lock held. `outputs` in project order.
void push_eq_and_rta(MultiplexManager& manager, std::span<const model::Output> outputs);

// Any task on the UI thread: takes the lock and pushes.
runtime::Task<void> push_output_eqs(Scheduler& sched, std::vector<model::Output> outputs);

// Any task on the UI thread: takes the lock, installs `tap` as the analyser
// tap (replacing any earlier one) and pushes, so the multiplexes learn it.
runtime::Task<void> install_rta(Scheduler& sched, std::vector<model::Output> outputs,
                                std::optional<std::string> device_key,
                                std::shared_ptr<mixer::RtaTap> tap);

// Removes `tap` when it is still the installed one (identity, not content)
// and tells every multiplex; a tap installed since by another analyser stays.
runtime::Task<void> clear_rta(Scheduler& sched, std::shared_ptr<mixer::RtaTap> tap);

}  // namespace qv::playback
