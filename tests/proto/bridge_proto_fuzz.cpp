/*
 * Passes over input that decode refuses and traps when accepted input encodes to different bytes,
 * so a packet can have only one accepted spelling.
 */
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "proto/bridge_proto.h"

// Whatever decodes must encode back to the same bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> in(data, size);
  auto packet = qv::proto::decode(in);
  if (!packet) return 0;
  std::vector<std::uint8_t> out;
  qv::proto::encode(*packet, out);
  // Sizes are compared first, which keeps std::equal within the input.
  if (out.size() != size || !std::equal(out.begin(), out.end(), in.begin())) __builtin_trap();
  return 0;
}
