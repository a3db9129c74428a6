/*
 * Carries batches and scripts to a page and routes the page's messages back to whoever waits for
 * them. Each evaluation gets an id, and its sender is stored under that id before the script goes
 * out; receive and failed look the id up to deliver a value or an error. Outgoing work passes
 * through deliver, which queues it until the page's ready message and sends it directly
 * afterwards. Losing the page drops the queue and the senders, which is what ends the readers and
 * awaits.
 */
#include "platform/shell/page_link.h"

#include <utility>

#include "platform/log.h"
#include "runtime/mpsc.h"

namespace qv::platform::shell {

using nlohmann::json;
using ui::core::PageError;
using ui::core::PageResult;

// Held by shared pointer because a suspended eval_await keeps its own copy and can outlive the
// link.
struct PageLink::State {
  PageTransport transport;
  std::uint64_t next_id = 1;
  bool ready = false;
  bool closed = false;
  struct Waiting {
    bool is_batch = false;
    std::uint64_t id = 0;
    std::string text;
  };
  // Batches and scripts share one queue so that their relative order is kept; a batch has no id of
  // its own and carries 0.
  std::vector<Waiting> waiting;
  std::map<std::uint64_t, runtime::Sender<json>> channels;
  std::map<std::uint64_t, runtime::OneshotSender<PageResult<json>>> awaits;
  ui::core::EventSink sink;
  std::function<void()> ready_callback;
  std::vector<std::string> drop_paths;

  // Leaves next_id alone, so ids keep rising across pages, and keeps the sink and ready callback
  // for the next page.
  void forget_page() {
    waiting.clear();
    channels.clear();  // each reader ends once it has read what came before
    awaits.clear();    // each await fails with closed
    drop_paths.clear();
    ready = false;
  }
};

namespace {

// Ids and values enter scripts only as JSON numbers.
std::string sender_for(std::uint64_t id) {
  return "function(v){__qv.send(" + std::to_string(id) + ",v);}";
}

std::optional<std::uint64_t> message_id(const json& message) {
  auto it = message.find("id");
  // Takes only a non-negative JSON integer: 7 is accepted, while -7, 7.5 and "7" give none.
  if (it == message.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

}  // namespace

std::string wrap_script(std::uint64_t id, std::string_view body) {
  // The line breaks keep a trailing line comment in `body` from eating the
  // closing brace; `void` keeps the view from converting a completion value.
  return "void (function(send){\n" + std::string(body) + "\n})(" + sender_for(id) + ");";
}

std::string wrap_awaited_script(std::uint64_t id, std::string_view body) {
  // An async function lets the body use await, and its promise goes to __qv.settle with the id.
  // With id 7 and body "return 1;" the text starts with __qv.settle(7,(async function(send){ and
  // the body stands on a line of its own.
  return "__qv.settle(" + std::to_string(id) + ",(async function(send){\n" + std::string(body) +
         "\n})(" + sender_for(id) + "));";
}

PageLink::PageLink(PageTransport transport) : state_(std::make_shared<State>()) {
  state_->transport = std::move(transport);
}

PageLink::~PageLink() {
  // A suspended await still holds the state, so its sender has to be dropped here or it would wait
  // on after the link is gone.
  state_->forget_page();
}

void PageLink::deliver(std::string text, bool is_batch, std::uint64_t id) {
  State& s = *state_;
  if (!s.ready) {
    s.waiting.push_back({is_batch, id, std::move(text)});
    return;
  }
  if (is_batch) {
    s.transport.apply(text);
  } else {
    s.transport.run_script(id, text);
  }
}

std::uint64_t PageLink::send_script(std::string (*wrap)(std::uint64_t, std::string_view),
                                    std::string_view body) {
  std::uint64_t id = state_->next_id++;
  deliver(wrap(id, body), false, id);
  return id;
}

void PageLink::apply(const ui::core::OpBatch& batch) {
  // After close no ready message is accepted, so a batch queued then would never leave the queue.
  if (state_->closed || batch.empty()) return;
  // ASCII-only JSON: no U+2028/2029 or other raw text reaches a script.
  deliver(ui::core::to_json(batch).dump(-1, ' ', true), true, 0);
}

void PageLink::set_event_sink(ui::core::EventSink sink) {
  state_->sink = std::move(sink);
}

void PageLink::eval(std::string script) {
  if (state_->closed) return;
  send_script(wrap_script, script);
}

runtime::Task<PageResult<json>> PageLink::eval_await(std::string script, std::stop_token stop) {
  auto state = state_;
  if (state->closed) co_return std::unexpected(PageError::closed);
  auto [tx, rx] = runtime::oneshot_channel<PageResult<json>>();
  // Reads the id that send_script is about to take; nothing may send another script in between.
  // Storing the sender first means that even an immediate failure finds its entry.
  std::uint64_t id = state->next_id;
  state->awaits.emplace(id, std::move(tx));
  send_script(wrap_awaited_script, script);
  auto wait = rx.recv(stop);
  auto answer = co_await std::move(wait);
  if (answer) co_return std::move(*answer);
  if (answer.error() == runtime::Error::cancelled) {
    // Without its entry, a late answer to this id is ignored by receive.
    state->awaits.erase(id);
    co_return std::unexpected(PageError::cancelled);
  }
  // The sender was dropped unanswered, as forget_page does.
  co_return std::unexpected(PageError::closed);
}

ui::core::ScriptChannel PageLink::eval_channel(std::string script) {
  auto [tx, rx] = runtime::unbounded_channel<json>();
  std::weak_ptr<State> weak = state_;
  if (state_->closed) {
    return ui::core::ScriptChannel(std::move(rx), [] {});  // tx goes: the reader ends at once
  }
  std::uint64_t id = state_->next_id;
  state_->channels.emplace(id, std::move(tx));
  send_script(wrap_script, script);
  // The closer holds the state weakly, so an open channel does not keep it alive. Erasing the
  // sender makes later values for this id go nowhere.
  return ui::core::ScriptChannel(std::move(rx), [weak, id] {
    if (auto s = weak.lock()) s->channels.erase(id);
  });
}

runtime::Task<PageResult<ui::core::Rect>> PageLink::client_rect(ui::core::NodeId node,
                                                                std::stop_token stop) {
  auto wait = eval_await("return __qv.rect(" + std::to_string(node) + ");", stop);
  auto answer = co_await std::move(wait);
  if (!answer) co_return std::unexpected(answer.error());
  const json& v = *answer;
  // A node the page cannot measure comes back as something other than an object. In an object, a
  // missing field reads as 0.
  if (!v.is_object()) co_return std::unexpected(PageError::no_element);
  ui::core::Rect r;
  r.x = v.value("x", 0.0);
  r.y = v.value("y", 0.0);
  r.width = v.value("width", 0.0);
  r.height = v.value("height", 0.0);
  co_return r;
}

runtime::Task<PageResult<ui::core::ScrollSize>> PageLink::scroll_size(ui::core::NodeId node,
                                                                      std::stop_token stop) {
  auto wait = eval_await("return __qv.scrollSize(" + std::to_string(node) + ");", stop);
  auto answer = co_await std::move(wait);
  if (!answer) co_return std::unexpected(answer.error());
  const json& v = *answer;
  if (!v.is_object()) co_return std::unexpected(PageError::no_element);
  co_return ui::core::ScrollSize{v.value("width", 0.0), v.value("height", 0.0)};
}

runtime::Task<PageResult<void>> PageLink::focus(ui::core::NodeId node, std::stop_token stop) {
  auto wait = eval_await("return __qv.focus(" + std::to_string(node) + ");", stop);
  auto answer = co_await std::move(wait);
  if (!answer) co_return std::unexpected(answer.error());
  // Only null means that the node was not found; any other answer counts as success.
  if (answer->is_null()) co_return std::unexpected(PageError::no_element);
  co_return PageResult<void>{};
}

void PageLink::on_ready(std::function<void()> callback) {
  state_->ready_callback = std::move(callback);
}

bool PageLink::is_ready() const {
  return state_->ready;
}

void PageLink::receive(std::string_view text) {
  auto state = state_;  // a handler below may drop the link
  State& s = *state;
  // Checked before parsing, so an oversized message costs no parse; exactly 1048576 bytes still
  // passes.
  if (text.size() > kMaxPageMessageBytes) {
    log::warn("page message dropped: too large", {{"bytes", text.size()}});
    return;
  }
  json message = json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) {
    log::debug("page message dropped: not a JSON object");
    return;
  }
  auto type_it = message.find("type");
  if (type_it == message.end() || !type_it->is_string()) {
    log::debug("page message dropped: no type");
    return;
  }
  const std::string type = *type_it;
  // Tested before the type names below, so an event whose type happens to be "ready" or "done"
  // still goes to the sink.
  if (message.contains("handler")) {
    if (!s.sink) return;
    if (type == "drop") {
      // Replaces any paths the page sent with the native ones stored by the preceding drop_begin
      // message. Other events pass on with their original text.
      message["paths"] = s.drop_paths;
      s.sink(message.dump());
    } else {
      s.sink(text);
    }
    return;
  }
  if (type == "channel") {
    auto id = message_id(message);
    if (!id) return;
    if (auto it = s.channels.find(*id); it != s.channels.end()) {
      (void)it->second.send(std::move(message["value"]));
    }
  } else if (type == "done") {
    auto id = message_id(message);
    if (!id) return;
    if (auto it = s.awaits.find(*id); it != s.awaits.end()) {
      // The entry is removed before the answer is sent, so a second message with this id finds
      // nothing.
      auto tx = std::move(it->second);
      s.awaits.erase(it);
      (void)std::move(tx).send(PageResult<json>(std::move(message["value"])));
    }
  } else if (type == "failed") {
    auto id = message_id(message);
    if (!id) return;
    auto error = message.find("error");
    failed(*id, error != message.end() && error->is_string() ? error->get<std::string>() : "");
  } else if (type == "drop_begin") {
    s.drop_paths = s.transport.take_dropped_paths ? s.transport.take_dropped_paths()
                                                  : std::vector<std::string>{};
  } else if (type == "ready") {
    if (s.closed) return;
    // Set before the flush, so whatever is sent from here on goes straight out. The queue is moved
    // to a temporary, so changes to waiting cannot disturb the loop.
    s.ready = true;
    for (auto& w : std::exchange(s.waiting, {})) {
      if (w.is_batch) {
        s.transport.apply(w.text);
      } else {
        s.transport.run_script(w.id, w.text);
      }
    }
    // Runs last, so batches sent by the callback follow the work that had been waiting.
    if (s.ready_callback) s.ready_callback();
  } else {
    log::debug("page message dropped: unknown type", {{"type", type}});
  }
}

// Serves both the transport and the page's failed message. The error text goes only to the log; an
// await gets script_failed and a channel reader just ends. An unknown id changes nothing.
void PageLink::failed(std::uint64_t id, std::string error) {
  State& s = *state_;
  log::debug("page script failed", {{"id", id}, {"error", error}});
  if (auto it = s.awaits.find(id); it != s.awaits.end()) {
    auto tx = std::move(it->second);
    s.awaits.erase(it);
    (void)std::move(tx).send(std::unexpected(PageError::script_failed));
  }
  s.channels.erase(id);
}

void PageLink::page_lost() {
  state_->forget_page();
}

void PageLink::close() {
  // Set before the senders are dropped, so code that reacts to the ending cannot start a new
  // evaluation.
  state_->closed = true;
  state_->forget_page();
}

}  // namespace qv::platform::shell
