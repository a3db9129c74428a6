#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "control/osc.h"

namespace {

bool has_non_ascii(std::string_view text) {
  // Non-ASCII bytes may not be UTF-8, which the reader refuses by design.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<qv::control::OscEntry> entries;
  qv::control::collect_messages(std::span(data, size), entries);
  auto text = std::string_view(reinterpret_cast<const char*>(data), size);
  // A command typed as text (no NUL, valid UTF-8) must read back as one message.
  bool typed = text.find('\0') == std::string_view::npos && !has_non_ascii(text);
  if (auto message = qv::control::encode_command(text); message && typed) {
    entries.clear();
    qv::control::collect_messages(*message, entries);
    if (entries.size() != 1) __builtin_trap();
  }
  return 0;
}
