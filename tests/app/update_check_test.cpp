#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "app/update/release_crypto.h"
#include "app/update/update_flow.h"
#include "app/update/update_install.h"
#include "eventually.h"
#include "platform/log.h"
#include "real_component.h"
#include "release_server.h"
#include "release_signing.h"
#include "runtime/task.h"

namespace qv::app::update {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLatest = "/api/update/latest?platform=linux";
// The release time the fixture claims for the running program. An offer of kRelease counts as up
// to date, kRelease + 1 as newer.
constexpr std::uint64_t kRelease = 1787761718;

// A complete, well-formed answer whose digest belongs to no real file. The tests that use it
// decline the offer, get none, or replace the install step.
std::string release_json(std::uint64_t epoch, const std::string& notes = "- one\n- two") {
  nlohmann::json j = {{"version_epoch", epoch},
                      {"version_display", "2026.09.01-1200"},
                      {"filename", "q.tar.gz"},
                      {"size", 10},
                      {"sha256", std::string(64, 'a')},
                      {"signature", "c2ln"},
                      {"notes", notes}};
  return j.dump();
}

// Environment value for one test.
class ServerBase {
 public:
  // The old value is copied at once, because the pointer from getenv may no longer hold after
  // setenv.
  explicit ServerBase(const std::string& value) {
    if (const char* old = std::getenv("QUORVELLE_SERVER_URL")) old_ = old;
    setenv("QUORVELLE_SERVER_URL", value.c_str(), 1);
  }
  ~ServerBase() {
    if (old_) {
      setenv("QUORVELLE_SERVER_URL", old_->c_str(), 1);
    } else {
      unsetenv("QUORVELLE_SERVER_URL");
    }
  }

 private:
  // Empty means the variable was not set, which the destructor restores by unsetting it; a
  // variable set to an empty string is kept apart from that.
  std::optional<std::string> old_;
};

// Holds everything a check needs on the test's own thread. Nothing runs on ui_ unless a test polls
// it, so the view can be examined between steps without locking.
class UpdateCheck : public ::testing::Test {
 protected:
  // One server for the suite: starting Python is most of a test's time.
  static void SetUpTestSuite() { shared_server_ = std::make_unique<test::ReleaseServer>(); }
  static void TearDownTestSuite() { shared_server_.reset(); }
  void SetUp() override {
    QV_REQUIRE_REAL(server_.ready(), "the stand-in release service (python3) did not start");
  }

  // Builds fresh links for each check, so a test may change its copy before use. They point into
  // the fixture (ui_, pool_, packaged_) and must not outlive it. packaged_ is read when the
  // function is called, not when the links are built.
  std::shared_ptr<UpdateLinks> links(HttpLimits limits = {}) {
    return std::make_shared<UpdateLinks>(UpdateLinks{
        .ui = ui_.get_executor(),
        .pool = &pool_,
        .version_text = "2026.08.26-1828",
        .release_time = kRelease,
        .check_limits = std::move(limits),
        .service_url = server_url,
        .save_first = {},
        .packaged_install = [this] { return packaged_; },
        .install = {},
    });
  }
  // Runs one check to its end on this thread's executor.
  void check(std::shared_ptr<const UpdateLinks> l, CheckKind kind) {
    // The task ends once the outcome is on show; it does not wait for the user's answer. Tests
    // therefore emit the answer after check() returns and poll again to have it handled.
    auto task = runtime::spawn(ui_.get_executor(), [this, l, kind](std::stop_token) {
      return check_for_updates(l, alerts_, kind);
    });
    ASSERT_TRUE(test::eventually([&] {
      // An io_context that ran out of work is stopped, and poll() would then return without
      // running anything. The restart lets handlers posted since then, such as results from the
      // pool, run.
      ui_.restart();
      ui_.poll();
      return task.is_finished();
    }));
  }
  // One round of the handlers that are ready now. Work that passes through the pool or posts again
  // from another thread may need more rounds, so such callers repeat it.
  void settle() {
    ui_.restart();
    ui_.poll();
  }
  const state::AlertView& view() const { return alerts_->view.peek(); }

  // Created before the first fixture object of the suite, which lets each fixture bind server_ to
  // it. Routes and the request log thus carry over from one test to the next.
  static inline std::unique_ptr<test::ReleaseServer> shared_server_;
  test::ReleaseServer& server_ = *shared_server_;
  // Declared before the pool and the alert store: the store takes its executor at construction,
  // and members are destroyed in reverse order.
  runtime::asio::io_context ui_;
  runtime::BlockingPool pool_{1};
  std::shared_ptr<state::AlertStore> alerts_ =
      std::make_shared<state::AlertStore>(ui_.get_executor());
  bool packaged_ = false;
};

TEST_F(UpdateCheck, ManualCheckReportsEveryOutcome) {
  ServerBase base(server_.base());
  struct Case {
    int status;
    std::string body;
    std::string title;
    std::string content_part;
  };
  // Messages are compared by their start only, as some end in parser detail. The last body is 64 *
  // 1024 + 1 = 65537 spaces, one byte above the limit, and must be reported as too large and not
  // as bad JSON.
  const Case cases[] = {
      {200, release_json(kRelease), "Up to date",
       "Quorvelle 2026.08.26-1828 is the latest version."},
      {500, "boom", "Update",
       "Update check failed: HTTP status 500 for url (" + server_.base() + kLatest + ")"},
      {404, "", "Update", "Update check failed: HTTP status 404"},
      {200, "{not json", "Update", "Update check failed: error decoding response body: "},
      {200, R"({"version_epoch": 1, "version_epoch": 2})", "Update",
       "Update check failed: error decoding response body: duplicate field `version_epoch`"},
      {200, R"({"version_epoch": -5})", "Update",
       "Update check failed: error decoding response body: invalid type for `version_epoch`"},
      {200, std::string(64 * 1024 + 1, ' '), "Update",
       "Update check failed: response body larger than 65536 bytes"},
  };
  for (const auto& c : cases) {
    server_.route(kLatest, c.status, c.body);
    check(links(), CheckKind::manual);
    EXPECT_TRUE(view().visible);
    EXPECT_EQ(view().title, c.title);
    ASSERT_TRUE(view().content);
    EXPECT_TRUE(view().content->starts_with(c.content_part)) << *view().content;
    EXPECT_EQ(view().yes, "OK");
    EXPECT_EQ(view().no, std::nullopt);
    EXPECT_FALSE(view().cancel);
    // Answers the dialog so that the next case does not start with this one still waiting.
    alerts_->emit(state::AlertResult::Yes);
    settle();
  }
}

TEST_F(UpdateCheck, FailuresOfTheTransferAreReportedToo) {
  {
    // Nothing is expected to listen on this port, so the connection itself fails. The inner scope
    // ends before the second half sets the address of the real server.
    ServerBase closed("http://127.0.0.1:9");
    check(links(), CheckKind::manual);
    ASSERT_TRUE(view().content);
    EXPECT_TRUE(view().content->starts_with(
        "Update check failed: error sending request for url (http://127.0.0.1:9/api/update/"))
        << *view().content;
  }
  ServerBase base(server_.base());
  // The answer is held back well past the 500 ms total given to the check, so the limit ends the
  // request. The body would otherwise have been a valid newer release.
  server_.route(kLatest, 200, release_json(kRelease + 1), 3.0);
  check(links({.total = 500ms}), CheckKind::manual);
  ASSERT_TRUE(view().content);
  EXPECT_NE(view().content->find("timed out"), std::string::npos) << *view().content;
}

TEST_F(UpdateCheck, AutomaticCheckOnlyLogsFailuresAndSaysNothingWhenUpToDate) {
  ServerBase base(server_.base());
  log::Capture capture;
  server_.route(kLatest, 500, "");
  check(links(), CheckKind::automatic);
  EXPECT_FALSE(view().visible);
  server_.route(kLatest, 200, release_json(kRelease));
  check(links(), CheckKind::automatic);
  EXPECT_FALSE(view().visible);
  int lines = 0;
  // Exactly one line for two checks: the failed one logs at info level, and the up-to-date one
  // must not add a failure.
  for (const auto& r : capture.records()) {
    if (r.message.starts_with("update check failed: HTTP status 500")) {
      EXPECT_EQ(r.level, log::Level::info);
      ++lines;
    }
  }
  EXPECT_EQ(lines, 1);
}

TEST_F(UpdateCheck, OffersANewerReleaseWithItsNotesAndTheBaseIsUsedAsGiven) {
  // With the added slash the request path becomes //api/update/latest, which shows that the base
  // is joined without trimming.
  ServerBase base(server_.base() + "/");
  // The server folds the leading "//" of the path it routes; its request
  // log keeps the line as sent.
  server_.route(kLatest, 200, release_json(kRelease + 1, "## Fixes\n- a & b"));
  for (auto kind : {CheckKind::automatic, CheckKind::manual}) {
    check(links(), kind);
    EXPECT_TRUE(view().visible);
    EXPECT_EQ(view().title, "Update available: 2026.09.01-1200");
    EXPECT_EQ(view().content_html,
              "<h2>Fixes</h2><ul><li>a &amp; b</li></ul>"
              "<p>The app will restart to apply the update.</p>");
    EXPECT_EQ(view().yes, "Update");
    EXPECT_EQ(view().yes_variant, state::AlertButtonVariant::Submit);
    EXPECT_EQ(view().no, "Later");
    EXPECT_FALSE(view().cancel);
    alerts_->emit(state::AlertResult::No);
    settle();
    EXPECT_FALSE(view().visible) << "Later ends the offer";
  }
  // The log covers the whole suite, but no other test uses a base that ends in a slash, so a match
  // can only come from here.
  EXPECT_NE(server_.requests().find("GET //api/update/latest?platform=linux HTTP/1.1"),
            std::string::npos)
      << server_.requests();
}

TEST_F(UpdateCheck, APackagedInstallIsOnlyToldAboutTheRelease) {
  ServerBase base(server_.base());
  // The release is the same kind of newer one as above; only this flag turns the offer into a
  // notice with a single OK and no way to start the install.
  packaged_ = true;
  server_.route(kLatest, 200, release_json(kRelease + 1, "Notes"));
  check(links(), CheckKind::automatic);
  EXPECT_EQ(view().title, "Update available: 2026.09.01-1200");
  EXPECT_EQ(view().content_html,
            "<p>Notes</p><p>A newer version 2026.09.01-1200 is available; update it with your "
            "package manager.</p>");
  EXPECT_EQ(view().yes, "OK");
  EXPECT_EQ(view().no, std::nullopt);
}

TEST_F(UpdateCheck, AcceptingShowsTheBusyDialogAndAFailureReplacesIt) {
  ServerBase base(server_.base());
  server_.route(kLatest, 200, release_json(kRelease + 1));
  auto l = links();
  std::optional<state::AlertView> busy;
  // Copies the view at the moment the install starts, since the failure dialog replaces it soon
  // after. The captures live in the closure and not in the coroutine frame, so the closure held by
  // l must outlive the coroutine.
  l->install = [this, &busy](UpdateInfo info) -> runtime::Task<std::expected<void, std::string>> {
    busy = view();
    EXPECT_EQ(info.version_display, "2026.09.01-1200");
    co_return std::unexpected(std::string("update checksum mismatch"));
  };
  log::Capture capture;
  check(l, CheckKind::manual);
  alerts_->emit(state::AlertResult::Yes);
  // The busy title begins with "Updating to", so an exact "Update" marks the failure dialog.
  ASSERT_TRUE(test::eventually([&] {
    settle();
    return view().title == "Update";
  }));
  ASSERT_TRUE(busy);
  EXPECT_TRUE(busy->busy);
  EXPECT_EQ(busy->title, "Updating to 2026.09.01-1200…");
  EXPECT_EQ(busy->content, "Downloading and installing the update.");
  EXPECT_EQ(busy->cancel_flag, nullptr) << "the download cannot be cancelled";
  EXPECT_FALSE(view().busy);
  EXPECT_EQ(view().content, "Update failed: update checksum mismatch");
  EXPECT_EQ(view().yes, "OK");
  bool logged = false;
  // A failed install is logged as an error, unlike a failed check, which the automatic test
  // expects at info level.
  for (const auto& r : capture.records()) {
    logged |=
        r.level == log::Level::error && r.message == "update failed: update checksum mismatch";
  }
  EXPECT_TRUE(logged);
}

// A build without a release service asks no one: the manual check says
// where its updates come from, the automatic one stays silent.
TEST_F(UpdateCheck, WithoutAServiceAddressNothingIsAsked) {
  ServerBase base(server_.base());
  // The log already holds requests of earlier tests, so its size is compared before and after. A
  // log that does not exist yet reads as empty and gives 0.
  const std::size_t before = server_.requests().size();
  auto l = links();
  l->service_url = [] { return std::string(); };
  log::Capture capture;
  // The automatic check goes first, while no dialog has been shown; after the manual one a visible
  // view would prove nothing.
  check(l, CheckKind::automatic);
  EXPECT_FALSE(view().visible);
  check(l, CheckKind::manual);
  EXPECT_TRUE(view().visible);
  EXPECT_EQ(view().title, "Check for Updates");
  EXPECT_EQ(view().content, kNoUpdateServiceText);
  EXPECT_EQ(view().yes, "OK");
  EXPECT_EQ(server_.requests().size(), before);
  for (const auto& r : capture.records()) EXPECT_NE(r.level, log::Level::error) << r.message;
}

// Accepting asks about the show's changes before anything is downloaded:
// Cancel keeps everything as it is, a save or a "No" goes on.
TEST_F(UpdateCheck, AcceptingAsksToSaveFirstAndCancelStopsTheUpdate) {
  ServerBase base(server_.base());
  server_.route(kLatest, 200, release_json(kRelease + 1));
  for (bool go_on : {false, true}) {
    auto l = links();
    int installs = 0;
    int asked = 0;
    // The update goes on only if this hook runs the continuation it is given. Leaving it alone
    // plays the user's Cancel, spawning it plays a save or a "No". The count inside shows that no
    // install began before the question.
    l->save_first = [&](std::shared_ptr<state::AlertStore>,
                        std::function<runtime::Task<void>()> then) {
      ++asked;
      EXPECT_EQ(installs, 0);
      if (go_on) runtime::spawn(ui_.get_executor(), [then](std::stop_token) { return then(); });
    };
    l->install = [&](UpdateInfo) -> runtime::Task<std::expected<void, std::string>> {
      ++installs;
      co_return std::unexpected(std::string("stopped here"));
    };
    check(l, CheckKind::manual);
    alerts_->emit(state::AlertResult::Yes);
    // In the Cancel round there is no event to wait for, so a fixed number of rounds gives a wrong
    // install the chance to start.
    for (int i = 0; i < 20; ++i) settle();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(installs, go_on ? 1 : 0);
    // Clears what the round left on screen, such as the failure dialog of the second one, before
    // the next check.
    alerts_->hide();
  }
}

// The whole accept path over the real download: a release whose bytes do
// not match its digest ends in the dialog, and the install is untouched.
TEST_F(UpdateCheck, ATamperedReleaseEndsInUpdateFailedWithTheInstallUntouched) {
  namespace fs = std::filesystem;
  ServerBase base(server_.base());
  // The signer's key and message files go into this folder itself and the fake install into inst,
  // so the listing at the end sees only what the installer touched.
  const auto dir = fs::path(::testing::TempDir()) / ("qv-accept-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "inst" / "quorvelle" / "bin");
  const auto program = dir / "inst" / "quorvelle" / "bin" / "quorvelle";
  std::ofstream(program) << "old";
  test::ReleaseSigner signer(dir);
  QV_REQUIRE_REAL(signer.ready(), "openssl could not make an Ed25519 key");
  // "tampered" is 8 bytes long, the size the offer states, so the length does not give it away.
  // The digest is that of "genuine" and its signature is valid, which leaves the checksum as the
  // one thing that does not match.
  std::ofstream(server_.root() / "tampered.tar.gz") << "tampered";
  const std::string genuine = "genuine";
  Sha256 digest{};
  {
    std::ofstream(dir / "genuine") << genuine;
    digest = *sha256_file(dir / "genuine");
  }
  nlohmann::json offer = {
      {"version_epoch", kRelease + 1}, {"version_display", "2026.09.01-1200"},
      {"filename", "tampered.tar.gz"}, {"size", 8},
      {"sha256", hex(digest)},         {"signature", signer.sign_openssl(digest)}};
  server_.route(kLatest, 200, offer.dump());
  server_.route_file("/api/download/linux/2026.09.01-1200/tampered.tar.gz", "tampered.tar.gz");
  auto l = links();
  // The key is copied into the closure. The program hook directs the installer to the fake tree in
  // place of the running test binary.
  l->install = [this, key = signer.public_b64(), program](UpdateInfo info) {
    InstallOptions options;
    options.download.public_key = key;
    options.program = [program]() -> std::expected<fs::path, std::string> { return program; };
    return download_and_install(pool_, std::move(info), std::move(options));
  };
  check(l, CheckKind::automatic);
  // Stops here unless the offer itself is showing, since the Yes below would otherwise answer some
  // other dialog.
  ASSERT_EQ(view().yes, "Update");
  alerts_->emit(state::AlertResult::Yes);
  ASSERT_TRUE(test::eventually([&] {
    settle();
    return view().title == "Update";
  }));
  EXPECT_EQ(view().content, "Update failed: update checksum mismatch");
  std::ifstream in(program);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
  std::vector<std::string> beside;
  // A staging folder or backup left next to the program's folder would appear as a second name.
  for (const auto& e : fs::directory_iterator(dir / "inst")) beside.push_back(e.path().filename());
  EXPECT_EQ(beside, std::vector<std::string>{"quorvelle"});
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qv::app::update
