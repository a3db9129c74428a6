// Writes bits most significant first, for crafting WMA bitstreams in tests.
#pragma once

#include <cstdint>
#include <vector>

namespace qv::wma::testing {

class BitWriter {
 public:
  BitWriter& put(std::uint32_t value, unsigned bits) {
    for (unsigned i = bits; i-- > 0;) {
      if (bit_count_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1u) bytes_.back() |= static_cast<std::uint8_t>(0x80u >> (bit_count_ % 8));
      ++bit_count_;
    }
    return *this;
  }
  std::size_t bit_count() const { return bit_count_; }
  // The bits written, zero-padded to size bytes.
  std::vector<std::uint8_t> bytes(std::size_t size) const {
    std::vector<std::uint8_t> out = bytes_;
    out.resize(size, 0);
    return out;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t bit_count_ = 0;
};

}  // namespace qv::wma::testing
