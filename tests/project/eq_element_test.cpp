#include "project/eq_element.h"

#include <gtest/gtest.h>

#include "project/project_file.h"

namespace qv::project {
namespace {

// The project around one output whose element holds `eq`.
std::expected<model::Equalizer, LoadError> read_output_eq(std::string_view eq) {
  auto project = project_from_xml("<project><cues/><tags/><outputs><output id=\"o\" name=\"O\">" +
                                  std::string(eq) + "</output></outputs></project>");
  if (!project) return std::unexpected(project.error());
  return project->outputs.at(0).equalizer;
}

model::Band band(model::BandKind kind) {
  model::Band b;
  b.kind = kind;
  return b;
}

TEST(EqElement, MissingAttributesTakeTheirDefaults) {
  struct Case {
    std::string_view eq;
    model::Equalizer expected;
  };
  const Case cases[] = {
      {"", model::Equalizer{}},
      {"<eq/>", model::Equalizer{}},
      {"<eq enabled=\"false\"/>", model::Equalizer{false, {}}},
      {"<eq><band/></eq>", model::Equalizer{true, {band(model::BandKind::Peak)}}},
      {"<eq enabled=\"TRUE\"><band type=\"Notch\"/></eq>",
       model::Equalizer{true, {band(model::BandKind::Notch)}}},
      // Bands come only from elements; foreign children and attributes are skipped.
      {"<eq band=\"x\"><other/><band type=\"Tilt\" colour=\"red\"><inner/>text</band></eq>",
       model::Equalizer{true, {band(model::BandKind::Tilt)}}},
      {"<eq><band>only text</band></eq>", model::Equalizer{true, {band(model::BandKind::Peak)}}},
  };
  for (const Case& c : cases) {
    auto eq = read_output_eq(c.eq);
    ASSERT_TRUE(eq) << c.eq << ": " << eq.error().text;
    EXPECT_EQ(*eq, c.expected) << c.eq;
  }
}

TEST(EqElement, BadValuesFailTheRead) {
  const std::string_view cases[] = {
      "<eq><band type=\"peak\"/></eq>",
      "<eq><band type=\" Peak\"/></eq>",
      "<eq><band cut=\"butterworth\"/></eq>",
      "<eq><band freq=\"loud\"/></eq>",
      "<eq><band slope=\"256\"/></eq>",
      "<eq><band slope=\"-1\"/></eq>",
      "<eq><band enabled=\"yes\"/></eq>",
      "<eq enabled=\"1\"/>",
      "<eq><band q=\"\"/></eq>",
  };
  for (std::string_view eq : cases) EXPECT_FALSE(read_output_eq(eq)) << eq;
  EXPECT_EQ(read_output_eq("<eq><band type=\"peak\"/></eq>").error().text,
            "unknown variant `peak`, expected one of `Peak`, `LowShelf`, `HighShelf`, `LowCut`, "
            "`HighCut`, `Notch`, `Tilt`");
  EXPECT_EQ(read_output_eq("<eq><band/><x/><band/></eq>").error().text, "duplicate field `band`");
  EXPECT_EQ(read_output_eq("<eq/><eq/>").error().text, "duplicate field `eq`");
}

TEST(EqElement, BandsRoundTripExactlyAndInOrder) {
  model::Equalizer eq{false, {}};
  model::Band a = band(model::BandKind::LowCut);
  a.freq = 5.0f;
  a.q = 50.0f;
  a.gain = 40.0f;
  a.slope = 7;
  a.cut = model::CutType::LinkwitzRiley;
  model::Band b = band(model::BandKind::HighShelf);
  b.freq = 12345.679f;
  b.gain = -0.1f;
  b.q = 0.70710677f;
  b.enabled = false;
  eq.bands = {a, b};
  model::Project project;
  model::Output output;
  output.id = "o";
  output.name = "O";
  output.equalizer = eq;
  project.outputs = {output};
  const std::string text = project_to_xml(project);
  EXPECT_NE(text.find("      <eq enabled=\"False\">\n        <band type=\"LowCut\" freq=\"5\" "
                      "gain=\"40\" q=\"50\" enabled=\"True\" cut=\"LinkwitzRiley\" slope=\"7\"/>\n"
                      "        <band type=\"HighShelf\" freq=\"12345.679\" gain=\"-0.1\" "
                      "q=\"0.70710677\" enabled=\"False\" cut=\"Butterworth\" slope=\"12\"/>\n"
                      "      </eq>"),
            std::string::npos)
      << text;
  auto back = project_from_xml(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->outputs.at(0).equalizer, eq);
}

TEST(EqElement, EmptyEqIsNotWrittenAndComesBackEnabled) {
  model::Project project;
  model::Output output;
  output.id = "o";
  output.name = "O";
  output.equalizer.enabled = false;
  project.outputs = {output};
  const std::string text = project_to_xml(project);
  EXPECT_EQ(text.find("<eq"), std::string::npos);
  auto back = project_from_xml(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->outputs.at(0).equalizer, model::Equalizer{});
}

}  // namespace
}  // namespace qv::project
