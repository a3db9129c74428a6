/*
 * Logs the text of an uncaught exception before the process dies. install_terminate_handler saves
 * the handler it replaces, and log_then_terminate hands over to that one once the log has been
 * flushed.
 */
#include "app/terminate_handler.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>

#include "platform/log.h"

namespace qv::app {
namespace {

std::terminate_handler g_previous = nullptr;

std::string current_exception_text() {
  std::exception_ptr current = std::current_exception();
  if (!current) return "terminate called without an active exception";
  try {
    // An exception_ptr cannot be inspected directly; rethrowing it lets the catch clauses sort it
    // by type.
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

[[noreturn]] void log_then_terminate() {
  // A throw from here would recurse into terminate; the previous handler
  // still runs whatever logging does.
  try {
    log::error("uncaught exception; terminating", {{"error", current_exception_text()}});
    log::flush_and_stop(std::chrono::seconds(1));
  } catch (...) {
  }
  if (g_previous != nullptr) g_previous();
  std::abort();
}

}  // namespace

void install_terminate_handler() {
  // A second installation would save log_then_terminate as its own predecessor, and it would then
  // call itself without end.
  if (g_previous != nullptr) return;
  g_previous = std::set_terminate(log_then_terminate);
}

}  // namespace qv::app
