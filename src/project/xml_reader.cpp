/*
 * Turns project XML text into a checked pugixml tree and reads single elements of it key by key.
 * parse_project_xml loads the raw text, lets check_and_resolve walk the tree once to refuse bad
 * input and put final texts into the attributes, then hands out the root element. A RecordReader
 * over one element fetches values through value_of and converts them, giving the fallback when a
 * value is absent or bad. Problems gather in error_ and missing_ and surface in finish(), so the
 * values read count only once finish() comes back empty.
 */
#include "project/xml_reader.h"

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "model/text_forms.h"
#include "project/number_text.h"
#include "project/utf8.h"

namespace qv::project {
namespace {

// Resolves the five predefined entities and numeric character references;
// any other reference is refused, never looked up.
std::expected<std::string, LoadError> resolve_references(std::string_view raw) {
  std::string out;
  // A resolved reference is never longer than its source ("&lt;" is 4 bytes for 1, "&#65536;" 8
  // bytes for 4), so this one reservation suffices.
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    if (raw[i] != '&') {
      out += raw[i++];
      continue;
    }
    std::size_t semicolon = raw.find(';', i);
    if (semicolon == std::string_view::npos)
      return std::unexpected(error_with_detail(ProjectError::xml_syntax, "unterminated reference"));
    // Everything up to the next semicolon counts as the name, so the bare ampersand in "a & b; c"
    // gives the name " b" and is refused as an entity.
    std::string_view name = raw.substr(i + 1, semicolon - i - 1);
    if (name == "amp") {
      out += '&';
    } else if (name == "lt") {
      out += '<';
    } else if (name == "gt") {
      out += '>';
    } else if (name == "quot") {
      out += '"';
    } else if (name == "apos") {
      out += '\'';
    } else if (name.size() >= 2 && name[0] == '#') {
      // Only a lower-case x marks hexadecimal: "&#x41;" parses "41" in base 16 and gives 65, an
      // "A", while "&#X41;" goes to the decimal parse and fails at the X.
      const bool hex = name[1] == 'x';
      std::string_view digits = name.substr(hex ? 2 : 1);
      std::uint32_t cp = 0;
      auto [end, ec] =
          std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
      // from_chars stops without an error at the first foreign character, so end must reach the
      // last digit, or "&#65z;" would pass as 65. Surrogates are refused because they have no
      // valid UTF-8 form.
      if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() || cp == 0 ||
          cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return std::unexpected(error_with_detail(
            ProjectError::xml_syntax, "invalid character reference &" + std::string(name) + ";"));
      }
      append_utf8(out, cp);
    } else {
      return std::unexpected(
          error_with_detail(ProjectError::entity_refused, "&" + std::string(name) + ";"));
    }
    // Scanning goes on behind the semicolon and never looks at the output again, so "&amp;lt;"
    // becomes the text "&lt;" and not "<".
    i = semicolon + 1;
  }
  return out;
}

// Every attribute resolved in place and checked for repeats; text content
// is checked for references too, though only its presence matters.
std::optional<LoadError> check_and_resolve(pugi::xml_node root) {
  // An explicit stack keeps deeply nested input from using up the call stack. Children are popped
  // last to first, so with several faults in a document the one reported need not be the first in
  // the text.
  std::vector<pugi::xml_node> pending{root};
  std::unordered_set<std::string_view> seen;
  while (!pending.empty()) {
    pugi::xml_node node = pending.back();
    pending.pop_back();
    if (node.type() == pugi::node_doctype) {
      std::string_view value = node.value();
      // A bare "<!DOCTYPE project>" passes; an internal subset such as "[<!ENTITY a 'b'>]"
      // contains "<!" and is refused.
      if (value.find("<!") != std::string_view::npos)
        return error_with_detail(ProjectError::entity_refused, "DOCTYPE with declarations");
      continue;
    }
    if (node.type() == pugi::node_pcdata) {
      // The resolved text is dropped and the node keeps its raw form. CDATA nodes skip this test,
      // since an ampersand is literal there, and having no attributes or children they pass
      // through the code below unchanged.
      if (auto resolved = resolve_references(node.value()); !resolved) return resolved.error();
      continue;
    }
    seen.clear();
    for (pugi::xml_attribute attribute : node.attributes()) {
      if (!seen.insert(attribute.name()).second) {
        return duplicate_field(std::string("@") + attribute.name());
      }
      std::string_view raw = attribute.value();
      const bool references = raw.find('&') != std::string_view::npos;
      if (!references && !has_non_xml_chars(raw)) continue;
      std::string value(raw);
      if (references) {
        auto resolved = resolve_references(raw);
        if (!resolved) return resolved.error();
        value = std::move(*resolved);
      }
      // Earlier builds wrote control characters as references ("&#x1;"),
      // which XML 1.0 forbids; they are dropped as the file comes in, so
      // the next save is a valid document again.
      value = without_non_xml_chars(value);
      attribute.set_value(value.c_str(), value.size());
    }
    for (pugi::xml_node child : node.children()) pending.push_back(child);
  }
  return std::nullopt;
}

bool is_blank_text(std::string_view text) {
  return trim_blanks(text).empty();
}

}  // namespace

// The returned node is a handle into doc, so doc must outlive it and the readers built on it.
// load_buffer copies its input, so the text may go away after the call. On failure doc can be left
// loaded and partly resolved.
std::expected<pugi::xml_node, LoadError> parse_project_xml(std::string_view text,
                                                           pugi::xml_document& doc) {
  // Without escapes, end-of-line and whitespace conversion pugixml hands over
  // the raw values; check_and_resolve() then resolves them exactly once.
  const unsigned options = pugi::parse_cdata | pugi::parse_doctype;
  pugi::xml_parse_result result =
      doc.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
  if (!result) {
    return std::unexpected(error_with_detail(
        ProjectError::xml_syntax,
        std::string(result.description()) + " at byte " + std::to_string(result.offset)));
  }
  if (auto error = check_and_resolve(doc)) return std::unexpected(*error);
  pugi::xml_node root =
      doc.find_child([](pugi::xml_node n) { return n.type() == pugi::node_element; });
  if (!root) {
    return std::unexpected(error_with_detail(ProjectError::xml_syntax, "no root element"));
  }
  return root;
}

std::string expected_names(std::span<const std::string_view> names) {
  std::string out;
  for (std::string_view name : names) {
    if (!out.empty()) out += ", ";
    out += '`';
    out += name;
    out += '`';
  }
  return out;
}

RecordReader::RecordReader(pugi::xml_node node, std::string_view record_name, PlainText plain_text)
    : node_(node) {
  if (plain_text == PlainText::skipped) return;
  // A record written as plain text (<tag>words</tag>) is a type error; an
  // element with attributes or child elements is a record with some text
  // beside it, which is skipped.
  if (node_.first_attribute()) return;
  // Text and CDATA pieces are joined, since a CDATA section splits the words over several nodes.
  // Blank text is no error: such an element reads as a record without keys, and its required ones
  // turn up as missing.
  std::string text;
  for (pugi::xml_node child : node_.children()) {
    if (child.type() == pugi::node_element) return;
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
      text += child.value();
  }
  if (!is_blank_text(text)) {
    error_ = error_with_detail(ProjectError::invalid_type,
                               "string, expected struct " + std::string(record_name));
  }
}

std::optional<std::string_view> RecordReader::attribute(std::string_view name) const {
  for (pugi::xml_attribute attribute : node_.attributes()) {
    if (name == attribute.name()) return std::string_view(attribute.value());
  }
  return std::nullopt;
}

std::optional<std::string_view> RecordReader::value_of(std::string_view name, Need need) {
  auto value = attribute(name);
  // An absent required key goes to missing_, not error_, so reading continues and a bad value
  // found later can still take precedence. Only the first missing key is kept.
  if (!value && need == Need::required && !missing_) {
    missing_ = missing_field(std::string("@") + std::string(name));
  }
  // After an error the typed getters receive nothing here and return their fallback without
  // parsing.
  return error_ ? std::nullopt : value;
}

void RecordReader::fail(LoadError error) {
  if (!error_) error_ = std::move(error);
}

void RecordReader::value_error(std::string_view name, std::string_view text,
                               std::string_view expected) {
  fail(error_with_detail(ProjectError::invalid_value, "`" + std::string(text) + "` in `@" +
                                                          std::string(name) + "`, expected " +
                                                          std::string(expected)));
}

std::string RecordReader::text(std::string_view name, Need need, std::string_view fallback) {
  auto value = value_of(name, need);
  // An attribute that is present but empty gives the empty text; the fallback stands in only for
  // an absent one or after an error.
  return std::string(value ? *value : fallback);
}

bool RecordReader::boolean(std::string_view name, Need need, bool fallback) {
  auto value = value_of(name, need);
  if (!value) return fallback;
  auto parsed = model::parse_bool(*value);
  if (!parsed) {
    fail(LoadError{ProjectError::invalid_value, model::user_text(parsed.error())});
    return fallback;
  }
  return *parsed;
}

std::uint64_t RecordReader::unsigned_number(std::string_view name, Need need, std::uint64_t max,
                                            std::uint64_t fallback) {
  auto value = value_of(name, need);
  if (!value) return fallback;
  auto parsed = parse_unsigned(trim_blanks(*value), max);
  if (!parsed) {
    value_error(name, *value, "an unsigned integer up to " + std::to_string(max));
    return fallback;
  }
  return *parsed;
}

std::int64_t RecordReader::signed_number(std::string_view name, Need need, std::int64_t min,
                                         std::int64_t max, std::int64_t fallback) {
  auto value = value_of(name, need);
  if (!value) return fallback;
  auto parsed = parse_signed(trim_blanks(*value), min, max);
  if (!parsed) {
    value_error(name, *value,
                "an integer from " + std::to_string(min) + " to " + std::to_string(max));
    return fallback;
  }
  return *parsed;
}

double RecordReader::f64(std::string_view name, Need need, double fallback) {
  auto value = value_of(name, need);
  if (!value) return fallback;
  auto parsed = parse_f64(trim_blanks(*value));
  if (!parsed) {
    value_error(name, *value, "a number");
    return fallback;
  }
  return *parsed;
}

float RecordReader::f32(std::string_view name, Need need, float fallback) {
  auto value = value_of(name, need);
  if (!value) return fallback;
  auto parsed = parse_f32(trim_blanks(*value));
  if (!parsed) {
    value_error(name, *value, "a number");
    return fallback;
  }
  return *parsed;
}

model::Duration RecordReader::duration(std::string_view name, Need need, EmptyDuration empty,
                                       model::Duration fallback) {
  auto value = value_of(name, need);
  if (!value) return fallback;
  auto parsed = empty == EmptyDuration::zero ? model::parse_duration_opt(*value)
                                             : model::parse_duration(*value);
  if (!parsed) {
    fail(LoadError{ProjectError::invalid_value, model::user_text(parsed.error())});
    return fallback;
  }
  return *parsed;
}

std::size_t RecordReader::variant(std::string_view name, std::span<const std::string_view> names,
                                  Need need, std::size_t fallback) {
  auto value = value_of(name, need);
  if (!value) return fallback;
  // With names a, b, c the text "b" gives 1, so reordering the names changes what a returned index
  // means to the caller.
  auto found = std::find(names.begin(), names.end(), *value);
  if (found == names.end()) {
    fail(unknown_variant(*value, expected_names(names)));
    return fallback;
  }
  return static_cast<std::size_t>(found - names.begin());
}

pugi::xml_node RecordReader::child(std::string_view name, Need need) {
  pugi::xml_node found;
  for (pugi::xml_node node : node_.children()) {
    if (node.type() != pugi::node_element || name != node.name()) continue;
    if (found) {
      fail(duplicate_field(name));
      return {};
    }
    found = node;
  }
  if (!found && need == Need::required && !missing_) missing_ = missing_field(name);
  // After an earlier error even a child that exists is withheld, so callers do not descend into a
  // record that finish() will refuse.
  return error_ ? pugi::xml_node() : found;
}

std::vector<pugi::xml_node> RecordReader::run(std::string_view name) {
  std::vector<pugi::xml_node> items;
  // Reading a from the children a, a, b passes through inside, inside, after and gives two items;
  // with a, b, a the last one meets the state after and fails.
  enum class State { before, inside, after } state = State::before;
  for (pugi::xml_node node : node_.children()) {
    if (node.type() != pugi::node_element) continue;
    const bool match = name == node.name();
    if (match && state == State::after) {
      fail(duplicate_field(name));
      return {};
    }
    if (match) {
      state = State::inside;
      items.push_back(node);
    } else if (state == State::inside) {
      state = State::after;
    }
  }
  return error_ ? std::vector<pugi::xml_node>() : items;
}

std::optional<LoadError> RecordReader::finish() {
  // A present but bad value outranks an absent key, whichever was met first. Neither field is
  // cleared, so a second call gives the same answer.
  if (error_) return error_;
  return missing_;
}

}  // namespace qv::project
