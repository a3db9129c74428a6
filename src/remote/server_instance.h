// One running server instance, shared by its accept loop and its
// connections, all on the instance's own io_context thread.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <cstdint>
#include <list>
#include <memory>

#include "remote/server.h"
#include "runtime/asio.h"
#include "runtime/cancel.h"
#include "state/remote_links.h"

namespace qv::remote::detail {

namespace asio = runtime::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

struct Instance {
  Instance(asio::io_context& io, state::ServerLinks links, ServerOptions options,
           runtime::CancelToken scope);

  // Closes the listener and every connection and ends every wait of this
  // instance (streams, actions waiting for their answer). Server thread.
  void shut_down();

  asio::io_context& io;
  state::ServerLinks links;
  ServerOptions options;
  runtime::CancelToken scope;  // cancelled by shut_down
  tcp::acceptor acceptor;
  std::list<beast::tcp_stream*> connections;
  asio::steady_timer slot_freed;  // wakes an accept loop waiting for a free slot
  std::uint16_t port = 0;
};

// A connection's place in Instance::connections for as long as it lives.
class ConnectionSlot {
 public:
  ConnectionSlot(Instance& instance, beast::tcp_stream& stream);
  ~ConnectionSlot();
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

 private:
  Instance& instance_;
  std::list<beast::tcp_stream*>::iterator at_;
};

// Serves the requests of one accepted connection until it closes.
runtime::Task<void> serve_connection(std::shared_ptr<Instance> instance, tcp::socket socket);

}  // namespace qv::remote::detail
