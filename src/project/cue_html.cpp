#include "project/cue_html.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "platform/utf8.h"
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

// Text and attribute values differ only in the quote, which text keeps.
// Runs of bytes that need nothing are copied whole.
void append_html_escaped(std::string& out, std::string_view text, bool attribute) {
  std::size_t plain = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view replacement;
    std::size_t replaced = 1;
    switch (text[i]) {
      case '&':
        replacement = "&amp;";
        break;
      case '"':
        if (!attribute) continue;
        replacement = "&quot;";
        break;
      case '<':
        replacement = "&lt;";
        break;
      case '>':
        replacement = "&gt;";
        break;
      case '\0':
        break;  // dropped
      case '\xC2':
        // U+00A0 as the browser writes it, so edited text comes back as it was.
        if (i + 1 >= text.size() || text[i + 1] != '\xA0') continue;
        replacement = "&nbsp;";
        replaced = 2;
        break;
      default:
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
  // The parser drops one line feed right after <pre>; a text that starts
  // with one needs a second to keep it.
  if (e.tag == GUMBO_TAG_PRE && e.children.length > 0) {
    const auto* first = static_cast<const GumboNode*>(e.children.data[0]);
    if ((first->type == GUMBO_NODE_TEXT || first->type == GUMBO_NODE_WHITESPACE) &&
        first->v.text.text[0] == '\n') {
      out += '\n';
    }
  }
}

// Writes the children of `root`, depth first with an explicit stack.
void serialise(std::string& out, const GumboNode& root) {
  struct Frame {
    const GumboVector* children;
    unsigned next;
    const char* end_tag;  // null when the element was unwrapped
  };
  std::vector<Frame> stack;
  std::size_t open = 0;  // elements written and not yet closed
  stack.push_back({&root.v.element.children, 0, nullptr});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.children->length) {
      if (frame.end_tag != nullptr) {
        out += "</";
        out += frame.end_tag;
        out += '>';
        --open;
      }
      stack.pop_back();
      continue;
    }
    const auto* node = static_cast<const GumboNode*>(frame.children->data[frame.next++]);
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        append_escaped_text(out, node->v.text.text);
        break;
      case GUMBO_NODE_ELEMENT: {
        const GumboElement& e = node->v.element;
        Keep keep = keep_of(e);
        if (keep == Keep::nothing) break;
        if (keep == Keep::element && open >= kMaxCueHtmlDepth) keep = Keep::contents;
        if (keep == Keep::contents) {
          stack.push_back({&e.children, 0, nullptr});
          break;
        }
        append_start_tag(out, e);
        if (e.tag == GUMBO_TAG_BR) break;  // void: no children, no end tag
        ++open;
        stack.push_back({&e.children, 0, gumbo_normalized_tagname(e.tag)});
        break;
      }
      default:  // comments, documents, templates
        break;
    }
  }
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

std::string cue_text_for_page(std::string_view stored) {
  return looks_like_html(stored) ? sanitized_cue_html(stored) : std::string(stored);
}

std::string sanitized_cue_html(std::string_view html) {
  std::string out = sanitize_cue_html(html);
  if (out.empty() || looks_like_html(out)) return out;
  return "<div>" + out + "</div>";
}

std::string sanitize_cue_html(std::string_view html) {
  std::string repaired;
  if (!platform::is_valid_utf8(html)) repaired = to_utf8_lossy(html);
  const std::string_view text = repaired.empty() ? html : std::string_view(repaired);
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
  std::string out;
  out.reserve(text.size());
  if (output != nullptr && output->root->type == GUMBO_NODE_ELEMENT) serialise(out, *output->root);
  append_escaped_text(out, text.substr(parsed));
  return out;
}

}  // namespace qv::project
