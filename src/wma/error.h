// The error type of the whole WMA family: ASF reader, decoder and adapter.
// user_text() is the one home of the texts shown for these errors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace qv::wma::error {

enum class WmaErrorKind {
  not_asf,
  malformed,
  no_audio_stream,
  unsupported_variant,
  invalid_params,
  corrupt,
  unexpected_eof,
  io,
};

struct WmaError {
  WmaErrorKind kind;
  std::string_view message{};   // malformed, invalid_params, corrupt: a fixed text
  std::uint16_t codec_tag = 0;  // unsupported_variant
  std::error_code io{};         // io

  static WmaError not_asf() { return {WmaErrorKind::not_asf}; }
  static WmaError malformed(std::string_view m) { return {WmaErrorKind::malformed, m}; }
  static WmaError no_audio_stream() { return {WmaErrorKind::no_audio_stream}; }
  static WmaError unsupported_variant(std::uint16_t tag) {
    return {WmaErrorKind::unsupported_variant, {}, tag};
  }
  static WmaError invalid_params(std::string_view m) { return {WmaErrorKind::invalid_params, m}; }
  static WmaError corrupt(std::string_view m) { return {WmaErrorKind::corrupt, m}; }
  static WmaError unexpected_eof() { return {WmaErrorKind::unexpected_eof}; }
  static WmaError io_error(std::error_code ec) { return {WmaErrorKind::io, {}, 0, ec}; }

  bool operator==(const WmaError&) const = default;
};

std::string user_text(const WmaError& e);

}  // namespace qv::wma::error
