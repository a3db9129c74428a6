// Most-significant-bit-first reader over a byte slice. Bits past the end read
// as zero and still advance the position: the decoder's own bounds checks see
// the overrun, so a truncated frame never reads outside its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qv::wma::bitstream {

class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> bytes)
      : bytes_(bytes), end_bits_(bytes.size() * 8) {}
  // end_bits is clamped to the bytes held.
  BitReader(std::span<const std::uint8_t> bytes, std::size_t end_bits, std::size_t pos_bits)
      : bytes_(bytes),
        end_bits_(end_bits < bytes.size() * 8 ? end_bits : bytes.size() * 8),
        pos_bits_(pos_bits) {}

  // n from 1 to 32; the first bit read is the most significant.
  std::uint32_t get_bits(unsigned n) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < n; ++i) value = (value << 1) | get_bit();
    return value;
  }

  std::uint32_t get_bit() {
    std::uint32_t bit = 0;
    if (pos_bits_ < end_bits_) bit = (bytes_[pos_bits_ >> 3] >> (7 - (pos_bits_ & 7))) & 1u;
    ++pos_bits_;
    return bit;
  }

  void align_to_byte() { pos_bits_ = (pos_bits_ + 7) & ~std::size_t{7}; }

  std::size_t position_bits() const { return pos_bits_; }
  std::size_t end_bits() const { return end_bits_; }
  // Bits before the end; 0 once the position has passed it.
  std::size_t bits_left() const { return pos_bits_ < end_bits_ ? end_bits_ - pos_bits_ : 0; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t end_bits_;
  std::size_t pos_bits_ = 0;
};

}  // namespace qv::wma::bitstream
