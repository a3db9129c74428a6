// The SQ's MIDI Machine Control transport: F0 7F <device> 06 <command> F7
// with command 01 to 05 stands for a transport button. The parser keeps its
// state between reads, so a message split across two reads still counts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "control/transport.h"

namespace qv::control {

class MmcParser {
 public:
  explicit MmcParser(TransportFollow follow) : follow_(follow) {}

  // The action a completed message asks for, if any.
  std::optional<TransportAction> feed(std::uint8_t byte);
  void reset();  // a new connection starts outside any message

 private:
  // A system-exclusive message longer than this is not MMC; it is ignored up
  // to the next F0 rather than buffered without bound.
  static constexpr std::size_t kMaxMessageBytes = 64;

  TransportFollow follow_;
  bool in_message_ = false;
  std::array<std::uint8_t, kMaxMessageBytes> message_{};
  std::size_t length_ = 0;
};

}  // namespace qv::control
