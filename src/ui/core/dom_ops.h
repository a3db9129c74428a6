// DOM edits sent from the component tree to a page: the op-batch format.
//
// One flush of the UI (every dirty component rendered, diffed) gives at most
// one batch per page. The page-side patcher (web/patcher.js) and the headless
// backend apply the same batches; tests/ui/core/fixtures/*.json pin the JSON.
//
// Nodes are named by NodeId, chosen here and never reused in one page. Id 0
// is the page's mount point, `document.body`; it is never created, moved or
// removed. Removing a node retires it and every node below it: their ids and
// their listeners' handler ids are gone for good.
//
// JSON form: a batch is an array of op objects, applied in order; "op" names
// each. "before" is the id of the sibling to insert in front of, or null to
// append.
//
//   {"op":"create","id":7,"tag":"div"}                  element, detached
//   {"op":"create","id":8,"tag":"svg","ns":"svg"}         SVG-namespace element
//   {"op":"create_text","id":9,"text":"a < b"}           text node, never parsed
//   {"op":"set_attr","id":7,"name":"class","value":"row"}
//   {"op":"remove_attr","id":7,"name":"class"}
//   {"op":"set_text","id":9,"text":"…"}                  a text node's data
//   {"op":"set_prop","id":7,"name":"value","value":0.5}  DOM property: bool, number or text
//   {"op":"insert","id":7,"parent":0,"before":null}      a detached node goes in
//   {"op":"move","id":7,"parent":0,"before":12}          an attached node moves among its siblings
//   {"op":"remove","id":7}                               out of the page, with its subtree
//   {"op":"inner_html","id":7,"html":"<b>x</b>"}         replaces the children; sanitised markup
//   only
//   {"op":"listen","id":7,"event":"click","handler":3,
//    "prevent_default":true,"stop_propagation":false}   optional "behaviour":"name"
//   {"op":"unlisten","id":7,"event":"click","handler":3}
//
// Attributes keep the order in which they were first set, as a page keeps
// them; setting an existing attribute keeps its place. Children made by
// inner_html have no ids and are only ever replaced or removed with their
// parent. A property is not an attribute: the page's markup does not show it.
// The patcher never writes "value" into a range input while it is `:active`
// (the user's drag wins; the next render re-sends it).
//
// Listeners: the page calls preventDefault()/stopPropagation() during
// dispatch when the static flags say so, since the C++ handler runs later. A
// "behaviour" names a page-side function that makes that decision from the
// event instead (for the few conditional cases, such as a slider's thumb); an
// unknown name leaves only the static flags. The page reports the event with
// the listener's handler id (see page_event.h). "mounted" fires once, when
// the node is first attached to the document; "resize" reports the
// border-box size through a ResizeObserver.
//
// Built and read on the UI thread; a batch handed to a PageHost stays valid
// only during PageHost::apply.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qv::ui::core {

using NodeId = std::uint64_t;
using HandlerId = std::uint64_t;

inline constexpr NodeId kRootNode = 0;
// In Insert/Move: append as the last child.
inline constexpr NodeId kAppend = ~NodeId{0};

// Markup that went through the one allow-list sanitiser. Only that sanitiser
// (ui/widgets, over project/cue_html) makes one, so text from a show file or
// the network reaches inner_html only in safe form.
class SanitizedHtml;
SanitizedHtml sanitize_html(std::string_view html);

class SanitizedHtml {
 public:
  // No markup: clears an element's children.
  static SanitizedHtml empty() { return SanitizedHtml(std::string()); }
  const std::string& markup() const { return markup_; }
  bool operator==(const SanitizedHtml&) const = default;

 private:
  friend SanitizedHtml sanitize_html(std::string_view html);
  explicit SanitizedHtml(std::string markup) : markup_(std::move(markup)) {}
  std::string markup_;
};

enum class Namespace : std::uint8_t { html, svg };

// A DOM property's value (JSON bool, number or string).
using PropValue = std::variant<bool, double, std::string>;

struct ListenerFlags {
  bool prevent_default = false;
  bool stop_propagation = false;
  bool operator==(const ListenerFlags&) const = default;
};

namespace op {

struct Create {
  NodeId id;
  std::string tag;
  Namespace ns = Namespace::html;
};
struct CreateText {
  NodeId id;
  std::string text;
};
struct SetAttr {
  NodeId id;
  std::string name;
  std::string value;
};
struct RemoveAttr {
  NodeId id;
  std::string name;
};
struct SetText {
  NodeId id;
  std::string text;
};
struct SetProp {
  NodeId id;
  std::string name;
  PropValue value;
};
struct Insert {
  NodeId id;
  NodeId parent;
  NodeId before = kAppend;
};
struct Move {
  NodeId id;
  NodeId parent;
  NodeId before = kAppend;
};
struct Remove {
  NodeId id;
};
struct InnerHtml {
  NodeId id;
  SanitizedHtml html;
};
struct Listen {
  NodeId id;
  std::string event;
  HandlerId handler;
  ListenerFlags flags;
  std::string behaviour;  // empty: none
};
struct Unlisten {
  NodeId id;
  std::string event;
  HandlerId handler;
};

}  // namespace op

using Op =
    std::variant<op::Create, op::CreateText, op::SetAttr, op::RemoveAttr, op::SetText, op::SetProp,
                 op::Insert, op::Move, op::Remove, op::InnerHtml, op::Listen, op::Unlisten>;

struct OpBatch {
  std::vector<Op> ops;
  bool empty() const { return ops.empty(); }
};

// The JSON form above: an array of op objects.
nlohmann::json to_json(const Op& op);
nlohmann::json to_json(const OpBatch& batch);

}  // namespace qv::ui::core
