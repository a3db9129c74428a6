// The timecode side of a headless show: the clocks and Art-Net lists made
// from the project's timecode sources, the Art-Net receive and send
// threads, the LTC inputs opened on the blocking pool and reconciled every
// 3 s (so a stalled or failed input is reopened), and the trigger follower.
// Each start and stop the follower asks for is printed as it is asked:
//   {"event":"timecode_start","cue":ID,"index":N,"fraction":F,"source_frame":FRAME}
//   {"event":"timecode_stop","cue":ID,"index":N}
// source_frame is the frame the cue's trigger source shows at that moment.
//
//   ShowTimecode timecode(store, commands, hosts, pool, ui.get_executor(), print);
//   …
//   timecode.stop();   // the tasks end at their next wait
//   while (!timecode.done()) ui.run_one();
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <stop_token>

#include "platform/audio/audio_host.h"
#include "runtime/asio.h"
#include "runtime/blocking_pool.h"
#include "state/follower_link.h"
#include "state/global_store.h"
#include "state/go_track_actions.h"
#include "timecode/artnet.h"
#include "timecode/ltc_input.h"

namespace qvtool {

class ShowTimecode {
 public:
  using Print = std::function<void(const nlohmann::json&)>;

  // UI thread. Syncs the clocks and starts everything at once. Every
  // reference must outlive this.
  ShowTimecode(std::shared_ptr<qv::state::GlobalStore> store, qv::state::GoTrackCommands& commands,
               qv::platform::audio::Hosts& hosts, qv::runtime::BlockingPool& pool,
               qv::runtime::Executor ui, Print print);
  ShowTimecode(const ShowTimecode&) = delete;
  ShowTimecode& operator=(const ShowTimecode&) = delete;

  // UI thread. Asks the follower and the LTC reconcile to end; done() tells
  // when both have.
  void stop() { stop_.request_stop(); }
  bool done() const { return !follower_running_ && !ltc_running_; }

 private:
  // Prints each request, then hands it on.
  class PrintingShow final : public qv::state::FollowedShow {
   public:
    PrintingShow(qv::state::FollowedShow& inner, Print print)
        : inner_(inner), print_(std::move(print)) {}
    const qv::model::Project& project() const override { return inner_.project(); }
    void set_finished(std::size_t index, bool finished) override {
      inner_.set_finished(index, finished);
    }
    std::uint32_t timecode_seek_frames() const override { return inner_.timecode_seek_frames(); }
    const qv::model::RowPlayback& playback() const override { return inner_.playback(); }
    void restart_cue(std::size_t index, double start_fraction) override;
    void stop_cue(std::size_t index) override;

   private:
    qv::state::FollowedShow& inner_;
    Print print_;
  };

  std::stop_source stop_;
  bool follower_running_ = false;
  bool ltc_running_ = false;
  qv::state::StoreFollowedShow followed_;
  PrintingShow printing_;
  qv::timecode::artnet::Receiver artnet_in_;
  qv::timecode::artnet::Sender artnet_out_;
  // Shared with the reconcile job, which may still run on the pool when the
  // show ends.
  std::shared_ptr<qv::timecode::LtcInputs> ltc_inputs_;
};

}  // namespace qvtool
