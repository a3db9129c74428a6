#include "platform/thread_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/log.h"

namespace qv::platform {

namespace {

bool set_fifo(int priority) noexcept {
  sched_param param{};
  param.sched_priority = priority;
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

// Calling thread: SCHED_FIFO at the policy's highest priority or, for a user
// without the privilege, at the highest their RLIMIT_RTPRIO allows (an audio
// group's "rtprio 95", say), which is still far above every normal thread.
bool enter_fifo() noexcept {
  const int highest = sched_get_priority_max(SCHED_FIFO);
  if (highest <= 0) return false;
  if (set_fifo(highest)) return true;
  rlimit limit{};
  if (getrlimit(RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur == 0) return false;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= static_cast<rlim_t>(highest))
    return false;
  return set_fifo(static_cast<int>(limit.rlim_cur));
}

// Calling thread: the nice `strongest` or, where RLIMIT_NICE caps how far an
// unprivileged thread may go, the strongest allowed, never weaker than it
// was. setpriority on a thread id changes only this thread on Linux.
bool enter_nice(int strongest) noexcept {
  const auto tid = static_cast<id_t>(syscall(SYS_gettid));
  errno = 0;
  const int before = getpriority(PRIO_PROCESS, tid);
  if (errno != 0) return false;
  for (int nice = strongest; nice < before; ++nice)
    if (setpriority(PRIO_PROCESS, tid, nice) == 0) return true;
  return false;
}

// The feeder's nice: the scheduler runs a thread at -10 within a few
// milliseconds of its wake even when every core also runs a busy thread at
// the default, and gives it about nine tenths of a shared core while it
// decodes, yet it never takes a core from the desktop outright as a
// real-time thread would.
constexpr int kAudioFeedNice = -10;

}  // namespace

ThreadPriority raise_current_thread_priority() noexcept {
  if (enter_fifo()) return ThreadPriority::realtime;
  if (enter_nice(-20)) return ThreadPriority::raised_nice;
  return ThreadPriority::unchanged;
}

void SwitchedPriority::raise() noexcept {
  if (raised_) return;
  raised_ = true;
  if (!tried_) {
    tried_ = true;
    tid_ = static_cast<int>(syscall(SYS_gettid));
    errno = 0;
    normal_nice_ = getpriority(PRIO_PROCESS, static_cast<id_t>(tid_));
    if (errno != 0) normal_nice_ = 0;
    got_ = raise_current_thread_priority();
    if (got_ == ThreadPriority::raised_nice)
      raised_nice_ = getpriority(PRIO_PROCESS, static_cast<id_t>(tid_));
    return;
  }
  apply();
}

void SwitchedPriority::lower() noexcept {
  if (!raised_) return;
  raised_ = false;
  apply();
}

// Sets what raised_ says, as the first raise found it could.
void SwitchedPriority::apply() noexcept {
  switch (got_) {
    case ThreadPriority::realtime:
      if (raised_) {
        (void)enter_fifo();
      } else {
        // Leaving SCHED_FIFO keeps the nice the thread had.
        sched_param param{};
        (void)pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
      }
      break;
    case ThreadPriority::raised_nice:
      (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid_),
                        raised_ ? raised_nice_ : normal_nice_);
      break;
    case ThreadPriority::unchanged:
      break;
  }
}

void name_current_thread(std::string_view name) noexcept {
  constexpr std::size_t kMaxBytes = 15;
  char buffer[kMaxBytes + 1] = {};
  std::size_t n = name.size() < kMaxBytes ? name.size() : kMaxBytes;
  // Do not cut a UTF-8 sequence in half.
  if (n < name.size())
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  std::memcpy(buffer, name.data(), n);
  (void)pthread_setname_np(pthread_self(), buffer);
}

void lower_current_thread_priority() noexcept {
  constexpr int kLowestPriority = 19;
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kLowestPriority);
}

void start_thread_as(std::string_view name, ThreadRole role) noexcept {
  name_current_thread(name);
  switch (role) {
    case ThreadRole::audio:
      (void)raise_current_thread_priority();
      break;
    case ThreadRole::audio_feed:
      (void)enter_nice(kAudioFeedNice);
      break;
    case ThreadRole::normal:
      break;
    case ThreadRole::background:
      lower_current_thread_priority();
      break;
  }
}

void log_thread_escape(std::string_view name, std::string_view what) noexcept {
  // Logging allocates; when memory is what ran out, the thread still ends quietly.
  try {
    log::error("exception escaped", {{"in", "thread"}, {"thread", name}, {"error", what}});
  } catch (...) {
  }
}

}  // namespace qv::platform
