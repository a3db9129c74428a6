// A stand-in for a "VST Bridge" plug-in instance: a UDP socket on loopback
// that sends and receives bridge datagrams, and reads the type-of-service
// byte each datagram arrived with.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

#include "proto/bridge_proto.h"

namespace qv::test {

using udp = boost::asio::ip::udp;
using FakeClock = std::chrono::steady_clock;

struct Received {
  proto::Packet packet;
  udp::endpoint from;
  int tos = -1;  // -1 when the datagram carried none
  // Read just after recvmsg returns, so it includes any time the datagram sat in the socket's
  // queue.
  FakeClock::time_point at;
};

// Owns one blocking socket: the constructor opens and binds it, the destructor closes it. Copying
// is ruled out because two copies would close the same descriptor.
class FakeInstance {
 public:
  explicit FakeInstance(bool v6 = false) {
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    // Port 0 lets the kernel pick a free port; getsockname below reads back which one it chose.
    const udp::endpoint local(
        v6 ? boost::asio::ip::address(boost::asio::ip::address_v6::loopback())
           : boost::asio::ip::address(boost::asio::ip::address_v4::loopback()),
        0);
    if (::bind(fd_, local.data(), static_cast<socklen_t>(local.size())) != 0)
      throw std::runtime_error("bind");
    // Without this option the kernel attaches no type-of-service message, and receive() would
    // leave tos at -1.
    const int on = 1;
    if (v6)
      ::setsockopt(fd_, IPPROTO_IPV6, IPV6_RECVTCLASS, &on, sizeof on);
    else
      ::setsockopt(fd_, IPPROTO_IP, IP_RECVTOS, &on, sizeof on);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length);
    std::memcpy(endpoint_.data(), &bound, length);
    // The kernel wrote the real address size into length, so the endpoint shrinks from its full
    // storage to that family's size.
    endpoint_.resize(length);
  }
  ~FakeInstance() { ::close(fd_); }
  FakeInstance(const FakeInstance&) = delete;
  FakeInstance& operator=(const FakeInstance&) = delete;

  std::uint16_t port() const { return endpoint_.port(); }
  const udp::endpoint& endpoint() const { return endpoint_; }

  void send(const proto::Packet& packet, const udp::endpoint& to) const {
    std::vector<std::uint8_t> bytes;
    proto::encode(packet, bytes);
    send_bytes(bytes, to);
  }
  // Takes the bytes as they are, so a test can send datagrams that proto::encode would not
  // produce.
  void send_bytes(const std::vector<std::uint8_t>& bytes, const udp::endpoint& to) const {
    ::sendto(fd_, bytes.data(), bytes.size(), 0, to.data(), static_cast<socklen_t>(to.size()));
  }

  // The next datagram that decodes, within `timeout`.
  std::optional<Received> receive(std::chrono::milliseconds timeout) const {
    // Fixed once for the whole call, so datagrams that fail to decode use up the wait and do not
    // restart it.
    const auto deadline = FakeClock::now() + timeout;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::microseconds>(deadline - FakeClock::now());
      // A zero SO_RCVTIMEO means wait for ever, so no time left has to end the call here. Past
      // this line at least 1 microsecond remains; 1500000 become 1 s and 500000 us.
      if (left.count() <= 0) return std::nullopt;
      timeval tv{static_cast<time_t>(left.count() / 1000000),
                 static_cast<suseconds_t>(left.count() % 1000000)};
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      std::uint8_t data[4096];
      alignas(cmsghdr) char control[128];
      sockaddr_storage source{};
      iovec iov{data, sizeof data};
      // recvmsg overwrites the name and control lengths with what it filled in, so the header is
      // built anew on each pass.
      msghdr message{};
      message.msg_name = &source;
      message.msg_namelen = sizeof source;
      message.msg_iov = &iov;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      const ssize_t n = ::recvmsg(fd_, &message, 0);
      // A timed-out wait lands here as well; the deadline check at the top of the loop then ends
      // the call.
      if (n < 0) continue;
      Received r;
      r.at = FakeClock::now();
      std::memcpy(r.from.data(), &source, message.msg_namelen);
      r.from.resize(message.msg_namelen);
      for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS)
          r.tos = *reinterpret_cast<const unsigned char*>(CMSG_DATA(c));
        // IPv6 delivers the traffic class as a whole int, where the IPv4 branch above reads a
        // single byte.
        if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_TCLASS)
          std::memcpy(&r.tos, CMSG_DATA(c), sizeof r.tos);
      }
      auto packet = proto::decode(std::span(data, static_cast<std::size_t>(n)));
      if (!packet) continue;
      r.packet = std::move(*packet);
      return r;
    }
  }

  // The next datagram of type T within `timeout`, skipping other types.
  template <class T>
  std::optional<T> receive_a(std::chrono::milliseconds timeout, Received* meta = nullptr) const {
    // One deadline covers all the receive() calls: with a 1000 ms timeout, a packet of another
    // type at 400 ms leaves 600 ms for the next. Skipped packets are consumed, and a later call
    // will not see them.
    const auto deadline = FakeClock::now() + timeout;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - FakeClock::now());
      // The cast drops fractions, so less than one whole millisecond counts as no time left.
      if (left.count() <= 0) return std::nullopt;
      auto r = receive(left);
      if (!r) return std::nullopt;
      if (auto* p = std::get_if<T>(&r->packet)) {
        if (meta) *meta = *r;
        return *p;
      }
    }
  }

 private:
  int fd_ = -1;
  udp::endpoint endpoint_;
};

}  // namespace qv::test
