// What the parts of a running show look up by id, each from several
// threads: the timecode clocks, the Art-Net lists, the plug-in bridge
// instances, the consoles' outgoing queues and the count of meter views
// open. The show session owns one and passes each part to the loops that use
// it; the windows get the whole as context, from the main window's session
// or from their WindowHost.
//
//   auto shared = std::make_shared<ShowRegistries>();
//   shared->clocks.sync(specs);
//   core::provide_context(shared);                                // a window's tree
//   auto shared = core::use_context<state::ShowRegistries>();    // a widget; null in bare tests
//
// Each member guards itself; the struct only keeps them together. It must
// outlive the multiplexes, tasks and windows that hold references into it.
#pragma once

#include "control/device_senders.h"
#include "output/bridge_registry.h"
#include "playback/meter_loop.h"
#include "timecode/artnet.h"
#include "timecode/clock.h"

namespace qv::state {

struct ShowRegistries {
  timecode::ClockRegistry clocks;
  timecode::artnet::Lists artnet;
  output::BridgeRegistry bridges;
  control::DeviceSenders device_senders;
  playback::MeterViewers meter_viewers;
};

}  // namespace qv::state
