// Test helpers that use ffmpeg as the reference: encode a generated signal to
// WMA in a temp folder, and decode any file to interleaved 32-bit floats.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qv::wma::testing {

class TempDir {
 public:
  explicit TempDir(const std::string& name)
      : path_(std::filesystem::temp_directory_path() /
              ("qv_wma_" + name + "_" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A tone plus pink noise, so that every band carries coefficients.
inline bool encode_wma(const std::filesystem::path& out, const std::string& codec, int channels,
                       int rate_hz, int bit_rate_k, double seconds) {
  const std::string d = std::to_string(seconds);
  const std::string cmd =
      "ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=" + d +
      " -f lavfi -i anoisesrc=d=" + d + ":c=pink:a=0.2 -filter_complex amix=inputs=2 -ac " +
      std::to_string(channels) + " -ar " + std::to_string(rate_hz) + " -c:a " + codec + " -b:a " +
      std::to_string(bit_rate_k) + "k '" + out.string() + "'";
  return std::system(cmd.c_str()) == 0;
}

// ffmpeg's own decode, interleaved.
inline std::vector<float> ffmpeg_decode(const std::filesystem::path& in) {
  const auto raw = in.string() + ".f32";
  const std::string cmd = "ffmpeg -v error -y -i '" + in.string() + "' -f f32le '" + raw + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  const auto bytes = read_bytes(raw);
  std::vector<float> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

}  // namespace qv::wma::testing
