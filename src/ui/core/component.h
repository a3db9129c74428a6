// Components and hooks.
//
// A component is a function or a class with a typed property struct. Its
// properties compare with the struct's ==, in which Callback members always
// compare equal, so a parent that re-renders with equal values and fresh
// closures re-renders no child; the child's closures still reach the newest
// callbacks (vnode.h).
//
//   struct CounterProps {
//     std::string label;
//     Callback<void(int)> on_change;
//     bool operator==(const CounterProps&) const = default;
//   };
//   VNode counter_render(const CounterProps& props) {
//     auto count = use_signal(0);
//     use_effect([count] { log(count.get()); return Cleanup{}; });
//     return el("button")
//         .on(EventType::click, [&props, count](const PageEvent&) mutable {
//           count.set(count.peek() + 1);
//           props.on_change(count.peek());
//         })
//         .child(text(props.label));
//   }
//   inline const FunctionComponent<CounterProps> counter{"counter", counter_render};
//   ... counter(CounterProps{"GO", [&](int n) { ... }}) inside a parent's render
//
// A class component is made once at mount and destroyed at unmount; its
// `VNode render(const Props&)` may use hooks too:
//   inline const ClassComponent<Tooltip, TooltipProps> global_tooltip{"global_tooltip"};
//
// Hooks are called unconditionally and in the same order on every render.
// Everything here runs on the UI thread, inside a render unless said
// otherwise.
#pragma once

#include <cassert>
#include <functional>
#include <memory>
#include <stop_token>
#include <utility>
#include <vector>

#include "reactive/derived.h"
#include "reactive/signal.h"
#include "runtime/asio.h"
#include "runtime/task.h"
#include "ui/core/context.h"
#include "ui/core/vnode.h"

namespace qv::ui::core {

class PropsBox {
 public:
  virtual ~PropsBox() = default;
  virtual bool equals(const PropsBox& other) const = 0;
  // Moves `other`'s value into this place, which keeps its address.
  virtual void assign(PropsBox&& other) = 0;
};

template <class P>
class PropsOf final : public PropsBox {
 public:
  explicit PropsOf(P v) : value(std::move(v)) {}
  bool equals(const PropsBox& other) const override {
    return value == static_cast<const PropsOf&>(other).value;
  }
  void assign(PropsBox&& other) override { value = std::move(static_cast<PropsOf&>(other).value); }
  P value;
};

class ComponentBody {
 public:
  virtual ~ComponentBody() = default;
  virtual VNode render(const PropsBox& props) = 0;
};

// The identity of a component (by address) and its name for logs.
struct ComponentType {
  explicit ComponentType(const char* n) : name(n) {}
  virtual ~ComponentType() = default;
  virtual std::unique_ptr<ComponentBody> make() const = 0;
  const char* name;
};

template <class P>
class FunctionComponent final : public ComponentType {
 public:
  using Render = VNode (*)(const P&);
  FunctionComponent(const char* name, Render render) : ComponentType(name), render_(render) {}

  VNode operator()(P props) const {
    return VNode::component(this, std::make_unique<PropsOf<P>>(std::move(props)));
  }
  std::unique_ptr<ComponentBody> make() const override { return std::make_unique<Body>(render_); }

 private:
  struct Body final : ComponentBody {
    explicit Body(Render r) : render_fn(r) {}
    VNode render(const PropsBox& props) override {
      return render_fn(static_cast<const PropsOf<P>&>(props).value);
    }
    Render render_fn;
  };
  Render render_;
};

template <class C, class P>
class ClassComponent final : public ComponentType {
 public:
  explicit ClassComponent(const char* name) : ComponentType(name) {}

  VNode operator()(P props) const {
    return VNode::component(this, std::make_unique<PropsOf<P>>(std::move(props)));
  }
  std::unique_ptr<ComponentBody> make() const override { return std::make_unique<Body>(); }

 private:
  struct Body final : ComponentBody {
    VNode render(const PropsBox& props) override {
      return instance.render(static_cast<const PropsOf<P>&>(props).value);
    }
    C instance;
  };
};

// A signal owned by a component. Copies share it; once the component is
// unmounted, writes are ignored (a late callback cannot wake anything).
template <class T>
class OwnedSignal {
 public:
  explicit OwnedSignal(T initial) : cell_(std::make_shared<Cell>(std::move(initial))) {}

  const T& get() const { return cell_->signal.get(); }
  const T& peek() const { return cell_->signal.peek(); }
  void set(T value) const {
    if (cell_->alive) cell_->signal.set(std::move(value));
  }
  template <class F>
  void update(F&& change) const {
    if (cell_->alive) cell_->signal.update(std::forward<F>(change));
  }
  void retire() const { cell_->alive = false; }
  bool operator==(const OwnedSignal& o) const { return cell_ == o.cell_; }

 private:
  struct Cell {
    explicit Cell(T v) : signal(std::move(v)) {}
    reactive::Signal<T> signal;
    bool alive = true;
  };
  std::shared_ptr<Cell> cell_;
};

// The component's tasks: spawned on the UI executor, aborted at unmount or
// by handle. spawn() may be called from handlers and effects too.
class TaskScope {
 public:
  explicit TaskScope(runtime::Executor ui) : ui_(std::move(ui)) {}
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;
  ~TaskScope() { abort_all(); }

  // `body(std::stop_token)` returns Task<void>; its token fires when the
  // handle aborts it or the scope ends.
  template <class F>
  runtime::TaskHandle<void> spawn(F body) {
    return runtime::spawn(ui_,
                          [body = std::move(body),
                           scope = all_](std::stop_token stop) mutable -> runtime::Task<void> {
                            runtime::CancelToken token = scope.child();
                            auto on_abort = [token] { token.cancel(); };
                            std::stop_callback<decltype(on_abort)> link(stop, on_abort);
                            auto running = body(token.stop_token());
                            co_await std::move(running);
                          });
  }
  void abort_all() { all_.cancel(); }

 private:
  runtime::Executor ui_;
  runtime::CancelToken all_;
};

using Cleanup = std::function<void()>;

namespace detail {

struct HookSlot {
  virtual ~HookSlot() = default;
};

// The component being rendered; the hooks' access to it.
// renderer.cpp implements it and the hooks below: components never include the renderer.
class HookHost {
 public:
  virtual ~HookHost() = default;
  virtual HookSlot* hook_slot() = 0;  // the next slot, or null on the first render
  virtual void add_hook(std::unique_ptr<HookSlot> slot) = 0;
  virtual Scope& scope() = 0;
  virtual runtime::Executor executor() = 0;
  virtual std::shared_ptr<PageHost> page() = 0;
  virtual void on_unmount(std::function<void()> f) = 0;
};

HookHost& current_host();  // asserts that a component is rendering

template <class S, class Make>
S& hook(Make make) {
  HookHost& host = current_host();
  if (auto* slot = host.hook_slot()) {
    auto* s = dynamic_cast<S*>(slot);
    assert(s && "hooks called in a different order than on the first render");
    return *s;
  }
  auto owned = make();
  S& ref = *owned;
  host.add_hook(std::move(owned));
  return ref;
}

template <class T>
struct ValueSlot final : HookSlot {
  explicit ValueSlot(T v) : value(std::move(v)) {}
  T value;
};

}  // namespace detail

// A value made on the first render and kept for the component's life.
template <class F>
auto& use_first(F make) {
  using T = std::invoke_result_t<F&>;
  return detail::hook<detail::ValueSlot<T>>(
             [&] { return std::make_unique<detail::ValueSlot<T>>(make()); })
      .value;
}

template <class T>
OwnedSignal<T> use_signal(T initial) {
  bool first = false;
  auto& s = use_first([&] {
    first = true;
    return OwnedSignal<T>(std::move(initial));
  });
  if (first) detail::current_host().on_unmount([s] { s.retire(); });
  return s;
}

// A derived value owned by the component: recomputed when what it read
// changes, and telling the component only when it differs.
template <class F>
auto use_memo(F compute) -> const std::invoke_result_t<F&>& {
  using T = std::invoke_result_t<F&>;
  auto& d = use_first([&] { return std::make_shared<reactive::Derived<T>>(std::move(compute)); });
  return d->get();
}

// Runs after the render's batch reached the page; runs again when a signal
// it read is written, calling the cleanup it returned first, and that
// cleanup runs at unmount.
void use_effect(std::function<Cleanup()> effect);
void use_unmount(std::function<void()> on_unmount);
TaskScope& use_tasks();

// The nearest value of T provided above this component; null when none is.
template <class T>
std::shared_ptr<T> use_context() {
  return detail::current_host().scope().consume<T>();
}
// Provides `value` to every component below this one.
template <class T>
void provide_context(std::shared_ptr<T> value) {
  detail::current_host().scope().provide(std::move(value));
}

// The page this component renders into (for scripts).
std::shared_ptr<PageHost> use_page();

}  // namespace qv::ui::core
