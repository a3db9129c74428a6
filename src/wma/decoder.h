// WMA version 1 and 2 decoder (codec tags 0x0160 and 0x0161), mono or
// stereo, up to 50000 Hz, into 32-bit float samples, one list per channel.
//
// Created from the stream format the ASF reader returns and fed its media
// objects in order, each one block alignment long; an empty packet at the
// end releases the last half frame. A decoder is used by one thread at a
// time; every buffer and table is made at creation.
//
//   auto dec = WmaDecoder::create(params);
//   for (auto& p : file.packets) consume(*dec->decode_packet(p));
//   consume(*dec->decode_packet({}));
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "wma/bitstream.h"
#include "wma/coef_vlc.h"
#include "wma/error.h"
#include "wma/imdct.h"
#include "wma/vlc.h"

namespace qv::wma::decoder {

using error::WmaError;

struct StreamParams {
  std::vector<std::uint8_t> extra_data;
  std::uint32_t channels = 0;
  std::uint32_t sample_rate_hz = 0;
  std::uint32_t bit_rate = 0;
  std::uint32_t block_align = 0;
  std::uint16_t codec_tag = 0;
};

inline constexpr std::size_t kMaxBlockSizes = 5;
inline constexpr std::size_t kMaxFrameLen = 2048;
inline constexpr std::size_t kReservoirBytes = 32768;
inline constexpr std::size_t kNoiseTableSize = 8192;

// Per block size index k (0 = the longest block).
struct BlockSizeSetup {
  std::vector<std::uint16_t> exponent_bands;
  int coefs_end = 0;
  int high_band_start = 0;
  std::vector<std::uint16_t> high_band_sizes;
  std::vector<float> window;
};

// Fixed at creation.
struct Config {
  int version = 0;
  std::uint32_t channels = 0;
  std::uint32_t sample_rate_hz = 0;
  std::uint32_t block_align = 0;
  bool use_exp_vlc = false;
  bool use_bit_reservoir = false;
  bool use_variable_block_len = false;
  bool use_noise_coding = false;
  int frame_len_bits = 0;
  int frame_len = 0;
  int block_sizes = 0;
  int byte_offset_bits = 0;
  int coefs_start = 0;
  float noise_mult = 0;
  float high_freq = 0;
  int coef_vlc_pair = 0;  // 0: tables (0, 1); 1: (2, 3); 2: (4, 5)
  std::vector<BlockSizeSetup> sizes;
};

class WmaDecoder {
 public:
  static std::expected<WmaDecoder, WmaError> create(const StreamParams& params);

  // One media object, or an empty span at the end of the stream. The lists
  // stay valid until the next call. A failure leaves the running state as the
  // failing step left it; the next packet decodes from there.
  std::expected<std::span<const std::vector<float>>, WmaError> decode_packet(
      std::span<const std::uint8_t> packet);

  // Back to the state after creation for decoding from another packet (after
  // a seek); the tables, noise position and exponents are kept.
  void restart();

  const Config& config() const { return config_; }

 private:
  WmaDecoder() = default;
  void init_lsp_tables();
  void allocate_buffers();

  std::expected<void, WmaError> decode_frame(bitstream::BitReader& reader);
  std::expected<bool, WmaError> decode_block(bitstream::BitReader& reader);
  std::expected<void, WmaError> read_block_lengths(bitstream::BitReader& reader);
  void read_high_bands(bitstream::BitReader& reader, const BlockSizeSetup& size,
                       std::array<int, 2>& coef_count);
  std::expected<void, WmaError> read_coefficients(bitstream::BitReader& reader, int ch, int n,
                                                  int coef_count, unsigned escape_bits);
  void undo_mid_side(int n);
  std::expected<void, WmaError> decode_exponents(bitstream::BitReader& reader, int ch, int k,
                                                 int n);
  void reconstruct(int ch, int k, int n, int total_gain, int coef_count);
  bool finish_block(int k, int n);
  float next_noise();

  Config config_;
  std::array<CoefVlc, 2> coef_vlcs_;
  vlc::Vlc exp_vlc_;
  vlc::Vlc hgain_vlc_;
  std::vector<imdct::Imdct> imdcts_;
  std::vector<float> lsp_cos_table_;
  std::array<float, 256> lsp_pow_e_{};
  std::array<float, 128> lsp_pow_m1_{};
  std::array<float, 128> lsp_pow_m2_{};
  std::vector<float> noise_table_;

  std::vector<std::uint8_t> reservoir_;  // kReservoirBytes plus 8 zero bytes of slack
  std::size_t reservoir_len_ = 0;
  std::size_t reservoir_bit_offset_ = 0;
  bool reset_block_lengths_ = true;
  int prev_block_len_bits_ = 0;
  int block_len_bits_ = 0;
  int next_block_len_bits_ = 0;
  int block_num_ = 0;
  int block_pos_ = 0;
  bool ms_stereo_ = false;
  std::array<bool, 2> channel_coded_{};
  std::array<bool, 2> exponents_initialized_{};
  std::array<std::vector<float>, 2> exponents_;
  std::array<int, 2> exponents_size_index_{};
  std::array<float, 2> max_exponent_{1.0f, 1.0f};
  std::array<std::array<bool, 25>, 2> high_band_coded_{};
  std::array<std::array<int, 25>, 2> high_band_values_{};
  std::array<std::vector<float>, 2> decoded_coefs_;
  std::array<std::vector<float>, 2> coefs_;
  std::vector<float> transform_out_;
  std::array<std::vector<float>, 2> frame_out_;
  std::size_t noise_index_ = 0;
  std::vector<std::vector<float>> output_;
  std::size_t samples_to_skip_ = 0;
  bool end_of_stream_ = false;
};

}  // namespace qv::wma::decoder
