// A page that records what is evaluated in it and hands each evaluation's
// channel to the test.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "runtime/mpsc.h"
#include "ui/core/page_host.h"

namespace qv::ui::widgets::testing {

using nlohmann::json;

// Plain scripts and channel scripts are logged separately in call order, applied operations and
// the event sink are dropped, and every awaited query ends in PageError::closed, so code under
// test takes its failure path there.
class FakePage : public core::PageHost {
 public:
  void apply(const core::OpBatch&) override {}
  void set_event_sink(core::EventSink) override {}
  void eval(std::string script) override { scripts.push_back(std::move(script)); }
  runtime::Task<core::PageResult<json>> eval_await(std::string, std::stop_token) override {
    co_return std::unexpected(core::PageError::closed);
  }
  // The script, its sender and the index reported on closing share one position: the first channel
  // is 0 in all three lists. The index is taken after the push, hence size minus one.
  core::ScriptChannel eval_channel(std::string script) override {
    channel_scripts.push_back(std::move(script));
    auto [tx, rx] = runtime::unbounded_channel<json>();
    senders.push_back(tx);
    // The page may be gone by the time a channel closes.
    return core::ScriptChannel(
        std::move(rx), [log = closed, index = senders.size() - 1] { log->push_back(index); });
  }
  runtime::Task<core::PageResult<core::Rect>> client_rect(core::NodeId, std::stop_token) override {
    co_return std::unexpected(core::PageError::closed);
  }
  runtime::Task<core::PageResult<core::ScrollSize>> scroll_size(core::NodeId,
                                                                std::stop_token) override {
    co_return std::unexpected(core::PageError::closed);
  }
  runtime::Task<core::PageResult<void>> focus(core::NodeId, std::stop_token) override {
    co_return std::unexpected(core::PageError::closed);
  }

  std::vector<std::string> scripts;
  std::vector<std::string> channel_scripts;
  // Optional, so a test can reset one entry to drop the sender held here without shifting the
  // indexes of the others.
  std::vector<std::optional<runtime::Sender<json>>> senders;
  // Indexes into senders, in the order the channels were closed.
  std::shared_ptr<std::vector<std::size_t>> closed = std::make_shared<std::vector<std::size_t>>();
};

}  // namespace qv::ui::widgets::testing
