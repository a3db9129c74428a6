/*
 * Builds virtual nodes and forwards element requests to the page. Each factory fills only the
 * fields its kind uses, and the chained setters modify an expiring node and move it into the
 * returned one, so a named node needs std::move. The ElementRef coroutines read the binding that
 * RefBinding sets.
 */
#include "ui/core/vnode.h"

#include "ui/core/component.h"

namespace qv::ui::core {

// Defined here because destroying props_box_ needs the complete PropsBox, which vnode.h only
// forward-declares.
VNode::~VNode() = default;

VNode VNode::element(std::string tag, Namespace ns) {
  VNode v;
  v.kind_ = Kind::element;
  v.tag_ = std::move(tag);
  v.ns_ = ns;
  return v;
}

VNode VNode::text(std::string text) {
  VNode v;
  v.kind_ = Kind::text;
  v.tag_ = std::move(text);
  return v;
}

VNode VNode::fragment(std::vector<VNode> children) {
  VNode v;
  v.kind_ = Kind::fragment;
  v.children_ = std::move(children);
  return v;
}

VNode VNode::component(const ComponentType* type, std::unique_ptr<PropsBox> props) {
  VNode v;
  v.kind_ = Kind::component;
  v.type_ = type;
  v.props_box_ = std::move(props);
  return v;
}

VNode VNode::attr(std::string name, std::string value) && {
  // A repeated name replaces the value in its first place, as a page does.
  for (auto& a : attrs_) {
    // Setting class=a, id=x, then class=b leaves class=b, id=x.
    if (a.first == name) {
      a.second = std::move(value);
      return std::move(*this);
    }
  }
  attrs_.emplace_back(std::move(name), std::move(value));
  return std::move(*this);
}

VNode VNode::prop(std::string name, PropValue value, PropMode mode) && {
  // Unlike attr(), a repeated name is appended as a second entry.
  props_.push_back({std::move(name), std::move(value), mode});
  return std::move(*this);
}

VNode VNode::on(EventType type, EventHandler handler, ListenerFlags flags,
                std::string behaviour) && {
  // Aggregate order follows ListenerSpec, not this parameter list.
  listeners_.push_back({type, flags, std::move(behaviour), std::move(handler)});
  return std::move(*this);
}

VNode VNode::inner_html(SanitizedHtml html) && {
  html_ = std::move(html);
  return std::move(*this);
}

runtime::Task<PageResult<Rect>> ElementRef::client_rect(std::stop_token stop) const {
  // The local copy keeps the state alive across the await, even if this ElementRef is destroyed
  // meanwhile.
  auto state = state_;
  auto page = state->page.lock();
  // Both checks matter: unbind() zeroes the node but leaves the page pointer set.
  if (!page || state->node == 0) co_return std::unexpected(PageError::no_element);
  co_return co_await page->client_rect(state->node, stop);
}

runtime::Task<PageResult<ScrollSize>> ElementRef::scroll_size(std::stop_token stop) const {
  auto state = state_;
  auto page = state->page.lock();
  if (!page || state->node == 0) co_return std::unexpected(PageError::no_element);
  co_return co_await page->scroll_size(state->node, stop);
}

runtime::Task<PageResult<void>> ElementRef::focus(std::stop_token stop) const {
  auto state = state_;
  auto page = state->page.lock();
  if (!page || state->node == 0) co_return std::unexpected(PageError::no_element);
  co_return co_await page->focus(state->node, stop);
}

}  // namespace qv::ui::core
