// The meter loop of a headless show, run as if a meter view were open, so
// it passes every 50 ms: the rows land in the store's `device_meters` and
// clip notices among its notifications. The "meters" command prints them:
//   {"event":"meters","devices":[{"device":"virtual:show","name":"Main",
//                                 "levels":[0.9,0.9],"clips":[false,false]}]}
//
//   ShowMeters meters(*store, hosts);
//   meters.start(ui.get_executor());
//   print(meters.rows());
//   meters.stop();
//   while (!meters.done()) ui.run_one();
#pragma once

#include <nlohmann/json.hpp>
#include <stop_token>

#include "platform/audio/audio_host.h"
#include "runtime/asio.h"
#include "state/global_store.h"
#include "state/meter_link.h"

namespace qvtool {

class ShowMeters {
 public:
  // Both must outlive this.
  ShowMeters(qv::state::GlobalStore& store, qv::platform::audio::Hosts& hosts);
  ~ShowMeters();
  ShowMeters(const ShowMeters&) = delete;
  ShowMeters& operator=(const ShowMeters&) = delete;

  // UI thread. Starts the loop on `ui` and counts this harness as a viewer.
  void start(const qv::runtime::Executor& ui);
  // UI thread. The loop ends at its next wait; done() tells when it has.
  void stop();
  bool done() const { return done_; }

  // The store's rows as one JSON line.
  nlohmann::json rows() const;

 private:
  qv::state::GlobalStore& store_;
  qv::state::StoreMeters sink_;
  std::stop_source stop_;
  bool viewing_ = false;
  bool done_ = true;  // until the loop runs
};

}  // namespace qvtool
