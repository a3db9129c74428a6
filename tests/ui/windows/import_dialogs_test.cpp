/*
 * Tests the parts that the import dialogs are built from: the functions that turn a project or a
 * list of files into options, labels and track entries, the column of tickable cues, and the
 * dialog that makes audio tracks from several files. The component tests mount a small host on a
 * headless page, which hands the stores down as contexts. A test sets a signal or fires an event,
 * lets settle() run the pending work and redraw, and then reads the page or the stores. Ticks end
 * up in the shared `selected` signal, the dialog's files and target cue are held in the import
 * store, and finished cues and tracks go into the global store's project.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "state/clipboard.h"
#include "ui/core/headless_page.h"
#include "ui/core/renderer.h"
#include "ui/widgets/dropdown.h"
#include "ui/windows/import_dialogs/cue_select_column.h"
#include "ui/windows/import_dialogs/multitrack_dialog.h"
#include "ui/windows/import_dialogs/option_lists.h"
#include "ui/windows/quiet_store.h"

namespace qv::ui::windows::import_dialogs_tests {
namespace {

using Options = std::vector<widgets::DropdownOption>;

model::Output output(std::string id, std::string name) {
  model::Output o;
  o.id = std::move(id);
  o.name = std::move(name);
  return o;
}

model::Cue cue(std::string id, std::uint32_t number, std::string name) {
  model::Cue c;
  c.id = std::move(id);
  c.number = number;
  c.name = std::move(name);
  return c;
}

TEST(OptionLists, AProjectWithoutOutputsOffersOnlyTheFixedEntries) {
  model::Project p;
  // The empty id stands for leaving the output as it is. The multitrack list has no fixed entry,
  // so without outputs it is empty and its default is a pair of empty strings.
  EXPECT_EQ(batch_output_options(p), (Options{{"", "Don't change"}}));
  EXPECT_EQ(import_output_options(p), (Options{{"__import_new__", "Import as new output"}}));
  EXPECT_EQ(import_device_options(p), (Options{{"__import_new__", "Import as new device"}}));
  EXPECT_TRUE(multitrack_output_options(p).empty());
  EXPECT_EQ(default_multitrack_output(p), (OutputChoice{"", ""}));
}

TEST(OptionLists, OutputsOfOneNameAreListedEachWithItsId) {
  model::Project p;
  p.outputs = {output("o1", "Main"), output("o2", "Main"), output("o3", "<b>x</b>")};
  EXPECT_EQ(batch_output_options(p),
            (Options{{"", "Don't change"}, {"o1", "Main"}, {"o2", "Main"}, {"o3", "<b>x</b>"}}));
  // The fixed entry comes last here, but first in the batch list above. Outputs that share a name
  // are not merged, since the id is what tells them apart.
  EXPECT_EQ(import_output_options(p), (Options{{"o1", "Main"},
                                               {"o2", "Main"},
                                               {"o3", "<b>x</b>"},
                                               {"__import_new__", "Import as new output"}}));
  EXPECT_EQ(multitrack_output_options(p),
            (Options{{"o1", "Main"}, {"o2", "Main"}, {"o3", "<b>x</b>"}}));
}

TEST(OptionLists, TheMultitrackDefaultIsTheProjectDefaultElseTheFirst) {
  model::Project p;
  p.outputs = {output("o1", "A"), output("o2", "B"), output("o3", "C")};
  // The default names the second output, so picking the first one regardless would fail. An id
  // that matches no output, such as "gone" below, falls back to the first.
  p.settings.defaultoutput = "o2";
  EXPECT_EQ(default_multitrack_output(p), (OutputChoice{"o2", "B"}));
  p.settings.defaultoutput = "gone";
  EXPECT_EQ(default_multitrack_output(p), (OutputChoice{"o1", "A"}));
}

TEST(OptionLists, CueLabelsAreNumberSpaceName) {
  model::Project p;
  // The name is joined on unchanged, with no trimming: 7 and " two  spaces " give "7  two  spaces
  // ", and an empty name leaves the separating space, as in "0 ".
  p.cues = {cue("a", 12, "Intro"), cue("b", 7, " two  spaces "), cue("c", 0, "")};
  EXPECT_EQ(cue_entries(p),
            (std::vector<CueEntry>{{"a", "12 Intro"}, {"b", "7  two  spaces "}, {"c", "0 "}}));
}

TEST(OptionLists, FileStemLabels) {
  struct Case {
    std::string path;
    std::string label;
  };
  // Only the last extension is cut, and a leading dot is part of the name. "." and "..", a path
  // ending in a slash and an empty path have no stem. Bytes that are not valid UTF-8 give an empty
  // label, while valid non-ASCII text is kept.
  for (const Case& c : std::vector<Case>{
           {"/music/song.mp3", "song"},
           {"/music/live.take.2.wav", "live.take.2"},
           {"/music/.hidden", ".hidden"},
           {"/music/..", ""},
           {"/music/.", ""},
           {"/music/", ""},
           {"", ""},
           {"/music/\xff\xfe.wav", ""},
           {"/music/caf\xc3\xa9.flac", "caf\xc3\xa9"},
       }) {
    EXPECT_EQ(file_stem_label(c.path), c.label) << c.path;
  }
}

TEST(OptionLists, TheCommitListStopsAtTheShorterList) {
  // Files and choices are paired by position, and what is left over on either side is dropped:
  // three files with two choices give two entries, three files with four choices give three.
  const std::vector<std::filesystem::path> files{"/a.wav", "/b.wav", "/c.wav"};
  const std::vector<OutputChoice> two{{"o1", "A"}, {"o2", "B"}};
  auto entries = multitrack_entries(files, two);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].path, "/b.wav");
  EXPECT_EQ(entries[1].output_id, "o2");
  EXPECT_EQ(entries[1].output_name, "B");
  const std::vector<OutputChoice> four(4, {"o1", "A"});
  EXPECT_EQ(multitrack_entries(files, four).size(), 3u);
}

// A bare window for one component: the store, the import store and a
// dropdown host as contexts.
struct HostProps {
  std::shared_ptr<state::GlobalStore> store;
  std::shared_ptr<state::ImportStore> imports;
  std::vector<CueEntry> cues;
  // The fixture passes its own signal here, so ticks made in the column can be read from the test,
  // and ids set by the test reach the column.
  core::OwnedSignal<CueIdSet> selected{CueIdSet{}};
  bool operator==(const HostProps&) const = default;
};

core::VNode render_host(const HostProps& p) {
  // The dropdown host and the contexts are set up before the children are built, because the
  // column, the dialog and the dropdown list rely on them.
  auto dropdowns = widgets::use_dropdown_host();
  core::provide_context(p.store);
  core::provide_context(p.imports);
  std::vector<core::VNode> top;
  top.push_back(widgets::global_dropdown({}).key("dropdown"));
  top.push_back(cue_select_column({.cues = p.cues, .selected = p.selected}).key("column"));
  // Reading with get() ties the host to this signal: setting the files brings up the dialog and
  // clearing them takes it away. The dialog therefore exists only while there are files to add.
  if (p.imports->multitrack_files.get()) {
    top.push_back(multitrack_dialog({}).key("dialog"));
  }
  return core::fragment(std::move(top));
}
const core::FunctionComponent<HostProps> host_window{"host_window", render_host};

struct ImportDialogs : ::testing::Test {
  runtime::asio::io_context io;
  core::Renderer renderer{io.get_executor()};
  std::shared_ptr<core::HeadlessPage> page = std::make_shared<core::HeadlessPage>();
  std::shared_ptr<state::GlobalStore> store = window_tests::quiet_store();
  std::shared_ptr<state::ImportStore> imports = std::make_shared<state::ImportStore>();
  core::OwnedSignal<CueIdSet> selected{CueIdSet{}};
  std::unique_ptr<core::Root> root;

  // Unmounts the tree while the renderer, the page and the stores still exist, as the fixture's
  // members are destroyed only after this.
  void TearDown() override { root.reset(); }
  // Work and redraws can trigger each other, so several rounds are run. restart() is needed
  // because an io_context that has run out of work stays stopped, and poll() would then return
  // without running anything. poll() does not wait, so a later timer is not covered.
  void settle() {
    for (int i = 0; i < 10; ++i) {
      io.restart();
      io.poll();
      renderer.flush();
    }
  }
  void mount(std::vector<CueEntry> cues = {}) {
    root = renderer.mount(page, host_window(HostProps{store, imports, std::move(cues), selected}));
    settle();
  }
  // Compares the whole text of the button, so "Add cue" does not match a longer label. The result
  // is empty when nothing matches, which lets a test check that a button is absent.
  std::vector<core::NodeId> buttons(std::string_view label) const {
    std::vector<core::NodeId> out;
    for (auto b : page->query("button")) {
      if (page->text_content(b) == label) out.push_back(b);
    }
    return out;
  }
  // A missing button is reported as a failure but does not end the test. The caller then goes on
  // with node 0.
  core::NodeId button(std::string_view label) const {
    auto all = buttons(label);
    if (all.empty()) ADD_FAILURE() << "no button " << label;
    return all.empty() ? 0 : all.front();
  }
  // A row or "Select all" counts as on when its class contains "toggled". A button without a class
  // attribute counts as off.
  bool active(core::NodeId b) const {
    return page->attribute(b, "class").value_or("").find("toggled") != std::string::npos;
  }
  // Settles after the event, so the next line of a test already sees the redrawn page. The default
  // detail suits mouse events; text and key events have to pass their own.
  void fire(core::NodeId node, core::EventType type,
            core::EventDetail detail = core::PointerEvent{}) {
    page->fire(node, type, std::move(detail));
    settle();
  }
  void click(std::string_view label) { fire(button(label), core::EventType::click); }
  std::vector<std::string> row_texts() const {
    std::vector<std::string> out;
    for (auto row : page->query(".import-cue-rows button")) out.push_back(page->text_content(row));
    return out;
  }
  std::vector<std::string> active_rows() const {
    std::vector<std::string> out;
    for (auto row : page->query(".import-cue-rows button")) {
      if (active(row)) out.push_back(page->text_content(row));
    }
    return out;
  }
};

TEST_F(ImportDialogs, AnEmptyChecklistLeavesSelectAllInactiveAndWithoutEffect) {
  mount();
  EXPECT_TRUE(row_texts().empty());
  // With no rows, "every cue is ticked" would hold trivially, so the empty list needs its own rule
  // to keep the button off.
  EXPECT_FALSE(active(button("Select all")));
  click("Select all");
  EXPECT_TRUE(selected.peek().empty());
  EXPECT_FALSE(active(button("Select all")));
}

TEST_F(ImportDialogs, SelectAllTicksEveryCueThenClearsTheSetStaleIdsToo) {
  mount({{"a", "1 A"}, {"b", "2 B"}, {"c", "3 C"}, {"d", "4 D"}, {"e", "5 E"}});
  // Separators stand between rows and not after the last, so five rows have four.
  EXPECT_EQ(page->query(".import-cue-rows .cue-row-separator").size(), 4u);
  for (auto b : page->query(".import-cue-rows button")) {
    EXPECT_NE(page->attribute(b, "class").value_or("").find("flat"), std::string::npos);
    EXPECT_NE(page->html(b).find("text-left"), std::string::npos);
  }
  click("2 B");
  click("4 D");
  EXPECT_EQ(active_rows(), (std::vector<std::string>{"2 B", "4 D"}));
  EXPECT_FALSE(active(button("Select all")));
  click("Select all");
  EXPECT_EQ(selected.peek(), (CueIdSet{"a", "b", "c", "d", "e"}));
  EXPECT_TRUE(active(button("Select all")));
  selected.update([](CueIdSet& s) { s.insert("gone"); });  // a cue removed meanwhile
  settle();
  // The set now holds six ids for five rows. The button goes by whether the rows are ticked, so
  // comparing the two sizes would wrongly turn it off.
  EXPECT_TRUE(active(button("Select all")));
  click("Select all");
  EXPECT_TRUE(selected.peek().empty());
  click("3 C");  // a ticked row turns "Select all" off
  click("Select all");
  click("3 C");
  EXPECT_FALSE(active(button("Select all")));
}

TEST_F(ImportDialogs, SelectAllDropsAStaleIdThatNoRowShows) {
  selected.set(CueIdSet{"gone", "a"});
  mount({{"a", "1 A"}, {"b", "2 B"}});
  EXPECT_EQ(active_rows(), (std::vector<std::string>{"1 A"}));
  click("Select all");
  // The set is replaced by the ids of the rows rather than added to, so "gone" disappears and "b"
  // joins "a".
  EXPECT_EQ(selected.peek(), (CueIdSet{"a", "b"}));
}

TEST_F(ImportDialogs, ARowClickedTwiceLeavesTheSetAsItWas) {
  // One row starts ticked and the other unticked, so the loop covers both directions. The id
  // without a row has to survive all four clicks.
  selected.set(CueIdSet{"b", "gone"});
  mount({{"a", "1 A"}, {"b", "2 B"}});
  for (const char* row : {"1 A", "2 B"}) {
    // Keeps a copy of the set, since the signal's own value changes with the click.
    const CueIdSet before = selected.peek();
    click(row);
    EXPECT_NE(selected.peek(), before);
    click(row);
    EXPECT_EQ(selected.peek(), before) << row;
  }
}

TEST_F(ImportDialogs, CueLabelsShowAsText) {
  mount({{"a", "1 <b>x</b>"}});
  EXPECT_EQ(row_texts(), (std::vector<std::string>{"1 <b>x</b>"}));
  EXPECT_TRUE(page->query(".import-cue-rows b").empty());
}

// The multitrack dialog.
struct Multitrack : ImportDialogs {
  void SetUp() override {
    store->project.update([](model::Project& p) {
      p.outputs = {output("o1", "Front"), output("o2", "Side"), output("o3", "Rear")};
      // The default is the second output, so a row showing "Side" proves that the setting was used
      // and not just the first output.
      p.settings.defaultoutput = "o2";
      p.cues = {cue("c1", 1, "One"), cue("c2", 2, "Two")};
    });
  }
  void show(std::vector<std::filesystem::path> files, std::optional<std::string> target) {
    // The target is set before the files because the files are what bring up the dialog, which
    // then finds its target on its first drawing. The host is mounted once, so a test can call
    // this again after the dialog has closed.
    imports->multitrack_target_cue.set(std::move(target));
    imports->multitrack_files.set(std::move(files));
    if (!root) mount();
    settle();
  }
  std::vector<std::string> row_outputs() const {
    std::vector<std::string> out;
    for (auto b : page->query(".import-card .dropdown-container button")) {
      out.push_back(page->text_content(b));
    }
    return out;
  }
  void set_volume(const std::string& typed) {
    fire(*page->query_one(".import-card input.stepper"), core::EventType::change,
         core::TextEvent{typed});
  }
  // Opens the list of one row and clicks the entry with that label. A failed ASSERT_LT leaves only
  // this helper, not the test that called it.
  void choose_output(std::size_t row, std::string_view label) {
    auto containers = page->query(".import-card .dropdown-container");
    ASSERT_LT(row, containers.size());
    // The headless page does no layout, so the row's rectangle and the answer to the list's script
    // query are supplied by hand. Both have to be in place before the click that opens the list.
    page->set_rect(containers[row], core::Rect{10, 10, 100, 30});
    page->queue_eval_answer(nlohmann::json::array({1280, 800}));
    fire(page->query_within(containers[row], "button").front(), core::EventType::click);
    for (auto entry : page->query(".dropdown-link")) {
      if (page->text_content(entry) == label) return fire(entry, core::EventType::click);
    }
    ADD_FAILURE() << "no entry " << label;
  }
  std::size_t cue_count() const { return store->project.peek().cues.size(); }
  bool shown() const { return page->query_one(".import-card").has_value(); }
};

TEST_F(Multitrack, ANewCueHasANameFieldAndAddCue) {
  show({"/s/kick.wav", "/s/snare.flac", "/s/.room.wav"}, std::nullopt);
  EXPECT_EQ(page->text_content(*page->query_one(".alert-title")), "Add multitrack cue");
  EXPECT_TRUE(page->query_one(".import-card input").has_value());
  EXPECT_NE(page->html().find(">Name:<"), std::string::npos);
  EXPECT_TRUE(buttons("Add tracks").empty());
  std::vector<std::string> stems;
  for (auto row : page->query(".import-card .import-row")) {
    stems.push_back(page->text_content(page->query_within(row, ".nowrap-elipsis").front()));
  }
  EXPECT_EQ(stems, (std::vector<std::string>{"kick", "snare", ".room"}));
  EXPECT_EQ(row_outputs(), (std::vector<std::string>{"Side", "Side", "Side"}));
  click("Add cue");
  ASSERT_EQ(cue_count(), 3u);
  const model::Cue& added = store->project.peek().cues.back();
  EXPECT_EQ(added.name, "New cue");
  ASSERT_EQ(added.tracks.size(), 3u);
  for (const auto& t : added.tracks) {
    EXPECT_EQ(t.audio()->output, "o2");
    // The volume left untouched gives the same factor as typing -14, since 10^(-14/20) is about
    // 0.1995.
    EXPECT_NEAR(t.audio()->volume, 0.1995, 1e-4);
  }
  // Adding the cue clears the files in the import store, and that is what makes the dialog go
  // away.
  EXPECT_FALSE(imports->multitrack_files.peek().has_value());
  EXPECT_FALSE(shown());
}

TEST_F(Multitrack, ATargetCueGetsAddTracksAndIsFoundByItsId) {
  show({"/s/a.wav", "/s/b.wav"}, "c2");
  EXPECT_EQ(page->text_content(*page->query_one(".alert-title")), "Add multitrack");
  // The class picks out the name field, so the volume's input.stepper does not match.
  EXPECT_FALSE(page->query_one(".import-card input.fill").has_value());
  EXPECT_EQ(page->html().find(">Name:<"), std::string::npos);
  // A cue inserted above the target meanwhile does not redirect the tracks.
  store->project.update(
      [](model::Project& p) { p.cues.insert(p.cues.begin(), cue("c0", 9, "New")); });
  settle();
  // Changes the second row only. The first track must still get the default "o2", which shows that
  // the rows keep separate choices.
  choose_output(1, "Rear");
  click("Add tracks");
  const auto& cues = store->project.peek().cues;
  ASSERT_EQ(cues.size(), 3u);
  EXPECT_TRUE(cues[0].tracks.empty());
  // The insertion moved "c2" from index 1 to index 2. The tracks follow the id, where a remembered
  // index would have put them into "c1".
  ASSERT_EQ(cues[2].tracks.size(), 2u);
  EXPECT_EQ(cues[2].tracks[0].audio()->output, "o2");
  EXPECT_EQ(cues[2].tracks[1].audio()->output, "o3");
  EXPECT_EQ(cues[2].tracks[1].audio()->outputname, "Rear");
  EXPECT_FALSE(imports->multitrack_target_cue.peek().has_value());
}

TEST_F(Multitrack, ATargetRemovedMeanwhileAddsNothingAndSaysSo) {
  show({"/s/a.wav"}, "c2");
  // Removes "c2", the last cue, while the dialog is open on it. The tracks must not go to the
  // remaining cue, and the dialog closes even though nothing was added.
  store->project.update([](model::Project& p) { p.cues.pop_back(); });
  settle();
  click("Add tracks");
  EXPECT_EQ(cue_count(), 1u);
  EXPECT_TRUE(store->project.peek().cues[0].tracks.empty());
  ASSERT_FALSE(store->notifications.peek().empty());
  EXPECT_EQ(store->notifications.peek().back().message, std::string(kMultitrackCueGone));
  EXPECT_EQ(store->notifications.peek().back().level, state::NotificationLevel::error);
  EXPECT_FALSE(shown());
}

TEST_F(Multitrack, TheVolumeNeverGoesAboveZeroAndSilencesAtMinusSixty) {
  struct Case {
    std::string typed;
    double factor;
  };
  // 3 is capped at 0 dB, which is a factor of 1. At -60 the formula 10^(-60/20) would still give
  // 0.001, which is outside the tolerance, so exact silence from there down is a rule of its own.
  for (const Case& c : std::vector<Case>{{"3", 1.0}, {"-60", 0.0}, {"-75", 0.0}, {"-14", 0.1995}}) {
    // Each round adds a cue and closes the dialog, so it is opened anew and back() is the cue of
    // this round.
    show({"/s/a.wav"}, std::nullopt);
    set_volume(c.typed);
    click("Add cue");
    EXPECT_NEAR(store->project.peek().cues.back().tracks.at(0).audio()->volume, c.factor, 1e-4)
        << c.typed;
  }
}

TEST_F(Multitrack, ReturnInTheNameFieldAddsTheCueUnderThatName) {
  show({"/s/a.wav"}, std::nullopt);
  auto field = *page->query_one(".import-card input.fill");
  // The name has to be typed first, as the Enter key adds the cue with the name entered so far.
  fire(field, core::EventType::input, core::TextEvent{"<b>Band</b>"});
  fire(field, core::EventType::keydown,
       core::KeyEvent{.key = "Enter", .code = "Enter", .repeat = false, .modifiers = {}});
  ASSERT_EQ(cue_count(), 3u);
  EXPECT_EQ(store->project.peek().cues.back().name, "<b>Band</b>");
  EXPECT_FALSE(shown());
}

TEST_F(Multitrack, OnlyAPrimaryPressOnTheBackdropCloses) {
  show({"/s/a.wav"}, "c1");
  // Puts a source into the same store, so the end of the test can tell whether closing this dialog
  // clears more than its own files and target.
  imports->import_project.set(state::ImportedProject{});
  core::PointerEvent right;
  // Button 2 is the secondary mouse button. A default PointerEvent, used further down, stands for
  // the primary one.
  right.button = 2;
  fire(*page->query_one(".alert-background"), core::EventType::mousedown, right);
  EXPECT_TRUE(shown());
  // A press or click that starts inside the card must leave the dialog open, even though the
  // backdrop surrounds the card.
  fire(*page->query_one(".alert-card"), core::EventType::mousedown, core::PointerEvent{});
  fire(*page->query_one(".alert-title"), core::EventType::click, core::PointerEvent{});
  EXPECT_TRUE(shown());
  fire(*page->query_one(".alert-background"), core::EventType::mousedown, core::PointerEvent{});
  EXPECT_FALSE(shown());
  EXPECT_FALSE(imports->multitrack_target_cue.peek().has_value());
  EXPECT_TRUE(imports->import_project.peek().has_value());  // Cancel is not the import's close
}

TEST_F(Multitrack, CancelAddsNothing) {
  show({"/s/a.wav"}, std::nullopt);
  click("Cancel");
  EXPECT_EQ(cue_count(), 2u);
  EXPECT_FALSE(shown());
}

TEST_F(Multitrack, AProjectWithoutOutputsGivesTracksAnEmptyOutput) {
  // The project's default output setting still says "o2", which now names nothing, and there is no
  // first output to fall back to. The tracks are still added, with an empty output.
  store->project.update([](model::Project& p) { p.outputs.clear(); });
  show({"/s/a.wav", "/s/b.wav"}, std::nullopt);
  EXPECT_EQ(row_outputs(), (std::vector<std::string>{"", ""}));
  click("Add cue");
  for (const auto& t : store->project.peek().cues.back().tracks) {
    EXPECT_EQ(t.audio()->output, "");
  }
}

}  // namespace
}  // namespace qv::ui::windows::import_dialogs_tests
