/*
 * Hashes files and checks detached Ed25519 signatures through libsodium, handing failures back as
 * values. Key and signature texts pass through one strict Base64 decoder whose template argument
 * fixes the byte count, so a wrong length is refused before any curve arithmetic. The digest stays
 * raw for the signature check, and hex() gives its text form for comparison with a published
 * checksum.
 */
#include "app/update/release_crypto.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "app/update/text_trim.h"

namespace qv::app::update {
namespace {

// sodium_init() returns 1 when the library was already started, so anything from 0 up counts as
// success. A failure is remembered and not retried.
bool sodium_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = sodium_init() >= 0; });
  return ready;
}

// Exactly `size` bytes from canonical standard Base64, or none.
template <std::size_t size>
std::optional<std::array<std::uint8_t, size>> decode_exact(std::string_view text) {
  // Room for more than `size`, so that a longer text is told apart.
  std::array<std::uint8_t, size + 3> buffer{};
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first foreign character without reporting an
  // error, so `end` must be compared with the text's end. For size 32, a 33-byte text fits the
  // 35-byte buffer and fails on length, while a 36-byte one fails in the decoder.
  if (sodium_base642bin(buffer.data(), buffer.size(), text.data(), text.size(), nullptr, &length,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || length != size) {
    return std::nullopt;
  }
  std::array<std::uint8_t, size> out{};
  std::memcpy(out.data(), buffer.data(), size);
  return out;
}

}  // namespace

std::expected<Sha256, std::string> sha256_file(const std::filesystem::path& path) {
  if (!sodium_ready()) return std::unexpected(std::string("cannot start libsodium"));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<unsigned char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The text is taken before close(), which may overwrite errno.
      const std::string why = std::strerror(errno);
      ::close(fd);
      return std::unexpected(why);
    }
    if (n == 0) break;
    crypto_hash_sha256_update(&state, buffer.data(), static_cast<unsigned long long>(n));
  }
  ::close(fd);
  Sha256 digest{};
  crypto_hash_sha256_final(&state, digest.data());
  return digest;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High half first: 0x0A becomes "0a".
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

std::optional<VerifyingKey> verifying_key_from_b64(std::string_view text) {
  if (!sodium_ready()) return std::nullopt;
  auto bytes = decode_exact<32>(trim_blanks(text));
  if (!bytes || crypto_core_ed25519_is_valid_point(bytes->data()) != 1) return std::nullopt;
  return VerifyingKey{*bytes};
}

bool verify_digest(const VerifyingKey& key, std::string_view signature_b64, const Sha256& digest) {
  return verify_signature(key, signature_b64, digest);
}

bool verify_signature(const VerifyingKey& key, std::string_view signature_b64,
                      std::span<const std::uint8_t> message) {
  if (!sodium_ready()) return false;
  auto signature = decode_exact<64>(signature_b64);
  // A failed decode short-circuits, so the empty optional is not dereferenced; libsodium reports a
  // valid signature as 0.
  return signature && crypto_sign_verify_detached(signature->data(), message.data(), message.size(),
                                                  key.bytes.data()) == 0;
}

}  // namespace qv::app::update
