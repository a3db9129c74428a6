/*
 * Checks the import of cues from a second project, first through the functions that name and
 * pre-map its outputs and devices, then through the window itself on the fixture's page. A window
 * test hands a source project to the import store with hold(), opens the window, clicks on visible
 * labels, and reads the outcome from the page, from the open project or from the import store. The
 * import store is shared between test and window, so a test can swap the source under an open
 * window and see when the window drops it. Source ids start with "s-" and ids of the open project
 * with "o-", which shows on which side an id in a result was made.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "project/project_file.h"
#include "state/clipboard.h"
#include "ui/windows/form_window_fixture.h"
#include "ui/windows/import_cues/import_cues_window.h"
#include "ui/windows/import_cues/import_sources.h"

namespace qv::ui::windows::import_cues_tests {
namespace {

model::Output output(std::string id, std::string name) {
  model::Output o;
  o.id = std::move(id);
  o.name = std::move(name);
  return o;
}

// The stored name goes into the track itself, as outputname. It matters for an output id that has
// no record in the project, where it is the next best name to show.
model::Track audio(std::string id, std::string path, std::string output_id,
                   std::string stored_name = "") {
  model::Track t;
  t.id = std::move(id);
  t.name = t.id;
  model::AudioTrack a;
  a.path = std::move(path);
  a.output = std::move(output_id);
  a.outputname = std::move(stored_name);
  t.kind = a;
  return t;
}

model::Track control(std::string id, std::string device) {
  model::Track t;
  t.id = std::move(id);
  t.kind = model::ControlTrack{.device = std::move(device), .command = std::nullopt};
  return t;
}

// The name is built from the id, so cue("a", 1, ...) is listed in the window as "1 Cue a". The
// click() calls below depend on that text.
model::Cue cue(std::string id, std::uint32_t number, std::vector<model::Track> tracks) {
  model::Cue c;
  c.id = std::move(id);
  c.number = number;
  c.name = "Cue " + c.id;
  c.tracks = std::move(tracks);
  return c;
}

// A source with outputs named like, almost like and unlike the open
// project's "Main", a stored-name-only output, a control device and a cue
// without tracks.
model::Project source_project() {
  model::Project p;
  // "main" and "Main " each differ from "Main" by a single byte, so a comparison that folds case
  // or trims spaces would map them wrongly. The markup in the last name shows whether names are
  // put on the page as text.
  p.outputs = {output("s-main", "Main"), output("s-lower", "main"), output("s-space", "Main "),
               output("s-other", "<b>Stage</b>")};
  model::ControlDevice desk;
  desk.id = "s-desk";
  desk.name = "Desk";
  p.control_devices = {desk};
  // Cue d refers to "s-stored" and "s-bare", which have no record among the outputs. The first can
  // be named by its track's stored "Side", the second only by its id.
  p.cues = {
      cue("a", 1, {audio("a1", "audio/a.wav", "s-main"), audio("a2", "b.wav", "s-lower")}),
      cue("b", 2, {audio("b1", "c.wav", "s-main"), control("b2", "s-desk")}),
      cue("c", 3, {}),
      cue("d", 4,
          {audio("d1", "d.wav", "s-space"), audio("d2", "e.wav", "s-stored", "Side"),
           audio("d3", "f.wav", "s-bare"), audio("d4", "g.wav", "s-other")}),
  };
  return p;
}

TEST(ImportSources, NamesFallBackFromTheOutputToAStoredNameToTheId) {
  model::Project p = source_project();
  // Puts a track for "s-stored" with an empty stored name ahead of the one in cue d. A lookup that
  // stopped at the first matching track would give an empty name instead of "Side".
  p.cues[0].tracks.insert(p.cues[0].tracks.begin(), audio("x", "x.wav", "s-stored", ""));
  EXPECT_EQ(source_output_name(p, "s-main"), "Main");
  EXPECT_EQ(source_output_name(p, "s-stored"), "Side");  // the first non-empty stored name
  EXPECT_EQ(source_output_name(p, "s-bare"), "s-bare");
  EXPECT_EQ(source_device_name(p, "s-desk"), "Desk");
  EXPECT_EQ(source_device_name(p, "s-none"), "s-none");
}

TEST(ImportSources, PrefillMapsOnlyByteEqualNames) {
  model::Project open;
  // Two outputs share the name "Main", and the expected mapping takes the one listed first,
  // "o-main". "Side" stands before them, so taking the first output regardless of name would fail
  // too.
  open.outputs = {output("o-side", "Side"), output("o-main", "Main"), output("o-main2", "Main")};
  model::ControlDevice desk;
  desk.id = "o-desk";
  desk.name = "Desk";
  open.control_devices = {desk};
  const ImportMapping outputs = prefill_output_mapping(source_project(), open);
  // The mapping has six entries: the four outputs with a record and the two known only from
  // tracks. "s-stored" finds "o-side" through its track's stored name, while "s-bare" has only its
  // id to compare and becomes new.
  EXPECT_EQ(outputs, (ImportMapping{{"s-main", "o-main"},
                                    {"s-lower", "__import_new__"},
                                    {"s-space", "__import_new__"},
                                    {"s-stored", "o-side"},
                                    {"s-bare", "__import_new__"},
                                    {"s-other", "__import_new__"}}));
  EXPECT_EQ(prefill_device_mapping(source_project(), open), (ImportMapping{{"s-desk", "o-desk"}}));
  // An id the mapping has no entry for counts as a new import, so a lookup needs no check
  // beforehand.
  EXPECT_EQ(mapped_target(outputs, "unknown"), "__import_new__");
}

struct ImportCues : window_tests::FormWindowFixture {
  std::shared_ptr<state::ImportStore> imports = std::make_shared<state::ImportStore>();
  // The process id and the test's name make the directory differ between tests and between test
  // processes running side by side, so TearDown() removes only this test's files.
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("qv_import_" + std::to_string(::getpid()) + "_" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());

  void SetUp() override {
    std::filesystem::create_directories(dir);
    // The open project has one output for names to match and one cue. Imported cues are expected
    // behind that cue, so the first of them is at index 1.
    store->project.update([](model::Project& p) {
      p.outputs = {output("o-main", "Main")};
      p.cues = {cue("here", 1, {})};
    });
  }
  // The fixture's own teardown runs first, and the directory goes last.
  void TearDown() override {
    FormWindowFixture::TearDown();
    std::filesystem::remove_all(dir);
  }
  void hold(model::Project source, std::filesystem::path path) {
    imports->import_project.set(state::ImportedProject{std::move(source), std::move(path)});
  }
  void open_window() {
    open(WindowKind::import_cues, program_window_contents(nullptr),
         WindowProps{.store = store, .cue_index = 0, .cue_id = {}, .imports = imports});
  }
  // Gives "source name -> chosen target" for output and device rows alike, in page order. A row
  // that lacks the name or the choice button is left out, so a missing row shows up as a shorter
  // list.
  std::vector<std::string> mapping_rows() const {
    std::vector<std::string> out;
    for (auto r : page->query(".import-columns .import-column .import-row")) {
      auto names = page->query_within(r, ".nowrap-elipsis");
      auto choice = page->query_within(r, ".dropdown-container button");
      if (names.empty() || choice.empty()) continue;
      out.push_back(page->text_content(names.front()) + " -> " +
                    page->text_content(choice.front()));
    }
    return out;
  }
  bool shows_empty_text() const {
    auto e = page->query_one(".import-empty");
    return e && page->text_content(*e) == "Select cues to see the outputs they use.";
  }
  // Looks for the heading with the angle brackets around it, so the words match only as the whole
  // text between two tags.
  bool shows_devices() const { return page->html().find(">Control Devices<") != std::string::npos; }
  core::NodeId import_button() const {
    auto b = page->query(".bottom-bar .alert-button-submit button");
    return b.empty() ? 0 : b.front();
  }
  std::string import_text() const { return page->text_content(import_button()); }
};

TEST_F(ImportCues, RowsFollowTheTicksAndTheButtonCountsThem) {
  hold(source_project(), "/shows/source.qvproject");
  open_window();
  EXPECT_TRUE(shows_empty_text());
  EXPECT_FALSE(shows_devices());
  EXPECT_EQ(import_text(), "Import");
  EXPECT_TRUE(disabled(import_button()));
  click("3 Cue c");  // no audio tracks
  EXPECT_TRUE(shows_empty_text());
  EXPECT_EQ(import_text(), "Import 1 cue");
  EXPECT_FALSE(disabled(import_button()));
  click("1 Cue a");
  click("2 Cue b");
  EXPECT_EQ(import_text(), "Import 3 cues");
  EXPECT_FALSE(shows_empty_text());
  // Two cues on "Main" give one row; the device section comes with cue b.
  EXPECT_EQ(mapping_rows(),
            (std::vector<std::string>{"Main -> Main", "main -> Import as new output",
                                      "Desk -> Import as new device"}));
  EXPECT_TRUE(shows_devices());
  click("2 Cue b");
  EXPECT_FALSE(shows_devices());
  click("1 Cue a");
  click("4 Cue d");
  // The rows come in the order cue d's tracks use the outputs, not in the order of the source's
  // output list, which has no "Side" or "s-bare". Cue c is still ticked and adds no row. The first
  // name ends in a space, hence the two spaces before the arrow.
  EXPECT_EQ(mapping_rows(),
            (std::vector<std::string>{
                "Main  -> Import as new output", "Side -> Import as new output",
                "s-bare -> Import as new output", "<b>Stage</b> -> Import as new output"}));
  EXPECT_TRUE(page->query(".import-row b").empty());  // names are text
}

TEST_F(ImportCues, UntickingKeepsAChosenMapping) {
  hold(source_project(), "/shows/source.qvproject");
  open_window();
  click("1 Cue a");
  // "Main" starts out mapped to the open project's "Main", so choosing a new output is a change
  // that a fresh prefill would undo. The next click unticks the cue and the one after ticks it
  // again.
  choose("Main", "Import as new output");
  click("1 Cue a");
  EXPECT_TRUE(shows_empty_text());
  click("1 Cue a");
  EXPECT_EQ(mapping_rows()[0], "Main -> Import as new output");
}

// The choice stays with its source output while that output's cues are
// unticked, and the import uses it once they are ticked again.
TEST_F(ImportCues, AChoiceKeptWhileUntickedIsImported) {
  hold(source_project(), dir / "source.qvproject");
  open_window();
  click("1 Cue a");
  choose("main", "Main");
  click("1 Cue a");
  click("2 Cue b");
  click("1 Cue a");
  EXPECT_EQ(mapping_rows(), (std::vector<std::string>{"Main -> Main", "main -> Main",
                                                      "Desk -> Import as new device"}));
  click("Import 2 cues");
  const auto& p = store->project.peek();
  ASSERT_EQ(p.cues.size(), 3u);
  // Cue b was already ticked when cue a was ticked again, yet cue a lands first. Imported cues
  // keep the order of the source project, not the order of the clicks.
  EXPECT_EQ(p.cues[1].name, "Cue a");
  ASSERT_EQ(p.cues[1].tracks.size(), 2u);
  EXPECT_EQ(p.cues[1].tracks[1].audio()->output, "o-main");  // from "main"
  EXPECT_EQ(p.outputs.size(), 1u);                           // nothing imported as new
}

// An output choice open when its row goes (its cue unticked) closes with
// it, so no choice lands on a row that is no longer there or on another.
TEST_F(ImportCues, AnOpenChoiceGoesWithItsRow) {
  hold(source_project(), dir / "source.qvproject");
  open_window();
  click("1 Cue a");
  open_list("main");
  ASSERT_EQ(entries_of_open_list(), (std::vector<std::string>{"Main", "Import as new output"}));
  click("1 Cue a");
  EXPECT_TRUE(entries_of_open_list().empty());
  click("4 Cue d");
  EXPECT_EQ(mapping_rows(),
            (std::vector<std::string>{
                "Main  -> Import as new output", "Side -> Import as new output",
                "s-bare -> Import as new output", "<b>Stage</b> -> Import as new output"}));
  click("Import 1 cue");
  const auto& p = store->project.peek();
  ASSERT_EQ(p.cues.size(), 2u);
  // None of cue d's outputs is named exactly "Main", so they all default to new ones. An "o-main"
  // here could only have come from the list that was open on the removed row.
  for (const auto& t : p.cues[1].tracks) EXPECT_NE(t.audio()->output, "o-main") << t.id;
}

TEST_F(ImportCues, ASourceWithoutCuesDisablesImport) {
  // An empty project still counts as a source, unlike no source at all. The button stays disabled
  // because nothing can be ticked.
  hold(model::Project{}, "/shows/empty.qvproject");
  open_window();
  EXPECT_TRUE(page->query(".import-cue-rows button").empty());
  EXPECT_TRUE(shows_empty_text());
  EXPECT_TRUE(disabled(import_button()));
}

TEST_F(ImportCues, NoSourceNoForm) {
  open_window();
  // Without a source the window's frame is drawn but the columns are not, so a window opened too
  // early stays empty.
  EXPECT_TRUE(page->query_one(".import-window").has_value());
  EXPECT_FALSE(page->query_one(".import-columns").has_value());
}

TEST_F(ImportCues, ANewSourcePathGivesAFreshForm) {
  hold(source_project(), "/shows/one.qvproject");
  open_window();
  click("1 Cue a");
  imports->import_project.set(std::nullopt);
  settle();
  EXPECT_FALSE(page->query_one(".import-columns").has_value());
  hold(source_project(), "/shows/two.qvproject");
  settle();
  // The second source holds the same cues as the first. The button without a count shows that the
  // tick on cue a was not carried over.
  EXPECT_EQ(import_text(), "Import");
}

TEST_F(ImportCues, CancelAndEscapeCloseAndAnyCloseLetsGoOfTheSource) {
  hold(source_project(), "/shows/source.qvproject");
  open_window();
  click("Cancel");
  // The window here only counts the requests to close, and its page stays mounted. That is why the
  // test can go on clicking in the same form after Cancel.
  EXPECT_EQ(window->closes, 1);
  EXPECT_EQ(store->project.peek().cues.size(), 1u);
  click("1 Cue a");
  open_list("Main");
  EXPECT_FALSE(entries_of_open_list().empty());
  key("Escape");  // the open choice first
  EXPECT_TRUE(entries_of_open_list().empty());
  EXPECT_EQ(window->closes, 1);
  key("Escape");
  EXPECT_EQ(window->closes, 2);
  // Two requests to close have been made, and the source is still held. It is let go when the tree
  // is destroyed, whichever way the window was closed.
  EXPECT_TRUE(imports->import_project.peek().has_value());
  root.reset();  // the window's tree goes with the window
  EXPECT_FALSE(imports->import_project.peek().has_value());
}

TEST_F(ImportCues, ImportCopiesTheTickedCuesAfterTheActiveGroupsLast) {
  hold(source_project(), dir / "source.qvproject");
  open_window();
  click("1 Cue a");
  click("Import 1 cue");
  EXPECT_EQ(window->closes, 1);
  const auto& cues = store->project.peek().cues;
  ASSERT_EQ(cues.size(), 2u);
  EXPECT_EQ(cues[1].name, "Cue a");
  ASSERT_EQ(cues[1].tracks.size(), 2u);
  EXPECT_EQ(cues[1].tracks[0].audio()->output, "o-main");
  // Relative paths are resolved against the folder of the source project file, so "audio/a.wav" in
  // dir/source.qvproject becomes dir/audio/a.wav.
  EXPECT_EQ(cues[1].tracks[0].audio()->path, (dir / "audio/a.wav").string());
  // One relink per imported audio track.
  int relinks = 0;
  // Empties the channel and adds 1 for each path message and 0 for other kinds, so unrelated
  // messages do not disturb the count. Cue a has two audio tracks, hence 2.
  while (auto m = store->comms_rx->try_recv()) {
    relinks += std::holds_alternative<state::comms::AudioTrackPathInfo>(*m);
  }
  EXPECT_EQ(relinks, 2);
}

TEST_F(ImportCues, ATargetDeletedMeanwhileIsImportedAsNew) {
  hold(source_project(), dir / "source.qvproject");
  open_window();
  click("2 Cue b");
  EXPECT_EQ(mapping_rows()[0], "Main -> Main");
  // Removes "o-main" after the prefill has already mapped "s-main" to it. The import has to check
  // the target again, or the track would point at an output that no longer exists.
  store->project.update([](model::Project& p) { p.outputs.clear(); });
  settle();
  click("Import 1 cue");
  const auto& p = store->project.peek();
  ASSERT_EQ(p.outputs.size(), 1u);
  EXPECT_EQ(p.outputs[0].name, "Main");
  // The new output takes the source's name but gets an id of its own, and the imported track is
  // pointed at that id.
  EXPECT_NE(p.outputs[0].id, "s-main");
  EXPECT_EQ(p.cues.back().tracks[0].audio()->output, p.outputs[0].id);
}

// The saved project read back by tools no one here wrote.
TEST_F(ImportCues, TheSavedImportReadsBackInXmllintAndElementTree) {
  hold(source_project(), dir / "source.qvproject");
  open_window();
  click("1 Cue a");
  click("4 Cue d");
  // Overrides the prefilled match, so a second output named "Main" comes in beside the open
  // project's. The script expects it as "Main 2".
  choose("Main", "Import as new output");
  click("Import 2 cues");
  const auto saved = dir / "open.qvproject";
  ASSERT_TRUE(project::save_project(store->project.peek(), saved));
  ASSERT_EQ(std::system(("xmllint --noout '" + saved.string() + "'").c_str()), 0);
  const auto script = dir / "check.py";
  // The stream is a temporary, so the script is flushed and closed at the end of this statement,
  // before python3 reads it. The script expects six paths, two from cue a and four from cue d, all
  // made absolute. Only "o-main" is exempt from the id check, as the test chose that id itself.
  std::ofstream(script) << R"PY(
import re, sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
def field(e, k):
    v = e.get(k)
    return v if v is not None else e.findtext(k)
uuid4 = re.compile(r'^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$')
outputs = [(field(o, 'id'), field(o, 'name')) for o in root.find('outputs')]
names = sorted(n for _, n in outputs)
# New outputs keep their source names made unique; one known only by id or a
# stored track name has no record to copy.
assert names == sorted(['Main', 'Main 2', 'main', 'Main ', 'Imported Output',
                        'Imported Output 2', '<b>Stage</b>']), names
assert all(uuid4.match(i) for i, n in outputs if i != 'o-main'), outputs
cues = list(root.find('cues'))
assert [field(c, 'name') for c in cues] == ['Cue here', 'Cue a', 'Cue d'], [field(c, 'name') for c in cues]
for c in cues[1:]:
    assert uuid4.match(field(c, 'id')), field(c, 'id')
paths = [p.text for p in root.iter('path')] + [e.get('path') for e in root.iter() if e.get('path')]
assert len(paths) == 6, paths
assert all(p.startswith('/') for p in paths), paths
print('ok')
)PY";
  ASSERT_EQ(std::system(("python3 '" + script.string() + "' '" + saved.string() + "'").c_str()), 0);
}

}  // namespace
}  // namespace qv::ui::windows::import_cues_tests
