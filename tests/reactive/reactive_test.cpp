/*
 * Checks the subscription rules between signals and observers. A get() inside an observer's run
 * subscribes that observer, and a later write to the signal calls its callback once, until the
 * next run starts a new set of reads. The tests vary what happens inside the run, when the
 * observer runs again and whether it still exists at the write.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reactive/signal.h"
#include "reactive/tracking.h"
#include "render_counter.h"

namespace qv::reactive {
namespace {

struct Show {
  Signal<std::string> title{"Tonight"};
  Signal<int> selected{0};
  Signal<std::vector<int>> cues;
};

using test::Render;

TEST(Signal, RenderIsToldOnlyAboutFieldsItRead) {
  Show show;
  Render render;
  render.observer.run([&] { (void)show.title.get(); });

  show.selected.set(3);
  show.cues.update([](auto& v) { v.push_back(1); });
  EXPECT_EQ(render.changes, 0);

  show.title.set("Tonight");  // a write counts even with the same value
  EXPECT_EQ(render.changes, 1);
  EXPECT_TRUE(render.observer.is_dirty());
  show.title.set("Matinee");  // already due: told once until it runs again
  EXPECT_EQ(render.changes, 1);
}

TEST(Signal, EachRunReplacesTheReadsOfTheLastOne) {
  Show show;
  Render render;
  render.observer.run([&] { (void)show.title.get(); });
  // This run reads only selected, so the subscription to title from the run before is gone.
  render.observer.run([&] { (void)show.selected.get(); });
  EXPECT_FALSE(render.observer.is_dirty());

  show.title.set("x");
  EXPECT_EQ(render.changes, 0);
  show.selected.set(1);
  EXPECT_EQ(render.changes, 1);
}

TEST(Signal, PeekAndUntrackedReadsDoNotSubscribe) {
  Show show;
  Render render;
  render.observer.run([&] {
    (void)show.title.peek();
    untracked([&] { (void)show.selected.get(); });
  });
  show.title.set("x");
  show.selected.set(2);
  EXPECT_EQ(render.changes, 0);
  EXPECT_EQ(show.selected.peek(), 2);
}

TEST(Signal, NestedRunsTrackIntoTheirOwnObserver) {
  Show show;
  Render parent, child;
  parent.observer.run([&] {
    (void)show.title.get();
    child.observer.run([&] { (void)show.selected.get(); });
    (void)show.cues.get();  // back in the parent after the child's run
  });
  show.selected.set(1);
  EXPECT_EQ(child.changes, 1);
  EXPECT_EQ(parent.changes, 0);
  // Writes an empty list over an empty list; it is told all the same, and only to the parent,
  // which read cues after the child's run.
  show.cues.set({});
  EXPECT_EQ(parent.changes, 1);
}

TEST(Signal, ObserverThatRerunsAtOnceStaysSubscribed) {
  Show show;
  std::vector<int> seen;
  std::function<void()> body = [&] { seen.push_back(show.selected.get()); };
  // The callback has to name the observer before that observer exists, so it goes through a
  // pointer that is set before the first write.
  Observer* self = nullptr;
  Observer effect([&] { self->run(body); });
  self = &effect;
  effect.run(body);
  // The callback reruns the body inside this write, so the signal gains a reader while it is
  // telling its readers. The runs push 0, then 1, then 2.
  show.selected.set(1);
  show.selected.set(2);
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
}

TEST(Signal, WritesAfterTheObserverWentAreHarmless) {
  Show show;
  {
    Render render;
    render.observer.run([&] { (void)show.title.get(); });
  }
  // The Render is gone by now; an entry for it left in the signal would make this write call
  // through a dangling pointer.
  show.title.set("after");
  EXPECT_EQ(show.title.peek(), "after");
}

TEST(Signal, UpdateReturnsWhatTheChangeReturns) {
  Signal<std::vector<int>> list;
  auto size = list.update([](auto& v) {
    v.push_back(4);
    return v.size();
  });
  EXPECT_EQ(size, 1u);
}

}  // namespace
}  // namespace qv::reactive
