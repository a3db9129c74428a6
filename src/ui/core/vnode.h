// Virtual nodes: what a render returns. Elements, text, fragments and
// components; the renderer diffs them against the last render and sends the
// difference to the page as one op batch (dom_ops.h).
//
//   el("div").key("c1").attr("class", "cue-row").style("--fill: 0")
//       .prop("value", 0.5, PropMode::always)
//       .on(EventType::click, [&](const PageEvent&) { props.onclick(); }, {.stop_propagation =
//       true}) .child(text("Intro"))
//
// Attributes keep their declared order. Text is never parsed as markup.
// Children with keys are matched by key across renders, the others by
// position; two children with one key are a bug (asserted in debug builds;
// the first is kept). UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ui/core/dom_ops.h"
#include "ui/core/page_event.h"
#include "ui/core/page_host.h"

namespace qv::ui::core {

// A callback in a property struct. It is left out of property equality, so a
// parent that builds fresh closures does not re-render its children, and the
// child always reaches the newest one: the renderer moves new properties into
// the same place, and closures reach a callback through that place (capture
// the properties by reference, or pass ref() on). Not copyable, for that
// reason.
template <class Signature>
class Callback;

template <class R, class... A>
class Callback<R(A...)> {
 public:
  Callback() = default;
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, Callback> && std::is_invocable_r_v<R, F&, A...>)
      Callback(F f)
      : fn_(std::move(f)) {}  // NOLINT: implicit, for designated initialisers
  Callback(Callback&&) noexcept = default;
  Callback& operator=(Callback&&) noexcept = default;
  Callback(const Callback&) = delete;
  Callback& operator=(const Callback&) = delete;

  // An empty callback does nothing (and returns R{}).
  R operator()(A... args) const {
    if (fn_) return fn_(std::forward<A>(args)...);
    if constexpr (!std::is_void_v<R>) return R{};
  }
  explicit operator bool() const { return static_cast<bool>(fn_); }

  // A callback that calls whatever this one holds when it is called: how a
  // component hands its own property callback to a child.
  Callback ref() const {
    return Callback([this](A... args) -> R { return (*this)(std::forward<A>(args)...); });
  }

  bool operator==(const Callback&) const { return true; }

 private:
  std::function<R(A...)> fn_;
};

// A mounted element, for measuring and focusing it. Set while the element is
// in the page; requests fail with PageError::no_element otherwise.
class ElementRef {
 public:
  ElementRef() : state_(std::make_shared<State>()) {}

  bool is_mounted() const { return state_->node != 0 && !state_->page.expired(); }
  NodeId node() const { return state_->node; }

  runtime::Task<PageResult<Rect>> client_rect(std::stop_token stop = {}) const;
  runtime::Task<PageResult<ScrollSize>> scroll_size(std::stop_token stop = {}) const;
  runtime::Task<PageResult<void>> focus(std::stop_token stop = {}) const;

  bool operator==(const ElementRef& o) const { return state_ == o.state_; }

 private:
  friend class RefBinding;
  struct State {
    NodeId node = 0;
    std::weak_ptr<PageHost> page;
  };
  std::shared_ptr<State> state_;
};

// Sets and clears refs; the renderer's.
class RefBinding {
 public:
  static void bind(const ElementRef& ref, NodeId node, std::weak_ptr<PageHost> page) {
    ref.state_->node = node;
    ref.state_->page = std::move(page);
  }
  static void unbind(const ElementRef& ref, NodeId node) {
    if (ref.state_->node == node) ref.state_->node = 0;
  }
};

// A property is written once when the element is created (a field's initial
// text), or on every render (a slider's value).
enum class PropMode : std::uint8_t { create_only, always };

struct PropSpec {
  std::string name;
  PropValue value;
  PropMode mode;
};

using EventHandler = std::function<void(const PageEvent&)>;

struct ListenerSpec {
  EventType type;
  ListenerFlags flags;
  std::string behaviour;
  EventHandler handler;
};

struct ComponentType;
class PropsBox;

class VNode {
 public:
  enum class Kind : std::uint8_t { empty, element, text, fragment, component };

  VNode() = default;
  VNode(VNode&&) noexcept = default;
  VNode& operator=(VNode&&) noexcept = default;
  ~VNode();

  static VNode element(std::string tag, Namespace ns = Namespace::html);
  static VNode text(std::string text);
  static VNode fragment(std::vector<VNode> children = {});
  static VNode component(const ComponentType* type, std::unique_ptr<PropsBox> props);

  VNode key(std::string k) && {
    key_ = std::move(k);
    return std::move(*this);
  }
  VNode attr(std::string name, std::string value) &&;
  VNode style(std::string css) && { return std::move(*this).attr("style", std::move(css)); }
  VNode prop(std::string name, PropValue value, PropMode mode = PropMode::create_only) &&;
  VNode on(EventType type, EventHandler handler, ListenerFlags flags = {},
           std::string behaviour = {}) &&;
  VNode inner_html(SanitizedHtml html) &&;
  VNode ref(ElementRef r) && {
    ref_ = std::move(r);
    return std::move(*this);
  }
  VNode child(VNode c) && {
    children_.push_back(std::move(c));
    return std::move(*this);
  }
  // In place, for building a list in a loop.
  void append(VNode c) { children_.push_back(std::move(c)); }
  VNode children(std::vector<VNode> cs) && {
    for (auto& c : cs) children_.push_back(std::move(c));
    return std::move(*this);
  }

  Kind kind() const { return kind_; }
  const std::string& key() const { return key_; }
  // The tag of an element, the text of a text node.
  const std::string& tag() const { return tag_; }
  Namespace ns() const { return ns_; }
  const std::vector<std::pair<std::string, std::string>>& attrs() const { return attrs_; }
  // For the renderer, which takes them over.
  std::vector<std::pair<std::string, std::string>>& attrs() { return attrs_; }
  const std::vector<PropSpec>& props() const { return props_; }
  std::vector<ListenerSpec>& listeners() { return listeners_; }
  const std::vector<ListenerSpec>& listeners() const { return listeners_; }
  const std::optional<SanitizedHtml>& html() const { return html_; }
  const std::optional<ElementRef>& element_ref() const { return ref_; }
  std::vector<VNode>& children() { return children_; }
  const std::vector<VNode>& children() const { return children_; }
  const ComponentType* component_type() const { return type_; }
  std::unique_ptr<PropsBox>& component_props() { return props_box_; }
  const PropsBox* component_props() const { return props_box_.get(); }

 private:
  Kind kind_ = Kind::empty;
  Namespace ns_ = Namespace::html;
  std::string key_;
  std::string tag_;
  std::vector<std::pair<std::string, std::string>> attrs_;
  std::vector<PropSpec> props_;
  std::vector<ListenerSpec> listeners_;
  std::optional<SanitizedHtml> html_;
  std::optional<ElementRef> ref_;
  std::vector<VNode> children_;
  const ComponentType* type_ = nullptr;
  std::unique_ptr<PropsBox> props_box_;
};

inline VNode el(std::string tag) {
  return VNode::element(std::move(tag));
}
inline VNode svg_el(std::string tag) {
  return VNode::element(std::move(tag), Namespace::svg);
}
inline VNode text(std::string t) {
  return VNode::text(std::move(t));
}
inline VNode fragment(std::vector<VNode> children = {}) {
  return VNode::fragment(std::move(children));
}

}  // namespace qv::ui::core
