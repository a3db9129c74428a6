// What the system knows about "VST Bridge" plug-in instances: those heard
// recently on the announce port, keyed by the hyphenated lower-case text of
// their UUID, and the extra latency the user gave each of them.
//
//   BridgeRegistry registry;                           // the show session's
//   registry.instance_addr(id);                        // where to open a session
//   registry.instance_alive(id);                       // announced < 5 s ago
//   registry.extra_frames(id, 48000);                  // extra latency in frames
//
// Only the listener changes the instances (note_announce, sweep); the
// queries are for any thread. Each of the two tables has its own mutex,
// held for one lookup or change, never across a wait and never one inside
// the other.
#pragma once

#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proto/bridge_proto.h"

namespace qv::output {

using udp = boost::asio::ip::udp;
using BridgeClock = std::chrono::steady_clock;

// Silence after which an instance no longer counts and is swept away.
inline constexpr std::chrono::seconds kBridgeAliveFor{5};
// An owner's Announce reassigns a rival heard less than this long ago.
inline constexpr std::chrono::seconds kBridgeRivalWindow{3};
// Far more instances than any show uses; a flood of made-up ids beyond it
// is refused until silent entries have been swept.
inline constexpr std::size_t kMaxBridgeInstances = 1024;

struct BridgeRival {
  udp::endpoint addr;
  std::uint64_t token = 0;
  BridgeClock::time_point seen_at;
};

struct BridgeInstance {
  std::string name;
  udp::endpoint addr;  // where the instance takes session datagrams
  std::uint64_t token = 0;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  BridgeClock::time_point last_seen;
  std::optional<BridgeRival> rival;  // another token under the same id
};

// One alive instance as the outputs window lists it for "VST Bridge".
struct BridgeDevice {
  std::string id;
  std::string name;  // shown as text only, never as markup
  std::uint16_t channels = 0;
  bool operator==(const BridgeDevice&) const = default;
};

enum class AnnounceKind : std::uint8_t { appeared, owner, rival, refused };

struct AnnounceOutcome {
  AnnounceKind kind = AnnounceKind::appeared;
  // The instance set or an instance's details changed: republish.
  bool changed = false;
  // Set when the owner's Announce found a recent rival to give a new id.
  std::optional<BridgeRival> reassign;
};

struct LostInstance {
  std::string id;
  std::string name;
};

class BridgeRegistry {
 public:
  using NowFn = std::function<BridgeClock::time_point()>;

  explicit BridgeRegistry(NowFn now = [] { return BridgeClock::now(); });
  BridgeRegistry(const BridgeRegistry&) = delete;
  BridgeRegistry& operator=(const BridgeRegistry&) = delete;

  BridgeClock::time_point now() const { return now_(); }

  // Queries; any thread.
  std::optional<udp::endpoint> instance_addr(std::string_view id) const;  // alive or not
  bool instance_alive(std::string_view id) const;
  // The registry still holds this address, channel count and rate for the id.
  bool session_matches(std::string_view id, const udp::endpoint& addr, std::uint16_t channels,
                       std::uint32_t sample_rate) const;
  // Alive instances sorted by name bytes, then id bytes.
  std::vector<BridgeDevice> device_list() const;
  // "VST Bridge-<id>" for each alive instance, as the scheduler keys outputs.
  std::vector<std::string> connected_ids() const;

  // Extra latency of an instance: ms × rate / 1000, rounded down. Any thread.
  std::uint64_t extra_frames(std::string_view id, std::uint32_t sample_rate) const;
  std::uint32_t extra_ms(std::string_view id) const;
  void set_extra_ms(std::string_view id, std::uint32_t ms);
  // The listener's start: the settings' table replaces ours whole.
  void replace_extra_ms(std::map<std::string, std::uint32_t, std::less<>> table);

  // Listener only. `from` is the datagram's source address.
  AnnounceOutcome note_announce(const proto::Announce& announce, const udp::endpoint& from);
  // Listener only: removes instances silent for kBridgeAliveFor or more.
  std::vector<LostInstance> sweep();

 private:
  bool alive(const BridgeInstance& instance, BridgeClock::time_point now) const;

  NowFn now_;
  mutable std::mutex mutex_;
  std::map<std::string, BridgeInstance, std::less<>> instances_;
  mutable std::mutex extra_mutex_;
  std::map<std::string, std::uint32_t, std::less<>> extra_ms_;
};

// "0123abcd-…": 36 characters, lower case.
std::string instance_id_text(const proto::InstanceId& id);
// Hyphenated UUID text in either case; none for anything else.
std::optional<proto::InstanceId> parse_instance_id(std::string_view text);

// "192.0.2.7:27413", "[::1]:5000" for log fields.
std::string endpoint_text(const udp::endpoint& endpoint);

}  // namespace qv::output
