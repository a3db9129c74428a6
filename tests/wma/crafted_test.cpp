// Streams with the coding tools ffmpeg's encoder never uses, written by our
// own stream writer and decoded both by us and by ffmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "wma/asf.h"
#include "wma/asf_builder.h"
#include "wma/decoder.h"
#include "wma/reference.h"
#include "wma/stream_writer.h"

namespace qv::wma {
namespace {

using testing::BitWriter;
using testing::Bytes;

// One stream setup and what its config must turn out to be. The four bools are compared with the
// created config before decoding, so a case fails if its parameters no longer switch on the tool
// it is there for.
struct CraftedCase {
  const char* name;
  std::uint16_t tag;
  std::uint16_t channels;
  std::uint32_t rate_hz;
  std::uint32_t bit_rate;
  std::uint8_t flags;
  std::uint16_t block_align;
  // What the case is there to reach.
  bool noise, lsp, reservoir, variable;
};

std::vector<std::uint8_t> extra_for(const CraftedCase& c) {
  // The flags byte sits at offset 2 of four bytes for tag 0x0160 and at offset 4 of six for the
  // other tag.
  if (c.tag == 0x0160) return {0, 0, c.flags, 0};
  return {0, 0, 0, 0, c.flags, 0};
}

class CraftedAgainstFfmpeg : public ::testing::TestWithParam<CraftedCase> {};

TEST_P(CraftedAgainstFfmpeg, DecodesLikeFfmpeg) {
  const CraftedCase c = GetParam();
  auto created = decoder::WmaDecoder::create(
      {extra_for(c), c.channels, c.rate_hz, c.bit_rate, c.block_align, c.tag});
  ASSERT_TRUE(created) << error::user_text(created.error());
  const decoder::Config& config = created->config();
  ASSERT_EQ(config.use_noise_coding, c.noise);
  ASSERT_EQ(!config.use_exp_vlc, c.lsp);
  ASSERT_EQ(config.use_bit_reservoir, c.reservoir);
  ASSERT_EQ(config.use_variable_block_len, c.variable);

  // The writer works from the decoder's own config, so both sides agree on frame sizes and field
  // widths.
  const auto objects = testing::write_stream(config, 1234, 40);
  std::vector<Bytes> packets;
  // Each packet carries one whole object, with 40 bytes left for the packet's own fields: 1024 +
  // 40 = 1064.
  const std::uint32_t packet_size = c.block_align + 40u;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    packets.push_back(
        testing::data_packet(packet_size, {{.object_number = static_cast<std::uint8_t>(i),
                                            .object_size = c.block_align,
                                            .bytes = objects[i]}}));
  }
  // The bit rates in use divide by 8 without a remainder, so the byte rate in the header stands
  // for exactly the rate given to our decoder, such as 128000 / 8 = 16000.
  testing::WaveFormat format{.tag = c.tag,
                             .channels = c.channels,
                             .rate_hz = c.rate_hz,
                             .avg_bytes = c.bit_rate / 8,
                             .block_align = c.block_align,
                             .cb_size = static_cast<std::uint16_t>(extra_for(c).size()),
                             .extra = extra_for(c)};
  const Bytes file =
      testing::build_asf({.header_objects = {testing::file_properties(packet_size, packet_size),
                                             testing::audio_stream(format)},
                          .packets = packets});
  testing::TempDir dir(std::string("crafted_") + c.name);
  const auto path = dir.path() / "crafted.wma";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(file.data(), 1, file.size(), f);
    // Closing flushes the buffered bytes, which has to happen before ffmpeg opens the path.
    std::fclose(f);
  }
  const auto reference = testing::ffmpeg_decode(path);

  auto parsed = asf::parse(file);
  ASSERT_TRUE(parsed);
  std::vector<float> ours;
  for (const auto& p : parsed->packets) {
    auto out = created->decode_packet(p);
    ASSERT_TRUE(out) << error::user_text(out.error());
    // Interleaves the channel lists, as the reference is laid out by frame and then channel. The
    // first packets may give empty lists.
    for (std::size_t i = 0; i < (*out)[0].size(); ++i) {
      for (const auto& list : *out) ours.push_back(list[i]);
    }
  }
  // An empty packet marks the end of the stream and releases the half frame still held for
  // overlap; without it the lengths below would differ.
  auto end = created->decode_packet({});
  for (std::size_t i = 0; i < (*end)[0].size(); ++i) {
    for (const auto& list : *end) ours.push_back(list[i]);
  }

  ASSERT_EQ(ours.size(), reference.size());
  // The half frame released at the end differs from ffmpeg's by up to about
  // -50 dB after short blocks; everything before it is compared.
  const std::size_t compared =
      ours.size() - (c.variable ? static_cast<std::size_t>(config.frame_len) * c.channels : 0);
  double worst = 0, energy = 0, noise = 0;
  std::size_t worst_at = 0;
  for (std::size_t i = 0; i < compared; ++i) {
    const double e = std::abs(double{ours[i]} - reference[i]);
    energy += double{reference[i]} * reference[i];
    noise += e * e;
    if (e > worst) worst = e, worst_at = i;
  }
  // Two silent outputs would agree perfectly, so the reference must have some signal.
  EXPECT_GT(std::sqrt(energy / static_cast<double>(compared)), 1e-4) << "silent stream";
  // Loud noise-coded bands carry float rounding above 1e-4 in absolute terms.
  const double snr_db = 10 * std::log10(energy / std::max(noise, 1e-30));
  EXPECT_TRUE(worst < 1e-4 || snr_db > 90)
      << "worst " << worst << " at frame " << worst_at / c.channels << " channel "
      << worst_at % c.channels << ", SNR " << snr_db;
}

// Bit 0 of the flags selects coded exponents over LSP, bit 1 the reservoir and bit 2 variable
// blocks. Noise coding is not a flag: 0x15 goes without it at 128000 mono and with it at 32000
// stereo. The names end up in test names and directory names, so they must be unique and hold just
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Tools, CraftedAgainstFfmpeg,
    ::testing::Values(CraftedCase{"v2_mono_variable_blocks", 0x0161, 1, 44100, 128000, 0x15, 1024,
                                  false, false, false, true},
                      CraftedCase{"v2_stereo_noise_midside", 0x0161, 2, 44100, 32000, 0x15, 1024,
                                  true, false, false, true},
                      CraftedCase{"v1_stereo_lsp_midside", 0x0160, 2, 22050, 64000, 0x00, 1024,
                                  false, true, false, false},
                      CraftedCase{"v2_stereo_reservoir_variable", 0x0161, 2, 44100, 128000, 0x17,
                                  256, false, false, true, true},
                      CraftedCase{"v2_mono_reservoir_noise_22k", 0x0161, 1, 22050, 16000, 0x07, 256,
                                  true, false, true, true},
                      CraftedCase{"v1_mono_lsp_noise", 0x0160, 1, 32000, 32000, 0x00, 1024, true,
                                  true, false, false},
                      CraftedCase{"v1_mono_lsp_variable_blocks", 0x0160, 1, 44100, 128000, 0x04,
                                  1024, false, true, false, true},
                      CraftedCase{"v2_stereo_lsp_variable_blocks", 0x0161, 2, 32000, 96000, 0x14, 1024,
                    false, true, false, true},
        CraftedCase{"v1_mono_reservoir", 0x0160, 1, 44100, 64000, 0x03, 256,
                    false, false, true, false},
        CraftedCase{"v2_stereo_48k_noise", 0x0161, 2, 48000, 32000, 0x01, 1024, true,
                                  false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::wma
