// WMA files for the audio file reader: reads an ASF file through a
// ByteSource and hands out a format reader (packets with timestamps, seeking)
// and an audio decoder (packets to float planes), shaped like the decoding
// framework's own pair so that the reader drives them the same way.
//
//   auto pair = qv::wma::adapter::open(std::move(file_source));
//   auto& [reader, decoder] = *pair;
//   while (auto packet = reader.next_packet()) use(decoder.decode(*packet));
//
// The stream's parameters are checked before any data packet is read. Open
// then reads the data packets once, keeping of each media object only where
// it starts and its superframe header: with the bit reservoir a packet may
// carry up to 15 frames, so timestamps, the track length and seeking count
// the samples each packet really yields, and a seek lands exactly on its
// target by discarding decoded samples before it. Playing reads the packets
// again as it goes; memory stays at one packet and a few media objects
// whatever the file's length.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "wma/asf.h"
#include "wma/decoder.h"
#include "wma/error.h"

namespace qv::wma::adapter {

using error::WmaError;

enum class Channels { front_left, front_left_right };

struct CodecParams {
  std::uint16_t codec_tag = 0;  // 0x0160 (WMA v1) or 0x0161 (WMA v2)
  std::uint32_t sample_rate_hz = 0;
  std::uint32_t bits_per_sample = 16;
  Channels channels = Channels::front_left;
  std::optional<std::vector<std::uint8_t>> extra_data;  // absent when empty
};

struct TimeBase {
  std::uint32_t numerator = 1;
  std::uint32_t denominator = 1;
};

struct Track {
  std::uint32_t id = 0;
  CodecParams params;
  std::uint64_t frames = 0;           // samples per channel the packets yield in all
  std::optional<TimeBase> time_base;  // 1 / sample rate; absent for a rate of 0
};

struct Packet {
  std::vector<std::uint8_t> data;  // empty: end of stream
  std::uint64_t timestamp = 0;     // in samples per channel
  std::uint64_t duration = 0;
  std::uint32_t track_id = 0;
  // Samples to drop from the decoded output from here on, so that a seek
  // lands exactly on its target.
  std::uint64_t discard_frames = 0;
};

struct SeekResult {
  std::uint64_t required_timestamp = 0;
  std::uint64_t actual_timestamp = 0;
  std::uint32_t track_id = 0;
};

struct FormatDescription {
  std::string_view short_name;
  std::string_view long_name;
  std::uint32_t id;
};

class AsfFormatReader {
 public:
  static constexpr FormatDescription kDescription = {"asf", "Advanced Systems Format (WMA)",
                                                     0xE1736620};

  const Track& track() const { return track_; }

  // The next packet: each media object in turn, then one empty packet at the
  // end timestamp, then nothing.
  std::optional<Packet> next_packet();

  // target in samples; negative means 0. Never fails; a target at or past
  // the end leaves only the end-of-stream packet.
  SeekResult seek_to_timestamp(std::int64_t target);
  // seconds at the track's rate (44100 when it has none); negative means 0.
  SeekResult seek_to_time(double seconds);

  // Why the packets ended early (the file could not be read again, or
  // changed since open); none while all is well.
  const std::optional<WmaError>& failure() const { return failure_; }

 private:
  friend std::expected<std::pair<AsfFormatReader, class WmaAudioDecoder>, WmaError> open(
      std::shared_ptr<asf::ByteSource> source);

  std::shared_ptr<asf::ByteSource> source_;
  asf::Layout layout_;
  // Reads on from the packet the next media object starts in; rebuilt after
  // a seek.
  std::optional<asf::ObjectReader> objects_;
  std::optional<WmaError> failure_;
  Track track_;
  std::vector<asf::ObjectStart> starts_;   // per packet (media object)
  std::vector<std::uint64_t> timestamps_;  // per packet, plus the end
  // Per packet: where the decoder's output starts after a restart there, or
  // none when a restart there yields nothing (a packet wholly inside a frame).
  std::vector<std::optional<std::uint64_t>> restart_starts_;
  std::uint64_t frame_len_ = 0;
  std::size_t next_index_ = 0;
  std::uint64_t pending_discard_ = 0;
  bool end_reported_ = false;
};

// Planes of 32-bit float samples, one per channel.
struct AudioBuffer {
  std::vector<std::vector<float>> planes;
  std::size_t frames = 0;
  std::uint32_t sample_rate_hz = 0;
};

enum class DecodeError { not_asf, no_audio_stream, unsupported_variant, decode_error };
std::string_view user_text(DecodeError e);

class WmaAudioDecoder {
 public:
  static constexpr std::string_view kShortName = "wma";
  static constexpr std::string_view kLongName = "Windows Media Audio (Standard v1/v2)";

  // Restarts the decoder for packets from a new position (after a seek).
  void reset();
  const CodecParams& codec_params() const { return params_; }
  // The buffer stays valid until the next call; a failure leaves it empty.
  std::expected<const AudioBuffer*, DecodeError> decode(const Packet& packet);
  const AudioBuffer& last_decoded() const { return buffer_; }

 private:
  friend std::expected<std::pair<AsfFormatReader, WmaAudioDecoder>, WmaError> open(
      std::shared_ptr<asf::ByteSource> source);
  WmaAudioDecoder(CodecParams params, decoder::WmaDecoder decoder, std::size_t frame_len);

  CodecParams params_;
  decoder::WmaDecoder decoder_;
  AudioBuffer buffer_;
  std::uint64_t discard_frames_ = 0;
};

// Errors are the reader's and the decoder's: a file whose sizes cannot be
// true fails before anything is allocated for them.
std::expected<std::pair<AsfFormatReader, WmaAudioDecoder>, WmaError> open(
    std::shared_ptr<asf::ByteSource> source);
// A file held in memory (tests).
std::expected<std::pair<AsfFormatReader, WmaAudioDecoder>, WmaError> open(
    std::vector<std::uint8_t> bytes);

}  // namespace qv::wma::adapter
