// Writes random but well-formed WMA frames for any decoder configuration,
// including what ffmpeg's encoder never writes: variable block lengths, noise
// coding with coded high bands, line spectral pairs and the bit reservoir.
// The streams are decoded by ffmpeg as the reference.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

#include "wma/bit_writer.h"
#include "wma/decoder.h"
#include "wma/tables.h"

namespace qv::wma::testing {

// Builds random frames bit by bit in the order a WMA decoder reads them, then cuts them into
// packets. frame() takes block sizes from a queue and hands each to block(), which writes size
// codes, channel flags, gain, noise bands, exponents and coefficients, later parts depending on
// choices made in earlier ones. The queue, previous size and exponent state carry over between
// frames, so one writer must produce a stream's frames in order. write_stream() drives it, giving
// each frame its own packet or, with the bit reservoir, laying frames end to end and slicing the
// result.
class StreamWriter {
 public:
  StreamWriter(const decoder::Config& config, std::uint32_t seed) : c_(config), rng_(seed) {}

  // One frame. `reset`: the decoder reads this frame's first block sizes
  // explicitly (first frame after creation, or first frame in a packet).
  void frame(BitWriter& w, bool reset) {
    const std::size_t start_bit = w.bit_count();
    int pos = 0;
    bool first = true;
    while (pos < c_.frame_len) {
      // Two sizes are needed: the one popped here and its successor, which block() reads from the
      // front of the queue even when it belongs to the next frame.
      plan(2);
      const int k = planned_.front();
      planned_.pop_front();
      block(w, k, reset && first, start_bit);
      first = false;
      pos += c_.frame_len >> k;
      prev_ = k;
    }
  }

 private:
  int rand(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool chance(int percent) { return rand(0, 99) < percent; }

  // Keeps at least `blocks` planned block sizes; each frame is split by
  // halving, so that blocks sit on their own size's grid.
  void plan(std::size_t blocks) {
    while (planned_.size() < blocks) split(0);
  }
  // Each halving swaps one block for two of half its length, so a call with 0 covers exactly one
  // frame: sizes 1, 2, 2 in a frame of 2048 give 1024 + 512 + 512.
  void split(int k) {
    if (c_.use_variable_block_len && k + 1 < c_.block_sizes && chance(35)) {
      split(k + 1);
      split(k + 1);
    } else {
      planned_.push_back(k);
    }
  }

  void block(BitWriter& w, int k, bool reset, std::size_t frame_start_bit) {
    const int channels = static_cast<int>(c_.channels);
    if (c_.use_variable_block_len) {
      // Wide enough for the largest size index: 4 sizes give bit_width(3) = 2 bits. A single size
      // would give 0 bits, so it is set to 1.
      const unsigned nbits =
          c_.block_sizes == 1 ? 1u
                              : static_cast<unsigned>(std::bit_width(unsigned(c_.block_sizes - 1)));
      // After a reset the decoder needs the previous and current sizes as well as the next.
      // Otherwise the current size has already been sent as the next size of the block before. The
      // very first block has no predecessor and gives its own size twice.
      if (reset) {
        w.put(static_cast<std::uint32_t>(prev_ < 0 ? k : prev_), nbits);
        w.put(static_cast<std::uint32_t>(k), nbits);
      }
      w.put(static_cast<std::uint32_t>(planned_.front()), nbits);
    }
    const int n = c_.frame_len >> k;
    const auto& size = c_.sizes[static_cast<std::size_t>(k)];
    bool ms = false;
    std::array<bool, 2> coded{};
    if (channels == 2) {
      ms = chance(50);
      w.put(ms, 1);
    }
    bool any = false;
    for (int ch = 0; ch < channels; ++ch) {
      coded[ch] = chance(90);
      w.put(coded[ch], 1);
      any = any || coded[ch];
    }
    // With no coded channel the block ends here, without gain, exponents, coefficients or padding.
    if (!any) return;
    const int gain = rand(45, 80);
    w.put(static_cast<std::uint32_t>(gain - 1), 7);
    // The gain sets the width of an escaped level; from 45 up it is 9 bits, enough for the levels
    // of up to 100 written below.
    const unsigned escape_bits = gain < 15   ? 13
                                 : gain < 32 ? 12
                                 : gain < 40 ? 11
                                 : gain < 45 ? 10
                                             : 9;

    std::array<int, 2> count{};
    std::array<std::array<bool, 25>, 2> hb_coded{};
    // The number of coefficients each channel may hold. High bands coded as noise are taken off
    // below, and the run checks must use the reduced count.
    for (int ch = 0; ch < channels; ++ch) count[ch] = size.coefs_end - c_.coefs_start;
    if (c_.use_noise_coding) {
      // The flags of both channels come before the first gain, hence two passes over the same
      // bands.
      for (int ch = 0; ch < channels; ++ch) {
        if (!coded[ch]) continue;
        for (std::size_t i = 0; i < size.high_band_sizes.size(); ++i) {
          hb_coded[ch][i] = chance(40);
          w.put(hb_coded[ch][i], 1);
          if (hb_coded[ch][i]) count[ch] -= size.high_band_sizes[i];
        }
      }
      for (int ch = 0; ch < channels; ++ch) {
        if (!coded[ch]) continue;
        bool first = true;
        for (std::size_t i = 0; i < size.high_band_sizes.size(); ++i) {
          if (!hb_coded[ch][i]) continue;
          // A channel's first gain is absolute, 19 to 31 in 7 bits. Later ones are differences,
          // with symbol 18 for no change, so -3 to 3 become symbols 15 to 21.
          if (first) {
            w.put(static_cast<std::uint32_t>(rand(0, 12) + 19), 7);
            first = false;
          } else {
            const auto symbol = static_cast<std::size_t>(rand(-3, 3) + 18);
            w.put(tables::kWmaHgainHuffcodes[symbol], tables::kWmaHgainHuffbits[symbol]);
          }
        }
      }
    }

    bool follow = true;
    // A full-length block sends exponents without a flag. A shorter one may reuse earlier
    // exponents, but only if each coded channel already has some; otherwise the flag is forced on.
    if (n != c_.frame_len) {
      bool all_initialized = true;
      for (int ch = 0; ch < channels; ++ch)
        all_initialized = all_initialized && (!coded[ch] || initialized_[ch]);
      follow = !all_initialized || chance(60);
      w.put(follow, 1);
    }
    if (follow) {
      for (int ch = 0; ch < channels; ++ch) {
        if (!coded[ch]) continue;
        exponents(w, k);
        initialized_[ch] = true;
      }
    }

    const int pair = c_.coef_vlc_pair;
    for (int ch = 0; ch < channels; ++ch) {
      if (coded[ch]) {
        // Tables come in pairs: with pair 1, table 2 is the usual one and table 3 serves the
        // second channel when ms is set.
        const auto& t =
            tables::kCoefVlcs[static_cast<std::size_t>(2 * pair + (ch == 1 && ms ? 1 : 0))];
        std::vector<int> run(t.lengths.size(), 0);
        // Symbols 0 and 1 are the escape and end codes, so runs start at 2. Levels of {3, 2} give
        // symbols 2 to 6 the runs 0, 1, 2, 0, 1.
        std::size_t s = 2;
        for (std::size_t l = 0; l < t.levels.size(); ++l) {
          for (int j = 0; j < t.levels[l] && s < run.size(); ++j) run[s++] = j;
        }
        int offset = 0;
        const int symbols = rand(5, 40);
        for (int i = 0; i < symbols && offset < count[ch]; ++i) {
          if (chance(5)) {
            const int r = rand(0, 3);
            if (offset + r >= count[ch]) break;
            w.put(t.codes[0], t.lengths[0]);
            w.put(static_cast<std::uint32_t>(rand(1, 100)), escape_bits);
            w.put(static_cast<std::uint32_t>(r), static_cast<unsigned>(c_.frame_len_bits));
            w.put(chance(50), 1);
            // The run of zeros plus the coefficient itself.
            offset += r + 1;
            continue;
          }
          // Small levels with short runs, like real music.
          const int sym = rand(2, std::min<int>(static_cast<int>(run.size()) - 1, 40));
          if (offset + run[static_cast<std::size_t>(sym)] >= count[ch]) break;
          w.put(t.codes[static_cast<std::size_t>(sym)], t.lengths[static_cast<std::size_t>(sym)]);
          w.put(chance(50), 1);
          offset += run[static_cast<std::size_t>(sym)] + 1;
        }
        // The end code is written only when the coefficients stop short; a channel filled exactly
        // to its count goes without it.
        if (offset < count[ch]) w.put(t.codes[1], t.lengths[1]);
      }
      if (c_.version == 1 && channels == 2) {
        // The decoder aligns on the packet's byte grid; frames start at bit 0
        // of their packet in these streams.
        while ((w.bit_count() - frame_start_bit) % 8 != 0) w.put(0, 1);
      }
    }
  }

  void exponents(BitWriter& w, int k) {
    if (!c_.use_exp_vlc) {
      for (int r = 0; r < 10; ++r) {
        // Ten indices, three of 3 bits and seven of 4, make 37 bits in all.
        const unsigned width = (r == 0 || r >= 8) ? 3 : 4;
        w.put(static_cast<std::uint32_t>(rand(0, (1 << width) - 1)), width);
      }
      return;
    }
    const auto& bands = c_.sizes[static_cast<std::size_t>(k)].exponent_bands;
    std::size_t band = 0;
    int level;  // the index into the exponent value table
    if (c_.version == 1) {
      level = rand(70, 95);
      w.put(static_cast<std::uint32_t>(level - 70), 5);
      band = 1;
    } else {
      level = 96;  // the first symbol adds to 36, so 60 keeps 96
    }
    for (; band < bands.size(); ++band) {
      int d = rand(-4, 4);
      if (c_.version == 2 && band == 0) d = rand(-20, 0);
      // Clamping the level rather than the step keeps the running sum within 50 to 110: from 108,
      // a step of 4 is cut to 2 and sent as symbol 62.
      d = std::clamp(level + d, 50, 110) - level;
      level += d;
      const auto symbol = static_cast<std::size_t>(60 + d);
      w.put(tables::kAacScalefactorCode[symbol], tables::kAacScalefactorBits[symbol]);
    }
  }

  // Held by reference, so the configuration must outlive the writer.
  const decoder::Config& c_;
  std::mt19937 rng_;
  std::deque<int> planned_;
  int prev_ = -1;
  std::array<bool, 2> initialized_{};
};

// Frames one per packet, or packed through the bit reservoir: each packet
// then starts with its frame count and the length of the frame it ends.
inline std::vector<std::vector<std::uint8_t>> write_stream(const decoder::Config& config,
                                                           std::uint32_t seed, int frames) {
  testing::StreamWriter writer(config, seed);
  std::vector<std::vector<std::uint8_t>> packets;
  if (!config.use_bit_reservoir) {
    for (int i = 0; i < frames; ++i) {
      BitWriter w;
      writer.frame(w, i == 0);
      EXPECT_LE(w.bit_count(), config.block_align * 8u) << "frame " << i << " too long";
      packets.push_back(w.bytes(config.block_align));
    }
    return packets;
  }
  const std::size_t header_bits = 8 + static_cast<std::size_t>(config.byte_offset_bits) + 3;
  // The header takes its bits from each packet: with block_align 100 and byte_offset_bits 5 it is
  // 16 bits, leaving 784.
  const std::size_t payload_bits = config.block_align * 8 - header_bits;
  BitWriter stream;
  std::vector<std::size_t> starts;
  for (int i = 0; i < frames; ++i) {
    const std::size_t start = stream.bit_count();
    // The decoder reads the block sizes afresh for the first frame that
    // starts in each packet.
    const bool first_in_packet =
        starts.empty() || starts.back() / payload_bits != start / payload_bits;
    // With 1000 payload bits and starts at 0, 700 and 1400, the frames at 0 and 1400 reset, while
    // 700 still falls in packet 0.
    writer.frame(stream, first_in_packet);
    EXPECT_LT(stream.bit_count() - start, payload_bits) << "frame " << i << " spans a packet";
    starts.push_back(start);
  }
  // The stream's end closes the last frame and ensures that the search below finds an entry for
  // each packet.
  starts.push_back(stream.bit_count());
  const std::vector<std::uint8_t> bits = stream.bytes((stream.bit_count() + 7) / 8);
  for (std::size_t begin = 0; begin < stream.bit_count(); begin += payload_bits) {
    const std::size_t end = begin + payload_bits;
    const auto first = std::lower_bound(starts.begin(), starts.end(), begin);
    std::size_t inside = 0;
    // Counts frames that both start and end in this packet; one running over its end is left out.
    for (auto s = first; s + 1 != starts.end() && *(s + 1) <= end; ++s) ++inside;
    EXPECT_LE(inside, 14u);
    BitWriter w;
    w.put(0, 4).put(static_cast<std::uint32_t>(inside + 1), 4);
    w.put(static_cast<std::uint32_t>(*first - begin),
          static_cast<unsigned>(config.byte_offset_bits + 3));
    for (std::size_t b = begin; b < std::min(end, stream.bit_count()); ++b) {
      // Bits are copied one at a time, highest first, because a payload need not begin on a byte
      // of the stream.
      w.put((bits[b / 8] >> (7 - b % 8)) & 1u, 1);
    }
    packets.push_back(w.bytes(config.block_align));
  }
  return packets;
}

}  // namespace qv::wma::testing
