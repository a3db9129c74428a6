/*
 * Turns WMA version 1 and 2 packets into float samples per channel. The stream parameters are
 * first checked and boiled down to a fixed configuration with its tables; after that a packet is
 * split into frames and a frame into blocks, and each block's gains, exponents and levels become a
 * spectrum that is transformed, windowed and overlapped with its neighbours. Overlap, the
 * unfinished frame in the reservoir, block lengths and the last exponents carry over between
 * calls, so packets must come in stream order, with a restart before a jump. An empty packet ends
 * the stream and releases the last overlap.
 */
#include "wma/decoder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "wma/tables.h"

namespace qv::wma::decoder {
namespace {

using bitstream::BitReader;

// The format's constants were fixed with the single-precision value of pi.
constexpr float kPiF = 3.14159265358979f;
// Zeroed room past the reservoir's capacity, so that the fill written after the stored bytes stays
// inside the buffer even when the reservoir is full.
constexpr std::size_t kReservoirSlackBytes = 8;
constexpr std::size_t kMaxBitReservoirBits = kReservoirBytes * 8;
constexpr int kHgainSymbolOffset = 18;

// Converting an out-of-range float to an integer is undefined, so the range is cut first. The
// negated comparison also sends NaN to 0.
std::uint32_t saturate_u32(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

// Version 1 keeps its rate; version 2 rounds down to a listed one, so 48000 becomes 44100 and
// 32000 becomes 22050. A rate below 8000 stays as it is and ends up in limit_band's default case.
std::uint32_t normalised_rate(int version, std::uint32_t rate) {
  if (version == 1) return rate;
  for (std::uint32_t r : {44100u, 22050u, 16000u, 11025u, 8000u}) {
    if (rate >= r) return r;
  }
  return rate;
}

// Band sizes of one block length. At rates just under 50 kHz the critical
// frequencies end before the block does; the last band then stretches to the
// block's end so that exponents always cover the whole block.
std::vector<std::uint16_t> exponent_bands(int version, std::uint32_t rate, int frame_len_bits,
                                          int k, int n) {
  std::vector<std::uint16_t> bands;
  // a is log2(n) - 7, so rows 0, 1 and 2 serve blocks of 128, 256 and 512 coefficients. Larger
  // blocks, and rates below 22050, compute their bands from the critical frequencies.
  const int a = frame_len_bits - 7 - k;
  const std::array<std::span<const std::uint16_t>, 3>* table = nullptr;
  if (version == 2 && a <= 2 && a >= 0) {
    if (rate >= 44100) {
      table = &tables::kExponentBand44100;
    } else if (rate >= 32000) {
      table = &tables::kExponentBand32000;
    } else if (rate >= 22050) {
      table = &tables::kExponentBand22050;
    }
  }
  if (table != nullptr) {
    const auto row = (*table)[static_cast<std::size_t>(a)];
    bands.assign(row.begin(), row.end());
  } else if (version == 1) {
    std::int64_t lpos = 0;
    for (std::uint16_t freq : tables::kWmaCriticalFreqs) {
      // The band edge 2 * n * freq / rate, rounded to the nearest coefficient: 100 Hz at 44100
      // with n = 2048 is 9.29, so 9.
      const std::int64_t pos = (2 * std::int64_t{n} * freq + rate / 2) / rate;
      const std::int64_t p = std::min<std::int64_t>(pos, n);
      // Bands of width 0 are kept here, unlike in the version 2 branch: decode_exponents reads a
      // code for such a band too, so dropping it would shift the codes that follow.
      bands.push_back(static_cast<std::uint16_t>(p - lpos));
      if (pos >= n) break;
      lpos = p;
    }
  } else {
    std::int64_t lpos = 0;
    for (std::uint16_t freq : tables::kWmaCriticalFreqs) {
      // The same edge rounded to the nearest multiple of 4: 9.29 / 4 = 2.32 rounds to 2, which
      // gives 8.
      const std::int64_t pos =
          4 * ((2 * std::int64_t{n} * freq + 2 * std::int64_t{rate}) / (4 * std::int64_t{rate}));
      const std::int64_t p = std::min<std::int64_t>(pos, n);
      // Edges that round to the same position make no band, so no exponent is read for them.
      if (p > lpos) bands.push_back(static_cast<std::uint16_t>(p - lpos));
      if (pos >= n) break;
      lpos = p;
    }
  }
  int covered = 0;
  for (auto b : bands) covered += b;
  if (covered < n) {
    // back() needs an element; with no band at all, a single one takes the whole block.
    if (bands.empty()) bands.push_back(0);
    bands.back() = static_cast<std::uint16_t>(bands.back() + (n - covered));
  }
  return bands;
}

// Later code leans on these limits: per-channel state has two slots, and decode_packet reads a
// header from a packet of block_align bytes, which therefore cannot be empty.
std::expected<void, WmaError> check_params(const StreamParams& params) {
  if (params.codec_tag != 0x0160 && params.codec_tag != 0x0161) {
    return std::unexpected(WmaError::unsupported_variant(params.codec_tag));
  }
  if (params.block_align == 0)
    return std::unexpected(WmaError::invalid_params("block_align is zero"));
  if (params.channels != 1 && params.channels != 2) {
    return std::unexpected(WmaError::invalid_params("channel count not in 1..=2"));
  }
  if (params.sample_rate_hz > 50000 || params.bit_rate == 0) {
    return std::unexpected(WmaError::invalid_params("sample_rate or bit_rate out of range"));
  }
  return {};
}

// Bits per sample of one channel; a stereo stream's joint coding is worth
// 1.6 times that when the band limit and the coefficient tables are chosen.
struct BitsPerSample {
  float per_channel = 0;
  float joint = 0;
};

BitsPerSample bits_per_sample(const StreamParams& params) {
  // 128000 bits per second in stereo at 44100 Hz is 128000 / 88200 = 1.45 per channel and 2.32
  // joint.
  const float bps =
      static_cast<float>(params.bit_rate) /
      static_cast<float>(params.channels * static_cast<std::uint64_t>(params.sample_rate_hz));
  return {bps, params.channels == 2 ? 1.6f * bps : bps};
}

// The highest coded frequency and whether the bands above it carry noise.
void limit_band(Config& c, BitsPerSample bits) {
  const float bps = bits.per_channel;
  const float bps1 = bits.joint;
  // Half the sample rate is the ceiling, and the branches that turn noise off keep it. The case is
  // chosen by the normalised rate but the ceiling comes from the real one: 48000 Hz below 0.61
  // joint bits gives 24000 * 0.4 = 9600 Hz.
  float high_freq = static_cast<float>(c.sample_rate_hz) * 0.5f;
  bool noise = true;
  switch (normalised_rate(c.version, c.sample_rate_hz)) {
    case 44100:
      if (bps1 >= 0.61f) {
        noise = false;
      } else {
        high_freq *= 0.4f;
      }
      break;
    case 22050:
      if (bps1 >= 1.16f) {
        noise = false;
      } else if (bps1 >= 0.72f) {
        high_freq *= 0.7f;
      } else {
        high_freq *= 0.6f;
      }
      break;
    case 16000:
      high_freq *= bps > 0.5f ? 0.5f : 0.3f;
      break;
    case 11025:
      high_freq *= 0.7f;
      break;
    case 8000:
      if (bps <= 0.625f) {
        high_freq *= 0.5f;
      } else if (bps <= 0.75f) {
        high_freq *= 0.65f;
      } else {
        noise = false;
      }
      break;
    // Reached by version 1 rates outside the list, such as 32000, and by version 2 rates below
    // 8000.
    default:
      if (bps >= 0.8f) {
        high_freq *= 0.75f;
      } else if (bps >= 0.6f) {
        high_freq *= 0.6f;
      } else {
        high_freq *= 0.5f;
      }
      break;
  }
  c.use_noise_coding = noise;
  c.high_freq = high_freq;
}

// The result p selects tables 2p and 2p + 1 in create; the second of them serves channel 1 of a
// mid/side block.
int coef_vlc_pair(std::uint32_t rate, BitsPerSample bits) {
  if (rate < 32000) return 2;
  if (bits.joint < 0.72f) return 0;
  return bits.joint < 1.16f ? 1 : 2;
}

// Everything fixed by the stream's header but the per-block-size tables.
std::expected<Config, WmaError> stream_config(const StreamParams& params) {
  Config c;
  c.version = params.codec_tag == 0x0160 ? 1 : 2;
  c.channels = params.channels;
  c.sample_rate_hz = params.sample_rate_hz;
  c.block_align = params.block_align;
  const auto& extra = params.extra_data;
  // Extra data too short to hold the flags leaves them 0, which means LSP exponents, one frame per
  // packet and one block per frame.
  std::uint8_t flags = 0;
  if (c.version == 1 && extra.size() >= 4) flags = extra[2];
  if (c.version == 2 && extra.size() >= 6) flags = extra[4];
  c.use_exp_vlc = flags & 0x01;
  c.use_bit_reservoir = flags & 0x02;
  c.use_variable_block_len = flags & 0x04;
  const int selector = (flags >> 3) & 0x03;
  // 0x0D has bit 2 set, which would turn variable block lengths on; this byte pair in long enough
  // extra data overrides that.
  if (c.version == 2 && extra.size() >= 8 && extra[4] == 0x0D && extra[5] == 0x00) {
    c.use_variable_block_len = false;
  }

  const std::uint32_t rate = params.sample_rate_hz;
  // Frames are 512, 1024 or 2048 samples long. The versions differ between 22050 and 32000 Hz:
  // there version 1 uses 1024 and version 2 uses 2048.
  if (rate <= 16000) {
    c.frame_len_bits = 9;
  } else if (rate <= 22050 || (c.version == 1 && rate <= 32000)) {
    c.frame_len_bits = 10;
  } else {
    c.frame_len_bits = 11;
  }
  c.frame_len = 1 << c.frame_len_bits;
  if (c.use_variable_block_len) {
    // s is how often a frame may be halved, capped so that the smallest block has 128 samples.
    // With 2048-sample frames, 64000 bits per second per channel and selector 1, s is 4 and the
    // five sizes run from 2048 down to 128.
    int s = params.bit_rate / params.channels >= 32000 ? selector + 3 : selector + 1;
    s = std::min(s, c.frame_len_bits - 7);
    c.block_sizes = s + 1;
  } else {
    c.block_sizes = 1;
  }

  const BitsPerSample bits = bits_per_sample(params);
  // u is the average frame size in bytes, rounded, and its bit width sets the width of the offset
  // field in the packet header. At 1.45 bits per sample and 2048 samples u is 372, nine bits wide,
  // so byte_offset_bits is 10.
  const std::uint32_t u =
      saturate_u32(bits.per_channel * static_cast<float>(c.frame_len) * 0.125f + 0.5f);
  c.byte_offset_bits = u == 0 ? 2 : static_cast<int>(std::bit_width(u)) + 1;
  // Keeps the offset field within 25 bits. It also stops a sample rate of 0, whose infinite bits
  // per sample saturate u and give 33, before block_size_setup divides by the rate.
  if (c.byte_offset_bits > 22) {
    return std::unexpected(WmaError::invalid_params("byte_offset_bits too large"));
  }
  limit_band(c, bits);
  // Version 1 does not code the lowest three coefficients; reconstruct fills them with noise or
  // zeros.
  c.coefs_start = c.version == 1 ? 3 : 0;
  // Sets the level of the noise table. reconstruct divides it out again for noise-coded high
  // bands, whose gain is sent explicitly.
  c.noise_mult = c.use_exp_vlc ? 0.02f : 0.04f;
  c.coef_vlc_pair = coef_vlc_pair(rate, bits);
  return c;
}

// Bands, coded range and window of block size index k.
BlockSizeSetup block_size_setup(const Config& c, int k) {
  const int n = c.frame_len >> k;
  const std::uint32_t rate = c.sample_rate_hz;
  BlockSizeSetup s;
  s.exponent_bands = exponent_bands(c.version, rate, c.frame_len_bits, k, n);
  // The top 9 percent of the spectrum is never coded. It is worked out for a full frame and then
  // shifted: 2048 - 184 = 1864, and 1864 >> 3 = 233 for blocks of 256.
  s.coefs_end = (c.frame_len - (c.frame_len * 9) / 100) >> k;
  // The coefficient nearest to high_freq: 8820 Hz at 44100 with n = 2048 gives 819.
  s.high_band_start =
      static_cast<int>(c.high_freq * static_cast<float>(2 * n) / static_cast<float>(rate) + 0.5f);
  int pos = 0;
  for (auto band : s.exponent_bands) {
    // Each high band is the part of an exponent band between high_band_start and coefs_end. A band
    // from 800 to 900 with the start at 819 contributes 81, and empty parts are dropped. The sizes
    // thus add up to the distance between the two limits, which reconstruct needs in order to
    // finish at coefs_end.
    const int start = std::max(pos, s.high_band_start);
    pos += band;
    const int end = std::min(pos, s.coefs_end);
    if (end > start) s.high_band_sizes.push_back(static_cast<std::uint16_t>(end - start));
  }
  s.window.resize(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    // The rising half of a sine window; finish_block reads it backwards for the falling half. The
    // squares of entries i and n - 1 - i add up to 1, which is what lets overlapped blocks sum to
    // the signal.
    s.window[static_cast<std::size_t>(i)] =
        std::sin(kPiF / static_cast<float>(2 * n) * (static_cast<float>(i) + 0.5f));
  }
  return s;
}

// The gain comes in pieces of 7 bits, starting from 1, and a piece of 127 says that another
// follows: 127 then 5 gives 133. Bits past the end read as zero and would pass for a last piece,
// hence the check before every read.
std::expected<int, WmaError> read_total_gain(BitReader& reader) {
  int total_gain = 1;
  for (;;) {
    if (reader.bits_left() < 7) return std::unexpected(WmaError::corrupt("total_gain overread"));
    const auto a = static_cast<int>(reader.get_bits(7));
    total_gain += a;
    if (a != 127) return total_gain;
  }
}

// Width of an escaped level: louder blocks need fewer bits.
unsigned escape_level_bits(int total_gain) {
  return total_gain < 15   ? 13
         : total_gain < 32 ? 12
         : total_gain < 40 ? 11
         : total_gain < 45 ? 10
                           : 9;
}

std::vector<float> noise_table(float noise_mult) {
  std::vector<float> table(kNoiseTableSize);
  std::uint32_t seed = 1;
  // Uniform values between -1 and 1 have an RMS of 1 / sqrt(3), so this scale gives the table an
  // RMS of about noise_mult.
  const double scale = static_cast<double>(noise_mult) * (std::sqrt(3.0) / 2147483648.0);
  for (auto& v : table) {
    // The unsigned product wraps modulo 2^32, so the sequence is the same in every run; the first
    // seed is 314160. Reading it as signed below spreads it around zero.
    seed = seed * 314159u + 1u;
    v = static_cast<float>(scale * static_cast<double>(static_cast<std::int32_t>(seed)));
  }
  return table;
}

}  // namespace

std::expected<WmaDecoder, WmaError> WmaDecoder::create(const StreamParams& params) {
  if (auto checked = check_params(params); !checked) return std::unexpected(checked.error());
  auto config = stream_config(params);
  if (!config) return std::unexpected(config.error());

  WmaDecoder d;
  d.config_ = std::move(*config);
  const Config& c = d.config_;
  // sizes and imdcts_ share the index k, which stands for blocks of frame_len >> k samples.
  // decode_block refuses a k outside this range before using either.
  for (int k = 0; k < c.block_sizes; ++k) {
    d.config_.sizes.push_back(block_size_setup(c, k));
    d.imdcts_.emplace_back(static_cast<std::size_t>(c.frame_len >> k), 1.0f / 32768.0f);
  }
  if (c.use_noise_coding) {
    d.noise_table_ = noise_table(c.noise_mult);
    // Leaves carry the symbol 0..36; the gain step is symbol - 18.
    d.hgain_vlc_ = vlc::Vlc::from_codes(tables::kWmaHgainHuffbits, tables::kWmaHgainHuffcodes);
  }
  const auto pair = static_cast<std::size_t>(c.coef_vlc_pair);
  d.coef_vlcs_[0] = build_coef_vlc(tables::kCoefVlcs[2 * pair]);
  d.coef_vlcs_[1] = build_coef_vlc(tables::kCoefVlcs[2 * pair + 1]);
  // Just one of the two exponent codings is set up, and decode_exponents branches on the same
  // flag.
  if (c.use_exp_vlc) {
    d.exp_vlc_ = vlc::Vlc::from_codes(tables::kAacScalefactorBits, tables::kAacScalefactorCode);
  } else {
    d.init_lsp_tables();
  }
  d.allocate_buffers();
  return d;
}

void WmaDecoder::init_lsp_tables() {
  const int frame_len = config_.frame_len;
  lsp_cos_table_.resize(static_cast<std::size_t>(frame_len));
  for (int i = 0; i < frame_len; ++i) {
    lsp_cos_table_[static_cast<std::size_t>(i)] =
        2.0f * std::cos(kPiF / static_cast<float>(frame_len) * static_cast<float>(i));
  }
  for (int i = 0; i < 256; ++i) {
    // i is the biased exponent field of a float. The offset is 126 and not 127 because the
    // mantissa tables below work on the mantissa halved into the range 0.5 to 1.
    lsp_pow_e_[static_cast<std::size_t>(i)] = static_cast<float>(std::pow(2.0, -(i - 126) * 0.25));
  }
  // One entry more than the 128 steps, so that step 127 also has a right neighbour.
  std::array<double, 129> a{};
  for (int i = 0; i < 128; ++i)
    a[static_cast<std::size_t>(i)] = std::pow((128.0 + i) / 256.0, -0.25);
  a[128] = 1.0;
  for (std::size_t i = 0; i < 128; ++i) {
    // m1 + m2 * t is the straight line between neighbouring entries for t from 1 to 2: t = 1 gives
    // a[i], t = 2 gives a[i + 1].
    lsp_pow_m1_[i] = static_cast<float>(2 * a[i] - a[i + 1]);
    lsp_pow_m2_[i] = static_cast<float>(a[i + 1] - a[i]);
  }
}

// Every buffer the decoding path writes is sized here, so decoding allocates
// nothing.
void WmaDecoder::allocate_buffers() {
  reservoir_.assign(kReservoirBytes + kReservoirSlackBytes, 0);
  for (int ch = 0; ch < 2; ++ch) {
    exponents_[ch].assign(kMaxFrameLen, 0.0f);
    decoded_coefs_[ch].assign(kMaxFrameLen, 0.0f);
    coefs_[ch].assign(kMaxFrameLen, 0.0f);
    // Two frames long: the lower half is the frame being finished, the upper half the overlap into
    // the next one.
    frame_out_[ch].assign(2 * kMaxFrameLen, 0.0f);
  }
  transform_out_.assign(2 * kMaxFrameLen, 0.0f);
  output_.resize(config_.channels);
  prev_block_len_bits_ = block_len_bits_ = next_block_len_bits_ = config_.frame_len_bits;
  // decode_packet drops this many samples per channel from the start of the output, 4096 for
  // frames of 2048.
  samples_to_skip_ = 2 * static_cast<std::size_t>(config_.frame_len);
}

// Cuts the ties to earlier packets but keeps the configuration, the tables and the position in the
// noise table. With the reservoir empty, the next packet's leading bits, which finish a frame
// whose start is gone, are skipped, and two frames of output are dropped again.
void WmaDecoder::restart() {
  for (auto& f : frame_out_) std::fill(f.begin(), f.end(), 0.0f);
  exponents_initialized_ = {};
  reservoir_len_ = 0;
  reservoir_bit_offset_ = 0;
  samples_to_skip_ = 2 * static_cast<std::size_t>(config_.frame_len);
  end_of_stream_ = false;
  reset_block_lengths_ = true;
  prev_block_len_bits_ = block_len_bits_ = next_block_len_bits_ = config_.frame_len_bits;
}

// Both channels draw from one running position, so the order of the calls in reconstruct decides
// which coefficient gets which value.
float WmaDecoder::next_noise() {
  const float v = noise_table_[noise_index_];
  noise_index_ = (noise_index_ + 1) % kNoiseTableSize;
  return v;
}

// The result views output_, which the next call clears, so samples must be used or copied before
// then. Channels may come back empty, for instance while the first samples are dropped or when a
// packet merely extends an unfinished frame. Bytes beyond block_align are ignored.
std::expected<std::span<const std::vector<float>>, WmaError> WmaDecoder::decode_packet(
    std::span<const std::uint8_t> packet) {
  for (auto& out : output_) out.clear();
  const auto frame_len = static_cast<std::size_t>(config_.frame_len);

  if (packet.empty()) {
    // The last frame's overlap has no successor to be added to, so it is handed out as it stands.
    // The flag makes further empty packets return nothing until restart.
    if (!end_of_stream_) {
      end_of_stream_ = true;
      for (std::size_t ch = 0; ch < output_.size(); ++ch) {
        output_[ch].assign(frame_out_[ch].begin(),
                           frame_out_[ch].begin() + static_cast<std::ptrdiff_t>(frame_len));
      }
    }
  } else {
    if (packet.size() < config_.block_align) {
      return std::unexpected(WmaError::corrupt("packet smaller than block_align"));
    }
    const auto data = packet.first(config_.block_align);
    const std::size_t bytes = data.size();
    const std::size_t bits = 8 * bytes;
    if (!config_.use_bit_reservoir) {
      BitReader reader(data);
      if (auto r = decode_frame(reader); !r) return std::unexpected(r.error());
    } else {
      // The offset counts bits while byte_offset_bits is sized for bytes, hence 3 more: 10 becomes
      // 13.
      const auto offset_bits = static_cast<unsigned>(config_.byte_offset_bits + 3);
      BitReader reader(data);
      reader.get_bits(4);  // superframe index
      int nb_frames = static_cast<int>(reader.get_bits(4));
      // The count includes the frame that ends in this packet. Without its beginning that frame
      // cannot be decoded, so a count of 5 leaves 4 frames.
      if (reservoir_len_ == 0) nb_frames -= 1;
      bool stashed = false;
      if (nb_frames <= 0) {
        if (nb_frames < 0 || bits <= 16)
          return std::unexpected(WmaError::corrupt("nb_frames invalid"));
        // The whole packet belongs to a frame that ends in a later packet.
        if (reservoir_len_ + bytes - 1 > kReservoirBytes) {
          return std::unexpected(WmaError::corrupt("reservoir overflow"));
        }
        // Such a packet has no offset field, so the frame's data follows straight after the first
        // byte. reservoir_bit_offset_ stays, because the frame still starts where it did.
        std::copy(data.begin() + 1, data.end(),
                  reservoir_.begin() + static_cast<std::ptrdiff_t>(reservoir_len_));
        reservoir_len_ += bytes - 1;
        std::fill_n(reservoir_.begin() + static_cast<std::ptrdiff_t>(reservoir_len_),
                    kReservoirSlackBytes, 0);
        stashed = true;
      }
      if (!stashed) {
        const std::size_t bit_offset = reader.get_bits(offset_bits);
        if (bit_offset + 8 + offset_bits > bits) {
          return std::unexpected(WmaError::corrupt("invalid last frame bit offset"));
        }
        if (reservoir_len_ > 0) {
          // The frame begun in earlier packets ends bit_offset bits into this one.
          if (reservoir_len_ + (bit_offset + 7) / 8 > kReservoirBytes) {
            return std::unexpected(WmaError::corrupt("reservoir overflow"));
          }
          std::size_t at = reservoir_len_;
          for (std::size_t i = 0; i < bit_offset / 8; ++i) {
            reservoir_[at++] = static_cast<std::uint8_t>(reader.get_bits(8));
          }
          if (const auto rest = static_cast<unsigned>(bit_offset % 8); rest != 0) {
            // The leftover bits go to the top of the last byte, where the reader expects them
            // next: an offset of 21 bits makes two whole bytes and then 5 bits shifted left by 3.
            reservoir_[at++] = static_cast<std::uint8_t>(reader.get_bits(rest) << (8 - rest));
          }
          std::fill_n(reservoir_.begin() + static_cast<std::ptrdiff_t>(at), kReservoirSlackBytes,
                      0);
          // The end is set to the frame's last bit, so a damaged frame that reads too far gets
          // zeros and not stale reservoir contents.
          BitReader carried(reservoir_,
                            std::min(reservoir_.size() * 8, 8 * reservoir_len_ + bit_offset),
                            reservoir_bit_offset_);
          if (auto r = decode_frame(carried); !r) return std::unexpected(r.error());
          nb_frames -= 1;
        }
        // The first frame that begins in this packet follows the header and the carried bits.
        // Offset 21 with a 13-bit field gives 42, which is byte 5, bit 2.
        const std::size_t pos = bit_offset + 8 + offset_bits;
        if (pos >= kMaxBitReservoirBits || pos > bits) {
          return std::unexpected(WmaError::corrupt("bad reservoir position"));
        }
        // The first frame to begin in a packet sends all its block lengths anew. This must come
        // after the carried frame, which began earlier and still goes by the running lengths.
        reset_block_lengths_ = true;
        const std::size_t first_byte = pos / 8;
        BitReader frames(data.subspan(first_byte), (bytes - first_byte) * 8, pos % 8);
        for (int i = 0; i < nb_frames; ++i) {
          if (auto r = decode_frame(frames); !r) return std::unexpected(r.error());
        }
        // Keep the start of the frame that continues in the next packet.
        const std::size_t tail_bit = frames.position_bits() + 8 * first_byte;
        const std::size_t tail_byte = tail_bit / 8;
        // The reader's position moves on past the end of its data, so frames that overran the
        // packet show up here as a tail beyond it.
        if (tail_byte > bytes || bytes - tail_byte > kReservoirBytes) {
          return std::unexpected(WmaError::corrupt("invalid reservoir tail length"));
        }
        // A tail starting at bit 8003 is kept from byte 1000 on, with 3 bits to skip when the
        // frame is resumed. The old reservoir contents may be overwritten, since the carried frame
        // is already decoded.
        reservoir_bit_offset_ = tail_bit % 8;
        reservoir_len_ = bytes - tail_byte;
        std::copy(data.begin() + static_cast<std::ptrdiff_t>(tail_byte), data.end(),
                  reservoir_.begin());
      }
    }
  }

  if (samples_to_skip_ != 0 && !output_.empty() && !output_[0].empty()) {
    // The skip may stretch over several packets: with 4096 left, a packet of one 2048-sample frame
    // yields nothing and leaves 2048 to drop.
    const std::size_t m = std::min(samples_to_skip_, output_[0].size());
    for (auto& out : output_)
      out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(std::min(m, out.size())));
    samples_to_skip_ -= m;
  }
  return std::span<const std::vector<float>>(output_);
}

// Decodes blocks until they fill the frame, then appends it to output_, so the frames of one
// packet line up behind each other.
std::expected<void, WmaError> WmaDecoder::decode_frame(BitReader& reader) {
  block_num_ = 0;
  block_pos_ = 0;
  for (;;) {
    auto done = decode_block(reader);
    if (!done) return std::unexpected(done.error());
    if (*done) break;
  }
  const auto frame_len = static_cast<std::ptrdiff_t>(config_.frame_len);
  for (std::size_t ch = 0; ch < output_.size(); ++ch) {
    auto& f = frame_out_[ch];
    output_[ch].insert(output_[ch].end(), f.begin(), f.begin() + frame_len);
    // The upper half becomes the base onto which the next frame's first blocks are added, and the
    // space behind it is cleared for their own overlap.
    std::copy(f.begin() + frame_len, f.begin() + 2 * frame_len, f.begin());
    std::fill(f.begin() + frame_len, f.begin() + 2 * frame_len, 0.0f);
  }
  return {};
}

// Returns true once the block completes its frame. The fields have to be read in exactly this
// order, because earlier ones decide whether later ones are present and how long they are: the
// high band flags, for example, reduce the number of coefficients.
std::expected<bool, WmaError> WmaDecoder::decode_block(BitReader& reader) {
  const Config& c = config_;
  const int channels = static_cast<int>(c.channels);
  if (auto lengths = read_block_lengths(reader); !lengths) return std::unexpected(lengths.error());
  const int k = c.frame_len_bits - block_len_bits_;
  if (k < 0 || k >= c.block_sizes)
    return std::unexpected(WmaError::corrupt("block_len_bits invalid"));
  const int n = 1 << block_len_bits_;
  // Keeps finish_block's writes inside the two frames of frame_out_.
  if (block_pos_ + n > c.frame_len) return std::unexpected(WmaError::corrupt("frame_len overflow"));

  ms_stereo_ = channels == 2 && reader.get_bit();
  bool any_coded = false;
  for (int ch = 0; ch < channels; ++ch) {
    channel_coded_[ch] = reader.get_bit();
    any_coded = any_coded || channel_coded_[ch];
  }
  // A silent block still has to be windowed and counted, or the previous block's overlap would not
  // fade out and the frame would never fill up.
  if (!any_coded) return finish_block(k, n);

  const auto total_gain = read_total_gain(reader);
  if (!total_gain) return std::unexpected(total_gain.error());

  const BlockSizeSetup& size = c.sizes[static_cast<std::size_t>(k)];
  std::array<int, 2> coef_count{};
  for (int ch = 0; ch < channels; ++ch) coef_count[ch] = size.coefs_end - c.coefs_start;
  if (c.use_noise_coding) read_high_bands(reader, size, coef_count);

  // A block as long as the frame always brings its exponents; a shorter one may reuse the
  // channel's last set, whose block size is remembered below.
  const bool exponents_follow = block_len_bits_ != c.frame_len_bits ? reader.get_bit() : true;
  if (exponents_follow) {
    for (int ch = 0; ch < channels; ++ch) {
      if (!channel_coded_[ch]) continue;
      if (auto r = decode_exponents(reader, ch, k, n); !r) return std::unexpected(r.error());
      exponents_size_index_[ch] = k;
      exponents_initialized_[ch] = true;
    }
  }
  for (int ch = 0; ch < channels; ++ch) {
    // There may be nothing to reuse yet, as after restart or when the channel was silent in the
    // block that sent exponents.
    if (channel_coded_[ch] && !exponents_initialized_[ch]) {
      return std::unexpected(WmaError::corrupt("exponents not initialized"));
    }
  }

  const unsigned escape_bits = escape_level_bits(*total_gain);
  for (int ch = 0; ch < channels; ++ch) {
    if (channel_coded_[ch]) {
      if (auto r = read_coefficients(reader, ch, n, coef_count[ch], escape_bits); !r) {
        return std::unexpected(r.error());
      }
    }
    // Applies after a silent channel as well, since the alignment belongs to the stream and not to
    // the coefficients.
    if (c.version == 1 && channels == 2) reader.align_to_byte();
  }
  for (int ch = 0; ch < channels; ++ch) {
    if (channel_coded_[ch]) reconstruct(ch, k, n, *total_gain, coef_count[ch]);
  }
  // With no side signal there is nothing to undo: finish_block then gives channel 1 the same
  // transform output as channel 0.
  if (ms_stereo_ && channel_coded_[1]) undo_mid_side(n);
  return finish_block(k, n);
}

// The window slopes depend on both neighbours, so each block needs three lengths. After a reset
// all three are read; otherwise the known ones move up and just the next is read. Five block sizes
// take 3 bits, and the values 5 to 7 are refused.
std::expected<void, WmaError> WmaDecoder::read_block_lengths(BitReader& reader) {
  const Config& c = config_;
  if (!c.use_variable_block_len) {
    prev_block_len_bits_ = block_len_bits_ = next_block_len_bits_ = c.frame_len_bits;
    return {};
  }
  const unsigned nbits =
      c.block_sizes == 1 ? 1u : static_cast<unsigned>(std::bit_width(unsigned(c.block_sizes - 1)));
  if (reset_block_lengths_) {
    reset_block_lengths_ = false;
    const auto prev = static_cast<int>(reader.get_bits(nbits));
    if (prev >= c.block_sizes) {
      return std::unexpected(WmaError::corrupt("prev_block_len_bits out of range"));
    }
    // The field counts halvings of the frame: 2 with 2048-sample frames gives 11 - 2 = 9, a block
    // of 512.
    prev_block_len_bits_ = c.frame_len_bits - prev;
    const auto cur = static_cast<int>(reader.get_bits(nbits));
    if (cur >= c.block_sizes) {
      return std::unexpected(WmaError::corrupt("block_len_bits out of range"));
    }
    block_len_bits_ = c.frame_len_bits - cur;
  } else {
    prev_block_len_bits_ = block_len_bits_;
    block_len_bits_ = next_block_len_bits_;
  }
  const auto next = static_cast<int>(reader.get_bits(nbits));
  if (next >= c.block_sizes) {
    return std::unexpected(WmaError::corrupt("next_block_len_bits out of range"));
  }
  next_block_len_bits_ = c.frame_len_bits - next;
  return {};
}

// Which high bands of each coded channel carry noise instead of
// coefficients, and their gains; coded noise bands leave the coefficient
// count.
void WmaDecoder::read_high_bands(BitReader& reader, const BlockSizeSetup& size,
                                 std::array<int, 2>& coef_count) {
  const int channels = static_cast<int>(config_.channels);
  // The flags of all channels come before the first gain, so the two loops cannot be merged.
  for (int ch = 0; ch < channels; ++ch) {
    if (!channel_coded_[ch]) continue;
    for (std::size_t i = 0; i < size.high_band_sizes.size(); ++i) {
      high_band_coded_[ch][i] = reader.get_bit();
      if (high_band_coded_[ch][i]) coef_count[ch] -= size.high_band_sizes[i];
    }
  }
  for (int ch = 0; ch < channels; ++ch) {
    if (!channel_coded_[ch]) continue;
    bool have_value = false;
    int value = 0;
    for (std::size_t i = 0; i < size.high_band_sizes.size(); ++i) {
      if (!high_band_coded_[ch][i]) continue;
      if (!have_value) {
        // The first gain is absolute, from -19 to 108. Later ones are differences to the previous
        // noise band, and bands with coefficients in between do not count.
        value = static_cast<int>(reader.get_bits(7)) - 19;
        have_value = true;
      } else {
        value += hgain_vlc_.read(reader) - kHgainSymbolOffset;
      }
      high_band_values_[ch][i] = value;
    }
  }
}

// Run-length coded spectral levels of one channel into decoded_coefs_.
std::expected<void, WmaError> WmaDecoder::read_coefficients(BitReader& reader, int ch, int n,
                                                            int coef_count, unsigned escape_bits) {
  const CoefVlc& code = coef_vlcs_[ch == 1 && ms_stereo_ ? 1 : 0];
  auto& decoded = decoded_coefs_[ch];
  std::fill_n(decoded.begin(), n, 0.0f);
  int offset = 0;
  // The block may end without an end symbol once the count is reached. An invalid symbol stops it
  // the same way, and the remaining levels stay zero.
  while (offset < coef_count) {
    const std::int32_t s = code.tree.read(reader);
    if (s == 1 || s < 0 || static_cast<std::size_t>(s) >= code.run.size()) break;
    float level;
    if (s == 0) {
      // After an escape the level comes first and then the run, both as plain bits; the sign bit
      // follows in either case.
      level = static_cast<float>(reader.get_bits(escape_bits));
      offset += static_cast<int>(reader.get_bits(static_cast<unsigned>(config_.frame_len_bits)));
    } else {
      offset += code.run[static_cast<std::size_t>(s)];
      level = code.level[static_cast<std::size_t>(s)];
    }
    // A run can lead past the block before the check below sees it. n is a power of two, so the
    // mask keeps the write inside: with n = 128, offset 130 lands on 2 and the block is then
    // refused.
    decoded[static_cast<std::size_t>(offset & (n - 1))] = reader.get_bit() ? level : -level;
    ++offset;
  }
  if (offset > coef_count) return std::unexpected(WmaError::corrupt("spectral RLE overflow"));
  return {};
}

void WmaDecoder::undo_mid_side(int n) {
  // A silent middle channel counts as zeros, not as the previous block's coefficients. Marking it
  // coded makes finish_block transform the result, since both outputs now carry the side signal.
  if (!channel_coded_[0]) {
    std::fill_n(coefs_[0].begin(), n, 0.0f);
    channel_coded_[0] = true;
  }
  for (int i = 0; i < n; ++i) {
    const float a = coefs_[0][i];
    const float b = coefs_[1][i];
    coefs_[0][i] = a + b;
    coefs_[1][i] = a - b;
  }
}

std::expected<void, WmaError> WmaDecoder::decode_exponents(BitReader& reader, int ch, int k,
                                                           int n) {
  const Config& c = config_;
  auto& exps = exponents_[ch];
  if (c.use_exp_vlc) {
    const auto& bands = c.sizes[static_cast<std::size_t>(k)].exponent_bands;
    std::size_t band = 0;
    int pos = 0;
    int last;
    float max_value;
    if (c.version == 1) {
      // The first exponent is absolute, from 10 to 41, and covers band 0; version 2 instead codes
      // every band as a difference, starting from 36.
      last = static_cast<int>(reader.get_bits(5)) + 10;
      max_value = tables::kPowTab[static_cast<std::size_t>(last + 60)];
      std::fill_n(exps.begin(), bands[0], max_value);
      pos = bands[0];
      band = 1;
    } else {
      last = 36;
      max_value = 0.0f;
    }
    while (pos < n && band < bands.size()) {
      // Table index and symbol both carry an offset of 60, so symbol 60 means no change: 36 + 60
      // reads entry 96 and leaves last at 36.
      const int i = last + exp_vlc_.read(reader);
      if (i < 0 || i > 155) return std::unexpected(WmaError::corrupt("exponent out of range"));
      const float v = tables::kPowTab[static_cast<std::size_t>(i)];
      std::fill_n(exps.begin() + pos, bands[band], v);
      pos += bands[band++];
      last = i - 60;
      max_value = std::max(max_value, v);
    }
    max_exponent_[ch] = max_value;
    return {};
  }
  std::array<float, 10> lsp{};
  for (std::size_t r = 0; r < 10; ++r) {
    // Widths of 3, seven times 4, and twice 3 make 37 bits per set.
    const unsigned width = (r == 0 || r >= 8) ? 3 : 4;
    lsp[r] = tables::kWmaLspCodebook[r][reader.get_bits(width)];
  }
  float max_value = 0.0f;
  for (int i = 0; i < n; ++i) {
    const float w = lsp_cos_table_[static_cast<std::size_t>(i)];
    float q = 0.5f, p = 0.5f;
    // q gathers the even-numbered LSP values and p the odd-numbered ones; v combines their
    // squares, and its inverse fourth root is the exponent.
    for (std::size_t r = 0; r < 10; r += 2) {
      q *= w - lsp[r];
      p *= w - lsp[r + 1];
    }
    const float v = q * q * (2.0f + w) + p * p * (2.0f - w);
    // v^(-1/4) from the float's exponent and the top of its mantissa.
    const auto u = std::bit_cast<std::uint32_t>(v);
    const std::uint32_t m = (u >> 16) & 0x7F;
    // The low 16 mantissa bits become a float from 1 up to 2, the position between table entries m
    // and m + 1. For v = 16 the exponent field is 131, m is 0 and t is 1, which gives 2^-1.25 *
    // 2^0.25 = 0.5.
    const float t = std::bit_cast<float>(((u & 0xFFFF) << 7) | 0x3F800000u);
    const float e = lsp_pow_e_[(u >> 23) & 0xFF] * (lsp_pow_m1_[m] + lsp_pow_m2_[m] * t);
    exps[static_cast<std::size_t>(i)] = e;
    max_value = std::max(max_value, e);
  }
  max_exponent_[ch] = max_value;
  return {};
}

void WmaDecoder::reconstruct(int ch, int k, int n, int total_gain, int coef_count) {
  const Config& c = config_;
  const BlockSizeSetup& size = c.sizes[static_cast<std::size_t>(k)];
  const int e = exponents_size_index_[ch];
  const auto& exps = exponents_[ch];
  // Exponents may come from a block of another size: map index i of this
  // block onto theirs.
  auto exp_at = [&](int x) { return exps[static_cast<std::size_t>(std::clamp(x, 0, 2047))]; };
  // With k = 2 and exponents from a full frame (e = 0), index 10 reads entry 40; with k = 0 and e
  // = 1 it reads entry 5.
  auto scaled = [&](int i) { return (i << k) >> e; };
  auto& coefs = coefs_[ch];
  const auto& decoded = decoded_coefs_[ch];
  const int half = n >> 1;
  float norm = 1.0f / static_cast<float>(half);
  if (c.version == 1) norm *= std::sqrt(static_cast<float>(half));
  // total_gain is in decibels, so 20 means a factor of 10. Dividing by the largest exponent makes
  // the gain apply to the loudest band.
  const float mult =
      static_cast<float>(std::pow(10.0, total_gain * 0.05) / max_exponent_[ch]) * norm;
  coef_count = std::max(coef_count, 0);

  if (!c.use_noise_coding) {
    std::fill_n(coefs.begin(), c.coefs_start, 0.0f);
    for (int i = 0; i < coef_count; ++i) {
      coefs[static_cast<std::size_t>(c.coefs_start + i)] = decoded[i] * exp_at(scaled(i)) * mult;
    }
    std::fill(coefs.begin() + c.coefs_start + coef_count, coefs.begin() + n, 0.0f);
    return;
  }

  // Runs for version 1 alone, as coefs_start is 0 in version 2.
  for (int i = 0; i < c.coefs_start; ++i) coefs[i] = next_noise() * exp_at(scaled(i)) * mult;

  const auto& hb_sizes = size.high_band_sizes;
  std::array<float, 25> power{};
  std::size_t last_coded = 0;
  // x follows the position in the exponents' own scale and must also advance over bands that are
  // not noise-coded.
  int x = scaled(size.high_band_start);
  for (std::size_t j = 0; j < hb_sizes.size(); ++j) {
    const int m = hb_sizes[j];
    if (high_band_coded_[ch][j]) {
      float sum = 0.0f;
      for (int t = 0; t < m; ++t) {
        const float v = exp_at(x + scaled(t));
        sum += v * v;
      }
      // The mean squared exponent of the band; the last noise band serves as the reference for the
      // others below.
      power[j] = sum / static_cast<float>(m);
      last_coded = j;
    }
    x += scaled(m);
  }

  int pos = c.coefs_start;
  // d counts decoded levels apart from pos, because noise bands take up room in the spectrum but
  // have no levels in the stream.
  std::size_t d = 0;
  x = scaled(c.coefs_start);
  auto plain_region = [&](int m) {
    for (int t = 0; t < m; ++t) {
      const float dv = d < static_cast<std::size_t>(n) ? decoded[d] : 0.0f;
      ++d;
      // Noise is added to every level, zeros included, so gaps in the coded spectrum are not left
      // silent.
      coefs[static_cast<std::size_t>(pos++)] = (dv + next_noise()) * exp_at(x + scaled(t)) * mult;
    }
    x += scaled(m);
  };
  plain_region(std::max(size.high_band_start - c.coefs_start, 0));
  for (std::size_t j = 0; j < hb_sizes.size(); ++j) {
    const int m = hb_sizes[j];
    if (!high_band_coded_[ch][j]) {
      plain_region(m);
      continue;
    }
    // The gain sent for the band replaces total_gain here. For the last noise band the power ratio
    // is 1; the others are scaled by their exponents relative to it.
    const float mult1 = std::sqrt(power[j] / power[last_coded]) *
                        static_cast<float>(std::pow(10.0, high_band_values_[ch][j] * 0.05)) /
                        (max_exponent_[ch] * c.noise_mult) * norm;
    for (int t = 0; t < m; ++t) {
      coefs[static_cast<std::size_t>(pos++)] = next_noise() * exp_at(x + scaled(t)) * mult1;
    }
    x += scaled(m);
  }
  // x now lies just past the last band, so this steps back by one coefficient of this block, 4
  // entries when k = 2 and e = 0, and extends that exponent to the block's end.
  const float tail_exp = exp_at(x + ((-(1 << k)) >> e));
  for (int i = size.coefs_end; i < n; ++i)
    coefs[static_cast<std::size_t>(i)] = next_noise() * mult * tail_exp;
}

bool WmaDecoder::finish_block(int k, int n) {
  const Config& c = config_;
  const auto& window = c.sizes[static_cast<std::size_t>(k)].window;
  for (std::size_t ch = 0; ch < c.channels; ++ch) {
    // The 2n transform samples are centred on the block's share of the frame: for n = 512 at
    // position 1536 of 2048 they start at 1024 + 1536 - 256 = 2304.
    float* out = frame_out_[ch].data() + c.frame_len / 2 + block_pos_ - n / 2;
    const float* y = transform_out_.data();
    // Channel 0 must come first: a silent side channel finds channel 0's samples still in
    // transform_out_ and takes them over, so both channels sound the same.
    if (channel_coded_[ch]) {
      imdcts_[static_cast<std::size_t>(k)].process(
          std::span<const float>(coefs_[ch]).first(static_cast<std::size_t>(n)), transform_out_);
    } else if (!(ch == 1 && ms_stereo_)) {
      std::fill(transform_out_.begin(), transform_out_.end(), 0.0f);
    }
    if (block_len_bits_ <= prev_block_len_bits_) {
      for (int i = 0; i < n; ++i) out[i] += y[i] * window[static_cast<std::size_t>(i)];
    } else {
      const int p = 1 << prev_block_len_bits_;
      // After a shorter block the fade-in is as short as that block. With n = 2048 and p = 512,
      // the first 768 samples are left out, 512 are faded in and added, and 768 are copied, as the
      // previous block does not reach them.
      const int h = (n - p) / 2;
      const auto& wp =
          c.sizes[static_cast<std::size_t>(c.frame_len_bits - prev_block_len_bits_)].window;
      for (int i = 0; i < p; ++i) out[h + i] += y[h + i] * wp[static_cast<std::size_t>(i)];
      for (int i = 0; i < h; ++i) out[h + p + i] = y[h + p + i];
    }
    // The second half is assigned and not added, since the next block has yet to add its part.
    // Before a shorter block it stays flat for h samples, fades over q and is zero for the last h.
    if (block_len_bits_ <= next_block_len_bits_) {
      for (int i = 0; i < n; ++i)
        out[n + i] = y[n + i] * window[static_cast<std::size_t>(n - 1 - i)];
    } else {
      const int q = 1 << next_block_len_bits_;
      const int h = (n - q) / 2;
      const auto& wq =
          c.sizes[static_cast<std::size_t>(c.frame_len_bits - next_block_len_bits_)].window;
      for (int i = 0; i < h; ++i) out[n + i] = y[n + i];
      for (int i = 0; i < q; ++i)
        out[n + h + i] = y[n + h + i] * wq[static_cast<std::size_t>(q - 1 - i)];
      for (int i = 0; i < h; ++i) out[n + h + q + i] = 0.0f;
    }
  }
  ++block_num_;
  block_pos_ += n;
  return block_pos_ >= c.frame_len;
}

}  // namespace qv::wma::decoder
