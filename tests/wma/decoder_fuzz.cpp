// Fuzz target for the WMA decoder. The first bytes choose the stream
// parameters (version, channels, rate, bit rate, flags, block size); the rest
// is cut into packets. A restart and the end-of-stream packets run too.
#include <array>
#include <cstdint>
#include <span>

#include "wma/decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using qv::wma::decoder::WmaDecoder;
  if (size < 6) return 0;
  constexpr std::array<std::uint32_t, 8> kRates = {8000,  11025, 16000, 22050,
                                                   32000, 44100, 48000, 50000};
  constexpr std::array<std::uint32_t, 6> kBitRates = {8000, 32000, 64000, 128000, 192000, 320000};
  const bool v1 = data[0] & 1;
  const std::uint8_t flags = data[1];
  std::vector<std::uint8_t> extra = v1 ? std::vector<std::uint8_t>{0, 0, flags, 0}
                                       : std::vector<std::uint8_t>{0, 0, 0, 0, flags, 0};
  const std::uint32_t block_align = 1u + data[3] + ((data[4] & 3u) << 8);
  auto decoder = WmaDecoder::create(
      {std::move(extra), 1u + ((data[0] >> 1) & 1u), kRates[(data[0] >> 2) & 7u],
       kBitRates[data[2] % 6], block_align, static_cast<std::uint16_t>(v1 ? 0x0160 : 0x0161)});
  if (!decoder) return 0;
  std::span<const std::uint8_t> rest(data + 5, size - 5);
  int packet = 0;
  while (rest.size() >= block_align) {
    (void)decoder->decode_packet(rest.first(block_align));
    rest = rest.subspan(block_align);
    if (++packet == 3 && (data[4] & 4u)) decoder->restart();
  }
  (void)decoder->decode_packet(rest);  // short: refused unless empty
  (void)decoder->decode_packet({});
  (void)decoder->decode_packet({});
  return 0;
}
