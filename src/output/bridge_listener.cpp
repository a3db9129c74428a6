#include "output/bridge_listener.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <vector>

#include "model/ids.h"
#include "platform/log.h"
#include "runtime/cloexec_socket.h"

namespace qv::output {

namespace {

namespace asio = runtime::asio;
using ErrorCode = boost::system::error_code;

// A datagram longer than this arrives cut and then fails to decode.
constexpr std::size_t kAnnouncementBytes = 2048;
// Receive errors in a row before each further pass waits a little, so a
// socket that keeps failing does not spin the UI thread.
constexpr int kErrorsBeforeBackOff = 3;
constexpr auto kBackOff = std::chrono::milliseconds(100);
// Datagrams a pass takes in at most. A pass publishes the device list and
// wakes the reconcile once for all it read: a flood of made-up ids costs a
// publish per pass, not per id, which on a busy machine kept a live
// instance's Announces waiting behind the flood for seconds. An Announce
// already waiting is taken in before the sweep judges its instance silent.
constexpr std::size_t kDatagramsPerPass = 256;

struct Received {
  std::size_t bytes = 0;
  udp::endpoint from;
  ErrorCode error;
};

// One datagram, or an error (operation_aborted after `wait` or on stop).
runtime::Task<Received> receive_within(const std::shared_ptr<udp::socket>& socket,
                                       std::vector<std::uint8_t>& buffer,
                                       std::chrono::milliseconds wait) {
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  timer.async_wait([weak = std::weak_ptr<udp::socket>(socket)](const ErrorCode& ec) {
    if (ec) return;
    if (auto s = weak.lock()) {
      ErrorCode ignored;
      s->cancel(ignored);
    }
  });
  Received r;
  auto receiving = socket->async_receive_from(asio::buffer(buffer), r.from,
                                              asio::redirect_error(asio::use_awaitable, r.error));
  r.bytes = co_await std::move(receiving);
  timer.cancel();
  co_return r;
}

runtime::Task<void> pause(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  ErrorCode ignored;
  auto waiting = timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  co_await std::move(waiting);
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point of the UTF-8 sequence at `at`, and its length; a broken
// sequence counts as one byte that is not white space.
std::pair<char32_t, std::size_t> code_point_at(std::string_view s, std::size_t at) {
  const auto lead = static_cast<unsigned char>(s[at]);
  std::size_t length = lead < 0x80           ? 1
                       : (lead >> 5) == 0x6  ? 2
                       : (lead >> 4) == 0xE  ? 3
                       : (lead >> 3) == 0x1E ? 4
                                             : 0;
  if (length == 0 || at + length > s.size()) return {0xFFFD, 1};
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(s[at + i]);
    if ((next & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (next & 0x3F);
  }
  return {c, length};
}

std::string_view trim_white_space(std::string_view s) {
  for (;;) {
    if (s.empty()) return s;
    const auto [c, length] = code_point_at(s, 0);
    if (!is_white_space(c)) break;
    s.remove_prefix(length);
  }
  for (;;) {
    if (s.empty()) return s;
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    const auto [c, length] = code_point_at(s, start);
    if (start + length != s.size() || !is_white_space(c)) break;
    s.remove_suffix(length);
  }
  return s;
}

}  // namespace

runtime::Task<void> listen_for_bridges(BridgeRegistry& registry, BridgeListenerHooks hooks,
                                       BridgeListenerOptions options, std::stop_token stop) {
  const auto executor = co_await asio::this_coro::executor;
  auto socket = std::make_shared<udp::socket>(executor);
  ErrorCode ec;
  const udp::endpoint local(options.address, options.port);
  runtime::open_cloexec(*socket, local.protocol(), ec);
  if (!ec) socket->bind(local, ec);
  // A pass reads what is already waiting without waiting for more.
  if (!ec) socket->non_blocking(true, ec);
  udp::endpoint bound;
  if (!ec) bound = socket->local_endpoint(ec);
  if (ec) {
    log::warn("VST Bridge discovery port unavailable, bridge outputs disabled",
              {{"err", ec.message()}});
    co_return;
  }
  log::info("listening for VST Bridge instances", {{"port", unsigned{bound.port()}}});
  if (hooks.extra_ms) registry.replace_extra_ms(hooks.extra_ms());

  // A stop fires on any thread; the socket is touched on its executor only.
  std::stop_callback on_stop(stop, [executor, weak = std::weak_ptr<udp::socket>(socket)] {
    asio::post(executor, [weak] {
      if (auto s = weak.lock()) {
        ErrorCode ignored;
        s->cancel(ignored);
      }
    });
  });

  std::vector<std::uint8_t> buffer(kAnnouncementBytes);
  std::vector<std::uint8_t> send_buffer;
  std::vector<std::string> appeared;
  int errors_in_a_row = 0;
  while (!stop.stop_requested()) {
    Received received = co_await receive_within(socket, buffer, options.receive_wait);
    if (stop.stop_requested()) break;
    if (received.error && received.error != asio::error::operation_aborted &&
        ++errors_in_a_row >= kErrorsBeforeBackOff)
      co_await pause(kBackOff);
    bool changed = false;
    appeared.clear();

    for (std::size_t taken = 0; !received.error && taken < kDatagramsPerPass; ++taken) {
      errors_in_a_row = 0;
      const auto packet = proto::decode(std::span(buffer).first(received.bytes));
      const auto* announce = packet ? std::get_if<proto::Announce>(&*packet) : nullptr;
      const AnnounceOutcome outcome =
          announce ? registry.note_announce(*announce, received.from) : AnnounceOutcome{};
      // A rival's Announce only records it.
      if (announce && outcome.kind != AnnounceKind::rival) {
        changed = changed || outcome.changed;
        const std::string id = instance_id_text(announce->instance_id);
        if (outcome.reassign) {
          const auto fresh = parse_instance_id(model::new_id());
          log::warn("duplicate VST Bridge instance, reassigning identity",
                    {{"id", id}, {"rival", endpoint_text(outcome.reassign->addr)}});
          proto::encode(proto::Reassign{announce->instance_id, *fresh}, send_buffer);
          ErrorCode ignored;
          auto sending = socket->async_send_to(asio::buffer(send_buffer), outcome.reassign->addr,
                                               asio::redirect_error(asio::use_awaitable, ignored));
          co_await std::move(sending);
        }
        if (outcome.kind == AnnounceKind::appeared) {
          udp::endpoint addr(received.from.address(), announce->port);
          log::info("VST Bridge instance appeared",
                    {{"id", id},
                     {"name", announce->name},
                     {"channels", unsigned{announce->channels}},
                     {"sample_rate", unsigned{announce->sample_rate}},
                     {"addr", endpoint_text(addr)}});
          appeared.push_back(announce->name);
        }
      }
      // The next datagram already waiting, if any (would_block ends the pass).
      received.bytes = socket->receive_from(asio::buffer(buffer), received.from, 0, received.error);
    }

    const std::vector<LostInstance> lost = registry.sweep();
    for (const LostInstance& instance : lost) {
      log::info("VST Bridge instance lost", {{"id", instance.id}, {"name", instance.name}});
      if (hooks.mark_device_dead) co_await hooks.mark_device_dead(instance.id);
      changed = true;
    }
    if (!changed) continue;
    if (hooks.publish_devices) hooks.publish_devices(registry.device_list());
    if (hooks.notify) {
      for (const std::string& name : appeared)
        hooks.notify(BridgeNoticeLevel::info, "VST Bridge connected: " + name);
      for (const LostInstance& instance : lost)
        hooks.notify(BridgeNoticeLevel::warning, "VST Bridge lost: " + instance.name);
    }
    if (hooks.reconcile_now) hooks.reconcile_now();
  }
}

void rename_instance(const BridgeRegistry& registry, std::string_view id, std::string_view name) {
  const std::string_view trimmed = trim_white_space(name);
  if (trimmed.empty()) return;
  const auto addr = registry.instance_addr(id);
  if (!addr) return;
  const auto instance_id = parse_instance_id(id);
  if (!instance_id) return;
  std::vector<std::uint8_t> bytes;
  proto::encode(proto::Rename{*instance_id, std::string(trimmed)}, bytes);

  asio::io_context context;
  udp::socket socket(context);
  ErrorCode ec;
  runtime::open_cloexec(socket, addr->protocol(), ec);
  if (!ec) socket.bind(udp::endpoint(addr->protocol(), 0), ec);
  if (!ec) socket.send_to(asio::buffer(bytes), *addr, 0, ec);
}

}  // namespace qv::output
