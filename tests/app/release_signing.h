// A release signing key made for one test by openssl, and signatures over
// bytes from openssl and from Python's cryptography package: no signing
// code of ours takes part.
//
//   test::ReleaseSigner signer(dir);            // QV_REQUIRE_REAL(signer.ready(), ...)
//   signer.public_b64();                         // 44 characters
//   signer.sign_openssl(digest_bytes);           // Base64 signature
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <utility>

namespace qv::test {

// The command's exit status (127: not found) and its stdout, trailing line
// feed dropped.
inline std::pair<int, std::string> run_command(const std::string& command) {
  // popen hands the text to a shell, which is what makes the pipes and redirections of the callers
  // work. Paths put into a command must go through shell_word first.
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  std::string out;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  // A command ended by a signal has no exit status and gives -1, as a failed popen does. For a
  // pipeline the status is that of its last command.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Single quotes for a shell word.
inline std::string shell_word(const std::string& text) {
  std::string out = "'";
  // A quote cannot be escaped inside single quotes, so each one closes the word, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class ReleaseSigner {
 public:
  explicit ReleaseSigner(std::filesystem::path dir) : dir_(std::move(dir)) {
    key_ = dir_ / "release-key.pem";
    // The DER form of an Ed25519 public key ends in the 32 raw key bytes, which tail cuts out.
    // base64 -w0 keeps them on one line.
    auto made = run_command("openssl genpkey -algorithm ed25519 -out " + shell_word(key_) +
                            " 2>/dev/null && openssl pkey -in " + shell_word(key_) +
                            " -pubout -outform DER 2>/dev/null | tail -c 32 | base64 -w0");
    if (made.first == 0) public_b64_ = made.second;
  }
  // 32 bytes make 44 Base64 characters, padding included. The length is tested because a failure
  // of the second openssl is hidden by the pipeline's exit status and shows only as short or empty
  // text.
  bool ready() const { return public_b64_.size() == 44; }
  const std::string& public_b64() const { return public_b64_; }
  const std::filesystem::path& key_file() const { return key_; }

  // Ed25519 signs the message itself, hence -rawin. The exit status is dropped, so a failure comes
  // back as an empty string.
  std::string sign_openssl(std::span<const std::uint8_t> message) const {
    const auto file = write_message(message);
    return run_command("openssl pkeyutl -sign -rawin -inkey " + shell_word(key_) + " -in " +
                       shell_word(file) + " 2>/dev/null | base64 -w0")
        .second;
  }
  // The script sits in single quotes for the shell and therefore uses only double quotes itself.
  // run_command drops the line feed that print adds.
  std::string sign_python(std::span<const std::uint8_t> message) const {
    const auto file = write_message(message);
    return run_command(
               "python3 -c 'import sys, base64\n"
               "from cryptography.hazmat.primitives.serialization import load_pem_private_key\n"
               "key = load_pem_private_key(open(sys.argv[1], \"rb\").read(), None)\n"
               "print(base64.b64encode(key.sign(open(sys.argv[2], \"rb\").read())).decode())' " +
               shell_word(key_) + " " + shell_word(file) + " 2>/dev/null")
        .second;
  }

 private:
  // Every call overwrites the same message.bin, so two signatures in one folder must not be made
  // at the same time. The stream closes on return, before the signing command reads the file.
  std::filesystem::path write_message(std::span<const std::uint8_t> message) const {
    const auto file = dir_ / "message.bin";
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(message.data()),
              static_cast<std::streamsize>(message.size()));
    return file;
  }

  std::filesystem::path dir_;
  std::filesystem::path key_;
  std::string public_b64_;
};

}  // namespace qv::test
