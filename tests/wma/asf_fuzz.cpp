// Fuzz target for the ASF reader. Random bytes rarely pass the header GUID,
// so each input is also tried as the packet area of a valid header, and as
// the data of a Stream Properties Object.
#include <cstdint>
#include <span>

#include "wma/asf.h"
#include "wma/asf_builder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv::wma::testing;
  const std::span<const std::uint8_t> input(data, size);
  (void)qv::wma::asf::parse(input);
  (void)qv::wma::asf::parse_stream_properties(input);

  // Packet size and block align come from the first two bytes, so that both
  // tiny and odd sizes are reached.
  if (size < 2) return 0;
  const std::uint32_t packet_size = 1 + data[0];
  WaveFormat format;
  format.block_align = static_cast<std::uint16_t>(data[1]);
  Bytes file = build_asf(
      {.header_objects = {file_properties(packet_size, packet_size), audio_stream(format)},
       .total_packets = 0xFFFFFFFFu});
  file.insert(file.end(), data + 2, data + size);
  (void)qv::wma::asf::parse(file);
  return 0;
}
