// HeadlessPage: a PageHost without a browser, for component tests and
// benchmarks. It applies the same op batches to an in-memory tree, answers
// queries, serialises markup the way a page's innerHTML does (attributes in
// the order first set, properties and handler ids not shown), fires events
// with bubbling and the listeners' static flags, records evaluated scripts
// and gives scripted answers to element requests and evaluations.
//
//   auto page = std::make_shared<HeadlessPage>();
//   auto root = renderer.mount(page, app(AppProps{}));
//   page->fire(page->query_one(".cue-row.selected"), EventType::click);
//   renderer.flush();
//   EXPECT_EQ(page->html(), "<div class=\"cue-row\">…</div>");
//
// Answers are given at once, or held back (hold_answers) until release, to
// test interleavings. A request for a node that is not (or no longer) in the
// tree fails with PageError::no_element. UI thread only.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/mpsc.h"
#include "runtime/oneshot.h"
#include "ui/core/page_event.h"
#include "ui/core/page_host.h"

namespace qv::ui::core {

enum class ScriptKind : std::uint8_t { fire_and_forget, awaited, channel };

struct RecordedScript {
  ScriptKind kind;
  std::string text;
};

// What fire() did.
struct FireResult {
  std::vector<HandlerId> handlers;  // in the order they were sent
  bool default_prevented = false;
};

class HeadlessPage final : public PageHost {
 public:
  HeadlessPage();
  ~HeadlessPage() override;

  // PageHost.
  void apply(const OpBatch& batch) override;
  void set_event_sink(EventSink sink) override;
  void eval(std::string script) override;
  runtime::Task<PageResult<nlohmann::json>> eval_await(std::string script,
                                                       std::stop_token stop = {}) override;
  ScriptChannel eval_channel(std::string script) override;
  runtime::Task<PageResult<Rect>> client_rect(NodeId node, std::stop_token stop = {}) override;
  runtime::Task<PageResult<ScrollSize>> scroll_size(NodeId node,
                                                    std::stop_token stop = {}) override;
  runtime::Task<PageResult<void>> focus(NodeId node, std::stop_token stop = {}) override;

  // Markup of the body's children, or of one node (outer markup).
  std::string html() const;
  std::string html(NodeId node) const;
  bool contains(NodeId node) const;
  // Queries over the attached tree, in document order. Selectors: a
  // compound of tag, #id, .class, [attr] and [attr="value"], joined by
  // descendant spaces ("ul .cue-row.playing span").
  std::vector<NodeId> query(std::string_view selector) const;
  std::optional<NodeId> query_one(std::string_view selector) const;
  // The matches among the descendants of `scope`.
  std::vector<NodeId> query_within(NodeId scope, std::string_view selector) const;
  std::optional<NodeId> by_id(std::string_view id) const;
  std::vector<NodeId> by_class(std::string_view cls) const;
  std::optional<std::string> attribute(NodeId node, std::string_view name) const;
  std::optional<PropValue> property(NodeId node, std::string_view name) const;
  std::string text_content(NodeId node) const;
  // Event names the node listens to.
  std::vector<std::string> listened(NodeId node) const;

  // Sends `type` at `node`, bubbling to the body unless a listener stops it
  // (focus, mouseenter/leave, pointerenter/leave, scroll, resize and mounted
  // stay on the node). Each listener reached sends one message to the sink.
  FireResult fire(NodeId node, EventType type, EventDetail detail = {});
  // The messages fire() would send, kept for deliver(): an event the page
  // sent before a patch arrived.
  std::vector<std::string> messages_for(NodeId node, EventType type, EventDetail detail = {});
  void deliver(std::string_view message);

  // Evaluated scripts, oldest first.
  const std::vector<RecordedScript>& scripts() const { return scripts_; }

  // Scripted answers. Without one, a rect and a scroll size are zero, focus
  // succeeds and an awaited evaluation answers null.
  void set_rect(NodeId node, PageResult<Rect> answer);
  void set_scroll_size(NodeId node, PageResult<ScrollSize> answer);
  void set_focus_result(NodeId node, PageResult<void> answer);
  // Answers for awaited evaluations, in order.
  void queue_eval_answer(PageResult<nlohmann::json> answer);
  std::optional<NodeId> focused() const { return focused_; }

  // While held, requests wait until release_answers(), which answers them in
  // order from the state of that moment.
  void hold_answers();
  void release_answers();
  std::size_t held_answers() const { return held_.size(); }

  // Channels of evaluated scripts, by their order among channel scripts.
  bool send_on_channel(std::size_t index, nlohmann::json value);
  void close_channel(std::size_t index);  // as if the page went
  bool channel_open(std::size_t index) const;

 private:
  struct Node;
  struct Held;
  Node* find(NodeId id);
  const Node* find(NodeId id) const;
  bool attached(const Node& n) const;
  void detach(Node& n);
  void forget(Node& n);
  void serialise(const Node& n, std::string& out) const;
  void collect(const Node& n, std::vector<NodeId>& out,
               const std::function<bool(const Node&)>& match) const;
  bool matches(const Node& n, std::string_view compound) const;
  bool matches_chain(const Node& n, const std::vector<std::string>& parts, std::size_t last) const;
  std::vector<std::string> route(NodeId node, EventType type, EventDetail detail,
                                 FireResult* result);
  // Waits for release when answers are held.
  runtime::Task<bool> wait_turn(std::stop_token stop);

  std::map<NodeId, std::unique_ptr<Node>> nodes_;
  EventSink sink_;
  std::vector<RecordedScript> scripts_;
  std::map<NodeId, PageResult<Rect>> rects_;
  std::map<NodeId, PageResult<ScrollSize>> scroll_sizes_;
  std::map<NodeId, PageResult<void>> focus_results_;
  std::deque<PageResult<nlohmann::json>> eval_answers_;
  std::optional<NodeId> focused_;
  bool holding_ = false;
  std::deque<runtime::OneshotSender<bool>> held_;
  std::vector<std::optional<runtime::Sender<nlohmann::json>>> channels_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qv::ui::core
