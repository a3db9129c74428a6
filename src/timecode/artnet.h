// Art-Net timecode: ArtTimeCode packets on UDP 6454. Output sources with
// Art-Net on broadcast their clock's frame whenever it changes; Input sources
// whose host is "Art-Net" are anchored by every packet received.
//
//   artnet::Lists lists;                               // the show session's
//   lists.sync(project.timecode_sources);              // whenever the list changes
//   artnet::Sender sender(clocks, lists);              // sends every 4 ms tick
//   artnet::Receiver receiver(clocks, lists);          // holds 6454 while inputs exist
//
// Sender and receiver each run on their own thread for as long as they live;
// failures go to the log only and are retried by the next tick or pass.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "model/timecode_source.h"
#include "timecode/clock.h"

namespace qv::timecode::artnet {

inline constexpr std::uint16_t kPort = 6454;
inline constexpr std::size_t kPacketBytes = 19;
// Longer datagrams are cut to this; only the first 19 bytes matter.
inline constexpr std::size_t kReceiveBytes = 64;

using Packet = std::array<std::uint8_t, kPacketBytes>;

// The packet showing `frames` at `fps`; Type is the rate, hours keep only
// their low byte.
Packet encode(FrameRate fps, std::int64_t frames);

struct TimecodeFields {
  std::uint8_t frames = 0;
  std::uint8_t seconds = 0;
  std::uint8_t minutes = 0;
  std::uint8_t hours = 0;
  std::uint8_t type = 0;  // 0 24 fps, 1 25 fps, 2 29.97 drop-frame, 3 30 fps
};

// The fields of an ArtTimeCode datagram; none for anything shorter than 19
// bytes, without the Art-Net id or OpCode 0x9700, or with a Type above 3.
std::optional<TimecodeFields> parse(std::span<const std::uint8_t> datagram);

// The frame count the fields show at the clock's own rate (fields taken
// without range limits; drop-frame labels skipped).
std::int64_t frames_of(const TimecodeFields& fields, FrameRate clock_fps);

struct OutputEntry {
  std::string source_id;
  std::string interface_name;  // empty: every interface
  bool operator==(const OutputEntry&) const = default;
};

// The Art-Net outputs and inputs of the project. Any thread.
class Lists {
 public:
  // Outputs: Output sources with Art-Net on; inputs: Input sources whose host
  // is exactly "Art-Net"; both in project order.
  void sync(std::span<const model::TimecodeSource> sources);
  std::vector<OutputEntry> outputs() const;
  std::vector<std::string> input_ids() const;

  // How many syncs there were; a thread with nothing to send or receive
  // reads it before the lists and then sleeps until it moves (or `stop`),
  // instead of looking again now and then. False when stopped.
  std::uint64_t syncs() const;
  bool wait_for_sync(std::uint64_t seen, std::stop_token stop) const;

 private:
  mutable std::mutex syncs_mutex_;
  mutable std::condition_variable_any synced_;
  std::uint64_t syncs_ = 0;
  mutable std::mutex outputs_mutex_;
  std::vector<OutputEntry> outputs_;
  mutable std::mutex inputs_mutex_;
  std::vector<std::string> inputs_;
};

// Interface name to IPv4 broadcast address ("10.0.0.255") for every address
// outside 127/8 that has one; the last one listed wins per interface. Empty
// when the interface list cannot be read. Blocks briefly.
std::map<std::string, std::string> broadcast_addrs();

// Sends one packet per new frame of each Art-Net output, checking every 4 ms.
class Sender {
 public:
  Sender(const ClockRegistry& clocks, const Lists& lists);
  ~Sender();
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

 private:
  void run(std::stop_token stop);

  const ClockRegistry& clocks_;
  const Lists& lists_;
  std::mutex wait_mutex_;
  std::condition_variable_any wait_cv_;
  std::jthread thread_;
};

// Listens on 0.0.0.0:6454 while any Art-Net input exists and anchors every
// input's clock at each packet's frame.
class Receiver {
 public:
  Receiver(const ClockRegistry& clocks, const Lists& lists);
  ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

 private:
  void run(std::stop_token stop);

  const ClockRegistry& clocks_;
  const Lists& lists_;
  std::mutex wait_mutex_;
  std::condition_variable_any wait_cv_;
  std::jthread thread_;
};

}  // namespace qv::timecode::artnet
