// The SQ's byte stream and the MIDI hex of control tracks come from outside:
// neither may crash, and a message can only count when it has its exact form.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "control/midi_hex.h"
#include "control/sq_midi.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using qv::control::TransportFollow;
  qv::control::MmcParser following(TransportFollow::on);
  qv::control::MmcParser ignoring(TransportFollow::off);
  for (std::size_t i = 0; i < size; ++i) {
    auto action = following.feed(data[i]);
    // A transport message ends with F7, six bytes after its F0.
    if (action && (data[i] != 0xF7 || i < 5 || data[i - 5] != 0xF0)) __builtin_trap();
    if (ignoring.feed(data[i])) __builtin_trap();
  }
  auto bytes =
      qv::control::parse_midi_hex(std::string_view(reinterpret_cast<const char*>(data), size));
  if (bytes && bytes->size() > size / 2 + 1) __builtin_trap();  // a byte takes a digit or more
  return 0;
}
