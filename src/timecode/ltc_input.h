// LTC inputs: one open audio input stream per Input timecode source that
// names an audio host and a device. Its callback takes the source's channel
// out of the device's interleaved samples, decodes LTC and anchors the
// source's clock at every frame, so the clock follows the incoming timecode
// and freewheels for its window when the signal stops.
//
//   LtcInputs inputs(hosts, clocks);
//   inputs.reconcile(project.timecode_sources);   // blocking worker, after each
//                                                 // output reconcile and list change
//
// Every failure is logged with the source's name and tried again by the next
// reconcile; nothing is reported to the user. A missing device, a source
// without a clock and a host that is not an audio host are skipped quietly.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/timecode_source.h"
#include "platform/audio/audio_host.h"
#include "timecode/clock.h"

namespace qv::timecode {

class LtcInputs {
 public:
  // An input with no data callback for longer than this is reopened.
  static constexpr std::uint64_t kStallMs = 2000;

  LtcInputs(platform::audio::Hosts& hosts, const ClockRegistry& clocks);
  ~LtcInputs();
  LtcInputs(const LtcInputs&) = delete;
  LtcInputs& operator=(const LtcInputs&) = delete;

  // Blocking worker. Closes inputs whose source went, changed or failed
  // (an error from the stream, or stalled), then opens the missing ones.
  void reconcile(std::vector<model::TimecodeSource> sources);

  struct Running;

 private:
  void open(const model::TimecodeSource& source, std::uint64_t now_ms);

  platform::audio::Hosts& hosts_;
  const ClockRegistry& clocks_;
  // Held for a whole pass; the stream callbacks never take it.
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Running>> inputs_;
};

}  // namespace qv::timecode
