#include "state/remote_links.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <mutex>

namespace qv::state {

std::string PasswordCell::get() const {
  std::shared_lock lock(mutex_);
  return password_;
}

void PasswordCell::set(std::string password) {
  std::unique_lock lock(mutex_);
  password_ = std::move(password);
}

namespace {

// What a header value may hold to be compared at all.
bool header_text(std::string_view value) {
  return std::ranges::all_of(value, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

using Digest = std::array<unsigned char, crypto_generichash_BYTES>;

// Both sides are hashed first, so the compared lengths never differ and
// nothing leaks through where an early mismatch would stop.
Digest digest(std::string_view text) {
  Digest out{};
  crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                     text.size(), nullptr, 0);
  return out;
}

}  // namespace

bool PasswordCell::accepts(std::optional<std::string_view> offered) const {
  static const bool ready = sodium_init() >= 0;
  (void)ready;  // generic hashing needs no random source, so a failed init changes nothing here
  std::shared_lock lock(mutex_);
  if (password_.empty()) return true;
  if (!offered || !header_text(*offered)) return false;
  const Digest expected = digest(password_);
  const Digest given = digest(*offered);
  return sodium_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

std::optional<std::string> remote_password_refusal(std::string_view password) {
  const auto sendable = [](char c) { return c >= 0x20 && c <= 0x7e; };
  const auto bad = std::ranges::find_if_not(password, sendable);
  if (bad != password.end()) {
    // Name the character when it can be shown: a whole UTF-8 sequence.
    std::string shown;
    if (static_cast<unsigned char>(*bad) >= 0xc0) {
      auto end = std::next(bad);
      while (end != password.end() && (static_cast<unsigned char>(*end) & 0xc0) == 0x80) ++end;
      shown = "\u201c" + std::string(bad, end) + "\u201d";
    }
    return "A browser cannot send " + (shown.empty() ? "control characters" : shown) +
           " in a password: use only A-Z, a-z, 0-9, punctuation and spaces. Not saved.";
  }
  if (!password.empty() && (password.front() == ' ' || password.back() == ' ')) {
    return std::string("A browser drops spaces at the start and end of a password. Not saved.");
  }
  return std::nullopt;
}

ServerHandles start_server(std::shared_ptr<RemoteServer> server, ServerLinks links) {
  runtime::CancelToken token;
  auto thread = runtime::ThreadHandle::spawn(
      "remote-server", platform::ThreadRole::normal,
      [server = std::move(server), token, links = std::move(links)]() mutable {
        server->serve(token, std::move(links));
      });
  return {std::move(token), std::move(thread)};
}

}  // namespace qv::state
