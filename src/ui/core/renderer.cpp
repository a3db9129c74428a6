/*
 * Keeps a tree of Mounted nodes in step with the VNodes that components render, and turns the
 * differences into op batches for each root's page. A changed value marks an Instance dirty and
 * posts one flush; a flush repeats passes that render dirty components parents first, apply the
 * batches, then run the queued effects. Differ does the comparing: reconcile matches children by
 * key, patch updates a node in place, mount and unmount build and tear down. Page events come back
 * through RootState::dispatch, which finds the newest closure by handler id.
 */
#include "ui/core/renderer.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <exception>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/log.h"
#include "reactive/tracking.h"

namespace qv::ui::core {

namespace detail {

// The state of one use_effect call. EffectHolder owns it, while the renderer's queue has to lock
// its entry before running it, so the effect of a destroyed component falls out of the queue.
struct EffectSlot {
  std::function<Cleanup()> effect;
  Cleanup cleanup;
  Renderer* renderer = nullptr;
  const char* owner = "";  // the component's name, for logs
  std::weak_ptr<EffectSlot> self;
  bool queued = false;
  bool alive = true;
  std::unique_ptr<reactive::Observer> observer;

  // `queued` is cleared first so that a change made by the effect itself can queue it again. The
  // old cleanup runs before the new effect and outside the observer, so its reads do not count as
  // the effect's.
  void run() {
    queued = false;
    if (!alive) return;
    if (auto c = std::exchange(cleanup, nullptr)) c();
    observer->run([&] { cleanup = effect ? effect() : Cleanup{}; });
  }
  // Final: run() does nothing afterwards. The observer goes before the cleanup, so values the
  // cleanup changes cannot queue the effect again.
  void retire() {
    alive = false;
    observer.reset();
    if (auto c = std::exchange(cleanup, nullptr)) c();
  }
};

struct EffectHolder final : HookSlot {
  std::shared_ptr<EffectSlot> effect;
};

// One node of the mounted tree, mirroring the last render.
struct Mounted {
  VNode::Kind kind = VNode::Kind::empty;
  std::string key;  // explicit, or "\x01" + position for unkeyed children
  Mounted* parent = nullptr;
  RootState* root = nullptr;

  // Elements and text.
  NodeId node = 0;
  std::string tag;  // element tag, or the text of a text node
  Namespace ns = Namespace::html;
  std::vector<std::pair<std::string, std::string>> attrs;
  struct Listener {
    EventType type;
    ListenerFlags flags;
    std::string behaviour;
    HandlerId id;
  };
  std::vector<Listener> listeners;
  // An element has either inner markup or mounted children, not both.
  std::optional<SanitizedHtml> html;
  std::optional<ElementRef> ref;

  std::vector<std::unique_ptr<Mounted>> children;
  std::unique_ptr<Instance> instance;  // components
};

// The living state of one component. Hooks are known by call order alone, so each render must call
// the same hooks in the same sequence. `self` is a reference, so the Mounted node must keep its
// address; reconcile moves only the unique_ptrs.
class Instance final : public HookHost {
 public:
  Instance(Renderer& r, Mounted& self, const ComponentType* type, std::unique_ptr<PropsBox> props,
           const Scope* parent_scope, int depth)
      : renderer(r),
        self(self),
        type(type),
        props(std::move(props)),
        body(type->make()),
        scope_(parent_scope),
        depth(depth),
        observer(std::make_unique<reactive::Observer>([this] { renderer.mark_dirty(this); })) {}

  // Null means the hook is new and must be added with add_hook, which steps past the new slot too,
  // or the next hook of the same render would be handed it.
  HookSlot* hook_slot() override {
    return next_hook < hooks.size() ? hooks[next_hook++].get() : nullptr;
  }
  void add_hook(std::unique_ptr<HookSlot> slot) override {
    hooks.push_back(std::move(slot));
    ++next_hook;
  }
  Scope& scope() override { return scope_; }
  runtime::Executor executor() override { return renderer.ui_; }
  std::shared_ptr<PageHost> page() override;
  void on_unmount(std::function<void()> f) override { unmount_hooks.push_back(std::move(f)); }

  // The order matters. Forgetting the instance takes it out of the pending renders, and dropping
  // the observer keeps the cleanups that follow from marking it dirty again, which would queue a
  // pointer about to dangle. Effects then retire in hook order, unmount hooks run in the order
  // they were added, and tasks are aborted last.
  void unmount() {
    renderer.forget(this);
    observer.reset();
    for (auto& h : hooks) {
      if (auto* e = dynamic_cast<EffectHolder*>(h.get())) e->effect->retire();
    }
    for (auto& f : unmount_hooks) f();
    unmount_hooks.clear();
    if (tasks) tasks->abort_all();
  }

  Renderer& renderer;
  Mounted& self;
  const ComponentType* type;
  std::unique_ptr<PropsBox> props;
  std::unique_ptr<ComponentBody> body;
  std::vector<std::unique_ptr<HookSlot>> hooks;
  std::size_t next_hook = 0;
  std::vector<std::function<void()>> unmount_hooks;
  std::unique_ptr<TaskScope> tasks;
  Scope scope_;
  int depth;
  bool dirty = false;
  bool rendered_once = false;
  std::unique_ptr<reactive::Observer> observer;
};

namespace {
// Set by render_component while a component body renders, and put back afterwards.
thread_local Instance* g_rendering = nullptr;
}  // namespace

HookHost& current_host() {
  assert(g_rendering && "a hook was called outside a component's render");
  return *g_rendering;
}

// `top` stands for the page's body. It has no node of its own, so dom_parent_of gives kRootNode
// for whatever lies under it outside an element.
struct RootState {
  RootState(Renderer& r, std::shared_ptr<PageHost> p, const Scope* context)
      : renderer(r), page(std::move(p)), context(context) {
    top.kind = VNode::Kind::fragment;
    top.root = this;
  }

  void dispatch(std::string_view message);

  Renderer& renderer;
  std::shared_ptr<PageHost> page;
  const Scope* context;
  Mounted top;  // a fragment under the page's body
  OpBatch batch;
  std::unordered_map<HandlerId, EventHandler> handlers;
};

std::shared_ptr<PageHost> Instance::page() {
  return self.root->page;
}

}  // namespace detail

using detail::Instance;
using detail::Mounted;
using detail::RootState;

namespace {

// Builds and patches mounted trees, writing ops into the root's batch.
class Differ {
 public:
  Differ(Renderer& renderer, RootState& root, NodeId& next_node, HandlerId& next_handler,
         std::size_t& rendered)
      : renderer_(renderer),
        root_(root),
        next_node_(next_node),
        next_handler_(next_handler),
        rendered_(rendered) {}

  // Renders a component again in place.
  void rerender(Mounted& m) { render_component(m, dom_parent_of(m), anchor_after(m)); }

  void reconcile(Mounted& parent, std::vector<VNode>& next, NodeId dom_parent, NodeId anchor);
  bool reconcile_in_place(Mounted& parent, std::vector<VNode>& next, NodeId dom_parent,
                          NodeId anchor);
  // Only the top nodes get a Remove op; nothing is emitted for the nodes beneath them. The ops
  // wait in the batch, so the cleanups run by unmount come before the page has dropped the nodes.
  void unmount_all(Mounted& m) {
    for (auto& c : m.children) {
      for (NodeId n : top_nodes(*c)) emit(op::Remove{n});
      unmount(*c);
    }
    m.children.clear();
  }

 private:
  void emit(Op op) { root_.batch.ops.push_back(std::move(op)); }

  // Decides between patching and replacing. A div turned span, or a component of another type, is
  // unmounted and built anew, losing its state.
  static bool compatible(const Mounted& m, const VNode& v) {
    if (m.kind != v.kind()) return false;
    switch (v.kind()) {
      case VNode::Kind::element:
        return m.tag == v.tag() && m.ns == v.ns();
      case VNode::Kind::component:
        return m.instance->type == v.component_type();
      default:
        return true;
    }
  }

  std::unique_ptr<Mounted> mount(VNode& v, Mounted& parent, std::string key);
  void patch(Mounted& m, VNode& v, NodeId dom_parent, NodeId anchor);
  void unmount(Mounted& m);
  void render_component(Mounted& m, NodeId dom_parent, NodeId anchor);
  void set_listeners(Mounted& m, std::vector<ListenerSpec>& next);
  // Ids come from the renderer's running counter, so a late event for an old listener cannot reach
  // a new one.
  HandlerId add_handler(EventHandler h) {
    HandlerId id = next_handler_++;
    root_.handlers.emplace(id, std::move(h));
    return id;
  }

  // Fragments and components have no page node, so their top nodes are those of their children: a
  // fragment of an element, a text and a component that rendered nothing gives two ids.
  static void top_nodes(const Mounted& m, std::vector<NodeId>& out) {
    if (m.kind == VNode::Kind::element || m.kind == VNode::Kind::text) {
      out.push_back(m.node);
      return;
    }
    for (const auto& c : m.children) top_nodes(*c, out);
  }
  static std::vector<NodeId> top_nodes(const Mounted& m) {
    std::vector<NodeId> out;
    top_nodes(m, out);
    return out;
  }
  // 0 means there is no page node, as for a component that rendered nothing; callers then look
  // further or keep the anchor they have.
  static NodeId first_node(const Mounted& m) {
    if (m.kind == VNode::Kind::element || m.kind == VNode::Kind::text) return m.node;
    for (const auto& c : m.children) {
      if (NodeId n = first_node(*c); n != 0) return n;
    }
    return 0;
  }
  static NodeId dom_parent_of(const Mounted& m) {
    for (const Mounted* p = m.parent; p; p = p->parent) {
      if (p->kind == VNode::Kind::element) return p->node;
    }
    return kRootNode;
  }
  // The page node right after m's nodes among its DOM siblings.
  static NodeId anchor_after(const Mounted& m) {
    // Looks at later siblings, then climbs through fragments and components, stopping at the
    // nearest element because nodes beyond it have another parent. With the children Row, an empty
    // fragment and a button, the anchor of Row is the button. This needs a whole tree, so
    // reconcile, which empties parent.children while it works, passes anchors down instead.
    const Mounted* cur = &m;
    for (const Mounted* p = m.parent; p; cur = p, p = p->parent) {
      auto it = std::ranges::find_if(p->children, [cur](const auto& c) { return c.get() == cur; });
      for (++it; it != p->children.end(); ++it) {
        if (NodeId n = first_node(**it); n != 0) return n;
      }
      if (p->kind == VNode::Kind::element) return kAppend;
    }
    return kAppend;
  }

  const Scope* scope_above(const Mounted& m) {
    for (const Mounted* p = m.parent; p; p = p->parent) {
      if (p->instance) return &p->instance->scope_;
    }
    return root_.context;
  }
  int depth_of(const Mounted& m) {
    for (const Mounted* p = m.parent; p; p = p->parent) {
      if (p->instance) return p->instance->depth + 1;
    }
    return 0;
  }

  Renderer& renderer_;
  RootState& root_;
  NodeId& next_node_;
  HandlerId& next_handler_;
  std::size_t& rendered_;
};

// As a dom_parent: the children are being built detached, and the caller
// inserts their top nodes.
constexpr NodeId kDetached = kAppend;

// The leading \x01 keeps position keys apart from ordinary explicit ones: an explicit key "2" does
// not match the unkeyed child at position 2.
std::string implicit_key(std::size_t position) {
  return "\x01" + std::to_string(position);
}

bool is_implicit_key(std::string_view key, std::size_t position) {
  std::array<char, 24> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), position).ptr;
  return key.size() == static_cast<std::size_t>(end - digits.data()) + 1 && key[0] == '\x01' &&
         key.substr(1) == std::string_view(digits.data(), end);
}

// Positions (into `seq`) of one longest strictly increasing subsequence;
// entries < 0 are skipped.
std::vector<bool> longest_increasing(const std::vector<long>& seq) {
  std::vector<std::size_t> tails;  // index into seq of the smallest tail per length
  std::vector<long> prev(seq.size(), -1);
  // Each value replaces the first tail that is not smaller, or extends the longest run. For 2, 0,
  // 1: 2 opens a run, 0 replaces it, 1 extends it to length two, and walking `prev` back from the
  // last tail keeps positions 1 and 2.
  for (std::size_t i = 0; i < seq.size(); ++i) {
    if (seq[i] < 0) continue;
    auto it = std::lower_bound(tails.begin(), tails.end(), seq[i],
                               [&](std::size_t t, long v) { return seq[t] < v; });
    if (it != tails.begin()) prev[i] = static_cast<long>(*(it - 1));
    if (it == tails.end()) {
      tails.push_back(i);
    } else {
      *it = i;
    }
  }
  std::vector<bool> keep(seq.size(), false);
  long i = tails.empty() ? -1 : static_cast<long>(tails.back());
  while (i >= 0) {
    keep[static_cast<std::size_t>(i)] = true;
    i = prev[static_cast<std::size_t>(i)];
  }
  return keep;
}

// A re-render that keeps every child in its place, the usual case, needs
// none of the matching below: each child is patched where it is, in the
// order the matching would patch it (last first).
bool Differ::reconcile_in_place(Mounted& parent, std::vector<VNode>& next, NodeId dom_parent,
                                NodeId anchor) {
  if (next.size() != parent.children.size()) return false;
  std::size_t unkeyed = 0;
  // The whole list is checked before anything is patched: patching moves values out of `next`, and
  // a false return hands that list to the full matching.
  for (std::size_t i = 0; i < next.size(); ++i) {
    const VNode& v = next[i];
    const Mounted& m = *parent.children[i];
    if (v.kind() == VNode::Kind::empty || !compatible(m, v)) return false;
    const bool same_key = v.key().empty() ? is_implicit_key(m.key, unkeyed++) : m.key == v.key();
    if (!same_key) return false;
  }
  NodeId before = anchor;
  for (std::size_t i = next.size(); i-- > 0;) {
    Mounted& m = *parent.children[i];
    patch(m, next[i], dom_parent, before);
    if (NodeId n = first_node(m); n != 0) before = n;
  }
  return true;
}

void Differ::reconcile(Mounted& parent, std::vector<VNode>& next, NodeId dom_parent,
                       NodeId anchor) {
  if (reconcile_in_place(parent, next, dom_parent, anchor)) return;
  // Keys of the new children; a repeated key keeps its first child.
  std::vector<std::string> keys;
  keys.reserve(next.size());
  std::unordered_set<std::string> seen;
  std::vector<bool> dropped(next.size(), false);
  std::size_t unkeyed = 0;
  // Only unkeyed children advance the counter, and empty ones count. For a, empty, b the positions
  // are 0, 1 and 2, so b keeps its key, and its state, when the middle child appears.
  for (std::size_t i = 0; i < next.size(); ++i) {
    std::string k = next[i].key().empty() ? implicit_key(unkeyed++) : next[i].key();
    if (!seen.insert(k).second) {
      assert(false && "two children with one key");
      log::warn("ui: duplicate key among children, the first is kept", {{"key", k}});
      dropped[i] = true;
    }
    keys.push_back(std::move(k));
  }

  // The views point into the old children's keys, so the map must not be read once the loop below
  // has destroyed unmatched children.
  std::unordered_map<std::string_view, std::size_t> old_by_key;
  for (std::size_t j = 0; j < parent.children.size(); ++j) {
    old_by_key.emplace(parent.children[j]->key, j);
  }
  std::vector<long> match(next.size(), -1);
  std::vector<bool> used(parent.children.size(), false);
  for (std::size_t i = 0; i < next.size(); ++i) {
    if (dropped[i] || next[i].kind() == VNode::Kind::empty) continue;
    auto it = old_by_key.find(keys[i]);
    if (it == old_by_key.end() || used[it->second]) continue;
    if (!compatible(*parent.children[it->second], next[i])) continue;
    match[i] = static_cast<long>(it->second);
    used[it->second] = true;
  }

  // Old children that found no place go first.
  std::vector<std::unique_ptr<Mounted>> old = std::move(parent.children);
  parent.children.clear();
  for (std::size_t j = 0; j < old.size(); ++j) {
    if (used[j]) continue;
    for (NodeId n : top_nodes(*old[j])) emit(op::Remove{n});
    unmount(*old[j]);
    old[j].reset();
  }

  // These children already stand in the right order among themselves, so only the other matched
  // ones need a Move. Old A B C becoming C A B gives match 2, 0, 1: A and B stay, and C is moved
  // before A.
  const auto stays = longest_increasing(match);
  std::vector<std::unique_ptr<Mounted>> built(next.size());
  NodeId before = anchor;
  // Runs backwards so that `before` is a node already in its final place, or the caller's anchor.
  // Several top nodes go in front of the same anchor one after another, which keeps their order.
  for (std::size_t i = next.size(); i-- > 0;) {
    if (dropped[i] || next[i].kind() == VNode::Kind::empty) continue;
    if (match[i] >= 0) {
      auto m = std::move(old[static_cast<std::size_t>(match[i])]);
      patch(*m, next[i], dom_parent, before);
      if (!stays[i] && dom_parent != kDetached) {
        for (NodeId n : top_nodes(*m)) emit(op::Move{n, dom_parent, before});
      }
      built[i] = std::move(m);
    } else {
      auto m = mount(next[i], parent, keys[i]);
      if (dom_parent != kDetached) {
        for (NodeId n : top_nodes(*m)) emit(op::Insert{n, dom_parent, before});
      }
      built[i] = std::move(m);
    }
    if (NodeId n = first_node(*built[i]); n != 0) before = n;
  }
  for (auto& b : built) {
    if (b) parent.children.push_back(std::move(b));
  }
}

// Builds a subtree and emits the ops that create it, but does not insert its own top nodes;
// reconcile does that, knowing the parent and the anchor.
std::unique_ptr<Mounted> Differ::mount(VNode& v, Mounted& parent, std::string key) {
  auto m = std::make_unique<Mounted>();
  m->kind = v.kind();
  m->key = std::move(key);
  m->parent = &parent;
  m->root = &root_;
  switch (v.kind()) {
    case VNode::Kind::empty:
      break;
    case VNode::Kind::text:
      m->node = next_node_++;
      m->tag = v.tag();
      emit(op::CreateText{m->node, m->tag});
      break;
    case VNode::Kind::element: {
      m->node = next_node_++;
      m->tag = v.tag();
      m->ns = v.ns();
      emit(op::Create{m->node, m->tag, m->ns});
      m->attrs = std::move(v.attrs());
      for (const auto& [name, value] : m->attrs) emit(op::SetAttr{m->node, name, value});
      for (const auto& p : v.props()) emit(op::SetProp{m->node, p.name, p.value});
      set_listeners(*m, v.listeners());
      if (v.html()) {
        m->html = v.html();
        emit(op::InnerHtml{m->node, *m->html});
      } else {
        reconcile(*m, v.children(), m->node, kAppend);
      }
      if (v.element_ref()) {
        m->ref = v.element_ref();
        RefBinding::bind(*m->ref, m->node, root_.page);
      }
      break;
    }
    case VNode::Kind::fragment:
      // Children go in detached: the caller inserts every top node.
      reconcile(*m, v.children(), kDetached, kAppend);
      break;
    case VNode::Kind::component:
      m->instance =
          std::make_unique<Instance>(renderer_, *m, v.component_type(),
                                     std::move(v.component_props()), scope_above(*m), depth_of(*m));
      render_component(*m, kDetached, kAppend);
      break;
  }
  return m;
}

// `v` must have passed `compatible`, and its values are moved out. dom_parent and anchor matter
// only for fragments and components, whose children sit directly among the page siblings.
void Differ::patch(Mounted& m, VNode& v, NodeId dom_parent, NodeId anchor) {
  switch (m.kind) {
    case VNode::Kind::empty:
      break;
    case VNode::Kind::text:
      if (m.tag != v.tag()) {
        m.tag = v.tag();
        emit(op::SetText{m.node, m.tag});
      }
      break;
    case VNode::Kind::element: {
      const auto& next = v.attrs();
      // Compares with the last render, so m.attrs is replaced only after both loops. Going from
      // class "a" and id "x" to class "b" alone emits one SetAttr and one RemoveAttr.
      for (const auto& [name, value] : next) {
        auto it = std::ranges::find(m.attrs, name, &std::pair<std::string, std::string>::first);
        if (it == m.attrs.end() || it->second != value) emit(op::SetAttr{m.node, name, value});
      }
      for (const auto& [name, value] : m.attrs) {
        if (std::ranges::find(next, name, &std::pair<std::string, std::string>::first) ==
            next.end()) {
          emit(op::RemoveAttr{m.node, name});
        }
      }
      m.attrs = std::move(v.attrs());
      // Mounted keeps no property values to compare with: `always` ones are sent at each patch,
      // the others only at mount.
      for (const auto& p : v.props()) {
        if (p.mode == PropMode::always) emit(op::SetProp{m.node, p.name, p.value});
      }
      set_listeners(m, v.listeners());
      // Going from children to markup unmounts the children first; going back clears the markup
      // before children are inserted, so that it does not remain beside them.
      if (v.html()) {
        if (!m.children.empty()) unmount_all(m);
        if (m.html != v.html()) {
          m.html = v.html();
          emit(op::InnerHtml{m.node, *m.html});
        }
      } else {
        if (m.html) {
          m.html.reset();
          emit(op::InnerHtml{m.node, SanitizedHtml::empty()});
        }
        reconcile(m, v.children(), m.node, kAppend);
      }
      if (m.ref != v.element_ref()) {
        if (m.ref) RefBinding::unbind(*m.ref, m.node);
        m.ref = v.element_ref();
        if (m.ref) RefBinding::bind(*m.ref, m.node, root_.page);
      }
      break;
    }
    case VNode::Kind::fragment:
      reconcile(m, v.children(), dom_parent, anchor);
      break;
    case VNode::Kind::component: {
      Instance& in = *m.instance;
      // Must come before the assign, which overwrites the old properties.
      const bool same = in.props->equals(*v.component_props());
      // Same place, newest values: closures reaching the old properties now
      // reach the new callbacks.
      in.props->assign(std::move(*v.component_props()));
      // With equal properties and no change of its own the subtree is skipped. A render here
      // clears `dirty`, so run_pass does not repeat it.
      if (!same || in.dirty) render_component(m, dom_parent, anchor);
      break;
    }
  }
}

// Keeps one listener per event type. With the same flags and behaviour the id stays and only the
// closure is swapped, without an op. Any difference retires the id and takes a new one; events
// still under way with the old id are dropped by dispatch.
void Differ::set_listeners(Mounted& m, std::vector<ListenerSpec>& next) {
  std::vector<Mounted::Listener> kept;
  for (auto& l : m.listeners) {
    auto it = std::ranges::find(next, l.type, &ListenerSpec::type);
    if (it != next.end() && it->flags == l.flags && it->behaviour == l.behaviour) {
      root_.handlers[l.id] = std::move(it->handler);  // the newest closure, same id
      it->handler = nullptr;
      kept.push_back(l);
      continue;
    }
    emit(op::Unlisten{m.node, std::string(event_name(l.type)), l.id});
    root_.handlers.erase(l.id);
  }
  for (auto& spec : next) {
    if (!spec.handler) continue;  // kept above
    // Of two new listeners for one type, the first wins.
    if (std::ranges::find(kept, spec.type, &Mounted::Listener::type) != kept.end()) continue;
    HandlerId id = add_handler(std::move(spec.handler));
    emit(op::Listen{m.node, std::string(event_name(spec.type)), id, spec.flags, spec.behaviour});
    kept.push_back({spec.type, spec.flags, spec.behaviour, id});
  }
  m.listeners = std::move(kept);
}

// Releases state but emits no ops: callers have queued the Remove ops already. A component is
// unmounted before its children.
void Differ::unmount(Mounted& m) {
  for (auto& l : m.listeners) root_.handlers.erase(l.id);
  if (m.ref) RefBinding::unbind(*m.ref, m.node);
  if (m.instance) m.instance->unmount();
  for (auto& c : m.children) unmount(*c);
}

void Differ::render_component(Mounted& m, NodeId dom_parent, NodeId anchor) {
  Instance& in = *m.instance;
  // Cleared before the render, so a value changed during it can mark the component again for a
  // later pass.
  in.dirty = false;
  VNode out;
  bool ok = true;
  {
    // Puts the previous instance back even when render throws. Children render from reconcile,
    // after this scope has ended.
    struct Current {
      Instance* outer;
      explicit Current(Instance* in) : outer(std::exchange(detail::g_rendering, in)) {}
      ~Current() { detail::g_rendering = outer; }
    } current(&in);
    in.next_hook = 0;
    try {
      in.observer->run([&] { out = in.body->render(*in.props); });
    } catch (const std::exception& e) {
      ok = false;
      log::error("ui: render failed, the previous view stays",
                 {{"component", in.type->name}, {"error", e.what()}});
    } catch (...) {
      ok = false;
      log::error("ui: render failed, the previous view stays", {{"component", in.type->name}});
    }
  }
  ++rendered_;
  // The children stay as the last good render left them. rendered_once is not set either, so after
  // a failed first render the effects are queued by the first one that succeeds.
  if (!ok) return;
  const bool first = !in.rendered_once;
  in.rendered_once = true;
  std::vector<VNode> children;
  if (out.kind() != VNode::Kind::empty) children.push_back(std::move(out));
  reconcile(m, children, dom_parent, anchor);
  // Later renders do not queue effects; only their observers do. Queued effects run after the
  // batches are applied, so they find the new nodes in the page.
  if (first) {
    for (auto& h : in.hooks) {
      if (auto* e = dynamic_cast<detail::EffectHolder*>(h.get())) renderer_.queue_effect(e->effect);
    }
  }
}

}  // namespace

namespace detail {

void RootState::dispatch(std::string_view message) {
  auto event = parse_page_event(message);
  if (!event) {
    log::debug("ui: page event dropped", {{"reason", describe(event.error())}});
    return;
  }
  // A missing id is normal: the page may have sent the event before the Unlisten op reached it.
  auto it = handlers.find(event->handler);
  if (it == handlers.end()) {
    log::debug("ui: event for a retired handler dropped",
               {{"handler", static_cast<std::uint64_t>(event->handler)}});
    return;
  }
  EventHandler handler = it->second;  // the handler may change the table
  if (handler) handler(*event);
}

}  // namespace detail

Root::Root(std::unique_ptr<detail::RootState> state) : state_(std::move(state)) {}

// Off the renderer's list, the root gets no more batches from run_pass, so the final ops are
// applied here. The sink is cleared because it holds a raw pointer to the state about to be freed.
Root::~Root() {
  auto& r = state_->renderer;
  std::erase(r.roots_, state_.get());
  std::size_t rendered = 0;
  Differ d(r, *state_, r.next_node_, r.next_handler_, rendered);
  d.unmount_all(state_->top);
  if (!state_->batch.empty()) state_->page->apply(std::exchange(state_->batch, {}));
  state_->page->set_event_sink(nullptr);
}

void Root::render(VNode node) {
  auto& r = state_->renderer;
  std::vector<VNode> children;
  children.push_back(std::move(node));
  Differ d(r, *state_, r.next_node_, r.next_handler_, r.stats_.components_rendered);
  d.reconcile(state_->top, children, kRootNode, kAppend);
  r.flush();
}

Renderer::Renderer(runtime::Executor ui) : ui_(std::move(ui)) {}

// Posted flushes share this flag and return when it is false, without touching the destroyed
// renderer.
Renderer::~Renderer() {
  *alive_ = false;
  assert(roots_.empty() && "roots must go before their renderer");
}

std::unique_ptr<Root> Renderer::mount(std::shared_ptr<PageHost> page, VNode node,
                                      const Scope* context) {
  auto state = std::make_unique<RootState>(*this, std::move(page), context);
  auto* raw = state.get();
  // The raw pointer holds because the state lives on the heap, owned by the Root, whose destructor
  // takes the sink away.
  raw->page->set_event_sink([raw](std::string_view m) { raw->dispatch(m); });
  roots_.push_back(raw);
  std::unique_ptr<Root> root(new Root(std::move(state)));
  stats_ = {};
  root->render(std::move(node));
  return root;
}

void Renderer::mark_dirty(Instance* instance) {
  if (instance->dirty) return;
  instance->dirty = true;
  dirty_.push_back(instance);
  schedule();
}

void Renderer::forget(Instance* instance) {
  std::erase(dirty_, instance);
  // run_pass may be walking due_ by index, so the entry is nulled, not erased.
  std::ranges::replace(due_, instance, nullptr);
}

void Renderer::queue_effect(const std::shared_ptr<detail::EffectSlot>& effect) {
  if (effect->queued) return;
  effect->queued = true;
  effects_.push_back(effect);
  schedule();
}

// Changes made before the flush runs share one post. During a flush nothing is posted, since its
// loop picks up new work.
void Renderer::schedule() {
  if (flush_posted_ || flushing_) return;
  flush_posted_ = true;
  runtime::asio::post(ui_, [this, alive = alive_] {
    if (!*alive) return;
    flush_posted_ = false;
    flush();
  });
}

bool Renderer::has_pending_work() const {
  return !dirty_.empty() || !effects_.empty();
}

void Renderer::run_pass() {
  // Parents first: a parent's render may render (or unmount) its children.
  due_ = std::exchange(dirty_, {});
  std::ranges::stable_sort(due_, {}, [](const Instance* i) { return i->depth; });
  for (std::size_t i = 0; i < due_.size(); ++i) {
    Instance* in = due_[i];
    if (!in || !in->dirty) continue;  // unmounted, or rendered by its parent
    // Rendered by a parent in this pass, then changed again: it waits for the next pass.
    if (std::ranges::find(dirty_, in) != dirty_.end()) continue;
    Differ d(*this, *in->self.root, next_node_, next_handler_, stats_.components_rendered);
    d.rerender(in->self);
  }
  due_.clear();
  for (auto* root : roots_) {
    if (root->batch.empty()) continue;
    stats_.ops += root->batch.ops.size();
    ++stats_.batches;
    auto batch = std::exchange(root->batch, {});
    root->page->apply(batch);
  }
  // Swapped out so that effects queued by these effects wait for the next pass.
  auto effects = std::exchange(effects_, {});
  for (auto& w : effects) {
    if (auto e = w.lock()) e->run();
  }
}

// Runs passes until no renders or effects are pending. A nested call returns at once and leaves
// the work to the outer loop.
void Renderer::flush() {
  if (flushing_) return;
  flushing_ = true;
  stats_ = {};
  constexpr std::size_t kMaxPasses = 100;
  // Batches from Root::render wait here too.
  bool pending_batches = std::ranges::any_of(roots_, [](auto* r) { return !r->batch.empty(); });
  while ((has_pending_work() || pending_batches) && stats_.passes < kMaxPasses) {
    ++stats_.passes;
    run_pass();
    pending_batches = false;
  }
  // The pass limit was reached, for instance by an effect that keeps changing a value it reads.
  // The flags are cleared along with the queues, because mark_dirty and queue_effect return early
  // while they are set and would never queue these again.
  if (has_pending_work()) {
    std::string names;
    for (Instance* in : dirty_) {
      if (!names.empty()) names += ", ";
      names += in->type->name;
      in->dirty = false;
    }
    dirty_.clear();
    for (auto& w : effects_) {
      auto e = w.lock();
      if (!e) continue;
      e->queued = false;
      if (!names.empty()) names += ", ";
      names += e->owner;
    }
    effects_.clear();
    log::error("ui: renders and effects kept changing what they read; stopped after 100 passes",
               {{"components", names}});
  }
  flushing_ = false;
}

// Each render replaces the closure without running it. It runs after the first successful render
// and again when something it read changes, then with the closure of the latest render.
void use_effect(std::function<Cleanup()> effect) {
  auto* in = static_cast<Instance*>(&detail::current_host());
  auto& holder = detail::hook<detail::EffectHolder>([&] {
    auto e = std::make_shared<detail::EffectSlot>();
    e->renderer = &in->renderer;
    e->owner = in->type->name;
    e->self = e;
    e->observer = std::make_unique<reactive::Observer>([raw = e.get()] {
      if (auto s = raw->self.lock()) raw->renderer->queue_effect(s);
    });
    auto h = std::make_unique<detail::EffectHolder>();
    h->effect = std::move(e);
    return h;
  });
  holder.effect->effect = std::move(effect);
}

void use_unmount(std::function<void()> on_unmount) {
  bool first = false;
  (void)use_first([&] {
    first = true;
    return 0;
  });
  if (first) detail::current_host().on_unmount(std::move(on_unmount));
}

// The scope is made at the first call and shared by later calls in the same component; its tasks
// are aborted at unmount.
TaskScope& use_tasks() {
  auto* in = static_cast<Instance*>(&detail::current_host());
  if (!in->tasks) in->tasks = std::make_unique<TaskScope>(in->renderer.executor());
  (void)use_first([] { return 0; });  // keeps the hook order
  return *in->tasks;
}

std::shared_ptr<PageHost> use_page() {
  return detail::current_host().page();
}

}  // namespace qv::ui::core
