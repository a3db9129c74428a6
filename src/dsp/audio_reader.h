// Turns one audio file into a stream of interleaved 32-bit float samples.
//
//   auto reader = qv::dsp::AudioReader::open(path);
//   if (!reader) log(user_text(reader.error()));
//   auto at = reader->seek_to_time(12.5);  // the frame the next read starts at, if any
//   for (auto block = reader->read(); !block.empty(); block = reader->read()) ...
//
// The container is probed by FFmpeg with the file's extension as a hint; files
// ending in .wma or .asf are kept for our own WMA decoder and never reach FFmpeg.
// A reader is used by one thread at a time; every call blocks on file I/O and
// decoding, so keep it off the render thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::dsp {

enum class AudioReaderError {
  failed_to_open_file,
  failed_to_get_extension,
  failed_to_get_codec_info,
  unsupported_format,
  no_audio_track,
};

// "could not open file", … — the texts callers put into their logs.
std::string_view user_text(AudioReaderError error);
// "FailedToOpenFile", … — the variant names, for diagnostics.
std::string_view debug_text(AudioReaderError error);

// The part of the file name after its last dot, as written; none when the
// name has no dot or its only dot comes first (".hidden").
std::optional<std::string> file_extension(const std::filesystem::path& path);

// FFmpeg's AVCodecID of the decoded track, kept as a plain int so that callers
// need no FFmpeg headers.
using CodecId = int;

class AudioReader {
 public:
  // Opens `path` (raw bytes on Linux, so any file name works) and records the
  // stream's properties. The extension chooses the route: none, or one that is
  // not UTF-8, fails before anything is decoded.
  static std::expected<AudioReader, AudioReaderError> open(const std::filesystem::path& path);

  AudioReader(AudioReader&&) noexcept;
  AudioReader& operator=(AudioReader&&) noexcept;
  ~AudioReader();

  // The next decoded packet as interleaved samples (frames × channels values),
  // valid until the next call on this reader; empty at the end of the stream.
  // A packet that fails to decode is skipped with a warning; a read error ends
  // the stream with a warning. After the end, a further call asks the file
  // again, so callers stop at the first empty block.
  std::span<const float> read();

  // Positions the reader so that the next read starts at, or just before,
  // `seconds`, and says where: the file frame (at the file's rate, counted
  // from the stream's start) of the first sample the next read returns. A
  // caller that wants the exact position drops the frames from there to
  // its target. None when nothing of the stream lies at or after `seconds`.
  // Not-a-number, infinite and negative times mean 0. A seek the container
  // refuses, or that lands on a frame without a time, is logged and done by
  // decoding from the start instead, never left at a wrong position; when
  // the file cannot be opened again for that, the error: the reader stands
  // at an unknown place and is of no further use.
  std::expected<std::optional<std::uint64_t>, AudioReaderError> seek_to_time(double seconds);

  std::uint32_t channels() const { return channels_; }
  std::uint32_t sample_rate() const { return sample_rate_; }
  // The coded sample width, else the sample width, else 16.
  std::uint32_t bits_per_sample() const { return bits_per_sample_; }
  CodecId codec() const { return codec_; }
  const std::filesystem::path& path() const { return path_; }

  // The codecs whose seek decodes forward from the start of the file, because
  // their containers carry no reliable packet index.
  static bool is_adpcm(CodecId codec);

  struct Opened;  // decoding state of one opened file: FFmpeg's or our WMA decoder's

 private:
  AudioReader(std::filesystem::path path, std::unique_ptr<Opened> opened);
  std::expected<std::optional<std::uint64_t>, AudioReaderError> seek_by_decoding(double seconds);
  void reset_decoder();
  bool convert_frame();
  std::span<const float> read_wma();

  std::filesystem::path path_;
  std::unique_ptr<Opened> opened_;
  std::vector<float> samples_;
  bool pending_ = false;  // samples_ holds the rest of a decode-forward seek
  // After a container seek: frames that end at or before this time (in the
  // stream's time base) are dropped, since demuxers such as Ogg land on a
  // page that may start several packets early.
  std::optional<std::int64_t> skip_before_;
  // Start (in the stream's time base) of the frame the last read returned.
  std::optional<std::int64_t> last_frame_start_;
  std::uint32_t channels_ = 0;
  std::uint32_t sample_rate_ = 0;
  std::uint32_t bits_per_sample_ = 16;
  CodecId codec_ = 0;
};

}  // namespace qv::dsp
