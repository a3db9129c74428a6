/*
 * Builds a binary code tree and the prefix table that speeds up reading it. Both factories start
 * from a tree holding only its root, insert their codes and then call build_table(), which has to
 * come last because the table copies values and node indices out of the finished tree.
 */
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
      // push_back can move the nodes, so the link is written through a fresh nodes_[at] and no
      // reference is held across the call.
      nodes_.push_back(Node{});
      (one ? nodes_[at].child1 : nodes_[at].child0) = next;
    }
    at = static_cast<std::size_t>(next);
  }
  nodes_[at].value = value;
}

void Vlc::build_table() {
  table_.assign(std::size_t{1} << kTableBits, Entry{});
  for (std::uint32_t prefix = 0; prefix < table_.size(); ++prefix) {
    Entry& entry = table_[prefix];
    std::size_t at = 0;
    unsigned used = 0;
    // Ended: on a leaf, or on `at` after reading the bit of a missing branch.
    bool ended = false;
    while (used < kTableBits && !ended) {
      if (is_leaf(nodes_[at])) {
        ended = true;
        break;
      }
      const bool one = (prefix >> (kTableBits - 1 - used)) & 1u;
      const std::int32_t next = one ? nodes_[at].child1 : nodes_[at].child0;
      ++used;
      if (next < 0) {
        ended = true;
      } else {
        at = static_cast<std::size_t>(next);
      }
    }
    // A 3-bit code fills 128 of the 1024 entries, each with bits = 3, so the reader gives up only
    // the code's own bits.
    entry.bits = static_cast<std::uint8_t>(used);
    // A code of exactly kTableBits bits leaves the loop before its leaf test, hence the second
    // test here.
    entry.leaf = ended || is_leaf(nodes_[at]);
    entry.value = entry.leaf ? nodes_[at].value : static_cast<std::int32_t>(at);
  }
}

Vlc Vlc::from_codes(std::span<const std::uint8_t> lengths, std::span<const std::uint32_t> codes) {
  Vlc vlc;
  const std::size_t count = std::min(lengths.size(), codes.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (lengths[i] != 0) vlc.insert(codes[i], lengths[i], static_cast<std::int32_t>(i));
  }
  vlc.build_table();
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
    // Lengths 1, 2, 2 give codes 0, 10, 11: the counter is 1 after the first code and doubles to
    // 2.
    code <<= 1;
  }
  vlc.build_table();
  return vlc;
}

}  // namespace qv::wma::vlc
