/*
 * Hosts the page in a WebKit view and translates between WebKit's C callbacks and the WebPage
 * object. The view loads its document through a URI scheme that serve_scheme answers inside the
 * process, from one web context shared by all pages. Texts from the page arrive through the
 * content manager's message signal; scripts go out through evaluate, whose results return later on
 * a heap record. Signal handlers carry a bare page pointer and are disconnected in the destructor,
 * whereas pending evaluations check the shared alive_ flag instead.
 */
#include "platform/shell/web_page.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <utility>

#include "platform/log.h"
#include "platform/shell/page_response.h"

namespace qv::platform::shell {
namespace {

// The signal detail in "script-message-received::qv" has to match this name, or posted messages
// reach no handler.
constexpr const char* kHandlerName = "qv";
// allowed_navigation and kPageUri spell this scheme out themselves, so a change has to be made in
// all of them.
constexpr const char* kScheme = "qv-app";

void serve_scheme(WebKitURISchemeRequest* request, gpointer) {
  PageResponse r = page_response(PageDocument::webkit, webkit_uri_scheme_request_get_path(request));
  // Copies the body, so the stream does not depend on `r`, which ends with this function.
  GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
  for (const auto& [name, value] : r.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Drops this function's own references; the request and the response hold theirs for as long as
  // they still read.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The process's one web context, with the qv-app:// scheme.
WebKitWebContext* web_context() {
  // Built on the first call and never released, so it lasts as long as the process. The scheme is
  // registered here once, before any view can load from it.
  static WebKitWebContext* context = [] {
    WebKitWebContext* c = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(c, kScheme, serve_scheme, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(c);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    return c;
  }();
  return context;
}

const char* termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "terminated by the application";
  }
  // The switch has no default, so a reason it does not list ends up here.
  return "unknown";
}

// The test includes "://", so a longer scheme that merely starts with the same letters does not
// pass. A null URI and "about:blank" are refused too.
bool allowed_navigation(const char* uri) {
  return uri != nullptr && g_str_has_prefix(uri, "qv-app://") != FALSE;
}

}  // namespace

// The handlers get the page as `self`, the pointer given at connect time. Being nested, they can
// reach its private members.
struct WebPage::Signals {
  static void message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    auto* page = static_cast<WebPage*>(self);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) {
      log::debug("page message dropped: not a text");
      return;
    }
    gchar* text = jsc_value_to_string(value);
    // The callback gets a view of `text`, which is freed right after it returns, so it has to copy
    // whatever it keeps.
    if (page->callbacks_.on_message) page->callbacks_.on_message(text);
    g_free(text);
  }

  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer) {
    // A response decision is a different object type, so it must leave before the navigation cast
    // below. FALSE hands the decision to WebKit's default handling; TRUE means it was settled
    // here.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Comes before the scheme test because a new window is refused even for the page's own scheme.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      log::warn("page navigation refused",
                {{"uri", uri != nullptr ? uri : ""}, {"kind", "new window"}});
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (!allowed_navigation(uri)) {
      log::warn("page navigation refused",
                {{"uri", uri != nullptr ? uri : ""}, {"kind", "navigation"}});
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  static gboolean context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                               gpointer) {
    // TRUE tells WebKit the signal was handled, so no menu opens.
    return TRUE;
  }

  static void terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    static_cast<WebPage*>(self)->crashed(reason);
  }

  // Connected before WebKit's own handler, so the paths are known before the
  // page sees the drop.
  static void drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint,
                        guint, gpointer self) {
    gchar** uris = gtk_selection_data_get_uris(data);
    // Null when the dragged data holds no URI list, as with plain text.
    if (uris == nullptr) return;
    std::vector<std::string> list;
    for (gchar** u = uris; *u != nullptr; ++u) list.emplace_back(*u);
    g_strfreev(uris);
    static_cast<WebPage*>(self)->dropped_paths_ = file_paths_from_uris(list);
  }
};

std::vector<std::string> file_paths_from_uris(const std::vector<std::string>& uris) {
  std::vector<std::string> paths;
  for (const std::string& uri : uris) {
    if (!g_str_has_prefix(uri.c_str(), "file:")) continue;
    gchar* host = nullptr;
    // Also undoes percent-escapes, so a name written "a%20b" becomes "a b". A malformed URI gives
    // null and is skipped below; g_free accepts null, so both results are freed either way.
    gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
    // A file on another host has no local path.
    bool local = host == nullptr || g_strcmp0(host, "localhost") == 0;
    if (path != nullptr && local) paths.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  return paths;
}

WebPage::WebPage(Callbacks callbacks) : callbacks_(std::move(callbacks)) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string patcher(patcher_source());
  // Runs in the top frame only, before the document's own scripts, and in the world where the
  // message handler is registered.
  WebKitUserScript* script = webkit_user_script_new_for_world(
      patcher.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAppWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // Connected before the handler is registered, so no message can arrive while nobody listens.
  g_signal_connect(content, "script-message-received::qv", G_CALLBACK(Signals::message), this);
  webkit_user_content_manager_register_script_message_handler_in_world(content, kHandlerName,
                                                                       kAppWorld);

  // Both properties can be set only at construction, hence g_object_new with the properties
  // listed.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(),
                                       "user-content-manager", content, nullptr));
  // A new widget's reference is floating; sinking it makes it this object's own, which the
  // destructor gives back. The view therefore survives being taken out of its container.
  g_object_ref_sink(view_);
  g_object_unref(content);

  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif

  g_signal_connect(view_, "decide-policy", G_CALLBACK(Signals::decide_policy), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(Signals::context_menu), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(Signals::terminated), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(Signals::drag_data), this);
}

// Clears the flag first, so evaluations that finish later skip their callbacks. The handlers are
// then disconnected from both objects, since either may outlive this page if something else holds
// a reference. Last, the view leaves its container, which holds a reference of its own and would
// otherwise keep showing it.
WebPage::~WebPage() {
  *alive_ = false;
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
  g_signal_handlers_disconnect_by_data(content, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view_));
  if (parent != nullptr) gtk_container_remove(GTK_CONTAINER(parent), GTK_WIDGET(view_));
  g_object_unref(view_);
}

GtkWidget* WebPage::widget() const {
  return GTK_WIDGET(view_);
}

void WebPage::load() {
  webkit_web_view_load_uri(view_, kPageUri);
}

void WebPage::evaluate(const std::string& script, std::function<void(EvalResult)> done) {
  struct Pending {
    std::shared_ptr<bool> alive;
    std::function<void(EvalResult)> done;
  };
  // The C callback takes a single pointer, so the flag and the function travel together in one
  // heap record that the callback frees.
  auto* pending = new Pending{alive_, std::move(done)};
  webkit_web_view_evaluate_javascript(
      view_, script.data(), static_cast<gssize>(script.size()), kAppWorld, "qv-app://app/eval",
      nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes ownership back at once, so every return below frees the record.
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        GError* error = nullptr;
        // Called even if the page is gone, because the value or error it hands over has to be
        // released.
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!*p->alive || !p->done) {
          if (error != nullptr) g_error_free(error);
          if (value != nullptr) g_object_unref(value);
          return;
        }
        if (value == nullptr) {
          std::string message = error != nullptr ? error->message : "evaluation failed";
          if (error != nullptr) g_error_free(error);
          p->done(std::unexpected(std::move(message)));
          return;
        }
        // Stays "null" for undefined, and also when the value has no JSON form and the conversion
        // returns no text.
        std::string json = "null";
        if (!jsc_value_is_undefined(value)) {
          gchar* text = jsc_value_to_json(value, 0);
          if (text != nullptr) {
            json = text;
            g_free(text);
          }
        }
        g_object_unref(value);
        p->done(std::move(json));
      },
      pending);
}

std::vector<std::string> WebPage::take_dropped_paths() {
  // Leaves the member empty, so a second call for the same drop returns nothing.
  return std::exchange(dropped_paths_, {});
}

void WebPage::terminate_web_process() {
  webkit_web_view_terminate_web_process(view_);
}

void WebPage::execute_editing_command(const char* command) {
  webkit_web_view_execute_editing_command(view_, command);
}

void WebPage::crashed(int reason) {
  log::warn(
      "web process terminated",
      {{"reason", termination_reason(static_cast<WebKitWebProcessTerminationReason>(reason))}});
  // Times are appended in order from a clock that never goes back, so the oldest is in front and
  // expired ones can be dropped from there. With 3 crashes in 60 seconds as the limit, crashes at
  // 0, 20 and 50 stop the reloads; at 0, 20 and 70 the first has expired, two remain and the page
  // reloads.
  auto now = std::chrono::steady_clock::now();
  while (!crashes_.empty() && now - crashes_.front() > kCrashWindow) crashes_.pop_front();
  crashes_.push_back(now);
  // They came from a drop on the page that just died, so the reloaded one must not receive them.
  dropped_paths_.clear();
  if (crashes_.size() >= static_cast<std::size_t>(kMaxCrashes)) {
    log::error("web process keeps terminating; page not reloaded",
               {{"crashes", static_cast<int>(crashes_.size())},
                {"seconds", static_cast<int>(kCrashWindow.count())}});
    // The owner hears of the loss in this case too, although no new page follows.
    if (callbacks_.on_page_lost) callbacks_.on_page_lost();
    return;
  }
  // Told before the reload starts, so the owner can discard the old page's state first. The
  // callback must not destroy this object, because view_ is used right after it.
  if (callbacks_.on_page_lost) callbacks_.on_page_lost();
  webkit_web_view_reload(view_);
}

}  // namespace qv::platform::shell
