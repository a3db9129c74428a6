// Datagram format spoken with "VST Bridge" plug-in instances over UDP.
//
// One datagram is one packet: a 6-byte header ("QVBR", version 1, type 1..11)
// and a little-endian payload of exact length. There is no length field and
// no checksum, so decode checks the datagram's length against the type and
// gives nothing for anything malformed. Nothing here authenticates a peer:
// bridge outputs assume a trusted network.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace qv::proto {

using InstanceId = std::array<std::uint8_t, 16>;  // UUID bytes in text order

inline constexpr std::uint16_t kListenPort = 27413;
inline constexpr std::size_t kMaxNameBytes = 64;
inline constexpr std::size_t kAudioHeaderBytes = 26;
// Audio datagrams stay within 1400 bytes for up to 343 channels.
inline constexpr std::size_t kMaxAudioDatagramBytes = 1400;

struct Announce {
  InstanceId instance_id{};
  std::uint64_t token = 0;
  std::uint16_t port = 0;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::string name;
  bool operator==(const Announce&) const = default;
};
struct Open {
  std::uint64_t session = 0;
  bool operator==(const Open&) const = default;
};
struct Format {
  std::uint64_t session = 0;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  bool operator==(const Format&) const = default;
};
struct Beacon {
  std::uint64_t session = 0;
  std::uint64_t position = 0;  // session-timeline frame the instance has played to
  std::uint32_t fill = 0;      // frames queued ahead of position
  std::uint32_t block = 0;     // host processing block, frames
  bool operator==(const Beacon&) const = default;
};
struct Audio {
  std::uint64_t session = 0;
  std::uint64_t first_frame = 0;
  std::uint16_t channels = 0;
  std::vector<float> samples;  // interleaved
  bool operator==(const Audio&) const = default;
};
struct Close {
  std::uint64_t session = 0;
  bool operator==(const Close&) const = default;
};
struct Rename {
  InstanceId instance_id{};
  std::string name;
  bool operator==(const Rename&) const = default;
};
struct Reassign {
  InstanceId old_id{};
  InstanceId new_id{};
  bool operator==(const Reassign&) const = default;
};
struct GapReport {
  std::uint64_t session = 0;
  std::uint32_t total = 0;
  bool operator==(const GapReport&) const = default;
};
struct UnderrunReport {
  std::uint64_t session = 0;
  std::uint32_t total = 0;
  bool operator==(const UnderrunReport&) const = default;
};
struct ResendRequest {
  std::uint64_t session = 0;
  std::uint64_t from_frame = 0;  // included
  std::uint64_t to_frame = 0;    // excluded
  bool operator==(const ResendRequest&) const = default;
};

// Alternatives in type-byte order: index + 1 is the wire type.
using Packet = std::variant<Announce, Open, Format, Beacon, Audio, Close, Rename, Reassign,
                            GapReport, UnderrunReport, ResendRequest>;

// Replaces the content of `out` with one datagram. Names are cut to at most
// 64 bytes on a character boundary. Never fails; allocates only when `out`
// lacks capacity.
void encode(const Packet& packet, std::vector<std::uint8_t>& out);

// Audio without building a Packet, for the sender's steady state: whole
// frames, at most frames_per_packet(channels) of them.
void encode_audio(std::uint64_t session, std::uint64_t first_frame, std::uint16_t channels,
                  std::span<const float> samples, std::vector<std::uint8_t>& out);

// None when the bytes are not exactly one valid datagram. Field values are
// not judged here.
std::optional<Packet> decode(std::span<const std::uint8_t> datagram);

// Most frames one Audio datagram carries: max(1, 1374 / (4 * max(channels, 1))).
std::size_t frames_per_packet(std::uint16_t channels);

}  // namespace qv::proto
