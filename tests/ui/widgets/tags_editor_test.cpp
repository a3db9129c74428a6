// The tags editor on the headless page over a small project: the order of
// the rows, adding, the project-scope rows (active, rename, remove) and the
// track-scope rows (conditions and their requirement).
#include "ui/widgets/tags_editor.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "state/alert_store.h"
#include "state/global_store.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/widget_page.h"

namespace qv::ui::widgets {
namespace {

using core::EventType;

// Drives the tags editor through clicks, keys and typed text, and checks both the panel and the
// project in the store. SetUp gives the window a store with a small project and an alert store,
// with a server whose serve() returns at once. show() mounts the editor and opens its panel, and
// the helpers find buttons by icon markup or by text. The tests hold the same two stores as the
// editor, so they can change the project directly and answer its alerts.
class NoServer final : public state::RemoteServer {
 public:
  void serve(runtime::CancelToken, state::ServerLinks) override {}
};

model::Tag tag(std::string id, std::string name, bool active = false) {
  return model::Tag{.id = std::move(id), .name = std::move(name), .active = active};
}

// Tags b, B, a, ab; cue 0 with two tracks, cue 1 with one.
model::Project fixture() {
  model::Project p;
  // The order differs from name order, so a test can tell sorted rows from the project's own
  // order.
  p.tags = {tag("tb", "b"), tag("tB", "B"), tag("ta", "a"), tag("tab", "ab")};
  for (int c = 0; c < 2; ++c) {
    model::Cue cue;
    cue.id = "c" + std::to_string(c);
    // Cue 0 gets the tracks c0t0 and c0t1, cue 1 only c1t0, which makes track index 1 valid in one
    // cue and out of range in the other.
    for (int t = 0; t < 2 - c; ++t) {
      model::Track track;
      track.id = cue.id + "t" + std::to_string(t);
      cue.tracks.push_back(track);
    }
    p.cues.push_back(cue);
  }
  return p;
}

class TagsEditor : public testing::WidgetPage {
 protected:
  void SetUp() override {
    // Settings load as defaults and saving does nothing, so a test leaves no files behind.
    store = state::GlobalStore::create(
        std::make_shared<NoServer>(),
        state::SettingsPlace{[] { return project::Settings{}; }, [](const project::Settings&) {}});
    store->project.set(fixture());
    alerts = std::make_shared<state::AlertStore>(io.get_executor());
    window.provide(store);
    window.provide(alerts);
  }
  void show(TagsEditorProps props = {}) {
    root = mount(tags_editor(props));
    open_panel();
  }
  void open_panel() {
    // The first button in the document is the one that opens the panel. It is clicked only while
    // the panel is closed.
    if (!page->query_one(".popup-button-content")) click(page->query("button")[0]);
  }
  void close_panel() {
    click(one(".popup-button-overlay"));
    EXPECT_FALSE(page->query_one(".popup-button-content"));
  }
  void click(core::NodeId node) {
    page->fire(node, EventType::click, core::PointerEvent{});
    settle();
  }
  void type(core::NodeId field, std::string text) {
    // The script count is taken before the event fires, so a script the event causes has an index
    // at or above it and counts as newer than the typing.
    typed_ = Typed{page->attribute(field, "id").value_or(""), page->scripts().size(), text};
    page->fire(field, EventType::input, core::TextEvent{std::move(text)});
    settle();
  }
  void press_return(core::NodeId field) {
    page->fire(field, EventType::keydown,
               core::KeyEvent{.key = "Enter", .code = "Enter", .repeat = false, .modifiers = {}});
    settle();
  }
  // The field for new tags is the first input in the panel; a rename field, when there is one,
  // comes second.
  core::NodeId field() { return page->query(".popup-button-content input")[0]; }
  // What the field holds: its text at creation, what a sync wrote last, or
  // what was typed into it after that.
  std::string field_text() {
    const std::string id = page->attribute(field(), "id").value_or("");
    const std::string needle = "getElementById(\"" + id + "\")";
    // The walk goes from the newest script to the oldest, and the first source that fits this
    // field wins.
    for (auto it = page->scripts().rbegin(); it != page->scripts().rend(); ++it) {
      const auto at_script = static_cast<std::size_t>(page->scripts().rend() - it) - 1;
      // Scripts from here back ran before the typing, so the typed text is the latest. Typed after
      // 5 scripts, it loses to a sync at index 5 but wins over one at index 4.
      if (typed_ && typed_->id == id && typed_->scripts_before > at_script) return typed_->text;
      if (it->text.find(needle) == std::string::npos) continue;
      // Only the assignment matches, since the comparison in a sync script reads "el.value !== ".
      // A script that names the field without writing to it is passed over.
      auto at = it->text.rfind("el.value = ");
      if (at == std::string::npos) continue;
      // 11 is the length of "el.value = ". Cutting at the last "; }" leaves the JSON literal,
      // which the parser turns back into plain text.
      std::string literal = it->text.substr(at + 11);
      literal = literal.substr(0, literal.rfind("; }"));
      return nlohmann::json::parse(literal).get<std::string>();
    }
    // Reached when no script wrote to this field and none is older than the typing; without
    // typing, the text from creation counts.
    if (typed_ && typed_->id == id) return typed_->text;
    auto v = page->property(field(), "value");
    return v ? std::get<std::string>(*v) : std::string();
  }
  struct Typed {
    std::string id;
    std::size_t scripts_before = 0;  // scripts the page had run when it was typed
    std::string text;
  };
  // Only the latest typing is remembered, so typing into a second field forgets the first.
  std::optional<Typed> typed_;
  // Buttons in the panel whose markup holds `part`.
  std::vector<core::NodeId> panel_buttons(std::string_view part = {}) {
    std::vector<core::NodeId> out;
    for (auto b : page->query(".popup-button-content button")) {
      if (part.empty() || page->html(b).find(part) != std::string::npos) out.push_back(b);
    }
    return out;
  }
  core::NodeId named(std::string_view name) {
    for (auto b : panel_buttons()) {
      // The first button with exactly this text is taken, so of two tags with one name the upper
      // row is meant.
      if (page->text_content(b) == name) return b;
    }
    ADD_FAILURE() << "no tag " << name;
    return 0;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto b : panel_buttons()) {
      auto text = page->text_content(b);
      // Icon buttons have no text, and the requirement buttons say "not required", "requires on"
      // or "requires off"; what remains are the tag names in row order.
      if (!text.empty() && text.find("require") == std::string::npos) out.push_back(text);
    }
    return out;
  }
  const model::Project& project() const { return store->project.peek(); }
  const model::Tag& tag_named_id(std::string_view id) const {
    for (const auto& t : project().tags) {
      if (t.id == id) return t;
    }
    // The fallback is static so that the returned reference stays valid; its empty fields then
    // fail the caller's comparison.
    static const model::Tag kNone;
    return kNone;
  }
  const std::vector<model::TrackTag>& conditions(std::size_t cue, std::size_t track) const {
    return project().cues[cue].tracks[track].tags;
  }
  bool button_toggled() const {
    auto b = page->query("button")[0];
    return page->attribute(b, "class").value_or("").find("toggled") != std::string::npos;
  }

  std::shared_ptr<state::GlobalStore> store;
  std::shared_ptr<state::AlertStore> alerts;
  // Declared after the stores, so it is destroyed before them.
  std::unique_ptr<core::Root> root;
};

TEST(TagsOrder, ByteOrderStableAndTheProjectUntouched) {
  std::vector<model::Tag> tags = {tag("1", "b"),  tag("2", "B"), tag("3", "a"),
                                  tag("4", "ab"), tag("5", "a"), tag("6", "\xC3\xA9"),
                                  tag("7", "z")};
  // By bytes "B" (0x42) comes before "a" (0x61), and "z" (0x7A) before the two-byte letter that
  // starts with 0xC3. The two tags named "a", at 2 and 4, keep their order, and "ab" follows its
  // prefix.
  EXPECT_EQ(tags_in_name_order(tags), (std::vector<std::size_t>{1, 2, 4, 3, 0, 6, 5}));
  EXPECT_EQ(trim_blank(" \t x y \n"), "x y");
  EXPECT_EQ(trim_blank("   "), "");
}

TEST_F(TagsEditor, ProjectRowsListInNameOrder) {
  show();
  EXPECT_EQ(names(), (std::vector<std::string>{"B", "a", "ab", "b"}));
  // Only the rows are sorted; the project still starts with "b".
  EXPECT_EQ(project().tags[0].name, "b");
  EXPECT_FALSE(button_toggled());
  EXPECT_EQ(page->attribute(field(), "placeholder"), "Enter new tag name");
}

TEST_F(TagsEditor, AddingTrimsClearsAndSkipsDuplicatesAndBlanks) {
  show();
  type(field(), " x ");
  press_return(field());
  ASSERT_EQ(project().tags.size(), 5u);
  EXPECT_EQ(project().tags.back().name, "x");
  EXPECT_FALSE(project().tags.back().active);
  EXPECT_EQ(project().tags.back().id.size(), 36u);
  EXPECT_EQ(field_text(), "");

  // A duplicate adds nothing, yet the field is cleared as after a real addition.
  type(field(), "x");
  click(panel_buttons(icons::ADD)[0]);
  EXPECT_EQ(project().tags.size(), 5u);
  EXPECT_EQ(field_text(), "");

  // Blank text adds nothing either, but here the field keeps what was typed.
  type(field(), "   ");
  press_return(field());
  EXPECT_EQ(project().tags.size(), 5u);
  EXPECT_EQ(field_text(), "   ");

  // The unfinished name survives closing the panel. Its quotes, markup and U+2028 also have to
  // come through unchanged.
  type(field(), "<b>\"q\"\u2028");
  close_panel();
  open_panel();
  EXPECT_EQ(field_text(), "<b>\"q\"\u2028");
  press_return(field());
  EXPECT_EQ(project().tags.back().name, "<b>\"q\"\u2028");
  EXPECT_EQ(page->html().find("<b>\"q"), std::string::npos);  // shown as text
}

TEST_F(TagsEditor, ProjectRowNameFlipsActive) {
  show();
  click(named("ab"));
  EXPECT_TRUE(tag_named_id("tab").active);
  EXPECT_NE(page->attribute(named("ab"), "class").value_or("").find("toggled"), std::string::npos);
  // The button is looked up again for each click, and the second click undoes the first.
  click(named("ab"));
  EXPECT_FALSE(tag_named_id("tab").active);
}

TEST_F(TagsEditor, RenameTrimsKeepsOnEmptyAndDropsOnCancelOrClose) {
  show();
  // The index counts rename buttons in row order. A row being renamed has none, so the rows below
  // it move up by one.
  auto rename = [&](std::size_t row) { click(panel_buttons(icons::RENAME)[row]); };
  rename(1);  // "a"
  auto edit = page->query(".popup-button-content input")[1];
  type(edit, "  alpha ");
  press_return(edit);
  EXPECT_EQ(tag_named_id("ta").name, "alpha");

  rename(0);  // "B"
  type(page->query(".popup-button-content input")[1], "   ");
  // Confirming blank text ends the rename, with one input left in the panel, and keeps the old
  // name.
  click(panel_buttons(icons::CONFIRM)[0]);
  EXPECT_EQ(tag_named_id("tB").name, "B");
  EXPECT_EQ(page->query(".popup-button-content input").size(), 1u);

  rename(0);
  type(page->query(".popup-button-content input")[1], "Beta");
  auto cancel = panel_buttons(icons::CANCEL);
  ASSERT_EQ(cancel.size(), 1u);
  page->fire(cancel[0], EventType::pointerenter, core::PointerEvent{});
  settle();
  EXPECT_EQ(tooltip->state.peek().text, "Cancel rename");
  click(cancel[0]);
  EXPECT_EQ(tag_named_id("tB").name, "B");

  rename(0);
  type(page->query(".popup-button-content input")[1], "Beta");
  // Closing the panel drops an unfinished rename, unlike the text in the field for new tags.
  close_panel();
  open_panel();
  EXPECT_EQ(page->query(".popup-button-content input").size(), 1u);
  EXPECT_EQ(tag_named_id("tB").name, "B");

  // A second rename replaces the first; a name another tag has is taken.
  rename(0);
  type(page->query(".popup-button-content input")[1], "lost");
  rename(1);  // rows B (being renamed), ab, alpha, b: the second rename button is alpha's
  // The field for new tags and one rename field: the second rename took the first one's place, and
  // its text "lost" is never stored.
  EXPECT_EQ(page->query(".popup-button-content input").size(), 2u);
  auto second = page->query(".popup-button-content input")[1];
  type(second, "b");
  press_return(second);
  EXPECT_EQ(tag_named_id("ta").name, "b");
  EXPECT_EQ(tag_named_id("tB").name, "B");
  // Renaming accepts a name already in use, where adding refuses it; the tags stay apart by id.
  EXPECT_EQ(names(), (std::vector<std::string>{"B", "ab", "b", "b"}));
}

TEST_F(TagsEditor, RemoveAsksThenClearsEveryCondition) {
  store->project.update([](model::Project& p) {
    p.cues[0].tracks[1].tags = {{"ta", true}, {"tb", false}};
    p.cues[1].tracks[0].tags = {{"ta", false}};
  });
  show();
  // Index 1 is "a" in the row order B, a, ab, b.
  click(panel_buttons(icons::DELETE)[1]);  // "a"
  const auto& view = alerts->view.peek();
  ASSERT_TRUE(view.visible);
  EXPECT_EQ(view.title, "Remove Tag");
  EXPECT_EQ(view.content, "Are you sure you want to remove this tag?");
  EXPECT_EQ(view.yes, "Yes");
  EXPECT_EQ(view.yes_variant, state::AlertButtonVariant::Danger);
  EXPECT_FALSE(view.no);
  EXPECT_TRUE(view.cancel);
  // Cancelling leaves all four tags in place.
  alerts->emit(state::AlertResult::Cancel);
  settle();
  EXPECT_EQ(project().tags.size(), 4u);

  click(panel_buttons(icons::DELETE)[1]);
  alerts->emit(state::AlertResult::Yes);
  settle();
  EXPECT_EQ(project().tags.size(), 3u);
  // Removing the tag also takes its id out of the tracks in both cues: ta and tb become tb alone,
  // and the track that had only ta ends up with none.
  EXPECT_EQ(conditions(0, 1), (std::vector<model::TrackTag>{{"tb", false}}));
  EXPECT_TRUE(conditions(1, 0).empty());
}

TEST_F(TagsEditor, ScopeNeedsBothIndicesInside) {
  struct Case {
    std::optional<std::size_t> cue, track;
    bool track_scope;
  };
  // Cue 1 has one track, so 1/1 is outside, as is cue 2. A missing index on either side also falls
  // back to project scope.
  for (const Case& c : {Case{0, 1, true}, Case{1, 0, true}, Case{1, 1, false}, Case{2, 0, false},
                        Case{0, std::nullopt, false}, Case{std::nullopt, 0, false}}) {
    // The previous editor goes first; otherwise the queries would still find its button and panel.
    root.reset();
    show({.cue_index = c.cue, .track_index = c.track});
    EXPECT_EQ(page->query_one(".popup-button-content .grid-2").has_value(), c.track_scope)
        << c.cue.value_or(99) << "/" << c.track.value_or(99);
    EXPECT_EQ(panel_buttons(icons::RENAME).empty(), c.track_scope);
  }
}

TEST_F(TagsEditor, TrackRowsAddDropAndFlipConditions) {
  show({.cue_index = 0, .track_index = 1});
  EXPECT_FALSE(button_toggled());
  // Each row holds two buttons, the name and then the requirement, so row 1, "a", has its
  // requirement at index 3.
  auto requirement = [&](std::size_t row) { return page->query(".grid-2 button")[row * 2 + 1]; };
  EXPECT_EQ(page->text_content(requirement(1)), "not required");
  // Without a condition on the track there is nothing to flip, so the button is disabled.
  EXPECT_TRUE(page->attribute(requirement(1), "disabled").has_value());

  click(named("a"));
  // A new condition starts with the requirement off.
  EXPECT_EQ(conditions(0, 1), (std::vector<model::TrackTag>{{"ta", false}}));
  EXPECT_TRUE(button_toggled());
  EXPECT_EQ(page->text_content(requirement(1)), "requires off");
  click(requirement(1));
  EXPECT_EQ(page->text_content(requirement(1)), "requires on");
  EXPECT_TRUE(conditions(0, 1)[0].requiresactive);

  // The same tag twice: the requirement acts on the first, the name drops both.
  store->project.update([](model::Project& p) {
    p.cues[0].tracks[1].tags = {{"ta", false}, {"tb", true}, {"ta", true}};
  });
  settle();
  click(requirement(1));
  EXPECT_EQ(conditions(0, 1),
            (std::vector<model::TrackTag>{{"ta", true}, {"tb", true}, {"ta", true}}));
  click(named("a"));
  EXPECT_EQ(conditions(0, 1), (std::vector<model::TrackTag>{{"tb", true}}));
  click(named("b"));
  EXPECT_TRUE(conditions(0, 1).empty());
  EXPECT_FALSE(button_toggled());
  // Nothing done to track 1 of cue 0 reached the other tracks.
  EXPECT_TRUE(conditions(0, 0).empty() && conditions(1, 0).empty());
}

TEST_F(TagsEditor, TrackScopeWithoutTagsShowsOnlyTheField) {
  // The tags are cleared before mounting, so the editor never sees any, although both indices are
  // valid.
  store->project.update([](model::Project& p) { p.tags.clear(); });
  show({.cue_index = 0, .track_index = 0});
  EXPECT_FALSE(page->query_one(".popup-button-content .grid-2"));
  EXPECT_EQ(panel_buttons().size(), 1u);
}

}  // namespace
}  // namespace qv::ui::widgets
