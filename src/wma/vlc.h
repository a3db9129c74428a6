// Prefix-code trees: flat node lists addressed by index, built from explicit
// codes or canonically from code lengths. Reading a symbol looks its first
// kTableBits bits up in a table made from the tree and walks on one bit per
// level only for longer codes; it allocates nothing.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "wma/bitstream.h"

namespace qv::wma::vlc {

struct Node {
  std::int32_t child0 = -1;  // -1: none
  std::int32_t child1 = -1;
  std::int32_t value = -1;
};

class Vlc {
 public:
  Vlc() : nodes_(1) { build_table(); }

  // Entry i gets codes[i] (its low lengths[i] bits) and value i; length 0
  // entries get no code.
  static Vlc from_codes(std::span<const std::uint8_t> lengths,
                        std::span<const std::uint32_t> codes);
  // Canonical codes by increasing length, equal lengths in table order; the
  // leaf of entry i carries symbols[i] + offset.
  static Vlc from_lengths(std::span<const std::uint8_t> lengths,
                          std::span<const std::uint8_t> symbols, std::int32_t offset);

  // Every table this decoder builds is a complete prefix code, so the walk
  // ends in a leaf. A leaf is a node without children: values may be -1
  // (the high-band gain -1), so "no value" cannot mark inner nodes. A missing
  // branch yields the node's value (-1 for an inner node) after its bit.
  std::int32_t read(bitstream::BitReader& reader) const {
    const Entry& entry = table_[reader.peek_bits(kTableBits)];
    reader.skip_bits(entry.bits);
    if (entry.leaf) return entry.value;
    return walk(reader, static_cast<std::size_t>(entry.value));
  }

  std::span<const Node> nodes() const { return nodes_; }

 private:
  static constexpr unsigned kTableBits = 10;

  // What the walk does on a kTableBits-bit prefix: ends after `bits` bits
  // with `value`, or (not `leaf`) reaches node `value` after all of them.
  struct Entry {
    std::int32_t value = -1;
    std::uint8_t bits = 0;
    bool leaf = true;
  };

  void insert(std::uint32_t code, unsigned length, std::int32_t value);
  void build_table();

  static bool is_leaf(const Node& node) { return node.child0 < 0 && node.child1 < 0; }

  std::int32_t walk(bitstream::BitReader& reader, std::size_t at) const {
    const Node* node = &nodes_[at];
    while (!is_leaf(*node)) {
      const std::int32_t next = reader.get_bit() ? node->child1 : node->child0;
      if (next < 0) return node->value;
      node = &nodes_[static_cast<std::size_t>(next)];
    }
    return node->value;
  }

  std::vector<Node> nodes_;
  std::vector<Entry> table_;
};

}  // namespace qv::wma::vlc
