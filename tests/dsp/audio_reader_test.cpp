/*
 * Checks AudioReader against outside judges: ffprobe for stream properties, separate decoders for
 * sample values, and the reader's own full decode for where a seek lands. Tests that need a file
 * build it in a fresh TempDir, open it with AudioReader::open and call read until a block comes
 * back empty. Samples are interleaved floats, so a frame index is multiplied by the channel count
 * before it indexes a vector. Tests that locate a seek decode the whole file with one reader, seek
 * with another, and search for or compare the second one's blocks in the first one's output.
 * Besides ffmpeg, the comparisons run sox, flac, mpg123, oggdec and faad.
 */
#include "dsp/audio_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>

#include "dsp/audio_fixtures.h"
#include "platform/log.h"

namespace qv::dsp {
namespace {

using testing::best_alignment;
using testing::decode_all;
using testing::shell_quote;
using testing::TempDir;

// Two distinct channels whose pitch rises, so every stretch of the signal is
// unique and an offset can be located.
constexpr const char* kChirp =
    "aevalsrc=0.5*sin(2*PI*(200+150*t)*t)|0.4*sin(2*PI*(900-100*t)*t+1):s=44100:d=3";

// CodecId is cast straight to AVCodecID, so comparing with ffprobe's codec_name works only while
// both use the same numbering.
std::string ffmpeg_codec_name(CodecId codec) {
  return avcodec_get_name(static_cast<AVCodecID>(codec));
}

// The coded width wins, then the raw width. FLAC has no fixed coded width, so a 24-bit file is
// judged by its raw value; a codec with neither, such as MP3, is expected to report 16.
int expected_bits(const testing::ProbedStream& probed) {
  if (probed.bits_per_sample > 0) return probed.bits_per_sample;
  if (probed.bits_per_raw_sample > 0) return probed.bits_per_raw_sample;
  return 16;
}

void write_text(const std::filesystem::path& path, std::string_view text) {
  // The temporary stream closes at the end of this statement, so the text is on disk before a
  // reader opens the file.
  std::ofstream(path, std::ios::binary) << text;
}

struct FormatCase {
  const char* file;
  const char* source;
  const char* options;
};

class ReaderFormat : public ::testing::TestWithParam<FormatCase> {};

// ffprobe and the reader look at the same file, so the case table needs no expected rate, width or
// codec name; a new format takes just one more row.
TEST_P(ReaderFormat, ReportsWhatFfprobeReportsAndDecodesTheWholeFile) {
  TempDir dir;
  const auto path = dir / GetParam().file;
  ASSERT_TRUE(testing::make_audio(path, GetParam().source, GetParam().options));
  const auto probed = testing::ffprobe_audio(path);
  // Stops here when ffprobe is absent or finds no audio stream, since the lines below dereference
  // the result.
  ASSERT_TRUE(probed.has_value());

  auto reader = AudioReader::open(path);
  ASSERT_TRUE(reader.has_value()) << debug_text(reader.error());
  EXPECT_EQ(reader->channels(), static_cast<unsigned>(probed->channels));
  EXPECT_EQ(reader->sample_rate(), static_cast<unsigned>(probed->sample_rate));
  EXPECT_EQ(reader->bits_per_sample(), static_cast<unsigned>(expected_bits(*probed)));
  EXPECT_EQ(ffmpeg_codec_name(reader->codec()), probed->codec_name);

  // Every fixture lasts 2 s; lossy codecs may add up to a couple of packets
  // of priming and padding.
  const auto samples = decode_all(*reader);
  // size() counts samples over all channels: 176400 samples / 2 channels / 44100 Hz = 2 s.
  const double seconds =
      static_cast<double>(samples.size()) / reader->channels() / reader->sample_rate();
  EXPECT_NEAR(seconds, 2.0, 0.1);
}

// Rows without -c:a, such as tone.aiff, take ffmpeg's default codec for the container, and
// SHOUT.MP3 covers an upper-case extension. File names must stay distinct after NameFromFile turns
// dots and dashes into underscores, because GoogleTest requires unique test names.
INSTANTIATE_TEST_SUITE_P(
    EveryPromisedFormat, ReaderFormat,
    ::testing::Values(
        FormatCase{"tone.mp3", "sine=f=440:r=44100:d=2", "-ac 2 -c:a libmp3lame -b:a 192k"},
        FormatCase{"tone.mp2", "sine=f=440:r=48000:d=2", "-ac 2 -c:a mp2 -b:a 192k"},
        FormatCase{"tone.aac", "sine=f=440:r=44100:d=2", "-ac 2 -c:a aac -b:a 128k"},
        FormatCase{"tone.m4a", "sine=f=440:r=48000:d=2", "-ac 1 -c:a aac"},
        FormatCase{"tone.mp4", "sine=f=440:r=44100:d=2", "-ac 2 -c:a aac"},
        FormatCase{"lossless.m4a", "sine=f=440:r=44100:d=2", "-ac 2 -c:a alac"},
        FormatCase{"tone.flac", "sine=f=440:r=96000:d=2", "-ac 2 -c:a flac -sample_fmt s32"},
        FormatCase{"tone.ogg", "sine=f=440:r=22050:d=2", "-ac 1 -c:a libvorbis"},
        FormatCase{"tone.wav", "sine=f=440:r=44100:d=2", "-ac 2 -c:a pcm_s16le"},
        FormatCase{"deep.wav", "sine=f=440:r=48000:d=2", "-ac 2 -c:a pcm_s24le"},
        FormatCase{"float.wav", "sine=f=440:r=48000:d=2", "-ac 1 -c:a pcm_f32le"},
        FormatCase{"ima.wav", "sine=f=440:r=44100:d=2", "-ac 2 -c:a adpcm_ima_wav"},
        FormatCase{"ms.wav", "sine=f=440:r=44100:d=2", "-ac 1 -c:a adpcm_ms"},
        FormatCase{"tone.aiff", "sine=f=440:r=44100:d=2", "-ac 2"},
        FormatCase{"tone.caf", "sine=f=440:r=44100:d=2", "-ac 2"},
        FormatCase{"tone.mkv", "sine=f=440:r=48000:d=2", "-ac 2 -c:a flac"},
        FormatCase{"tone.webm", "sine=f=440:r=48000:d=2", "-ac 2 -c:a libopus"},
        FormatCase{"SHOUT.MP3", "sine=f=440:r=44100:d=2", "-ac 1 -c:a libmp3lame"}),
    testing::NameFromFile());

struct ExactCase {
  const char* file;
  const char* options;
  // Shell command that writes a PCM WAV "{ref}" from "{in}"; empty: the
  // fixture itself is the WAV Python reads.
  const char* reference;
};

class ReaderExact : public ::testing::TestWithParam<ExactCase> {};

std::string substitute(std::string text, std::string_view key, const std::string& value) {
  // The search restarts at the beginning after each replacement, so value must not contain key, or
  // the loop would never end.
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key)) {
    text.replace(at, key.size(), value);
  }
  return text;
}

// Holds the reader to bit-exact output on lossless formats. The expected samples come from
// Python's WAV reader, after an outside tool has decoded or rewritten the file where the case
// names one.
TEST_P(ReaderExact, MatchesAnIndependentDecoderSampleForSample) {
  TempDir dir;
  const auto path = dir / GetParam().file;
  ASSERT_TRUE(testing::make_audio(path, kChirp, GetParam().options));
  auto wav = path;
  if (std::string_view(GetParam().reference).size() > 0) {
    wav = dir / "reference.wav";
    // The paths are quoted before they go into the command, so the placeholders in the case table
    // must stand bare, without quotes of their own.
    ASSERT_TRUE(testing::run(substitute(substitute(GetParam().reference, "{in}", shell_quote(path)),
                                        "{ref}", shell_quote(wav))));
  }
  const auto expected = testing::read_wav_with_python(wav);
  ASSERT_FALSE(expected.empty());

  auto reader = AudioReader::open(path);
  ASSERT_TRUE(reader.has_value()) << debug_text(reader.error());
  const auto decoded = decode_all(*reader);
  // Equal sizes are asserted first because the loop indexes both vectors by the same i.
  ASSERT_EQ(decoded.size(), expected.size());
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    // Exact equality on floats works only if both sides scale integer samples to float in the same
    // way.
    ASSERT_EQ(decoded[i], expected[i]) << "sample " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lossless, ReaderExact,
    ::testing::Values(ExactCase{"chirp.wav", "-c:a pcm_s16le", ""},
                      // FFmpeg writes 24-bit WAV in the extensible layout Python's reader
                      // refuses; sox rewrites it in the plain one.
                      ExactCase{"chirp24.wav", "-c:a pcm_s24le", "sox {in} -t wavpcm {ref}"},
                      ExactCase{"chirp8.wav", "-c:a pcm_u8", ""},
                      ExactCase{"chirp32.wav", "-c:a pcm_s32le", "sox {in} -t wavpcm {ref}"},
                      ExactCase{"chirp.flac", "-c:a flac",
                                "flac -s -d --force-legacy-wave-format -o {ref} {in}"},
                      ExactCase{"chirp24.flac", "-c:a flac -sample_fmt s32",
                                "flac -s -d --force-legacy-wave-format -o {ref} {in}"}),
    testing::NameFromFile());

struct LossyCase {
  const char* file;
  const char* options;
  // Unlike in ExactCase, this is run unconditionally, so each case must name a command that writes
  // "{ref}".
  const char* reference;
};

class ReaderLossy : public ::testing::TestWithParam<LossyCase> {};

// Two lossy decoders may round differently and trim a different amount of start-up, so the outputs
// are first lined up and then compared by error size instead of equality.
TEST_P(ReaderLossy, AgreesWithTheReferenceDecoderAfterAlignment) {
  TempDir dir;
  const auto path = dir / GetParam().file;
  const auto wav = dir / "reference.wav";
  ASSERT_TRUE(testing::make_audio(path, kChirp, GetParam().options));
  ASSERT_TRUE(testing::run(substitute(substitute(GetParam().reference, "{in}", shell_quote(path)),
                                      "{ref}", shell_quote(wav))));
  const auto expected = testing::read_wav_with_python(wav);
  ASSERT_FALSE(expected.empty());

  auto reader = AudioReader::open(path);
  ASSERT_TRUE(reader.has_value()) << debug_text(reader.error());
  const auto decoded = decode_all(*reader);
  // kChirp has two channels and no case passes -ac, so both decodes are read as stereo.
  constexpr int kChannels = 2;
  // Our frame i corresponds to the reference's frame i + shift. The window is 2048 frames from 0.5
  // s in, and offsets up to 4096 frames either way are tried.
  const long shift = best_alignment(expected, decoded, kChannels, 22050, 2048, 4096);

  // Over the middle of the file, after the decoders' start-up.
  double diff_energy = 0.0;
  double signal_energy = 0.0;
  double worst = 0.0;
  long worst_at = 0;
  // Frames 11025 to 110249, which is 0.25 s to 2.5 s of the 3 s signal.
  for (long i = 11025; i < 3 * 44100 - 22050; ++i) {
    const long r = i + shift;
    // Skips frames that the shift moves before the reference's start or past its last whole frame.
    if (r < 0 || (r + 1) * kChannels > static_cast<long>(expected.size())) continue;
    for (int c = 0; c < kChannels; ++c) {
      const double ours = decoded[static_cast<std::size_t>(i * kChannels + c)];
      const double theirs = expected[static_cast<std::size_t>(r * kChannels + c)];
      diff_energy += (ours - theirs) * (ours - theirs);
      signal_energy += theirs * theirs;
      if (std::abs(ours - theirs) > worst) {
        worst = std::abs(ours - theirs);
        worst_at = i;
      }
    }
  }
  // Without this, a silent reference would have the next line divide by zero.
  ASSERT_GT(signal_energy, 0.0);
  // A ratio of energies, so -60 dB means the difference carries less than a millionth of the
  // signal's energy.
  const double error_db = 10.0 * std::log10(diff_energy / signal_energy);
  EXPECT_LT(error_db, -60.0) << "shift " << shift;
  // The average can hide one short click in more than two seconds of sound, so the largest single
  // difference has a limit too.
  EXPECT_LT(worst, 0.002) << "frame " << worst_at << ", shift " << shift;
}

INSTANTIATE_TEST_SUITE_P(
    ReferenceDecoders, ReaderLossy,
    ::testing::Values(LossyCase{"chirp.mp3", "-c:a libmp3lame -b:a 256k",
                                "mpg123 -q -w {ref} {in}"},
                      LossyCase{"chirp.ogg", "-c:a libvorbis -q:a 6", "oggdec -Q -o {ref} {in}"},
                      LossyCase{"chirp.aac", "-c:a aac -b:a 192k", "faad -q -o {ref} {in}"}),
    testing::NameFromFile());

// Where `block` starts inside `full`: the frame at which it matches exactly,
// or -1.
long exact_position(const std::vector<float>& full, std::span<const float> block, int channels) {
  const long frames = static_cast<long>(full.size()) / channels;
  const long block_frames = static_cast<long>(block.size()) / channels;
  // The bound keeps std::equal inside full. The first match is returned, which is enough because
  // the chirp does not repeat; an empty block would match at frame 0.
  for (long f = 0; f + block_frames <= frames; ++f) {
    if (std::equal(block.begin(), block.end(), full.begin() + f * channels)) return f;
  }
  return -1;
}

struct SeekCase {
  const char* file;
  const char* options;
  bool exact;  // lossless: the first block matches the full decode exactly
  // The seek may land less than this many frames early; for lossy files it also sets how far
  // around the target the search looks.
  long max_packet_frames;
};

class ReaderSeek : public ::testing::TestWithParam<SeekCase> {};

// A seek may start early, by less than one packet, but never late. The landing frame is found from
// the samples themselves, not from what the reader reports.
TEST_P(ReaderSeek, LandsAtOrBeforeTheTimeWithinOnePacket) {
  TempDir dir;
  const auto path = dir / GetParam().file;
  ASSERT_TRUE(testing::make_audio(path, kChirp, GetParam().options));
  auto whole = AudioReader::open(path);
  ASSERT_TRUE(whole.has_value());
  // This decode is the map in which the blocks read after each seek are located.
  const auto full = decode_all(*whole);
  constexpr int kChannels = 2;

  for (const double seconds : {0.5, 1.3, 2.25}) {
    // A new reader for each time, so one seek cannot influence the next.
    auto reader = AudioReader::open(path);
    ASSERT_TRUE(reader.has_value());
    reader->seek_to_time(seconds);
    // Whole frames at the chirp's 44.1 kHz: 0.5 s is frame 22050 and 2.25 s is frame 99225.
    const long target = static_cast<long>(seconds * 44100);
    long start = 0;
    if (GetParam().exact) {
      const auto block = reader->read();
      start = exact_position(full, block, kChannels);
      ASSERT_GE(start, 0) << "no exact match after seeking to " << seconds;
    } else {
      // Lossy decoders restart cold after a seek; locate the stream by a
      // stretch well after the restart.
      std::vector<float> after;
      // 12000 frames cover the compared stretch, which ends at frame 8192 + 2048 = 10240 after the
      // landing point.
      while (after.size() < 12000 * kChannels) {
        const auto block = reader->read();
        ASSERT_FALSE(block.empty());
        after.insert(after.end(), block.begin(), block.end());
      }
      const long guess_from = 8192;
      long best = 0;
      double best_error = std::numeric_limits<double>::infinity();
      // Here s is a guess at the landing frame. For the MP3 case at 0.5 s it runs from 22050 -
      // 4608 = 17442 to 22050 + 1152 = 23202. Going past the target matters: a seek that lands
      // late is then found and fails the check below.
      for (long s = target - 4 * GetParam().max_packet_frames;
           s <= target + GetParam().max_packet_frames; ++s) {
        double error = 0.0;
        for (long i = guess_from; i < guess_from + 2048; ++i) {
          for (int c = 0; c < kChannels; ++c) {
            const double d = after[static_cast<std::size_t>(i * kChannels + c)] -
                             full[static_cast<std::size_t>((i + s) * kChannels + c)];
            error += d * d;
          }
        }
        if (error < best_error) {
          best_error = error;
          best = s;
        }
      }
      start = best;
    }
    EXPECT_LE(start, target) << "seek to " << seconds;
    // For MP3 at 0.5 s, the two checks together accept landing frames 20899 to 22050.
    EXPECT_LT(target - start, GetParam().max_packet_frames) << "seek to " << seconds;
  }
}

INSTANTIATE_TEST_SUITE_P(Containers, ReaderSeek,
                         ::testing::Values(SeekCase{"chirp.wav", "-c:a pcm_s16le", true, 4096},
                                           SeekCase{"chirp.flac", "-c:a flac", true, 4608},
                                           SeekCase{"chirp.mp3", "-c:a libmp3lame -b:a 256k", false,
                                                    1152},
                                           SeekCase{"chirp.ogg", "-c:a libvorbis", false, 2048},
                                           SeekCase{"chirp.m4a", "-c:a aac", false, 1024}),
                         testing::NameFromFile());

// MS ADPCM in Matroska: one 1012-frame block per packet, stereo, 44.1 kHz.
class AdpcmSeek : public ::testing::Test {
 protected:
  // Runs before each test below, giving it a new file and a full decode to compare with. The
  // is_adpcm check makes sure these tests really exercise an ADPCM stream.
  void SetUp() override {
    path_ = dir_ / "adpcm.mkv";
    ASSERT_TRUE(testing::make_audio(path_, kChirp, "-c:a adpcm_ms -block_size 1024"));
    auto whole = AudioReader::open(path_);
    ASSERT_TRUE(whole.has_value());
    ASSERT_TRUE(AudioReader::is_adpcm(whole->codec()));
    full_ = decode_all(*whole);
  }

  TempDir dir_;
  std::filesystem::path path_;
  std::vector<float> full_;
};

// Follows from the 1024-byte block: each channel has a 7-byte header holding two samples, and the
// other 1010 bytes hold 2020 four-bit samples, or 1010 per channel, making 1012.
constexpr long kAdpcmPacketFrames = 1012;

// ADPCM seeks must land on the exact frame, not just within a packet. The first case expects 3036
// - 2205 = 831 frames from the third packet. In the second, the extra half frame keeps
// floating-point rounding from pulling the target back to frame 2023, inside the packet before.
TEST_F(AdpcmSeek, DropsTheFramesBeforeTheTargetFromItsPacket) {
  struct Case {
    double seconds;
    long first_frame;   // where the first block starts in the full decode
    long block_frames;  // how long it is
  };
  // 0.05 s is frame 2205: two packets (2024 frames) pass whole, 181 frames of
  // the third are dropped. A target on a packet end keeps the next packet whole.
  const Case cases[] = {
      {0.05, 2205, 3 * kAdpcmPacketFrames - 2205},
      {(2 * kAdpcmPacketFrames + 0.5) / 44100.0, 2 * kAdpcmPacketFrames, kAdpcmPacketFrames},
      {1e-6, 0, kAdpcmPacketFrames},
  };
  for (const Case& c : cases) {
    auto reader = AudioReader::open(path_);
    ASSERT_TRUE(reader.has_value());
    reader->seek_to_time(c.seconds);
    const auto block = reader->read();
    // size() counts samples, so the expected frame count is doubled for stereo. Checking it first
    // also fixes how far the comparison below runs.
    ASSERT_EQ(static_cast<long>(block.size()), c.block_frames * 2) << c.seconds;
    EXPECT_TRUE(std::equal(block.begin(), block.end(), full_.begin() + c.first_frame * 2))
        << c.seconds;
    // Then the stream simply continues.
    const auto next = reader->read();
    // An empty block would compare equal to anything, so it has to be ruled out first.
    ASSERT_FALSE(next.empty());
    EXPECT_TRUE(
        std::equal(next.begin(), next.end(), full_.begin() + (c.first_frame + c.block_frames) * 2));
  }
}

// The file lasts about 3 s, so a 60 s target has no packet to land in; the seek must not fall back
// to the start or to the last packet.
TEST_F(AdpcmSeek, BeyondTheEndReadsNothing) {
  auto reader = AudioReader::open(path_);
  ASSERT_TRUE(reader.has_value());
  reader->seek_to_time(60.0);
  EXPECT_TRUE(reader->read().empty());
}

TEST_F(AdpcmSeek, AFileGoneBeforeTheSeekFailsItRatherThanPlayingFromAWrongPlace) {
  auto reader = AudioReader::open(path_);
  ASSERT_TRUE(reader.has_value());
  ASSERT_FALSE(reader->read().empty());  // the demuxer has moved on
  // Removing the name leaves an already open file readable on Linux, so the failure expected below
  // has to come from opening the path again.
  std::filesystem::remove(path_);
  const auto landed = reader->seek_to_time(0.05);
  ASSERT_FALSE(landed.has_value());
  EXPECT_EQ(landed.error(), AudioReaderError::failed_to_open_file);
}

// RealMedia's demuxer refuses to seek this AC-3 stream (as `ffmpeg -ss`
// reports too), so the reader decodes from the start and lands exactly.
TEST(ReaderSeekRefused, DecodesFromTheStartAndLandsOnTheFrame) {
  TempDir dir;
  const auto path = dir / "chirp.rm";
  ASSERT_TRUE(testing::make_audio(path, kChirp, "-c:a ac3"));
  auto whole = AudioReader::open(path);
  ASSERT_TRUE(whole.has_value());
  const auto full = decode_all(*whole);

  // In place before the seek, so that the warning the seek logs is captured.
  log::Capture capture;
  auto reader = AudioReader::open(path);
  ASSERT_TRUE(reader.has_value());
  const auto landed = reader->seek_to_time(1.3);
  ASSERT_TRUE(landed.has_value());
  // 1.3 s at 44.1 kHz is 57330 frames. The outer value says that the seek worked, the inner
  // optional gives the frame it reached.
  ASSERT_EQ(*landed, std::optional<std::uint64_t>(57330));
  EXPECT_TRUE(capture.contains("seek failed; decoding from the start to the position"));
  const auto block = reader->read();
  ASSERT_FALSE(block.empty());
  // Keeps the comparison inside full, where the landing frame begins at sample 114660.
  ASSERT_LE(57330 * 2 + block.size(), full.size());
  EXPECT_TRUE(std::equal(block.begin(), block.end(), full.begin() + 57330 * 2));
}

TEST(ReaderSeekTimes, NanInfiniteAndNegativeTimesStartFromTheBeginning) {
  TempDir dir;
  for (const char* file : {"t.wav", "t.flac", "adpcm.wav"}) {
    const auto path = dir / file;
    // Empty options leave the codec to ffmpeg; the third file asks for ADPCM so that the odd times
    // are tried on such a stream too.
    const char* options = std::string_view(file) == "adpcm.wav" ? "-c:a adpcm_ima_wav" : "";
    ASSERT_TRUE(testing::make_audio(path, kChirp, options));
    auto fresh = AudioReader::open(path);
    ASSERT_TRUE(fresh.has_value());
    const auto first = fresh->read();
    const std::vector<float> expected(first.begin(), first.end());
    for (const double odd : {std::nan(""), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), -3.0}) {
      auto reader = AudioReader::open(path);
      ASSERT_TRUE(reader.has_value());
      // Two reads move the reader off the start, so a seek that did nothing would give a later
      // block and fail the comparison.
      reader->read();
      reader->read();
      reader->seek_to_time(odd);
      const auto block = reader->read();
      // The four-iterator form compares lengths as well, so an empty or shortened block does not
      // pass.
      EXPECT_TRUE(std::equal(block.begin(), block.end(), expected.begin(), expected.end()))
          << file << " after seeking to " << odd;
    }
  }
}

TEST(ReaderEnd, AfterTheEndEveryReadIsEmpty) {
  TempDir dir;
  const auto path = dir / "short.flac";
  ASSERT_TRUE(testing::make_audio(path, "sine=d=0.2", ""));
  auto reader = AudioReader::open(path);
  ASSERT_TRUE(reader.has_value());
  decode_all(*reader);
  // decode_all stopped at the first empty block, so these are the second and third reads past the
  // end.
  EXPECT_TRUE(reader->read().empty());
  EXPECT_TRUE(reader->read().empty());
}

struct ErrorCase {
  const char* name;
  // Builds the input in the given folder and returns its path; an empty path means that the
  // fixture could not be made.
  std::function<std::filesystem::path(const TempDir&)> make;
  AudioReaderError expected;
};

std::filesystem::path wav_named(const TempDir& dir, std::string_view name) {
  const auto path = dir / name;
  const auto made = dir / "made.wav";
  // ffmpeg chooses the container from the extension, so the file is made as .wav and then renamed
  // to a name ffmpeg might not accept.
  if (!testing::make_audio(made, "sine=d=0.5", "")) return {};
  std::filesystem::rename(made, path);
  return path;
}

TEST(ReaderErrors, BadInputGetsTheRightError) {
  const ErrorCase cases[] = {
      {"missing file", [](const TempDir& d) { return d / "absent.mp3"; },
       AudioReaderError::failed_to_open_file},
      {"missing wma", [](const TempDir& d) { return d / "absent.wma"; },
       AudioReaderError::failed_to_open_file},
      // Nothing ever writes to them: an open that waited would never return.
      {"fifo",
       [](const TempDir& d) {
         ::mkfifo((d / "pipe.wav").c_str(), 0600);
         return d / "pipe.wav";
       },
       AudioReaderError::failed_to_open_file},
      {"fifo wma",
       [](const TempDir& d) {
         ::mkfifo((d / "pipe.wma").c_str(), 0600);
         return d / "pipe.wma";
       },
       AudioReaderError::failed_to_open_file},
      {"folder", [](const TempDir& d) { return d.path(); }, AudioReaderError::failed_to_open_file},
      {"no extension", [](const TempDir& d) { return wav_named(d, "song"); },
       AudioReaderError::failed_to_get_extension},
      {"hidden name without extension", [](const TempDir& d) { return wav_named(d, ".song"); },
       AudioReaderError::failed_to_get_extension},
      {"extension not UTF-8",
       [](const TempDir& d) {
         // The byte 0xff never occurs in valid UTF-8, so this extension cannot be read as text
         // although the file holds proper WAV data.
         return wav_named(d,
                          "song.w\xff"
                          "v");
       },
       AudioReaderError::failed_to_get_extension},
      {"text renamed mp3",
       [](const TempDir& d) {
         // The extension is a known one, so it is the content that has to be rejected.
         write_text(d / "notes.mp3", "These are the show notes, not audio.\n");
         return d / "notes.mp3";
       },
       AudioReaderError::unsupported_format},
      {"text renamed wav",
       [](const TempDir& d) {
         write_text(d / "notes.wav", "These are the show notes, not audio.\n");
         return d / "notes.wav";
       },
       AudioReaderError::unsupported_format},
      {"zero-length wav",
       [](const TempDir& d) {
         // The file exists and can be opened, so the error concerns its format and not the
         // opening.
         write_text(d / "empty.wav", "");
         return d / "empty.wav";
       },
       AudioReaderError::unsupported_format},
      {"video-only mkv",
       [](const TempDir& d) {
         // The result needs no check: if ffmpeg fails, the file is absent and the case fails with
         // failed_to_open_file instead of the expected error.
         testing::ffmpeg("-f lavfi -i testsrc=d=0.5:s=64x48 -c:v ffv1 " +
                         shell_quote(d / "video.mkv"));
         return d / "video.mkv";
       },
       AudioReaderError::no_audio_track},
      // A WAV file named .wma must not reach FFmpeg, which would decode it.
      {"wav named wma", [](const TempDir& d) { return wav_named(d, "song.WMA"); },
       AudioReaderError::unsupported_format},
      {"wav named asf", [](const TempDir& d) { return wav_named(d, "song.Asf"); },
       AudioReaderError::unsupported_format},
  };
  for (const ErrorCase& c : cases) {
    // A folder per case keeps one case's files, such as made.wav, away from the next.
    TempDir dir;
    const auto path = c.make(dir);
    // Without this, a fixture that could not be made would look like a reader error.
    ASSERT_FALSE(path.empty()) << c.name;
    const auto reader = AudioReader::open(path);
    ASSERT_FALSE(reader.has_value()) << c.name;
    EXPECT_EQ(reader.error(), c.expected) << c.name << ": got " << debug_text(reader.error());
  }
}

TEST(ReaderErrors, TextsAreTheUserFacingOnes) {
  const std::pair<AudioReaderError, std::string_view> texts[] = {
      {AudioReaderError::failed_to_open_file, "could not open file"},
      {AudioReaderError::failed_to_get_extension, "could not determine file extension"},
      {AudioReaderError::failed_to_get_codec_info,
       "could not read codec info (channels or sample rate missing)"},
      {AudioReaderError::unsupported_format, "unsupported or unrecognized audio format"},
      {AudioReaderError::no_audio_track, "no decodable audio track found"},
  };
  for (const auto& [error, text] : texts) EXPECT_EQ(user_text(error), text);
  // The debug text is the error's name in camel case, kept apart from the sentence shown to users.
  EXPECT_EQ(debug_text(AudioReaderError::failed_to_get_codec_info), "FailedToGetCodecInfo");
}

TEST(ReaderPaths, OpensAFileWhoseNameIsNotUtf8) {
  TempDir dir;
  // 0xe9 starts a multi-byte UTF-8 sequence that the dash does not continue, and 0xff is never
  // valid. The extension itself is plain, which sets this name apart from the rejected one above.
  const auto path = wav_named(dir, "caf\xe9-\xff.wav");
  ASSERT_FALSE(path.empty());
  auto reader = AudioReader::open(path);
  ASSERT_TRUE(reader.has_value()) << debug_text(reader.error());
  EXPECT_FALSE(decode_all(*reader).empty());
}

TEST(ReaderDamage, TruncatedFilesEndEarlyWithoutFailing) {
  TempDir dir;
  for (const char* file : {"cut.wav", "cut.flac", "cut.mp3", "cut.ogg", "cut.m4a"}) {
    const auto path = dir / file;
    ASSERT_TRUE(testing::make_audio(path, kChirp, ""));
    std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
    auto reader = AudioReader::open(path);
    if (!reader) continue;  // an index at the end (MP4) may make it unopenable
    const auto samples = decode_all(*reader);
    // The whole chirp is 3 s of stereo, 264600 samples, so a file cut in half has to give fewer.
    EXPECT_LT(samples.size(), 3u * 44100 * 2) << file;
  }
}

TEST(ReaderDamage, CorruptPacketsAreSkippedWithAWarning) {
  TempDir dir;
  const auto path = dir / "damaged.flac";
  ASSERT_TRUE(testing::make_audio(path, kChirp, "-c:a flac"));
  {
    // Scribble over a stretch in the middle of the audio frames.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    // Half-way through the file lies well past the FLAC header, so the stream still opens and only
    // audio packets are hit.
    file.seekp(static_cast<std::streamoff>(std::filesystem::file_size(path) / 2));
    const std::string junk(3000, '\x5a');
    // The enclosing block then closes the stream, which flushes these bytes before the reader
    // opens the file.
    file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  log::Capture capture;
  auto reader = AudioReader::open(path);
  ASSERT_TRUE(reader.has_value());
  const auto samples = decode_all(*reader);
  // More than 2 of the 3 seconds, 176400 samples, must survive, which shows that decoding went on
  // after the damaged stretch.
  EXPECT_GT(samples.size(), 2u * 44100 * 2);
  const auto warnings = capture.find("audio decode failed, skipping packet");
  // front() below needs at least one entry, so an empty result stops the test here.
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(warnings.front().field("path"), path.native());
  // FFmpeg's own complaints arrive through our log, not on stderr.
  EXPECT_FALSE(capture.from(log::Target::ffmpeg).empty());
}

}  // namespace
}  // namespace qv::dsp
