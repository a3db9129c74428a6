/*
 * Turns an error value into a single line of text for display. The kind selects a fixed wording,
 * and only the kinds that carry a message, codec tag or system error have that detail added.
 */
#include "wma/error.h"

#include <cstdio>

namespace qv::wma::error {

std::string user_text(const WmaError& e) {
  const std::string message(e.message);
  switch (e.kind) {
    case WmaErrorKind::not_asf:
      return "not an ASF file (bad header GUID)";
    case WmaErrorKind::malformed:
      return "malformed ASF structure: " + message;
    case WmaErrorKind::no_audio_stream:
      return "no audio stream found in ASF file";
    case WmaErrorKind::unsupported_variant: {
      // A 16-bit tag prints as at most four hex digits, so prefix, digits and terminator take 7
      // bytes.
      char tag[16];
      std::snprintf(tag, sizeof tag, "0x%04x", static_cast<unsigned>(e.codec_tag));
      return std::string("unsupported WMA variant (codec tag ") + tag +
             "); only WMA Standard v1/v2 is implemented";
    }
    case WmaErrorKind::invalid_params:
      return "invalid or unsupported stream parameters: " + message;
    case WmaErrorKind::corrupt:
      return "corrupt bitstream: " + message;
    case WmaErrorKind::unexpected_eof:
      return "unexpected end of file";
    case WmaErrorKind::io:
      return "io error: " + e.io.message();
  }
  return {};
}

}  // namespace qv::wma::error
