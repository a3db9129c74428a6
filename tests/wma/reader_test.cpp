// WMA files through the audio file reader: the route every other part of the
// system uses to play, analyse and bounce them.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include <cmath>

#include "dsp/audio_reader.h"
#include "platform/log.h"
#include "wma/asf_builder.h"
#include "wma/reference.h"

namespace qv::wma {
namespace {

// Checks WMA playback from end to end: ffmpeg encodes a file, the reader decodes it, and the
// samples are compared with ffmpeg's own decode. That first full read then serves as the reference
// for seeking, where the tail after each seek must equal it sample for sample, a stricter test
// than the 1e-4 allowed against ffmpeg. The second test covers a failing open, both its error
// value and its log entry. Collecting the samples relies on an empty block marking the end.
std::vector<float> read_all(dsp::AudioReader& reader) {
  std::vector<float> out;
  for (auto block = reader.read(); !block.empty(); block = reader.read()) {
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

void expect_close(const std::vector<float>& ours, const std::vector<float>& reference,
                  std::size_t channels) {
  ASSERT_EQ(ours.size(), reference.size());
  double worst = 0;
  std::size_t worst_at = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    const double e = std::abs(double{ours[i]} - reference[i]);
    if (e > worst) worst = e, worst_at = i;
  }
  // Samples are interleaved, so in stereo a worst index of 7 is reported as frame 3, channel 1.
  EXPECT_LT(worst, 1e-4) << "frame " << worst_at / channels << " channel " << worst_at % channels;
}

TEST(WmaThroughReader, PlaysLikeFfmpegAndSeeksExactly) {
  testing::TempDir dir("reader");
  const auto path = dir.path() / "Song.WMA";
  ASSERT_TRUE(testing::encode_wma(path, "wmav2", 2, 44100, 128, 2.0));
  auto reader = dsp::AudioReader::open(path);
  ASSERT_TRUE(reader) << dsp::user_text(reader.error());
  EXPECT_EQ(reader->channels(), 2u);
  EXPECT_EQ(reader->sample_rate(), 44100u);
  EXPECT_EQ(reader->bits_per_sample(), 16u);
  EXPECT_EQ(reader->codec(), AV_CODEC_ID_WMAV2);
  const auto whole = read_all(*reader);
  expect_close(whole, testing::ffmpeg_decode(path), 2);

  for (double seconds : {0.0, 0.7, 1.2345}) {
    reader->seek_to_time(seconds);
    const auto tail = read_all(*reader);
    // The cast drops the fraction of a frame before doubling, so the index falls on channel 0:
    // 1.2345 s is 54441.45 frames, thus frame 54441 and sample 108882.
    const auto target = static_cast<std::size_t>(seconds * 44100) * 2;
    ASSERT_EQ(tail.size(), whole.size() - target) << seconds;
    EXPECT_TRUE(
        std::equal(tail.begin(), tail.end(), whole.begin() + static_cast<std::ptrdiff_t>(target)))
        << seconds;
  }
  // A seek far past the two-second file must leave the reader at its end.
  reader->seek_to_time(1000.0);
  EXPECT_TRUE(reader->read().empty());
}

TEST(WmaThroughReader, AsfWithoutAudioIsNoAudioTrackAndLogged) {
  testing::TempDir dir("reader_noaudio");
  const auto path = dir.path() / "video.asf";
  const auto bytes = testing::build_asf({.header_objects = {testing::file_properties(64, 64)}});
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  // Must exist before open(), as the entry sought below is logged during that call.
  log::Capture capture;
  auto reader = dsp::AudioReader::open(path);
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error(), dsp::AudioReaderError::no_audio_track);
  const auto logged = capture.find("wma open failed");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].field("path"), path.native());
  EXPECT_EQ(logged[0].field("error"), "no audio stream found in ASF file");
}

}  // namespace
}  // namespace qv::wma
