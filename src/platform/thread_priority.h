// Names a thread of ours and sets its priority. Every thread the program
// starts calls start_thread_as first, so each shows by name in top and gdb
// and its priority is a choice made where it starts.
//
//   std::thread([] { start_thread_as("log-writer", ThreadRole::background); ... });
//   std::thread([] { run_thread_as("device-watcher", ThreadRole::normal, [] { watch(); }); });
//   name_current_thread("audio-feeder pulse:desk");  // cut to 15 bytes
//   raise_current_thread_priority();                  // best effort, never fails the thread
#pragma once

#include <exception>
#include <string_view>
#include <utility>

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

// Calling thread: the lowest priority, for long jobs that must never take
// time from playback.
void lower_current_thread_priority() noexcept;

// A thread raised only while its work is urgent and at its starting
// priority the rest of the time (a feeder worker: raised while a ring is
// about to run dry, not while it decodes far ahead, which would take the
// core of every normal thread beside it). Calling thread only, the thread
// that owns it. A call that changes nothing makes no system call; a change
// is one.
class SwitchedPriority {
 public:
  // The first raise tries what raise_current_thread_priority tries and
  // keeps what it got; later ones set that again.
  void raise() noexcept;
  // Back to the policy and nice the thread had before the first raise.
  void lower() noexcept;
  bool raised() const noexcept { return raised_; }

 private:
  void apply() noexcept;
  bool raised_ = false;
  bool tried_ = false;
  ThreadPriority got_ = ThreadPriority::unchanged;
  int tid_ = 0;
  int normal_nice_ = 0;
  int raised_nice_ = 0;
};

enum class ThreadRole {
  audio,       // keeps audio flowing: raised as far as allowed
  audio_feed,  // decodes ahead of audio: the normal policy at nice -10 where allowed
  normal,      // the scheduler's default
  background,  // long jobs (analysis, bounce, log writing): the lowest priority
};

// Calling thread, first thing it does: its name and the priority its role asks.
void start_thread_as(std::string_view name, ThreadRole role) noexcept;

// Logs "exception escaped" at error level, naming the thread; never throws.
void log_thread_escape(std::string_view name, std::string_view what) noexcept;

// A dedicated thread's whole life: start_thread_as, then `body` under the one
// top-level catch. An exception the body lets out ends only this thread, with
// an error line naming it, instead of the whole show; false then, so a thread
// with a status can report it.
template <class Body>
bool run_thread_as(std::string_view name, ThreadRole role, Body&& body) noexcept {
  start_thread_as(name, role);
  try {
    std::forward<Body>(body)();
    return true;
  } catch (const std::exception& e) {
    log_thread_escape(name, e.what());
  } catch (...) {
    log_thread_escape(name, "unknown exception");
  }
  return false;
}

// A dedicated thread whose loop serves others (an executor's handlers, a
// writer's queue): start_thread_as, then `loop` under the same catch, run
// again after each escape so that work posted to it is never left waiting
// for a thread that ended. Returns once `loop` returns normally.
template <class Loop>
void run_loop_as(std::string_view name, ThreadRole role, Loop&& loop) noexcept {
  start_thread_as(name, role);
  for (;;) {
    try {
      loop();
      return;
    } catch (const std::exception& e) {
      log_thread_escape(name, e.what());
    } catch (...) {
      log_thread_escape(name, "unknown exception");
    }
  }
}

}  // namespace qv::platform
