/*
 * Keeps an in-memory DOM tree that op batches edit, and lets tests read it back as markup, text or
 * selector matches. The map nodes_ owns the nodes by id, while parent and child links are raw
 * pointers, so a node is unlinked before it is forgotten. Events are routed from a target up
 * through its ancestors and become messages for the sink. Scripts are recorded rather than run,
 * and awaited questions get prepared replies, which hold_answers keeps back until release_answers.
 */
#include "ui/core/headless_page.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "platform/log.h"

namespace qv::ui::core {

// The kind decides what serialise reads: text for a text node; tag, attributes and children for an
// element. The Node pointers own nothing, as the entry in nodes_ does, so they go bad once forget
// erases that entry.
struct HeadlessPage::Node {
  enum class Kind : std::uint8_t { element, text };
  struct Listener {
    std::string event;
    HandlerId handler;
    ListenerFlags flags;
  };

  NodeId id = 0;
  Kind kind = Kind::element;
  std::string tag;
  Namespace ns = Namespace::html;
  std::string text;
  // A vector rather than a map, so that attributes are written out in the order they were first
  // set.
  std::vector<std::pair<std::string, std::string>> attrs;
  // std::less<> lets property() search by string_view without building a string.
  std::map<std::string, PropValue, std::less<>> props;
  std::vector<Listener> listeners;
  std::optional<std::string> inner_html;  // children made from markup, without ids
  Node* parent = nullptr;
  std::vector<Node*> children;
  // Kept per node, not per listener: once set, moving the node or applying later batches sends no
  // second "mounted".
  bool mounted_sent = false;
};

namespace {

// HTML gives these elements neither children nor a closing tag. The comparison is exact, so tags
// are expected in lower case.
bool is_void_element(std::string_view tag) {
  static constexpr std::string_view kVoid[] = {"area",   "base",  "br",    "col",  "embed",
                                               "hr",     "img",   "input", "link", "meta",
                                               "source", "track", "wbr"};
  return std::ranges::find(kVoid, tag) != std::end(kVoid);
}

// Appends to out. Ampersands and no-break spaces are escaped everywhere, quotes only in attribute
// values, angle brackets only in text: a < b becomes a &lt; b as text but is unchanged as an
// attribute value.
void escape(std::string_view in, bool attribute, std::string& out) {
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '&') {
      out += "&amp;";
    } else if (c == '\xC2' && i + 1 < in.size() && in[i + 1] == '\xA0') {
      // C2 A0 is the no-break space in UTF-8. The extra step of i skips its second byte, which
      // would otherwise be copied as a stray byte.
      out += "&nbsp;";
      ++i;
    } else if (attribute && c == '"') {
      out += "&quot;";
    } else if (!attribute && c == '<') {
      out += "&lt;";
    } else if (!attribute && c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
}

// Types for which route stops after the target node, whatever its listeners' flags say; the others
// go on up through the ancestors.
bool stays_on_target(EventType t) {
  switch (t) {
    case EventType::focus:
    case EventType::blur:
    case EventType::mouseenter:
    case EventType::mouseleave:
    case EventType::pointerenter:
    case EventType::pointerleave:
    case EventType::scroll:
    case EventType::resize:
    case EventType::mounted:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The mount point is made here because no op creates it. html() and the queries dereference
// find(kRootNode) without a check, so it must exist for the page's whole life.
HeadlessPage::HeadlessPage() {
  auto body = std::make_unique<Node>();
  body->id = kRootNode;
  body->tag = "body";
  nodes_.emplace(kRootNode, std::move(body));
}

// Drops the sending ends while the other members still exist, as those are destroyed only after
// this body.
HeadlessPage::~HeadlessPage() {
  for (auto& c : channels_) c.reset();
}

HeadlessPage::Node* HeadlessPage::find(NodeId id) {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : it->second.get();
}
const HeadlessPage::Node* HeadlessPage::find(NodeId id) const {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : it->second.get();
}

// Climbs to the topmost ancestor and checks that it is the mount point. A created node that was
// never inserted is its own top, so it counts as detached, and so does everything below it.
bool HeadlessPage::attached(const Node& n) const {
  const Node* p = &n;
  while (p->parent) p = p->parent;
  return p->id == kRootNode;
}

bool HeadlessPage::contains(NodeId node) const {
  const Node* n = find(node);
  return n && attached(*n);
}

// Unlinks both directions but leaves the node and its subtree in nodes_, so it can be placed
// again. Does nothing for a node without a parent.
void HeadlessPage::detach(Node& n) {
  if (!n.parent) return;
  std::erase(n.parent->children, &n);
  n.parent = nullptr;
}

// Destroys the whole subtree, children first, and clears the focus if it was inside. Call detach
// before this, and do not touch n afterwards: the erase frees it.
void HeadlessPage::forget(Node& n) {
  for (Node* c : n.children) forget(*c);
  if (focused_ == n.id) focused_.reset();
  nodes_.erase(n.id);
}

// Applies ops in order. One that names an unknown node is logged and skipped, and the rest still
// run. "mounted" is worked out after the whole batch, so it does not matter whether a node's
// listener came before or after its insert.
void HeadlessPage::apply(const OpBatch& batch) {
  auto missing = [](NodeId id) {
    log::debug("headless page: op names an unknown node",
               {{"node", static_cast<std::uint64_t>(id)}});
  };
  auto place = [&](NodeId id, NodeId parent_id, NodeId before_id) {
    Node* n = find(id);
    Node* parent = find(parent_id);
    // The log gets the id that failed: the node's own if that is unknown, otherwise the parent's.
    if (!n || !parent || n == parent) return missing(n ? parent_id : id);
    // Detach before taking iterators: in a move among siblings it erases from the same vector and
    // would invalidate them. Moving a before c in [a, b, c] leaves [b, c], then gives [b, a, c].
    detach(*n);
    auto at = parent->children.end();
    if (before_id != kAppend) {
      at = std::ranges::find_if(parent->children, [&](Node* c) { return c->id == before_id; });
      if (at == parent->children.end()) return missing(before_id);
    }
    parent->children.insert(at, n);
    n->parent = parent;
  };
  // Only a node placed in the document or a listener added can make a node
  // newly owe its "mounted"; a batch of attribute writes needs no scan.
  bool may_mount = false;
  for (const Op& o : batch.ops) {
    std::visit(
        [&](const auto& op) {
          using T = std::decay_t<decltype(op)>;
          if constexpr (std::is_same_v<T, op::Insert> || std::is_same_v<T, op::Move> ||
                        std::is_same_v<T, op::Listen>) {
            may_mount = true;
          }
          if constexpr (std::is_same_v<T, op::Create> || std::is_same_v<T, op::CreateText>) {
            auto n = std::make_unique<Node>();
            n->id = op.id;
            if constexpr (std::is_same_v<T, op::Create>) {
              n->tag = op.tag;
              n->ns = op.ns;
            } else {
              n->kind = Node::Kind::text;
              n->text = op.text;
            }
            // The new node has no parent yet, so queries and events do not reach it until an
            // insert links it.
            nodes_[op.id] = std::move(n);
          } else if constexpr (std::is_same_v<T, op::Insert> || std::is_same_v<T, op::Move>) {
            place(op.id, op.parent, op.before);
          } else if constexpr (std::is_same_v<T, op::Remove>) {
            Node* n = find(op.id);
            if (!n || op.id == kRootNode) return missing(op.id);
            // The order matters: forget frees the node, and a parent still listing it would hold a
            // dangling pointer.
            detach(*n);
            forget(*n);
          } else {
            Node* n = find(op.id);
            if (!n) return missing(op.id);
            if constexpr (std::is_same_v<T, op::SetAttr>) {
              auto it =
                  std::ranges::find(n->attrs, op.name, &std::pair<std::string, std::string>::first);
              if (it == n->attrs.end()) {
                n->attrs.emplace_back(op.name, op.value);
              } else {
                it->second = op.value;
              }
            } else if constexpr (std::is_same_v<T, op::RemoveAttr>) {
              std::erase_if(n->attrs, [&](const auto& a) { return a.first == op.name; });
            } else if constexpr (std::is_same_v<T, op::SetText>) {
              n->text = op.text;
            } else if constexpr (std::is_same_v<T, op::SetProp>) {
              n->props[op.name] = op.value;
            } else if constexpr (std::is_same_v<T, op::InnerHtml>) {
              // Walks a copy, because detach erases from n->children during the loop.
              for (Node* c : std::vector<Node*>(n->children)) {
                detach(*c);
                forget(*c);
              }
              n->inner_html = op.html.markup();
            } else if constexpr (std::is_same_v<T, op::Listen>) {
              n->listeners.push_back({op.event, op.handler, op.flags});
            } else if constexpr (std::is_same_v<T, op::Unlisten>) {
              // The handler id alone selects the listener; the event name is not compared.
              std::erase_if(n->listeners, [&](const auto& l) { return l.handler == op.handler; });
            }
          }
        },
        o);
  }
  // "mounted" goes out once a listening node is in the document.
  if (!may_mount) return;
  std::vector<std::string> mounted;
  for (auto& [id, n] : nodes_) {
    // The flag is tested once per node, before its listeners. Two "mounted" listeners present at
    // that moment both get a message, while one added in a later batch gets none.
    if (n->mounted_sent || !attached(*n)) continue;
    for (const auto& l : n->listeners) {
      if (l.event != event_name(EventType::mounted)) continue;
      n->mounted_sent = true;
      mounted.push_back(to_message(PageEvent{l.handler, EventType::mounted, {}}));
    }
  }
  // Sent only after the scan, so a sink that applies another batch does not change nodes_ under
  // the loop above.
  for (const auto& m : mounted) deliver(m);
}

void HeadlessPage::set_event_sink(EventSink sink) {
  sink_ = std::move(sink);
}

// Without a sink the message is dropped.
void HeadlessPage::deliver(std::string_view message) {
  if (sink_) sink_(message);
}

// Builds the messages an event would cause, in the order target first, then each ancestor, without
// delivering them. An unknown or detached node gives none. When result is not null, it also
// collects the handler ids and whether the default is prevented.
std::vector<std::string> HeadlessPage::route(NodeId node, EventType type, EventDetail detail,
                                             FireResult* result) {
  std::vector<std::string> out;
  const Node* n = find(node);
  if (!n || !attached(*n)) return out;
  const auto name = event_name(type);
  const Node* target = n;
  auto find_attr = [](const Node& e, std::string_view attr) -> const std::string* {
    for (const auto& [key, value] : e.attrs) {
      if (key == attr) return &value;
    }
    return nullptr;
  };
  for (; n; n = n->parent) {
    bool stop = false;
    for (const auto& l : n->listeners) {
      if (l.event != name) continue;
      // A fresh copy for each listener: the grip found below depends on the node the listener sits
      // on and must not carry over to the next one.
      EventDetail sent = detail;
      // As the page does: the nearest grip from the target up to here, unless
      // the test gave one.
      if (auto* p = std::get_if<PointerEvent>(&sent); p && p->grip.empty()) {
        // With a listener on a list and a press on a label inside a row with data-grip="row", the
        // search passes the label and stops at the row. It never looks above the listening node.
        for (const Node* g = target; g; g = g->parent) {
          if (auto grip = find_attr(*g, "data-grip")) {
            p->grip = *grip;
            if (auto index = find_attr(*g, "data-index")) {
              std::uint64_t v = 0;
              const auto* end = index->data() + index->size();
              // The number counts only if digits run to the end of the text: "12" gives 12, while
              // "12px" and an empty value leave grip_index as it was.
              if (std::from_chars(index->data(), end, v).ptr == end && !index->empty()) {
                p->grip_index = v;
              }
            }
            break;
          }
          if (g == n) break;
        }
      }
      out.push_back(to_message(PageEvent{l.handler, type, sent}));
      if (result) {
        result->handlers.push_back(l.handler);
        // One listener with the flag is enough; later ones without it do not undo it.
        result->default_prevented |= l.flags.prevent_default;
      }
      // Acted on only after this loop, so the other listeners on the same node still run and just
      // the ancestors are skipped.
      stop |= l.flags.stop_propagation;
    }
    if (stop || stays_on_target(type)) break;
  }
  return out;
}

// The full list of messages is built before the first is delivered, so a handler that edits the
// tree does not change who receives this event.
FireResult HeadlessPage::fire(NodeId node, EventType type, EventDetail detail) {
  FireResult result;
  for (const auto& m : route(node, type, std::move(detail), &result)) deliver(m);
  return result;
}

// The same routing as fire, but the caller gets the messages and the sink sees nothing.
std::vector<std::string> HeadlessPage::messages_for(NodeId node, EventType type,
                                                    EventDetail detail) {
  return route(node, type, std::move(detail), nullptr);
}

// Writes the node and its subtree to out, depth first. Properties and listeners do not appear in
// the markup.
void HeadlessPage::serialise(const Node& n, std::string& out) const {
  if (n.kind == Node::Kind::text) {
    escape(n.text, false, out);
    return;
  }
  out += '<';
  out += n.tag;
  for (const auto& [name, value] : n.attrs) {
    out += ' ';
    out += name;
    out += "=\"";
    escape(value, true, out);
    out += '"';
  }
  out += '>';
  // Only in the HTML namespace: an SVG element gets a closing tag whatever its name.
  if (n.ns == Namespace::html && is_void_element(n.tag)) return;
  if (n.inner_html) {
    // Written unescaped, since it is already markup and not text.
    out += *n.inner_html;
  } else {
    for (const Node* c : n.children) serialise(*c, out);
  }
  out += "</";
  out += n.tag;
  out += '>';
}

// Gives what is inside the mount point, without the body tag itself.
std::string HeadlessPage::html() const {
  std::string out;
  for (const Node* c : find(kRootNode)->children) serialise(*c, out);
  return out;
}

// Includes the node's own tag. It works for detached nodes too, and an unknown id gives an empty
// string.
std::string HeadlessPage::html(NodeId node) const {
  std::string out;
  if (const Node* n = find(node)) serialise(*n, out);
  return out;
}

// Joins text nodes in document order with nothing between them. Markup set by inner_html has no
// nodes here and adds no text.
std::string HeadlessPage::text_content(NodeId node) const {
  std::string out;
  std::function<void(const Node&)> walk = [&](const Node& n) {
    if (n.kind == Node::Kind::text) out += n.text;
    for (const Node* c : n.children) walk(*c);
  };
  if (const Node* n = find(node)) walk(*n);
  return out;
}

// An unknown node and an absent attribute both give nullopt; an attribute set to nothing gives an
// empty string.
std::optional<std::string> HeadlessPage::attribute(NodeId node, std::string_view name) const {
  const Node* n = find(node);
  if (!n) return std::nullopt;
  for (const auto& [k, v] : n->attrs) {
    if (k == name) return v;
  }
  return std::nullopt;
}

// Reads only what set_prop sent; an attribute of the same name is not consulted.
std::optional<PropValue> HeadlessPage::property(NodeId node, std::string_view name) const {
  const Node* n = find(node);
  if (!n) return std::nullopt;
  auto it = n->props.find(name);
  if (it == n->props.end()) return std::nullopt;
  return it->second;
}

// One entry per listener in the order added, so an event with two listeners appears twice.
std::vector<std::string> HeadlessPage::listened(NodeId node) const {
  std::vector<std::string> out;
  if (const Node* n = find(node)) {
    for (const auto& l : n->listeners) out.push_back(l.event);
  }
  return out;
}

// Visits a node before its children, which gives document order. The start node itself is not
// tested, and text nodes are passed over.
void HeadlessPage::collect(const Node& n, std::vector<NodeId>& out,
                           const std::function<bool(const Node&)>& match) const {
  for (const Node* c : n.children) {
    if (c->kind != Node::Kind::element) continue;
    if (match(*c)) out.push_back(c->id);
    collect(*c, out, match);
  }
}

// Tests one compound selector with no spaces: an optional tag first, then any run of #id, .class,
// [name] and [name=value]. For div.row[data-index="3"] it checks the tag, then the class, then the
// attribute, and fails at the first mismatch. Unsupported syntax, such as a pseudo-class, matches
// nothing.
bool HeadlessPage::matches(const Node& n, std::string_view sel) const {
  if (n.kind != Node::Kind::element) return false;
  // Reads a name from i and leaves i on the first character that is not part of it. The result is
  // empty if there is none.
  auto ident = [&](std::size_t& i) {
    std::size_t start = i;
    while (i < sel.size() &&
           (std::isalnum(static_cast<unsigned char>(sel[i])) || sel[i] == '-' || sel[i] == '_')) {
      ++i;
    }
    return std::string(sel.substr(start, i - start));
  };
  std::size_t i = 0;
  if (i < sel.size() && sel[i] != '#' && sel[i] != '.' && sel[i] != '[') {
    if (ident(i) != n.tag) return false;
  }
  while (i < sel.size()) {
    const char c = sel[i++];
    if (c == '#') {
      if (attribute(n.id, "id") != ident(i)) return false;
    } else if (c == '.') {
      auto cls = ident(i);
      auto value = attribute(n.id, "class").value_or("");
      bool found = false;
      std::size_t p = 0;
      while (p < value.size()) {
        auto end = value.find(' ', p);
        if (end == std::string::npos) end = value.size();
        // Compares whole words: row is found in "row active" but not in "rows".
        found |= value.substr(p, end - p) == cls;
        p = end + 1;
      }
      if (!found) return false;
    } else if (c == '[') {
      auto name = ident(i);
      std::optional<std::string> want;
      if (i < sel.size() && sel[i] == '=') {
        ++i;
        const bool quoted = i < sel.size() && sel[i] == '"';
        if (quoted) ++i;
        auto end = sel.find(quoted ? '"' : ']', i);
        if (end == std::string_view::npos) return false;
        want = std::string(sel.substr(i, end - i));
        // Both forms must leave i on the closing bracket checked next. A quoted value ends at its
        // quote, which is stepped over; an unquoted one ends at the bracket itself.
        i = end + (quoted ? 1 : 0);
      }
      if (i >= sel.size() || sel[i] != ']') return false;
      ++i;
      auto have = attribute(n.id, name);
      if (!have || (want && *have != *want)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Matches from right to left: the node must fit parts[last], and some ancestor must fit the part
// before it, and so on down to index 0. For ".list .row" the node is tested for .row, then its
// ancestors for .list. The mount point never counts as an ancestor.
bool HeadlessPage::matches_chain(const Node& n, const std::vector<std::string>& parts,
                                 std::size_t last) const {
  if (!matches(n, parts[last])) return false;
  if (last == 0) return true;
  for (const Node* p = n.parent; p && p->id != kRootNode; p = p->parent) {
    if (matches_chain(*p, parts, last - 1)) return true;
  }
  return false;
}

// Returns matches in document order, attached nodes only. A space is the one combinator and means
// "somewhere below". The split ignores quotes, so an attribute value in a selector must not
// contain a space.
std::vector<NodeId> HeadlessPage::query(std::string_view selector) const {
  std::vector<std::string> parts;
  std::size_t p = 0;
  while (p < selector.size()) {
    auto end = selector.find(' ', p);
    if (end == std::string_view::npos) end = selector.size();
    // Skips the empty pieces that leading or doubled spaces produce; matches() would accept an
    // empty part for every element.
    if (end > p) parts.emplace_back(selector.substr(p, end - p));
    p = end + 1;
  }
  std::vector<NodeId> out;
  if (parts.empty()) return out;
  collect(*find(kRootNode), out,
          [&](const Node& n) { return matches_chain(n, parts, parts.size() - 1); });
  return out;
}

std::optional<NodeId> HeadlessPage::query_one(std::string_view selector) const {
  auto all = query(selector);
  if (all.empty()) return std::nullopt;
  return all.front();
}

// The selector is matched against the whole document and then filtered, so its leading parts may
// match above scope. The scope node itself is not returned.
std::vector<NodeId> HeadlessPage::query_within(NodeId scope, std::string_view selector) const {
  std::vector<NodeId> out;
  for (NodeId id : query(selector)) {
    const Node* n = find(id);
    for (const Node* p = n ? n->parent : nullptr; p != nullptr; p = p->parent) {
      if (p->id == scope) {
        out.push_back(id);
        break;
      }
    }
  }
  return out;
}

// Compares the attribute directly instead of building a selector, so ids with characters that
// matches() cannot parse are found too. With duplicates, the first in document order wins.
std::optional<NodeId> HeadlessPage::by_id(std::string_view id) const {
  std::vector<NodeId> out;
  collect(*find(kRootNode), out, [&](const Node& n) { return attribute(n.id, "id") == id; });
  if (out.empty()) return std::nullopt;
  return out.front();
}

// The name goes into a selector, so it must be a single class of letters, digits, "-" and "_".
std::vector<NodeId> HeadlessPage::by_class(std::string_view cls) const {
  return query("." + std::string(cls));
}

void HeadlessPage::eval(std::string script) {
  scripts_.push_back({ScriptKind::fire_and_forget, std::move(script)});
}

// A prepared answer stays in force for each later call until it is replaced, unlike eval answers,
// which are used up. The node need not exist yet.
void HeadlessPage::set_rect(NodeId node, PageResult<Rect> answer) {
  rects_.insert_or_assign(node, answer);
}
void HeadlessPage::set_scroll_size(NodeId node, PageResult<ScrollSize> answer) {
  scroll_sizes_.insert_or_assign(node, answer);
}
void HeadlessPage::set_focus_result(NodeId node, PageResult<void> answer) {
  focus_results_.insert_or_assign(node, answer);
}
// First in, first out: each eval_await that gets its turn takes one.
void HeadlessPage::queue_eval_answer(PageResult<nlohmann::json> answer) {
  eval_answers_.push_back(std::move(answer));
}

// From now on, awaited calls stop in wait_turn until release_answers, which lets a test act while
// a question is still open.
void HeadlessPage::hold_answers() {
  holding_ = true;
}

void HeadlessPage::release_answers() {
  holding_ = false;
  // The list is taken out first, so a waiter that resumes and asks again under a new hold joins a
  // fresh list, not the one being walked.
  auto held = std::exchange(held_, {});
  for (auto& tx : held) (void)std::move(tx).send(true);
}

// Every awaited call passes through here before it looks at its answer. True means go on; false
// means the wait ended without a release, which callers report as cancelled.
runtime::Task<bool> HeadlessPage::wait_turn(std::stop_token stop) {
  if (!holding_) co_return true;
  auto [tx, rx] = runtime::oneshot_channel<bool>();
  held_.push_back(std::move(tx));
  auto r = co_await rx.recv(stop);
  co_return r.has_value();
}

runtime::Task<PageResult<nlohmann::json>> HeadlessPage::eval_await(std::string script,
                                                                   std::stop_token stop) {
  scripts_.push_back({ScriptKind::awaited, std::move(script)});
  // The answer is taken only after the wait, so a cancelled call leaves the queue untouched for
  // the next one.
  if (!co_await wait_turn(stop)) co_return std::unexpected(PageError::cancelled);
  // A script with no queued answer yields JSON null, not an error.
  if (eval_answers_.empty()) co_return nlohmann::json(nullptr);
  auto answer = std::move(eval_answers_.front());
  eval_answers_.pop_front();
  co_return answer;
}

ScriptChannel HeadlessPage::eval_channel(std::string script) {
  scripts_.push_back({ScriptKind::channel, std::move(script)});
  auto [tx, rx] = runtime::unbounded_channel<nlohmann::json>();
  // The position names the channel for good: closing resets the entry in place instead of erasing
  // it, so later indexes do not shift.
  const std::size_t index = channels_.size();
  channels_.emplace_back(std::move(tx));
  // The page may go before the channel: the closer checks it still exists.
  std::weak_ptr<bool> alive = alive_;
  return ScriptChannel(std::move(rx), [this, index, alive] {
    if (!alive.expired()) channels_[index].reset();
  });
}

// False for an unknown index, a closed channel or a failed send.
bool HeadlessPage::send_on_channel(std::size_t index, nlohmann::json value) {
  if (index >= channels_.size() || !channels_[index]) return false;
  return channels_[index]->send(std::move(value)).has_value();
}

void HeadlessPage::close_channel(std::size_t index) {
  if (index < channels_.size()) channels_[index].reset();
}

bool HeadlessPage::channel_open(std::size_t index) const {
  return index < channels_.size() && channels_[index] && !channels_[index]->is_closed();
}

runtime::Task<PageResult<Rect>> HeadlessPage::client_rect(NodeId node, std::stop_token stop) {
  if (!co_await wait_turn(stop)) co_return std::unexpected(PageError::cancelled);
  // Checked after the wait, so a node removed while the answer was held gives no_element.
  if (!contains(node)) co_return std::unexpected(PageError::no_element);
  auto it = rects_.find(node);
  // Without a prepared answer the call succeeds with a default Rect.
  co_return it == rects_.end() ? PageResult<Rect>(Rect{}) : it->second;
}

runtime::Task<PageResult<ScrollSize>> HeadlessPage::scroll_size(NodeId node, std::stop_token stop) {
  if (!co_await wait_turn(stop)) co_return std::unexpected(PageError::cancelled);
  if (!contains(node)) co_return std::unexpected(PageError::no_element);
  auto it = scroll_sizes_.find(node);
  co_return it == scroll_sizes_.end() ? PageResult<ScrollSize>(ScrollSize{}) : it->second;
}

runtime::Task<PageResult<void>> HeadlessPage::focus(NodeId node, std::stop_token stop) {
  if (!co_await wait_turn(stop)) co_return std::unexpected(PageError::cancelled);
  if (!contains(node)) co_return std::unexpected(PageError::no_element);
  auto it = focus_results_.find(node);
  // A prepared failure is returned before focused_ is written, so the earlier focus stays. A
  // prepared success acts like no answer at all.
  if (it != focus_results_.end() && !it->second) co_return it->second;
  focused_ = node;
  co_return PageResult<void>{};
}

}  // namespace qv::ui::core
