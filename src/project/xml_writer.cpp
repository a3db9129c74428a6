#include "project/xml_writer.h"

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
  for (char c : value) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '\t':
      case '\n':
      case '\r':
        out += c;
        break;
      case '\0':
        // No XML form exists for it, and a raw one would cut the value short
        // for every reader.
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          static constexpr char kHex[] = "0123456789ABCDEF";
          out += "&#x";
          if (c >= 0x10) out += '1';
          out += kHex[c & 0xF];
          out += ';';
        } else {
          out += c;
        }
    }
  }
}

}  // namespace qv::project
