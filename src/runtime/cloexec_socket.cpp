#include "runtime/cloexec_socket.h"

#include <sys/socket.h>

#include <boost/asio/redirect_error.hpp>
#include <cerrno>

namespace qv::runtime {

namespace {

boost::system::error_code last_error() {
  return {errno, asio::error::get_system_category()};
}

}  // namespace

int cloexec_socket_fd(int family, int type, int protocol, boost::system::error_code& ec) {
  const int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
  ec = fd < 0 ? last_error() : boost::system::error_code{};
  return fd;
}

Task<asio::ip::tcp::socket> accept_cloexec(asio::ip::tcp::acceptor& acceptor,
                                           boost::system::error_code& ec) {
  asio::ip::tcp::socket socket(acceptor.get_executor());
  ec = {};
  // A wake-up for a connection that is gone by the accept must not block
  // the thread.
  if (!acceptor.non_blocking()) acceptor.non_blocking(true, ec);
  if (ec) co_return socket;
  const auto endpoint = acceptor.local_endpoint(ec);
  if (ec) co_return socket;
  for (;;) {
    // Through the reactor every time, as Asio's own accept completes: what
    // the previous connection started runs before the next is taken.
    auto waiting = acceptor.async_wait(asio::socket_base::wait_read,
                                       asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(waiting);
    if (ec) co_return socket;
    const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      socket.assign(endpoint.protocol(), fd, ec);
      if (ec) ::close(fd);
      co_return socket;
    }
    // As Asio's own accept: a connection its client dropped before it was
    // taken is skipped, and one taken by no one yet is waited for again.
    if (errno != EINTR && errno != ECONNABORTED && errno != EPROTO && errno != EAGAIN &&
        errno != EWOULDBLOCK) {
      ec = last_error();
      co_return socket;
    }
  }
}

}  // namespace qv::runtime
