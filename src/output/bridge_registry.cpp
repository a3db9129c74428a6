/*
 * Keeps a table of plug-in instances, keyed by id text and fed by their Announces, and a second
 * table of extra latency per id. note_announce adds and refreshes entries and decides which of two
 * claimants holds an id; sweep erases the silent ones. An expired entry stays until a sweep, so
 * some readers check its age, while instance_addr and session_matches answer for whatever is still
 * stored. Each table has its own mutex, and no method holds both.
 */
#include "output/bridge_registry.h"

#include <algorithm>
#include <cstdio>

namespace qv::output {

namespace {

// Whole seconds from `then` to `now`; 0 when the clock reads earlier.
std::chrono::seconds whole_seconds(BridgeClock::time_point then, BridgeClock::time_point now) {
  // Callers read the clock before they lock, so another thread may have stored a later last_seen
  // meanwhile. Such an instance counts as just seen.
  if (now <= then) return std::chrono::seconds{0};
  return std::chrono::duration_cast<std::chrono::seconds>(now - then);
}

bool is_loopback(const boost::asio::ip::address& a) {
  return a.is_loopback();
}

// Equal addresses: family, IP and port, and for IPv6 also flow info and
// scope id, which asio's own comparison leaves out.
bool same_endpoint(const udp::endpoint& a, const udp::endpoint& b) {
  if (a != b) return false;
  if (a.address().is_v6()) {
    const auto* x = reinterpret_cast<const sockaddr_in6*>(a.data());
    const auto* y = reinterpret_cast<const sockaddr_in6*>(b.data());
    return x->sin6_flowinfo == y->sin6_flowinfo && x->sin6_scope_id == y->sin6_scope_id;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

BridgeRegistry::BridgeRegistry(NowFn now) : now_(std::move(now)) {}

bool BridgeRegistry::alive(const BridgeInstance& instance, BridgeClock::time_point now) const {
  // The age is cut to whole seconds first: with a limit of 5 s, 4.9 s of silence counts as 4 and
  // passes, while 5.0 s does not.
  return whole_seconds(instance.last_seen, now) < kBridgeAliveFor;
}

std::optional<udp::endpoint> BridgeRegistry::instance_addr(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto found = instances_.find(id);
  if (found == instances_.end()) return std::nullopt;
  return found->second.addr;
}

bool BridgeRegistry::instance_alive(std::string_view id) const {
  const auto now = now_();
  std::lock_guard lock(mutex_);
  auto found = instances_.find(id);
  return found != instances_.end() && alive(found->second, now);
}

// False for an unknown id or when any one value differs. Age plays no part, so a silent instance
// still matches until it is swept.
bool BridgeRegistry::session_matches(std::string_view id, const udp::endpoint& addr,
                                     std::uint16_t channels, std::uint32_t sample_rate) const {
  std::lock_guard lock(mutex_);
  auto found = instances_.find(id);
  if (found == instances_.end()) return false;
  const BridgeInstance& i = found->second;
  return same_endpoint(i.addr, addr) && i.channels == channels && i.sample_rate == sample_rate;
}

std::vector<BridgeDevice> BridgeRegistry::device_list() const {
  const auto now = now_();
  std::vector<BridgeDevice> devices;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, instance] : instances_)
      if (alive(instance, now)) devices.push_back({id, instance.name, instance.channels});
  }
  // std::string compares as unsigned bytes, so this is the UTF-8 byte order.
  std::stable_sort(devices.begin(), devices.end(), [](const auto& a, const auto& b) {
    // The id breaks ties, so instances that share a name keep a fixed order between calls.
    return a.name != b.name ? a.name < b.name : a.id < b.id;
  });
  return devices;
}

std::vector<std::string> BridgeRegistry::connected_ids() const {
  const auto now = now_();
  std::vector<std::string> ids;
  std::lock_guard lock(mutex_);
  for (const auto& [id, instance] : instances_)
    if (alive(instance, now)) ids.push_back("VST Bridge-" + id);
  return ids;
}

std::uint64_t BridgeRegistry::extra_frames(std::string_view id, std::uint32_t sample_rate) const {
  // Widened before multiplying, since 100000 ms at 48000 Hz already exceeds 32 bits. The division
  // rounds down: 3 ms at 44100 Hz gives 132 frames.
  return std::uint64_t{extra_ms(id)} * sample_rate / 1000;
}

std::uint32_t BridgeRegistry::extra_ms(std::string_view id) const {
  std::lock_guard lock(extra_mutex_);
  auto found = extra_ms_.find(id);
  return found == extra_ms_.end() ? 0 : found->second;
}

void BridgeRegistry::set_extra_ms(std::string_view id, std::uint32_t ms) {
  std::lock_guard lock(extra_mutex_);
  extra_ms_.insert_or_assign(std::string(id), ms);
}

void BridgeRegistry::replace_extra_ms(std::map<std::string, std::uint32_t, std::less<>> table) {
  std::lock_guard lock(extra_mutex_);
  extra_ms_ = std::move(table);
}

AnnounceOutcome BridgeRegistry::note_announce(const proto::Announce& announce,
                                              const udp::endpoint& from) {
  const auto now = now_();
  const std::string id = instance_id_text(announce.instance_id);
  // The source IP with the announced port; IPv6 without flow info or scope.
  udp::endpoint candidate;
  if (from.address().is_v6())
    candidate = udp::endpoint(boost::asio::ip::address_v6(from.address().to_v6().to_bytes()),
                              announce.port);
  else
    candidate = udp::endpoint(from.address(), announce.port);

  std::lock_guard lock(mutex_);
  auto found = instances_.find(id);
  if (found == instances_.end()) {
    // The cap stops new ids only; known ones still refresh when the table is full. Expired entries
    // hold their place until a sweep.
    if (instances_.size() >= kMaxBridgeInstances) return {AnnounceKind::refused, false, {}};
    instances_.emplace(id, BridgeInstance{announce.name,
                                          candidate,
                                          announce.token,
                                          announce.channels,
                                          announce.sample_rate,
                                          now,
                                          {}});
    return {AnnounceKind::appeared, true, std::nullopt};
  }
  BridgeInstance& entry = found->second;
  const bool was_alive = alive(entry, now);
  if (was_alive && entry.token != announce.token) {
    // Only the rival is noted; last_seen stays as it was. If the holder falls silent, the entry
    // therefore still expires, and the next claimant takes the id over below. A later rival
    // replaces an earlier one.
    entry.rival = BridgeRival{candidate, announce.token, now};
    return {AnnounceKind::rival, false, std::nullopt};
  }

  // A local instance is best reached on loopback: a later Announce of the
  // same port from a network address does not move it away from there.
  const bool keep_loopback = entry.addr.port() == candidate.port() &&
                             is_loopback(entry.addr.address()) && !is_loopback(candidate.address());
  // Only the same port keeps the loopback address; an Announce with another port moves the entry
  // even to a network address.
  const udp::endpoint addr = keep_loopback ? entry.addr : candidate;

  AnnounceOutcome outcome;
  // An entry that expired but was not yet swept counts as appeared again, even when its token is
  // unchanged.
  outcome.kind = was_alive ? AnnounceKind::owner : AnnounceKind::appeared;
  // Compared before the assignments below overwrite the old values. A new token alone is no
  // change, and neither is a newer last_seen.
  outcome.changed = !was_alive || entry.name != announce.name || !same_endpoint(entry.addr, addr) ||
                    entry.channels != announce.channels ||
                    entry.sample_rate != announce.sample_rate;
  entry.name = announce.name;
  entry.addr = addr;
  entry.channels = announce.channels;
  entry.sample_rate = announce.sample_rate;
  entry.token = announce.token;
  entry.last_seen = now;
  // Taking the rival out means one sighting leads to at most one reassignment; it must announce
  // itself again to cause another. The token test covers a rival that has just taken over an
  // expired entry: it now holds the id and must not be told to give it up.
  std::optional<BridgeRival> rival = std::exchange(entry.rival, std::nullopt);
  if (rival && rival->token != announce.token &&
      whole_seconds(rival->seen_at, now) < kBridgeRivalWindow)
    outcome.reassign = std::move(rival);
  return outcome;
}

std::vector<LostInstance> BridgeRegistry::sweep() {
  const auto now = now_();
  std::vector<LostInstance> lost;
  std::lock_guard lock(mutex_);
  for (auto it = instances_.begin(); it != instances_.end();) {
    if (alive(it->second, now)) {
      ++it;
      continue;
    }
    // Copied before the erase, which destroys the entry and returns the next iterator.
    lost.push_back({it->first, it->second.name});
    it = instances_.erase(it);
  }
  return lost;
}

std::string instance_id_text(const proto::InstanceId& id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < id.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits. The digits are
    // lowercase, and lookups compare this text exactly.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kDigits[id[i] >> 4]);
    text.push_back(kDigits[id[i] & 0xF]);
  }
  return text;
}

std::optional<proto::InstanceId> parse_instance_id(std::string_view text) {
  // The fixed length keeps the reads below in range: the last pair starts at 34, so i + 1 is at
  // most 35.
  if (text.size() != 36) return std::nullopt;
  proto::InstanceId id{};
  std::size_t byte = 0;
  for (std::size_t i = 0; i < text.size();) {
    // Positions count characters here, not bytes: four bytes fill 0 to 7, so the first dash is at
    // 8. Uppercase digits are accepted too.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int hi = hex_value(text[i]);
    const int lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    id[byte++] = static_cast<std::uint8_t>(hi * 16 + lo);
    i += 2;
  }
  return id;
}

std::string endpoint_text(const udp::endpoint& endpoint) {
  const auto address = endpoint.address();
  const std::string port = std::to_string(endpoint.port());
  // The brackets set the port apart from the colons within an IPv6 address.
  if (address.is_v6()) return "[" + address.to_string() + "]:" + port;
  return address.to_string() + ":" + port;
}

}  // namespace qv::output
