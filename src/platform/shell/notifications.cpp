/*
 * Sends a desktop notification in two asynchronous steps, first getting the session bus, then
 * calling Notify on it. One heap-allocated Call carries the text and the callback through both
 * steps, and each GIO callback takes ownership on entry, so it is freed on success and failure
 * alike. Whichever step ends the chain reports through finish.
 */
#include "platform/shell/notifications.h"

#include <gio/gio.h>

#include <memory>
#include <utility>

namespace qv::platform::shell {
namespace {

struct Call {
  std::string body;
  NotifyDone done;

  // Takes ownership of error and frees it after copying the message; null means success and
  // reports an empty optional.
  void finish(GError* error) {
    std::optional<std::string> text;
    if (error != nullptr) {
      text = error->message;
      g_error_free(error);
    }
    if (done) done(std::move(text));
  }
};

void notified(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) g_variant_unref(reply);
  call->finish(error);
}

void connected(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (bus == nullptr) {
    call->finish(error);
    return;
  }
  gchar* escaped = g_markup_escape_text(call->body.c_str(), -1);
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  GVariant* args = g_variant_new("(susssasa{sv}i)", kNotificationTitle, 0u, "", kNotificationTitle,
                                 escaped, &actions, &hints, -1);
  // Building the variant copied the string and consumed both builders, so only this buffer is left
  // to free.
  g_free(escaped);
  // Waits at most 5000 ms for the reply. The call takes the floating args, and release hands the
  // Call on to notified.
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify", args, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, notified, call.release());
  g_object_unref(bus);
}

}  // namespace

void DbusNotifications::notify(std::string body, NotifyDone done) {
  auto* call = new Call{std::move(body), std::move(done)};
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, connected, call);
}

}  // namespace qv::platform::shell
