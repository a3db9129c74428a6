/*
 * Starts short-lived threads that take on a role or a name, and reads back what the kernel then
 * holds for them. On Linux the nice value, scheduling policy, name and capabilities belong to a
 * single thread, so each reading is made inside the thread concerned. Results land in locals
 * captured by reference and are looked at only after join, which orders the accesses without a
 * lock.
 */
#include "platform/thread_priority.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.h"

namespace qv::platform {
namespace {

// Given a thread id, Linux's getpriority answers for that thread alone, not for the whole process.
int own_nice() {
  return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}

std::string own_name() {
  // Room for the 15 bytes Linux keeps and the terminating zero.
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(ThreadStart, NamesTheThreadAndLowersOnlyItForBackgroundWork) {
  const int before = own_nice();
  int inside = 0;
  std::string name;
  std::thread job([&] {
    start_thread_as("analysis-of-a-long-file", ThreadRole::background);
    inside = own_nice();
    name = own_name();
  });
  job.join();
  EXPECT_EQ(inside, 19);
  EXPECT_EQ(name, "analysis-of-a-l");  // Linux keeps 15 bytes
  EXPECT_EQ(own_nice(), before);
}

TEST(ThreadStart, ANormalThreadKeepsTheDefaultPriority) {
  // A new thread inherits the nice value of its creator, so the comparison is with this value and
  // not with 0, and holds when the tests themselves run niced.
  const int before = own_nice();
  int inside = 0;
  std::thread job([&] {
    start_thread_as("worker", ThreadRole::normal);
    inside = own_nice();
  });
  job.join();
  EXPECT_EQ(inside, before);
}

// Policy, real-time priority and nice of the calling thread.
std::array<int, 3> own_scheduling() {
  sched_param param{};
  (void)sched_getparam(0, &param);
  return {sched_getscheduler(0), param.sched_priority, own_nice()};
}

TEST(SwitchedPriority, GoesBetweenTheAudioRolesPriorityAndTheThreadsOwn) {
  // The audio role is measured in a thread of its own and then serves as the expected value, so
  // the test needs no fixed policy or priority and the second thread starts untouched.
  std::array<int, 3> audio{};
  std::thread([&] {
    start_thread_as("audio-probe", ThreadRole::audio);
    audio = own_scheduling();
  }).join();

  std::vector<std::array<int, 3>> seen;
  std::array<int, 3> own{};
  std::thread([&] {
    own = own_scheduling();
    SwitchedPriority priority;
    priority.lower();  // never raised: stays as it is
    seen.push_back(own_scheduling());
    // The repeated raise must not save the raised values as the thread's own, or the lower after
    // it would stay at audio. The second round shows that the pair can be used again.
    for (int round = 0; round < 2; ++round) {
      priority.raise();
      priority.raise();
      EXPECT_TRUE(priority.raised());
      seen.push_back(own_scheduling());
      priority.lower();
      EXPECT_FALSE(priority.raised());
      seen.push_back(own_scheduling());
    }
  }).join();
  EXPECT_EQ(seen, (std::vector{own, audio, own, audio, own}))
      << "audio role: policy " << audio[0] << ", priority " << audio[1] << ", nice " << audio[2];
}

// Capabilities belong to a thread: this one alone loses CAP_SYS_NICE, as a
// user's program has not got it.
bool drop_sys_nice_here() {
  // Version 3 splits the capability sets into two 32-bit halves, hence two data elements.
  // CAP_SYS_NICE lies in the first. Pid 0 means the calling thread.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  // Both sets lose the bit: the kernel rejects an effective capability that is not permitted, and
  // one still permitted could be switched on again.
  data[0].effective &= ~(1u << CAP_SYS_NICE);
  data[0].permitted &= ~(1u << CAP_SYS_NICE);
  return syscall(SYS_capset, &header, data) == 0;
}

// As high as the user's RLIMIT_RTPRIO allows, or not real-time at all where
// it is 0; which of the two is tried depends on the hard limit the machine
// gives (raising it takes a privilege containers often lack).
TEST(ThreadStart, AnAudioThreadWithoutThePrivilegeRunsRealTimeUpToItsRtprioLimit) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_RTPRIO, &saved), 0);
  rlimit limited = saved;
  // The soft limit may not exceed the hard one: a hard limit of 0 gives 0, while 99 or unlimited
  // gives 40.
  limited.rlim_cur = std::min<rlim_t>(saved.rlim_max, 40);
  ASSERT_EQ(setrlimit(RLIMIT_RTPRIO, &limited), 0);
  bool dropped = false;
  std::array<int, 3> audio{};
  std::thread([&] {
    // Has to come before the role is taken, since with the capability the limit would not apply.
    dropped = drop_sys_nice_here();
    start_thread_as("audio-user", ThreadRole::audio);
    audio = own_scheduling();
  }).join();
  // The limit belongs to the whole process, so it is restored before the checks on the result,
  // which may leave the test early.
  ASSERT_EQ(setrlimit(RLIMIT_RTPRIO, &saved), 0);
  ASSERT_TRUE(dropped);
  if (limited.rlim_cur > 0) {
    EXPECT_EQ(audio[0], SCHED_FIFO);
    EXPECT_EQ(audio[1], static_cast<int>(limited.rlim_cur));
  } else {
    EXPECT_EQ(audio[0], SCHED_OTHER);
  }
}

TEST(ThreadStart, ANameIsNotCutInsideACharacter) {
  std::string name;
  std::thread job([&] {
    // "é" is two bytes; the fourth would straddle the 15-byte limit.
    name_current_thread("feeder: \xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
    name = own_name();
  });
  job.join();
  // "feeder: " takes 8 bytes and three characters take 6, which makes 14; the fifteenth byte stays
  // unused.
  EXPECT_EQ(name, "feeder: \xC3\xA9\xC3\xA9\xC3\xA9");
}

TEST(ThreadStart, AnExceptionLeavingAThreadBodyIsLoggedAndEndsOnlyThatThread) {
  struct Case {
    std::function<void()> body;
    std::string error;
  };
  const Case cases[] = {
      {[] { throw std::runtime_error("snapshot failed"); }, "snapshot failed"},
      {[] { throw 7; }, "unknown exception"},
  };
  for (const Case& c : cases) {
    // A fresh capture for each case, so that the count of one record below is not upset by the
    // case before.
    log::Capture capture;
    // Starts as the opposite of the expected result, so the value must come from run_thread_as;
    // the quiet thread below does the same the other way round.
    bool finished = true;
    std::thread job(
        [&] { finished = run_thread_as("device-watcher", ThreadRole::normal, c.body); });
    job.join();
    EXPECT_FALSE(finished);
    const auto logged = capture.find("exception escaped");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, log::Level::error);
    EXPECT_EQ(logged[0].field("thread"), "device-watcher");
    EXPECT_EQ(logged[0].field("error"), c.error);
  }
  bool finished = false;
  std::thread job([&] { finished = run_thread_as("quiet", ThreadRole::normal, [] {}); });
  job.join();
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace qv::platform
