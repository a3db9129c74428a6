/*
 * Checks the application's page host at two levels. The PageResponse tests call the response and
 * URI functions directly; the WebPage tests run a real WebKitGTK view in a shown window. There,
 * LoadedPage gathers what the page posts and counts lost pages, and a test learns of progress only
 * by pumping the main loop until a message, a count or a log entry appears. The display check
 * comes before LoadedPage in each of these tests, because constructing one already opens a window.
 */
#include "platform/shell/web_page.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/shell/display.h"
#include "platform/shell/page_response.h"
#include "platform/shell/window.h"
#include "ui/assets/urls.h"

namespace qv::platform::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::pump_for;
using testing::pump_until;

// A page in a shown window, with every message it posts.
struct LoadedPage {
  Window window{
      {.title = "Quorvelle - Page", .inner_size = {480, 320}, .min_size = {}, .position = {}}};
  // Declared before page, whose callbacks write to messages and lost: members are destroyed in
  // reverse order, so the page goes first.
  std::vector<json> messages;
  int lost = 0;
  WebPage page{{.on_message = [this](std::string_view m) { messages.push_back(json::parse(m)); },
                .on_page_lost = [this] { ++lost; }}};

  // Nothing is waited for here. The document loads while the test pumps, so a test waits for its
  // first "ready" message before using the page.
  LoadedPage() {
    window.set_content(page.widget());
    window.show();
    page.load();
  }

  // True for n or more. Messages are kept across reloads, so the count covers every document
  // loaded so far, and a false result for 2 means that no second one reported ready.
  bool ready_count(int n) const {
    int seen = 0;
    for (const json& m : messages) seen += m.value("type", "") == "ready";
    return seen >= n;
  }

  EvalResult eval(const std::string& script) {
    std::optional<EvalResult> result;
    // The answer holds the script's value as text, so 1 + 1 gives "2"; a script that throws gives
    // the error side instead.
    page.evaluate(script, [&](EvalResult r) { result = std::move(r); });
    EXPECT_TRUE(pump_until([&] { return result.has_value(); }));
    // Without an answer the expectation above has already failed the test; callers still get an
    // error value instead of reading an empty optional.
    return result.value_or(std::unexpected(std::string("no answer")));
  }

  // Posts the script's value on the page's channel and waits for it.
  json posted(const std::string& expression) {
    // Only messages from this index on are searched, so the reply to an earlier call is not taken
    // for this one. With just one "ready" stored, the search starts at index 1.
    std::size_t before = messages.size();
    // Promise.resolve accepts a plain value as well as a promise, so location.href and a fetch
    // chain both work. The value returns as a message, which is why eval's own result is dropped.
    eval("Promise.resolve(" + expression +
         ").then(v => window.webkit.messageHandlers.qv.postMessage(JSON.stringify({type: "
         "'test', value: v})));");
    EXPECT_TRUE(pump_until([&] {
      for (std::size_t i = before; i < messages.size(); ++i)
        if (messages[i].value("type", "") == "test") return true;
      return false;
    }));
    for (std::size_t i = before; i < messages.size(); ++i)
      if (messages[i].value("type", "") == "test") return messages[i]["value"];
    return nullptr;
  }
};

TEST(PageResponse, ServesAssetsImmutableAndUnknownPathsAs404) {
  PageResponse icon = page_response(PageDocument::webkit, ui::assets::kIconsPlusSvg);
  EXPECT_EQ(icon.status, 200);
  EXPECT_EQ(icon.content_type, "image/svg+xml");
  EXPECT_NE(icon.body.find("<svg"), std::string::npos);
  // A missing header gives an empty string, so the comparison fails with a readable message.
  auto header = [](const PageResponse& r, std::string_view name) {
    for (const auto& [n, v] : r.headers)
      if (n == name) return v;
    return std::string();
  };
  // 365 days of 86,400 seconds make 31,536,000.
  EXPECT_EQ(header(icon, "Cache-Control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(header(icon, "Content-Security-Policy"), kPageCsp);

  PageResponse missing = page_response(PageDocument::webkit, "/assets/icons/nothing.svg");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(header(missing, "Content-Security-Policy"), kPageCsp);

  // The query string must not keep "/" from being answered with the document.
  PageResponse document = page_response(PageDocument::socket, "/?token=abc");
  EXPECT_EQ(document.status, 200);
  EXPECT_NE(document.body.find(std::string(ui::assets::kPatcherJs)), std::string::npos);
  EXPECT_NE(header(document, "Content-Security-Policy").find("'unsafe-eval'"), std::string::npos);
}

TEST(PageResponse, FileUrisBecomePathsInOrderAndOthersAreLeftOut) {
  // Two of the six remain: %20 is decoded to a space, while other schemes, a file on another host
  // and a file URI without an absolute path are dropped.
  EXPECT_EQ(file_paths_from_uris({"file:///tmp/a%20b.wav", "http://example.com/x.wav",
                                  "file:///tmp/c.flac", "file://remote-host/d.wav", "file:bad",
                                  "qv-app://app/"}),
            (std::vector<std::string>{"/tmp/a b.wav", "/tmp/c.flac"}));
}

TEST(WebPage, LoadsFromTheAppSchemeWithTypesCspAnd404) {
  QV_REQUIRE_DISPLAY();
  LoadedPage p;
  ASSERT_TRUE(pump_until([&] { return p.ready_count(1); }));
  EXPECT_EQ(p.posted("location.href"), "qv-app://app/");
  json icon = p.posted("fetch('" + std::string(ui::assets::kIconsPlusSvg) +
                       "').then(r => [r.status, r.headers.get('content-type'), "
                       "r.headers.get('cache-control')])");
  EXPECT_EQ(icon, json({200, "image/svg+xml", "public, max-age=31536000, immutable"}));
  // fetch resolves for a 404 too, so the status can be read without a catch.
  EXPECT_EQ(p.posted("fetch('/assets/nothing.css').then(r => r.status)"), 404);
}

TEST(WebPage, InlineHandlersAreBlockedWhileEvaluatedScriptsRun) {
  QV_REQUIRE_DISPLAY();
  LoadedPage p;
  ASSERT_TRUE(pump_until([&] { return p.ready_count(1); }));
  // This evaluation itself runs although the policy allows no inline script.
  ASSERT_TRUE(p.eval(
      "document.body.innerHTML = '<img id=\"x\" onerror=\"document.body.dataset.ran = 1\">'; 1"));
  // A listener added after the inline handler hears the failed load after it.
  EXPECT_EQ(
      p.posted("new Promise(r => { const x = document.getElementById('x');"
               " x.addEventListener('error', () => r(document.body.dataset.ran || 'blocked'));"
               " x.src = 'x'; })"),
      "blocked");
  EXPECT_EQ(p.eval("1 + 1").value_or(""), "2");
  EXPECT_FALSE(p.eval("throw new Error('boom')").has_value());
}

TEST(WebPage, RefusesOtherSchemesAndNewWindows) {
  QV_REQUIRE_DISPLAY();
  log::Capture logs;
  LoadedPage p;
  ASSERT_TRUE(pump_until([&] { return p.ready_count(1); }));
  // A link the page follows, and a load asked of the view itself (WebKit
  // already blocks script navigations to port 9 before any policy).
  p.eval(
      "const a = document.createElement('a'); a.href = 'http://127.0.0.1:8080/'; "
      "document.body.append(a); a.click(); 1");
  webkit_web_view_load_uri(p.page.view(), "http://127.0.0.1:9/");
  ASSERT_TRUE(pump_until([&] { return logs.find("page navigation refused").size() >= 2; }));
  auto refused = logs.find("page navigation refused");
  EXPECT_EQ(refused[0].field("uri"), "http://127.0.0.1:8080/");
  EXPECT_EQ(refused[1].field("uri"), "http://127.0.0.1:9/");
  EXPECT_EQ(p.posted("window.open('qv-app://app/') === null"), true);
  // A navigation that must not happen cannot be waited for, so the loop runs a little longer
  // before the address and the "ready" count are checked.
  pump_for(300ms);
  EXPECT_EQ(p.posted("location.href"), "qv-app://app/");
  EXPECT_FALSE(p.ready_count(2));
}

TEST(WebPage, ATerminatedWebProcessIsLoggedAndTheDocumentReloaded) {
  QV_REQUIRE_DISPLAY();
  log::Capture logs;
  LoadedPage p;
  ASSERT_TRUE(pump_until([&] { return p.ready_count(1); }));
  p.page.terminate_web_process();
  // The second "ready" comes from the reloaded document, as the first is still stored.
  ASSERT_TRUE(pump_until([&] { return p.lost == 1 && p.ready_count(2); }));
  auto warned = logs.find("web process terminated");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, log::Level::warn);
  EXPECT_EQ(warned[0].field("reason"), "terminated by the application");
  EXPECT_EQ(p.eval("1 + 2").value_or(""), "3");
}

TEST(WebPage, StopsReloadingAfterThreeTerminationsInAMinute) {
  QV_REQUIRE_DISPLAY();
  log::Capture logs;
  LoadedPage p;
  // Each round waits for its own "ready" so that it ends a loaded page. The third loss is still
  // reported but brings no reload, so the count stays at 3.
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(pump_until([&] { return p.ready_count(i); }));
    p.page.terminate_web_process();
    ASSERT_TRUE(pump_until([&] { return p.lost == i; }));
  }
  pump_for(1s);
  EXPECT_FALSE(p.ready_count(4));
  auto stopped = logs.find("web process keeps terminating; page not reloaded");
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].level, log::Level::error);
}

}  // namespace
}  // namespace qv::platform::shell
