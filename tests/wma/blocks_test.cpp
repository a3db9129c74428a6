/*
 * Checks the parts under the WMA decoder one by one, from the bottom up: bit reader, code trees,
 * constant tables, run and level expansion, inverse transform. The helper decode() packs a code
 * into bytes and walks a tree over them through a BitReader, so the tree and table tests also rely
 * on the reader. Expected values are hand-worked bits, fixed table entries, or the same result
 * reached a slower way, such as single-bit reads or a plain cosine sum.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "wma/bitstream.h"
#include "wma/coef_vlc.h"
#include "wma/imdct.h"
#include "wma/tables.h"
#include "wma/vlc.h"

namespace qv::wma {
namespace {

using bitstream::BitReader;

// The constructor takes the end and then the start, both in bits. From bit 4 the bytes AB FF give
// BF; with the end at bit 10 only 101111 is real, and two zeros fill it up to BC. The position
// still advances by the full width, 4 + 8 + 32 = 44, while bits_left stays at 0.
TEST(WmaBitReader, ReadsMsbFirstAndZerosPastTheEnd) {
  const std::vector<std::uint8_t> bytes = {0xAB, 0xFF};
  BitReader whole(bytes, 16, 4);
  EXPECT_EQ(whole.get_bits(8), 0xBFu);

  BitReader cut(bytes, 10, 4);
  EXPECT_EQ(cut.get_bits(8), 0xBCu);
  EXPECT_EQ(cut.position_bits(), 12u);
  EXPECT_EQ(cut.get_bits(32), 0u);
  EXPECT_EQ(cut.position_bits(), 44u);
  EXPECT_EQ(cut.bits_left(), 0u);
}

// Reads every code of a tree back through a bit reader.
std::int32_t decode(const vlc::Vlc& tree, std::uint32_t code, unsigned length) {
  std::vector<std::uint8_t> bytes(4);
  // Puts the code's first bit at bit 31, where the reader starts: code 10 of length 2 becomes the
  // byte 80 and three zero bytes. The length must be 1 to 32, as shifting a 32-bit value by 32 is
  // undefined.
  const std::uint32_t aligned = code << (32 - length);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(aligned >> (24 - 8 * i));
  BitReader reader(bytes);
  const std::int32_t value = tree.read(reader);
  EXPECT_EQ(reader.position_bits(), length) << "code " << code;
  return value;
}

TEST(WmaVlc, FromLengthsAssignsCanonicalCodesInTableOrder) {
  // Shorter codes come first and equal lengths keep table order: symbol 8 gets 0, then 7 and 9 get
  // 10 and 11.
  const std::vector<std::uint8_t> lengths = {2, 1, 2};
  const std::vector<std::uint8_t> symbols = {7, 8, 9};
  const auto tree = vlc::Vlc::from_lengths(lengths, symbols, 0);
  EXPECT_EQ(decode(tree, 0b0, 1), 8);
  EXPECT_EQ(decode(tree, 0b10, 2), 7);
  EXPECT_EQ(decode(tree, 0b11, 2), 9);
}

TEST(WmaVlc, FromCodesSkipsZeroLengthEntries) {
  // Entry 1 shares its code value with entry 2, so it must leave no node: the root and two leaves
  // make three. Symbols are table indices here, so code 1 gives 2.
  const std::vector<std::uint8_t> lengths = {1, 0, 1};
  const std::vector<std::uint32_t> codes = {0, 1, 1};
  const auto tree = vlc::Vlc::from_codes(lengths, codes);
  EXPECT_EQ(tree.nodes().size(), 3u);
  EXPECT_EQ(decode(tree, 0, 1), 0);
  EXPECT_EQ(decode(tree, 1, 1), 2);
}

TEST(WmaVlc, LeafWithValueMinusOneEndsTheWalk) {
  const std::vector<std::uint8_t> lengths = {1, 1};
  const std::vector<std::uint8_t> symbols = {0, 1};
  // The last argument is added to each symbol, turning 0 and 1 into -1 and 0. A leaf can thus hold
  // the same -1 as an inner node, so the value alone cannot tell the walk where to stop.
  const auto tree = vlc::Vlc::from_lengths(lengths, symbols, -1);
  EXPECT_EQ(decode(tree, 0, 1), -1);
  EXPECT_EQ(decode(tree, 1, 1), 0);
}

// An incomplete code: a missing branch ends the walk after its bit with the
// inner node's -1, inside the first lookup's bits and beyond them.
TEST(WmaVlc, AMissingBranchEndsTheWalkAfterItsBit) {
  const std::vector<std::uint8_t> lengths = {1, 12};
  const std::vector<std::uint32_t> codes = {0, 0b100000000001};
  const auto tree = vlc::Vlc::from_codes(lengths, codes);
  // The long code is 1, ten zeros, then 1. Bits 11 leave its path at the second bit and the
  // ten-bit case at the tenth; the 12-bit cases differ just in the last bit.
  const struct {
    std::uint32_t bits;
    unsigned length;
    std::int32_t value;
  } cases[] = {{0b0, 1, 0},
               {0b11, 2, -1},
               {0b1000000001, 10, -1},
               {0b100000000000, 12, -1},
               {0b100000000001, 12, 1}};
  for (const auto& c : cases) EXPECT_EQ(decode(tree, c.bits, c.length), c.value) << c.bits;
}

// Whole reads agree with reading bit by bit, also across an end that is not
// on a byte boundary (bits past it read as zero) and beyond the bytes.
TEST(WmaBitReader, ReadsOfAnyWidthAgreeWithSingleBits) {
  const std::vector<std::uint8_t> bytes = {0xA5, 0x3C, 0xFF, 0x81, 0x7E};
  for (const std::size_t end : {std::size_t{40}, std::size_t{29}, std::size_t{7}}) {
    for (std::size_t start = 0; start < 40; ++start) {
      for (unsigned n = 1; n <= 32; ++n) {
        BitReader bits(bytes, end, start);
        std::uint32_t want = 0;
        for (unsigned i = 0; i < n; ++i) want = (want << 1) | bits.get_bit();
        BitReader whole(bytes, end, start);
        ASSERT_EQ(whole.get_bits(n), want) << "end " << end << " start " << start << " n " << n;
        ASSERT_EQ(whole.position_bits(), start + n);
      }
    }
  }
}

// Kraft sum of a code in units of 2^-32.
std::uint64_t kraft(std::span<const std::uint8_t> lengths) {
  std::uint64_t sum = 0;
  // A code of length l takes 2^(32 - l) units. Lengths 1, 2, 2 add up to 2^31 + 2^30 + 2^30 =
  // 2^32, a complete code. The sum needs 64 bits, since 2^32 does not fit in 32.
  for (auto l : lengths) sum += std::uint64_t{1} << (32 - l);
  return sum;
}

TEST(WmaTables, EveryCodeIsACompletePrefixCodeThatDecodesItsSymbols) {
  std::vector<std::pair<std::span<const std::uint8_t>, std::span<const std::uint32_t>>> codes;
  for (const auto& t : tables::kCoefVlcs) codes.emplace_back(t.lengths, t.codes);
  codes.emplace_back(tables::kAacScalefactorBits, tables::kAacScalefactorCode);
  codes.emplace_back(tables::kWmaHgainHuffbits, tables::kWmaHgainHuffcodes);
  for (std::size_t c = 0; c < codes.size(); ++c) {
    const auto [lengths, values] = codes[c];
    // A full sum shows that no bit pattern is left over; reading each code back at its exact
    // length shows that none is the prefix of another.
    EXPECT_EQ(kraft(lengths), std::uint64_t{1} << 32) << "table " << c;
    const auto tree = vlc::Vlc::from_codes(lengths, values);
    for (std::size_t s = 0; s < lengths.size(); ++s) {
      ASSERT_EQ(decode(tree, values[s], lengths[s]), static_cast<std::int32_t>(s))
          << "table " << c << " symbol " << s;
    }
  }
}

TEST(WmaTables, ShapesAndTellingRows) {
  struct Shape {
    std::size_t symbols, levels;
    unsigned longest;
    std::vector<std::uint16_t> first_levels;
  };
  const std::vector<Shape> shapes = {
      {666, 60, 20, {317, 92, 62, 60, 19, 17}},    {555, 40, 19, {311, 91, 61, 28, 10, 6}},
      {1336, 340, 22, {181, 110, 78, 63, 61, 62}}, {1072, 180, 20, {351, 122, 76, 61, 41, 42}},
      {476, 70, 21, {113, 68, 49, 42, 40, 32}},    {435, 40, 18, {214, 72, 42, 40, 18, 4}},
  };
  for (std::size_t i = 0; i < 6; ++i) {
    const auto& t = tables::kCoefVlcs[i];
    EXPECT_EQ(t.codes.size(), shapes[i].symbols);
    EXPECT_EQ(t.lengths.size(), shapes[i].symbols);
    EXPECT_EQ(t.levels.size(), shapes[i].levels);
    EXPECT_EQ(*std::max_element(t.lengths.begin(), t.lengths.end()), shapes[i].longest);
    EXPECT_TRUE(
        std::equal(shapes[i].first_levels.begin(), shapes[i].first_levels.end(), t.levels.begin()));
    // Symbols 0 and 1 are the escape and the end of the block and have no level, so the runs
    // counted per level add up to the other 664 of the first table's 666.
    unsigned sum = 0;
    for (auto l : t.levels) sum += l;
    EXPECT_EQ(sum, shapes[i].symbols - 2) << i;
  }
  const auto& t0 = tables::kCoefVlcs[0];
  EXPECT_EQ(std::pair(t0.codes[0], unsigned{t0.lengths[0]}), std::pair(0x258u, 11u));
  EXPECT_EQ(std::pair(t0.codes[1], unsigned{t0.lengths[1]}), std::pair(0x3Du, 6u));
  EXPECT_EQ(std::pair(t0.codes[2], unsigned{t0.lengths[2]}), std::pair(0u, 2u));
  EXPECT_EQ(std::pair(tables::kCoefVlcs[1].codes[2], unsigned{tables::kCoefVlcs[1].lengths[2]}),
            std::pair(1u, 2u));
  EXPECT_EQ(tables::kAacScalefactorBits[60], 1);
  EXPECT_EQ(tables::kAacScalefactorCode[60], 0u);
  EXPECT_EQ(
      *std::max_element(tables::kAacScalefactorBits.begin(), tables::kAacScalefactorBits.end()),
      19);
  // The high-band gain code is not canonical by length: the 10-bit code of
  // symbol 25 is all zeros while 3-bit codes exist.
  EXPECT_EQ(std::pair(tables::kWmaHgainHuffcodes[25], unsigned{tables::kWmaHgainHuffbits[25]}),
            std::pair(0u, 10u));
  EXPECT_EQ(tables::kWmaHgainHuffbits[17], 3);
  EXPECT_EQ(tables::kWmaCriticalFreqs.front(), 100);
  EXPECT_EQ(tables::kWmaCriticalFreqs.back(), 24500);
  for (const auto* bands :
       {&tables::kExponentBand22050, &tables::kExponentBand32000, &tables::kExponentBand44100}) {
    // Row a serves blocks of 128 << a samples, so its band widths must fill 128, 256 or 512
    // exactly.
    for (unsigned a = 0; a < 3; ++a) {
      unsigned sum = 0;
      for (auto s : (*bands)[a]) sum += s;
      EXPECT_EQ(sum, 128u << a);
    }
  }
  EXPECT_EQ(tables::kExponentBand44100[2].size(), 17u);
  EXPECT_EQ(tables::kExponentBand44100[2].back(), 152);
  EXPECT_EQ(tables::kExponentBand32000[0].size(), 11u);
  EXPECT_EQ(tables::kExponentBand22050[1].size(), 14u);
  const std::vector<std::size_t> lsp_sizes = {8, 16, 16, 16, 16, 16, 16, 16, 8, 8};
  for (std::size_t r = 0; r < 10; ++r) EXPECT_EQ(tables::kWmaLspCodebook[r].size(), lsp_sizes[r]);
  EXPECT_FLOAT_EQ(tables::kWmaLspCodebook[0][0], 1.9873288f);
  EXPECT_FLOAT_EQ(tables::kWmaLspCodebook[1][15], 1.3312033f);
  EXPECT_FLOAT_EQ(tables::kWmaLspCodebook[5][10], -1.4003739f);
  EXPECT_FLOAT_EQ(tables::kWmaLspCodebook[7][7], -1.6203392f);
  EXPECT_FLOAT_EQ(tables::kWmaLspCodebook[7][8], -1.1015881f);
  EXPECT_FLOAT_EQ(tables::kWmaLspCodebook[9][7], -1.9482048f);
}

TEST(WmaTables, PowTabEndpoints) {
  // These entries fit 10^((i - 60) / 16): entry 0 is 10^-3.75, entry 60 is exactly 1.
  EXPECT_FLOAT_EQ(tables::kPowTab[0], 0.000177827940f);
  EXPECT_EQ(tables::kPowTab[60], 1.0f);
  EXPECT_FLOAT_EQ(tables::kPowTab[155], static_cast<float>(std::pow(10.0, 95.0 / 16.0)));
}

TEST(WmaCoefVlc, RunsAndLevelsFollowTheLevelCounts) {
  const auto code = decoder::build_coef_vlc(tables::kCoefVlcs[0]);
  ASSERT_EQ(code.run.size(), 666u);
  // Level 1 has 317 runs, 0 to 316, so it covers symbols 2 to 318. Symbol 319 begins level 2 at
  // run 0.
  for (std::size_t s = 2; s <= 318; ++s) {
    EXPECT_EQ(code.run[s], s - 2);
    EXPECT_EQ(code.level[s], 1.0f);
  }
  EXPECT_EQ(code.run[319], 0);
  EXPECT_EQ(code.level[319], 2.0f);
  EXPECT_EQ(code.level[665], 60.0f);
}

// y[n] = -s * sum_k X[k] cos(pi/N (n + 1/2 + N/2)(k + 1/2)), in double.
std::vector<double> closed_form(const std::vector<float>& x, double scale) {
  const std::size_t n = x.size();
  std::vector<double> y(2 * n);
  for (std::size_t i = 0; i < 2 * n; ++i) {
    double sum = 0;
    for (std::size_t k = 0; k < n; ++k) {
      sum += x[k] * std::cos(std::numbers::pi / static_cast<double>(n) *
                             (static_cast<double>(i) + 0.5 + static_cast<double>(n) / 2) *
                             (static_cast<double>(k) + 0.5));
    }
    y[i] = -scale * sum;
  }
  return y;
}

TEST(WmaImdct, UnitImpulseOfFourGivesTheCosine) {
  imdct::Imdct t(4, 1.0f);
  // The 99 exposes samples that are never written. With the impulse at k = 0, sample 0 is -cos(5
  // pi / 16), about -0.556.
  std::vector<float> out(8, 99.0f);
  t.process(std::vector<float>{1, 0, 0, 0}, out);
  for (int n = 0; n < 8; ++n) {
    EXPECT_NEAR(out[n], -std::cos(std::numbers::pi / 4 * (n + 0.5 + 2) * 0.5), 1e-6) << n;
  }
}

TEST(WmaImdct, EqualsTheClosedFormForEverySize) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-30000.0f, 30000.0f);
  for (std::size_t n = 4; n <= 2048; n *= 2) {
    std::vector<float> x(n);
    for (auto& v : x) v = dist(rng);
    const float scale = 1.0f / 32768.0f;
    imdct::Imdct t(n, scale);
    // Three marker samples follow the output; the first is checked below to catch a write past 2N.
    std::vector<float> out(2 * n + 3, 123.0f);
    t.process(x, out);
    const auto expect = closed_form(x, scale);
    double peak = 0, worst = 0;
    std::size_t worst_at = 0;
    for (std::size_t i = 0; i < 2 * n; ++i) peak = std::max(peak, std::abs(expect[i]));
    for (std::size_t i = 0; i < 2 * n; ++i) {
      // Taken relative to the largest expected sample, since a sample near zero would make its own
      // ratio huge through plain rounding.
      const double err = std::abs(out[i] - expect[i]) / peak;
      if (err > worst) worst = err, worst_at = i;
    }
    EXPECT_LT(worst, 1e-5) << "N=" << n << " at sample " << worst_at;
    EXPECT_EQ(out[2 * n], 123.0f) << "wrote past 2N";
  }
}

}  // namespace
}  // namespace qv::wma
