/*
 * Drives the headless page with op batches and checks what it gives back: query results and
 * markup, bubbling events, scripted or held replies to awaited calls, and script channels. The
 * first three tests start from the tree that sample() builds. The coroutine tests use a local
 * io_context, so a coroutine moves on only while the test calls run or poll, which lets the test
 * look at the state between a request and its answer.
 */
#include "ui/core/headless_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/asio.h"

namespace qv::ui::core {
namespace {

namespace asio = runtime::asio;

// <div id="list" class="list"><div class="row sel" data-i="1"><button>x</button></div></div>
OpBatch sample() {
  OpBatch b;
  // The inserts run from the leaf up: 4 into 3, 3 into 2, 2 into 1. Only the last op hangs the
  // finished tree under the root.
  b.ops = {op::Create{1, "div"},
           op::SetAttr{1, "id", "list"},
           op::SetAttr{1, "class", "list"},
           op::Create{2, "div"},
           op::SetAttr{2, "class", "row sel"},
           op::SetAttr{2, "data-i", "1"},
           op::Create{3, "button"},
           op::CreateText{4, "x"},
           op::Insert{4, 3},
           op::Insert{3, 2},
           op::Insert{2, 1},
           op::Listen{1, "click", 10, {}, ""},
           op::Listen{2, "click", 11, {.prevent_default = true}, ""},
           op::Listen{3, "click", 12, {}, ""},
           op::Listen{3, "focus", 13, {}, ""},
           op::Listen{1, "focus", 14, {}, ""},
           op::Insert{1, kRootNode}};
  return b;
}

TEST(HeadlessPage, QueriesBySelectorIdAndClass) {
  HeadlessPage page;
  page.apply(sample());
  EXPECT_EQ(page.by_id("list"), NodeId{1});
  EXPECT_EQ(page.by_class("sel"), std::vector<NodeId>{2});
  EXPECT_EQ(page.query("#list .row button"), std::vector<NodeId>{3});
  EXPECT_EQ(page.query("div.row.sel[data-i=\"1\"]"), std::vector<NodeId>{2});
  EXPECT_EQ(page.query("div[data-i]"), std::vector<NodeId>{2});
  EXPECT_TRUE(page.query(".row.playing").empty());
  EXPECT_TRUE(page.query("span button").empty());
  EXPECT_EQ(page.html(),
            "<div id=\"list\" class=\"list\"><div class=\"row sel\" "
            "data-i=\"1\"><button>x</button></div></div>");
}

TEST(HeadlessPage, EventsBubbleWithTheStaticFlagsHonoured) {
  HeadlessPage page;
  std::vector<HandlerId> seen;
  // The sink gets the messages in the page's written form, so comparing seen with r.handlers shows
  // one message for each handler, in the same order.
  page.set_event_sink([&](std::string_view m) { seen.push_back(parse_page_event(m)->handler); });
  page.apply(sample());

  auto r = page.fire(3, EventType::click, PointerEvent{});
  // The click climbs from node 3 through 2 to 1. Handler 11 on node 2 carries prevent_default, and
  // one such listener on the way is enough to mark the whole click.
  EXPECT_EQ(r.handlers, (std::vector<HandlerId>{12, 11, 10}));
  EXPECT_TRUE(r.default_prevented);
  EXPECT_EQ(seen, r.handlers);

  OpBatch stop;
  // Handler 15 replaces 11 on node 2. It stops propagation, so handler 10 on node 1 is not
  // reached, and it does not prevent the default.
  stop.ops = {op::Unlisten{2, "click", 11},
              op::Listen{2, "click", 15, {.stop_propagation = true}, ""}};
  page.apply(stop);
  r = page.fire(3, EventType::click, PointerEvent{});
  EXPECT_EQ(r.handlers, (std::vector<HandlerId>{12, 15}));
  EXPECT_FALSE(r.default_prevented);

  EXPECT_EQ(page.fire(3, EventType::focus).handlers, std::vector<HandlerId>{13});  // focus stays
}

TEST(HeadlessPage, RecordsScriptsAndGivesScriptedOrHeldAnswers) {
  asio::io_context io;
  HeadlessPage page;
  page.apply(sample());
  // Two answers are queued for three evals: the first call takes the JSON, the second the error,
  // and the third finds the queue empty and gets null.
  page.queue_eval_answer(nlohmann::json{{"w", 800}});
  page.queue_eval_answer(std::unexpected(PageError::script_failed));
  page.set_rect(2, Rect{0, 24, 300, 24});
  page.set_focus_result(3, std::unexpected(PageError::no_element));

  std::vector<std::string> log;
  asio::co_spawn(
      io,
      [&]() -> runtime::Task<void> {
        auto a = co_await page.eval_await("return {w: innerWidth};");
        log.push_back(a ? a->dump() : "failed");
        auto b = co_await page.eval_await("throw 1;");
        log.push_back(b ? b->dump() : "failed");
        auto c = co_await page.eval_await("return 1;");
        log.push_back(c ? c->dump() : "failed");
        auto rect = co_await page.client_rect(2);
        // std::to_string writes a double with six decimals, so a y of 24 is logged as 24.000000.
        log.push_back(rect ? std::to_string(rect->y) : "failed");
        auto f = co_await page.focus(3);
        log.push_back(f ? "focused" : "not focused");
      },
      asio::detached);
  io.run();
  EXPECT_EQ(
      log, (std::vector<std::string>{"{\"w\":800}", "failed", "null", "24.000000", "not focused"}));
  ASSERT_EQ(page.scripts().size(), 3u);
  EXPECT_EQ(page.scripts()[0].kind, ScriptKind::awaited);
  EXPECT_EQ(page.scripts()[1].text, "throw 1;");

  // Held answers come in the order asked, from the page as it is then.
  page.hold_answers();
  std::vector<std::string> order;
  for (NodeId n : {NodeId{2}, NodeId{3}}) {
    // n is captured by copy because the body first runs in the poll below, when the loop variable
    // is gone.
    asio::co_spawn(
        io,
        [&, n]() -> runtime::Task<void> {
          auto r = co_await page.client_rect(n);
          order.push_back(std::to_string(n) + (r ? " ok" : " gone"));
        },
        asio::detached);
  }
  // The earlier run left the context stopped when it ran out of work, and without restart poll
  // would return at once.
  io.restart();
  io.poll();  // the requests wait while answers are held
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(page.held_answers(), 2u);
  OpBatch remove;
  // Node 3 goes after its rectangle was asked for but before the release, so its answer is an
  // error. Node 2 still gives the rectangle set earlier.
  remove.ops = {op::Remove{3}};
  page.apply(remove);
  page.release_answers();
  io.restart();
  io.run();
  EXPECT_EQ(order, (std::vector<std::string>{"2 ok", "3 gone"}));
}

TEST(HeadlessPage, AScriptChannelDeliversInOrderAndItsReaderEndsOnClose) {
  asio::io_context io;
  HeadlessPage page;
  auto channel = page.eval_channel("send(1); send(2);");
  std::vector<std::string> got;
  asio::co_spawn(
      io,
      [&, channel]() mutable -> runtime::Task<void> {
        // Reads until recv brings no value, which happens once the channel is closed. The "end"
        // entry shows that the loop was left that way.
        for (;;) {
          auto v = co_await channel.recv();
          if (!v) {
            got.push_back("end");
            co_return;
          }
          got.push_back(v->dump());
        }
      },
      asio::detached);
  // Index 0 is the first channel opened on this page. The reader has not started yet, so both
  // values wait in the channel until the poll.
  EXPECT_TRUE(page.send_on_channel(0, 1));
  EXPECT_TRUE(page.send_on_channel(0, {{"type", "cueTextDidScroll"}}));
  io.restart();
  io.poll();
  // The reader has taken both values by now and waits for a third. Closing this copy also ends the
  // reader's copy, and later sends return false.
  channel.close();
  EXPECT_FALSE(page.channel_open(0));
  EXPECT_FALSE(page.send_on_channel(0, 3));
  io.restart();
  io.run();
  EXPECT_EQ(got, (std::vector<std::string>{"1", "{\"type\":\"cueTextDidScroll\"}", "end"}));
  EXPECT_EQ(page.scripts().at(0).kind, ScriptKind::channel);
}

}  // namespace
}  // namespace qv::ui::core
