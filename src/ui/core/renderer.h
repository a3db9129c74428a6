// The renderer: mounts component trees into pages and keeps them current.
//
//   Renderer ui{executor};                       // one per UI thread
//   auto root = ui.mount(page, app(AppProps{}));  // renders and sends the first batch
//   store.title.set("Act 2");                     // marks readers dirty, posts a flush
//
// Writes mark the components that read them dirty. One flush per UI turn
// (posted on the executor at the first write) renders each dirty component
// once, parents first, sends at most one op batch per page, then runs the
// effects. Writes made inside a render or an effect are taken up by the next
// pass of the same flush, never recursively; a flush gives up after 100
// passes with an error log.
//
// Events come from each page's stream: a message for a retired handler, or
// one that does not parse, is dropped (debug log). A render that throws logs
// an error naming the component and keeps its previous subtree.
//
// UI thread only. Roots must be destroyed before their renderer.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "runtime/asio.h"
#include "ui/core/component.h"
#include "ui/core/context.h"
#include "ui/core/page_host.h"
#include "ui/core/vnode.h"

namespace qv::ui::core {

class Renderer;

namespace detail {
struct Mounted;
class Instance;
struct RootState;
struct EffectSlot;
}  // namespace detail

// One tree in one page; destroying it unmounts the tree (effect cleanups,
// unmount hooks, task aborts) and takes its nodes out of the page.
class Root {
 public:
  ~Root();
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;

  // Replaces what the root renders (diffed like any render).
  void render(VNode node);

 private:
  friend class Renderer;
  explicit Root(std::unique_ptr<detail::RootState> state);
  std::unique_ptr<detail::RootState> state_;
};

// What the last flush did, for benchmarks and tests.
struct FlushStats {
  std::size_t components_rendered = 0;
  std::size_t ops = 0;
  std::size_t batches = 0;
  std::size_t passes = 0;
};

class Renderer {
 public:
  explicit Renderer(runtime::Executor ui);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Renders `node` into the page's body at once. `context` (may be null) is
  // the scope above the tree's components; it must outlive the root.
  std::unique_ptr<Root> mount(std::shared_ptr<PageHost> page, VNode node,
                              const Scope* context = nullptr);

  // Runs a flush now (tests and benchmarks; otherwise posted).
  void flush();
  bool has_pending_work() const;
  const FlushStats& last_flush() const { return stats_; }
  // The newest handler id so far; ids are never reused.
  HandlerId last_handler_id() const { return next_handler_ - 1; }

  const runtime::Executor& executor() const { return ui_; }

  // The mounted tree's own bookkeeping.
  void mark_dirty(detail::Instance* instance);
  void forget(detail::Instance* instance);
  void queue_effect(const std::shared_ptr<detail::EffectSlot>& effect);

 private:
  friend class Root;
  friend class detail::Instance;

  void schedule();
  void run_pass();

  runtime::Executor ui_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool flush_posted_ = false;
  bool flushing_ = false;
  std::vector<detail::Instance*> dirty_;
  std::vector<detail::Instance*> due_;  // the pass being rendered
  std::vector<std::weak_ptr<detail::EffectSlot>> effects_;
  std::vector<detail::RootState*> roots_;
  HandlerId next_handler_ = 1;
  NodeId next_node_ = 1;
  FlushStats stats_;
};

}  // namespace qv::ui::core
