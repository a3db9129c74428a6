// One window's page in a WebKitWebView: the document from qv-app://, the
// patcher injected at document start, and the isolated script world in which
// the patcher and every script the application evaluates run. That world is
// the only one where the "qv" message handler exists, so the page's own
// scripts cannot post to the application.
//
//   WebPage page({.on_message = route, .on_page_lost = remount});
//   window.set_content(page.widget());
//   page.load();
//   page.evaluate("return 1 + 1;", [](EvalResult r) { ... });   // r: "2"
//
// Navigation stays on qv-app://: other schemes and new windows are refused
// and logged; WebKit's context menu and scripted window opening are off.
// A crashed web process is logged, reloaded and reported through on_page_lost;
// after kMaxCrashes in kCrashWindow it stays down and logs an error.
// UI thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace qv::platform::shell {

inline constexpr const char* kAppWorld = "quorvelle";
inline constexpr const char* kPageUri = "qv-app://app/";
inline constexpr int kMaxCrashes = 3;
inline constexpr std::chrono::seconds kCrashWindow{60};

// The completion value of an evaluated script as JSON text ("null" for
// undefined), or the script's error message.
using EvalResult = std::expected<std::string, std::string>;

class WebPage {
 public:
  struct Callbacks {
    // Every text the page posts, in the order it posted them.
    std::function<void(std::string_view message)> on_message;
    // The web process died and the page is loading again: everything the
    // page held is gone.
    std::function<void()> on_page_lost;
  };

  explicit WebPage(Callbacks callbacks);
  ~WebPage();
  WebPage(const WebPage&) = delete;
  WebPage& operator=(const WebPage&) = delete;

  GtkWidget* widget() const;
  WebKitWebView* view() const { return view_; }

  void load();
  // Runs `script` in the application's world. `done` (optional) gets the
  // result; it is not called once the page is destroyed.
  void evaluate(const std::string& script, std::function<void(EvalResult)> done = nullptr);
  // Native paths of the files in the last drop that reached this view, in
  // drop order; emptied by the call.
  std::vector<std::string> take_dropped_paths();
  void terminate_web_process();  // tests: as a crash would

  // Edit menu actions on this page ("Copy", "Paste", "SelectAll", ...).
  void execute_editing_command(const char* command);

 private:
  struct Signals;
  void crashed(int reason);

  Callbacks callbacks_;
  WebKitWebView* view_ = nullptr;
  std::vector<std::string> dropped_paths_;
  std::deque<std::chrono::steady_clock::time_point> crashes_;
  // Shared with pending evaluation callbacks, which outlive the page.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// `file://` entries of a text/uri-list drop as native paths, in order;
// other and malformed URIs are left out.
std::vector<std::string> file_paths_from_uris(const std::vector<std::string>& uris);

}  // namespace qv::platform::shell
