// Spreads a load client's TCP connections over many loopback source
// addresses, as a venue's phones arrive at the remote, for a client that
// cannot pick its own (wrk). The server caps the connections of one
// address, so a client whose connections all came from 127.0.0.1 would
// measure that cap instead of the server.
//
//   QV_SOURCE_ADDRESSES="127.0.1.1 50" LD_PRELOAD=…/libqv_bench_source_addresses.so wrk …
//
// makes the n-th IPv4 TCP connect come from 127.0.1.(1 + n % 50).
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using Connect = int (*)(int, const sockaddr*, socklen_t);

struct Spread {
  Connect real_connect = nullptr;
  std::uint32_t first = 0;  // host order
  std::uint32_t count = 0;  // 0: connects pass through untouched
  std::atomic<std::uint32_t> next{0};
};

Spread& spread() {
  static Spread s;
  return s;
}

__attribute__((constructor)) void load() {
  Spread& s = spread();
  s.real_connect = reinterpret_cast<Connect>(dlsym(RTLD_NEXT, "connect"));
  const char* text = std::getenv("QV_SOURCE_ADDRESSES");
  if (text == nullptr) return;
  char first[INET_ADDRSTRLEN] = {};
  const char* space = std::strchr(text, ' ');
  if (space == nullptr || space - text >= INET_ADDRSTRLEN) return;
  std::memcpy(first, text, static_cast<std::size_t>(space - text));
  in_addr address{};
  const long count = std::strtol(space + 1, nullptr, 10);
  if (inet_pton(AF_INET, first, &address) != 1 || count <= 0) return;
  s.first = ntohl(address.s_addr);
  s.count = static_cast<std::uint32_t>(count);
}

bool unbound_tcp(int fd) {
  int type = 0;
  socklen_t type_length = sizeof type;
  sockaddr_in own{};
  socklen_t own_length = sizeof own;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_length) == 0 && type == SOCK_STREAM &&
         getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_length) == 0 &&
         own.sin_port == 0 && own.sin_addr.s_addr == INADDR_ANY;
}

}  // namespace

extern "C" int connect(int fd, const sockaddr* to, socklen_t length) {
  Spread& s = spread();
  if (s.count > 0 && to != nullptr && to->sa_family == AF_INET && unbound_tcp(fd)) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(s.first + s.next.fetch_add(1) % s.count);
    // The port is chosen at connect, per destination, as without the bind.
    const int one = 1;
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) return -1;
  }
  return s.real_connect(fd, to, length);
}
