// Whole requests through Beast's parser with the server's limits, then what
// the server does with a parsed one: routing, the action checks and the web
// files; and the bytes alone as an action body.
#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "remote/action_json.h"
#include "remote/action_request.h"
#include "remote/routes.h"
#include "remote/web_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace http = boost::beast::http;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)qv::remote::read_remote_action(bytes);

  http::request_parser<http::string_body> parser;
  parser.header_limit(16 * 1024);
  parser.body_limit(64 * 1024);
  parser.eager(true);
  boost::system::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  if (ec || !parser.is_done()) return 0;
  const auto& req = parser.get();
  const std::string_view target(req.target().data(), req.target().size());
  (void)qv::remote::route_for(qv::remote::request_path(target));
  (void)qv::remote::serve_web(qv::remote::product_web_tree(), target);
  std::optional<std::string_view> type;
  if (auto it = req.find(http::field::content_type); it != req.end()) {
    type = std::string_view(it->value().data(), it->value().size());
  }
  (void)qv::remote::read_action_request(type, req.body());
  return 0;
}
