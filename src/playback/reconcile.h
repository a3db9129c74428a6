// Keeps the open multiplexes matched to the project: one multiplex for every
// device that the project's outputs use, that is present and that opens, and
// nothing else. Tells the user when outputs become unavailable, ready or
// lost, promotes backup twins whose primary multiplex is gone, and hands every
// multiplex its timecode outputs, output EQs and analyser tap.
//
//   OutputReconciler reconciler(scheduler, opener, pool, notify, clock_of);
//   for (;;) {
//     co_await reconciler.run(input_from_store());
//     … wait 3 s or for a wake-up …
//   }
//
// Opens run one at a time on the blocking pool, each waited for at most the
// open timeout. An open that outlasts its wait goes on in the background and
// holds its device: no second open of that device starts until it has
// finished. A multiplex it opens late is kept for the next run, which puts it
// in place (the output then becomes ready), and the owner is asked for that
// run at once: a device that is merely slow, as on a loaded machine, does
// not stay unavailable.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/output.h"
#include "model/timecode_source.h"
#include "output/bridge_registry.h"
#include "output/device_watcher.h"
#include "playback/multiplex.h"
#include "playback/multiplex_manager.h"
#include "playback/playback_host.h"
#include "runtime/blocking_pool.h"
#include "runtime/task.h"

namespace qv::platform::audio {
class Hosts;
}

namespace qv::playback {

// The output type of plug-in bridge instances.
inline constexpr std::string_view kBridgeType = "VST Bridge";

// The device keys that can be opened now: "{host}-{device id}" for every
// listed output device, "VST Bridge-{id}" for every bridge instance heard.
KeySet present_keys(
    const std::map<std::string, std::vector<output::AudioDevice>, std::less<>>& devices_by_host,
    std::span<const std::string> bridge_ids);

// What one run reads of the store, copied on the UI thread.
struct ReconcileInput {
  KeySet present;
  std::vector<model::Output> outputs;  // project order
  std::vector<model::TimecodeSource> timecode_sources;
  std::uint32_t buffer_frames = 512;
  std::uint32_t preferred_rate_hz = 48000;
  std::chrono::nanoseconds open_timeout = std::chrono::seconds(1);
};

// Opens multiplexes. Blocking-pool thread; may block for as long as the device
// takes. Null when the device did not open (the opener logs why).
class MultiplexOpener {
 public:
  virtual ~MultiplexOpener() = default;
  virtual std::shared_ptr<Multiplex> open(std::string_view type, std::string_view device,
                                          std::uint32_t buffer_frames,
                                          std::uint32_t preferred_rate_hz) = 0;
  virtual std::shared_ptr<Multiplex> open_bridge(std::string_view instance_id) = 0;
};

// Opens devices of the platform's audio hosts (the output type is the host
// name) and sessions with the plug-in bridge instances of `bridges`. Both
// must outlive every multiplex opened.
class DeviceOpener final : public MultiplexOpener {
 public:
  // An audio device's output goes quiet after `quiet_after` without
  // anything to sound (output::AudioMultiplex::open).
  DeviceOpener(platform::audio::Hosts& hosts, const output::BridgeRegistry& bridges,
               std::chrono::milliseconds quiet_after)
      : hosts_(hosts), bridges_(bridges), quiet_after_(quiet_after) {}
  std::shared_ptr<Multiplex> open(std::string_view type, std::string_view device,
                                  std::uint32_t buffer_frames,
                                  std::uint32_t preferred_rate_hz) override;
  std::shared_ptr<Multiplex> open_bridge(std::string_view instance_id) override;

 private:
  platform::audio::Hosts& hosts_;
  const output::BridgeRegistry& bridges_;
  std::chrono::milliseconds quiet_after_;
};

// The shared clock of a timecode source, null when it has none.
using ClockLookup =
    std::function<std::shared_ptr<const timecode::TcState>(std::string_view source_id)>;
using Notify = std::function<void(NoticeLevel, std::string)>;
// Asks for a run soon; called from a blocking-pool thread.
using WakeRun = std::function<void()>;

class OutputReconciler {
 public:
  // `opener` and `pool` must outlive every open job, including abandoned ones.
  // `wake_run` is called when an open that outlasted its wait has opened its
  // multiplex, never after this is destroyed.
  OutputReconciler(Scheduler& sched, MultiplexOpener& opener, runtime::BlockingPool& pool,
                   Notify notify, ClockLookup clock_of, WakeRun wake_run = {});
  ~OutputReconciler();
  OutputReconciler(const OutputReconciler&) = delete;
  OutputReconciler& operator=(const OutputReconciler&) = delete;

  // UI thread. One run; holds the scheduler's lock only for short phases,
  // never while an open runs.
  runtime::Task<void> run(ReconcileInput input);

  // Device key → open at the end of the last run, for the keys then wanted.
  const std::map<std::string, bool, std::less<>>& statuses() const { return statuses_; }

  // True while an open is still running or its late multiplex waits for a
  // run to put it in place.
  bool opens_pending() const;

 private:
  // One open job, shared with the pool thread that runs it.
  struct OpenJob {
    std::mutex mutex;
    bool done = false;       // the opener returned or threw
    bool abandoned = false;  // its run stopped waiting: a later run takes the result
    std::shared_ptr<Multiplex> mux;
    std::string failure;  // what the opener threw
    WakeRun wake_run;     // cleared when the reconciler goes
  };

  struct Wanted {
    std::string key;
    std::string type;
    std::string device;
    std::vector<std::string> names;  // project order
  };

  runtime::Task<bool> open_one(const Wanted& wanted, const ReconcileInput& input);
  // Puts the multiplex of a finished job in place; false when it has none.
  runtime::Task<bool> take_result(const std::string& key, std::shared_ptr<OpenJob> job);
  // `died`: keys dropped dead since the last run, open again or not.
  void report(const std::vector<Wanted>& wanted, const KeySet& open, const KeySet& died);
  // Device key → the LTC outputs routed to that device.
  using TimecodeLists = std::map<std::string, std::vector<mixer::TcOutput>, std::less<>>;
  TimecodeLists timecode_lists(const ReconcileInput& input) const;

  Scheduler& sched_;
  MultiplexOpener& opener_;
  runtime::BlockingPool& pool_;
  Notify notify_;
  ClockLookup clock_of_;
  WakeRun wake_run_;
  std::map<std::string, bool, std::less<>> statuses_;
  // Device key → its open job, from its start until a run takes its result.
  std::map<std::string, std::shared_ptr<OpenJob>, std::less<>> opening_;
};

// Makes a silent backup twin audible when its primary multiplex is gone, and
// drops links whose twin ended or whose backup multiplex is gone. Lock held.
std::size_t promote_orphaned_backups(MultiplexManager& manager);

}  // namespace qv::playback
