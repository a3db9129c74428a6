/*
 * Checks that project documents are read into a model::Project and written back without loss, and
 * which documents are refused with which error. Most tests feed text to project_from_xml or take
 * it from project_to_xml, often writing, reading back and comparing the two models. The tests with
 * a temporary directory cover what load_project and save_project add: the name taken from the
 * file, the highest cue number, log lines for out-of-range values, and replacing a file without
 * harming the old one when writing fails.
 */
#include "project/project_file.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/log.h"
#include "project/project_test_util.h"
#include "project/temp_dir.h"

namespace qv::project {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The exact bytes of an empty project: empty lists still get an opening and a closing line, and no
// line break follows the root's end tag.
constexpr std::string_view kEmptyProject =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<project>\n"
    "  <settings defaultoutput=\"\"/>\n"
    "  <tags>\n"
    "  </tags>\n"
    "  <groups>\n"
    "  </groups>\n"
    "  <outputs>\n"
    "  </outputs>\n"
    "  <control_devices>\n"
    "  </control_devices>\n"
    "  <timecodes>\n"
    "  </timecodes>\n"
    "  <cues>\n"
    "  </cues>\n"
    "</project>";

// A document holding only the three required lists, with `inside` added
// within the root.
std::string minimal_with(std::string_view inside) {
  // The lists come first, so `inside` can also repeat one of them to provoke a duplicate.
  return "<project><cues/><outputs/><tags/>" + std::string(inside) + "</project>";
}

// The other fields stay at the model's defaults, so the result can be compared with an output read
// from an id and a name alone.
model::Output make_output(std::string id, std::string name, double volume = 1.0) {
  model::Output output;
  output.id = std::move(id);
  output.name = std::move(name);
  output.volume = volume;
  return output;
}

// Carries its own check: a document that loads is reported as a failure here, so a caller may
// ignore the returned text, which is then empty.
std::string load_error(std::string_view text) {
  auto project = project_from_xml(text);
  EXPECT_FALSE(project) << text;
  return project ? std::string() : project.error().text;
}

TEST(ProjectFile, EmptyProjectIsExactlySixteenLines) {
  model::Project project;
  // The name is set to show that it does not reach the document, where settings has only
  // defaultoutput.
  project.settings.name = "New Project";
  EXPECT_EQ(project_to_xml(project), kEmptyProject);
}

TEST(ProjectFile, EmptyDocumentLoadsAsAnEmptyProjectNamedAfterItsFile) {
  TempDir dir;
  write_file(dir / "Gala.qvproject", kEmptyProject);
  auto loaded = load_project(dir / "Gala.qvproject");
  ASSERT_TRUE(loaded) << loaded.error().text;
  model::Project expected;
  // The name is the full file name with its extension, since the document itself holds none.
  expected.settings.name = "Gala.qvproject";
  EXPECT_EQ(loaded->project, expected);
  EXPECT_EQ(loaded->path, dir / "Gala.qvproject");
}

TEST(ProjectFile, RootChildrenAreFoundByNameInAnyOrderUnderAnyRootName) {
  // The second document hides a tag inside an unknown element, which must not end up among the
  // project's tags. The last shows that a DOCTYPE without entities is accepted.
  const std::string documents[] = {
      "<project><cues/><outputs/><tags/></project>",
      "<show extra=\"x\"><tags></tags><cues></cues><unknown><tag/></unknown><outputs/></show>",
      "<?xml version=\"1.0\" encoding=\"latin-1\"?><!-- note --><project><cues/><tags/>"
      "<outputs/><?pi data?></project>",
      "<!DOCTYPE project><project><cues/><tags/><outputs/></project>",
  };
  for (const std::string& document : documents) {
    auto project = project_from_xml(document);
    ASSERT_TRUE(project) << document << ": " << project.error().text;
    EXPECT_EQ(*project, model::Project{});
  }
}

TEST(ProjectFile, StructureErrorsNameTheKey) {
  struct Case {
    std::string document;
    std::string_view error;
  };
  // Children of one list must stand together. In the fifth case the x element ends the run of
  // tags, so the tag after it counts as a second `tag` field. Attributes are named with a leading
  // @ and elements without one.
  const Case cases[] = {
      {"<project><outputs/><tags/></project>", "missing field `cues`"},
      {"<project><cues/><tags/></project>", "missing field `outputs`"},
      {"<project><cues/><outputs/></project>", "missing field `tags`"},
      {minimal_with("<settings/><settings/>"), "duplicate field `settings`"},
      {"<project><cues/><outputs/><tags><tag name=\"a\" id=\"1\" active=\"True\"/><x/>"
       "<tag name=\"b\" id=\"2\" active=\"True\"/></tags></project>",
       "duplicate field `tag`"},
      {"<project><cues/><outputs/><tags><tag name=\"a\" id=\"1\"/></tags></project>",
       "missing field `@active`"},
      {"<project><cues/><outputs/><tags><tag name=\"a\" active=\"True\"/></tags></project>",
       "missing field `@id`"},
      {"<project><cues/><outputs><output id=\"1\"/></outputs><tags/></project>",
       "missing field `@name`"},
      {"<project><cues/><outputs/><tags><tag>words</tag></tags></project>",
       "invalid type: string, expected struct Tag"},
      {"<project>just text</project>", "invalid type: string, expected struct Project"},
  };
  for (const Case& c : cases) EXPECT_EQ(load_error(c.document), c.error) << c.document;
}

TEST(ProjectFile, ValueErrorsFailTheLoad) {
  // Several values lie just outside what is accepted: 2147483648 is one more than a signed 32-bit
  // offset can hold, 70000 is over the channel limit of 65535, and "stereo" differs from the
  // written "Stereo" by case alone. The final document fails because minimal_with already supplies
  // a tags element.
  const std::string documents[] = {
      minimal_with("<groups><group name=\"g\" id=\"1\" color=\"-1\"/></groups>"),
      minimal_with("<groups><group name=\"g\" id=\"1\" color=\"\"/></groups>"),
      minimal_with("<timecodes><timecode id=\"1\" name=\"t\" channel=\"70000\"/></timecodes>"),
      minimal_with("<timecodes><timecode id=\"1\" name=\"t\" freewheel=\"1s\"/></timecodes>"),
      minimal_with("<timecodes><timecode id=\"1\" name=\"t\" artnet=\"yes\"/></timecodes>"),
      "<project><cues/><tags/><outputs><output name=\"o\" id=\"1\" volume=\"loud\"/></outputs>"
      "</project>",
      "<project><cues/><tags/><outputs><output name=\"o\" id=\"1\" mix=\"stereo\"/></outputs>"
      "</project>",
      "<project><cues/><tags/><outputs><output name=\"o\" id=\"1\" offset=\"2147483648\"/>"
      "</outputs></project>",
      minimal_with("<tags/>"),
  };
  // The returned text is not needed, as load_error itself fails the test when a document loads.
  for (const std::string& document : documents) load_error(document);
  EXPECT_EQ(load_error(minimal_with(
                "<timecodes><timecode id=\"1\" name=\"t\" artnet=\"yes\"/></timecodes>")),
            "invalid boolean string: yes");
}

TEST(ProjectFile, HostileOrBrokenXmlIsRefused) {
  struct Case {
    std::string document;
    ProjectError kind;
  };
  // Entities are refused, not expanded: &b; would stand for six times ten letters. XML predefines
  // only lt, gt, amp, quot and apos, so &nbsp; is refused in the same way. References to 0 and to
  // the surrogate D800 name no XML character and count as syntax errors.
  const Case cases[] = {
      {"<project><cues/><outputs/><tags/>", ProjectError::xml_syntax},
      {"<project><cues/><outputs/><tags/></projec", ProjectError::xml_syntax},
      {"", ProjectError::xml_syntax},
      {"<!DOCTYPE project [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>" +
           minimal_with("<settings defaultoutput=\"&b;\"/>"),
       ProjectError::entity_refused},
      {minimal_with("<settings defaultoutput=\"&nbsp;\"/>"), ProjectError::entity_refused},
      {minimal_with("<settings defaultoutput=\"a\" defaultoutput=\"b\"/>"),
       ProjectError::duplicate_field},
      {minimal_with("<settings defaultoutput=\"&#0;\"/>"), ProjectError::xml_syntax},
      {minimal_with("<settings defaultoutput=\"&#xD800;\"/>"), ProjectError::xml_syntax},
      {minimal_with("<settings defaultoutput=\"a & b\"/>"), ProjectError::xml_syntax},
  };
  for (const Case& c : cases) {
    auto project = project_from_xml(c.document);
    // Stops the test if a document loads, because error() may only be read on a failed result.
    ASSERT_FALSE(project) << c.document;
    EXPECT_EQ(project.error().kind, c.kind) << c.document << ": " << project.error().text;
  }
}

TEST(ProjectFile, BytesThatAreNotUtf8FailTheLoad) {
  TempDir dir;
  // The byte C3 opens a two-byte UTF-8 sequence, but 28 is an opening bracket and cannot continue
  // it.
  write_file(dir / "Bad.qvproject", minimal_with("<settings defaultoutput=\"\xc3\x28\"/>"));
  auto loaded = load_project(dir / "Bad.qvproject");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind, ProjectError::not_utf8);

  auto missing = load_project(dir / "Missing.qvproject");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ProjectError::read_failed);
  // The system's own reason must be part of the message, not just the error kind.
  EXPECT_NE(missing.error().text.find("No such file or directory"), std::string::npos);
}

TEST(ProjectFile, ReferencesAreResolvedAndValuesKeptExactly) {
  // Covers decimal and hexadecimal references, one beyond 16 bits, and the five named ones. The
  // raw tab, return and line feed at the end must survive as they are, where a normalising parser
  // would turn them into spaces.
  auto project = project_from_xml(minimal_with(
      "<settings defaultoutput=\"&#65;&#x42;&#x1F3B5;&lt;&gt;&amp;&quot;&apos;\t\r\n x \"/>"));
  ASSERT_TRUE(project) << project.error().text;
  EXPECT_EQ(project->settings.defaultoutput, "AB\U0001F3B5<>&\"'\t\r\n x ");
}

TEST(ProjectFile, SpecialCharactersAreEscapedAndReadBack) {
  model::Project project;
  project.tags.push_back({"id-1", "Fish & <Chips> \"quoted\" 'single'\nnext\tline\r", true});
  const std::string text = project_to_xml(project);
  // The five markup characters become named entities, while line feed, tab and return are written
  // raw. The round trip below therefore relies on our reader keeping them.
  EXPECT_NE(text.find("<tag name=\"Fish &amp; &lt;Chips&gt; &quot;quoted&quot; "
                      "&apos;single&apos;\nnext\tline\r\" id=\"id-1\" active=\"True\"/>"),
            std::string::npos);
  auto back = project_from_xml(text);
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(back->tags, project.tags);
}

// XML 1.0 has no form for the other control characters, U+FFFE and U+FFFF,
// raw or as a reference: they are left out of what is written, and dropped
// from files that earlier builds wrote with references, which still open.
TEST(ProjectFile, CharactersXmlCannotHoldAreLeftOutAndOldReferencesStillOpen) {
  struct Case {
    std::string name;
    const char* written;
  };
  // The first literal is split after \x01 because the b would otherwise be taken as a further hex
  // digit. The name with a nul is given its length of 7, as it would end after "nul" without it.
  // Tab, line feed, return and DEL are allowed in XML and stay.
  const Case cases[] = {
      {"a\x01"
       "b",
       "ab"},
      {"esc\x1B[0m", "esc[0m"},
      {std::string("\x08\x0B\x0C\x1F"), ""},
      {"tab\tline\nreturn\r", "tab\tline\nreturn\r"},
      {"del\x7F", "del\x7F"},
      {std::string("nul\0end", 7), "nulend"},
      {"non\xEF\xBF\xBE-char\xEF\xBF\xBF, replacement \xEF\xBF\xBD",
       "non-char, replacement \xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    model::Project project;
    project.tags.push_back({"id-1", c.name, true});
    const std::string text = project_to_xml(project);
    // Searching from the opening quote through to the id attribute makes sure nothing extra is
    // left before or after the name.
    EXPECT_NE(text.find("<tag name=\"" + std::string(c.written) + "\" id="), std::string::npos)
        << text;
    auto back = project_from_xml(text);
    ASSERT_TRUE(back) << back.error().text;
    // The name that comes back is the shortened one, so for such names the round trip does not
    // restore the original model.
    EXPECT_EQ(back->tags.at(0).name, c.written);
  }

  // As earlier builds wrote them, and raw.
  auto old = project_from_xml(
      "<project><cues><cue name=\"Intro&#x1;&#x1B;[1m\" id=\"c1\" number=\"1\" loop=\"False\" "
      "randomize=\"False\" autostart=\"False\" starttime=\"00:00:00\" endtime=\"00:00:00\" "
      "text=\"&lt;b&gt;go&#x8;&lt;/b&gt;&#xFFFE;\"><tracks/></cue></cues><outputs/><tags>"
      "<tag name=\"raw\x02tag\" id=\"t1\" active=\"True\"/></tags></project>");
  ASSERT_TRUE(old) << old.error().text;
  // Only the escape character itself is dropped; the "[1m" that followed it is ordinary text and
  // stays.
  EXPECT_EQ(old->cues.at(0).name, "Intro[1m");
  EXPECT_EQ(old->cues.at(0).text, "<b>go</b>");
  EXPECT_EQ(old->tags.at(0).name, "rawtag");
}

TEST(ProjectFile, OutputDefaultsNumbersAndEq) {
  // The first output has only its two required attributes and must equal the model's defaults. The
  // second has blanks and a tab around its numbers, which are trimmed before parsing.
  auto project = project_from_xml(
      "<project><cues/><tags/><outputs><output id=\"o1\" name=\"Main\"/>"
      "<output id=\"o2\" name=\"Side\" offset=\" 3\t\" volume=\" 0.25 \"/></outputs></project>");
  ASSERT_TRUE(project) << project.error().text;
  ASSERT_EQ(project->outputs.size(), 2u);
  EXPECT_EQ(project->outputs[0], make_output("o1", "Main"));
  EXPECT_TRUE(project->outputs[0].equalizer.enabled);
  EXPECT_EQ(project->outputs[1].offset, 3);
  EXPECT_EQ(project->outputs[1].volume, 0.25);

  model::Project written;
  written.outputs = {make_output("a", "A"), make_output("b", "B", 0.25)};
  written.outputs[0].offset = -2;
  written.outputs[1].mix = model::OutputMix::Mono;
  // One default band is enough to make the writer add an eq element. The first output has no
  // bands, so it must come out as a single self-closing tag.
  written.outputs[1].equalizer.bands.push_back({});
  const std::string text = project_to_xml(written);
  // Pins the indentation, the attribute order and the spelling of each value, down to "1" rather
  // than "1.0" for a whole volume.
  EXPECT_NE(text.find("  <outputs>\n    <output name=\"A\" id=\"a\" editable=\"False\" type=\"\" "
                      "mix=\"Stereo\" offset=\"-2\" device=\"\" backup=\"\" volume=\"1\"/>\n"
                      "    <output name=\"B\" id=\"b\" editable=\"False\" type=\"\" mix=\"Mono\" "
                      "offset=\"0\" device=\"\" backup=\"\" volume=\"0.25\">\n"
                      "      <eq enabled=\"True\">\n        <band type=\"Peak\" freq=\"1000\" "
                      "gain=\"0\" q=\"1\" enabled=\"True\" cut=\"Butterworth\" slope=\"12\"/>\n"
                      "      </eq>\n    </output>\n  </outputs>"),
            std::string::npos)
      << text;
  auto back = project_from_xml(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->outputs, written.outputs);
}

TEST(ProjectFile, ControlDevicesConvertFromTheirFileTexts) {
  // Each device tests one conversion: missing and empty ports, a type text that is not recognised,
  // flag spellings, an empty command text, and a missing type.
  auto project = project_from_xml(minimal_with(
      "<control_devices>"
      "<control_device id=\"1\" name=\"a\" type=\"OSC\" ip=\"10.0.0.1\"/>"
      "<control_device id=\"2\" name=\"b\" type=\"ChamSysMQ\"/>"
      "<control_device id=\"3\" name=\"c\" type=\"ChamSysMQ\" port=\"9000\"/>"
      "<control_device id=\"4\" name=\"d\" type=\"grandMA2\" ip=\"x\" user=\"u\"/>"
      "<control_device id=\"5\" name=\"e\" type=\"AllenHeathSQ\" midi_transport=\"true\"/>"
      "<control_device id=\"6\" name=\"f\" type=\"AllenHeathSQ\" midi_transport=\"TRUE\"/>"
      "<control_device id=\"7\" name=\"g\" type=\"BehringerWing\" osc_transport=\"True\" "
      "osc_play=\"\" osc_stop=\"/stop\"/>"
      "<control_device id=\"8\" name=\"h\" type=\"GrandMA3\" port=\"\"/>"
      "<control_device id=\"9\" name=\"i\"/>"
      "</control_devices>"));
  ASSERT_TRUE(project) << project.error().text;
  const auto& d = project->control_devices;
  ASSERT_EQ(d.size(), 9u);
  // OSC and ChamSysMQ end in the same config type and differ in the port filled in when none is
  // given, 7000 against 8000. The third device shows that a given port wins.
  EXPECT_EQ(d[0].device_type, model::DeviceType(model::OscConfig{"10.0.0.1", "7000"}));
  EXPECT_EQ(d[1].device_type, model::DeviceType(model::OscConfig{"", "8000"}));
  EXPECT_EQ(d[2].device_type, model::DeviceType(model::OscConfig{"", "9000"}));
  // "grandMA2" yields no device instead of an error, and its ip and user values are gone from the
  // model.
  EXPECT_EQ(d[3].device_type, model::DeviceType(model::NoDevice{}));
  // Only the spelling matters here: "true" switches the flag on, while "TRUE" quietly reads as
  // false.
  EXPECT_EQ(d[4].device_type, model::DeviceType(model::AllenHeathSQConfig{"", true}));
  EXPECT_EQ(d[5].device_type, model::DeviceType(model::AllenHeathSQConfig{"", false}));
  // The expected value starts from the defaults and changes osc_stop alone. So the empty osc_play
  // must fall back to its default text, and osc_transport="True" must not switch anything on.
  model::BehringerConfig wing;
  wing.osc_stop = "/stop";
  EXPECT_EQ(d[6].device_type, model::DeviceType(wing));
  // An empty port is treated like a missing one and becomes 8000.
  EXPECT_EQ(d[7].device_type, model::DeviceType(model::GrandMA3Config{"", "8000"}));
  EXPECT_EQ(d[8].device_type, model::DeviceType(model::NoDevice{}));

  const std::string text = project_to_xml(*project);
  // The type is written from the config, not from the text that was read, so "OSC" comes out as
  // "ResolumeArena" with its port filled in.
  EXPECT_NE(text.find("<control_device id=\"1\" name=\"a\" type=\"ResolumeArena\" "
                      "ip=\"10.0.0.1\" port=\"7000\"/>"),
            std::string::npos);
  // An unrecognised type is written as "None" without its other attributes.
  EXPECT_NE(text.find("<control_device id=\"4\" name=\"d\" type=\"None\"/>"), std::string::npos);
  EXPECT_NE(text.find("<control_device id=\"5\" name=\"e\" type=\"AllenHeathSQ\" ip=\"\" "
                      "midi_transport=\"true\"/>"),
            std::string::npos);
  EXPECT_NE(text.find("<control_device id=\"7\" name=\"g\" type=\"BehringerWing\" ip=\"\" "
                      "osc_transport=\"false\" osc_play=\"/$ctl/gpio/1/gpstate\" "
                      "osc_stop=\"/stop\" osc_next=\"/$ctl/gpio/3/gpstate\" "
                      "osc_prev=\"/$ctl/gpio/4/gpstate\"/>"),
            std::string::npos);
  // Although some type texts have changed, reading the written document must give the same devices
  // again.
  auto back = project_from_xml(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->control_devices, project->control_devices);
}

TEST(ProjectFile, TimecodeSourcesFallBackOnUnknownTexts) {
  // The second source has near misses for fps, kind and control, which fall back without an error.
  // The third has the exact spellings.
  auto project = project_from_xml(minimal_with(
      "<timecodes>"
      "<timecode id=\"1\" name=\"only\"/>"
      "<timecode id=\"2\" name=\"b\" fps=\"29.97\" kind=\"input\" control=\"cue triggered\" "
      "freewheel=\"\"/>"
      "<timecode id=\"3\" name=\"c\" fps=\"29.97 DF\" kind=\"Input\" control=\"Cue Triggered\" "
      "channel=\"+65535\" freewheel=\"00:00:00.5\" artnet=\"TRUE\" artnetiface=\"eth0\"/>"
      "</timecodes>"));
  ASSERT_TRUE(project) << project.error().text;
  const auto& t = project->timecode_sources;
  ASSERT_EQ(t.size(), 3u);
  // A source with just an id and a name must equal a default-constructed one.
  model::TimecodeSource only;
  only.id = "1";
  only.name = "only";
  EXPECT_EQ(t[0], only);
  // "29.97" without "DF" is not recognised and gives the default of 25, not the nearest rate.
  EXPECT_EQ(t[1].fps, model::FrameRate::Fps25);
  EXPECT_EQ(t[1].kind, model::TimecodeKind::Output);
  EXPECT_EQ(t[1].control, model::TimecodeControl::Remote);
  // An empty freewheel means zero, although a malformed one such as "1s" fails the load.
  EXPECT_EQ(t[1].freewheel, model::Duration::zero());
  EXPECT_EQ(t[2].fps, model::FrameRate::Fps2997Df);
  EXPECT_EQ(t[2].kind, model::TimecodeKind::Input);
  EXPECT_EQ(t[2].control, model::TimecodeControl::CueTriggered);
  EXPECT_EQ(t[2].channel, 65535);
  // Half a second is 0 whole seconds and 500,000,000 nanoseconds. It is written below with seven
  // decimals, as 00:00:00.5000000.
  EXPECT_EQ(t[2].freewheel, model::Duration(0, 500'000'000));
  // Upper case is accepted for this flag, unlike midi_transport, and other words such as "yes" are
  // an error.
  EXPECT_TRUE(t[2].artnet);

  const std::string text = project_to_xml(*project);
  EXPECT_NE(text.find("<timecode id=\"3\" name=\"c\" fps=\"29.97 DF\" kind=\"Input\" host=\"\" "
                      "device=\"\" output=\"\" channel=\"65535\" control=\"Cue Triggered\" "
                      "freewheel=\"00:00:00.5000000\" artnet=\"true\" artnetiface=\"eth0\"/>"),
            std::string::npos)
      << text;
  auto back = project_from_xml(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->timecode_sources, t);
}

TEST(ProjectFile, LoadSetsHighestCueNumberAndTheNameFromTheFile) {
  TempDir dir;
  auto cue = [](int number) {
    return "<cue name=\"c\" id=\"" + std::to_string(number) + "\" number=\"" +
           std::to_string(number) +
           "\" loop=\"False\" randomize=\"False\" autostart=\"False\" starttime=\"00:00:00\" "
           "endtime=\"00:00:00\" text=\"\"><tracks/></cue>";
  };
  // The byte FF is not valid UTF-8. The file must still open under its real name, while the
  // project's name gets U+FFFD in its place.
  const auto path = dir / "Show \xff name.qvproject";
  // The highest number stands in the middle, so taking the last cue (7) or the number of cues (3)
  // would give a wrong result.
  write_file(path, testing::document_with_cues(cue(3) + cue(10) + cue(7)));
  auto loaded = load_project(path);
  ASSERT_TRUE(loaded) << loaded.error().text;
  EXPECT_EQ(loaded->project.highest_cue_number, 10u);
  EXPECT_EQ(loaded->project.settings.name, "Show \xEF\xBF\xBD name.qvproject");
  // New cues are numbered one above the highest, here 10 + 1.
  EXPECT_EQ(model::get_new_cue_number(loaded->project), 11u);
}

TEST(ProjectFile, SaveWritesAtomicallyAndReportsFailure) {
  TempDir dir;
  // Has to exist before the failing save below, whose message is looked up in it.
  log::Capture log;
  model::Project project;
  project.settings.defaultoutput = "main";
  const auto path = dir / "Gala.qvproject";
  // A save that used this obvious name for its temporary file would destroy the user's file, so
  // its content is checked afterwards.
  write_file(dir / "Gala.tmp", "the user's own file");
  ASSERT_TRUE(save_project(project, path));
  EXPECT_EQ(read_file(path), project_to_xml(project));
  EXPECT_EQ(read_file(dir / "Gala.tmp"), "the user's own file");

  write_file(dir / "folder-file", "");
  // The parent of the target is a regular file, so nothing can be created below it and the system
  // answers "Not a directory".
  EXPECT_FALSE(save_project(project, dir / "folder-file" / "Gala.qvproject"));
  auto errors = log.records();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back().level, log::Level::error);
  EXPECT_EQ(errors.back().message, "save_project: write failed: Not a directory");

  model::Project changed = project;
  changed.settings.defaultoutput = "other";
  {
    // With at most 16 bytes per file the document cannot be written in full. The block ends the
    // limit before the test goes on.
    testing::FileSizeLimit full(16);
    EXPECT_FALSE(save_project(changed, path));
  }
  // The failed save must leave the previous document whole, with "main" and not "other" in it.
  EXPECT_EQ(read_file(path), project_to_xml(project));
  // No temporary file may remain, neither from the save that worked nor from those that failed.
  EXPECT_EQ(testing::names_in(dir.path()),
            (std::vector<std::string>{"Gala.qvproject", "Gala.tmp", "folder-file"}));
}

TEST(ProjectFile, NonFiniteVolumesRoundTripAndAreReportedPerOutput) {
  TempDir dir;
  model::Project project;
  // One output for each value that is not finite. All three must load, because refusing them would
  // make the whole show unreadable.
  project.outputs = {make_output("a", "A", std::nan("")), make_output("b", "B", INFINITY),
                     make_output("c", "C", -INFINITY)};
  const std::string text = project_to_xml(project);
  EXPECT_NE(text.find("volume=\"NaN\""), std::string::npos);
  EXPECT_NE(text.find("volume=\"inf\""), std::string::npos);
  EXPECT_NE(text.find("volume=\"-inf\""), std::string::npos);
  write_file(dir / "v.qvproject", text);
  log::Capture log;
  auto loaded = load_project(dir / "v.qvproject");
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(std::isnan(loaded->project.outputs[0].volume));
  EXPECT_EQ(loaded->project.outputs[1].volume, INFINITY);
  EXPECT_EQ(loaded->project.outputs[2].volume, -INFINITY);
  auto lines = log.find("project value made safe");
  // One line for each output, in document order, so index 1 is output B.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].field("output"), "B");
  EXPECT_EQ(lines[1].field("field"), "volume");
  EXPECT_EQ(lines[1].field("effect"), "plays silent");
  // The texts are compared because two models holding NaN would never be equal.
  EXPECT_EQ(project_to_xml(loaded->project), text);
}

TEST(ProjectFile, ValuesThatWouldSilenceOrBlastAnOutputAreLoggedWhereTheyAre) {
  // Values inside the limits are mixed in and must give no line: the volumes 0.5 and 31.6, the
  // band gain of 24 and the point at 12 dB.
  const std::string document =
      "<project><tags/><outputs>"
      "<output id=\"o1\" name=\"Main\" volume=\"100000\"><eq enabled=\"True\">"
      "<band type=\"Peak\" freq=\"1000\" gain=\"NaN\" q=\"1\" enabled=\"True\"/></eq>"
      "</output><output id=\"o2\" name=\"Fill\" volume=\"0.5\"><eq enabled=\"True\">"
      "<band type=\"LowShelf\" freq=\"100\" gain=\"24\"/><band type=\"Tilt\" gain=\"-40\"/>"
      "</eq></output></outputs><cues>"
      "<cue name=\"Storm\" id=\"c1\" number=\"1\" loop=\"False\" randomize=\"False\" "
      "autostart=\"False\" starttime=\"00:00:00\" endtime=\"00:00:00\" text=\"\"><tracks>"
      "<audio name=\"Thunder\" id=\"t1\" volume=\"1e30\"><envelope>"
      "<point position=\"0\" db=\"100000\"/><point position=\"1\" db=\"12\"/>"
      "<point position=\"2\" db=\"NaN\"/></envelope><eq enabled=\"True\">"
      "<band type=\"LowCut\" freq=\"inf\" gain=\"0\" q=\"1\" enabled=\"True\"/></eq></audio>"
      "<audio name=\"Rain\" id=\"t2\" volume=\"31.6\"><eq enabled=\"True\">"
      "<band type=\"Peak\" gain=\"1000000\"/></eq></audio>"
      "</tracks></cue></cues></project>";
  log::Capture log;
  auto project = project_from_xml(document);
  ASSERT_TRUE(project) << project.error().text;
  // Reading alone says nothing; a load does.
  EXPECT_TRUE(log.find("project value made safe").empty());
  TempDir dir;
  write_file(dir / "show.qvproject", document);
  auto loaded = load_project(dir / "show.qvproject");
  ASSERT_TRUE(loaded) << loaded.error().text;
  // The model keeps the number from the file; the limit of 1 appears only in the reported effect.
  EXPECT_EQ(loaded->project.outputs[0].volume, 100000.0);  // kept for the round trip

  struct Line {
    std::string where, track, field, value, effect;
  };
  // Outputs come before cues, and within a track the volume comes before the automation points and
  // the bands. Bands and points are counted from 1, so the Tilt band, second in its list, is band
  // 2. The volume 1e30 is reported without an exponent, as a 1 and thirty zeros, and its limit of
  // 31.62 is 10^(30/20), a gain of 30 dB.
  const Line expected[] = {
      {"Main", "", "volume", "100000", "plays at 1"},
      {"Main", "", "eq band 1 gain", "NaN", "band skipped"},
      {"Fill", "", "eq band 2 gain", "-40", "plays at -24 dB"},
      {"Storm", "Thunder", "volume", "1" + std::string(30, '0'), "plays at 31.622776601683793"},
      {"Storm", "Thunder", "automation point 1 gain", "100000", "plays at 12 dB"},
      {"Storm", "Thunder", "automation point 3 gain", "NaN", "plays silent"},
      {"Storm", "Thunder", "eq band 1 freq", "inf", "band skipped"},
      {"Storm", "Rain", "eq band 1 gain", "1000000", "plays at 24 dB"},
  };
  auto lines = log.find("project value made safe");
  // Must stop the test on a different count, since the loop indexes both lists with the same i.
  ASSERT_EQ(lines.size(), std::size(expected));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& e = expected[i];
    EXPECT_EQ(lines[i].level, log::Level::warn);
    // An entry without a track belongs to an output, so its name is looked up under "output" and
    // otherwise under "cue".
    EXPECT_EQ(lines[i].field(e.track.empty() ? "output" : "cue"), e.where) << i;
    EXPECT_EQ(lines[i].field("track"), e.track) << i;
    EXPECT_EQ(lines[i].field("field"), e.field) << i;
    EXPECT_EQ(lines[i].field("value"), e.value) << i;
    EXPECT_EQ(lines[i].field("effect"), e.effect) << i;
  }
}

}  // namespace
}  // namespace qv::project
