// What the application store shares with the remote server thread, and how
// that thread is started. The server itself is plugged in through
// RemoteServer; it never touches the store, only these links.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "runtime/cancel.h"
#include "runtime/mpsc.h"
#include "runtime/thread.h"
#include "runtime/watch.h"
#include "state/comms_message.h"

namespace qv::state {

// The remote password. Written on the UI thread by set_remote_password, read
// by the server thread on every action request, so a change applies to the
// next request without a restart.
class PasswordCell {
 public:
  explicit PasswordCell(std::string password) : password_(std::move(password)) {}

  std::string get() const;         // any thread
  void set(std::string password);  // UI thread
  // Any thread. The empty password accepts every request, with or without
  // a header. Otherwise the offered header value must be present, hold only
  // visible ASCII and tabs, and equal the password byte for byte. The
  // comparison takes the same time wherever the texts differ, so an answer's
  // timing tells nothing about the password.
  bool accepts(std::optional<std::string_view> offered) const;

 private:
  mutable std::shared_mutex mutex_;
  std::string password_;
};

// Why a browser could never send `password` in the header that carries it
// with each action, or none when it can. A browser's request header holds
// only visible ASCII and spaces, and drops the spaces at either end: with
// any other password every action would be refused.
std::optional<std::string> remote_password_refusal(std::string_view password);

enum class DiscoveryStatus : std::uint8_t { off = 0, broadcasting = 1, failing = 2 };

// Shared with the discovery broadcast loop. Independent flags, no ordering
// between them is relied on, hence relaxed loads and stores.
struct DiscoveryState {
  std::atomic<bool> enabled{false};                           // UI thread writes
  std::atomic<DiscoveryStatus> status{DiscoveryStatus::off};  // the loop writes
  std::atomic<bool> restart{false};  // UI sets, the loop clears: re-create the socket
};

// Everything one server instance is handed.
struct ServerLinks {
  std::uint16_t port = 0;
  runtime::WatchReceiver<std::string> remote_state;  // the remote snapshot JSON
  runtime::Sender<comms::CommsMessage> comms;
  std::shared_ptr<PasswordCell> password;
  std::shared_ptr<DiscoveryState> discovery;
};

class RemoteServer {
 public:
  virtual ~RemoteServer() = default;
  // Runs on a thread of its own; returns when `stop` fires or the server
  // fails (for example when the port cannot be bound). A restart starts the
  // new server without waiting for the old thread, which may still hold the
  // same port for a moment: retry the bind for a short, bounded time before
  // giving up.
  virtual void serve(runtime::CancelToken stop, ServerLinks links) = 0;
};

struct ServerHandles {
  runtime::CancelToken token;  // cancelling it stops that server
  runtime::ThreadHandle thread;
};

// Starts `server` on a new thread with a clone of a new token; returns the
// token and the thread.
ServerHandles start_server(std::shared_ptr<RemoteServer> server, ServerLinks links);

}  // namespace qv::state
