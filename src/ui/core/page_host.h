// PageHost: one window's page as the component tree sees it. The WebKitGTK
// window, the Chromium page over a WebSocket and the headless in-memory page
// all serve it.
//
// Every method is called on the UI thread, and every task it returns runs
// there; the event sink is called there too. Implementations never run a
// nested main loop.
//
// Scripts. Values cross as JSON; ids and texts go into script text only as
// JSON literals (U+2028/2029 escaped).
//   eval          the text runs as a classic script; nothing comes back and a
//                 failure is ignored.
//   eval_await    the text is the body of an async function; the value it
//                 returns (awaited, serialised as JSON; undefined gives null)
//                 is the answer. A throw, or a value JSON cannot carry, gives
//                 PageError::script_failed.
//   eval_channel  the text is the body of a function called with one
//                 argument, `send`; each send(value) delivers one JSON value
//                 to the returned channel, once and in order. Closing the
//                 channel (or the page going) ends its reader; later sends
//                 are dropped.
//
// Element requests name a node by its op id (dom_ops.h). A node that is not
// in the page, or a page that is gone, fails; nothing waits forever. The
// stop token ends a pending request with PageError::cancelled.
//
// Events: the page's one ordered stream of JSON messages (page_event.h). The
// host calls the sink once per message, in the page's order, with the text
// as received, never re-entering it; the sink drops malformed messages.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <string_view>

#include "runtime/asio.h"
#include "runtime/error.h"
#include "runtime/mpsc.h"
#include "ui/core/dom_ops.h"

namespace qv::ui::core {

enum class PageError : std::uint8_t {
  closed,         // the page is gone (window closed, connection lost)
  no_element,     // the node is not in the page
  script_failed,  // the script threw, or its value was not JSON
  cancelled,      // the caller's stop token fired first
};

std::string_view describe(PageError e);

template <class T>
using PageResult = std::expected<T, PageError>;

// CSS pixels, relative to the viewport (getBoundingClientRect).
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// scrollWidth and scrollHeight.
struct ScrollSize {
  double width = 0, height = 0;
  bool operator==(const ScrollSize&) const = default;
};

// The values one evaluated script sends. Copies share the channel; one task
// reads at a time. UI thread only.
class ScriptChannel {
 public:
  // `receiver` gets what the page sends; `on_close` tells the host to stop
  // delivering (it drops its sender, which ends the reader).
  ScriptChannel(runtime::Receiver<nlohmann::json> receiver, std::function<void()> on_close)
      : state_(std::make_shared<State>(std::move(receiver), std::move(on_close))) {}

  // The next value; runtime::Error::closed once the channel is closed and
  // what came before is read; Error::cancelled when `stop` fires.
  runtime::Task<runtime::Result<nlohmann::json>> recv(std::stop_token stop = {}) {
    auto state = state_;  // the channel may be dropped while this waits
    co_return co_await state->receiver.recv(stop);
  }

  // Idempotent.
  void close() {
    if (auto f = std::exchange(state_->on_close, nullptr)) f();
    state_->receiver.close();
  }

 private:
  struct State {
    State(runtime::Receiver<nlohmann::json> r, std::function<void()> c)
        : receiver(std::move(r)), on_close(std::move(c)) {}
    runtime::Receiver<nlohmann::json> receiver;
    std::function<void()> on_close;
  };
  std::shared_ptr<State> state_;
};

using EventSink = std::function<void(std::string_view message)>;

class PageHost {
 public:
  virtual ~PageHost() = default;

  // Applies one batch in order. A batch that names an unknown node is a bug
  // of the diff; hosts skip such an op and go on.
  virtual void apply(const OpBatch& batch) = 0;

  // Replaces the sink; messages that arrive while none is set are dropped.
  virtual void set_event_sink(EventSink sink) = 0;

  virtual void eval(std::string script) = 0;
  virtual runtime::Task<PageResult<nlohmann::json>> eval_await(std::string script,
                                                               std::stop_token stop = {}) = 0;
  virtual ScriptChannel eval_channel(std::string script) = 0;

  virtual runtime::Task<PageResult<Rect>> client_rect(NodeId node, std::stop_token stop = {}) = 0;
  virtual runtime::Task<PageResult<ScrollSize>> scroll_size(NodeId node,
                                                            std::stop_token stop = {}) = 0;
  virtual runtime::Task<PageResult<void>> focus(NodeId node, std::stop_token stop = {}) = 0;
};

}  // namespace qv::ui::core
