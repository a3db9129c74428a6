/*
 * Runs posted functions on the thread that iterates a GLib main context. A post queues the
 * function under the mutex and wakes the context, whose GSource then reports work and drains the
 * queue in run_ready. A second thread runs the io_context that GlibExecutor hands to Asio as its
 * execution context.
 */
#include "runtime/glib_context.h"

#include <glib.h>

#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/thread_priority.h"

namespace qv::runtime {

namespace detail {

struct GlibState {
  // A GSource with the state behind it.
  struct Source {
    // Must stay first: GLib allocates the whole Source but passes it around as a GSource*.
    GSource base;
    GlibState* state;
  };

  explicit GlibState(GMainContext* m)
      : main(m ? g_main_context_ref(m) : g_main_context_ref(g_main_context_default())),
        work(asio::make_work_guard(io)),
        reactor([this] {
          platform::run_loop_as("ui-reactor", platform::ThreadRole::normal, [this] { io.run(); });
        }) {
    // Static because the source keeps a pointer to this table after the constructor returns.
    static GSourceFuncs funcs = {
        .prepare = [](GSource* s, gint* timeout) -> gboolean {
          *timeout = -1;
          return reinterpret_cast<Source*>(s)->state->has_work();
        },
        .check = [](GSource* s) -> gboolean {
          return reinterpret_cast<Source*>(s)->state->has_work();
        },
        .dispatch = [](GSource* s, GSourceFunc, gpointer) -> gboolean {
          reinterpret_cast<Source*>(s)->state->run_ready();
          return G_SOURCE_CONTINUE;
        },
        .finalize = nullptr,
        .closure_callback = nullptr,
        .closure_marshal = nullptr,
    };
    source = g_source_new(&funcs, sizeof(Source));
    reinterpret_cast<Source*>(source)->state = this;
    g_source_set_name(source, "qv-ui-executor");
    g_source_attach(source, main);
  }

  ~GlibState() {
    // The reactor is joined before the source and the context are released, since a completion
    // running on it may still call post, which uses `main`.
    work.reset();
    io.stop();
    reactor.join();
    g_source_destroy(source);
    g_source_unref(source);
    g_main_context_unref(main);
  }

  bool has_work() {
    std::lock_guard lock(mutex);
    return !queue.empty();
  }

  void post(std::move_only_function<void()> f) {
    {
      std::lock_guard lock(mutex);
      queue.push_back(std::move(f));
    }
    // The wakeup also ends a poll that is about to start, so a post landing just after prepare
    // found the queue empty is still noticed.
    g_main_context_wakeup(main);
  }

  // What was queued when the dispatch began; later posts wait for the next
  // iteration, so the main context's other sources get their turn.
  void run_ready() {
    std::deque<std::move_only_function<void()>> ready;
    {
      std::lock_guard lock(mutex);
      ready.swap(queue);
    }
    // Called with the lock released, so a function may post again without deadlock.
    for (auto& f : ready) f();
  }

  GMainContext* main;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::mutex mutex;
  std::deque<std::move_only_function<void()>> queue;
  GSource* source = nullptr;
  std::thread reactor;  // last: it starts running `io` at once
};

}  // namespace detail

asio::execution_context& GlibExecutor::query(asio::execution::context_t) const noexcept {
  return state_->io;
}

void GlibExecutor::post(std::move_only_function<void()> f) const {
  state_->post(std::move(f));
}

GlibContext::GlibContext(GMainContext* main) : state_(std::make_unique<detail::GlibState>(main)) {}

GlibContext::~GlibContext() = default;

GMainContext* GlibContext::main_context() const {
  return state_->main;
}

}  // namespace qv::runtime
