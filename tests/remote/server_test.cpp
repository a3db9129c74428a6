// The server on loopback against a scripted engine: routes, the action
// checks and answers, the password and its guessers, event streams, limits
// on clients, a refused port and restarts.
#include "remote/server.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <variant>

#include "eventually.h"
#include "platform/log.h"
#include "remote/discovery.h"
#include "remote/http_client.h"
#include "remote/server_harness.h"
#include "remote/slow_readers.h"
#include "remote/web_files.h"

namespace qv::remote::test {
namespace {

using namespace std::chrono_literals;
using Headers = std::vector<std::pair<std::string, std::string>>;

const Headers kJson = {{"Content-Type", "application/json"}};

const std::string kKeepAlive = "event: keep-alive\ndata:\n\n";

// The next chunk of an event stream that is not a keep-alive: a machine
// busy enough may let a quiet keep_alive pass between two events.
std::optional<std::string> next_event(Connection& c) {
  std::optional<std::string> chunk = c.read_chunk();
  while (chunk == kKeepAlive) chunk = c.read_chunk();
  return chunk;
}

class RemoteServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.start()); }
  std::uint16_t port() const { return server_.port(); }

  log::Capture log_;
  ServerHarness server_;
};

TEST_F(RemoteServerTest, StateIsTheCurrentTextFromTheFirstRequestOn) {
  HttpReply reply = request(port(), "GET", "/api/state");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("content-type"), "application/json");
  EXPECT_EQ(reply.body, "{}");
  EXPECT_EQ(reply.header("access-control-allow-origin"), "");

  server_.snapshots.send(R"({"cues":[]})");
  EXPECT_EQ(request(port(), "GET", "/api/state?since=3").body, R"({"cues":[]})");
  HttpReply head = request(port(), "HEAD", "/api/state");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), "11");
  EXPECT_EQ(head.body, "");
  EXPECT_TRUE(log_.contains("remote server at http://localhost:" + std::to_string(port())));
}

TEST_F(RemoteServerTest, ListedPathsTakeTheirMethodsAndEverythingElseIsTheWebFiles) {
  struct Case {
    std::string method;
    std::string target;
    int status;
    std::string allow;
  };
  const Case cases[] = {
      {"POST", "/api/state", 405, "GET, HEAD"}, {"DELETE", "/api/events", 405, "GET, HEAD"},
      {"GET", "/api/action", 405, "POST"},      {"PUT", "/manifest.json", 405, "GET, HEAD"},
      {"POST", "/icon.png", 405, "GET, HEAD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    HttpReply reply = request(port(), c.method, c.target);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.header("allow"), c.allow);
  }
  // Web answers are the same bytes every time and are sent as they are: no
  // caching, validation or compression headers.
  const auto plain = [](const HttpReply& reply) {
    for (const char* name :
         {"cache-control", "etag", "last-modified", "expires", "content-encoding", "vary", "age"}) {
      EXPECT_EQ(reply.header(name), "") << name;
    }
  };
  const std::string index(serve_web(product_web_tree(), "/").body);
  const std::pair<std::string, std::string> unlisted[] = {
      {"GET", "/"},           {"GET", "/api/nope"},    {"GET", "/api/state/"},
      {"GET", "/x/y?z=1"},    {"POST", "/index.html"}, {"POST", "/"},
      {"PUT", "/assets/nope"}};
  for (const auto& [method, target] : unlisted) {
    SCOPED_TRACE(method + " " + target);
    HttpReply reply = request(port(), method, target, {}, method == "GET" ? "" : "x=1");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(reply.body, index);
    EXPECT_NE(reply.header("content-security-policy").find("default-src 'self'"),
              std::string::npos);
    plain(reply);
  }
  const WebFile& sheet = *std::ranges::find_if(
      product_web_tree().files, [](const WebFile& f) { return f.path.ends_with(".css"); });
  HttpReply asset = request(port(), "POST", "/" + std::string(sheet.path));
  EXPECT_EQ(asset.status, 200);
  EXPECT_EQ(asset.header("content-type"), "text/css");
  EXPECT_EQ(asset.body, sheet.bytes);
  EXPECT_EQ(asset.header("content-security-policy"), "");
  plain(asset);
  HttpReply manifest = request(port(), "GET", "/manifest.json");
  EXPECT_EQ(manifest.header("content-type"), "application/manifest+json");
  EXPECT_EQ(manifest.body, manifest_json());
  HttpReply icon = request(port(), "GET", "/icon.png?v=2");
  EXPECT_EQ(icon.header("content-type"), "image/png");
  EXPECT_EQ(icon.body, icon_png());
  plain(manifest);
  plain(icon);
}

TEST_F(RemoteServerTest, ABodyThatIsNoActionIsRefusedBeforePasswordAndEngine) {
  server_.password->set("secret");
  struct Case {
    std::string content_type;  // "" sends none
    std::string body;
    int status;
    std::string text_start;
  };
  const Case cases[] = {
      {"", R"({"type":"stop_all"})", 415, "Expected request with `Content-Type: application/json`"},
      {"text/plain", R"({"type":"stop_all"})", 415, "Expected request with"},
      {"application/jsonx", R"({"type":"stop_all"})", 415, "Expected request with"},
      {"application/json", "{", 400, "Failed to parse the request body as JSON: "},
      {"application/json", std::string(65000, '['), 400,
       "Failed to parse the request body as JSON: "},
      {"APPLICATION/JSON; charset=utf-8", R"({"type":"play"})", 422,
       "Failed to deserialize the JSON body into the target type: type: unknown variant `play`"},
      {"application/vnd.api+json", R"({"type":"play_cue"})", 422,
       "Failed to deserialize the JSON body into the target type: .: missing field `id`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content_type + " " + c.body.substr(0, 40));
    Headers headers;
    if (!c.content_type.empty()) headers.emplace_back("Content-Type", c.content_type);
    HttpReply reply = request(port(), "POST", "/api/action", headers, c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_TRUE(reply.body.starts_with(c.text_start)) << reply.body;
  }
  EXPECT_TRUE(server_.actions().empty());
}

TEST_F(RemoteServerTest, ThePasswordGuardsActionsAndAChangeAppliesToTheNextRequest) {
  struct Case {
    std::string password;
    std::optional<std::string> header;
    int status;
  };
  const Case cases[] = {
      {"", std::nullopt, 204},
      {"", "anything", 204},
      {"Secret", "Secret", 204},
      {"Secret", "secret", 401},
      {"Secret", "Secret2", 401},
      {"Secret", std::nullopt, 401},
      {"Secret", "", 401},
      {"pässword", "pässword", 401},  // never matched: not visible
                                      // ASCII
      {"tab\tin", "tab\tin", 204},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password + " / " + c.header.value_or("(none)"));
    server_.password->set(c.password);
    Headers headers = kJson;
    if (c.header) headers.emplace_back("x-REMOTE-password", *c.header);
    EXPECT_EQ(request(port(), "POST", "/api/action", headers, R"({"type":"stop_all"})").status,
              c.status);
  }
  EXPECT_EQ(server_.actions().size(), 4u);  // only the accepted ones reached the engine
}

TEST_F(RemoteServerTest, TheEnginesAnswerBecomesTheStatus) {
  std::atomic<int> script{0};
  server_.engine = [&](const state::RemoteAction&) -> std::optional<bool> {
    switch (script.load()) {
      case 0:
        return true;
      case 1:
        return false;
      default:
        return std::nullopt;
    }
  };
  const std::string body = R"({"volume":1e400,"id":"out-1","type":"set_output_volume","x":[1]})";
  for (const auto& [step, status] : {std::pair{0, 204}, {1, 409}, {2, 503}}) {
    script = step;
    EXPECT_EQ(request(port(), "POST", "/api/action", kJson, body).status, status);
  }
  const auto actions = server_.actions();
  ASSERT_EQ(actions.size(), 3u);
  const auto& volume = std::get<state::remote::SetOutputVolume>(actions[0]);
  EXPECT_EQ(volume.id, "out-1");
  EXPECT_EQ(volume.volume, std::numeric_limits<double>::max());

  server_.close_engine();
  EXPECT_EQ(request(port(), "POST", "/api/action", kJson, R"({"type":"stop_all"})").status, 503);
}

TEST_F(RemoteServerTest, AnEventStreamStartsWithTheCurrentTextAndFollowsEachChange) {
  server_.snapshots.send("A");
  Connection c(port());
  ASSERT_TRUE(c.send(request_text("GET", "/api/events", {}, {}, false)));
  HttpReply head = c.read_head();
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-type"), "text/event-stream");
  EXPECT_EQ(head.header("cache-control"), "no-cache");
  EXPECT_EQ(head.header("transfer-encoding"), "chunked");
  EXPECT_EQ(c.read_chunk(), "data: A\n\n");
  server_.snapshots.send("B");
  EXPECT_EQ(next_event(c), "data: B\n\n");
  // A burst while the client is busy: it ends on the newest text.
  for (int i = 0; i < 200; ++i) server_.snapshots.send("C" + std::to_string(i));
  std::vector<std::string> events;
  while (events.empty() || events.back() != "data: C199\n\n") {
    auto chunk = c.read_chunk();
    ASSERT_TRUE(chunk);
    events.push_back(*chunk);
  }
  EXPECT_LE(events.size(), 200u);
}

TEST_F(RemoteServerTest, HeadOfTheEventStreamIsItsHeadersOnly) {
  server_.snapshots.send("A");
  Connection c(port());
  ASSERT_TRUE(c.send(request_text("HEAD", "/api/events", {}, {}, false)));
  HttpReply reply = c.read_reply(true);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("content-type"), "text/event-stream");
  // The connection stays for the next request.
  ASSERT_TRUE(c.send(request_text("GET", "/api/state", {}, {}, true)));
  reply = c.read_reply();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "A");
}

TEST(RemoteServer, AQuietStreamGetsKeepAliveEventsAndEndsWhenTheShowsSenderGoes) {
  ServerHarness server(ServerLimits{.keep_alive = 150ms});
  ASSERT_TRUE(server.start());
  Connection c(server.port());
  ASSERT_TRUE(c.send(request_text("GET", "/api/events", {}, {}, false)));
  ASSERT_EQ(c.read_head().status, 200);
  EXPECT_EQ(c.read_chunk(), "data: {}\n\n");
  EXPECT_EQ(c.read_chunk(), kKeepAlive);
  EXPECT_EQ(c.read_chunk(), kKeepAlive);
  server.snapshots = runtime::WatchSender<std::string>("gone");  // the old sender drops
  EXPECT_EQ(next_event(c), "");                                  // the body's last chunk
  // A body that ended properly leaves the connection for the next request.
  ASSERT_TRUE(c.send(request_text("GET", "/api/state", {}, {}, true)));
  const HttpReply reply = c.read_reply();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "{}");
}

TEST(RemoteServer, ARestartEndsOpenStreamsAndTheNewInstanceSendsTheCurrentTextAtOnce) {
  ServerHarness server;
  ASSERT_TRUE(server.start());
  server.snapshots.send("before");
  Connection old_client(server.port());
  ASSERT_TRUE(old_client.send(request_text("GET", "/api/events", {}, {}, false)));
  ASSERT_EQ(old_client.read_head().status, 200);
  EXPECT_EQ(old_client.read_chunk(), "data: before\n\n");

  ASSERT_TRUE(server.restart());
  EXPECT_TRUE(old_client.closed_within(5s));
  Connection client(server.port());
  ASSERT_TRUE(client.send(request_text("GET", "/api/events", {}, {}, false)));
  ASSERT_EQ(client.read_head().status, 200);
  EXPECT_EQ(client.read_chunk(), "data: before\n\n");
}

// The old instance closes its listener on its own thread, which a busy
// machine may not run for longer than a bind would be retried: the new one
// binds once the old one has let the port go, however long that takes.
TEST(RemoteServer, ARestartBindsOnceTheOldInstanceLetsGoOfThePortHoweverBusyItsThreadIs) {
  ServerHarness server(ServerLimits{.bind_retry_every = 20ms, .bind_retry_for = 100ms});
  std::promise<void> released;
  std::shared_future<void> release = released.get_future().share();
  std::atomic<int> listened{0};
  server.on_listening = [&] {
    // The first instance's thread is busy (bounded, should the test end early).
    if (listened.fetch_add(1) == 0) release.wait_for(10s);
  };
  ASSERT_TRUE(server.start());
  const std::uint16_t port = server.port();
  std::thread busy_for_a_while([&] {
    std::this_thread::sleep_for(500ms);
    released.set_value();
  });
  const bool restarted = server.restart();
  busy_for_a_while.join();
  ASSERT_TRUE(restarted);
  EXPECT_EQ(server.port(), port);
  EXPECT_EQ(request(port, "GET", "/api/state").status, 200);
  EXPECT_TRUE(server.downs().empty());
}

TEST(RemoteServer, FiftyRestartsLeaveOneListenerThatAnswers) {
  log::Capture log;
  ServerHarness server;
  ASSERT_TRUE(server.start());
  const std::uint16_t port = server.port();
  for (int i = 0; i < 50; ++i) server.restart();
  ASSERT_TRUE(
      qv::test::eventually([&] { return request(port, "GET", "/api/state").status == 200; }, 2s));
  EXPECT_TRUE(log.find("remote server disabled: port " + std::to_string(port) +
                       " unavailable (Address already in use)")
                  .empty());
  // ss lists the port's listening sockets, one line each after its header.
  const std::string command = "ss -Hltn 'sport = :" + std::to_string(port) + "' | wc -l";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char out[16] = {};
  ASSERT_NE(std::fgets(out, sizeof out, pipe), nullptr);
  ::pclose(pipe);
  EXPECT_EQ(std::stoi(out), 1);
}

TEST(RemoteServer, AHeldPortIsLoggedAndReportedAndNothingServes) {
  ServerHarness holder;
  ASSERT_TRUE(holder.start());
  log::Capture log;
  ServerHarness second(ServerLimits{.bind_retry_for = 200ms}, holder.port());
  EXPECT_FALSE(second.start());
  const std::string line = "remote server disabled: port " + std::to_string(holder.port()) +
                           " unavailable (Address already in use)";
  ASSERT_TRUE(qv::test::eventually([&] { return !second.downs().empty(); }));
  EXPECT_EQ(second.downs()[0],
            (state::comms::RemoteServerDown{holder.port(), "Address already in use", false}));
  const auto records = log.find(line);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::error);
}

TEST(RemoteServer, LimitsOnBodiesHeadersAndIdleClients) {
  ServerHarness server(ServerLimits{.max_body_bytes = 1024,
                                    .max_header_bytes = 2048,
                                    .idle_timeout = 300ms,
                                    .request_deadline = 300ms});
  ASSERT_TRUE(server.start());
  const std::uint16_t port = server.port();
  EXPECT_EQ(request(port, "POST", "/api/action", kJson, std::string(1025, ' ')).status, 413);
  EXPECT_EQ(request(port, "POST", "/api/action", kJson, std::string(1000, ' ')).status, 400);
  EXPECT_EQ(request(port, "GET", "/api/state", {{"X-Big", std::string(4096, 'a')}}).status, 431);

  Connection idle(port);
  EXPECT_TRUE(idle.closed_within(5s));

  struct Raw {
    std::string bytes;
    int status;
  };
  for (const Raw& raw :
       {Raw{"BLAH\r\n\r\n", 400}, Raw{std::string("GET /a\0b HTTP/1.1\r\n\r\n", 22), 400},
        Raw{"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n", 400}}) {
    Connection c(port);
    ASSERT_TRUE(c.send(raw.bytes));
    EXPECT_EQ(c.read_reply().status, raw.status);
  }
  // A client leaving mid-body or mid-stream costs nothing and says nothing.
  {
    Connection c(port);
    ASSERT_TRUE(
        c.send("POST /api/action HTTP/1.1\r\nContent-Type: application/json\r\n"
               "Content-Length: 100\r\n\r\n{\"ty"));
  }
  {
    Connection c(port);
    ASSERT_TRUE(c.send(request_text("GET", "/api/events", {}, {}, false)));
    ASSERT_EQ(c.read_head().status, 200);
  }
  EXPECT_EQ(request(port, "GET", "/api/state").status, 200);
}

TEST(RemoteServer, AtTheCapANewConnectionTakesThePlaceOfTheOneWaitingLongest) {
  ServerHarness server(ServerLimits{.max_connections = 4});
  ASSERT_TRUE(server.start());
  std::vector<std::unique_ptr<Connection>> idle;
  for (int i = 0; i < 12; ++i) idle.push_back(std::make_unique<Connection>(server.port()));
  // Answered once they have waited past their grace, not after their
  // deadline.
  std::this_thread::sleep_for(ServerLimits{}.waiting_grace);
  EXPECT_TRUE(qv::test::eventually(
      [&] { return request(server.port(), "GET", "/api/state").status == 200; }, 3s))
      << "no place came free";
  // Closed as the newer ones came in.
  int closed = 0;
  for (auto& c : idle) closed += c->closed_within(20ms) ? 1 : 0;
  EXPECT_GE(closed, 9);
}

// The descriptors for a thousand connections and the server's side of them.
bool enough_descriptors(rlim_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= wanted) return true;
  if (limit.rlim_max < wanted) return false;
  limit.rlim_cur = wanted;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// One address holding a thousand connections, half of them silent and half
// with a request begun and never finished, keeps out neither another
// address nor a new request of its own; what it holds beyond its cap is
// closed as it comes.
TEST(RemoteServer, OneAddressHoldingAThousandIdleOrSlowConnectionsStarvesNoOne) {
  ASSERT_TRUE(enough_descriptors(4096)) << "cannot open 2,000 descriptors";
  ServerHarness server;
  ASSERT_TRUE(server.start());
  const std::uint16_t port = server.port();
  std::vector<std::unique_ptr<Connection>> held;
  for (int i = 0; i < 1000; ++i) {
    held.push_back(std::make_unique<Connection>(port));
    ASSERT_TRUE(held.back()->connected()) << i;
    if (i % 2 == 1) held.back()->send("GET /api/state HTTP/1.1\r\nHost: x\r\nX-Slow: ");
  }
  // The server took them all in (the last one is refused or kept).
  Connection last(port);
  ASSERT_TRUE(last.connected());
  for (const char* from : {"127.0.0.2", "127.0.0.1"}) {
    Connection c(port, from);
    ASSERT_TRUE(c.send(request_text("GET", "/api/state", {}, {}, true)));
    EXPECT_EQ(c.read_reply(false, 5s).status, 200) << from;
  }
  std::size_t open = 0;
  for (auto& c : held) open += c->closed_within(20ms) ? 0 : 1;
  EXPECT_LE(open, ServerLimits{}.max_connections_per_client);
}

TEST(RemoteServer, AConnectionIsCutWhenItsRequestIsNotWholeInTimeAndKeptWhileIdleBetween) {
  ServerHarness server(ServerLimits{.idle_timeout = 1500ms, .request_deadline = 300ms});
  ASSERT_TRUE(server.start());
  const std::uint16_t port = server.port();
  // A byte every 50 ms never makes a request.
  Connection dribbling(port);
  ASSERT_TRUE(dribbling.send("GET /api/state HTTP/1.1\r\n"));
  bool cut = false;
  for (int i = 0; i < 40 && !cut; ++i) {
    dribbling.send("X");
    cut = dribbling.closed_within(50ms);
  }
  EXPECT_TRUE(cut) << "a dribbling request was kept 2 s";
  // After a whole request the connection may wait for its next one.
  Connection kept(port);
  ASSERT_TRUE(kept.send(request_text("GET", "/api/state", {}, {}, false)));
  EXPECT_EQ(kept.read_reply().status, 200);
  EXPECT_FALSE(kept.closed_within(600ms));
  ASSERT_TRUE(kept.send(request_text("GET", "/api/state", {}, {}, false)));
  EXPECT_EQ(kept.read_reply().status, 200);
  EXPECT_TRUE(kept.closed_within(3s));
}

TEST(RemoteServer, AClientWhoseConnectionsAreAllBusyIsRefusedAndNoOneElse) {
  ServerHarness server(ServerLimits{.max_connections_per_client = 2});
  ASSERT_TRUE(server.start());
  const std::uint16_t port = server.port();
  std::vector<std::unique_ptr<Connection>> streams;
  for (int i = 0; i < 2; ++i) {
    streams.push_back(std::make_unique<Connection>(port));
    ASSERT_TRUE(streams.back()->send(request_text("GET", "/api/events", {}, {}, false)));
    ASSERT_EQ(streams.back()->read_head().status, 200);
  }
  Connection third(port);
  EXPECT_EQ(third.read_reply().status, 503);
  EXPECT_EQ(request_from("127.0.0.2", port, "GET", "/api/state").status, 200);
  // The streams go on.
  server.snapshots.send("{\"cues\":[]}");
  for (auto& stream : streams) {
    std::optional<std::string> chunk = next_event(*stream);
    if (chunk == "data: {}\n\n") chunk = next_event(*stream);
    EXPECT_EQ(chunk, "data: {\"cues\":[]}\n\n");
  }
}

// A snapshot text of about `bytes`: far more than a socket buffer holds.
std::string large_snapshot(std::size_t bytes) {
  return R"({"cues":[],"pad":")" + std::string(bytes, 'x') + R"("})";
}

// A client that has asked for more and has not yet taken an answer whole
// gets its next request read only once it has: here an action pipelined
// behind a state larger than the window its client leaves the server.
TEST(RemoteServer, APipelinedRequestIsTakenOnlyOnceTheAnswerBeforeItIsRead) {
  ServerHarness server;
  ASSERT_TRUE(server.start());
  server.snapshots.send(large_snapshot(10 * 1024));
  Connection c(server.port(), "127.0.0.1", 1);
  ASSERT_TRUE(c.send(request_text("GET", "/api/state", {}, {}, false) +
                     request_text("POST", "/api/action", kJson, R"({"type":"stop_all"})", true)));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(server.actions().empty()) << "taken while its client had the state to read";
  EXPECT_EQ(c.read_reply().status, 200);
  EXPECT_EQ(c.read_reply().status, 204);
  EXPECT_EQ(server.actions().size(), 1u);
}

// A request that comes once the answer before it was written, but before
// its client took it, is read only once it has: the same as a pipelined
// one, here with the answer small enough to be written whole at once.
TEST(RemoteServer, ARequestAfterAnAnswerWrittenButNotTakenIsReadOnceTheAnswerIsTaken) {
  ServerHarness server;
  ASSERT_TRUE(server.start());
  server.snapshots.send(large_snapshot(48 * 1024));
  Connection c(server.port(), "127.0.0.1", 1);
  ASSERT_TRUE(c.send(request_text("GET", "/api/state", {}, {}, false)));
  // The answer's first bytes are here: the server has handed it to the
  // system and goes on to wait for the next request. Were that wait not
  // reached yet, the action below would be held all the same, as a
  // pipelined one.
  const HttpReply head = c.read_head();
  ASSERT_EQ(head.status, 200);
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(c.send(request_text("POST", "/api/action", kJson, R"({"type":"stop_all"})", true)));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(server.actions().empty()) << "taken while its client had the state to read";
  EXPECT_TRUE(c.read_body(head));
  EXPECT_EQ(c.read_reply().status, 204);
  EXPECT_EQ(server.actions().size(), 1u);
}

// An answer its client does not take in time closes its connection while
// the server is crowded, rather than holding a place for the 30 s a stuck
// write is allowed: with one place, a newcomer is refused until the stuck
// one is closed, then served.
TEST(RemoteServer, AnAnswerNotTakenInTimeClosesItsConnection) {
  // Never judged slow: only the deadline frees the place. The answer is
  // more than the sockets' buffers hold: its write is still going on.
  const ServerLimits limits{.answer_floor_rate = 8 * 1024 * 1024,
                            .slow_answer_after = std::chrono::hours(1),
                            .answer_deadline = 1s,
                            .max_connections = 1};
  ServerHarness server(limits);
  ASSERT_TRUE(server.start());
  server.snapshots.send(large_snapshot(8 * 1024 * 1024));
  struct Case {
    const char* what;
    int requests;
  };
  for (const Case& k : {Case{"stops reading part-way", 1}, Case{"pipelines 10,000", 10'000}}) {
    SCOPED_TRACE(k.what);
    Connection c(server.port(), "127.0.0.2", 4096);
    std::string requests;
    for (int i = 0; i < k.requests; ++i) {
      requests += request_text("GET", "/api/state", {}, {}, false);
    }
    std::thread sending([&] { c.send(requests); });
    const HttpReply head = c.read_head();
    ASSERT_EQ(head.status, 200);
    EXPECT_EQ(request_from("127.0.0.3", server.port(), "GET", "/api/state").status, 503)
        << "the stuck answer holds the only place";
    // Due 2 s after it began; a stuck write would hold the place 30 s.
    EXPECT_TRUE(qv::test::eventually(
        [&] { return request_from("127.0.0.3", server.port(), "GET", "/api/state").status == 200; },
        25s))
        << "the newcomer was not let in";
    EXPECT_FALSE(c.read_body(head, 5s)) << "whole: the connection was kept";
    sending.join();
  }
}

// While the server is far from its caps, an answer whose client stops
// taking it for longer than the deadline (a phone whose link drops for a
// while) is kept, and taken whole once the client reads again; a crowded
// server closes it.
TEST(RemoteServer, AnAnswerOutlivesAPauseOfItsClientOnlyWhileTheServerIsNotCrowded) {
  const ServerLimits limits{
      .answer_floor_rate = 8 * 1024 * 1024, .answer_deadline = 1s, .max_connections = 8};
  ServerHarness server(limits);
  ASSERT_TRUE(server.start());
  // More than the sockets' buffers hold: the write waits for the client.
  const std::string snapshot = large_snapshot(8 * 1024 * 1024);
  server.snapshots.send(snapshot);
  struct Case {
    const char* what;
    std::size_t others;  // idle connections beside it
    bool whole;
  };
  for (const Case& k : {Case{"far from the cap", 0, true}, Case{"crowded", 4, false}}) {
    SCOPED_TRACE(k.what);
    std::vector<std::unique_ptr<Connection>> others;
    for (std::size_t i = 0; i < k.others; ++i) {
      others.push_back(std::make_unique<Connection>(server.port(), "127.0.0.4"));
    }
    Connection c(server.port(), "127.0.0.2", 4096);
    ASSERT_TRUE(c.send(request_text("GET", "/api/state", {}, {}, false)));
    const HttpReply head = c.read_head();
    ASSERT_EQ(head.status, 200);
    // Due 2 s after it began, and nothing acknowledged for over 1 s.
    std::this_thread::sleep_for(3s);
    const std::optional<std::string> body = c.read_body(head);
    EXPECT_EQ(body.has_value() && *body == snapshot, k.whole)
        << (body ? body->size() : 0) << " bytes of " << snapshot.size();
  }
}

// A connection whose client resets it while the server waits for it to
// take an answer gives up its place at once, not when the answer was due.
TEST(RemoteServer, AConnectionResetWhileItsAnswerIsTakenEndsItsWaitAtOnce) {
  const ServerLimits limits{.slow_answer_after = std::chrono::hours(1),
                            .answer_deadline = std::chrono::minutes(1),
                            .max_connections = 1};
  ServerHarness server(limits);
  ASSERT_TRUE(server.start());
  server.snapshots.send(large_snapshot(64 * 1024));
  Connection c(server.port(), "127.0.0.2", 4096);
  // A second request behind the first: the server waits for the first
  // answer to be taken before it reads it.
  ASSERT_TRUE(c.send(request_text("GET", "/api/state", {}, {}, false) +
                     request_text("GET", "/api/state", {}, {}, false)));
  ASSERT_EQ(c.read_head().status, 200);
  EXPECT_EQ(request_from("127.0.0.3", server.port(), "GET", "/api/state").status, 503)
      << "the waiting answer holds the only place";
  c.reset();
  EXPECT_TRUE(qv::test::eventually(
      [&] { return request_from("127.0.0.3", server.port(), "GET", "/api/state").status == 200; },
      5s))
      << "the reset connection kept its place";
}

// What the system holds for the server on `port` that it has not taken
// yet (/proc/net/tcp): connections waiting to be accepted, and bytes
// waiting to be read on the connections it has.
struct Pending {
  std::size_t accepts = 0;
  std::size_t bytes = 0;
};

Pending pending_at(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  Pending pending;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    if (std::stoul(local.substr(local.find(':') + 1), nullptr, 16) != port) continue;
    const std::size_t waiting = std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
    (state == "0A" ? pending.accepts : pending.bytes) += waiting;  // 0A: listening
  }
  return pending;
}

// A request read on a connection that was closed to make room in the same
// turn of the server's loop is not carried out: its answer could reach no
// one, and a browser sends a request that got no answer again, so a GO
// would run twice.
TEST(RemoteServer, ARequestReadOnAConnectionCutMeanwhileIsNotCarriedOut) {
  ServerHarness server(ServerLimits{.waiting_grace = 0ms, .max_connections = 1});
  ASSERT_TRUE(server.start());
  Connection kept(server.port(), "127.0.0.2");
  ASSERT_TRUE(kept.send(request_text("GET", "/api/state", {}, {}, false)));
  ASSERT_EQ(kept.read_reply().status, 200);
  // Now it waits for its next request, and may give way to a newcomer.
  std::promise<void> holding;
  std::promise<void> release;
  ASSERT_TRUE(server.on_server_thread([&] {
    holding.set_value();
    release.get_future().wait();
  }));
  holding.get_future().wait();
  // Its GO comes in, then the newcomer: the server finds both in one turn.
  ASSERT_TRUE(kept.send(
      request_text("POST", "/api/action", kJson, R"({"type":"play_cue","id":"c"})", false)));
  Connection newcomer(server.port(), "127.0.0.3");
  ASSERT_TRUE(newcomer.connected());
  ASSERT_TRUE(qv::test::eventually(
      [&] {
        const Pending pending = pending_at(server.port());
        return pending.accepts > 0 && pending.bytes > 0;
      },
      5s))
      << "the system has not queued both for the server";
  release.set_value();
  // The engine takes actions in the order the server sends them: once the
  // newcomer's is answered, a GO carried out would be there before it.
  ASSERT_TRUE(
      newcomer.send(request_text("POST", "/api/action", kJson, R"({"type":"stop_all"})", false)));
  EXPECT_EQ(newcomer.read_reply().status, 204);
  EXPECT_TRUE(kept.closed_within(5s));
  const auto actions = server.actions();
  ASSERT_EQ(actions.size(), 1u) << "the GO was carried out on a closed connection";
  EXPECT_TRUE(std::holds_alternative<state::remote::StopAll>(actions[0]));
}

// A client that sends a GO and resets its connection at once, a thousand
// times: each GO is carried out at most once, and the server answers on.
TEST(RemoteServer, GoesWhoseConnectionsAreResetAtOnceRunAtMostOnceEach) {
  ServerHarness server;
  ASSERT_TRUE(server.start());
  for (int i = 0; i < 1000; ++i) {
    Connection c(server.port(), "127.0.0.2");
    const std::string body = R"({"type":"play_cue","id":"c)" + std::to_string(i) + R"("})";
    ASSERT_TRUE(c.send(request_text("POST", "/api/action", kJson, body, false))) << i;
    c.reset();
  }
  EXPECT_EQ(request(server.port(), "POST", "/api/action", kJson, R"({"type":"stop_all"})").status,
            204);
  std::set<std::string> seen;
  for (const state::RemoteAction& action : server.actions()) {
    if (const auto* go = std::get_if<state::remote::PlayCue>(&action)) {
      EXPECT_TRUE(seen.insert(go->id).second) << go->id << " ran twice";
    }
  }
}

// The status of a "stop_all" with the password "pw" from `from`.
int stop_all_with_password(std::uint16_t port, const char* from) {
  return request_from(from, port, "POST", "/api/action",
                      {{"Content-Type", "application/json"}, {"X-Remote-Password", "pw"}},
                      R"({"type":"stop_all"})")
      .status;
}

// Where every place is busy answering clients that take their answers at a
// good pace, a newcomer takes the place of the address holding the most,
// and only when that is at least two more than it holds; an address that
// gave the password takes the place of one that did not.
TEST(RemoteServer, AtTheCapANewcomerTakesAPlaceFromAnAddressHoldingMoreOrFromTheUntrusted) {
  const ServerLimits limits{.max_connections = 8};
  ServerHarness server(limits);
  ASSERT_TRUE(server.start());
  server.password->set("pw");
  const auto act = [&] { return stop_all_with_password(server.port(), "127.0.9.99"); };
  ASSERT_EQ(act(), 204);
  // 32 MB at 512 KB/s: a minute's answer, never slow.
  server.snapshots.send(large_snapshot(32 * 1024 * 1024));
  struct Case {
    const char* what;
    std::vector<std::string> holders;
    std::size_t per_holder;
    int newcomer;  // the status of a new address's request
  };
  const Case cases[] = {
      {"one address holds every place", {"127.0.8.1"}, 8, 200},
      {"eight addresses hold one each",
       {"127.0.9.1", "127.0.9.2", "127.0.9.3", "127.0.9.4", "127.0.9.5", "127.0.9.6", "127.0.9.7",
        "127.0.9.8"},
       1,
       503},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    SlowReaders holders({.port = server.port(),
                         .addresses = k.holders,
                         .per_address = k.per_holder,
                         .requests = 1,
                         .bytes_per_second = 512 * 1024});
    ASSERT_TRUE(qv::test::eventually([&] { return holders.answered() == 8; }, 20s))
        << holders.answered() << " of the holders answered";
    EXPECT_EQ(request_from("127.0.9.50", server.port(), "GET", "/api/state").status, k.newcomer);
    EXPECT_EQ(act(), 204) << "the device that gave the password";
  }
}

// Slow readers from a thousand addresses, one connection each, hold every
// place and take each other's as they open again. No address holds more
// than another, so whether a newcomer gets in depends on whether a slow
// answer is free to go at that moment (and on a starved machine, on whether
// its request was read within its grace); the device that gave the
// password always gets in.
TEST(RemoteServer, SlowReadersFromAThousandAddressesLetInALoggedInDevice) {
  ASSERT_TRUE(enough_descriptors(4096)) << "cannot open 2,000 descriptors";
  const ServerLimits limits{.max_connections = 64};
  ServerHarness server(limits);
  ASSERT_TRUE(server.start());
  server.password->set("pw");
  const auto act = [&] { return stop_all_with_password(server.port(), "127.0.9.99"); };
  ASSERT_EQ(act(), 204);
  server.snapshots.send(large_snapshot(200 * 1024));
  std::vector<std::string> addresses;
  for (int i = 0; i < 1000; ++i) {
    addresses.push_back("127.4." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
  }
  SlowReaders readers({.port = server.port(), .addresses = addresses});
  ASSERT_TRUE(qv::test::eventually([&] { return readers.read() > 64 * 8 * 1024; }, 20s));
  std::string statuses;
  int device_answered = 0;
  for (int i = 0; i < 5; ++i) {
    const int status = act();
    device_answered += status == 204 ? 1 : 0;
    statuses += " " + std::to_string(status);
  }
  EXPECT_EQ(device_answered, 5) << "the device's answers:" << statuses;
}

// The status of a new event stream from `from`, its connection kept open
// when it streams.
struct Stream {
  int status = 0;
  std::unique_ptr<Connection> connection;
};

Stream open_stream(std::uint16_t port, const std::string& from) {
  Stream s{.connection = std::make_unique<Connection>(port, from.c_str())};
  if (s.connection->send(request_text("GET", "/api/events", {}, {}, false))) {
    s.status = s.connection->read_head(5s).status;
  }
  if (s.status != 200) s.connection.reset();
  return s;
}

// How many of `streams` are still open once no more than `most` are, or
// after 10 s: the server closes a stream it gives the place of a moment
// after it gives it, which on a loaded machine can take longer than a look.
std::size_t open_streams(std::vector<Stream>& streams, std::size_t most) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    std::size_t open = 0;
    for (Stream& s : streams) open += s.connection->closed_within(20ms) ? 0 : 1;
    if (open <= most || std::chrono::steady_clock::now() >= end) return open;
  }
}

// Event streams that are never read, from a few addresses or from
// thousands, hold only their own places: anyone's plain request, and the
// stream and actions of a device that gave the password, are answered
// beside them.
TEST(RemoteServer, EventStreamsNeverReadLeaveRoomForRequestsAndForALoggedInDevice) {
  ASSERT_TRUE(enough_descriptors(16384)) << "cannot open 6,000 descriptors";
  const ServerLimits limits;
  ServerHarness server(limits);
  ASSERT_TRUE(server.start());
  server.password->set("pw");
  const std::uint16_t port = server.port();
  const std::string device = "127.0.0.9";
  const auto act = [&](const std::string& from) {
    return request_from(from.c_str(), port, "POST", "/api/action",
                        {{"Content-Type", "application/json"}, {"X-Remote-Password", "pw"}},
                        R"({"type":"stop_all"})")
        .status;
  };
  const auto plain = [&](const std::string& from) {
    return request_from(from.c_str(), port, "GET", "/api/state").status;
  };
  ASSERT_EQ(act(device), 204);

  // 32 streams from each of 16 addresses: each address keeps its newest.
  std::vector<Stream> held;
  int refused = 0;
  for (int a = 1; a <= 16; ++a) {
    for (int i = 0; i < 32; ++i) {
      Stream s = open_stream(port, "127.0.3." + std::to_string(a));
      refused += s.status == 200 ? 0 : 1;
      if (s.connection) held.push_back(std::move(s));
    }
  }
  EXPECT_EQ(refused, 0);
  std::size_t open = open_streams(held, 16 * limits.max_event_streams_per_client);
  EXPECT_LE(open, 16 * limits.max_event_streams_per_client);
  int answered = 0;
  for (const std::string from : {"127.0.0.10", "127.0.3.1"}) {
    const int status = plain(from);
    answered += status == 200 ? 1 : 0;
    EXPECT_EQ(status, 200) << from;
  }
  Stream device_stream = open_stream(port, device);
  ASSERT_EQ(device_stream.status, 200);
  EXPECT_EQ(device_stream.connection->read_chunk(), "data: {}\n\n");
  EXPECT_EQ(act(device), 204);
  EXPECT_EQ(open_stream(port, "127.0.0.11").status, 200);
  std::printf("512 streams from 16 addresses: %zu kept, plain requests answered %d of 2\n", open,
              answered);

  // One stream from each of 5,000 addresses: they take what is left of the
  // streams' share, and some of the places of addresses holding more.
  std::vector<Stream> newcomers;
  refused = 0;
  for (int i = 0; i < 5000; ++i) {
    Stream s =
        open_stream(port, "127.2." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
    if (s.status == 200) {
      newcomers.push_back(std::move(s));
    } else {
      EXPECT_EQ(s.status, 503) << i;
      ++refused;
    }
  }
  EXPECT_GE(refused, 5000 - static_cast<int>(limits.max_event_streams));
  // The 16 addresses holding four each gave way down to one each.
  open = open_streams(held, 16);
  EXPECT_EQ(open, 16u);
  answered = 0;
  for (const std::string from : {"127.0.0.10", "127.0.3.1", "127.2.0.1", "127.3.0.1"}) {
    const int status = plain(from);
    answered += status == 200 ? 1 : 0;
    EXPECT_EQ(status, 200) << from;
  }
  // The device's stream was left to it, and it may open another.
  server.snapshots.send(R"({"cues":[]})");
  EXPECT_EQ(next_event(*device_stream.connection), "data: {\"cues\":[]}\n\n");
  Stream second = open_stream(port, device);
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(act(device), 204);
  EXPECT_EQ(open_stream(port, "127.3.0.2").status, 503);
  std::printf(
      "5,000 streams from 5,000 addresses: %d streaming, %d refused; plain requests answered %d "
      "of 4; the logged-in device's stream kept and a second one opened\n",
      static_cast<int>(newcomers.size()), refused, answered);
}

// A stream's client that leaves gives its place back within seconds: one
// that closes its end at once, one gone from the network (nothing closed,
// its packets lost) once it has answered nothing for stream_gone_after.
TEST(RemoteServer, AStreamsPlaceComesBackSoonAfterItsClientLeaves) {
  const ServerLimits limits{.max_event_streams = 1};
  ServerHarness server(limits);
  ASSERT_TRUE(server.start());
  const std::uint16_t port = server.port();
  // Packets to an address lost, in the tests' private network only: the
  // local table's rule moves behind a blackhole for that address.
  const bool own_network = std::getenv("QV_REMOTE_TESTS_NETNS") != nullptr;
  struct Case {
    const char* leaving;
    const char* client;
    std::chrono::milliseconds within;
  };
  const Case cases[] = {{"closes", "127.0.5.1", 1s},
                        {"vanishes", "127.0.5.2", limits.stream_gone_after + 3s}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leaving);
    if (std::string_view(c.leaving) == "vanishes" && !own_network) {
      std::printf("no private network: a client gone from the network is not tried\n");
      continue;
    }
    Stream held;
    ASSERT_TRUE(qv::test::eventually(
        [&] { return (held = open_stream(port, c.client)).status == 200; }, 5s));
    ASSERT_EQ(held.connection->read_chunk(), "data: {}\n\n");
    EXPECT_EQ(open_stream(port, "127.0.5.9").status, 503) << "the place is not taken";
    if (std::string_view(c.leaving) == "closes") {
      held.connection.reset();
    } else {
      ASSERT_EQ(std::system(("ip rule add pref 100 lookup local && ip rule del pref 0 && "
                             "ip rule add pref 10 to " +
                             std::string(c.client) + " blackhole")
                                .c_str()),
                0);
    }
    const auto left = std::chrono::steady_clock::now();
    const bool back = qv::test::eventually(
        [&] {
          std::this_thread::sleep_for(50ms);
          return open_stream(port, "127.0.5.9").status == 200;
        },
        c.within);
    const auto waited = std::chrono::steady_clock::now() - left;
    if (std::string_view(c.leaving) == "vanishes") {
      EXPECT_EQ(std::system("ip rule del pref 10 && ip rule add pref 0 lookup local && "
                            "ip rule del pref 100"),
                0);
    }
    EXPECT_TRUE(back) << "the place of a client that " << c.leaving << " was still held after "
                      << c.within.count() << " ms";
    std::printf("a stream whose client %s gave its place back after %.1f s\n", c.leaving,
                std::chrono::duration<double>(waited).count());
  }
}

TEST(RemoteServer, WrongPasswordsShutOutTheirAddressOnlyAndARestartForgivesNothing) {
  ServerHarness server(ServerLimits{
      .password_guesses = {.free_failures = 3, .first_wait = 60s, .longest_wait = 120s}});
  ASSERT_TRUE(server.start());
  server.password->set("pw");
  const auto post = [&](const char* from, const std::string& password,
                        std::string_view body = R"({"type":"stop_all"})") {
    return request_from(from, server.port(), "POST", "/api/action",
                        {{"Content-Type", "application/json"}, {"X-Remote-Password", password}},
                        body);
  };
  for (int i = 0; i < 4; ++i) EXPECT_EQ(post("127.0.0.1", "guess").status, 401) << i;
  // Shut out: not even the right password is compared.
  const HttpReply shut = post("127.0.0.1", "pw");
  EXPECT_EQ(shut.status, 429);
  EXPECT_EQ(shut.header("retry-after"), "60");
  EXPECT_EQ(post("127.0.0.1", "guess").status, 429);
  EXPECT_EQ(post("127.0.0.1", "pw", "{").status, 400);  // the body is read first, as ever
  // Another address is not held up, and its own failures are its own.
  EXPECT_EQ(post("127.0.0.2", "pw").status, 204);
  EXPECT_EQ(post("127.0.0.2", "guess").status, 401);
  EXPECT_EQ(post("127.0.0.2", "pw").status, 204);
  ASSERT_TRUE(server.restart());
  EXPECT_EQ(post("127.0.0.1", "pw").status, 429);
  // Without a password there is nothing to guess.
  server.password->set("");
  EXPECT_EQ(post("127.0.0.1", "guess").status, 204);
  EXPECT_EQ(server.actions().size(), 3u);
}

// A guesser that rotates through more addresses than the server remembers
// (127.0.0.0/8 is all loopback in the tests' private network) still gets no
// more than the budget of all addresses compared; the remote keeps
// answering, an address that gave the right password before is let in
// during the attack, and a fresh one once it waits as told.
TEST(RemoteServer, GuessesFromThousandsOfAddressesAreBoundedTogether) {
  constexpr int kAddresses = 5000;
  const PasswordGuesses::Limits limits{};
  ServerHarness server(ServerLimits{.password_guesses = limits});
  ASSERT_TRUE(server.start());
  server.password->set("right");
  const std::uint16_t port = server.port();
  const auto post = [&](const std::string& from, const std::string& password) {
    return request_from(from.c_str(), port, "POST", "/api/action",
                        {{"Content-Type", "application/json"}, {"X-Remote-Password", password}},
                        R"({"type":"stop_all"})");
  };
  ASSERT_EQ(post("127.0.0.9", "right").status, 204);

  std::atomic<int> compared{0};
  std::atomic<int> held_off{0};
  std::atomic<int> unanswered{0};
  std::atomic<int> next{0};
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> guessers;
  for (int t = 0; t < 4; ++t) {
    guessers.emplace_back([&] {
      for (int i; (i = next.fetch_add(1)) < kAddresses;) {
        const std::string from =
            "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        const int status = post(from, "guess" + std::to_string(i)).status;
        if (status == 401)
          ++compared;
        else if (status == 429)
          ++held_off;
        else
          ++unanswered;
      }
    });
  }
  // Meanwhile the remote answers, and lets its operator in.
  while (next.load() < kAddresses / 2) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(request_from("127.0.0.10", port, "GET", "/api/state").status, 200);
  EXPECT_EQ(post("127.0.0.9", "right").status, 204);
  for (std::thread& g : guessers) g.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const auto budget = static_cast<int>(limits.all_failures_burst) +
                      static_cast<int>(seconds * 1000.0 / limits.all_refill.count()) + 1;
  EXPECT_LE(compared.load(), budget) << "in " << seconds << " s";
  EXPECT_EQ(compared + held_off, kAddresses);
  EXPECT_EQ(unanswered.load(), 0);
  std::printf("%d addresses in %.1f s: %d passwords compared (%.1f a second), %d held off\n",
              kAddresses, seconds, compared.load(), compared.load() / seconds, held_off.load());

  // A fresh address with the right password, waiting as it is told to.
  HttpReply fresh = post("127.200.0.1", "right");
  for (int tries = 0; fresh.status == 429 && tries < 3; ++tries) {
    std::this_thread::sleep_for(std::chrono::seconds(std::stoi(fresh.header("retry-after"))));
    fresh = post("127.200.0.1", "right");
  }
  EXPECT_EQ(fresh.status, 204);
}

// A device that gave the password keeps its place through its operator's
// typo while thousands of addresses guess, also across restarts of the
// server during the flood, and the flood's guesses stay bounded together.
TEST(RemoteServer, ALoggedInDeviceGetsInAfterATypoDuringAFloodAndRestarts) {
  const PasswordGuesses::Limits limits{};
  ServerHarness server(ServerLimits{.password_guesses = limits});
  ASSERT_TRUE(server.start());
  server.password->set("right");
  const auto post = [&](const std::string& from, const std::string& password) {
    return request_from(from.c_str(), server.port(), "POST", "/api/action",
                        {{"Content-Type", "application/json"}, {"X-Remote-Password", password}},
                        R"({"type":"stop_all"})");
  };
  const std::string device = "127.0.0.9";
  ASSERT_EQ(post(device, "right").status, 204);

  std::atomic<bool> flooding{true};
  std::atomic<int> compared{0};
  std::atomic<int> held_off{0};
  std::atomic<int> unanswered{0};  // while a restart has no listener
  std::atomic<int> next{0};
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> guessers;
  for (int t = 0; t < 4; ++t) {
    guessers.emplace_back([&] {
      while (flooding.load()) {
        const int i = next.fetch_add(1);
        const std::string from =
            "127.1." + std::to_string(i / 250 % 250) + "." + std::to_string(i % 250 + 1);
        const int status = post(from, "guess" + std::to_string(i)).status;
        compared += status == 401 ? 1 : 0;
        held_off += status == 429 ? 1 : 0;
        unanswered += status == 0 ? 1 : 0;
      }
    });
  }
  ASSERT_TRUE(qv::test::eventually([&] { return held_off.load() > 0; }, 10s))
      << "the flood never spent the budget";
  EXPECT_EQ(post(device, "wrong").status, 401);
  int tries = 0;
  int in = 0;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 10; ++i, ++tries) {
      in += post(device, "right").status == 204 ? 1 : 0;
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(server.restart());
  }
  flooding = false;
  for (std::thread& g : guessers) g.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(in, tries) << "the device was held off after its typo";
  const auto budget = static_cast<int>(limits.all_failures_burst) +
                      static_cast<int>(seconds * 1000.0 / limits.all_refill.count()) + 2;
  EXPECT_LE(compared.load(), budget) << "in " << seconds << " s";
  std::printf(
      "after one typo during a flood in %.1f s (%d guesses compared, %d held off, %d not "
      "answered during 3 restarts): the device got in %d of %d times\n",
      seconds, compared.load(), held_off.load(), unanswered.load(), in, tries);
}

// A request to a name that is not this machine's (a page elsewhere that
// points its own name at the show machine) is refused before anything is
// served; the machine's own names and addresses are served as ever.
TEST(RemoteServer, OnlyRequestsToThisMachinesOwnNamesAreServed) {
  // Addresses beside loopback's own, in the tests' private network (on the
  // host's network they are left out).
  const bool own_network = std::getenv("QV_REMOTE_TESTS_NETNS") != nullptr;
  if (own_network) {
    ASSERT_EQ(std::system("ip addr add 192.0.2.7/32 dev lo && "
                          "ip -6 addr add 2001:db8::7/128 dev lo"),
              0);
  }
  ServerHarness server;
  ASSERT_TRUE(server.start());
  const std::string port = std::to_string(server.port());
  const auto send = [&](const std::string& host_line, const std::string& target,
                        const std::string& origin = "") {
    const bool action = target.ends_with("/api/action");
    std::string text = (action ? "POST " : "GET ") + target + " HTTP/1.1\r\n" + host_line;
    if (!origin.empty()) text += "Origin: " + origin + "\r\n";
    if (action) {
      const std::string body = R"({"type":"play_cue","id":"c"})";
      text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
              "\r\n";
      text += "Connection: close\r\n\r\n" + body;
    } else {
      text += "Connection: close\r\n\r\n";
    }
    Connection c(server.port());
    if (!c.send(text)) return 0;
    return c.read_reply(false, 10s).status;
  };
  for (const std::string target : {"/api/action", "/api/state", "/api/events", "/", "/icon.png"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(send("Host: evil.example\r\n", target), 403);
    EXPECT_EQ(send("Host: evil.example:" + port + "\r\n", target), 403);
    EXPECT_EQ(send("", target), 403);  // no Host at all
  }
  // An absolute-form target names the host instead of the Host header.
  EXPECT_EQ(send("Host: 127.0.0.1\r\n", "http://evil.example:" + port + "/api/action"), 403);
  EXPECT_TRUE(server.actions().empty());

  std::vector<std::string> own = {"127.0.0.1:" + port,      "127.0.0.1",
                                  "[::1]:" + port,          "localhost:" + port,
                                  host_name() + ":" + port, host_name() + ".local"};
  if (own_network) {
    own.push_back("192.0.2.7:" + port);
    own.push_back("[2001:db8::7]:" + port);
  }
  for (const std::string& host : own) {
    EXPECT_EQ(send("Host: " + host + "\r\n", "/api/action"), 204) << host;
    EXPECT_EQ(send("Host: " + host + "\r\n", "/api/state"), 200) << host;
  }
  EXPECT_EQ(server.actions().size(), own.size());
  // An action from a page elsewhere, even sent to the right name, is not.
  const std::string host_line = "Host: 127.0.0.1:" + port + "\r\n";
  EXPECT_EQ(send(host_line, "/api/action", "http://evil.example:" + port), 403);
  EXPECT_EQ(send(host_line, "/api/action", "null"), 403);
  EXPECT_EQ(send(host_line, "/api/action", "http://127.0.0.1:" + port), 204);
  EXPECT_EQ(send(host_line, "/api/state", "http://evil.example"), 200);  // no action
  EXPECT_EQ(server.actions().size(), own.size() + 1);
}

}  // namespace
}  // namespace qv::remote::test
