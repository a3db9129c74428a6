/*
 * Opens audio files and hands out their samples as interleaved 32-bit float blocks. open_format()
 * builds an Opened, which owns the descriptor and either FFmpeg's demuxer and decoder or the
 * separate WMA pair. read() pulls packets until a frame converts into samples_; the span it
 * returns points into that buffer and holds only until the next read or seek. seek_to_time() moves
 * the demuxer, decodes one block early and parks it under pending_ for the next read(). Where that
 * does not work, seek_by_decoding() reopens the file and counts frames from the start.
 */
#include "dsp/audio_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/log.h"
#include "platform/utf8.h"
#include "wma/adapter.h"

namespace qv::dsp {
namespace {

// The read buffer between the file and FFmpeg's demuxers.
constexpr int kIoBufferBytes = 65536;

// av_strerror() writes a generic text even for a code it does not know, so its result needs no
// check.
std::string av_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// FFmpeg prints to stderr by default, and a damaged file can make it print a
// line per packet. Route its messages into our log under their own target,
// whose threshold (WARN) drops the chatter; below INFO is never built.
void ffmpeg_log(void* context, int level, const char* format, va_list args) {
  // FFmpeg's levels grow with verbosity, so this drops verbose and debug output. The check is
  // needed here because av_log_set_level() filters only in FFmpeg's default callback, not in a
  // custom one.
  if (level > AV_LOG_INFO) return;
  // FFmpeg may build one line from several calls; log it once it is whole.
  thread_local int print_prefix = 1;
  // One buffer per thread, since FFmpeg may log from several threads at once and their half-built
  // lines must not mix. print_prefix likewise remembers whether the next call starts a new line.
  thread_local std::string pending;
  char part[1024];
  av_log_format_line2(context, level, format, args, part, sizeof part, &print_prefix);
  pending += part;
  if (pending.empty() || pending.back() != '\n') return;
  std::string_view text(pending);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  const std::string line(text);
  pending.clear();
  if (line.empty()) return;
  // The level of the call that completed the line decides for the whole line.
  const log::Level as = level <= AV_LOG_ERROR     ? log::Level::error
                        : level <= AV_LOG_WARNING ? log::Level::warn
                                                  : log::Level::info;
  log::write(as, line, {}, log::Target::ffmpeg);
}

void route_ffmpeg_log() {
  // The callback is global to the process, while readers may be opened on several threads.
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_INFO);
    av_log_set_callback(ffmpeg_log);
  });
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Read callback of the AVIOContext. opaque points at Opened::fd, so the Opened must stay at its
// address as long as the context lives. FFmpeg expects AVERROR_EOF at the end of the file, not 0;
// a short read is fine, and a read interrupted by a signal is repeated.
int read_file(void* opaque, std::uint8_t* buffer, int size) {
  const int fd = *static_cast<int*>(opaque);
  for (;;) {
    const ssize_t got = ::read(fd, buffer, static_cast<std::size_t>(size));
    if (got > 0) return static_cast<int>(got);
    if (got == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

std::int64_t seek_file(void* opaque, std::int64_t offset, int whence) {
  const int fd = *static_cast<int*>(opaque);
  // AVSEEK_SIZE is a question, not a move: the answer is the file size, and the position must stay
  // where it is.
  if ((whence & AVSEEK_SIZE) != 0) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return AVERROR(errno);
    return info.st_size;
  }
  // AVSEEK_FORCE is a flag of FFmpeg's own that lseek() does not know, so it is masked out of
  // whence.
  const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : at;
}

// Demuxers such as HLS or concat would otherwise open further files or URLs
// named inside the audio file; a show file never needs that.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

// 8-bit samples are unsigned with silence at 128: 0 becomes -1.0, 128 becomes 0.0 and 255 about
// 0.992.
float to_float(std::uint8_t v) {
  return static_cast<float>(static_cast<int>(v) - 128) / 128.0f;
}
float to_float(std::int16_t v) {
  return static_cast<float>(v) * (1.0f / 32768.0f);
}
// The lowest value gives exactly -1.0. The highest is closer to 1 than a float can tell and rounds
// to 1.0; the 64-bit variant behaves the same.
float to_float(std::int32_t v) {
  return static_cast<float>(static_cast<double>(v) / 2147483648.0);
}
float to_float(std::int64_t v) {
  return static_cast<float>(static_cast<double>(v) / 9223372036854775808.0);
}
// Floating-point samples are neither scaled nor clipped, so values beyond ±1.0 reach the caller.
float to_float(float v) {
  return v;
}
float to_float(double v) {
  return static_cast<float>(v);
}

template <typename T>
void interleave(const AVFrame& frame, int channels, bool planar, float* out) {
  // Samples per channel, so out must have room for count · channels values.
  const int count = frame.nb_samples;
  if (planar) {
    for (int c = 0; c < channels; ++c) {
      // Planar frames keep one buffer per channel; sample 3 of channel 1 in stereo lands at out[3
      // · 2 + 1] = out[7]. extended_data also covers frames with more channels than the fixed data
      // array has pointers for.
      const T* in = reinterpret_cast<const T*>(frame.extended_data[c]);
      for (int i = 0; i < count; ++i) out[i * channels + c] = to_float(in[i]);
    }
  } else {
    const T* in = reinterpret_cast<const T*>(frame.extended_data[0]);
    const int total = count * channels;
    for (int i = 0; i < total; ++i) out[i] = to_float(in[i]);
  }
}

}  // namespace

// Everything tied to one open file, released together by the destructor. The AVIOContext keeps a
// pointer to fd, so the object lives on the heap and cannot be copied. For WMA files the FFmpeg
// pointers stay null, and stream() must not be called.
struct AudioReader::Opened {
  int fd = -1;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* decoder = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream_index = -1;
  CodecId codec = AV_CODEC_ID_NONE;
  std::uint32_t channels = 0;
  std::uint32_t sample_rate = 0;
  // Stays at 16 when an FFmpeg stream states neither a coded nor a raw bit depth.
  std::uint32_t bits_per_sample = 16;
  // The decoder has handed out everything it holds and wants another packet.
  bool needs_packet = true;
  // WMA and ASF files: our own reader and decoder over the file held in memory.
  std::optional<wma::adapter::AsfFormatReader> wma_reader;
  std::optional<wma::adapter::WmaAudioDecoder> wma_decoder;
  // read_wma() may be called again after the audio has ended; this keeps the warning to one per
  // opened file.
  bool wma_failure_logged = false;

  Opened() = default;
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
  ~Opened() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    // Closed before io, through which it reads. FFmpeg leaves an io context supplied by the caller
    // alone, so that one is freed separately below.
    avformat_close_input(&format);
    if (io != nullptr) {
      // FFmpeg may have replaced the buffer it was given, so the one the context holds now is
      // freed, not the pointer first allocated.
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
    if (fd >= 0) ::close(fd);
  }

  AVStream* stream() const { return format->streams[stream_index]; }
};

namespace {

// Reads the whole file and hands it to our WMA adapter.
// An open file read piece by piece by the WMA reader, on a descriptor of its
// own so that it lives as long as the reader that holds it.
class FdSource final : public wma::asf::ByteSource {
 public:
  // Takes over the descriptor and closes it at the end. The size is fixed here, so bytes appended
  // to the file later are out of reach.
  FdSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~FdSource() override { ::close(fd_); }
  FdSource(const FdSource&) = delete;
  FdSource& operator=(const FdSource&) = delete;

  std::uint64_t size() const override { return size_; }
  std::expected<void, wma::error::WmaError> read_at(std::uint64_t offset,
                                                    std::span<std::uint8_t> out) override {
    using wma::error::WmaError;
    // Subtracting only after offset is known to be within the size avoids an overflow in offset +
    // length. With size 100, 20 bytes at offset 90 are refused, as only 10 remain.
    if (offset > size_ || out.size() > size_ - offset) {
      return std::unexpected(WmaError::unexpected_eof());
    }
    std::size_t have = 0;
    // pread() may deliver less than asked, so the loop runs until the whole span is filled. It
    // also takes its own offset: a duplicated descriptor shares the file position with the
    // original, which these reads neither use nor move.
    while (have < out.size()) {
      const ssize_t got =
          ::pread(fd_, out.data() + have, out.size() - have, static_cast<off_t>(offset + have));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return std::unexpected(WmaError::io_error({errno, std::generic_category()}));
      // No bytes although the range was inside the size: the file has become shorter since it was
      // opened.
      if (got == 0) return std::unexpected(WmaError::unexpected_eof());
      have += static_cast<std::size_t>(got);
    }
    return {};
  }

 private:
  int fd_;
  std::uint64_t size_;
};

std::expected<std::unique_ptr<AudioReader::Opened>, AudioReaderError> open_wma(
    const std::filesystem::path& path, std::unique_ptr<AudioReader::Opened> opened) {
  struct stat info {};
  if (::fstat(opened->fd, &info) != 0 || !S_ISREG(info.st_mode))
    return std::unexpected(AudioReaderError::failed_to_open_file);
  // A second descriptor, because FdSource closes its own while the Opened closes the first;
  // sharing one would close it twice.
  const int own_fd = ::fcntl(opened->fd, F_DUPFD_CLOEXEC, 0);
  if (own_fd < 0) return std::unexpected(AudioReaderError::failed_to_open_file);
  auto source = std::make_shared<FdSource>(
      own_fd, static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0)));
  auto pair = wma::adapter::open(std::move(source));
  if (!pair) {
    log::warn("wma open failed",
              {{"path", path.native()}, {"error", wma::error::user_text(pair.error())}});
    return std::unexpected(pair.error().kind == wma::error::WmaErrorKind::no_audio_stream
                               ? AudioReaderError::no_audio_track
                               : AudioReaderError::unsupported_format);
  }
  const auto& params = pair->second.codec_params();
  // The id serves as a label here: WMA data goes to wma_decoder, so no FFmpeg decoder is looked up
  // from it.
  opened->codec = params.codec_tag == 0x0160 ? AV_CODEC_ID_WMAV1 : AV_CODEC_ID_WMAV2;
  opened->channels = params.channels == wma::adapter::Channels::front_left ? 1 : 2;
  opened->sample_rate = params.sample_rate_hz;
  opened->bits_per_sample = params.bits_per_sample;
  opened->wma_reader.emplace(std::move(pair->first));
  opened->wma_decoder.emplace(std::move(pair->second));
  return opened;
}

std::expected<std::unique_ptr<AudioReader::Opened>, AudioReaderError> open_format(
    const std::filesystem::path& path) {
  // Each resource is stored here as soon as it exists, so an early return frees whatever has been
  // gathered so far. The I/O buffer is the exception until its context owns it.
  auto opened = std::make_unique<AudioReader::Opened>();
  // Only regular files are read: a FIFO or device would hold the open, or a
  // read, until something wrote to it. O_NONBLOCK lets the open return so
  // that the check can refuse it.
  opened->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (opened->fd < 0) return std::unexpected(AudioReaderError::failed_to_open_file);
  struct stat info {};
  if (::fstat(opened->fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      ::fcntl(opened->fd, F_SETFL, ::fcntl(opened->fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    return std::unexpected(AudioReaderError::failed_to_open_file);
  }

  const auto extension = file_extension(path);
  if (!extension || !platform::is_valid_utf8(*extension)) {
    return std::unexpected(AudioReaderError::failed_to_get_extension);
  }
  // WMA and ASF belong to our own decoder; FFmpeg must never see them.
  if (equals_ascii_nocase(*extension, "wma") || equals_ascii_nocase(*extension, "asf")) {
    return open_wma(path, std::move(opened));
  }

  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
  if (buffer == nullptr) return std::unexpected(AudioReaderError::failed_to_open_file);
  // The 0 makes the context read-only, which is why the write callback may be null.
  opened->io =
      avio_alloc_context(buffer, kIoBufferBytes, 0, &opened->fd, read_file, nullptr, seek_file);
  if (opened->io == nullptr) {
    // Without a context nobody owns the buffer yet, so it has to be freed by hand.
    av_free(buffer);
    return std::unexpected(AudioReaderError::failed_to_open_file);
  }
  opened->format = avformat_alloc_context();
  if (opened->format == nullptr) return std::unexpected(AudioReaderError::failed_to_open_file);
  opened->format->pb = opened->io;
  opened->format->io_open = refuse_nested_open;
  // The file name is the probe's extension hint; nothing is opened by name.
  if (avformat_open_input(&opened->format, path.c_str(), nullptr, nullptr) < 0) {
    // On failure avformat_open_input() has already freed the context and set the pointer to null,
    // so the destructor does not free it again.
    return std::unexpected(AudioReaderError::unsupported_format);
  }
  // Fills in parameters that only the first packets reveal; a failure leaves
  // them partial, which the first-packet fallback of open() handles.
  avformat_find_stream_info(opened->format, nullptr);

  // Picks the first audio stream with a known codec. The others are marked for discarding so that
  // demuxers can leave out their packets; read() still compares the stream index, as some may come
  // through.
  for (unsigned i = 0; i < opened->format->nb_streams; ++i) {
    const AVCodecParameters* par = opened->format->streams[i]->codecpar;
    if (opened->stream_index < 0 && par->codec_type == AVMEDIA_TYPE_AUDIO &&
        par->codec_id != AV_CODEC_ID_NONE) {
      opened->stream_index = static_cast<int>(i);
    } else {
      opened->format->streams[i]->discard = AVDISCARD_ALL;
    }
  }
  if (opened->stream_index < 0) return std::unexpected(AudioReaderError::no_audio_track);

  const AVStream* stream = opened->stream();
  const AVCodecParameters* par = stream->codecpar;
  opened->codec = par->codec_id;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (codec == nullptr) return std::unexpected(AudioReaderError::unsupported_format);
  opened->decoder = avcodec_alloc_context3(codec);
  if (opened->decoder == nullptr || avcodec_parameters_to_context(opened->decoder, par) < 0) {
    return std::unexpected(AudioReaderError::unsupported_format);
  }
  // Tells the decoder the unit of the packet timestamps, which it needs to correct them when it
  // trims samples at the start.
  opened->decoder->pkt_timebase = stream->time_base;
  if (avcodec_open2(opened->decoder, codec, nullptr) < 0) {
    return std::unexpected(AudioReaderError::unsupported_format);
  }
  opened->packet = av_packet_alloc();
  opened->frame = av_frame_alloc();
  if (opened->packet == nullptr || opened->frame == nullptr) {
    return std::unexpected(AudioReaderError::failed_to_open_file);
  }

  if (par->bits_per_coded_sample > 0) {
    opened->bits_per_sample = static_cast<std::uint32_t>(par->bits_per_coded_sample);
  } else if (par->bits_per_raw_sample > 0) {
    opened->bits_per_sample = static_cast<std::uint32_t>(par->bits_per_raw_sample);
  }
  // Unknown or negative values become 0, which is the sign for open() to learn them from the first
  // decoded frame.
  opened->channels = static_cast<std::uint32_t>(std::max(par->ch_layout.nb_channels, 0));
  opened->sample_rate = static_cast<std::uint32_t>(std::max(par->sample_rate, 0));
  return opened;
}

// Decodes packets of the track until one gives a frame, for files whose
// headers state no rate or channel count. Leaves the decoder's output in
// `opened.frame`.
bool decode_first_frame(AudioReader::Opened& opened) {
  for (;;) {
    const int got = avcodec_receive_frame(opened.decoder, opened.frame);
    if (got == 0) return true;
    // EAGAIN only means that the decoder wants another packet; any other result ends the attempt.
    if (got != AVERROR(EAGAIN)) return false;
    if (av_read_frame(opened.format, opened.packet) < 0) return false;
    const bool ours = opened.packet->stream_index == opened.stream_index;
    // A packet of another stream counts as success, so the loop goes on to the next one.
    const int sent = ours ? avcodec_send_packet(opened.decoder, opened.packet) : 0;
    av_packet_unref(opened.packet);
    if (sent < 0) return false;
  }
}

// True for a frame that lies wholly before the target of the last container
// seek. The first frame that reaches the target ends the skipping.
bool ends_before_seek_target(const AudioReader::Opened& opened, const AVFrame& frame,
                             std::optional<std::int64_t>& target) {
  if (!target) return false;
  const std::int64_t start = frame.best_effort_timestamp;
  // Without a timestamp or a rate the frame cannot be placed, so skipping ends here and the frame
  // is kept.
  if (start == AV_NOPTS_VALUE || frame.sample_rate <= 0) {
    target.reset();
    return false;
  }
  const std::int64_t length =
      av_rescale_q(frame.nb_samples, AVRational{1, frame.sample_rate}, opened.stream()->time_base);
  // With ticks of 1 ms, a target of 1000 and 1024 frames at 48 kHz (21 ticks), a frame at 970 ends
  // at 991 and is skipped. The next one, at 991, ends at 1012 and is kept whole.
  if (start + length <= *target) return true;
  target.reset();
  return false;
}

}  // namespace

// Takes what follows the last dot: "a.tar.gz" gives "gz" and "a." an empty text. A name whose only
// dot comes first, such as ".wav", has no extension.
std::optional<std::string> file_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string_view user_text(AudioReaderError error) {
  switch (error) {
    case AudioReaderError::failed_to_open_file:
      return "could not open file";
    case AudioReaderError::failed_to_get_extension:
      return "could not determine file extension";
    case AudioReaderError::failed_to_get_codec_info:
      return "could not read codec info (channels or sample rate missing)";
    case AudioReaderError::unsupported_format:
      return "unsupported or unrecognized audio format";
    case AudioReaderError::no_audio_track:
      return "no decodable audio track found";
  }
  return "unsupported or unrecognized audio format";
}

std::string_view debug_text(AudioReaderError error) {
  switch (error) {
    case AudioReaderError::failed_to_open_file:
      return "FailedToOpenFile";
    case AudioReaderError::failed_to_get_extension:
      return "FailedToGetExtension";
    case AudioReaderError::failed_to_get_codec_info:
      return "FailedToGetCodecInfo";
    case AudioReaderError::unsupported_format:
      return "UnsupportedFormat";
    case AudioReaderError::no_audio_track:
      return "NoAudioTrack";
  }
  return "UnsupportedFormat";
}

bool AudioReader::is_adpcm(CodecId codec) {
  // FFmpeg numbers every ADPCM variant in one block below the AMR codecs.
  return codec >= AV_CODEC_ID_ADPCM_IMA_QT && codec < AV_CODEC_ID_AMR_NB;
}

std::expected<AudioReader, AudioReaderError> AudioReader::open(const std::filesystem::path& path) {
  // Comes before the first use of FFmpeg, so that messages from opening the file are caught as
  // well.
  route_ffmpeg_log();
  auto opened = open_format(path);
  if (!opened) return std::unexpected(opened.error());
  Opened& o = **opened;
  // WMA files are left out because they have no FFmpeg decoder to ask.
  if (!o.wma_reader && (o.channels == 0 || o.sample_rate == 0)) {
    if (!decode_first_frame(o)) return std::unexpected(AudioReaderError::failed_to_get_codec_info);
    o.channels = static_cast<std::uint32_t>(std::max(o.frame->ch_layout.nb_channels, 0));
    o.sample_rate = static_cast<std::uint32_t>(std::max(o.frame->sample_rate, 0));
    av_frame_unref(o.frame);
    // The first packet was only decoded to learn the format; start over.
    avformat_seek_file(o.format, o.stream_index, std::numeric_limits<std::int64_t>::min(), 0, 0, 0);
    // Frames still held by the decoder belong to the position before the seek.
    avcodec_flush_buffers(o.decoder);
    o.needs_packet = true;
  }
  return AudioReader(path, std::move(*opened));
}

AudioReader::AudioReader(std::filesystem::path path, std::unique_ptr<Opened> opened)
    : path_(std::move(path)), opened_(std::move(opened)) {
  // Copied because seek_by_decoding() replaces opened_. The copies keep the values found at the
  // first opening, including a rate or channel count learned from a decoded frame.
  channels_ = opened_->channels;
  sample_rate_ = opened_->sample_rate;
  bits_per_sample_ = opened_->bits_per_sample;
  codec_ = opened_->codec;
}

AudioReader::AudioReader(AudioReader&&) noexcept = default;
AudioReader& AudioReader::operator=(AudioReader&&) noexcept = default;
AudioReader::~AudioReader() = default;

// Turns the current frame into interleaved floats in samples_, going by the frame's own channel
// count. Returns false and leaves samples_ empty for a frame without samples or in a format not
// listed here.
bool AudioReader::convert_frame() {
  const AVFrame& frame = *opened_->frame;
  const int channels = frame.ch_layout.nb_channels;
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  if (channels <= 0 || frame.nb_samples <= 0) {
    samples_.clear();
    return false;
  }
  samples_.resize(static_cast<std::size_t>(frame.nb_samples) * static_cast<std::size_t>(channels));
  float* out = samples_.data();
  // The packed counterpart of a planar format selects the case, so each one serves both layouts
  // and planar tells interleave() which it is.
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
      interleave<std::uint8_t>(frame, channels, planar, out);
      break;
    case AV_SAMPLE_FMT_S16:
      interleave<std::int16_t>(frame, channels, planar, out);
      break;
    case AV_SAMPLE_FMT_S32:
      interleave<std::int32_t>(frame, channels, planar, out);
      break;
    case AV_SAMPLE_FMT_S64:
      interleave<std::int64_t>(frame, channels, planar, out);
      break;
    case AV_SAMPLE_FMT_FLT:
      interleave<float>(frame, channels, planar, out);
      break;
    case AV_SAMPLE_FMT_DBL:
      interleave<double>(frame, channels, planar, out);
      break;
    default:
      samples_.clear();
      return false;
  }
  return true;
}

std::span<const float> AudioReader::read() {
  // Hands out the block that a seek has already decoded; decoding on would lose it.
  if (pending_) {
    pending_ = false;
    if (!samples_.empty()) return samples_;
  }
  Opened& o = *opened_;
  if (o.wma_reader) return read_wma();
  for (;;) {
    // One packet may hold several frames, so the decoder is emptied before it gets the next
    // packet. needs_packet survives between calls, as each call returns after one frame.
    if (!o.needs_packet) {
      const int got = avcodec_receive_frame(o.decoder, o.frame);
      if (got == 0) {
        if (ends_before_seek_target(o, *o.frame, skip_before_)) {
          av_frame_unref(o.frame);
          continue;
        }
        // Cleared first, so that a frame without a timestamp does not keep the time of the one
        // before; seek_to_time() relies on an empty value meaning unknown.
        last_frame_start_.reset();
        if (o.frame->best_effort_timestamp != AV_NOPTS_VALUE)
          last_frame_start_ = o.frame->best_effort_timestamp;
        const bool converted = convert_frame();
        av_frame_unref(o.frame);
        if (converted && !samples_.empty()) return samples_;
        continue;
      }
      o.needs_packet = true;
      if (got == AVERROR_EOF) {
        // Drained: make the decoder usable again so that a later call asks
        // the file once more instead of failing.
        avcodec_flush_buffers(o.decoder);
        samples_.clear();
        return {};
      }
      // Damage costs only the packet concerned: the loop fetches the next one, and the track goes
      // on after a gap.
      if (got != AVERROR(EAGAIN)) {
        log::warn("audio decode failed, skipping packet",
                  {{"path", path_.native()}, {"error", av_error_text(got)}});
      }
      continue;
    }
    const int read = av_read_frame(o.format, o.packet);
    if (read == AVERROR_EOF) {
      // Let the decoder hand out what it still holds.
      avcodec_send_packet(o.decoder, nullptr);
      // The null packet puts the decoder into draining mode; the loop now collects the remaining
      // frames until it reports the end.
      o.needs_packet = false;
      continue;
    }
    // To the caller a read error looks like the end of the track, an empty span; only the log
    // tells them apart.
    if (read < 0) {
      log::warn("read failed mid-stream; ending track early",
                {{"path", path_.native()}, {"err", av_error_text(read)}});
      samples_.clear();
      return {};
    }
    if (o.packet->stream_index != o.stream_index) {
      av_packet_unref(o.packet);
      continue;
    }
    const int sent = avcodec_send_packet(o.decoder, o.packet);
    av_packet_unref(o.packet);
    if (sent < 0) {
      log::warn("audio decode failed, skipping packet",
                {{"path", path_.native()}, {"error", av_error_text(sent)}});
      continue;
    }
    o.needs_packet = false;
  }
}

std::span<const float> AudioReader::read_wma() {
  Opened& o = *opened_;
  while (auto packet = o.wma_reader->next_packet()) {
    auto buffer = o.wma_decoder->decode(*packet);
    if (!buffer) {
      log::warn("audio decode failed, skipping packet",
                {{"path", path_.native()}, {"error", wma::adapter::user_text(buffer.error())}});
      // A packet that does not decode is left out and the next one tried, as for FFmpeg files.
      continue;
    }
    const auto& planes = (*buffer)->planes;
    const std::size_t frames = (*buffer)->frames;
    if (frames == 0 || planes.empty()) continue;
    samples_.resize(frames * planes.size());
    for (std::size_t c = 0; c < planes.size(); ++c) {
      // The decoder delivers one plane per channel; with two planes, frame 5 of plane 1 goes to
      // index 5 · 2 + 1 = 11.
      for (std::size_t i = 0; i < frames; ++i) samples_[i * planes.size() + c] = planes[c][i];
    }
    return samples_;
  }
  // next_packet() also stops when reading fails, so the reader is asked whether this was the real
  // end.
  if (const auto& failure = o.wma_reader->failure(); failure && !o.wma_failure_logged) {
    o.wma_failure_logged = true;
    log::warn("wma read failed, audio ends early",
              {{"path", path_.native()}, {"error", wma::error::user_text(*failure)}});
  }
  samples_.clear();
  return {};
}

// For use after the demuxer has moved: drops what the decoder still holds and makes read() begin
// with a fresh packet. Needs an FFmpeg decoder, so the WMA path does without it.
void AudioReader::reset_decoder() {
  avcodec_flush_buffers(opened_->decoder);
  opened_->needs_packet = true;
}

// Returns the frame at which the next read() starts, or nothing when no audio follows. After a
// container seek only whole decoded frames are skipped, so this may lie a little before the
// requested time, and callers should go by the returned value. An error comes only from reopening
// the file.
std::expected<std::optional<std::uint64_t>, AudioReaderError> AudioReader::seek_to_time(
    double seconds) {
  // Both are leftovers of an earlier seek. A block still pending would be returned by the read()
  // below in place of audio from the new position.
  pending_ = false;
  skip_before_.reset();
  // Negative, infinite and NaN times all mean the start.
  if (!std::isfinite(seconds) || seconds < 0.0) seconds = 0.0;
  if (opened_->wma_reader) {
    const wma::adapter::SeekResult at = opened_->wma_reader->seek_to_time(seconds);
    opened_->wma_decoder->reset();
    // Our WMA reader drops the lead itself; it reports the frame it reached.
    const std::span<const float> first = read();
    if (first.empty()) return std::nullopt;
    pending_ = true;
    return std::min(at.actual_timestamp, at.required_timestamp);
  }
  if (is_adpcm(codec_)) return seek_by_decoding(seconds);
  const AVStream* stream = opened_->stream();
  // Converts to the stream's own time unit: 2.5 s at 1/44100 gives 110250 ticks.
  const double ticks = seconds * stream->time_base.den / stream->time_base.num;
  // Far beyond any real file; keeps the conversion and the offset in range.
  constexpr double kMaxTicks = 4.0e18;
  std::int64_t target = static_cast<std::int64_t>(std::floor(std::min(ticks, kMaxTicks)));
  // Timestamps count from start_time, not from zero: with ticks of 1 ms and a start of 25, a
  // request for 1.5 s aims at 1525.
  if (stream->start_time != AV_NOPTS_VALUE) target += stream->start_time;
  // max_ts = target: land on a packet at or before the requested time.
  const int result =
      avformat_seek_file(opened_->format, opened_->stream_index,
                         std::numeric_limits<std::int64_t>::min(), target, target, 0);
  if (result < 0) {
    log::warn("seek failed; decoding from the start to the position",
              {{"path", path_.native()}, {"err", av_error_text(result)}});
    return seek_by_decoding(seconds);
  }
  // Set only after a successful seek and before the read() below, which uses it to drop the frames
  // between the packet reached and the target.
  skip_before_ = target;
  reset_decoder();
  // Decode the first frame now, to learn where it starts; the next read
  // hands it out.
  const std::span<const float> first = read();
  if (first.empty()) return std::nullopt;
  // Without a time the position reached cannot be reported, so the block is given up and frames
  // are counted instead.
  if (!last_frame_start_) {
    log::warn("seek landed on a frame without a time; decoding from the start to the position",
              {{"path", path_.native()}});
    return seek_by_decoding(seconds);
  }
  // Only now, after the read above; set earlier, it would have made that read return the old
  // buffer.
  pending_ = true;
  std::int64_t start = *last_frame_start_;
  if (stream->start_time != AV_NOPTS_VALUE) start -= stream->start_time;
  // Ticks back to frames: a frame at 1525 with a start of 25 gives 1500 ms, which is frame 72000
  // at 48 kHz.
  const std::int64_t frame =
      av_rescale_q(start, stream->time_base, AVRational{1, static_cast<int>(sample_rate_)});
  // A frame that begins before the stream's stated start is reported as frame 0.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(frame, 0));
}

// Exact to the frame, but its cost grows with the position, as everything before the target is
// decoded and thrown away.
std::expected<std::optional<std::uint64_t>, AudioReaderError> AudioReader::seek_by_decoding(
    double seconds) {
  // The demuxer may already have moved; its position is unknown from here.
  auto reopened = open_format(path_);
  if (!reopened) {
    log::warn("re-open for seek failed",
              {{"path", path_.native()}, {"err", debug_text(reopened.error())}});
    return std::unexpected(reopened.error());
  }
  // The old file is closed only once the new one is open; when reopening fails, opened_ stays as
  // it was.
  opened_ = std::move(*reopened);
  samples_.clear();
  const double frames = std::floor(seconds * static_cast<double>(sample_rate_));
  // Just below 2^64, about 1.845e19. Converting a larger double to 64 bits would be undefined, so
  // such a target becomes the largest value.
  constexpr double kMaxFrames = 1.8e19;
  const std::uint64_t target = frames >= kMaxFrames ? std::numeric_limits<std::uint64_t>::max()
                                                    : static_cast<std::uint64_t>(frames);
  // The file has just been opened and already stands at its first frame.
  if (target == 0) return 0;
  const std::uint64_t channels = std::max<std::uint32_t>(channels_, 1);
  std::uint64_t decoded = 0;
  Opened& o = *opened_;
  for (;;) {
    if (o.needs_packet) {
      if (av_read_frame(o.format, o.packet) < 0) return std::nullopt;
      const bool ours = o.packet->stream_index == o.stream_index;
      // The -1 sends packets of other streams down the same path as refused ones: on to the next
      // packet.
      const int sent = ours ? avcodec_send_packet(o.decoder, o.packet) : -1;
      av_packet_unref(o.packet);
      if (sent < 0) continue;
      o.needs_packet = false;
    }
    if (avcodec_receive_frame(o.decoder, o.frame) != 0) {
      o.needs_packet = true;
      continue;
    }
    // The result needs no check: an unusable frame leaves samples_ empty and so counts as 0
    // frames.
    convert_frame();
    av_frame_unref(o.frame);
    const std::uint64_t frames_here = samples_.size() / channels;
    if (decoded + frames_here <= target) {
      decoded += frames_here;
      continue;
    }
    // Cuts the part before the target out of the block that contains it. For target 3000 and
    // blocks of 1024 frames, two blocks pass, and of the third 3000 - 2048 = 952 frames go, or
    // 1904 samples in stereo.
    const std::uint64_t drop =
        std::min<std::uint64_t>(samples_.size(), (target - decoded) * channels);
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(drop));
    // The rest of the block waits for the next read(), which then starts exactly at the target.
    pending_ = !samples_.empty();
    return target;
  }
}

}  // namespace qv::dsp
