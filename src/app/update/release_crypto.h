// Proof that a downloaded release is the one the vendor signed: its SHA-256
// digest, and an Ed25519 signature over the 32 digest bytes, checked with
// the release public key built into the program.
//
//   auto digest = sha256_file(path);                 // streamed
//   if (hex(*digest) != info.sha256) ...             // exact, lower case
//   auto key = verifying_key_from_b64(kReleaseKey);  // none: unusable key
//   if (!verify_digest(*key, info.signature, *digest)) ...
//
// Base64 is the standard alphabet in canonical form: "=" padding, zero pad
// bits, nothing else.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv::app::update {

using Sha256 = std::array<std::uint8_t, 32>;

struct VerifyingKey {
  std::array<std::uint8_t, 32> bytes{};
};

// The digest of the file's content, or its open or read error.
std::expected<Sha256, std::string> sha256_file(const std::filesystem::path& path);

// Two lower-case hex digits per byte.
std::string hex(std::span<const std::uint8_t> bytes);

// Blanks around the text are dropped. Exactly 32 bytes that are a valid
// Ed25519 point; none otherwise.
std::optional<VerifyingKey> verifying_key_from_b64(std::string_view text);

// The signature text as it stands (no trimming) must decode to 64 bytes
// that verify over the digest.
bool verify_digest(const VerifyingKey& key, std::string_view signature_b64, const Sha256& digest);
// The same over any message (RFC 8032 Ed25519).
bool verify_signature(const VerifyingKey& key, std::string_view signature_b64,
                      std::span<const std::uint8_t> message);

}  // namespace qv::app::update
