/*
 * Assembles a MIDI byte stream into system-exclusive messages and turns a complete transport
 * command into an action. feed() gathers what lies between F0 and F7, and only the closing F7 can
 * yield a result, through mmc_action().
 */
#include "control/sq_midi.h"

namespace qv::control {

namespace {

std::optional<TransportAction> mmc_action(std::uint8_t command) {
  switch (command) {
    case 0x01:  // Stop
      return TransportAction::stop_all;
    case 0x02:  // Play
    case 0x03:  // Deferred Play
      return TransportAction::go;
    case 0x04:  // Fast Forward
      return TransportAction::next_cue;
    case 0x05:  // Rewind
      return TransportAction::previous_cue;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<TransportAction> MmcParser::feed(std::uint8_t byte) {
  if (byte == 0xF0) {
    in_message_ = true;
    length_ = 0;
    return std::nullopt;
  }
  if (!in_message_) return std::nullopt;
  if (byte == 0xF7) {
    in_message_ = false;
    // The framing bytes are not stored: F0 7F 10 06 02 F7 leaves 7F 10 06 02, four bytes with
    // command 02, hence go.
    if (follow_ == TransportFollow::on && length_ == 4 && message_[0] == 0x7F &&
        message_[2] == 0x06) {
      return mmc_action(message_[3]);
    }
    return std::nullopt;
  }
  if (length_ < kMaxMessageBytes) {
    message_[length_++] = byte;
  } else {
    in_message_ = false;
  }
  return std::nullopt;
}

void MmcParser::reset() {
  in_message_ = false;
  length_ = 0;
}

}  // namespace qv::control
