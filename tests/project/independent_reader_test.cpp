// Our written documents read by parsers nobody here wrote: xmllint checks
// well-formedness, and Python's ElementTree must see the same elements and
// attribute values that our reader sees.
#include <gtest/gtest.h>

#include <fstream>

#include "project/project_file.h"
#include "project/project_test_util.h"
#include "project/temp_dir.h"
#include "project/xml_reader.h"

namespace qv::project {
namespace {

const std::filesystem::path kFullShow =
    std::filesystem::path(QV_SOURCE_DIR) / "tests/data/project/full_show.qvproject";

// One line per element in document order: the name, then name=value pairs,
// each value with its line breaks and tabs shown as a conforming XML parser
// normalises them (one space each).
std::string describe_with_pugixml(std::string_view text) {
  pugi::xml_document doc;
  auto root = parse_project_xml(text, doc);
  EXPECT_TRUE(root);
  if (!root) return {};
  std::string out;
  struct Walker : pugi::xml_tree_walker {
    std::string* out;
    bool for_each(pugi::xml_node& node) override {
      if (node.type() != pugi::node_element) return true;
      *out += node.name();
      for (pugi::xml_attribute a : node.attributes()) {
        std::string value = a.value();
        for (char& c : value) {
          if (c == '\n' || c == '\r' || c == '\t') c = ' ';
        }
        *out += std::string("|") + a.name() + "=" + value;
      }
      *out += "\n";
      return true;
    }
  } walker;
  walker.out = &out;
  out += std::string(root->name()) + "\n";
  root->traverse(walker);
  return out;
}

TEST(IndependentReaders, WrittenShowIsWellFormedAndReadsTheSameInPython) {
  auto loaded = load_project(kFullShow);
  ASSERT_TRUE(loaded) << loaded.error().text;
  model::Project show = loaded->project;
  show.tags.push_back({"t9", "Quotes \" ' & <angles> and ünïcödé \U0001F3B5", false});
  // Characters XML 1.0 cannot hold at all, in a name and a cue text.
  show.tags.push_back({"t10", std::string("bell\x07 esc\x1B[0m nul\0 \xEF\xBF\xBE end", 26), true});
  show.cues.at(0).text = "<p>line\x01</p>\x1F";
  const std::string text = project_to_xml(show);

  testing::TempDir dir;
  const auto path = dir / "show.qvproject";
  {
    std::ofstream out(path, std::ios::binary);
    out << text;
  }
  int status = 0;
  testing::run_command("xmllint --noout " + path.string() + " 2>&1", status);
  EXPECT_EQ(status, 0);

  const std::string script = R"(
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
out = []
for e in root.iter():
    out.append(e.tag + ''.join('|%s=%s' % kv for kv in e.attrib.items()) + '\n')
sys.stdout.buffer.write(''.join(out).encode('utf-8'))
)";
  {
    std::ofstream out(dir / "dump.py");
    out << script;
  }
  const std::string python = testing::run_command(
      "/usr/bin/python3 " + (dir / "dump.py").string() + " " + path.string(), status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(python, describe_with_pugixml(text));
}

}  // namespace
}  // namespace qv::project
