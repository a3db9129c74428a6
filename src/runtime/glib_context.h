// The UI executor of the program: an Asio executor driven by a GLib main
// context, so the tasks of the UI thread run between GTK's own events.
//
//   GlibContext ui;                        // on the UI thread, default main context
//   spawn(ui.get_executor(), [](std::stop_token stop) -> Task<void> {
//     co_await sleep_for(50ms, stop);      // resumes from gtk_main / g_main_context_iteration
//   });
//
// A GSource in the main context runs what is posted to the executor. Posts
// from any thread wake the context; timers and sockets made with the
// executor live in a private io_context whose thread sleeps in the kernel
// until one of them is due, then posts its completion. Nothing polls, so an
// idle window costs no CPU.
//
// Handlers always run on the thread that iterates the main context, one at a
// time, never inline inside execute(). Never run a nested main loop inside
// one (gtk_dialog_run, gtk_native_dialog_run, g_main_loop_run): it would
// re-enter the handlers.
//
// Construct and destroy on the UI thread. The executor may be copied to and
// used from any thread while the context lives.
#pragma once

#include <functional>
#include <memory>

#include "runtime/asio.h"

typedef struct _GMainContext GMainContext;

namespace qv::runtime {

namespace detail {
struct GlibState;
}

class GlibExecutor {
 public:
  explicit GlibExecutor(detail::GlibState* state) noexcept : state_(state) {}

  // Timers and sockets find their services here.
  asio::execution_context& query(asio::execution::context_t) const noexcept;
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  GlibExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

  // Any thread. Queues `f` for the main context.
  template <class F>
  void execute(F f) const {
    post(std::move_only_function<void()>(std::move(f)));
  }

  bool operator==(const GlibExecutor& o) const noexcept { return state_ == o.state_; }
  bool operator!=(const GlibExecutor& o) const noexcept { return state_ != o.state_; }

 private:
  void post(std::move_only_function<void()> f) const;
  detail::GlibState* state_;
};

class GlibContext {
 public:
  // `main` null: the default main context (GTK's).
  explicit GlibContext(GMainContext* main = nullptr);
  ~GlibContext();
  GlibContext(const GlibContext&) = delete;
  GlibContext& operator=(const GlibContext&) = delete;

  GlibExecutor get_executor() const noexcept { return GlibExecutor(state_.get()); }
  GMainContext* main_context() const;

 private:
  std::unique_ptr<detail::GlibState> state_;
};

}  // namespace qv::runtime
