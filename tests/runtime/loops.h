// The loops a test runs its tasks on: a plain io_context, and the UI
// executor driven by a GLib main context (a private one, iterated by the
// test thread). Runtime tests are typed over both.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <utility>

#include "runtime/asio.h"
#include "runtime/glib_context.h"

namespace qv::runtime::testing {

class IoLoop {
 public:
  auto executor() { return io_.get_executor(); }
  // Runs what is ready, without waiting.
  void poll() {
    io_.restart();
    io_.poll();
  }
  // Runs until nothing is left to do.
  void run() {
    io_.restart();
    io_.run();
  }
  template <class Done>
  void run_until(Done done) {
    io_.restart();
    while (!done() && io_.run_one() > 0) {
    }
  }

 private:
  asio::io_context io_;
};

class GlibLoop {
 public:
  GlibLoop() : main_(g_main_context_new()), ui_(std::make_unique<GlibContext>(main_)) {}
  ~GlibLoop() {
    ui_.reset();
    g_main_context_unref(main_);
  }
  GlibLoop(const GlibLoop&) = delete;
  GlibLoop& operator=(const GlibLoop&) = delete;

  auto executor() { return ui_->get_executor(); }
  void poll() {
    while (g_main_context_iteration(main_, FALSE)) {
    }
  }
  // Runs until nothing is ready any more; unlike an io_context it does not
  // wait for timers.
  void run() { poll(); }
  template <class Done>
  void run_until(Done done) {
    while (!done()) g_main_context_iteration(main_, TRUE);
  }
  GMainContext* main_context() const { return main_; }

 private:
  GMainContext* main_;
  std::unique_ptr<GlibContext> ui_;
};

using Loops = ::testing::Types<IoLoop, GlibLoop>;

template <class L>
class LoopTest : public ::testing::Test {
 protected:
  L loop;
};

// Runs one task to its end on `loop` and returns its value.
template <class L, class T>
requires requires(L& l) {
  l.run_until([] { return true; });
}
T run_task(L& loop, Task<T> task) {
  std::optional<T> out;
  std::exception_ptr failure;
  bool done = false;
  asio::co_spawn(loop.executor(), std::move(task), [&](std::exception_ptr e, T value) {
    failure = e;
    if (!e) out.emplace(std::move(value));
    done = true;
  });
  loop.run_until([&] { return done; });
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

}  // namespace qv::runtime::testing
