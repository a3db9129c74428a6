// Sockets that no child process inherits. Asio (Boost 1.74) opens with
// socket() and accepts with accept(), neither close-on-exec, so every
// process the desktop starts (WebKit's web and network processes among
// them) would hold the remote's port and its clients' connections: a
// restarted listener finds its port taken, and a client's close never
// reaches it. These make the descriptor close-on-exec as it is made, so a
// process started by another thread at that moment cannot take it either.
//
//   udp::socket socket(executor);
//   boost::system::error_code ec;
//   open_cloexec(socket, udp::v4(), ec);          // in place of socket.open
//   tcp::socket peer = co_await accept_cloexec(acceptor, ec);  // async_accept
#pragma once

#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "runtime/asio.h"

namespace qv::runtime {

// A descriptor of a new socket of `family`, `type` and `protocol`,
// close-on-exec; -1 with the reason in `ec`.
int cloexec_socket_fd(int family, int type, int protocol, boost::system::error_code& ec);

// Opens `socket` (a closed Asio socket or acceptor) for `protocol`, as its
// open() does, but close-on-exec.
template <class Socket, class Protocol>
void open_cloexec(Socket& socket, const Protocol& protocol, boost::system::error_code& ec) {
  const int fd = cloexec_socket_fd(protocol.family(), protocol.type(), protocol.protocol(), ec);
  if (fd < 0) return;
  socket.assign(protocol, fd, ec);
  if (ec) ::close(fd);
}

// The next connection on `acceptor`, accepted close-on-exec, on the
// acceptor's executor; as async_accept: an error (the listener closed, out
// of descriptors) in `ec` with a closed socket. A connection that the client
// dropped while it waited is skipped, as Asio skips it. Makes the acceptor
// non-blocking.
Task<asio::ip::tcp::socket> accept_cloexec(asio::ip::tcp::acceptor& acceptor,
                                           boost::system::error_code& ec);

}  // namespace qv::runtime
