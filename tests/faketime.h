// Runs a child under faketime with only its wall clock faked. libfaketime
// takes every absolute timerfd time for a wall-clock time and moves it by its
// offset; Asio arms its monotonic timerfd that way for a timer already due, so
// with the wall clock set back (or ahead) every timer of the child's
// io_context would stop. A small library preloaded ahead of libfaketime hands
// timerfd_settime straight to the kernel (nothing here arms a wall-clock
// timerfd), and the monotonic clock is left alone.
//
//   auto prefix = qv::test::wall_clock_faketime("'2026-01-01 23:59:55'");
//   ASSERT_TRUE(prefix);
//   std::system(("env ASAN_OPTIONS=verify_asan_link_order=0 " + *prefix + " ./child").c_str());
//
// The preloaded libraries come before the sanitizer runtime, so a child built
// with AddressSanitizer needs verify_asan_link_order=0 in ASAN_OPTIONS.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace qv::test {

namespace detail {

inline constexpr const char* kKernelTimerfd = R"(
#define _GNU_SOURCE
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>
int timerfd_settime(int fd, int flags, const struct itimerspec* value, struct itimerspec* old) {
  return (int)syscall(SYS_timerfd_settime, fd, flags, value, old);
}
)";

// The library, built once per process into a folder removed at its exit.
class KernelTimerfd {
 public:
  KernelTimerfd() {
    std::string folder = (std::filesystem::temp_directory_path() / "qv-timerfd-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) return;
    folder_ = folder;
    const auto source = folder_ / "kernel_timerfd.c";
    const auto library = folder_ / "kernel_timerfd.so";
    { std::ofstream(source) << kKernelTimerfd; }
    const std::string build =
        "cc -shared -fPIC -o '" + library.string() + "' '" + source.string() + "' >/dev/null 2>&1";
    if (std::system(build.c_str()) == 0) library_ = library;
  }
  ~KernelTimerfd() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  KernelTimerfd(const KernelTimerfd&) = delete;
  KernelTimerfd& operator=(const KernelTimerfd&) = delete;

  const std::optional<std::filesystem::path>& library() const { return library_; }

 private:
  std::filesystem::path folder_;
  std::optional<std::filesystem::path> library_;
};

}  // namespace detail

// Shell words that run the command after them under faketime with `when`
// (faketime's own arguments, as shell words), only the wall clock faked; to
// be put after `env` and the caller's variables, or at the start of a shell
// command. Nullopt when the preloaded library cannot be built (no `cc`).
inline std::optional<std::string> wall_clock_faketime(std::string_view when) {
  static const detail::KernelTimerfd shim;
  if (!shim.library()) return std::nullopt;
  return "LD_PRELOAD='" + shim.library()->string() + "' FAKETIME_DONT_FAKE_MONOTONIC=1 faketime " +
         std::string(when);
}

}  // namespace qv::test
