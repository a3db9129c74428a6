#include "project/cue_html.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/utf8.h"
#include "project/markup_escape.h"
#include "project/utf8.h"

namespace qv::project {
namespace {

bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_html_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

char lower_ascii_char(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Where a tag that starts at `at` ('<') ends: just past its '>', or npos.
// Quoted attribute values are skipped as the tokenizer skips them, so a '>'
// inside one does not end the tag here either.
std::size_t tag_end(std::string_view text, std::size_t at) {
  std::size_t i = at + 1;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '>') return i + 1;
    if (c == '=') {
      ++i;
      while (i < text.size() && is_html_space(text[i])) ++i;
      if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
        const std::size_t close = text.find(text[i], i + 1);
        if (close == std::string_view::npos) return std::string_view::npos;
        i = close + 1;
      }
      continue;
    }
    ++i;
  }
  return std::string_view::npos;
}

bool opens_markup(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size()) return false;
  const char c = text[at + 1];
  return is_ascii_alpha(c) || c == '/' || c == '!' || c == '?';
}

// How much of `text` the parser is given (see the header's bounds). Every
// '<' that could open markup counts as a tag, inside comments and scripts
// too, so the count never falls short of the parser's own.
std::size_t parsed_length(std::string_view text) {
  std::size_t tags = 0;
  for (std::size_t i = text.find('<'); i != std::string_view::npos; i = text.find('<', i + 1)) {
    if (opens_markup(text, i) && ++tags > kMaxCueHtmlTags) return i;
  }
  for (std::size_t i = text.find('<'); i != std::string_view::npos;) {
    if (!opens_markup(text, i)) {
      i = text.find('<', i + 1);
      continue;
    }
    const std::size_t end = tag_end(text, i);
    const std::size_t length = (end == std::string_view::npos ? text.size() : end) - i;
    if (length > kMaxCueHtmlTagBytes) return i;
    if (end == std::string_view::npos) break;
    i = text.find('<', end);
  }
  return text.size();
}

// How many bytes at text[at] form a code point the parser replaces by
// U+FFFD when it reads it raw (controls but tab, line feed, form feed and
// carriage return; C1 controls; noncharacters), or 0. A character reference
// puts them into the tree, so they come to us; written as U+FFFD they read
// back as written.
std::size_t replaced_on_reading(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t k) {
    return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0;
  };
  const unsigned char c = byte(0);
  if (c < 0x20) return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == 0 ? 0 : 1;
  if (c == 0x7F) return 1;
  if (c == 0xC2) return byte(1) >= 0x80 && byte(1) <= 0x9F ? 2 : 0;
  if (c == 0xEF) {
    const bool nonchar = (byte(1) == 0xB7 && byte(2) >= 0x90 && byte(2) <= 0xAF) ||
                         (byte(1) == 0xBF && byte(2) >= 0xBE);
    return nonchar ? 3 : 0;
  }
  if (c >= 0xF0) return (byte(1) & 0x0F) == 0x0F && byte(2) == 0xBF && byte(3) >= 0xBE ? 4 : 0;
  return 0;
}

// Text and attribute values differ only in the quote, which text keeps.
// Runs of bytes that need nothing are copied whole.
void append_html_escaped(std::string& out, std::string_view text, bool attribute) {
  std::size_t plain = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::string_view replacement;
    std::size_t replaced = 1;
    if (c == '&') {
      replacement = "&amp;";
    } else if (c == '"') {
      if (!attribute) continue;
      replacement = "&quot;";
    } else if (c == '<') {
      replacement = "&lt;";
    } else if (c == '>') {
      replacement = "&gt;";
    } else if (c == '\0') {
      // dropped
    } else if (c == '\r') {
      // Raw, it reads back as a line feed (with a line feed after it, as
      // nothing), which is how it shows anyway; only a character reference
      // or text past the bounds brings one here.
      if (i + 1 >= text.size() || text[i + 1] != '\n') replacement = "\n";
    } else if (c == 0xC2 && i + 1 < text.size() && text[i + 1] == '\xA0') {
      // U+00A0 as the browser writes it, so edited text comes back as it was.
      replacement = "&nbsp;";
      replaced = 2;
    } else if ((c < 0x20 || c >= 0x7F) && (replaced = replaced_on_reading(text, i)) != 0) {
      replacement = "\xEF\xBF\xBD";
    } else {
      continue;
    }
    out.append(text.substr(plain, i - plain));
    out += replacement;
    i += replaced - 1;
    plain = i + 1;
  }
  out.append(text.substr(plain));
}

void append_escaped_text(std::string& out, std::string_view text) {
  append_html_escaped(out, text, false);
}

void append_escaped_attribute(std::string& out, std::string_view value) {
  append_html_escaped(out, value, true);
}

enum class Keep : std::uint8_t { element, contents, nothing };

Keep keep_of(const GumboElement& e) {
  if (e.tag_namespace != GUMBO_NAMESPACE_HTML) return Keep::nothing;
  switch (e.tag) {
    case GUMBO_TAG_B:
    case GUMBO_TAG_STRONG:
    case GUMBO_TAG_I:
    case GUMBO_TAG_EM:
    case GUMBO_TAG_U:
    case GUMBO_TAG_S:
    case GUMBO_TAG_SPAN:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_P:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_FONT:
    case GUMBO_TAG_CODE:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_A:
      return Keep::element;
    // Scripts, styles and embedded documents or media: their content is not
    // text of the cue.
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_FRAME:
    case GUMBO_TAG_FRAMESET:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_APPLET:
    case GUMBO_TAG_SVG:
    case GUMBO_TAG_MATH:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_META:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_VIDEO:
    case GUMBO_TAG_AUDIO:
    case GUMBO_TAG_CANVAS:
    case GUMBO_TAG_SELECT:
    case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_BUTTON:
      return Keep::nothing;
    default:
      return Keep::contents;
  }
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_html_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_html_space(s.back())) s.remove_suffix(1);
  return s;
}

// A colour, weight or decoration written plainly: keywords, numbers, hex
// colours and the colour functions, nothing that can load, run or escape.
bool is_plain_css_value(std::string_view value) {
  if (value.empty()) return false;
  bool in_function = false;
  std::string word;
  for (char c : value) {
    const char l = lower_ascii_char(c);
    if ((l >= 'a' && l <= 'z') || l == '-' || l == '_') {
      word += l;
      continue;
    }
    if (c == '(') {
      constexpr std::array<std::string_view, 4> kFunctions = {"rgb", "rgba", "hsl", "hsla"};
      if (in_function || std::ranges::find(kFunctions, word) == kFunctions.end()) return false;
      in_function = true;
    } else if (c == ')') {
      if (!in_function) return false;
      in_function = false;
    } else if (!((c >= '0' && c <= '9') || c == ' ' || c == '\t' || c == '#' || c == '%' ||
                 c == '.' || c == ',' || c == '+')) {
      return false;
    }
    word.clear();
  }
  return !in_function;
}

// The declarations of a style attribute that may stay, as "name: value;"
// separated by blanks (how the browser writes them); empty when none may.
std::string filtered_style(std::string_view style) {
  constexpr std::array<std::string_view, 5> kProperties = {
      "color", "background-color", "font-weight", "font-style", "text-decoration"};
  std::string out;
  while (!style.empty()) {
    const std::size_t semicolon = style.find(';');
    std::string_view declaration = style.substr(0, semicolon);
    style = semicolon == std::string_view::npos ? std::string_view() : style.substr(semicolon + 1);
    const std::size_t colon = declaration.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(trim(declaration.substr(0, colon)));
    std::ranges::transform(name, name.begin(), lower_ascii_char);
    const std::string_view value = trim(declaration.substr(colon + 1));
    if (std::ranges::find(kProperties, name) == kProperties.end() || !is_plain_css_value(value)) {
      continue;
    }
    if (!out.empty()) out += ' ';
    out += name;
    out += ": ";
    out += value;
    out += ';';
  }
  return out;
}

void append_attribute(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  append_escaped_attribute(out, value);
  out += '"';
}

void append_start_tag(std::string& out, const GumboElement& e) {
  const std::string_view name = gumbo_normalized_tagname(e.tag);
  out += '<';
  out += name;
  for (unsigned k = 0; k < e.attributes.length; ++k) {
    const auto* attribute = static_cast<const GumboAttribute*>(e.attributes.data[k]);
    const std::string_view attribute_name = attribute->name;
    if (attribute_name == "style") {
      const std::string style = filtered_style(attribute->value);
      if (!style.empty()) append_attribute(out, "style", style);
    } else if (attribute_name == "color" && e.tag == GUMBO_TAG_FONT) {
      const std::string_view color = trim(attribute->value);
      if (is_plain_css_value(color)) append_attribute(out, "color", color);
    }
  }
  out += '>';
}

bool is_heading(GumboTag tag) {
  return tag == GUMBO_TAG_H1 || tag == GUMBO_TAG_H2 || tag == GUMBO_TAG_H3 || tag == GUMBO_TAG_H4;
}

// The kept elements written and not yet closed, outermost first, as the
// parser will see them when it reads what we wrote.
class WrittenElements {
 public:
  std::size_t size() const { return tags_.size(); }

  // Whether the parser, reading the written markup again, would open an
  // element of `tag` here as written. Unwrapped elements (a table, a
  // marquee, a section) let the first parse nest what it closes or moves
  // when they are gone: a block in a p, an li in an li, an a in an a, a
  // heading right inside a heading. Written as they stand, those would
  // come back in another shape from the next sanitise.
  bool nests_as_written(GumboTag tag) const {
    switch (tag) {
      case GUMBO_TAG_A:
        return open_a_ == 0;
      case GUMBO_TAG_H1:
      case GUMBO_TAG_H2:
      case GUMBO_TAG_H3:
      case GUMBO_TAG_H4:
        return open_p_ == 0 && (tags_.empty() || !is_heading(tags_.back()));
      case GUMBO_TAG_LI:
        // The parser closes an li up to the nearest list or other block
        // that bounds it (a div or p does not).
        for (auto it = tags_.rbegin(); it != tags_.rend(); ++it) {
          if (*it == GUMBO_TAG_LI) return false;
          if (*it == GUMBO_TAG_UL || *it == GUMBO_TAG_OL || *it == GUMBO_TAG_BLOCKQUOTE ||
              *it == GUMBO_TAG_PRE || is_heading(*it)) {
            break;
          }
        }
        return open_p_ == 0;
      case GUMBO_TAG_DIV:
      case GUMBO_TAG_P:
      case GUMBO_TAG_UL:
      case GUMBO_TAG_OL:
      case GUMBO_TAG_BLOCKQUOTE:
      case GUMBO_TAG_PRE:
        return open_p_ == 0;
      default:
        return true;
    }
  }

  GumboTag top() const { return tags_.back(); }
  void push(GumboTag tag) {
    tags_.push_back(tag);
    count(tag, 1);
  }
  void pop() {
    count(tags_.back(), -1);
    tags_.pop_back();
  }

 private:
  void count(GumboTag tag, int step) {
    if (tag == GUMBO_TAG_P) open_p_ += step;
    if (tag == GUMBO_TAG_A) open_a_ += step;
  }

  std::vector<GumboTag> tags_;
  int open_p_ = 0;
  int open_a_ = 0;
};

// Writes the children of `root`, depth first with an explicit stack.
void serialise(std::string& out, const GumboNode& root) {
  struct Frame {
    const GumboVector* children;
    unsigned next;
    bool written;  // false when the element was unwrapped
  };
  std::vector<Frame> stack;
  WrittenElements written;
  // The parser drops one line feed right after <pre>, so a text that comes
  // first in one and starts with a line feed (or a carriage return, written
  // as one) needs a second to keep it.
  bool pre_just_opened = false;
  stack.push_back({&root.v.element.children, 0, false});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.children->length) {
      if (frame.written) {
        out += "</";
        out += gumbo_normalized_tagname(written.top());
        out += '>';
        written.pop();
        pre_just_opened = false;
      }
      stack.pop_back();
      continue;
    }
    const auto* node = static_cast<const GumboNode*>(frame.children->data[frame.next++]);
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA: {
        const char first = node->v.text.text[0];
        if (pre_just_opened && (first == '\n' || first == '\r')) out += '\n';
        pre_just_opened = false;
        append_escaped_text(out, node->v.text.text);
        break;
      }
      case GUMBO_NODE_ELEMENT: {
        const GumboElement& e = node->v.element;
        Keep keep = keep_of(e);
        if (keep == Keep::nothing) break;
        if (keep == Keep::element &&
            (written.size() >= kMaxCueHtmlDepth || !written.nests_as_written(e.tag))) {
          keep = Keep::contents;
        }
        if (keep == Keep::contents) {
          stack.push_back({&e.children, 0, false});
          break;
        }
        append_start_tag(out, e);
        pre_just_opened = e.tag == GUMBO_TAG_PRE;
        if (e.tag == GUMBO_TAG_BR) break;  // void: no children, no end tag
        written.push(e.tag);
        stack.push_back({&e.children, 0, true});
        break;
      }
      default:  // comments, documents, templates
        break;
    }
  }
}

// The elements the shortcut below takes as they stand: those the editor
// writes, whose nesting the parser keeps exactly as written when it is
// proper. Lists, headings, pre, a and the rest have rules that close or
// move elements, so text holding them goes to the parser.
enum class Plain : std::uint8_t { b, strong, i, em, u, s, span, font, div, p, br };
constexpr std::array<std::string_view, 11> kPlainNames = {"b",    "strong", "i",   "em", "u", "s",
                                                          "span", "font",   "div", "p",  "br"};

// Whether the attributes of a start tag, everything between its name and
// its '>', are exactly what append_start_tag writes for them: at most one
// style attribute and, on font, one color attribute, each already filtered.
// A value that passes holds no '&', quote, '<' or '>', so the parser reads
// it byte for byte.
bool attributes_as_written(Plain element, std::string_view attributes) {
  bool style = false;
  bool color = false;
  while (!attributes.empty()) {
    const bool is_style = !style && attributes.starts_with(" style=\"");
    const bool is_color = !color && element == Plain::font && attributes.starts_with(" color=\"");
    if (!is_style && !is_color) return false;
    attributes.remove_prefix(std::string_view(" style=\"").size());  // as long as " color=\""
    const std::size_t quote = attributes.find('"');
    if (quote == std::string_view::npos || quote == 0) return false;
    const std::string_view value = attributes.substr(0, quote);
    attributes.remove_prefix(quote + 1);
    if (is_style) {
      if (filtered_style(value) != value) return false;
      style = true;
    } else {
      if (trim(value) != value || !is_plain_css_value(value)) return false;
      color = true;
    }
  }
  return true;
}

// Where the character reference or UTF-8 sequence at text[at] ends if the
// parser hands it on unchanged and the serialiser writes it back unchanged;
// 0 when either would change it. The text is valid UTF-8.
std::size_t unchanged_character_end(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
  const unsigned char c = byte(0);
  if (c == '&') {
    for (const std::string_view reference : {"&amp;", "&lt;", "&gt;", "&nbsp;"}) {
      if (text.substr(at, reference.size()) == reference) return at + reference.size();
    }
    return 0;
  }
  if (c < 0x80) {
    // The parser turns carriage returns into line feeds and control
    // characters into U+FFFD; '<' and '>' are written as references.
    const bool plain = (c >= 0x20 && c != 0x7F && c != '<' && c != '>') || c == '\t' || c == '\n';
    return plain ? at + 1 : 0;
  }
  if (c < 0xE0) {
    // U+0080-U+009F become U+FFFD; U+00A0 is written as "&nbsp;".
    return c == 0xC2 && byte(1) <= 0xA0 ? 0 : at + 2;
  }
  if (c < 0xF0) {
    // Noncharacters U+FDD0-U+FDEF, U+FFFE and U+FFFF become U+FFFD.
    const bool nonchar = c == 0xEF && ((byte(1) == 0xB7 && byte(2) >= 0x90 && byte(2) <= 0xAF) ||
                                       (byte(1) == 0xBF && byte(2) >= 0xBE));
    return nonchar ? 0 : at + 3;
  }
  // So do the last two code points of every plane.
  const bool nonchar = (byte(1) & 0x0F) == 0x0F && byte(2) == 0xBF && byte(3) >= 0xBE;
  return nonchar ? 0 : at + 4;
}

// How much of `text` the sanitiser would write back unchanged, found in one
// pass without the parser: the longest prefix that ends between two
// top-level nodes and holds only text and plain elements already in the
// form the serialiser writes, properly nested, none deeper than the bound,
// and no div or p inside a p (the parser closes the p there). The parser
// keeps such markup as it stands and leaves nothing open after it, so
// parsing the rest on its own gives what parsing the whole would give there.
// The editor sends back text in this form on every keystroke.
std::size_t sanitised_prefix(std::string_view text) {
  std::array<Plain, kMaxCueHtmlDepth> open{};
  std::size_t depth = 0;
  std::size_t open_p = 0;
  std::size_t boundary = 0;  // end of the prefix found so far
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '<') {
      i = unchanged_character_end(text, i);
      if (i == 0) return boundary;
      if (depth == 0) boundary = i;
      continue;
    }
    if (depth == 0) boundary = i;
    const std::size_t close = text.find('>', i);
    if (close == std::string_view::npos) return boundary;
    std::string_view tag = text.substr(i + 1, close - i - 1);
    if (tag.starts_with('/')) {
      if (depth == 0 || tag.substr(1) != kPlainNames[static_cast<std::size_t>(open[depth - 1])]) {
        return boundary;
      }
      if (open[--depth] == Plain::p) --open_p;
    } else {
      const std::string_view name = tag.substr(0, tag.find(' '));
      const auto* found = std::ranges::find(kPlainNames, name);
      if (found == kPlainNames.end() || depth == kMaxCueHtmlDepth) return boundary;
      const auto element = static_cast<Plain>(found - kPlainNames.begin());
      if ((element == Plain::div || element == Plain::p) && open_p > 0) return boundary;
      if (!attributes_as_written(element, tag.substr(name.size()))) return boundary;
      if (element != Plain::br) {
        open[depth++] = element;
        if (element == Plain::p) ++open_p;
      }
    }
    i = close + 1;
    if (depth == 0) boundary = i;
  }
  return boundary;
}

// Gumbo allocates every token, node and buffer on its own and frees each
// again, about one allocation for every three bytes of markup. During a
// sanitise they come from this arena's blocks instead, all freed at once
// with it; gumbo's own frees do nothing, and its output is never destroyed
// node by node.
class ParseArena {
 public:
  // A first block that most parses of `text_bytes` never outgrow.
  explicit ParseArena(std::size_t text_bytes) : block_bytes_(16 * text_bytes + 4096) {}

  static void* allocate(void* arena, std::size_t size) {
    return static_cast<ParseArena*>(arena)->take(size);
  }
  static void deallocate(void* /*arena*/, void* /*block*/) {}

 private:
  void* take(std::size_t size) {
    constexpr std::size_t kAlign = alignof(std::max_align_t);
    size = (size + kAlign - 1) / kAlign * kAlign;
    if (size > left_) {
      const std::size_t bytes = std::max(block_bytes_, size);
      blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(bytes));
      next_ = blocks_.back().get();
      left_ = bytes;
      block_bytes_ *= 2;
    }
    void* taken = next_;
    next_ += size;
    left_ -= size;
    return taken;
  }

  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::byte* next_ = nullptr;
  std::size_t left_ = 0;
  std::size_t block_bytes_;
};

// Unicode's White_Space property, all 25 of them.
bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view without_leading_white_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const platform::Utf8Char ch = platform::utf8_char_at(text, i);
    if (!ch.valid || !is_unicode_white_space(ch.code_point)) break;
    i += ch.bytes;
  }
  return text.substr(i);
}

}  // namespace

bool looks_like_html(std::string_view text) {
  const std::string_view trimmed = without_leading_white_space(text);
  if (trimmed.starts_with('<') && trimmed.find('>') != std::string_view::npos) return true;
  if (text.find("</") != std::string_view::npos) return true;
  std::string lowered(text);
  std::ranges::transform(lowered, lowered.begin(), lower_ascii_char);
  constexpr std::array<std::string_view, 11> kTags = {
      "<span", "<div", "<br", "<font", "<b>", "<i>", "<u>", "<strong", "<em>", "<p>", "<p "};
  return std::ranges::any_of(
      kTags, [&](std::string_view tag) { return lowered.find(tag) != std::string::npos; });
}

std::string plain_cue_text_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\n') {
      out += "<br>";
    } else {
      append_markup_escaped(out, c);
    }
  }
  return out;
}

std::string cue_text_for_page(std::string_view stored) {
  if (looks_like_html(stored)) return sanitized_cue_html(stored);
  return sanitize_cue_html(plain_cue_text_html(stored));
}

std::string sanitized_cue_html(std::string_view html) {
  std::string out = sanitize_cue_html(html);
  if (out.empty() || looks_like_html(out)) return out;
  return "<div>" + out + "</div>";
}

namespace {

// Gumbo's tree for `text`, bounded as the header says, written out through
// the allow-list.
void append_parsed(std::string& out, std::string_view text) {
  const std::size_t parsed = parsed_length(text);
  ParseArena arena(parsed);
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &ParseArena::allocate;
  options.deallocator = &ParseArena::deallocate;
  options.userdata = &arena;
  options.max_errors = 0;  // keep no error records: nobody reads them
  // As an element's innerHTML: no html, head or body come in.
  options.fragment_context = GUMBO_TAG_DIV;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  const GumboOutput* output = gumbo_parse_with_options(&options, text.data(), parsed);
  if (output != nullptr && output->root->type == GUMBO_NODE_ELEMENT) serialise(out, *output->root);
  append_escaped_text(out, text.substr(parsed));
}

// `html` itself when it is valid UTF-8, else its repair kept in `repaired`.
std::string_view valid_utf8(std::string_view html, std::string& repaired) {
  if (platform::is_valid_utf8(html)) return html;
  repaired = to_utf8_lossy(html);
  return repaired;
}

}  // namespace

std::string sanitize_cue_html(std::string_view html) {
  std::string repaired;
  const std::string_view text = valid_utf8(html, repaired);
  std::string out;
  out.reserve(text.size());
  // Past the tag bounds the parser sees only a part of the text; the
  // shortcut's reasoning holds only for the whole.
  const std::size_t kept = parsed_length(text) == text.size() ? sanitised_prefix(text) : 0;
  out.append(text.substr(0, kept));
  if (kept < text.size()) append_parsed(out, text.substr(kept));
  return out;
}

std::string sanitize_cue_html_by_parsing(std::string_view html) {
  std::string repaired;
  const std::string_view text = valid_utf8(html, repaired);
  std::string out;
  out.reserve(text.size());
  append_parsed(out, text);
  return out;
}

}  // namespace qv::project
