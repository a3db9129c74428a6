// Our OSC against liblo's tools: oscdump reads what we write, and we read the
// bundles oscsendfile builds.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "control/osc.h"
#include "peers.h"

namespace qv::control {
namespace {

using testing::wait_until;

// Each call sends from a socket of its own, so the receiver sees a new source port every time.
// Nothing confirms delivery; callers have to wait for the effect.
void send_datagram(std::uint16_t port, const OscBytes& bytes) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(fd);
}

TEST(OscWithLiblo, OscdumpReadsOurMessages) {
  testing::OscDump dump;
  // Each pair holds the typed text and the line oscdump should print for it. 2147483648 is one
  // more than a 32-bit integer can hold, so it travels as a float, while -2 stays an integer.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/*S", "/*S "},
      {"/ch/1/mix/fader 0.75", "/ch/1/mix/fader f 0.750000"},
      {"/cue 5 go", "/cue is 5 \"go\""},
      {"/x -2 2147483648", "/x if -2 2147483648.000000"},
      {"/say hello world", "/say ss \"hello\" \"world\""},
  };
  for (const auto& [text, _] : cases) send_datagram(dump.port(), *encode_command(text));
  send_datagram(dump.port(), *encode_str("/cmd", "Go Cue 3"));
  // Waiting for five cases plus the /cmd line makes the indexing below valid. Lines are matched by
  // position, so the datagrams must arrive in the order they were sent.
  ASSERT_TRUE(wait_until([&] { return dump.lines().size() == std::size(cases) + 1; }));
  auto lines = dump.lines();
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(lines[i], cases[i].second);
  EXPECT_EQ(lines.back(), "/cmd s \"Go Cue 3\"");
}

TEST(OscWithLiblo, ReadsBundlesThatOscsendfileBuilds) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  // The port stays zero, so the kernel picks a free one at bind, and getsockname then writes it
  // back for the command line below.
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  socklen_t len = sizeof at;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);

  // Lines with one time tag travel as one bundle.
  auto file = std::filesystem::temp_directory_path() /
              ("qv_osc_bundle_" + std::to_string(::getpid()) + ".txt");
  std::ofstream(file) << "00000001.00000000 /$ctl/gpio/1/gpstate i 1\n"
                         "00000001.00000000 /ch/2/mix/fader sf on 0.25\n"
                         "00000001.00000000 /name s text\n";
  // The socket is already bound, so the kernel queues the bundle while oscsendfile runs and no
  // reader thread is needed.
  ASSERT_EQ(testing::run_program(
                {"oscsendfile", "127.0.0.1", std::to_string(ntohs(at.sin_port)), file.string()}),
            0);
  std::filesystem::remove(file);

  pollfd p{fd, POLLIN, 0};
  // The wait is bounded because recv would block forever if no datagram came.
  ASSERT_EQ(::poll(&p, 1, 3000), 1);
  std::uint8_t buffer[4096];
  ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  ::close(fd);
  ASSERT_GT(n, 8);
  ASSERT_EQ(std::string_view(reinterpret_cast<char*>(buffer), 7), "#bundle");
  std::vector<OscEntry> entries;
  collect_messages({buffer, static_cast<std::size_t>(n)}, entries);
  // The fader message carries a string before its number, so 0.25 shows that the string is stepped
  // over. A message with only a string keeps its address and has no value.
  EXPECT_EQ(entries, (std::vector<OscEntry>{{"/$ctl/gpio/1/gpstate", 1.0},
                                            {"/ch/2/mix/fader", 0.25},
                                            {"/name", std::nullopt}}));
}

}  // namespace
}  // namespace qv::control
