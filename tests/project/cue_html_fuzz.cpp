// Untrusted bytes through the cue-text sanitiser. It may not crash, hang or
// read out of bounds; what it writes, parsed again as HTML, may hold only
// allow-listed elements and attributes; its shortcut for text already in
// sanitised form gives what the parser gives; and sanitising what it wrote
// changes nothing.
#include <gumbo.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "project/cue_html.h"

namespace {

bool allowed_element(GumboTag tag) {
  switch (tag) {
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
      return true;
    default:
      return false;
  }
}

void check_written(const std::string& html) {
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  options.fragment_context = GUMBO_TAG_DIV;
  GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
  std::vector<const GumboNode*> todo = {output->root};
  bool root = true;
  while (!todo.empty()) {
    const GumboNode* node = todo.back();
    todo.pop_back();
    if (node->type == GUMBO_NODE_COMMENT) std::abort();
    if (node->type != GUMBO_NODE_ELEMENT) continue;
    const GumboElement& e = node->v.element;
    if (!root) {
      if (e.tag_namespace != GUMBO_NAMESPACE_HTML || !allowed_element(e.tag)) std::abort();
      for (unsigned k = 0; k < e.attributes.length; ++k) {
        const std::string_view name = static_cast<GumboAttribute*>(e.attributes.data[k])->name;
        if (name != "style" && !(name == "color" && e.tag == GUMBO_TAG_FONT)) std::abort();
      }
    }
    root = false;
    for (unsigned k = 0; k < e.children.length; ++k) {
      todo.push_back(static_cast<const GumboNode*>(e.children.data[k]));
    }
  }
  gumbo_destroy_output(&options, output);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string written = qv::project::sanitize_cue_html(text);
  check_written(written);
  if (written != qv::project::sanitize_cue_html_by_parsing(text)) std::abort();
  if (qv::project::sanitize_cue_html_by_parsing(written) != written) std::abort();
  return 0;
}
