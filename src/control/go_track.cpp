/*
 * Delays a go track and then passes it to the UI through `send`. The closure owns the track and
 * the sender, because both are used only after the sleep, when the caller has long returned.
 */
#include "control/go_track.h"

#include "platform/log.h"

namespace qv::control {

runtime::TaskHandle<void> schedule_go_track(runtime::Executor executor, model::GoTrack track,
                                            runtime::Clock::duration delay, GoTrackSender send) {
  return runtime::spawn(executor,
                        [track = std::move(track), delay,
                         send = std::move(send)](std::stop_token stop) -> runtime::Task<void> {
                          if (!co_await runtime::sleep_for(delay, stop)) co_return;
                          if (!send(track)) log::error("Failed to send GoTrack message");
                        });
}

}  // namespace qv::control
