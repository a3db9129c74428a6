// Names and raises the calling thread, for threads that keep audio flowing
// (an output's feeder).
//
//   name_current_thread("audio-feeder pulse:desk");  // shows in top/gdb, cut to 15 bytes
//   raise_current_thread_priority();                  // best effort, never fails the thread
#pragma once

#include <string_view>

namespace qv::platform {

// What the raise achieved.
enum class ThreadPriority {
  realtime,     // SCHED_FIFO at the policy's highest priority
  raised_nice,  // normal policy, nicer to us than the default (negative nice)
  unchanged,    // not allowed here; the thread runs as before
};

// Calling thread. Tries SCHED_FIFO at its highest priority, else the lowest
// nice value allowed. Any refusal is silent: a thread that cannot be raised
// still does its work.
ThreadPriority raise_current_thread_priority() noexcept;

// Calling thread. Linux keeps at most 15 bytes of a thread name; longer
// names are cut at a character boundary rather than refused.
void name_current_thread(std::string_view name) noexcept;

}  // namespace qv::platform
