// The page host in a real WebKit window: op batches applied by the patcher,
// events back to the sink, the three kinds of evaluation, element requests,
// files dropped from another window, and what a crashed web process leaves
// behind.
#include <gtk/gtk.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/shell/display.h"
#include "platform/shell/page_window.h"
#include "runtime/task.h"
#include "ui/core/page_event.h"

namespace qv::platform::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::pump_for;
using testing::pump_until;
using testing::run;
using namespace ui::core;

// Runs one page window for a test: the constructor hooks up the link and loads the page, on_ready
// builds the tree and shows the window, and page events collect in `events` while a test pumps the
// loop. Both callbacks hold `this`, so the object must stay at its address; each test keeps it as
// a local. No thread is involved: nothing arrives unless pump_until, pump_for or await is running.
struct DemoWindow {
  PageWindow w{{.title = "Quorvelle - Demo",
                .inner_size = {640, 400},
                .min_size = {320, 200},
                .position = PhysicalPoint{40, 40}}};
  std::vector<PageEvent> events;
  int readies = 0;

  // Both callbacks are in place before load(), so the first ready finds them. `first` is captured
  // by value because on_ready applies it once per page load, long after the constructor's argument
  // is gone.
  explicit DemoWindow(OpBatch first = testing::button_page()) {
    w.link()->set_event_sink([this](std::string_view m) {
      // Messages that do not parse as page events are dropped without a failure, so a test sees
      // them only as an event that is missing.
      if (auto e = parse_page_event(m)) events.push_back(*e);
    });
    // Each page, the first and one reloaded after a crash, gets the tree.
    w.link()->on_ready([this, first] {
      ++readies;
      w.link()->apply(first);
      w.window().show();
    });
    w.load();
  }

  // Counts over the whole life of the window, since `events` is never cleared: after a reload the
  // total still includes clicks on the earlier page.
  int clicks() const {
    int n = 0;
    for (const auto& e : events) n += e.handler == testing::kClick && e.type == EventType::click;
    return n;
  }

  // Pumps the loop until the task ends, so it can also be called inside a pump_until condition.
  // Most results have two layers: the optional is empty on a timeout (already reported here, but
  // the test goes on), and the result inside holds a value or an error. Hence the callers' `v &&
  // *v` before `**v`.
  template <class T>
  std::optional<T> await(runtime::Task<T> task) {
    auto result = testing::await_task(std::move(task));
    EXPECT_TRUE(result.has_value());
    return result;
  }

  // Clicks the middle of node `id` with a real pointer.
  void click(NodeId id) {
    // The rect is relative to the page and the origin to the screen; they are added unscaled, so
    // one page pixel has to be one screen pixel. With an origin of 40 and a button from 40 that is
    // 160 wide, x is 40 + 40 + 80 = 160.
    auto rect = await(w.link()->client_rect(id));
    // A failed ASSERT leaves only click(), not the test that called it; that test then fails where
    // it waits for the click.
    ASSERT_TRUE(rect && *rect);
    auto origin = w.window().inner_position();
    ASSERT_TRUE(origin);
    int x = origin->x + static_cast<int>((*rect)->x + (*rect)->width / 2);
    int y = origin->y + static_cast<int>((*rect)->y + (*rect)->height / 2);
    // run() returns once xdotool has exited, but the page gets the click only as the loop is
    // pumped, so callers wait for clicks() afterwards.
    run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
  }
};

TEST(PageHost, DemoWindowIsShownOnReadyAndARealClickCallsTheHandler) {
  QV_REQUIRE_WINDOW_MANAGER();
  DemoWindow demo;
  auto xid = std::to_string(testing::xid(GTK_WIDGET(demo.w.window().native())));
  // The X window exists before it is shown: its show() is in on_ready, and the loop has not been
  // pumped since the constructor.
  EXPECT_NE(run("xwininfo -id " + xid).find("IsUnMapped"), std::string::npos);
  ASSERT_TRUE(pump_until([&] { return demo.readies == 1 && demo.w.window().is_visible(); }));
  // is_visible() can hold before the window manager has mapped the window, so the X server is
  // asked as well.
  ASSERT_TRUE(pump_until(
      [&] { return run("xwininfo -id " + xid).find("IsViewable") != std::string::npos; }));
  std::string info = run("xwininfo -id " + xid);
  EXPECT_NE(info.find("Width: 640"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 400"), std::string::npos) << info;

  demo.click(2);
  ASSERT_TRUE(pump_until([&] { return demo.clicks() == 1; }));
  auto& click = std::get<PointerEvent>(demo.events.back().detail);
  EXPECT_EQ(click.button, 0);
  // The container's padding puts the button's left edge at 40 or further, and the click lands 80
  // to the right of that edge.
  EXPECT_GT(click.client_x, 40);
  testing::screenshot("webkit_demo_window");
}

// A drop target on the left half of the page; the right half is bare.
constexpr HandlerId kDrop = 8;
OpBatch drop_page() {
  return {{op::Create{1, "div", Namespace::html},
           op::SetAttr{1, "style", "width: 300px; height: 300px; background: #203040"},
           op::Insert{1, kRootNode, kAppend}, op::Listen{1, "drop", kDrop, {true, false}, ""}}};
}

TEST(PageHost, DroppedFilesReachTheTargetsDropAsPathsInOrderAndADropBesideKeepsThePage) {
  QV_REQUIRE_WINDOW_MANAGER();
  DemoWindow demo(drop_page());
  ASSERT_TRUE(pump_until([&] { return demo.readies == 1 && demo.w.window().is_visible(); }));
  EXPECT_TRUE(testing::painted());
  auto origin = demo.w.window().inner_position();
  ASSERT_TRUE(origin);
  // Counts the drops that reach the page at all, target or not, and keeps
  // where the drag was last over it.
  ASSERT_TRUE(demo.await(demo.w.link()->eval_await(
      "window.addEventListener('drop', () => { window.__drops = (window.__drops || 0) + 1; }, "
      "true);"
      "window.addEventListener('dragover', (e) => { window.__over = [e.clientX, e.clientY]; }, "
      "true);")));
  int dropped = 0;
  // Gives one list of paths per drop event since the window opened, not just those of the current
  // step.
  auto drops = [&] {
    std::vector<std::vector<std::string>> out;
    for (const auto& e : demo.events) {
      if (e.handler == kDrop && e.type == EventType::drop) {
        out.push_back(std::get<DragEvent>(e.detail).paths);
      }
    }
    return out;
  };

  // `drops_after` is cumulative, to match drops(): a step that misses the target repeats the list
  // of the step before.
  struct Step {
    std::vector<std::string> uris;
    bool on_target;
    std::vector<std::vector<std::string>> drops_after;
  };
  // In the first step `%20` is decoded to a space and the http URI, which names no local file, is
  // left out, while the files around it keep their order.
  const Step steps[] = {
      {{"file:///tmp/show/a%20b.wav", "http://127.0.0.1:9/x.wav", "file:///tmp/show/c.flac"},
       true,
       {{"/tmp/show/a b.wav", "/tmp/show/c.flac"}}},
      // Beside any target: no event, and the page neither opens the file nor
      // goes anywhere.
      {{"file:///tmp/show/d.wav"}, false, {{"/tmp/show/a b.wav", "/tmp/show/c.flac"}}},
      // The next drop carries its own files only.
      {{"file:///tmp/show/e.wav"},
       true,
       {{"/tmp/show/a b.wav", "/tmp/show/c.flac"}, {"/tmp/show/e.wav"}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.uris.front());
    // The target is 300 wide and high, so 150 is inside it; 500 is to its right but still within
    // the page's 640.
    const int x = step.on_target ? 150 : 500, y = 150;
    // The page is 640 wide, so at 700 the source stands clear of it and does not cover the drop
    // point.
    testing::UriDragSource source(step.uris, origin->x + 700, origin->y + 40);
    // `__over` survives from one step to the next. Neighbouring steps use different points (150,
    // 500, 150), so a leftover position cannot pass for the new one.
    source.drag_to(origin->x + x, origin->y + y, [&] {
      auto over = demo.await(demo.w.link()->eval_await("return window.__over;"));
      return over && *over && **over == json::array({x, y});
    });
    // Whatever the page's drop sent has arrived before the answer to a
    // script run after it.
    ++dropped;
    // The capturing listener on window counts a drop beside the target too. Without this wait, an
    // unchanged drops() in the second step could merely mean that the drop was still on its way.
    ASSERT_TRUE(pump_until([&] {
      auto seen = demo.await(demo.w.link()->eval_await("return window.__drops;"));
      return seen && *seen && **seen == dropped;
    })) << "the drag ended in a drop on the page";
    EXPECT_EQ(drops(), step.drops_after);
    auto href = demo.await(demo.w.link()->eval_await("return location.href;"));
    ASSERT_TRUE(href && *href);
    EXPECT_EQ(**href, "qv-app://app/");
    auto rect = demo.await(demo.w.link()->client_rect(1));
    ASSERT_TRUE(rect && *rect) << "the tree is still in the page";
    EXPECT_EQ(demo.readies, 1) << "the page was not loaded again";
  }
}

TEST(PageHost, ChannelValuesFromLaterFramesArriveInOrderUntilTheHandleIsDropped) {
  QV_REQUIRE_DISPLAY();
  DemoWindow demo;
  ASSERT_TRUE(pump_until([&] { return demo.readies == 1; }));
  // Only the first value is sent while the script runs; the other two come from later frames,
  // after it has returned. `__later` keeps `send` reachable for the call after close().
  ScriptChannel channel = demo.w.link()->eval_channel(
      "send(1); window.__later = send;"
      "requestAnimationFrame(() => { send({two: 2}); requestAnimationFrame(() => send('three')); "
      "});");
  std::vector<json> got;
  for (int i = 0; i < 3; ++i) {
    auto v = demo.await(channel.recv());
    ASSERT_TRUE(v && *v);
    got.push_back(**v);
  }
  EXPECT_EQ(got, (std::vector<json>{1, json{{"two", 2}}, "three"}));

  channel.close();
  demo.w.link()->eval("window.__later('after the drop');");
  auto probe = demo.await(demo.w.link()->eval_await("return 'later';"));  // the page has run it
  ASSERT_TRUE(probe && *probe);
  // The late value is not delivered: the closed channel answers with an error at once instead of
  // waiting.
  auto after = demo.await(channel.recv());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->error(), runtime::Error::closed);
}

TEST(PageHost, AwaitedEvaluationsAndElementRequests) {
  QV_REQUIRE_DISPLAY();
  DemoWindow demo;
  ASSERT_TRUE(pump_until([&] { return demo.readies == 1; }));
  auto link = demo.w.link();
  auto value =
      demo.await(link->eval_await("await new Promise(r => setTimeout(r, 10)); return 6 * 7;"));
  ASSERT_TRUE(value && *value);
  EXPECT_EQ(**value, 42);
  auto nothing = demo.await(link->eval_await("const x = 1;"));
  ASSERT_TRUE(nothing && *nothing);
  EXPECT_EQ(**nothing, nullptr);
  // One script throws, one does not parse, and one returns a function, which cannot be passed back
  // as a value; all three end in the same error.
  for (const char* bad : {"throw new Error('no');", "return (", "return () => 1;"}) {
    auto failed = demo.await(link->eval_await(bad));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->error(), PageError::script_failed) << bad;
  }

  auto rect = demo.await(link->client_rect(2));
  ASSERT_TRUE(rect && *rect);
  // Browsers size a button by its border box, so the styled 160 by 60 already includes padding and
  // border.
  EXPECT_EQ((*rect)->width, 160);
  EXPECT_EQ((*rect)->height, 60);
  auto size = demo.await(link->scroll_size(1));
  ASSERT_TRUE(size && *size);
  // Only a lower bound: the 40px padding may come on top of the styled 300.
  EXPECT_GE((*size)->height, 300);
  auto focused = demo.await(link->focus(2));
  ASSERT_TRUE(focused && *focused);
  auto active = demo.await(link->eval_await("return document.activeElement.textContent;"));
  EXPECT_EQ(**active, "GO");

  // apply() is not awaited; the request after it finds the node gone because the page handles them
  // in order. An id that never existed, 99 below, gives the same error.
  link->apply({{op::Remove{2}}});
  auto gone = demo.await(link->client_rect(2));
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->error(), PageError::no_element);
  auto never = demo.await(link->focus(99));
  EXPECT_EQ(never->error(), PageError::no_element);
}

TEST(PageHost, APageLevelSendReachesEveryPageListener) {
  QV_REQUIRE_DISPLAY();
  DemoWindow demo;
  ASSERT_TRUE(pump_until([&] { return demo.readies == 1; }));
  auto link = demo.w.link();
  ScriptChannel a = link->eval_channel("__qv.listenPage(send);");
  ScriptChannel b = link->eval_channel("__qv.listenPage(send);");
  link->eval("__qv.sendPage({type: 'cueTextDidScroll'});");
  // Reading `a` pumps the loop, so the value for `b` may arrive before its recv() and has to be
  // kept until then.
  for (ScriptChannel* c : {&a, &b}) {
    auto v = demo.await(c->recv());
    ASSERT_TRUE(v && *v);
    EXPECT_EQ(**v, json({{"type", "cueTextDidScroll"}}));
  }
}

TEST(PageHost, ACrashEndsOldReadersAndTheRemountedPageTakesClicks) {
  QV_REQUIRE_WINDOW_MANAGER();
  DemoWindow demo;
  ASSERT_TRUE(pump_until([&] { return demo.readies == 1 && demo.w.window().is_visible(); }));
  ScriptChannel channel = demo.w.link()->eval_channel("window.__keep = send;");
  std::optional<runtime::Result<json>> read;
  // Spawned rather than passed to demo.await, which would block here until its timeout: this read,
  // like the evaluation below whose promise never settles, ends only with the crash.
  runtime::asio::co_spawn(
      testing::ui_context(),
      [&]() -> runtime::Task<void> {
        auto r = channel.recv();
        read = co_await std::move(r);
      },
      runtime::asio::detached);
  std::optional<PageResult<json>> pending;
  runtime::asio::co_spawn(
      testing::ui_context(),
      [&]() -> runtime::Task<void> {
        auto r = demo.w.link()->eval_await("await new Promise(() => {});");
        pending = co_await std::move(r);
      },
      runtime::asio::detached);
  // Spawned tasks start only when the loop is pumped; this gets both of them waiting on the page
  // before it is ended.
  pump_for(200ms);

  demo.w.page().terminate_web_process();
  ASSERT_TRUE(pump_until([&] { return read.has_value() && pending.has_value(); }));
  EXPECT_EQ(read->error(), runtime::Error::closed);
  EXPECT_EQ(pending->error(), PageError::closed);

  // The second ready comes from the reloaded page, for which on_ready has applied the same tree
  // again.
  ASSERT_TRUE(pump_until([&] { return demo.readies == 2; }));
  pump_for(300ms);
  demo.click(2);
  // No click was made before the crash, so a count of 1 can only come from the new page.
  EXPECT_TRUE(pump_until([&] { return demo.clicks() == 1; }));
}

TEST(PageHost, ARangeBeingDraggedKeepsTheUsersValue) {
  QV_REQUIRE_WINDOW_MANAGER();
  DemoWindow demo({{op::Create{1, "input", Namespace::html}, op::SetAttr{1, "type", "range"},
                    op::SetAttr{1, "style", "width: 400px; margin: 40px"},
                    op::Insert{1, kRootNode, kAppend}, op::SetProp{1, "value", 50.0}}});
  ASSERT_TRUE(pump_until([&] { return demo.readies == 1 && demo.w.window().is_visible(); }));
  pump_for(300ms);
  auto rect = demo.await(demo.w.link()->client_rect(1));
  ASSERT_TRUE(rect && *rect);
  auto origin = demo.w.window().inner_position();
  // The middle of the slider stands for 50 on the default range of 0 to 100, so the press itself
  // leaves the value at 50.
  int x = origin->x + static_cast<int>((*rect)->x + (*rect)->width / 2);
  int y = origin->y + static_cast<int>((*rect)->y + (*rect)->height / 2);
  run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " mousedown 1");
  // xdotool's press reaches the page some time later; `:active` shows that the drag has begun,
  // without which the next write would simply be applied.
  ASSERT_TRUE(pump_until([&] {
    auto v = demo.await(
        demo.w.link()->eval_await("return document.querySelector('input:active') !== null;"));
    return v && *v && **v == true;
  }));
  demo.w.link()->apply({{op::SetProp{1, "value", 10.0}}});
  auto held =
      demo.await(demo.w.link()->eval_await("return document.querySelector('input').value;"));
  run("xdotool mouseup 1");
  EXPECT_EQ(**held, "50");
  ASSERT_TRUE(pump_until([&] {
    auto v = demo.await(
        demo.w.link()->eval_await("return document.querySelector('input:active') === null;"));
    return v && *v && **v == true;
  }));
  // The same write as during the drag now takes effect, so the user's value is held only while the
  // button is down.
  demo.w.link()->apply({{op::SetProp{1, "value", 10.0}}});
  auto set = demo.await(demo.w.link()->eval_await("return document.querySelector('input').value;"));
  EXPECT_EQ(**set, "10");
}

}  // namespace
}  // namespace qv::platform::shell
