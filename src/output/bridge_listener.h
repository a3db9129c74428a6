// The listener for "VST Bridge" plug-in instances: it takes their Announce
// datagrams on UDP port 27413, keeps the registry (bridge_registry.h),
// settles two instances that claim one id, drops instances silent for 5 s,
// and tells the application about every change of the instance set.
//
//   auto task = runtime::spawn(ui, [&](std::stop_token stop) {
//     return listen_for_bridges(registry, hooks, {}, stop);
//   });
//   rename_instance(registry, id, "Stage left");   // outputs window
//
// The store and the scheduler sit above this library, so the listener
// reaches them only through the hooks it is given. Nothing here
// authenticates an instance: bridge outputs assume a trusted network.
// Announced names are plain text for the caller to show as text.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "output/bridge_registry.h"
#include "proto/bridge_proto.h"
#include "runtime/asio.h"

namespace qv::output {

// The store's notification levels the listener uses.
enum class BridgeNoticeLevel : std::uint8_t { info = 0, warning = 1 };

// What the listener needs of the application; each is called on the
// listener's executor (the UI thread in the application).
struct BridgeListenerHooks {
  // The settings' extra latency per instance id, read once at the start.
  std::function<std::map<std::string, std::uint32_t, std::less<>>()> extra_ms;
  // Replaces the store's list of bridge devices.
  std::function<void(std::vector<BridgeDevice>)> publish_devices;
  // Adds a store notification.
  std::function<void(BridgeNoticeLevel, std::string)> notify;
  // Locks the scheduler and marks the lost instance's outputs dead.
  std::function<runtime::Task<void>(std::string)> mark_device_dead;
  // Wakes the scheduler's output reconcile now.
  std::function<void()> reconcile_now;
};

struct BridgeListenerOptions {
  // Every address by default; tests bind loopback and port 0 (any free
  // port, logged once bound).
  boost::asio::ip::address address = boost::asio::ip::address_v4::any();
  std::uint16_t port = proto::kListenPort;
  // Longest wait for a datagram; the sweep runs at least this often.
  std::chrono::milliseconds receive_wait{1000};
};

// Runs until `stop` fires, or returns at once after one warning when the
// port cannot be bound. Runs on one executor (a strand or a single thread).
runtime::Task<void> listen_for_bridges(BridgeRegistry& registry, BridgeListenerHooks hooks,
                                       BridgeListenerOptions options, std::stop_token stop);

// Sends one Rename to a registered instance: the name trimmed of white
// space, cut to 64 bytes on a character boundary. A blank name, an unknown
// id or a socket failure sends nothing. The registry keeps the old name
// until the instance announces the new one. Any thread; blocks only for
// one send.
void rename_instance(const BridgeRegistry& registry, std::string_view id, std::string_view name);

}  // namespace qv::output
