/*
 * Checks how narrowly writes reach the observers that read a record field, a computed value, a
 * value computed per key, or one item of a list. The tests share one pattern: run a Render's
 * observer over some reads, write to the source, then compare how often that Render was told. An
 * observer that has been told must run again before it can be told again, so a test that counts a
 * second change reruns it first.
 */
#include "reactive/derived.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "reactive/item_store.h"
#include "reactive/record.h"
#include "reactive/signal.h"
#include "render_counter.h"

namespace qv::reactive {
namespace {

using test::Render;

struct TipState {
  bool visible = false;
  std::string text;
  float top_y = 0;
};

TEST(Record, OneFieldWriteTellsOnlyItsReadersAndAWholeWriteTellsAll) {
  Record<TipState> tip;
  Render visible, text, whole;
  visible.observer.run([&] { (void)tip.get(&TipState::visible); });
  text.observer.run([&] { (void)tip.get(&TipState::text); });
  whole.observer.run([&] { (void)tip.get(); });

  tip.set(&TipState::text, "GO");
  EXPECT_EQ(visible.changes, 0);
  EXPECT_EQ(text.changes, 1);
  EXPECT_EQ(whole.changes, 1);
  EXPECT_EQ(tip.peek().text, "GO");

  // text and whole are already due, so without a fresh run the next write would leave their counts
  // at 1. The whole write then takes visible from 0 to 1 and the other two from 1 to 2.
  visible.observer.run([&] { (void)tip.get(&TipState::visible); });
  text.observer.run([&] { (void)tip.get(&TipState::text); });
  whole.observer.run([&] { (void)tip.get(); });
  tip.set(TipState{true, "Stop", 12.5f});
  EXPECT_EQ(visible.changes, 1);
  EXPECT_EQ(text.changes, 2);
  EXPECT_EQ(whole.changes, 2);
}

TEST(Derived, TellsReadersOnlyWhenTheComputedValueChanged) {
  Signal<int> level{3};
  int computed = 0;
  Derived<bool> loud([&] {
    ++computed;
    return level.get() > 5;
  });
  Render render;
  render.observer.run([&] { EXPECT_FALSE(loud.get()); });
  level.set(4);
  EXPECT_EQ(render.changes, 0);
  level.set(9);
  EXPECT_EQ(render.changes, 1);
  EXPECT_TRUE(loud.peek());
  // Once for the first value, once after 4 and once after 9; peek() hands back the value already
  // computed.
  EXPECT_EQ(computed, 3);
}

using Registry = std::map<std::string, int, std::less<>>;

TEST(KeyedDerived, ARegistryWriteTellsOnlyTheKeysWhoseEntryChangedAppearedOrWent) {
  Signal<Registry> registry{Registry{{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}}};
  KeyedDerived<int> entry([&](const std::string& id) {
    const auto& r = registry.get();
    auto it = r.find(id);
    // A missing key needs a value of its own so that coming and going count as changes: b goes
    // from 2 to -1, e from -1 to 5.
    return it == r.end() ? -1 : it->second;
  });
  // A map leaves its nodes in place as keys are added, which matters because each observer's
  // callback holds its Render's address.
  std::map<std::string, Render> rows;
  for (const char* id : {"a", "b", "c", "d", "e"}) {
    rows[id].observer.run([&] { (void)entry.get(std::string_view(id)); });
  }
  registry.update([](Registry& r) {
    r["a"] = 10;   // changed
    r.erase("b");  // went
    r["e"] = 5;    // appeared
    r["c"] = 3;    // written, same value
  });
  EXPECT_EQ(rows["a"].changes, 1);
  EXPECT_EQ(rows["b"].changes, 1);
  EXPECT_EQ(rows["c"].changes, 0);
  EXPECT_EQ(rows["d"].changes, 0);
  EXPECT_EQ(rows["e"].changes, 1);

  // Outside a render a read computes afresh and subscribes nothing.
  EXPECT_EQ(entry.get(std::string_view("a")), 10);
  EXPECT_EQ(entry.get(std::string_view("zz")), -1);
}

TEST(KeyedDerived, KeysWithoutReadersAreDropped) {
  Signal<Registry> registry{Registry{{"a", 1}}};
  KeyedDerived<int> entry([&](const std::string& id) {
    auto it = registry.get().find(id);
    // The two iterators can be compared only because both get() calls refer to the same map.
    return it == registry.get().end() ? -1 : it->second;
  });
  {
    Render row;
    row.observer.run([&] { (void)entry.get(std::string_view("a")); });
  }
  Render other;
  other.observer.run([&] { (void)entry.get(std::string_view("b")); });
  // Only b is left; had a outlived its reader, the count would be 2.
  EXPECT_EQ(entry.cached_keys(), 1u);
}

TEST(ItemStores, ARowIgnoresWritesToOtherItems) {
  Signal<std::vector<std::string>> cues{std::vector<std::string>{"Intro", "Rain", "Bows"}};
  ItemStores<std::string> items{cues};
  // Sized at once: growing the vector would move Renders away from the address their callbacks
  // hold.
  std::vector<Render> rows(3);
  for (std::size_t i = 0; i < 3; ++i) {
    rows[i].observer.run([&, i] { EXPECT_NE(items.at(i).get(), nullptr); });
  }
  cues.update([](auto& v) { v[1] = "Thunder"; });
  EXPECT_EQ(rows[0].changes, 0);
  EXPECT_EQ(rows[1].changes, 1);
  EXPECT_EQ(rows[2].changes, 0);
  EXPECT_EQ(*items.at(1).peek(), "Thunder");
  EXPECT_EQ(items.at(1), items.at(1));
  EXPECT_NE(items.at(1), items.at(2));

  rows[2].observer.run([&] { (void)items.at(2).get(); });
  cues.update([](auto& v) { v.pop_back(); });  // the third record went
  EXPECT_EQ(rows[2].changes, 1);
  // An index past the end reads as a null item, so a row can outlast its record.
  EXPECT_EQ(items.at(2).peek(), nullptr);
}

}  // namespace
}  // namespace qv::reactive
