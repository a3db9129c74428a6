/*
 * Tests the checks on a release's origin and content: reading the public key, hashing the file and
 * verifying the Ed25519 signature. Fixed vectors cover the signature rule, altered key texts cover
 * the strict base64 reading, and sha256sum, openssl and Python serve as independent references for
 * a generated file. The signed message is the 32-byte digest, so hashing comes before signing and
 * verifying in the last test.
 */
#include "app/update/release_crypto.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "real_component.h"
#include "release_signing.h"

namespace qv::app::update {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and takes them off six at a time, with = in the positions that
// hold no input. The single byte 0x72 gives chunk 0x720000, indexes 28 and 32, and so cg==.
std::string base64(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t chunk = 0;
    for (std::size_t k = 0; k < 3; ++k) chunk = (chunk << 8) | (k < n ? bytes[i + k] : 0u);
    for (std::size_t k = 0; k < 4; ++k) {
      out += k <= n ? kAlphabet[(chunk >> (18 - 6 * k)) & 63] : '=';
    }
  }
  return out;
}

// Empty text gives an empty vector, which the first vector's message relies on; a lone last digit
// is ignored.
std::vector<std::uint8_t> from_hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(
        static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

fs::path scratch_dir(const std::string& name) {
  auto dir =
      fs::path(::testing::TempDir()) / ("qv-crypto-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

TEST(ReleaseCrypto, PassesTheEd25519TestVectors) {
  struct Vector {
    std::string_view public_key, message, signature;
  };
  const Vector vectors[] = {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e3970"
       "1cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613"
       "d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760"
       "984dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const auto& v : vectors) {
    const auto key_text = base64(from_hex(v.public_key));
    // 32 bytes are ten full groups and two bytes over: 40 characters, three more and one =.
    ASSERT_EQ(key_text.size(), 44u);
    auto key = verifying_key_from_b64(key_text);
    ASSERT_TRUE(key) << key_text;
    auto signature = from_hex(v.signature);
    const auto message = from_hex(v.message);
    EXPECT_TRUE(verify_signature(*key, base64(signature), message)) << v.public_key;
    // One flipped bit must be enough to fail, which also shows that the check above does not
    // accept just anything.
    signature[10] ^= 1;
    EXPECT_FALSE(verify_signature(*key, base64(signature), message)) << v.public_key;
  }
}

TEST(ReleaseCrypto, KeyTextMustBeCanonicalBase64OfAValidPoint) {
  const std::string good =
      base64(from_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"));
  std::string pad_bits = good;
  // The last group packs 16 bits into three characters of 18, so the low two bits of character 42
  // are zero. Setting one leaves the decoded bytes the same but makes the text non-canonical.
  pad_bits[42] = kAlphabet[kAlphabet.find(good[42]) ^ 1];
  struct Case {
    std::string text;
    bool valid;
  };
  // Blanks around the text are allowed, blanks inside are not. Keys of 31, 32 and 33 bytes all
  // encode to 44 characters, so the length of the text alone cannot settle the size.
  const Case cases[] = {
      {good, true},
      {"  " + good + "\n\t", true},
      {good.substr(0, 43), false},
      {pad_bits, false},
      {good + "=", false},
      {good.substr(0, 43) + "A", false},
      {"", false},
      {"   ", false},
      {std::string(43, 'A') + "=", false},  // the identity point: small order
      {base64(std::vector<std::uint8_t>(33, 7)), false},
      {base64(std::vector<std::uint8_t>(31, 7)), false},
      {good.substr(0, 20) + " " + good.substr(20), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(verifying_key_from_b64(c.text).has_value(), c.valid) << c.text;
}

TEST(ReleaseCrypto, DigestMatchesSha256sumAndSignaturesFromOpensslAndPythonVerify) {
  const auto dir = scratch_dir("sign");
  const auto file = dir / "release.tar.gz";
  {
    std::mt19937 random(7);
    // Three MiB and five bytes, so reading in blocks of a power of two ends on a short one.
    std::vector<char> bytes((1 << 20) * 3 + 5);
    for (auto& b : bytes) b = static_cast<char>(random());
    std::ofstream(file, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  auto digest = sha256_file(file);
  ASSERT_TRUE(digest) << digest.error();
  auto [status, sum] = test::run_command("sha256sum " + test::shell_word(file.string()));
  QV_REQUIRE_REAL(status == 0, "sha256sum did not run");
  EXPECT_EQ(hex(*digest), sum.substr(0, 64));
  EXPECT_EQ(sha256_file(dir / "missing").error(), "No such file or directory");

  test::ReleaseSigner signer(dir);
  QV_REQUIRE_REAL(signer.ready(), "openssl could not make an Ed25519 key");
  auto key = verifying_key_from_b64(signer.public_b64());
  ASSERT_TRUE(key);
  const auto by_openssl = signer.sign_openssl(*digest);
  const auto by_python = signer.sign_python(*digest);
  // A 64-byte signature is 88 characters in base64.
  QV_REQUIRE_REAL(by_python.size() == 88, "python3-cryptography did not sign");
  EXPECT_EQ(by_openssl, by_python) << "Ed25519 signatures are deterministic";
  EXPECT_TRUE(verify_digest(*key, by_openssl, *digest));
  EXPECT_TRUE(verify_digest(*key, by_python, *digest));

  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_FALSE(verify_digest(*key, signer.sign_openssl(content), *digest))
      << "a signature over the file bytes is not one over the digest";
  // The signature text gets no trimming, unlike the key text.
  EXPECT_FALSE(verify_digest(*key, " " + by_openssl, *digest));
  EXPECT_FALSE(verify_digest(*key, by_openssl + "\n", *digest));
  // Cuts off the two = signs at the end.
  EXPECT_FALSE(verify_digest(*key, by_openssl.substr(0, 86), *digest));
  auto other = *digest;
  other[0] ^= 1;
  EXPECT_FALSE(verify_digest(*key, by_openssl, other));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qv::app::update
