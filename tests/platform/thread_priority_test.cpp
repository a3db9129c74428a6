#include "platform/thread_priority.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/log.h"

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
    log::Capture capture;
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
