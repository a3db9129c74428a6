// qvtool asf-dump FILE: the audio format and media-object count of an ASF
// file, with the field names ffprobe uses so the two can be compared.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qvtool/registry.h"
#include "wma/asf.h"

namespace {

int run_asf_dump(std::span<const std::string_view> args) {
  if (args.size() != 1) {
    std::fputs("usage: qvtool asf-dump FILE\n", stderr);
    return 2;
  }
  const std::string path(args[0]);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "asf-dump: cannot open %s\n", path.c_str());
    return 1;
  }
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>()};
  auto file = qv::wma::asf::parse(bytes);
  if (!file) {
    std::fprintf(stderr, "asf-dump: %s\n", qv::wma::error::user_text(file.error()).c_str());
    return 1;
  }
  const auto& f = file->format;
  std::printf("codec_tag=0x%04x\n", static_cast<unsigned>(f.codec_tag));
  std::printf("sample_rate=%u\n", f.sample_rate_hz);
  std::printf("channels=%u\n", f.channels);
  std::printf("bit_rate=%u\n", f.bit_rate);
  std::printf("block_align=%u\n", f.block_align);
  std::printf("extradata_size=%zu\n", f.extra_data.size());
  std::printf("extradata=");
  for (std::uint8_t b : f.extra_data) std::printf("%02x", b);
  std::printf("\nnb_read_packets=%zu\n", file->packets.size());
  return 0;
}

}  // namespace

// The command name has a hyphen, which the registration macro cannot paste.
static const ::qvtool::Registrar asf_dump_registrar("asf-dump", "asf-dump FILE", run_asf_dump);
