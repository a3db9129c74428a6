/*
 * Plays a cue by index through the store's guarded play, using the shared scheduler, row playback
 * and timecode clocks. The constructor also gives the store a main window that discards the
 * scripts sent to it.
 */
#include "qvtool/show_go.h"

#include <optional>
#include <string>
#include <utility>

#include "playback/multiplex_manager.h"
#include "timecode/clock.h"

namespace qvtool {

namespace {

class BlankPage final : public qv::state::PageScripts {
 public:
  void eval(std::string) override {}
};

}  // namespace

ShowGo::ShowGo(std::shared_ptr<qv::state::GlobalStore> store, qv::playback::PlaybackHost& host)
    : store_(std::move(store)),
      scheduler_(qv::playback::scheduler(), host),
      row_playback_(store_),
      page_(std::make_shared<BlankPage>()) {
  store_->main_window = page_;
}

qv::runtime::Task<bool> ShowGo::go(std::size_t index) {
  // The links stay in this coroutine's frame, so they are valid until the awaited play has
  // finished.
  const qv::state::GoLinks links(scheduler_, row_playback_, qv::timecode::clocks());
  auto going =
      qv::state::play_cue_safe(*store_, links, index, std::nullopt, 0.0, qv::state::SelectNext::no);
  co_return co_await std::move(going);
}

}  // namespace qvtool
