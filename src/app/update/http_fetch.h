// Plain HTTP(S) GETs through libcurl for the update service: TLS
// verification on, redirects only to http and https, time limits, and a cap
// on the body. Blocking: run them on a pool thread.
//
//   auto body = http_get_text(url, {.max_body = 64 * 1024});
//   auto done = http_get_to_file(url, fd, {.max_body = size, .too_large = "..."});
//
// Errors are texts for the user: the transfer's failure ("error sending
// request for url (...): Couldn't connect to server"), a status that is not
// 2xx ("HTTP status 500 for url (...)"), or `too_large` once the body
// passes `max_body`.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace qv::app::update {

struct HttpLimits {
  std::chrono::milliseconds connect = std::chrono::seconds(10);
  // The whole transfer; none for downloads that may take long, which
  // instead end when fewer than `min_rate` bytes/s arrive for `slow_for`.
  std::optional<std::chrono::milliseconds> total = std::chrono::seconds(30);
  std::uint64_t min_rate = 0;
  std::chrono::seconds slow_for{0};
  std::uint64_t max_body = 64 * 1024;
  std::string too_large = "response body larger than 65536 bytes";
};

std::expected<std::string, std::string> http_get_text(const std::string& url,
                                                      const HttpLimits& limits);

// Streams the body into `fd` (written fully, in order).
std::expected<void, std::string> http_get_to_file(const std::string& url, int fd,
                                                  const HttpLimits& limits);

// Percent-encoding of one path segment: everything but unreserved
// characters (RFC 3986) as %XX.
std::string encode_path_segment(std::string_view segment);

}  // namespace qv::app::update
