#include "wma/vlc.h"

#include <algorithm>

namespace qv::wma::vlc {

void Vlc::insert(std::uint32_t code, unsigned length, std::int32_t value) {
  std::size_t at = 0;
  for (unsigned pos = length; pos-- > 0;) {
    const bool one = (code >> pos) & 1u;
    std::int32_t next = one ? nodes_[at].child1 : nodes_[at].child0;
    if (next < 0) {
      next = static_cast<std::int32_t>(nodes_.size());
      nodes_.push_back(Node{});
      (one ? nodes_[at].child1 : nodes_[at].child0) = next;
    }
    at = static_cast<std::size_t>(next);
  }
  nodes_[at].value = value;
}

Vlc Vlc::from_codes(std::span<const std::uint8_t> lengths, std::span<const std::uint32_t> codes) {
  Vlc vlc;
  const std::size_t count = std::min(lengths.size(), codes.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (lengths[i] != 0) vlc.insert(codes[i], lengths[i], static_cast<std::int32_t>(i));
  }
  return vlc;
}

Vlc Vlc::from_lengths(std::span<const std::uint8_t> lengths, std::span<const std::uint8_t> symbols,
                      std::int32_t offset) {
  Vlc vlc;
  const unsigned max_length =
      lengths.empty() ? 0u : *std::max_element(lengths.begin(), lengths.end());
  const std::size_t count = std::min(lengths.size(), symbols.size());
  std::uint32_t code = 0;
  for (unsigned length = 1; length <= max_length; ++length) {
    for (std::size_t i = 0; i < count; ++i) {
      if (lengths[i] != length) continue;
      vlc.insert(code, length, static_cast<std::int32_t>(symbols[i]) + offset);
      ++code;
    }
    code <<= 1;
  }
  return vlc;
}

}  // namespace qv::wma::vlc
