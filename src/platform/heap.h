// How the process heap hands memory back to the system (glibc; elsewhere
// both calls do nothing).
//
//   int main() { platform::set_heap_policy(); ... }   // before any thread starts
//   platform::trim_heap();                           // after a burst, e.g. a load
#pragma once

namespace qv::platform {

// Every allocation of kOwnPagesFrom bytes or more gets pages of its own,
// returned to the system when it is freed. glibc otherwise raises that bound
// to the largest block freed so far (up to 32 MiB): after the first track's
// ring (2 MiB) went, every later ring came from an arena and stayed resident
// there once playback had freed it. Call once, first thing in main.
void set_heap_policy();
inline constexpr int kOwnPagesFrom = 256 * 1024;

// Returns the free pages inside the heap's arenas to the system. A burst of
// small allocations leaves them scattered between live ones, out of reach
// of the heap's own trimming at its top (a 1,000-cue show's load and first
// render left 45 MB of a 56 MB heap free). Takes each arena's lock in turn:
// milliseconds, never on an audio thread.
void trim_heap();

}  // namespace qv::platform
