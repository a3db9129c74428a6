/*
 * Runs component trees against a headless page and checks both the resulting markup and the ops
 * sent to get there. A test mounts a component, writes to a signal, a record or the properties,
 * lets the renderer flush, and then looks at ops and render counts. Components listen to what they
 * read while rendering, so the counts show which of them a write reached. The data that properties
 * point to is declared before the mounted root, because the root unmounts in its destructor and
 * cleanups may still use that data.
 */
#include "ui/core/component.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "op_fixtures.h"
#include "platform/log.h"
#include "reactive/derived.h"
#include "reactive/item_store.h"
#include "reactive/record.h"
#include "runtime/timer.h"
#include "ui/core/headless_page.h"
#include "ui/core/renderer.h"

namespace qv::ui::core {
namespace {

namespace asio = runtime::asio;

// Op counts of one batch, with attribute writes split into those on new
// nodes and those on nodes already in the page.
struct OpCounts {
  std::map<std::string, int> by_kind;
  int attrs_on_existing = 0;
};

// Walks the batches in order and remembers the ids created so far, so an attribute write counts as
// one on an existing node unless its Create came earlier in the same list. Pass the batches of one
// update together, or new nodes look like old ones.
OpCounts count(const std::vector<OpBatch>& batches) {
  OpCounts c;
  std::set<NodeId> created;
  for (const auto& b : batches) {
    for (const auto& op : b.ops) {
      auto j = to_json(op);
      c.by_kind[j["op"].get<std::string>()]++;
      if (auto* cr = std::get_if<op::Create>(&op)) created.insert(cr->id);
      if (auto* sa = std::get_if<op::SetAttr>(&op); sa && !created.contains(sa->id)) {
        ++c.attrs_on_existing;
      }
    }
  }
  return c;
}

// A headless page that also keeps the batches it was sent.
class RecordingPage final : public PageHost {
 public:
  void apply(const OpBatch& batch) override {
    batches.push_back(batch);
    page.apply(batch);
  }
  void set_event_sink(EventSink sink) override { page.set_event_sink(std::move(sink)); }
  void eval(std::string s) override { page.eval(std::move(s)); }
  runtime::Task<PageResult<nlohmann::json>> eval_await(std::string s,
                                                       std::stop_token stop) override {
    return page.eval_await(std::move(s), stop);
  }
  ScriptChannel eval_channel(std::string s) override { return page.eval_channel(std::move(s)); }
  runtime::Task<PageResult<Rect>> client_rect(NodeId n, std::stop_token stop) override {
    return page.client_rect(n, stop);
  }
  runtime::Task<PageResult<ScrollSize>> scroll_size(NodeId n, std::stop_token stop) override {
    return page.scroll_size(n, stop);
  }
  runtime::Task<PageResult<void>> focus(NodeId n, std::stop_token stop) override {
    return page.focus(n, stop);
  }

  // Leaves `batches` empty, so each call counts what was sent since the last call or clear.
  OpCounts take_counts() { return count(std::exchange(batches, {})); }

  HeadlessPage page;
  std::vector<OpBatch> batches;
};

struct Ui : ::testing::Test {
  // An io_context that has run out of work stays stopped, and poll would then return at once, so
  // restart comes first. poll runs what is ready and does not wait for timers.
  void settle() {
    io.restart();
    io.poll();
  }
  // Declared before the renderer, which uses its executor, so that it is destroyed after it.
  asio::io_context io;
  Renderer renderer{io.get_executor()};
  std::shared_ptr<RecordingPage> page = std::make_shared<RecordingPage>();
};

// --- A keyed, windowed list of rows ----------------------------------------

struct Window {
  // Only `first` is a signal. Changing `names` does not cause a render by itself, so the tests
  // fill it before they mount.
  reactive::Signal<std::size_t> first{0};
  std::vector<std::string> names;
};
// Renders by row index. It is shared by the tests, so each one that reads it clears it after
// mounting.
std::map<std::size_t, int> g_row_renders;

struct RowProps {
  std::size_t index = 0;
  std::string name;
  // Takes part in the comparison below, yet rows given fresh closures with equal other fields are
  // not rendered again. That works because two such callbacks compare equal; otherwise each render
  // of the list would render all its rows.
  Callback<void(std::size_t)> on_click;
  bool operator==(const RowProps&) const = default;
};

VNode render_row(const RowProps& props) {
  ++g_row_renders[props.index];
  return el("div")
      .attr("class", "row")
      .on(EventType::click, [&props](const PageEvent&) { props.on_click(props.index); })
      .child(text(props.name));
}
const FunctionComponent<RowProps> row{"row", render_row};

// Both pointers are compared by address, so equal properties mean the same window and the same
// click log, whatever they hold by now.
struct ListProps {
  Window* window;
  std::vector<std::size_t>* clicks;
  bool operator==(const ListProps&) const = default;
};

constexpr std::size_t kShown = 80;
constexpr int kRowHeightPx = 20;

// Reading `first` here makes the list listen to it. The spacers keep the total height constant:
// with 5000 names and `first` at 10, the top is 200 px, 80 rows take 1600 px and the bottom is
// (5000 - 90) * 20 = 98200 px, together 100000. With fewer than 80 names left, `last` stops at the
// end and the bottom is 0 px.
VNode render_list(const ListProps& props) {
  const std::size_t first = props.window->first.get();
  const std::size_t n = props.window->names.size();
  const std::size_t last = std::min(n, first + kShown);
  auto list = el("div")
                  .attr("class", "list")
                  .child(el("div").key("top").style(
                      "height: " + std::to_string(first * kRowHeightPx) + "px"));
  for (std::size_t i = first; i < last; ++i) {
    // The key is the row's index in the whole list, not its place in the window, so a row that
    // stays visible keeps its node when the window moves.
    list = std::move(list).child(
        row(RowProps{i, props.window->names[i],
                     [clicks = props.clicks](std::size_t at) { clicks->push_back(at); }})
            .key("r" + std::to_string(i)));
  }
  return std::move(list).child(
      el("div").key("bottom").style("height: " + std::to_string((n - last) * kRowHeightPx) + "px"));
}
const FunctionComponent<ListProps> list{"list", render_list};

TEST_F(Ui, ATenRowShiftOfAnEightyRowWindowCreatesTenAndRemovesTen) {
  Window window;
  for (int i = 0; i < 5000; ++i) window.names.push_back("Cue " + std::to_string(i));
  std::vector<std::size_t> clicks;
  auto root = renderer.mount(page, list(ListProps{&window, &clicks}));
  EXPECT_EQ(page->page.query(".row").size(), kShown);
  page->batches.clear();
  g_row_renders.clear();

  // The window goes from rows 0 to 79 to rows 10 to 89. Rows 10 to 79 keep their keys and must not
  // be touched; the ten at the top go and ten come in before the bottom spacer.
  window.first.set(10);
  settle();
  auto c = page->take_counts();
  EXPECT_EQ(c.by_kind["create"], 10);
  EXPECT_EQ(c.by_kind["remove"], 10);
  EXPECT_EQ(c.attrs_on_existing, 2);  // the spacers' heights
  EXPECT_EQ(c.by_kind["move"], 0);
  EXPECT_EQ(c.by_kind["set_text"], 0);
  EXPECT_EQ(g_row_renders.size(), 10u);  // only the new rows rendered
  auto rows = page->page.query(".row");
  ASSERT_EQ(rows.size(), kShown);
  EXPECT_EQ(page->page.text_content(rows.front()), "Cue 10");
  EXPECT_EQ(page->page.text_content(rows.back()), "Cue 89");
}

TEST_F(Ui, FreshClosuresWithEqualPropertiesGiveNoOpsAndTheElementCallsTheNewOne) {
  Window window;
  for (int i = 0; i < 3; ++i) window.names.push_back("Cue " + std::to_string(i));
  std::vector<std::size_t> first_clicks, second_clicks;
  auto root = renderer.mount(page, list(ListProps{&window, &first_clicks}));
  page->batches.clear();
  g_row_renders.clear();

  // The properties differ from the mounted ones in the `clicks` pointer, so the list itself
  // renders again and hands its rows new closures.
  root->render(list(ListProps{&window, &second_clicks}));  // a new list: its rows get new closures
  window.first.set(0);  // and the list re-renders with equal row properties
  settle();
  EXPECT_TRUE(g_row_renders.empty());
  auto c = page->take_counts();
  EXPECT_EQ(c.attrs_on_existing, 0);
  // This reads the size before any kind is looked up with [], which would add a zero entry. The
  // message is evaluated only on failure, when the map has a first element.
  EXPECT_EQ(c.by_kind.size(), 0u) << c.by_kind.begin()->first;

  page->page.fire(page->page.query(".row")[1], EventType::click, PointerEvent{});
  EXPECT_TRUE(first_clicks.empty());
  EXPECT_EQ(second_clicks, std::vector<std::size_t>{1});
}

TEST_F(Ui, AnEventQueuedForAHandlerThatAPatchRetiredIsDropped) {
  Window window;
  for (int i = 0; i < 200; ++i) window.names.push_back("Cue " + std::to_string(i));
  std::vector<std::size_t> clicks;
  auto root = renderer.mount(page, list(ListProps{&window, &clicks}));
  const HandlerId before = renderer.last_handler_id();
  // The page sent a click on the first row before the scroll below reached it.
  auto queued =
      page->page.messages_for(page->page.query(".row")[0], EventType::click, PointerEvent{});
  ASSERT_EQ(queued.size(), 1u);

  // Moving by one removes the row whose click is waiting. Its handler goes with it, so the message
  // delivered later finds no handler and must not reach the row that has taken the first place.
  window.first.set(1);
  settle();
  for (const auto& m : queued) page->page.deliver(m);
  EXPECT_TRUE(clicks.empty());
  // The row that came in got a fresh handler id: ids are never reused.
  EXPECT_GT(renderer.last_handler_id(), before);
  // The first visible row now has index 1, so a new click reports 1.
  page->page.fire(page->page.query(".row")[0], EventType::click, PointerEvent{});
  EXPECT_EQ(clicks, std::vector<std::size_t>{1});
}

// --- Keyed children ----------------------------------------------------------

struct KeysProps {
  std::vector<std::string> keys;
  bool operator==(const KeysProps&) const = default;
};
const FunctionComponent<KeysProps> keyed{
    "keyed", [](const KeysProps& p) {
      auto ul = el("ul");
      for (const auto& k : p.keys) {
        ul = std::move(ul).child(el("li").key(k).child(text(k)));
      }
      return ul;
    }};

TEST_F(Ui, ReorderedKeysGiveMovesOnly) {
  struct Case {
    std::vector<std::string> from, to;
    int moves;
  };
  // The expected count is the number of children minus the longest run already in the right
  // relative order. Reversing five leaves a run of one, so 4 moves; taking "a" to the end leaves
  // b, c, d, e in place, so 1 move.
  const Case cases[] = {
      {{"a", "b", "c", "d", "e"}, {"e", "d", "c", "b", "a"}, 4},
      {{"a", "b", "c", "d", "e"}, {"b", "a", "c", "d", "e"}, 1},
      {{"a", "b", "c", "d", "e"}, {"b", "c", "d", "e", "a"}, 1},
      {{"a", "b", "c"}, {"a", "b", "c"}, 0},
  };
  for (const auto& c : cases) {
    auto root = renderer.mount(page, keyed(KeysProps{c.from}));
    page->batches.clear();
    root->render(keyed(KeysProps{c.to}));
    auto counts = page->take_counts();
    EXPECT_EQ(counts.by_kind["move"], c.moves);
    EXPECT_EQ(page->batches.size(), 0u);
    // Adds up the ops of all kinds, so a create, remove or text write beside the moves would show.
    // The lookup of "move" above can add an entry, but only one of zero.
    int total = 0;
    for (const auto& [kind, n] : counts.by_kind) total += n;
    EXPECT_EQ(total, c.moves);
    std::string want = "<ul>";
    for (const auto& k : c.to) want += "<li>" + k + "</li>";
    EXPECT_EQ(page->page.html(), want + "</ul>");
  }
}

TEST_F(Ui, DuplicateKeysKeepTheFirstChild) {
  auto render_dup = [&] {
    auto root = renderer.mount(page, keyed(KeysProps{{"a", "b", "a"}}));
    EXPECT_EQ(page->page.html(), "<ul><li>a</li><li>b</li></ul>");
  };
  // A debug build must die with this message. With NDEBUG the statement simply runs, and then the
  // expectation inside it checks that the first "a" is kept and the second dropped.
  EXPECT_DEBUG_DEATH(render_dup(), "two children with one key");
}

TEST_F(Ui, TextWithMarkupCharactersStaysText) {
  const std::string nasty = "<img src=x onerror=alert(1)> & \"quoted\" 'single'";
  auto root = renderer.mount(page, el("p").attr("title", nasty).child(text(nasty)));
  // The two places escape differently, as in HTML serialisation: the attribute value escapes & and
  // double quotes and leaves angle brackets, while text escapes & and angle brackets and leaves
  // quotes.
  EXPECT_EQ(page->page.html(),
            "<p title=\"<img src=x onerror=alert(1)> &amp; &quot;quoted&quot; 'single'\">"
            "&lt;img src=x onerror=alert(1)&gt; &amp; \"quoted\" 'single'</p>");
  EXPECT_TRUE(page->page.query("img").empty());
}

TEST_F(Ui, FixtureBatchesBuildTheirMarkup) {
  for (const auto& fx : testing::load_op_fixtures()) {
    HeadlessPage fresh;
    // A new page for each fixture keeps node ids and markup of one from reaching the next.
    for (const auto& b : fx.batches) fresh.apply(b);
    EXPECT_EQ(fresh.html(), fx.html) << fx.name;
  }
}

// --- Records, registries and item stores ------------------------------------

struct Tip {
  bool visible = false;
  std::string text;
};
// Renders by a name that each component chooses, or by a row's id or index. The tests share it and
// clear it before they count.
std::map<std::string, int> g_renders;

struct TipProps {
  reactive::Record<Tip>* tip;
  bool operator==(const TipProps&) const = default;
};
const FunctionComponent<TipProps> tip_visible{
    "tip_visible", [](const TipProps& p) {
      ++g_renders["visible"];
      // Reads one field through the record, so the component listens to `visible` and not to
      // `text`.
      return el("i").attr("class", p.tip->get(&Tip::visible) ? "on" : "off");
    }};
const FunctionComponent<TipProps> tip_text{"tip_text", [](const TipProps& p) {
                                             ++g_renders["text"];
                                             return text(p.tip->get(&Tip::text));
                                           }};

TEST_F(Ui, AOneFieldWriteRerendersOnlyItsReadersAndAWholeWriteAll) {
  reactive::Record<Tip> tip;
  // Cleared before the mount, so both counts start at 1 from the first render. The field write
  // then takes only "text" to 2, and the write of the whole record takes them to 2 and 3.
  g_renders.clear();
  auto root = renderer.mount(
      page, fragment({}).child(tip_visible(TipProps{&tip})).child(tip_text(TipProps{&tip})));
  tip.set(&Tip::text, "GO");
  settle();
  EXPECT_EQ(g_renders["visible"], 1);
  EXPECT_EQ(g_renders["text"], 2);
  tip.set(Tip{true, "Stop"});
  settle();
  EXPECT_EQ(g_renders["visible"], 2);
  EXPECT_EQ(g_renders["text"], 3);
  EXPECT_EQ(page->page.html(), "<i class=\"on\"></i>Stop");
}

using Registry = std::map<std::string, int, std::less<>>;

struct CueRowProps {
  reactive::KeyedDerived<int>* live;
  std::string id;
  bool operator==(const CueRowProps&) const = default;
};
const FunctionComponent<CueRowProps> cue_row{
    "cue_row", [](const CueRowProps& p) {
      ++g_renders[p.id];
      return el("div").child(text(std::to_string(p.live->get(p.id))));
    }};

TEST_F(Ui, ARegistryWriteRerendersExactlyTheRowsWhoseEntriesChanged) {
  reactive::Signal<Registry> registry;
  registry.update([](Registry& r) {
    for (int i = 0; i < 10; ++i) r["c" + std::to_string(i)] = 0;
  });
  // Calculated for each id from the whole registry, with -1 for an id that is not there. A
  // registry write makes these values be worked out again, but a row renders only if its own value
  // came out different.
  reactive::KeyedDerived<int> live([&](const std::string& id) {
    auto it = registry.get().find(id);
    return it == registry.get().end() ? -1 : it->second;
  });
  auto rows = fragment();
  for (int i = 0; i < 10; ++i) {
    const auto id = "c" + std::to_string(i);
    rows = std::move(rows).child(cue_row(CueRowProps{&live, id}).key(id));
  }
  g_renders.clear();
  auto root = renderer.mount(page, std::move(rows));
  g_renders.clear();

  registry.update([](Registry& r) {
    r["c1"] = 5;
    r["c4"] = 5;
    // Erasing takes the row's value from 0 to -1, so this counts as a change as well. The other
    // seven entries keep their 0 and their rows must not render.
    r.erase("c7");
  });
  settle();
  EXPECT_EQ(g_renders, (std::map<std::string, int>{{"c1", 1}, {"c4", 1}, {"c7", 1}}));

  g_renders.clear();
  registry.update([](Registry&) {});  // a tick that changed nothing
  settle();
  EXPECT_TRUE(g_renders.empty());
}

struct ItemRowProps {
  reactive::ScopedItem<std::string> item;
  bool operator==(const ItemRowProps&) const = default;
};
const FunctionComponent<ItemRowProps> item_row{"item_row", [](const ItemRowProps& p) {
                                                 ++g_renders[std::to_string(p.item.index())];
                                                 // The pointer may be null, in which case the row
                                                 // shows empty text.
                                                 const auto* s = p.item.get();
                                                 return el("li").child(text(s ? *s : ""));
                                               }};

TEST_F(Ui, ARowOnAScopedItemStoreIgnoresWritesToOtherItems) {
  reactive::Signal<std::vector<std::string>> cues{
      std::vector<std::string>{"Intro", "Rain", "Bows"}};
  reactive::ItemStores<std::string> items{cues};
  auto ul = el("ul");
  // Each row gets a store bound to one index, so the write to item 2 below reaches the third row
  // and leaves the counters of the other two untouched.
  for (std::size_t i = 0; i < 3; ++i) ul = std::move(ul).child(item_row(ItemRowProps{items.at(i)}));
  auto root = renderer.mount(page, std::move(ul));
  g_renders.clear();
  cues.update([](auto& v) { v[2] = "Curtain"; });
  settle();
  EXPECT_EQ(g_renders, (std::map<std::string, int>{{"2", 1}}));
  EXPECT_EQ(page->page.html(), "<ul><li>Intro</li><li>Rain</li><li>Curtain</li></ul>");
}

// --- Effects, hooks, context, tasks -------------------------------------------

struct Probe {
  std::vector<std::string> log;
  reactive::Signal<int> level{0};
  std::shared_ptr<OwnedSignal<int>> owned;
  std::optional<runtime::TaskHandle<void>> task;
  bool task_ended = false;
};

struct ProbeProps {
  Probe* probe;
  std::shared_ptr<HeadlessPage> page;
  bool operator==(const ProbeProps&) const = default;
};

VNode render_probe(const ProbeProps& p) {
  auto* probe = p.probe;
  auto own = use_signal(7);
  // Keeps the signal of the first render, so that the test can still write to it after the
  // component is gone.
  if (!probe->owned) probe->owned = std::make_shared<OwnedSignal<int>>(own);
  auto ctx = use_context<std::string>();
  probe->log.push_back(ctx ? "context " + *ctx : "no context");
  use_effect([probe, page = p.page] {
    // The level is read inside the effect and not in the render, so a new level runs the effect
    // again without rendering the component.
    const int level = probe->level.get();
    // Counts the component's own element in the page. It is 1 only if the effect runs after the
    // new nodes were applied.
    probe->log.push_back("effect " + std::to_string(level) + " in page " +
                         std::to_string(page->query("#probe").size()));
    // Holds the level by value, so the cleanup logs the level of the run it belongs to even when
    // the signal has moved on.
    return [probe, level] { probe->log.push_back("cleanup " + std::to_string(level)); };
  });
  use_unmount([probe] { probe->log.push_back("unmount"); });
  // The task is spawned inside use_first, so later renders do not start another one.
  auto& tasks = use_tasks();
  (void)use_first([&] {
    probe->task.emplace(tasks.spawn([probe](std::stop_token stop) -> runtime::Task<void> {
      // An hour never passes in the test, so the sleep ends only through the stop token. It then
      // gives an error, and that sets task_ended.
      auto r = co_await runtime::sleep_for(std::chrono::hours(1), stop);
      probe->task_ended = !r;
    }));
    return 0;
  });
  return el("div").attr("id", "probe").child(text(std::to_string(own.get())));
}
const FunctionComponent<ProbeProps> probe_component{"probe", render_probe};

TEST(Hooks, EffectsRunAfterCommitReRunOnChangeAndCleanUpAtUnmount) {
  asio::io_context io;
  Renderer renderer{io.get_executor()};
  auto page = std::make_shared<HeadlessPage>();
  Probe probe;
  {
    auto root = renderer.mount(page, probe_component(ProbeProps{&probe, page}));
    // Nothing has been polled yet: mounting renders, commits and runs the effects before it
    // returns.
    EXPECT_EQ(probe.log, (std::vector<std::string>{"no context", "effect 0 in page 1"}));
    probe.level.set(3);
    io.poll();
    EXPECT_EQ(probe.log.back(), "effect 3 in page 1");
    // The old run is cleaned up before the effect runs again, and no context line stands between
    // the two, so there was no second render.
    EXPECT_EQ(probe.log[probe.log.size() - 2], "cleanup 0");
    probe.log.clear();
  }
  // Leaving the block destroyed the root. The effect's cleanup comes first, then the unmount hook,
  // and both have run by the time the destructor is done.
  EXPECT_EQ(probe.log, (std::vector<std::string>{"cleanup 3", "unmount"}));
  EXPECT_EQ(page->html(), "");
  // The aborted task still has to be resumed to notice the stop, which takes another poll.
  io.restart();
  io.poll();
  EXPECT_TRUE(probe.task_ended);  // unmount aborted the component's task
  EXPECT_TRUE(probe.task->is_finished());
  probe.task->abort();  // cancelling a finished task does nothing

  probe.owned->set(9);  // a write to an unmounted component's signal is ignored
  EXPECT_EQ(probe.owned->peek(), 7);
}

TEST(Hooks, ContextWithoutAProviderGivesNoneAndAProvidedValueReachesBelow) {
  asio::io_context io;
  Renderer renderer{io.get_executor()};
  auto page = std::make_shared<HeadlessPage>();
  Probe probe;
  // Stands above the root as the outer scope. It is declared before the root and so outlives it.
  Scope window;
  window.provide(std::make_shared<std::string>("main"));
  auto root = renderer.mount(page, probe_component(ProbeProps{&probe, page}), &window);
  EXPECT_EQ(probe.log.front(), "context main");
}

// --- Bad input ---------------------------------------------------------------

struct ThrowProps {
  reactive::Signal<bool>* fail;
  bool operator==(const ThrowProps&) const = default;
};
const FunctionComponent<ThrowProps> fragile{"fragile", [](const ThrowProps& p) {
                                              // Reads the signal before it can throw, so the
                                              // failed render has already registered its interest
                                              // and a later write can reach it.
                                              if (p.fail->get()) throw std::runtime_error("boom");
                                              return el("b").child(text("fine"));
                                            }};

TEST_F(Ui, ARenderThatThrowsLogsTheComponentAndKeepsItsPreviousView) {
  reactive::Signal<bool> fail{false};
  auto root = renderer.mount(page, fragile(ThrowProps{&fail}));
  // Opened after the mount, so it catches the records of the failing render alone.
  log::Capture capture;
  fail.set(true);
  settle();
  auto records = capture.find("ui: render failed, the previous view stays");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].field("component"), "fragile");
  EXPECT_EQ(page->page.html(), "<b>fine</b>");
  fail.set(false);  // it still listens to what it read
  settle();
  EXPECT_EQ(page->page.html(), "<b>fine</b>");
}

struct LoopProps {
  reactive::Signal<int>* counter;
  bool operator==(const LoopProps&) const = default;
};
const FunctionComponent<LoopProps> runaway{"runaway", [](const LoopProps& p) {
                                             auto* counter = p.counter;
                                             use_effect([counter] {
                                               // Reads and writes the same signal, so each run
                                               // makes the effect due again and a flush would never
                                               // come to rest by itself.
                                               counter->set(counter->get() + 1);
                                               return Cleanup{};
                                             });
                                             return VNode{};
                                           }};

TEST_F(Ui, EffectsThatKeepRedirtyingThemselvesStopAfterAHundredPasses) {
  reactive::Signal<int> counter{0};
  // Opened before the mount, because mounting already runs the effect and reaches the limit.
  log::Capture capture;
  auto root = renderer.mount(page, runaway(LoopProps{&counter}));
  EXPECT_EQ(renderer.last_flush().passes, 100u);
  // One run a pass, each adding one: 100 passes take the counter from 0 to 100. The signal was
  // left changed, yet the settle below must not start another round.
  EXPECT_EQ(counter.peek(), 100);
  EXPECT_EQ(
      capture.find("ui: renders and effects kept changing what they read; stopped after 100 passes")
          .size(),
      1u);
  settle();  // and nothing keeps spinning
  EXPECT_EQ(counter.peek(), 100);
}

TEST_F(Ui, MalformedEventsAreDroppedAndTheStreamGoesOn) {
  Window window;
  window.names = {"a", "b"};
  std::vector<std::size_t> clicks;
  auto root = renderer.mount(page, list(ListProps{&window, &clicks}));
  log::Capture capture;
  // Three kinds of bad message: text that is not JSON, an object with nothing beyond handler and
  // type, and a handler that is not a number. Each is logged once, and the valid click afterwards
  // must still arrive.
  page->page.deliver("not json");
  page->page.deliver(R"({"handler":1,"type":"click"})");
  page->page.deliver(R"({"handler":"x","type":"click"})");
  EXPECT_EQ(capture.find("ui: page event dropped").size(), 3u);
  page->page.fire(page->page.query(".row")[1], EventType::click, PointerEvent{});
  EXPECT_EQ(clicks, std::vector<std::size_t>{1});
}

TEST_F(Ui, ARectRequestForARemovedElementFailsCleanly) {
  ElementRef ref;
  reactive::Signal<bool> shown{true};
  struct P {
    reactive::Signal<bool>* shown;
    ElementRef ref;
    bool operator==(const P&) const = default;
  };
  static const FunctionComponent<P> maybe{
      "maybe", [](const P& p) { return p.shown->get() ? el("div").ref(p.ref) : VNode{}; }};
  auto root = renderer.mount(page, maybe(P{&shown, ref}));
  ASSERT_TRUE(ref.is_mounted());
  page->page.set_rect(ref.node(), Rect{1, 2, 30, 40});
  std::vector<PageResult<Rect>> answers;
  // Starts a request and stores the answer when it comes. The coroutine refers to `ref` and
  // `answers`, which are declared before the root and live until the test ends.
  auto ask = [&] {
    asio::co_spawn(
        io, [&]() -> runtime::Task<void> { answers.push_back(co_await ref.client_rect()); },
        asio::detached);
  };
  ask();
  settle();
  // From here the page keeps its answers back, so the second request is still open when the
  // element is removed.
  page->page.hold_answers();
  ask();  // asked while mounted, answered after the removal
  settle();
  shown.set(false);
  settle();
  page->page.release_answers();
  settle();
  ask();  // asked after the removal
  settle();
  // Each of the three requests must end, including the held one. The first gets the rectangle; the
  // other two report no_element, whether the element went away during the request or before it.
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0], (Rect{1, 2, 30, 40}));
  EXPECT_EQ(answers[1], std::unexpected(PageError::no_element));
  EXPECT_EQ(answers[2], std::unexpected(PageError::no_element));
}

}  // namespace
}  // namespace qv::ui::core
