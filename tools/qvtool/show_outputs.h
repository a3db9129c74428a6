// The outputs of a headless show: the project's Virtual devices are made on
// the Virtual host (it has none of its own; with a WAV folder each one
// writes DIR/<uid>.wav when its stream closes), then the output reconcile
// loop opens the project's outputs and keeps them matched to the devices for
// as long as the show runs: notices of outputs unavailable, ready and lost
// reach the store, a primary that dies hands over to its backup.
//
//   ShowOutputs outputs(*store, hosts, wav_dir, print);
//   co_await outputs.open();   // first pass, then the loop runs on
//   …
//   outputs.stop();            // the loop ends at its next wait
#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>

#include "platform/audio/audio_host.h"
#include "playback/reconcile.h"
#include "runtime/blocking_pool.h"
#include "runtime/task.h"
#include "state/global_store.h"
#include "state/output_reconcile_loop.h"

namespace qvtool {

class ShowOutputs {
 public:
  using Print = std::function<void(const nlohmann::json&)>;

  // Both references must outlive this.
  ShowOutputs(qv::state::GlobalStore& store, qv::platform::audio::Hosts& hosts,
              std::optional<std::filesystem::path> wav_dir, Print print);

  // UI task. Makes the Virtual devices, runs the first pass and prints which
  // outputs opened ("output_open") and which did not ("output_unavailable",
  // and "no_outputs" when none did), then leaves the loop running on the
  // same executor.
  qv::runtime::Task<void> open();
  // UI thread. Asks the loop to end; done() tells when it has.
  void stop() { stop_.request_stop(); }
  bool done() const { return done_; }

 private:
  void make_virtual_devices();
  qv::runtime::Task<void> report_first_pass();

  qv::state::GlobalStore& store_;
  qv::platform::audio::Hosts& hosts_;
  std::optional<std::filesystem::path> wav_dir_;
  Print print_;
  qv::playback::DeviceOpener opener_;
  // Its own pool: an open that still hangs at the end is waited for here,
  // before the opener it calls goes away.
  qv::runtime::BlockingPool pool_{2};
  qv::state::OutputReconcileLoop loop_;
  std::stop_source stop_;
  bool done_ = true;  // until the loop runs
};

}  // namespace qvtool
