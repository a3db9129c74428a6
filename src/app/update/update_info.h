// The release service's answer about the latest release, read strictly:
// every required key present with its type, no key given twice, unknown keys
// ignored. Numbers are unsigned 64-bit integers: a sign, a fraction, an
// exponent or a string makes the answer invalid.
//
//   auto info = parse_update_info(body);   // error: "error decoding response body: ..."
//   if (info && is_newer(*info, kReleaseTime)) offer(*info);
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qv::app::update {

struct UpdateInfo {
  std::uint64_t version_epoch = 0;  // the release time, seconds since the epoch
  std::string version_display;
  std::string filename;  // the release archive's name, the download's last segment
  std::uint64_t size = 0;
  std::string sha256;     // 64 lower-case hex digits
  std::string signature;  // Base64 of the Ed25519 signature over the digest
  std::string notes;      // empty when the answer has none

  friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;
};

std::expected<UpdateInfo, std::string> parse_update_info(std::string_view body);

// Strictly later than this build's release time.
bool is_newer(const UpdateInfo& info, std::uint64_t release_time);

}  // namespace qv::app::update
