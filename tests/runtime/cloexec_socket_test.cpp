// Sockets opened and accepted through runtime/cloexec_socket.h stay out of
// the processes the program starts: a real child (exec'd /bin/sh) lists
// its descriptors, and none of ours is among them.
#include "runtime/cloexec_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace qv::runtime {
namespace {

using asio::ip::tcp;
using asio::ip::udp;
using boost::system::error_code;

std::string fd_target(int fd) {
  return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd)).string();
}

// What every descriptor of a freshly exec'd shell points at, one a line.
std::string child_descriptors() {
  std::array<int, 2> out{};
  if (::pipe2(out.data(), O_CLOEXEC) != 0) return "pipe failed";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const char* argv[] = {"/bin/sh", "-c", "for f in /proc/self/fd/*; do readlink \"$f\"; done",
                        nullptr};
  pid_t pid = 0;
  const int spawned =
      ::posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  std::array<char, 4096> buffer{};
  for (ssize_t got; (got = ::read(out[0], buffer.data(), buffer.size())) > 0;) {
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  if (spawned != 0) return "spawn failed";
  int status = 0;
  ::waitpid(pid, &status, 0);
  return text;
}

TEST(CloexecSocket, AChildProcessHoldsNoneOfTheSockets) {
  asio::io_context io;
  const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  error_code ec;
  tcp::acceptor acceptor(io);
  open_cloexec(acceptor, loopback.protocol(), ec);
  ASSERT_FALSE(ec) << ec.message();
  acceptor.bind(loopback);
  acceptor.listen();
  udp::socket datagrams(io);
  open_cloexec(datagrams, udp::v4(), ec);
  ASSERT_FALSE(ec) << ec.message();
  tcp::socket client(io);
  open_cloexec(client, tcp::v4(), ec);
  ASSERT_FALSE(ec) << ec.message();

  // The accept waits first (nothing is there yet), then takes the client.
  std::optional<tcp::socket> accepted;
  error_code accept_error;
  asio::co_spawn(
      io,
      [&]() -> Task<void> {
        auto accepting = accept_cloexec(acceptor, accept_error);
        accepted.emplace(co_await std::move(accepting));
      },
      asio::detached);
  error_code connect_error;
  client.async_connect(acceptor.local_endpoint(), [&](const error_code& e) { connect_error = e; });
  io.run();
  ASSERT_FALSE(connect_error) << connect_error.message();
  ASSERT_FALSE(accept_error) << accept_error.message();
  ASSERT_TRUE(accepted && accepted->is_open());
  EXPECT_EQ(accepted->remote_endpoint().port(), client.local_endpoint().port());

  // The control: a socket left inheritable on purpose is seen in the child.
  const int inheritable = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(inheritable, 0);
  const std::string held = child_descriptors();
  EXPECT_NE(held.find(fd_target(inheritable) + "\n"), std::string::npos) << held;
  ::close(inheritable);

  const std::vector<std::pair<const char*, int>> ours = {
      {"listener", acceptor.native_handle()},
      {"accepted connection", accepted->native_handle()},
      {"connected client", client.native_handle()},
      {"datagram socket", datagrams.native_handle()},
  };
  for (const auto& [what, fd] : ours) {
    EXPECT_EQ(held.find(fd_target(fd) + "\n"), std::string::npos)
        << "the child holds the " << what << " (" << fd_target(fd) << "):\n"
        << held;
  }
}

}  // namespace
}  // namespace qv::runtime
