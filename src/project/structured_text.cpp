/*
 * Turns text into a tree of values in one pass from left to right, by recursive descent; quoting,
 * the opposite direction, is handed to the platform code. parse_value() picks a form from the
 * first character and gives brackets to parse_compound(), which calls parse_value() again for the
 * contents, one level deeper. They share one cursor, so each must leave it just past what it has
 * read. The first error ends the parse and travels up through std::expected in place of the tree.
 */
#include "project/structured_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>

#include "platform/quoted_text.h"
#include "project/utf8.h"

namespace qv::project {
namespace {

bool is_ident_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_ident_char(char c) {
  return is_ident_start(c) || (c >= '0' && c <= '9');
}
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::expected<StructuredValue, StructuredTextError> run() {
    skip_blanks();
    auto value = parse_value(0);
    if (!value) return value;
    skip_blanks();
    // A second value is refused: "1 2" parses the 1, then fails here at the 2.
    if (pos_ != text_.size()) return fail("unexpected text after the end");
    return value;
  }

 private:
  using Result = std::expected<StructuredValue, StructuredTextError>;

  std::unexpected<StructuredTextError> fail(std::string message) const {
    return fail_at(std::move(message), here());
  }
  // For errors noticed after the cursor has moved on, when the position to show is an earlier one.
  static std::unexpected<StructuredTextError> fail_at(std::string message, TextPosition at) {
    return std::unexpected(StructuredTextError{std::move(message), at});
  }

  TextPosition here() const { return position_; }

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }

  // The cursor moves only here, which keeps pos_ and position_ in step. Callers first make sure
  // that the text has not ended, since text_[pos_] is read without a test.
  void advance() {
    if (text_[pos_] == '\n') {
      ++position_.line;
      position_.column = 1;
    } else {
      ++position_.column;
    }
    ++pos_;
  }

  void skip_blanks() {
    while (!at_end() && is_blank(peek())) advance();
  }

  std::string read_ident() {
    std::size_t start = pos_;
    while (!at_end() && is_ident_char(peek())) advance();
    return std::string(text_.substr(start, pos_ - start));
  }

  Result parse_value(std::size_t depth) {
    StructuredValue value;
    value.position = here();
    char c = peek();
    // peek() gives '\0' both at the end and for a NUL byte in the text, so the end needs its own
    // test.
    if (at_end()) return fail("unexpected end of text, expected a value");
    if (c == '(' || c == '[' || c == '{') return parse_compound(depth, std::move(value));
    if (c == '"') {
      value.kind = StructuredValue::Kind::string;
      auto text = read_string();
      if (!text) return std::unexpected(text.error());
      value.text = std::move(*text);
      return value;
    }
    if (c == '-' || c == '+' || (c >= '0' && c <= '9') || c == '.') {
      value.kind = StructuredValue::Kind::number;
      value.text = read_number();
      if (value.text.empty()) return fail_at("invalid number", value.position);
      return value;
    }
    if (is_ident_start(c)) {
      std::string name = read_ident();
      // Blanks may stand between a type name and its bracket. When no bracket follows, the name is
      // a plain ident and the blanks are simply used up.
      skip_blanks();
      if (peek() == '(') {
        value.text = std::move(name);
        return parse_compound(depth, std::move(value));
      }
      value.kind = StructuredValue::Kind::ident;
      value.text = std::move(name);
      return value;
    }
    return fail("unexpected character, expected a value");
  }

  // A sign, then digits with a fraction and an exponent, or a name such as
  // inf or NaN. Empty when the text is not a number.
  std::string read_number() {
    std::size_t start = pos_;
    if (peek() == '-' || peek() == '+') advance();
    // Reached only after a sign, because parse_value() takes an unsigned name as an ident: -inf
    // becomes a number, inf an ident.
    if (is_ident_start(peek())) {
      read_ident();
    } else {
      // A sign continues the number only right after e or E: "1e-5" is read whole, "1-5" stops
      // after the 1. At least one character has been read before a sign is looked at here, so pos_
      // - 1 stays in range.
      while (!at_end() &&
             ((peek() >= '0' && peek() <= '9') || peek() == '.' || peek() == 'e' || peek() == 'E' ||
              ((peek() == '-' || peek() == '+') &&
               (text_[pos_ - 1] == 'e' || text_[pos_ - 1] == 'E')))) {
        advance();
      }
    }
    std::string_view number = text_.substr(start, pos_ - start);
    // A lone "-" or "." has neither digit nor letter and gives the empty result, which
    // parse_value() reports at the start of the number. Other text is kept as written, not
    // converted.
    if (number.find_first_of("0123456789") == std::string_view::npos &&
        number.find_first_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") ==
            std::string_view::npos) {
      return {};
    }
    return std::string(number);
  }

  // Stops at max_digits even if more hex digits follow: with 4 and 4, "00e9a" yields 0xE9 and
  // leaves the "a" as ordinary text. Six digits, the most asked for, fit in 32 bits, so the
  // conversion cannot overflow.
  std::optional<char32_t> read_hex(std::size_t min_digits, std::size_t max_digits) {
    std::size_t start = pos_;
    while (!at_end() && pos_ - start < max_digits &&
           std::isxdigit(static_cast<unsigned char>(peek())))
      advance();
    std::size_t count = pos_ - start;
    if (count < min_digits) return std::nullopt;
    std::uint32_t value = 0;
    std::from_chars(text_.data() + start, text_.data() + pos_, value, 16);
    return value;
  }

  // Expects the cursor on the opening quote. Line breaks inside the quotes are kept as they are. A
  // missing closing quote is reported at the opening one, as the end of the text would not show
  // which string was left open.
  std::expected<std::string, StructuredTextError> read_string() {
    TextPosition start = here();
    advance();  // opening quote
    std::string out;
    for (;;) {
      if (at_end()) return fail_at("unterminated string", start);
      char c = peek();
      if (c == '"') {
        advance();
        return out;
      }
      if (c != '\\') {
        out += c;
        advance();
        continue;
      }
      // Remembers the backslash, so that a bad escape is reported where it begins.
      TextPosition escape_at = here();
      advance();
      if (at_end()) return fail_at("unterminated string", start);
      char e = peek();
      advance();
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case '0':
          out += '\0';
          break;
        case 'u': {
          std::optional<char32_t> cp;
          if (peek() == '{') {
            advance();
            cp = read_hex(1, 6);
            if (cp && peek() == '}') {
              advance();
            } else {
              cp.reset();
            }
          } else {
            cp = read_hex(4, 4);
          }
          if (!cp || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF))
            return fail_at("invalid unicode escape", escape_at);
          append_utf8(out, *cp);
          break;
        }
        default:
          return fail_at("invalid escape", escape_at);
      }
    }
  }

  // `value` arrives with its position set and, for a named record, its type name in `text`; the
  // kind and contents are filled in here.
  Result parse_compound(std::size_t depth, StructuredValue value) {
    // The outermost bracket comes with depth 0, so 128 nested brackets pass and the 129th fails,
    // before any further recursion.
    if (depth + 1 > kMaxStructuredDepth) return fail("nesting deeper than 128 levels");
    const char open = peek();
    const char close = open == '(' ? ')' : open == '[' ? ']' : '}';
    value.kind = open == '('   ? StructuredValue::Kind::record
                 : open == '[' ? StructuredValue::Kind::list
                               : StructuredValue::Kind::map;
    advance();
    for (;;) {
      skip_blanks();
      if (at_end()) return fail("unexpected end of text, expected a closing bracket");
      if (peek() == close) {
        advance();
        return value;
      }
      if (value.kind == StructuredValue::Kind::record) {
        TextPosition name_at = here();
        if (!is_ident_start(peek())) return fail("expected a field name");
        std::string name = read_ident();
        // Checked before the field's value is parsed, so the error points at the repeated name.
        if (std::find(value.names.begin(), value.names.end(), name) != value.names.end())
          return fail_at("duplicate field `" + name + "`", name_at);
        skip_blanks();
        if (peek() != ':') return fail("expected ':'");
        advance();
        skip_blanks();
        auto item = parse_value(depth + 1);
        if (!item) return item;
        // Name and value are added together, which keeps both vectors aligned by index.
        value.names.push_back(std::move(name));
        value.items.push_back(std::move(*item));
      } else {
        auto item = parse_value(depth + 1);
        if (!item) return item;
        value.items.push_back(std::move(*item));
        // The item just stored was the key, which may be any kind of value. Its value follows
        // directly, so a finished map has an even number of items.
        if (value.kind == StructuredValue::Kind::map) {
          skip_blanks();
          if (peek() != ':') return fail("expected ':'");
          advance();
          skip_blanks();
          auto entry = parse_value(depth + 1);
          if (!entry) return entry;
          value.items.push_back(std::move(*entry));
        }
      }
      skip_blanks();
      // After a comma the loop tests for the closing bracket again, so "[1,]" is accepted, while
      // "[,]" fails in parse_value() and "[1 2]" fails here.
      if (peek() == ',') {
        advance();
      } else if (peek() != close) {
        return fail(std::string("expected ',' or '") + close + "'");
      }
    }
  }

  // Only a view: the caller's text must outlive the parser. The finished tree holds its own
  // strings.
  std::string_view text_;
  std::size_t pos_ = 0;
  TextPosition position_;
};

}  // namespace

std::expected<StructuredValue, StructuredTextError> parse_structured_text(std::string_view text) {
  return Parser(text).run();
}

std::string quote_structured_text(std::string_view text) {
  return platform::quoted_text(text, platform::EscapeDigits::two);
}

}  // namespace qv::project
