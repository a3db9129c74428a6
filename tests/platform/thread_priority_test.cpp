#include "platform/thread_priority.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace qv::platform {
namespace {

int own_nice() {
  return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}

std::string own_name() {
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
  const int before = own_nice();
  int inside = 0;
  std::thread job([&] {
    start_thread_as("worker", ThreadRole::normal);
    inside = own_nice();
  });
  job.join();
  EXPECT_EQ(inside, before);
}

TEST(ThreadStart, ANameIsNotCutInsideACharacter) {
  std::string name;
  std::thread job([&] {
    // "é" is two bytes; the fourth would straddle the 15-byte limit.
    name_current_thread("feeder: \xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
    name = own_name();
  });
  job.join();
  EXPECT_EQ(name, "feeder: \xC3\xA9\xC3\xA9\xC3\xA9");
}

}  // namespace
}  // namespace qv::platform
