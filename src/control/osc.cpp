/*
 * Converts command text to OSC packets and OSC packets to entries. Going out, encode_command
 * splits the text, tries each argument as an integer, then a float, then a string, and collects
 * type tags and argument bytes separately before joining them behind the address. Coming in,
 * collect walks nested bundles and appends one entry per readable message with its first number.
 * Both directions rely on fields starting at multiples of four bytes and on big-endian numbers.
 */
#include "control/osc.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/utf8.h"

namespace qv::control {
namespace {

// A length that is already a multiple of four still gets four NULs: "/cmd" takes 8 bytes, "abc"
// takes 4.
void put_string(OscBytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
  std::size_t pad = 4 - text.size() % 4;  // at least one NUL
  out.insert(out.end(), pad, 0);
}

void put_u32(OscBytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The code points with the Unicode White_Space property, so a pasted no-break space separates
// arguments too.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The pieces are views into `text`, which must outlive them. None is empty, so callers may read
// the first character unchecked. `start` is npos between pieces.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    const platform::Utf8Char ch = platform::utf8_char_at(text, i);
    // A stray byte is no space: it belongs to the piece around it.
    const bool space = ch.valid && is_white_space(ch.code_point);
    if (space && start != std::string_view::npos) {
      pieces.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += ch.bytes;
  }
  if (start != std::string_view::npos) pieces.push_back(text.substr(start));
  return pieces;
}

// None for anything outside 32 bits, which sends encode_command on to parse_float: "2147483648"
// becomes a float, while "-2147483648" is still an integer.
std::optional<std::int32_t> parse_int(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    // Testing after each digit keeps long input from overflowing `value`. The limit is one above
    // the maximum because the sign is applied later.
    if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return std::nullopt;
  }
  if (s[0] == '-') value = -value;
  if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// Only `a` is folded, so `b` must be given in lower case.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// Decimal notation only: [sign] (digits [. digits] | . digits) [e [sign] digits],
// or inf / infinity / nan in any case. No hex, no trailing text.
std::optional<float> parse_float(std::string_view s) {
  bool negative = false;
  std::string_view body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
    return negative ? -std::numeric_limits<float>::infinity()
                    : std::numeric_limits<float>::infinity();
  }
  if (equals_ignoring_case(body, "nan")) return std::numeric_limits<float>::quiet_NaN();

  std::size_t i = 0;
  // Moves `i` past a run of digits and returns its length.
  auto digits = [&] {
    std::size_t from = i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i;
    return i - from;
  };
  std::size_t mantissa = digits();
  if (i < body.size() && body[i] == '.') {
    ++i;
    mantissa += digits();
  }
  // Digits on both sides of the point count together, so "5." and ".5" pass and "." does not.
  if (mantissa == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    if (digits() == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;

  // from_chars takes no '+' and no leading '.', so hand it a normalised copy.
  std::string normal;
  if (body[0] == '.') normal = "0";
  normal += body;
  float value = 0;
  auto result = std::from_chars(normal.data(), normal.data() + normal.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity and underflow as zero, as a float parse would.
    bool huge = normal.find_first_of("eE") == std::string::npos ||
                normal[normal.find_first_of("eE") + 1] != '-';
    value = huge ? std::numeric_limits<float>::infinity() : 0.0f;
  } else if (result.ec != std::errc()) {
    return std::nullopt;
  }
  // The sign was cut off before parsing and returns here, so "-0.0" gives negative zero.
  return negative ? -value : value;
}

std::size_t round_up4(std::size_t n) {
  return (n + 3) & ~std::size_t{3};
}

// The caller must have checked that four bytes remain at `at`.
std::uint32_t read_u32(std::span<const std::uint8_t> p, std::size_t at) {
  return (std::uint32_t{p[at]} << 24) | (std::uint32_t{p[at + 1]} << 16) |
         (std::uint32_t{p[at + 2]} << 8) | std::uint32_t{p[at + 3]};
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Index of the first NUL at or after `from`, or npos.
std::size_t find_nul(std::span<const std::uint8_t> p, std::size_t from) {
  for (std::size_t i = from; i < p.size(); ++i) {
    if (p[i] == 0) return i;
  }
  return std::string_view::npos;
}

constexpr std::uint8_t kBundleTag[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0};
// Nested bundles deeper than this are crafted, not sent by a console.
constexpr int kMaxBundleDepth = 32;

// Reads what it can and reports no error. A bad element size ends its bundle, an unreadable
// message is skipped, and entries already appended stay.
void collect(std::span<const std::uint8_t> p, std::vector<OscEntry>& out, int depth) {
  if (p.size() >= 8 && std::memcmp(p.data(), kBundleTag, 8) == 0) {
    if (p.size() < 20 || depth >= kMaxBundleDepth) return;
    // Bytes 8 to 15 hold the time tag, which is not used; the first element's size follows at 16,
    // hence the minimum of 20 bytes.
    std::size_t at = 16;
    while (at + 4 <= p.size()) {
      std::size_t size = read_u32(p, at);
      std::size_t begin = at + 4;
      // `begin` is at most p.size() here, so the subtraction cannot wrap, whereas adding a huge
      // size could on a 32-bit build.
      if (size > p.size() - begin) return;
      collect(p.subspan(begin, size), out, depth + 1);
      at = begin + size;
    }
    return;
  }
  if (p.empty()) return;
  std::size_t address_end = find_nul(p, 0);
  if (address_end == std::string_view::npos) return;
  std::string_view address = as_text(p.first(address_end));
  if (address.empty() || address[0] != '/' || !platform::is_valid_utf8(address)) return;

  OscEntry entry{std::string(address), std::nullopt};
  // The NUL counts before rounding: "/cmd" ends at 4, so its tags start at round_up4(5) = 8.
  std::size_t tags_at = round_up4(address_end + 1);
  std::size_t tags_end = tags_at < p.size() ? find_nul(p, tags_at) : std::string_view::npos;
  // A message without a terminated tag string is still reported, with its address and no value.
  if (tags_end == std::string_view::npos) {
    out.push_back(std::move(entry));
    return;
  }
  std::string_view tags = as_text(p.subspan(tags_at, tags_end - tags_at));
  if (!platform::is_valid_utf8(tags)) {
    out.push_back(std::move(entry));
    return;
  }
  while (!tags.empty() && tags[0] == ',') tags.remove_prefix(1);

  // Clamped so that `p.size() - pos` below cannot wrap when the final padding is cut short.
  std::size_t pos = std::min(round_up4(tags_end + 1), p.size());
  for (char tag : tags) {
    // These tags have no argument bytes, so `pos` stays.
    if (tag == 'T' || tag == 'F' || tag == 'N') continue;
    if (tag == 'i' || tag == 'f') {
      if (p.size() - pos < 4) break;
      std::uint32_t bits = read_u32(p, pos);
      // Later numbers are only stepped over.
      if (!entry.value) {
        entry.value = tag == 'i' ? double(std::bit_cast<std::int32_t>(bits))
                                 : double(std::bit_cast<float>(bits));
      }
      pos += 4;
    } else if (tag == 'b') {
      if (p.size() - pos < 4) break;
      // The blob's size field, data and padding are skipped together: with pos 12 and size 5 the
      // data ends at 21, and (12 + 5 + 7) & ~3 gives 24.
      std::size_t size = read_u32(p, pos);
      // A size pointing past the end leaves nothing further to read.
      std::size_t next = (pos + size + 7) & ~std::size_t{3};
      pos = (next < pos || next > p.size()) ? p.size() : next;
    } else if (tag == 's') {
      if (pos >= p.size()) break;
      std::size_t end = find_nul(p, pos);
      if (end == std::string_view::npos ||
          !platform::is_valid_utf8(as_text(p.subspan(pos, end - pos))))
        break;
      pos = std::min(round_up4(end + 1), p.size());
    } else {
      // The argument length of another tag is unknown here, so nothing after it can be located;
      // the entry keeps what it has.
      break;
    }
  }
  out.push_back(std::move(entry));
}

// NUL and the C0 and DEL control bytes; tab is text.
bool has_control_byte(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return true;
  }
  return false;
}

}  // namespace

std::string_view user_text(OscTextError error) {
  switch (error) {
    case OscTextError::no_address:
      return "not a valid OSC command";
    case OscTextError::control_character:
      return "text holds a NUL or control character";
  }
  return "not a valid OSC command";
}

// The value stays one string argument, spaces and digits included, unlike in encode_command. A NUL
// inside it would end the string early for the receiver.
std::expected<OscBytes, OscTextError> encode_str(std::string_view address, std::string_view value) {
  if (has_control_byte(address) || has_control_byte(value)) {
    return std::unexpected(OscTextError::control_character);
  }
  OscBytes out;
  put_string(out, address);
  put_string(out, ",s");
  put_string(out, value);
  return out;
}

// "/ch/1 0.5 2 on" gives the tags ",fis" and the arguments 3F 00 00 00, 00 00 00 02 and "on" with
// two NULs.
std::expected<OscBytes, OscTextError> encode_command(std::string_view text) {
  auto pieces = split_white_space(text);
  if (pieces.empty() || pieces[0][0] != '/') return std::unexpected(OscTextError::no_address);
  for (std::string_view piece : pieces) {
    // Line feeds and other white-space controls were already consumed as separators, so this
    // catches the rest, such as NUL or escape.
    if (has_control_byte(piece)) return std::unexpected(OscTextError::control_character);
  }
  // Sent even without arguments, as a comma and three NULs.
  std::string tags = ",";
  OscBytes arguments;
  for (std::size_t k = 1; k < pieces.size(); ++k) {
    std::string_view piece = pieces[k];
    // Integers go first because parse_float would accept "2" as well.
    if (auto i = parse_int(piece)) {
      tags += 'i';
      put_u32(arguments, static_cast<std::uint32_t>(*i));
    } else if (auto f = parse_float(piece)) {
      tags += 'f';
      put_u32(arguments, std::bit_cast<std::uint32_t>(*f));
    } else {
      tags += 's';
      put_string(arguments, piece);
    }
  }
  OscBytes out;
  put_string(out, pieces[0]);
  put_string(out, tags);
  out.insert(out.end(), arguments.begin(), arguments.end());
  return out;
}

void collect_messages(std::span<const std::uint8_t> packet, std::vector<OscEntry>& out) {
  collect(packet, out, 0);
}

}  // namespace qv::control
