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
  // The most bits one peek reads: a four-byte load at any bit offset.
  static constexpr unsigned kMaxPeekBits = 25;

  explicit BitReader(std::span<const std::uint8_t> bytes)
      : bytes_(bytes), end_bits_(bytes.size() * 8) {}
  // end_bits is clamped to the bytes held.
  BitReader(std::span<const std::uint8_t> bytes, std::size_t end_bits, std::size_t pos_bits)
      : bytes_(bytes),
        end_bits_(end_bits < bytes.size() * 8 ? end_bits : bytes.size() * 8),
        pos_bits_(pos_bits) {}

  // n from 1 to 32; the first bit read is the most significant.
  std::uint32_t get_bits(unsigned n) {
    if (n > kMaxPeekBits) {
      const std::uint32_t high = get_bits(n - 16);
      return (high << 16) | get_bits(16);
    }
    const std::uint32_t value = peek_bits(n);
    pos_bits_ += n;
    return value;
  }

  // The next n bits (1 to kMaxPeekBits) without moving the position.
  std::uint32_t peek_bits(unsigned n) const {
    const std::size_t byte = pos_bits_ >> 3;
    if (pos_bits_ + n <= end_bits_ && byte + 4 <= bytes_.size()) {
      const std::uint32_t word = (std::uint32_t{bytes_[byte]} << 24) |
                                 (std::uint32_t{bytes_[byte + 1]} << 16) |
                                 (std::uint32_t{bytes_[byte + 2]} << 8) | bytes_[byte + 3];
      return (word << (pos_bits_ & 7)) >> (32 - n);
    }
    std::uint32_t value = 0;
    for (std::size_t at = pos_bits_; at < pos_bits_ + n; ++at) {
      const std::uint32_t bit = at < end_bits_ ? (bytes_[at >> 3] >> (7 - (at & 7))) & 1u : 0u;
      value = (value << 1) | bit;
    }
    return value;
  }

  void skip_bits(unsigned n) { pos_bits_ += n; }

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
