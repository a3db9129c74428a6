// qvtool decode FILE [--rate R] [--out f.wav]: decodes any supported file
// through the engine's reader, optionally converts its rate, and writes a
// 32-bit float WAV (or reports what it decoded).
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "dsp/audio_reader.h"
#include "dsp/sample_rate_converter.h"
#include "qvtool/registry.h"

namespace {

// Decodes a file into one buffer of interleaved floats, converting the rate on the way if asked,
// then prints a summary line and can write the buffer as a WAV. The reader yields blocks until an
// empty one; each goes straight to the buffer or through the converter, which is drained once the
// input ends. Since the WAV is written last, its header sizes are known beforehand and nothing has
// to be patched. The little-endian helpers make the file's bytes independent of the host's byte
// order.
void put_u16(std::ofstream& out, std::uint16_t v) {
  const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
  out.write(b, 2);
}

void put_u32(std::ofstream& out, std::uint32_t v) {
  // Lowest byte first: 0x11223344 is written as 44 33 22 11.
  const char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                     static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
  out.write(b, 4);
}

// IEEE float WAV, little-endian, as every audio tool reads it.
bool write_float_wav(const std::string& path, const std::vector<float>& samples,
                     std::uint32_t channels, std::uint32_t rate_hz) {
  std::ofstream out(path, std::ios::binary);
  if (!out) return false;
  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * sizeof(float));
  out.write("RIFF", 4);
  // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 26 for the fmt chunk, 12 for
  // fact and 8 for the data header make 50, plus the samples.
  put_u32(out, 4 + 8 + 18 + 8 + 4 + 8 + data_bytes);
  out.write("WAVEfmt ", 8);
  put_u32(out, 18);
  put_u16(out, 3);  // WAVE_FORMAT_IEEE_FLOAT
  put_u16(out, static_cast<std::uint16_t>(channels));
  put_u32(out, rate_hz);
  // Bytes per second, then bytes per frame below: stereo at 44100 Hz gives 352800 and 8.
  put_u32(out, rate_hz * channels * 4);
  put_u16(out, static_cast<std::uint16_t>(channels * 4));
  put_u16(out, 32);
  // The length of the format extension, here empty. This field is what makes the chunk 18 bytes
  // rather than 16.
  put_u16(out, 0);
  out.write("fact", 4);
  put_u32(out, 4);
  // The fact chunk counts frames, not samples; the zero test avoids dividing by no channels.
  put_u32(out, channels == 0 ? 0 : static_cast<std::uint32_t>(samples.size() / channels));
  out.write("data", 4);
  put_u32(out, data_bytes);
  for (const float s : samples) {
    std::uint32_t bits = 0;
    static_assert(sizeof bits == sizeof s);
    // Copies the bit pattern without converting the value: 1.0f becomes 0x3F800000.
    __builtin_memcpy(&bits, &s, sizeof s);
    put_u32(out, bits);
  }
  return static_cast<bool>(out);
}

int run_decode(std::span<const std::string_view> args) {
  std::optional<std::string> file;
  std::optional<std::string> out_path;
  std::uint32_t rate_hz = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--rate" && i + 1 < args.size()) {
      const auto text = args[++i];
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), rate_hz);
      // Zero stands for "no --rate given" further down, so it is refused as an explicit value.
      if (ec != std::errc{} || end != text.data() + text.size() || rate_hz == 0) {
        std::fprintf(stderr, "decode: bad rate: %.*s\n", static_cast<int>(text.size()),
                     text.data());
        return 2;
      }
    } else if (args[i] == "--out" && i + 1 < args.size()) {
      out_path = std::string(args[++i]);
    } else if (!file && !args[i].starts_with("--")) {
      file = std::string(args[i]);
    } else {
      std::fprintf(stderr, "usage: qvtool decode FILE [--rate R] [--out f.wav]\n");
      return 2;
    }
  }
  if (!file) {
    std::fprintf(stderr, "usage: qvtool decode FILE [--rate R] [--out f.wav]\n");
    return 2;
  }

  auto reader = qv::dsp::AudioReader::open(*file);
  if (!reader) {
    std::fprintf(stderr, "decode: %s: %s\n", file->c_str(),
                 std::string(qv::dsp::user_text(reader.error())).c_str());
    return 1;
  }
  const std::uint32_t channels = reader->channels();
  const std::uint32_t from_hz = reader->sample_rate();
  std::optional<qv::dsp::Samplerate> converter;
  // A request for the file's own rate needs no converter, and the samples pass through unchanged.
  if (rate_hz != 0 && rate_hz != from_hz) {
    auto made = qv::dsp::Samplerate::create(qv::dsp::ConverterType::sinc_best, from_hz, rate_hz,
                                            static_cast<int>(channels));
    if (!made) {
      std::fprintf(stderr, "decode: failed to create resampler: %s\n",
                   std::string(qv::dsp::user_text(made.error())).c_str());
      return 1;
    }
    converter.emplace(std::move(*made));
  }

  std::vector<float> samples;
  for (auto block = reader->read(); !block.empty(); block = reader->read()) {
    if (!converter) {
      samples.insert(samples.end(), block.begin(), block.end());
      continue;
    }
    auto converted = converter->process(block);
    if (!converted) {
      std::fprintf(stderr, "decode: resampler failed: %s\n",
                   std::string(qv::dsp::user_text(converted.error())).c_str());
      return 1;
    }
    samples.insert(samples.end(), converted->begin(), converted->end());
  }
  if (converter) {
    // The converter can hold back samples between blocks; this last call with no input fetches
    // them.
    auto tail = converter->process_last({});
    if (tail) samples.insert(samples.end(), tail->begin(), tail->end());
  }
  const std::uint32_t out_hz = converter ? rate_hz : from_hz;

  // sample_rate is the file's own rate, while frames counts what was produced after conversion, so
  // dividing frames by out_rate gives the duration.
  std::printf("channels=%u sample_rate=%u bits_per_sample=%u codec=%d frames=%zu out_rate=%u\n",
              channels, from_hz, reader->bits_per_sample(), reader->codec(),
              channels == 0 ? std::size_t{0} : samples.size() / channels, out_hz);
  if (out_path && !write_float_wav(*out_path, samples, channels, out_hz)) {
    std::fprintf(stderr, "decode: cannot write %s\n", out_path->c_str());
    return 1;
  }
  return 0;
}

}  // namespace

QV_TOOL_COMMAND(decode, "decode FILE [--rate R] [--out f.wav]", run_decode);
