// The script traffic of one page, whatever carries it (a WebKit view or the
// WebSocket test transport): op batches and scripts go in, the page's one
// ordered stream of messages (web/patcher.js lists them) comes back and is
// routed to the component tree's event sink, to evaluation channels and to
// awaited evaluations.
//
//   auto link = std::make_shared<PageLink>(transport);
//   link->on_ready([&] { window.show(); remount(); });
//   link->receive(text);        // the transport, for every message of the page
//   link->page_lost();          // the transport: reload, crash, window closed
//
// Every evaluation runs as `(function(send){…})(v => __qv.send(id, v))` with
// a fresh id, never reused for the life of the link, so a value from an
// older evaluation or an older page cannot reach a newer reader. Until the
// page reports ready, batches and scripts wait in order; a lost page drops
// them, ends every channel reader and fails every await with
// PageError::closed.
//
// Bad input: a message over kMaxPageMessageBytes is dropped (WARN); one that
// is not a JSON object with a text "type" is dropped (debug); ids of no open
// evaluation are ignored.
//
// UI thread only; the tasks it returns run there too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/oneshot.h"
#include "state/page_scripts.h"
#include "ui/core/page_host.h"

namespace qv::platform::shell {

inline constexpr std::size_t kMaxPageMessageBytes = 1 << 20;

class PageLink;

// What carries a link's traffic into the page.
struct PageTransport {
  // Runs one wrapped script; a script that fails to run is reported with
  // PageLink::failed(id, error).
  std::function<void(std::uint64_t id, const std::string& script)> run_script;
  // Applies one batch, given as the JSON text of its op array.
  std::function<void(const std::string& batch)> apply;
  // The native paths of the drop that just reached the page, in order.
  std::function<std::vector<std::string>()> take_dropped_paths;
};

class PageLink final : public ui::core::PageHost, public state::PageScripts {
 public:
  explicit PageLink(PageTransport transport);
  ~PageLink() override;

  // ui::core::PageHost
  void apply(const ui::core::OpBatch& batch) override;
  void set_event_sink(ui::core::EventSink sink) override;
  void eval(std::string script) override;
  runtime::Task<ui::core::PageResult<nlohmann::json>> eval_await(
      std::string script, std::stop_token stop = {}) override;
  ui::core::ScriptChannel eval_channel(std::string script) override;
  runtime::Task<ui::core::PageResult<ui::core::Rect>> client_rect(
      ui::core::NodeId node, std::stop_token stop = {}) override;
  runtime::Task<ui::core::PageResult<ui::core::ScrollSize>> scroll_size(
      ui::core::NodeId node, std::stop_token stop = {}) override;
  runtime::Task<ui::core::PageResult<void>> focus(ui::core::NodeId node,
                                                  std::stop_token stop = {}) override;

  // Called each time a page (the first, or one reloaded after a crash)
  // reports ready, after what waited for it went in. A reloaded page is
  // empty: the owner mounts its tree again.
  void on_ready(std::function<void()> callback);
  bool is_ready() const;

  // The transport's side.
  void receive(std::string_view message);
  void failed(std::uint64_t id, std::string error);
  void page_lost();
  // The page is gone for good (window closed): every later evaluation fails.
  void close();

 private:
  struct State;
  std::uint64_t send_script(std::string (*wrap)(std::uint64_t, std::string_view),
                            std::string_view body);
  void deliver(std::string script_or_batch, bool is_batch, std::uint64_t id);

  std::shared_ptr<State> state_;
};

// The script text a link sends for one evaluation (tests read it).
std::string wrap_script(std::uint64_t id, std::string_view body);
std::string wrap_awaited_script(std::uint64_t id, std::string_view body);

}  // namespace qv::platform::shell
