// Fuzz target for the ASF reader and the WMA route behind it. Random bytes
// rarely pass the header GUID, so each input is also tried as the packet
// area of a valid header (through the in-memory parse and through the
// adapter that playback uses, decoding what it yields), and as the data of a
// Stream Properties Object. The test suite also runs it under a memory
// limit: no file of a few kilobytes may make it allocate its way out.
#include <cstdint>
#include <span>

#include "wma/adapter.h"
#include "wma/asf.h"
#include "wma/asf_builder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv::wma::testing;
  const std::span<const std::uint8_t> input(data, size);
  (void)qv::wma::asf::parse(input);
  (void)qv::wma::asf::parse_stream_properties(input);

  // Packet size and block align come from the first three bytes, so that
  // tiny, odd and the largest sizes are reached.
  if (size < 3) return 0;
  const std::uint32_t packet_size = 1 + data[0];
  WaveFormat format;
  format.block_align = static_cast<std::uint16_t>(data[1] | (data[2] << 8));
  format.channels = 1 + (data[2] & 1);
  Bytes file = build_asf(
      {.header_objects = {file_properties(packet_size, packet_size), audio_stream(format)},
       .total_packets = 0xFFFFFFFFu});
  file.insert(file.end(), data + 3, data + size);
  (void)qv::wma::asf::parse(file);

  auto pair = qv::wma::adapter::open(std::move(file));
  if (!pair) return 0;
  auto& [reader, decoder] = *pair;
  for (int n = 0; n < 64; ++n) {
    auto packet = reader.next_packet();
    if (!packet) break;
    (void)decoder.decode(*packet);
  }
  return 0;
}
