// The link's routing with a recording transport: no page, no display.
#include "platform/shell/page_link.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/log.h"
#include "runtime/task.h"

namespace qv::platform::shell {
namespace {

using nlohmann::json;
using namespace ui::core;

// Drives a PageLink by hand. The transport callbacks write scripts and batches into vectors, and
// the tests play the page by passing JSON messages to receive(). Messages the link doesn't answer
// itself come out through the event sink. Channel values and awaited results are coroutines, so
// run() turns an io_context until they finish. Replies are matched by script id, counted from 1 in
// each test, so the literal ids depend on the order of the eval calls.
struct Recorded {
  std::vector<std::pair<std::uint64_t, std::string>> scripts;
  std::vector<std::string> batches;
  std::vector<std::string> drop = {"/tmp/a.wav", "/tmp/b.wav"};
};

struct PageLinkRouting : ::testing::Test {
  Recorded recorded;
  // The callbacks write to recorded, which is declared first and so outlives the link. The
  // exchange empties the drop list, so a second take gets no paths.
  PageLink link{{
      .run_script = [this](std::uint64_t id,
                           const std::string& s) { recorded.scripts.emplace_back(id, s); },
      .apply = [this](const std::string& b) { recorded.batches.push_back(b); },
      .take_dropped_paths = [this] { return std::exchange(recorded.drop, {}); },
  }};
  std::vector<std::string> events;
  runtime::asio::io_context io;

  PageLinkRouting() {
    link.set_event_sink([this](std::string_view m) { events.emplace_back(m); });
  }

  // Gives up after 200 ms and returns an empty optional, so a task that hangs shows up as a
  // missing result. Callers see two layers: whether the task finished, then what it returned.
  template <class T>
  std::optional<T> run(runtime::Task<T> task) {
    std::optional<T> result;
    runtime::asio::co_spawn(
        io,
        [&result, t = std::move(task)]() mutable -> runtime::Task<void> {
          result = co_await std::move(t);
        },
        runtime::asio::detached);
    io.run_for(std::chrono::milliseconds(200));
    // A context that ran out of work stays stopped; without this the next run would return at
    // once.
    io.restart();
    return result;
  }
};

TEST_F(PageLinkRouting, WaitsForReadyThenSendsInOrderWithFreshIds) {
  link.apply({{op::Create{1, "div", Namespace::html}}});
  link.eval("a()");
  ScriptChannel c = link.eval_channel("b()");
  // All three calls above came before the page was ready, so they are held back.
  EXPECT_TRUE(recorded.scripts.empty());
  int readies = 0;
  link.on_ready([&] { ++readies; });
  link.receive(R"({"type":"ready"})");
  EXPECT_EQ(readies, 1);
  ASSERT_EQ(recorded.batches.size(), 1u);
  EXPECT_EQ(json::parse(recorded.batches[0]),
            json::parse(R"([{"op":"create","id":1,"tag":"div"}])"));
  ASSERT_EQ(recorded.scripts.size(), 2u);
  EXPECT_EQ(recorded.scripts[0].second, wrap_script(1, "a()"));
  EXPECT_EQ(recorded.scripts[1].second, wrap_script(2, "b()"));
  // The line break after the body keeps a trailing line comment in a script from swallowing the
  // closing brace.
  EXPECT_EQ(wrap_script(2, "b()"), "void (function(send){\nb()\n})(function(v){__qv.send(2,v);});");

  // After a lost page ids go on; none is reused.
  link.page_lost();
  link.receive(R"({"type":"ready"})");
  link.eval("c()");
  // Ids 1 and 2 went to the first page, so a late reply to either can't match this script.
  EXPECT_EQ(recorded.scripts.back().first, 3u);
}

TEST_F(PageLinkRouting, RoutesChannelValuesAwaitsFailuresAndEvents) {
  link.receive(R"({"type":"ready"})");
  ScriptChannel channel = link.eval_channel("x");
  link.receive(R"({"type":"channel","id":1,"value":[1,2]})");
  // No script has id 99; the value must not turn up in the channel.
  link.receive(R"({"type":"channel","id":99,"value":"stray"})");
  auto v = run(channel.recv());
  ASSERT_TRUE(v && *v);
  EXPECT_EQ(**v, json({1, 2}));

  std::optional<PageResult<json>> awaited;
  runtime::asio::co_spawn(
      io,
      [&]() -> runtime::Task<void> {
        auto t = link.eval_await("return 1");
        awaited = co_await std::move(t);
      },
      runtime::asio::detached);
  // Runs the coroutine up to its wait. Until then eval_await hasn't been called, and the reply for
  // id 2 would find nobody waiting.
  io.poll();
  link.receive(R"({"type":"done","id":2,"value":{"ok":true}})");
  io.run_for(std::chrono::milliseconds(100));
  io.restart();
  ASSERT_TRUE(awaited && *awaited);
  EXPECT_EQ(**awaited, json({{"ok", true}}));

  auto failing = link.eval_channel("y");
  // The channel took id 3, after the channel with 1 and the await with 2. Its reader sees a plain
  // close, not the error text.
  link.failed(3, "ReferenceError: y");
  auto end = run(failing.recv());
  ASSERT_TRUE(end);
  EXPECT_EQ(end->error(), runtime::Error::closed);

  link.receive(R"({"type":"click","handler":4,"pageX":1})");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], R"({"type":"click","handler":4,"pageX":1})");
}

TEST_F(PageLinkRouting, ADropCarriesThePathsOfItsOwnDropOnly) {
  link.receive(R"({"type":"ready"})");
  link.receive(R"({"type":"drop_begin"})");
  // The page sends an empty list; the link puts in the paths taken from the view.
  link.receive(R"({"type":"drop","handler":5,"paths":[]})");
  // The next drop took no files from the view: it carries none.
  link.receive(R"({"type":"drop_begin"})");
  link.receive(R"({"type":"drop","handler":5,"paths":[]})");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(json::parse(events[0])["paths"], json({"/tmp/a.wav", "/tmp/b.wav"}));
  EXPECT_EQ(json::parse(events[1])["paths"], json::array());
}

TEST_F(PageLinkRouting, BadMessagesAreDroppedAndLogged) {
  log::Capture logs;
  link.receive("not json");
  link.receive(R"({"no":"type"})");
  link.receive(R"([1,2])");
  link.receive(R"({"type":"channel","id":-1,"value":1})");
  // Blanks aren't JSON either, so the count of two below also shows that size is checked before
  // parsing.
  link.receive(std::string(kMaxPageMessageBytes + 1, ' '));
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(logs.find("page message dropped: not a JSON object").size(), 2u);
  EXPECT_EQ(logs.find("page message dropped: no type").size(), 1u);
  auto large = logs.find("page message dropped: too large");
  ASSERT_EQ(large.size(), 1u);
  EXPECT_EQ(large[0].level, log::Level::warn);
}

TEST_F(PageLinkRouting, AClosedLinkFailsEverythingAtOnce) {
  link.receive(R"({"type":"ready"})");
  ScriptChannel open = link.eval_channel("x");
  link.close();
  auto ended = run(open.recv());
  EXPECT_EQ(ended->error(), runtime::Error::closed);
  auto late = run(link.eval_await("return 1"));
  EXPECT_EQ(late->error(), PageError::closed);
  ScriptChannel never = link.eval_channel("y");
  EXPECT_EQ(run(never.recv())->error(), runtime::Error::closed);
  // A ready message after close must not revive the link.
  link.receive(R"({"type":"ready"})");
  EXPECT_FALSE(link.is_ready());
}

}  // namespace
}  // namespace qv::platform::shell
