/*
 * Tests the decoder from creation to output: which parameters it accepts, the frame layout it
 * derives from them, its error texts, and the samples it returns. Small helpers write packets bit
 * by bit, in the field order the decoder reads, using widths and band counts from its own config.
 * Packets then go through decode_packet() in stream order, because the decoder keeps state between
 * calls: the skipped start, the overlap half, held reservoir bytes. An empty packet stands for the
 * end of the stream. The last tests encode files with ffmpeg and compare both decoders' output
 * sample by sample.
 */
#include "wma/decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>

#include "wma/asf.h"
#include "wma/bit_writer.h"
#include "wma/reference.h"
#include "wma/stream_writer.h"
#include "wma/tables.h"

namespace qv::wma {
namespace {

using decoder::StreamParams;
using decoder::WmaDecoder;
using testing::BitWriter;

// The defaults give no extra data and a 64-byte packet. StreamParams lists the extra data first
// and the tag last, so the argument order here differs from the struct's.
StreamParams params(std::uint16_t tag, std::uint32_t channels, std::uint32_t rate,
                    std::uint32_t bit_rate, std::vector<std::uint8_t> extra = {},
                    std::uint32_t block_align = 64) {
  return {std::move(extra), channels, rate, bit_rate, block_align, tag};
}

// Version 2 extra data with the given flags byte.
std::vector<std::uint8_t> v2_flags(std::uint8_t flags) {
  return {0, 0, 0, 0, flags, 0};
}

std::string create_error(const StreamParams& p) {
  auto d = WmaDecoder::create(p);
  return d ? "ok" : error::user_text(d.error());
}

TEST(WmaDecoderCreate, RefusesWhatItCannotDecode) {
  // Texts are compared whole, so rewording a message means changing it here too. The rate limit is
  // inclusive, 50000 passing and 50001 failing, and a zero sample rate is refused by the
  // byte_offset_bits check rather than the range check.
  const std::vector<std::pair<StreamParams, std::string>> cases = {
      {params(0x0162, 2, 44100, 128000),
       "unsupported WMA variant (codec tag 0x0162); only WMA Standard v1/v2 is implemented"},
      {params(0x0161, 2, 44100, 128000, {}, 0),
       "invalid or unsupported stream parameters: block_align is zero"},
      {params(0x0160, 3, 44100, 128000),
       "invalid or unsupported stream parameters: channel count not in 1..=2"},
      {params(0x0161, 2, 50001, 128000),
       "invalid or unsupported stream parameters: sample_rate or bit_rate out of range"},
      {params(0x0161, 2, 44100, 0),
       "invalid or unsupported stream parameters: sample_rate or bit_rate out of range"},
      {params(0x0160, 2, 0, 64000),
       "invalid or unsupported stream parameters: byte_offset_bits too large"},
      {params(0x0161, 1, 50000, 64000), "ok"},
  };
  for (const auto& [p, text] : cases) EXPECT_EQ(create_error(p), text) << p.codec_tag;
}

TEST(WmaDecoderCreate, ReadsTheFlagsByte) {
  struct Case {
    StreamParams p;
    bool exp_vlc, reservoir, variable;
    int block_sizes;
  };
  // Bits 0, 1 and 2 stand for exponent code, reservoir and variable blocks. The 0x0D row is an
  // exception: bit 2 is set, yet variable blocks must be off and one block size remains. A version
  // 1 stream with two bytes of extra data has no flags byte, so everything is off.
  const std::vector<Case> cases = {
      {params(0x0161, 2, 44100, 128000, {0, 0, 0, 0, 0x0F, 0, 0, 0}), true, true, true, 5},
      {params(0x0161, 2, 44100, 128000, {0, 0, 0, 0, 0x0D, 0, 0, 0}), true, false, false, 1},
      {params(0x0160, 2, 44100, 128000, {0, 0}), false, false, false, 1},
      {params(0x0160, 2, 44100, 128000, {0, 0, 0x07, 0}), true, true, true, 4},
  };
  for (const auto& c : cases) {
    auto d = WmaDecoder::create(c.p);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->config().use_exp_vlc, c.exp_vlc);
    EXPECT_EQ(d->config().use_bit_reservoir, c.reservoir);
    EXPECT_EQ(d->config().use_variable_block_len, c.variable);
    EXPECT_EQ(d->config().block_sizes, c.block_sizes);
  }
}

TEST(WmaDecoderCreate, DerivesFrameLayoutFromRateAndBitRate) {
  auto d = WmaDecoder::create(params(0x0161, 2, 44100, 128000, v2_flags(0x05)));
  ASSERT_TRUE(d);
  const auto& c = d->config();
  EXPECT_EQ(c.frame_len_bits, 11);
  EXPECT_EQ(c.byte_offset_bits, 10);
  EXPECT_EQ(c.block_sizes, 4);
  EXPECT_FALSE(c.use_noise_coding);
  EXPECT_EQ(c.coef_vlc_pair, 2);
  // A frame has 2^11 = 2048 samples per channel, so the top 2048 - 1864 = 184 coefficients of a
  // full block are not sent.
  EXPECT_EQ(c.sizes[0].coefs_end, 1864);

  struct Case {
    std::uint16_t tag;
    std::uint32_t rate;
    int frame_len_bits;
  };
  // At 32000 Hz the version matters, 2^10 = 1024 samples for tag 0x0160 and 2048 for 0x0161; at
  // 22050 Hz both use 1024.
  for (const Case& r : std::vector<Case>{{0x0160, 32000, 10},
                                         {0x0161, 32000, 11},
                                         {0x0160, 22050, 10},
                                         {0x0161, 22050, 10},
                                         {0x0161, 16000, 9},
                                         {0x0160, 48000, 11}}) {
    auto dr = WmaDecoder::create(params(r.tag, 1, r.rate, 64000));
    ASSERT_TRUE(dr);
    EXPECT_EQ(dr->config().frame_len_bits, r.frame_len_bits) << r.tag << " " << r.rate;
  }
}

TEST(WmaDecoderCreate, ExponentBandsCoverEveryBlockUpTo50kHz) {
  // Just under 50 kHz the critical frequencies end before the block does.
  for (std::uint32_t rate : {44100u, 48000u, 49000u, 49500u, 50000u}) {
    for (std::uint16_t tag : {0x0160, 0x0161}) {
      auto d = WmaDecoder::create(
          params(tag, 2, rate, 64000,
                 tag == 0x0160 ? std::vector<std::uint8_t>{0, 0, 0x05, 0} : v2_flags(0x05)));
      ASSERT_TRUE(d);
      const auto& c = d->config();
      for (int k = 0; k < c.block_sizes; ++k) {
        // Block size k halves the frame k times, so with 2048 samples and k = 2 the band widths
        // must add up to 512.
        int sum = 0;
        for (auto b : c.sizes[k].exponent_bands) sum += b;
        EXPECT_EQ(sum, c.frame_len >> k) << tag << " " << rate << " k=" << k;
      }
    }
  }
}

TEST(WmaDecoderCreate, StreamsJustUnder50kHzDecodeWholeBlocks) {
  // The last exponent band stretches to the block's end, so every exponent
  // symbol the writer sends for it is read and the stream stays in step.
  for (std::uint16_t tag : {0x0160, 0x0161}) {
    const std::vector<std::uint8_t> extra =
        tag == 0x0160 ? std::vector<std::uint8_t>{0, 0, 0x05, 0} : v2_flags(0x05);
    auto d = WmaDecoder::create(params(tag, 2, 50000, 256000, extra, 2048));
    ASSERT_TRUE(d);
    const auto packets = testing::write_stream(d->config(), 5, 12);
    std::size_t samples = 0;
    for (const auto& p : packets) {
      auto out = d->decode_packet(p);
      ASSERT_TRUE(out) << error::user_text(out.error());
      for (float v : (*out)[0]) ASSERT_TRUE(std::isfinite(v));
      samples += (*out)[0].size();
    }
    // Twelve packets hold one frame each, and the first two frames are dropped after creation.
    EXPECT_EQ(samples, 10u * 2048u) << tag;
  }
}

// --- crafted bitstreams -------------------------------------------------

constexpr std::uint32_t kSampleRate = 44100;

void put_code(BitWriter& w, std::uint32_t code, unsigned length) {
  w.put(code, length);
}

// The exponent code symbol that keeps the exponent where it is (60: code "0").
void put_flat_exponents(BitWriter& w, std::size_t bands) {
  // The count must match the block's bands: one bit more or less shifts all fields after it.
  for (std::size_t i = 0; i < bands; ++i) w.put(0, 1);
}

// Writes the bare code. Level symbols need a sign bit after it, the escape needs its level, run
// and sign fields, and symbol 1, the end of the block, stands alone.
void put_coef_symbol(BitWriter& w, int table, int symbol) {
  const auto& t = tables::kCoefVlcs[static_cast<std::size_t>(table)];
  put_code(w, t.codes[static_cast<std::size_t>(symbol)],
           t.lengths[static_cast<std::size_t>(symbol)]);
}

void put_coefs(BitWriter& w, int table) {
  // In table 4 these symbols are level 1 with runs 0, 1, 0 and 3, the zeros before each value.
  // Counted from the first coefficient they land at 0, 2, 3 and 7. The 1 after each is the sign
  // bit, and symbol 1 closes the block.
  for (int s : {2, 3, 2, 5}) {
    put_coef_symbol(w, table, s);
    w.put(1, 1);
  }
  put_coef_symbol(w, table, 1);
}

using Packets = std::vector<std::vector<std::uint8_t>>;

std::string decode_error(WmaDecoder& d, const std::vector<std::uint8_t>& packet) {
  auto r = d.decode_packet(packet);
  return r ? "ok" : error::user_text(r.error());
}

TEST(WmaDecoderPacket, CorruptPacketsGiveTheirMessages) {
  const std::string corrupt = "corrupt bitstream: ";
  struct Case {
    std::string name;
    StreamParams p;
    std::function<Packets(const decoder::Config&)> packets;
    std::string text;
  };
  // With five sizes a size field has 3 bits and takes 0 (2048 samples) to 4 (128), so the 7, 6 and
  // 5 below are out of range. The first block sends previous, current and next size; the block
  // after it sends just the next.
  const auto vbl = v2_flags(0x15);  // exponent code, variable blocks, 5 sizes
  // Reservoir packets open with a 4-bit field left at 0 here, a 4-bit frame count and an offset of
  // byte_offset_bits + 3 bits. In a first packet a count of 0 is refused, 1 is held back whole and
  // 2 leaves one frame to decode.
  const auto reservoir = v2_flags(0x03);
  const std::vector<Case> cases = {
      {"short packet", params(0x0161, 1, kSampleRate, 128000),
       [](const decoder::Config&) { return Packets{std::vector<std::uint8_t>(10)}; },
       "packet smaller than block_align"},
      {"no frame in first packet", params(0x0161, 1, kSampleRate, 128000, reservoir),
       [](const decoder::Config&) { return Packets{BitWriter().put(0, 4).put(0, 4).bytes(64)}; },
       "nb_frames invalid"},
      {"bit offset past packet", params(0x0161, 1, kSampleRate, 128000, reservoir),
       [](const decoder::Config& c) {
         return Packets{
             BitWriter().put(0, 4).put(2, 4).put(0x3FFFFF, c.byte_offset_bits + 3).bytes(64)};
       },
       "invalid last frame bit offset"},
      {"reservoir overflow", params(0x0161, 1, kSampleRate, 128000, reservoir, 20000),
       [](const decoder::Config&) {
         // The first packet is held, and the count of 0 in the second adds it to what is held, so
         // together they come to about 40000 bytes, over the limit.
         return Packets{BitWriter().put(0, 4).put(1, 4).bytes(20000),
                        BitWriter().put(0, 4).put(0, 4).bytes(20000)};
       },
       "reservoir overflow"},
      {"first frame too far", params(0x0161, 1, kSampleRate, 6000000, reservoir, 40000),
       [](const decoder::Config& c) {
         const unsigned r = static_cast<unsigned>(c.byte_offset_bits);
         // The header takes 4 + 4 + r + 3 = 11 + r bits, so the offset equals the bits that remain
         // and points to the very end of the packet. The value is near 320000 and needs 19 bits,
         // so r must be at least 16; at 128000 stereo it is 10.
         return Packets{
             BitWriter().put(0, 4).put(2, 4).put(40000 * 8 - (11 + r), r + 3).bytes(40000)};
       },
       "bad reservoir position"},
      {"tail too long", params(0x0161, 1, kSampleRate, 6000000, reservoir, 40000),
       [](const decoder::Config& c) {
         // One silent frame (a single "not coded" bit), then 39997 bytes of tail.
         return Packets{
             BitWriter().put(0, 4).put(2, 4).put(0, c.byte_offset_bits + 3).put(0, 1).bytes(40000)};
       },
       "invalid reservoir tail length"},
      {"previous size", params(0x0161, 1, kSampleRate, 128000, vbl),
       [](const decoder::Config&) { return Packets{BitWriter().put(7, 3).bytes(64)}; },
       "prev_block_len_bits out of range"},
      {"current size", params(0x0161, 1, kSampleRate, 128000, vbl),
       [](const decoder::Config&) { return Packets{BitWriter().put(0, 3).put(6, 3).bytes(64)}; },
       "block_len_bits out of range"},
      {"next size", params(0x0161, 1, kSampleRate, 128000, vbl),
       [](const decoder::Config&) {
         return Packets{BitWriter().put(0, 3).put(0, 3).put(5, 3).bytes(64)};
       },
       "next_block_len_bits out of range"},
      {"block past frame", params(0x0161, 1, kSampleRate, 128000, vbl),
       [](const decoder::Config&) {
         // A silent 1024 block, then a 2048 block at position 1024.
         return Packets{BitWriter().put(0, 3).put(1, 3).put(0, 3).put(0, 1).put(0, 3).bytes(64)};
       },
       "frame_len overflow"},
      {"gain past end", params(0x0161, 1, kSampleRate, 128000, {}, 1),
       [](const decoder::Config&) { return Packets{std::vector<std::uint8_t>{0xFF}}; },
       "total_gain overread"},
      {"exponent too large", params(0x0161, 1, kSampleRate, 128000, v2_flags(0x01)),
       [](const decoder::Config&) {
         BitWriter w;
         // A 1 marks the channel as coded, and the gain follows in 7 bits. Symbol 120 then raises
         // the exponent by 120 - 60 = 60 in a single step.
         w.put(1, 1).put(40, 7);
         put_code(w, tables::kAacScalefactorCode[120], tables::kAacScalefactorBits[120]);
         return Packets{w.bytes(64)};
       },
       "exponent out of range"},
      {"exponent below zero", params(0x0161, 1, kSampleRate, 128000, v2_flags(0x01)),
       [](const decoder::Config&) {
         BitWriter w;
         w.put(1, 1).put(40, 7);
         put_code(w, tables::kAacScalefactorCode[0], tables::kAacScalefactorBits[0]);
         put_code(w, tables::kAacScalefactorCode[0], tables::kAacScalefactorBits[0]);
         return Packets{w.bytes(64)};
       },
       "exponent out of range"},
      {"no exponents yet", params(0x0161, 1, kSampleRate, 128000, vbl),
       [](const decoder::Config&) {
         // A 1024 block, coded, that keeps exponents it never had.
         return Packets{
             BitWriter().put(1, 3).put(1, 3).put(1, 3).put(1, 1).put(40, 7).put(0, 1).bytes(64)};
       },
       "exponents not initialized"},
      {"run past the block", params(0x0161, 1, kSampleRate, 128000, v2_flags(0x01), 512),
       [](const decoder::Config& c) {
         BitWriter w;
         w.put(1, 1).put(40, 7);
         put_flat_exponents(w, c.sizes[0].exponent_bands.size());
         put_coef_symbol(w, 4, 0);  // escape: level, run of frame-length bits, sign
         // The run field has frame_len_bits = 11 bits, and 2047 is the largest run it can hold.
         w.put(1, 9).put(2047, 11).put(1, 1);
         return Packets{w.bytes(512)};
       },
       "spectral RLE overflow"},
  };
  for (const auto& c : cases) {
    auto d = WmaDecoder::create(c.p);
    ASSERT_TRUE(d) << c.name;
    std::string got = "ok";
    // Stops at the first failure, so the text compared is that of the packet that broke. Each case
    // gets a fresh decoder, as earlier packets would change the state.
    for (const auto& packet : c.packets(d->config())) {
      got = decode_error(*d, packet);
      if (got != "ok") break;
    }
    EXPECT_EQ(got, corrupt + c.text) << c.name;
  }
}

// Mono, no reservoir, fixed blocks: one packet is one frame of 2048.
std::vector<std::uint8_t> tone_frame(const decoder::Config& c, std::size_t block_align) {
  BitWriter w;
  w.put(1, 1).put(40, 7);
  put_flat_exponents(w, c.sizes[0].exponent_bands.size());
  put_coefs(w, 4);
  return w.bytes(block_align);
}

TEST(WmaDecoderPacket, DropsTwoFramesAfterCreationAndRestart) {
  auto d = WmaDecoder::create(params(0x0161, 1, kSampleRate, 128000, v2_flags(0x01), 256));
  ASSERT_TRUE(d);
  const auto frame = tone_frame(d->config(), 256);
  for (int round = 0; round < 2; ++round) {
    std::vector<std::size_t> sizes;
    for (int i = 0; i < 4; ++i) sizes.push_back((*d->decode_packet(frame))[0].size());
    // The first two frames are swallowed, then each packet gives 2048 samples. The second round
    // repeats this because restart() brings back the skip.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{0, 0, 2048, 2048})) << "round " << round;
    d->restart();
  }
}

TEST(WmaDecoderPacket, EndOfStreamReleasesHalfAFrameOnce) {
  auto d = WmaDecoder::create(params(0x0161, 1, kSampleRate, 128000, v2_flags(0x01), 256));
  ASSERT_TRUE(d);
  const auto frame = tone_frame(d->config(), 256);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(d->decode_packet(frame));
  auto first = d->decode_packet({});
  ASSERT_TRUE(first);
  // The third packet already gave its own samples; these 2048 are the overlap half it left behind.
  // The energy check shows that they are real signal rather than zeros, and a second empty packet
  // gives an empty list.
  EXPECT_EQ((*first)[0].size(), 2048u);
  float energy = 0;
  for (float v : (*first)[0]) energy += v * v;
  EXPECT_GT(energy, 0.0f);
  auto second = d->decode_packet({});
  ASSERT_TRUE(second);
  ASSERT_EQ(second->size(), 1u);
  EXPECT_TRUE((*second)[0].empty());
}

TEST(WmaDecoderPacket, EndOfStreamRightAfterCreationStillSkips) {
  auto d = WmaDecoder::create(params(0x0161, 2, kSampleRate, 128000, v2_flags(0x01), 256));
  ASSERT_TRUE(d);
  auto out = d->decode_packet({});
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 2u);
  EXPECT_TRUE((*out)[0].empty());  // the half frame falls inside the skipped start
}

TEST(WmaDecoderPacket, MidSideWithSideNotCodedGivesIdenticalChannels) {
  auto d = WmaDecoder::create(params(0x0161, 2, kSampleRate, 128000, v2_flags(0x01), 256));
  ASSERT_TRUE(d);
  BitWriter w;
  w.put(1, 1).put(1, 1).put(0, 1).put(40, 7);  // mid/side, channel 0 coded only
  put_flat_exponents(w, d->config().sizes[0].exponent_bands.size());
  put_coefs(w, 4);
  const auto packet = w.bytes(256);
  std::span<const std::vector<float>> out;
  for (int i = 0; i < 3; ++i) out = *d->decode_packet(packet);
  ASSERT_EQ(out[0].size(), 2048u);
  // With side at zero, mid plus side and mid minus side are the same value, so the channels match
  // exactly. The peak check rules out two silent channels.
  EXPECT_EQ(out[0], out[1]);
  float peak = 0;
  for (float v : out[0]) peak = std::max(peak, std::abs(v));
  EXPECT_GT(peak, 0.0f);
}

TEST(WmaDecoderPacket, FirstReservoirPacketWithOneFrameIsHeldBack) {
  auto d = WmaDecoder::create(params(0x0161, 1, kSampleRate, 128000, v2_flags(0x03), 64));
  ASSERT_TRUE(d);
  // A count of 1 in a first packet means its frame may run on into the next packet, so the result
  // is empty but not an error.
  auto out = d->decode_packet(BitWriter().put(0, 4).put(1, 4).bytes(64));
  ASSERT_TRUE(out);
  EXPECT_TRUE((*out)[0].empty());
}

// --- ffmpeg-encoded files -------------------------------------------------

struct Fixture {
  const char* codec;
  int channels;
  int rate_hz;
  int bit_rate_k;
};

class WmaDecoderAgainstFfmpeg : public ::testing::TestWithParam<Fixture> {};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Fixture's namespace; it
// puts readable parameters in failure messages.
void PrintTo(const Fixture& f, std::ostream* os) {
  *os << f.codec << ' ' << f.channels << " ch " << f.rate_hz << " Hz " << f.bit_rate_k << " kbit/s";
}

TEST_P(WmaDecoderAgainstFfmpeg, EqualsFfmpegDecode) {
  const Fixture f = GetParam();
  testing::TempDir dir(std::string(f.codec) + std::to_string(f.channels) + "_" +
                       std::to_string(f.rate_hz) + "_" + std::to_string(f.bit_rate_k));
  const auto path = dir.path() / "f.wma";
  ASSERT_TRUE(testing::encode_wma(path, f.codec, f.channels, f.rate_hz, f.bit_rate_k, 1.5));
  const auto reference = testing::ffmpeg_decode(path);
  ASSERT_FALSE(reference.empty());

  const auto bytes = testing::read_bytes(path);
  auto file = asf::parse(bytes);
  ASSERT_TRUE(file);
  const auto& fmt = file->format;
  auto d = WmaDecoder::create({fmt.extra_data, fmt.channels, fmt.sample_rate_hz, fmt.bit_rate,
                               fmt.block_align, fmt.codec_tag});
  ASSERT_TRUE(d) << error::user_text(d.error());
  std::vector<float> ours;
  auto append = [&](std::span<const std::vector<float>> lists) {
    // Interleaves by frame and then channel, like the reference. The length comes from the first
    // list, so there must be at least one list and they must be equally long.
    for (std::size_t i = 0; i < lists[0].size(); ++i) {
      for (const auto& l : lists) ours.push_back(l[i]);
    }
  };
  for (const auto& p : file->packets) {
    auto out = d->decode_packet(p);
    ASSERT_TRUE(out) << error::user_text(out.error());
    append(*out);
  }
  append(*d->decode_packet({}));

  // Both decoders drop the same start, so the streams line up sample for sample.
  ASSERT_EQ(ours.size(), reference.size());
  double worst = 0;
  std::size_t worst_at = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    const double e = std::abs(double{ours[i]} - reference[i]);
    if (e > worst) worst = e, worst_at = i;
  }
  // Both run single-precision transforms; they part by a few 1e-8.
  EXPECT_LT(worst, 1e-6) << "sample " << worst_at / fmt.channels << " channel "
                         << worst_at % fmt.channels;
}

// Covers both versions, mono and stereo, at sample rates with short and long frames and bit rates
// from 32 to 192 kbit/s.
INSTANTIATE_TEST_SUITE_P(
    Files, WmaDecoderAgainstFfmpeg,
    ::testing::Values(Fixture{"wmav1", 1, 22050, 32}, Fixture{"wmav1", 2, 32000, 64},
                      Fixture{"wmav1", 2, 44100, 32}, Fixture{"wmav1", 1, 48000, 192},
                      Fixture{"wmav2", 2, 22050, 64}, Fixture{"wmav2", 1, 32000, 32},
                      Fixture{"wmav2", 2, 44100, 128}, Fixture{"wmav2", 2, 48000, 32},
                      Fixture{"wmav2", 2, 48000, 192}));

}  // namespace
}  // namespace qv::wma
