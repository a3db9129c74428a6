/*
 * Appends an XML document to one string as the caller issues tags in document order. Neither that
 * order nor the names are checked, and end() needs an earlier open(), since depth_ is unsigned.
 */
#include "project/xml_writer.h"

#include "project/markup_escape.h"
#include "project/utf8.h"

namespace qv::project {

XmlWriter::XmlWriter() {
  out_ = R"(<?xml version="1.0" encoding="utf-8"?>)";
}

void XmlWriter::new_line() {
  out_ += '\n';
  out_.append(2 * depth_, ' ');
}

void XmlWriter::start(std::string_view name) {
  new_line();
  out_ += '<';
  out_ += name;
}

void XmlWriter::attribute(std::string_view name, std::string_view value) {
  out_ += ' ';
  out_ += name;
  out_ += "=\"";
  append_escaped(out_, value);
  out_ += '"';
}

void XmlWriter::open() {
  out_ += '>';
  ++depth_;
}

void XmlWriter::empty() {
  out_ += "/>";
}

void XmlWriter::end(std::string_view name) {
  --depth_;
  new_line();
  out_ += "</";
  out_ += name;
  out_ += '>';
}

void append_escaped(std::string& out, std::string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\'') {
      // XML's fifth entity; the HTML writers leave the apostrophe be.
      out += "&apos;";
    } else if (const std::size_t skip = non_xml_char_length(value, i); skip > 0) {
      // The loop's own step covers one byte, so for the three-byte U+FFFE this adds the other 2.
      i += skip - 1;
    } else {
      append_markup_escaped(out, c);
    }
  }
}

}  // namespace qv::project
