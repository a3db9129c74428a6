// Tests of a real component this machine may lack (a private PulseAudio
// server, faketime, a network namespace, Xvfb): outside CI such a test skips
// with the reason; under CI (CI=true) it fails with it, so a green CI run has
// run every real-device check.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace qv::test {

inline bool under_ci() {
  const char* ci = std::getenv("CI");
  if (ci == nullptr) return false;
  const std::string_view value(ci);
  return !value.empty() && value != "0" && value != "false";
}

// The command prefix that runs a command in a new network namespace with only
// a loopback device. Root makes one directly (a chroot or container refuses
// user namespaces); anyone else makes it inside a new user namespace.
inline std::string unshare_network() {
  return geteuid() == 0 ? "unshare -n" : "unshare -rn";
}

}  // namespace qv::test

// Ends the test (or its fixture's SetUp) when `ready` is false: a failure
// under CI, a skip elsewhere, both with `why`.
#define QV_REQUIRE_REAL(ready, why)                                         \
  do {                                                                      \
    if (!(ready)) {                                                         \
      if (::qv::test::under_ci()) FAIL() << "cannot run under CI: " << why; \
      GTEST_SKIP() << why;                                                  \
    }                                                                       \
  } while (false)
