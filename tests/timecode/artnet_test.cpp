/*
 * Tests Art-Net timecode at two levels: as plain bytes and lists, and as running sender and
 * receiver threads. The first tests call encode, parse, frames_of and Lists::sync directly. Nearly
 * all the thread tests first start themselves again in a private network namespace, so fixed port
 * 6454 and the veth addresses cannot collide with the host's. There, a ClockRegistry and a Lists
 * are shared with the threads, and a test steers them by starting or stopping clocks and syncing
 * new sources. Results are read back through a plain UDP socket, a tshark capture, the clocks or
 * the captured log, mostly against time limits.
 */
#include "timecode/artnet.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/log.h"
#include "real_component.h"
#include "timecode/frame_count.h"

namespace qv::timecode::artnet {
namespace {

using namespace std::chrono_literals;
using model::Duration;
using model::TimecodeKind;
using model::TimecodeSource;

// Set on the command line of the inner run. Its presence is what tells a test that it is already
// in the namespace, so it does not start itself again without end.
constexpr const char* kInsideEnv = "QV_ARTNET_TEST_NETNS";

// An empty interface_name means every interface; a name ties the output to that one.
TimecodeSource output_source(std::string id, bool artnet, std::string interface_name = "") {
  TimecodeSource s;
  s.id = std::move(id);
  s.kind = TimecodeKind::Output;
  s.artnet = artnet;
  s.artnetiface = std::move(interface_name);
  return s;
}

// The host text decides whether Lists takes the input, and it is compared exactly: "Art-Net"
// counts, "art-net" does not.
TimecodeSource input_source(std::string id, std::string host) {
  TimecodeSource s;
  s.id = std::move(id);
  s.kind = TimecodeKind::Input;
  s.host = std::move(host);
  return s;
}

// ---- packets ---------------------------------------------------------------

TEST(ArtNetPacket, EncodesTheLabelOfTheFrameAtItsRate) {
  // Worked values: 3661 s is 1 h 1 min 1 s, so 25 * 3661 + 7 gives 01:01:01:07. Drop-frame skips
  // labels 0 and 1 at each minute not divisible by ten, so frame 1800 is 00:01:00;02, and ten
  // minutes hold 10 * 1800 - 9 * 2 = 17982 frames. 300 hours leave 300 - 256 = 44 in the hours
  // byte.
  const struct {
    FrameRate fps;
    std::int64_t frames;
    std::array<std::uint8_t, 5> fields;  // frames, seconds, minutes, hours, type
  } cases[] = {
      {FrameRate::Fps25, 0, {0, 0, 0, 0, 1}},
      {FrameRate::Fps25, 25 * 3661 + 7, {7, 1, 1, 1, 1}},
      {FrameRate::Fps2997Df, 17982, {0, 0, 10, 0, 2}},
      {FrameRate::Fps2997Df, 1800, {2, 0, 1, 0, 2}},
      {FrameRate::Fps24, 24 * 3600 * 300, {0, 0, 0, 300 & 0xFF, 0}},  // hours keep their low byte
      {FrameRate::Fps30, 29, {29, 0, 0, 0, 3}},
  };
  for (const auto& c : cases) {
    const Packet p = encode(c.fps, c.frames);
    SCOPED_TRACE(format(c.fps, c.frames));
    // The explicit length of 8 brings the zero byte after the name into the comparison; a plain C
    // string would stop before it.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data()), 8), std::string("Art-Net\0", 8));
    EXPECT_EQ(p[8], 0x00);
    // The opcode 0x9700 goes low byte first, whereas the protocol version 14 below goes high byte
    // first.
    EXPECT_EQ(p[9], 0x97);
    EXPECT_EQ(p[10], 0);
    EXPECT_EQ(p[11], 14);
    EXPECT_EQ(p[12], 0);
    EXPECT_EQ(p[13], 0);
    EXPECT_EQ((std::array{p[14], p[15], p[16], p[17], p[18]}), c.fields);
  }
}

TEST(ArtNetPacket, ParseDropsShortForeignAndUnknownTypeDatagrams) {
  const Packet good = encode(FrameRate::Fps25, 100);
  // One byte less than a full packet: the type byte is missing, the smallest cut that must be
  // refused.
  std::vector<std::uint8_t> short_one(good.begin(), good.end() - 1);
  Packet wrong_op = good;
  wrong_op[9] = 0x50;  // ArtDmx
  // Byte 7 is the zero that ends the name, so this fails only if all eight bytes of the id are
  // compared.
  Packet wrong_id = good;
  wrong_id[7] = 'x';
  // Types 0 to 3 are the four frame rates; 4 is the first value beyond them.
  Packet type4 = good;
  type4[18] = 4;
  EXPECT_TRUE(parse(good));
  EXPECT_FALSE(parse(short_one));
  EXPECT_FALSE(parse(wrong_op));
  EXPECT_FALSE(parse(wrong_id));
  EXPECT_FALSE(parse(type4));
  EXPECT_FALSE(parse({}));

  // Protocol version and fillers are not looked at; a longer datagram counts.
  std::vector<std::uint8_t> long_one(good.begin(), good.end());
  long_one[11] = 99;
  long_one[12] = 7;
  // The padding is not zero, so reading past the packet's own fields would change the result from
  // 100.
  long_one.resize(64, 0xEE);
  ASSERT_TRUE(parse(long_one));
  EXPECT_EQ(frames_of(*parse(long_one), FrameRate::Fps25), 100);
}

// The clock's rate does the counting, not the packet's type: one second of a type 3 packet is 25
// frames on a 25 fps clock, not 30. Fields beyond their normal range are multiplied out rather
// than refused, so 99 seconds and 99 frames give 99 * 25 + 99 = 2574.
TEST(ArtNetPacket, FieldsAreReadAtTheClocksRateWithoutLimits) {
  const struct {
    TimecodeFields fields;
    FrameRate clock;
    std::int64_t frames;
  } cases[] = {
      {{0, 0, 10, 0, 2}, FrameRate::Fps2997Df, 17982},
      {{2, 0, 1, 0, 2}, FrameRate::Fps2997Df, 1800},
      {{0, 0, 0, 0, 2}, FrameRate::Fps2997Df, 0},
      {{0, 1, 0, 0, 3}, FrameRate::Fps25, 25},  // a 30 fps packet read at 25
      {{99, 99, 0, 0, 1}, FrameRate::Fps25, 99 + 99 * 25},
      {{0, 0, 0, 255, 0}, FrameRate::Fps24, 255LL * 3600 * 24},
  };
  for (const auto& c : cases) EXPECT_EQ(frames_of(c.fields, c.clock), c.frames);
}

TEST(ArtNetLists, SyncKeepsArtNetOutputsAndArtNetInputsInOrder) {
  std::vector<TimecodeSource> sources = {output_source("o1", true, "eth0"),
                                         output_source("o2", false), input_source("i1", "Art-Net"),
                                         input_source("i2", "art-net"), output_source("o3", true)};
  // i2 now fails both ways: its kind keeps it out of the outputs despite the flag, and its
  // lower-case host keeps it out of the inputs.
  sources[3].artnet = true;  // an input is never sent, whatever its flag
  Lists lists;
  lists.sync(sources);
  EXPECT_EQ(lists.outputs(), (std::vector<OutputEntry>{{"o1", "eth0"}, {"o3", ""}}));
  EXPECT_EQ(lists.input_ids(), std::vector<std::string>{"i1"});
  // A sync replaces the lists rather than adding to them, so an empty one clears both.
  lists.sync({});
  EXPECT_TRUE(lists.outputs().empty());
  EXPECT_TRUE(lists.input_ids().empty());
}

// ---- on the wire, inside a private network namespace -----------------------

int run(const std::string& command) {
  // The value is the shell's wait status, not a plain exit code; callers compare it with 0, which
  // means the command ran and succeeded.
  return std::system(command.c_str());
}

bool namespaces_work() {
  return run(test::unshare_network() + " true 2>/dev/null") == 0;
}

// In the outer process: runs the current test again inside a new network
// namespace and reports its result; returns true. Inside: sets up a veth pair
// qv0/qv1 with 10.77.0.1/24 and returns false.
bool ran_in_private_namespace() {
  // Without the variable this is the outer process, which must not go on to the test body: the
  // caller returns on true.
  if (std::getenv(kInsideEnv) == nullptr) {
    // The filter names exactly the current test, so the inner process runs that one alone.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The link is resolved here because inside the shell command /proc/self/exe would name another
    // program.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string command = std::string(kInsideEnv) + "=1 " + test::unshare_network() + " '" +
                                self + "' --gtest_filter=" + info->test_suite_name() + "." +
                                info->name();
    EXPECT_EQ(run(command), 0) << "the test failed inside its namespace";
    return true;
  }
  // A new namespace starts with its loopback down, and send_to_loopback needs it. Both veth ends
  // must be up before either has a carrier. "brd +" derives the broadcast address from the prefix,
  // here 10.77.0.255.
  EXPECT_EQ(run("ip link set lo up && ip link add qv0 type veth peer name qv1 && "
                "ip addr add 10.77.0.1/24 brd + dev qv0 && ip link set qv0 up && "
                "ip link set qv1 up"),
            0);
  return false;
}

// A macro, because its return has to leave the test body itself. The check for namespace support
// runs in the outer process alone; the inner one is already in a namespace.
#define IN_PRIVATE_NAMESPACE()                                                     \
  do {                                                                             \
    if (std::getenv(kInsideEnv) == nullptr)                                        \
      QV_REQUIRE_REAL(namespaces_work(), "no network namespace can be made here"); \
    if (ran_in_private_namespace()) return;                                        \
  } while (false)

// A UDP socket on 0.0.0.0:port (shared with the receiver under test).
struct Listener {
  // With share, the port can be held together with another socket that also set SO_REUSEPORT
  // before its bind. Without it, the bind fails while anyone holds the port, and keeps others out
  // once it succeeds; the receiver tests use this both as a probe and as a blocker. A failed bind
  // is reported in bound, not thrown.
  explicit Listener(std::uint16_t port, bool share = true) {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (share) ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  }
  // Closing gives the port back, so a temporary Listener holds it no longer than its own
  // statement.
  ~Listener() { ::close(fd); }
  // Datagrams arriving within `span`.
  std::vector<std::vector<std::uint8_t>> collect(std::chrono::milliseconds span) const {
    // Waits out the whole span even after datagrams have arrived, so an empty result means silence
    // for all of it.
    std::vector<std::vector<std::uint8_t>> out;
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
      // The short poll timeout lets the loop look at the deadline about every 10 ms when nothing
      // arrives.
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      std::vector<std::uint8_t> buf(256);
      const ssize_t got = ::recv(fd, buf.data(), buf.size(), 0);
      if (got < 0) continue;
      // Cut to the received length, so that a size check sees the datagram's size and not the
      // buffer's.
      buf.resize(static_cast<std::size_t>(got));
      out.push_back(std::move(buf));
    }
    return out;
  }
  int fd = -1;
  bool bound = false;
};

void send_to_loopback(std::span<const std::uint8_t> bytes) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kPort);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  ::close(fd);
}

// Polls pred until it holds or the limit has passed. The last call after the loop counts a success
// that came during the final sleep. The time pred itself takes adds to the 5 ms between tries.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

// The id "out" has to match the ClockSpec in the sender tests, which is how the output finds its
// clock.
std::vector<TimecodeSource> one_output(std::string interface_name) {
  return {output_source("out", true, std::move(interface_name))};
}

TEST(ArtNetSender, SendsOnePacketPerFrameAt25FpsSeenByTshark) {
  IN_PRIVATE_NAMESPACE();
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qv_artnet_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path pcap = dir / "capture.pcapng";
  const std::filesystem::path pid = dir / "tshark.pid";
  // The trailing & puts tshark in the background, so the status checked here is that of writing
  // the pid file. Whether the capture really runs shows in the wait below.
  ASSERT_EQ(run("tshark -q -i qv0 -f 'udp dst port 6454' -w '" + pcap.string() +
                "' >/dev/null 2>&1 & echo $! > '" + pid.string() + "'"),
            0);
  // The capture file gets its header once capturing has begun.
  ASSERT_TRUE(eventually(
      [&] { return std::filesystem::exists(pcap) && std::filesystem::file_size(pcap) > 0; },
      30000ms));
  std::this_thread::sleep_for(300ms);

  ClockRegistry clocks;
  const ClockSpec specs[] = {{"out", FrameRate::Fps25, Duration()}};
  clocks.sync(specs);
  Lists lists;
  lists.sync(one_output("qv0"));
  // Bound before the sender exists, so that the first packet is counted here as well as in the
  // capture.
  Listener listener(kPort);
  ASSERT_TRUE(listener.bound);
  // Started at 10 s, which at 25 fps is frame 250; the first packet is checked against that below.
  clocks.start("out", Duration::from_seconds(10));
  std::vector<std::vector<std::uint8_t>> got;
  {
    // The inner scope ends the sender before the leftovers are drained; otherwise new packets
    // would keep arriving and the two counts could differ.
    Sender sender(clocks, lists);
    got = listener.collect(1000ms);
  }
  // What the sender sent after the second and before it stopped reached
  // the capture too.
  for (auto& late : listener.collect(300ms)) got.push_back(std::move(late));
  // SIGINT lets tshark close its file properly. The kill -0 loop then waits until the process is
  // gone, so the file is complete when it is read.
  ASSERT_EQ(run("kill -INT $(cat '" + pid.string() + "') && while kill -0 $(cat '" + pid.string() +
                "') 2>/dev/null; do sleep 0.05; done"),
            0);
  // tshark's Art-Net dissector names the header fields; the timecode fields
  // come from the UDP payload.
  const std::filesystem::path out = dir / "fields.txt";
  ASSERT_EQ(run("tshark -r '" + pcap.string() +
                "' -T fields -E separator=, -e artnet.header.id -e artnet.header.opcode "
                "-e artnet.header.protver -e udp.payload > '" +
                out.string() + "' 2>/dev/null"),
            0);

  // About 25 packets in a second, each a new frame, almost all the next one
  // (a thread held up beyond a frame on a loaded machine skips to the current).
  ASSERT_GE(got.size(), 18u);
  // One second at 25 fps gives about 25 packets. The upper bound leaves room for the few sent
  // between the end of the collecting and the sender's stop.
  ASSERT_LE(got.size(), 28u);
  std::int64_t previous = -1;
  std::size_t next_frame_steps = 0;
  for (const auto& datagram : got) {
    ASSERT_EQ(datagram.size(), kPacketBytes);
    const auto fields = parse(datagram);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->type, 1);
    const std::int64_t frame = frames_of(*fields, FrameRate::Fps25);
    if (previous >= 0) {
      // Strictly greater: a repeated frame fails as much as a step back.
      EXPECT_GT(frame, previous);
      next_frame_steps += frame == previous + 1 ? 1 : 0;
    }
    previous = frame;
  }
  // Allows three steps that are not to the very next frame: 25 packets make 24 steps, of which at
  // least 21 must be by exactly one.
  EXPECT_GE(next_frame_steps + 3, got.size() - 1);
  EXPECT_GE(frames_of(*parse(got.front()), FrameRate::Fps25), 250);

  std::ifstream lines(out);
  std::string line;
  std::size_t seen = 0;
  while (std::getline(lines, line)) {
    ++seen;
    std::vector<std::string> cols;
    std::stringstream row(line);
    for (std::string col; std::getline(row, col, ',');) cols.push_back(col);
    ASSERT_EQ(cols.size(), 4u) << line;
    EXPECT_EQ(cols[0], "Art-Net");
    EXPECT_EQ(cols[1], "0x9700");
    EXPECT_EQ(cols[2], "14");
    ASSERT_EQ(cols[3].size(), 2 * kPacketBytes) << "payload " << cols[3];
    // The payload is printed as two hex digits per byte, so byte 18, the type, begins at character
    // 36.
    EXPECT_EQ(cols[3].substr(36, 2), "01");  // Type: 25 fps
  }
  std::filesystem::remove_all(dir);
  // The capture and the socket must agree on the count, so no packet was seen by one of them
  // alone.
  EXPECT_EQ(seen, got.size());
}

TEST(ArtNetSender, SendsNothingWhileTheClockIsStopped) {
  IN_PRIVATE_NAMESPACE();
  ClockRegistry clocks;
  const ClockSpec specs[] = {{"out", FrameRate::Fps25, Duration()}};
  clocks.sync(specs);
  Lists lists;
  lists.sync(one_output(""));  // every interface: qv0's broadcast address
  Listener listener(kPort);
  Sender sender(clocks, lists);
  EXPECT_TRUE(listener.collect(300ms).empty());
  clocks.start("out", Duration());
  EXPECT_FALSE(listener.collect(300ms).empty());
  clocks.stop("out");
  // Discards packets already on their way when the clock stopped, so that the next collect sees
  // only what was sent afterwards.
  listener.collect(50ms);
  EXPECT_TRUE(listener.collect(300ms).empty());
}

TEST(ArtNetSender, MissingInterfaceWaitsOnceThenResumesWhenItAppears) {
  IN_PRIVATE_NAMESPACE();
  // Created before the sender, so that the thread's first message is captured.
  log::Capture log;
  ClockRegistry clocks;
  const ClockSpec specs[] = {{"out", FrameRate::Fps25, Duration()}};
  clocks.sync(specs);
  clocks.start("out", Duration());
  Lists lists;
  lists.sync(one_output("qv9"));
  Listener listener(kPort);
  Sender sender(clocks, lists);
  EXPECT_TRUE(listener.collect(500ms).empty());
  // Half a second without the interface still gives one message: the wait is logged when it
  // begins, not at each look for the interface.
  EXPECT_EQ(log.find("artnet: interface not available, waiting").size(), 1u);

  ASSERT_EQ(run("ip link add qv9 type veth peer name qv8 && "
                "ip addr add 10.78.0.1/24 brd + dev qv9 && ip link set qv9 up && "
                "ip link set qv8 up"),
            0);
  // Taken once the interface is up, so the time spent in the ip commands does not count against
  // the limit.
  const auto appeared = std::chrono::steady_clock::now();
  ASSERT_TRUE(
      eventually([&] { return !log.find("artnet: interface back, sending").empty(); }, 2000ms));
  EXPECT_LT(std::chrono::steady_clock::now() - appeared, 1500ms);
  EXPECT_FALSE(listener.collect(200ms).empty());
  EXPECT_EQ(log.find("artnet: interface not available, waiting").size(), 1u);
  const auto back = log.find("artnet: interface back, sending");
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].field("source"), "out");
  EXPECT_EQ(back[0].field("interface"), "qv9");
}

// A sender without Art-Net outputs sleeps until the lists change (an idle
// show is not woken every tick): one added later is on the wire soon after,
// and one removed goes quiet.
TEST(ArtNetSender, AnOutputAddedLaterIsSentSoonAndOneRemovedStops) {
  IN_PRIVATE_NAMESPACE();
  ClockRegistry clocks;
  const ClockSpec specs[] = {{"out", FrameRate::Fps25, Duration()}};
  clocks.sync(specs);
  clocks.start("out", Duration());
  // Declared before the sender and so destroyed after it; the running thread goes on using both
  // the clocks and the lists.
  Lists lists;
  Listener listener(kPort);
  Sender sender(clocks, lists);
  EXPECT_TRUE(listener.collect(400ms).empty());

  lists.sync(one_output(""));  // every interface: qv0's broadcast address
  const auto added = std::chrono::steady_clock::now();
  // Each try listens for 5 ms, so the loop ends soon after the first packet arrives.
  ASSERT_TRUE(eventually([&] { return !listener.collect(5ms).empty(); }, 5000ms));
  EXPECT_LT(std::chrono::steady_clock::now() - added, 1000ms);

  lists.sync({});
  listener.collect(100ms);  // a packet already on its way
  EXPECT_TRUE(listener.collect(400ms).empty());
}

// Without Art-Net outputs or inputs neither thread wakes at all.
TEST(ArtNetThreads, SleepWhileTheListsHoldNothingForThem) {
  // Adds up the context switches of the threads with the given name. A thread that stays asleep is
  // not switched, so an unchanged sum over a span means it did not run in it.
  const auto wakeups = [](std::string_view name) {
    std::uint64_t total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string named;
      std::getline(comm, named);
      if (named != name) continue;
      std::ifstream status(task.path() / "status");
      for (std::string line; std::getline(status, line);) {
        // Both prefixes are needed, since the nonvoluntary line does not begin with "voluntary".
        if (line.starts_with("voluntary_ctxt_switches:") ||
            line.starts_with("nonvoluntary_ctxt_switches:"))
          total += std::stoull(line.substr(line.find(':') + 1));
      }
    }
    return total;
  };
  ClockRegistry clocks;
  Lists lists;
  lists.sync({});
  Sender sender(clocks, lists);
  Receiver receiver(clocks, lists);
  std::this_thread::sleep_for(200ms);  // both asleep
  const std::uint64_t sent = wakeups("artnet-send");
  const std::uint64_t received = wakeups("artnet-receive");
  // Longer than a second, so a thread that woke just once a second would show up too.
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(wakeups("artnet-send"), sent);
  EXPECT_EQ(wakeups("artnet-receive"), received);
}

TEST(ArtNetReceiver, ReleasesThePortAfterTheLastInputAndBindsAgainForANewOne) {
  IN_PRIVATE_NAMESPACE();
  log::Capture log;
  ClockRegistry clocks;
  Lists lists;
  const std::vector<TimecodeSource> inputs = {input_source("in", "Art-Net")};
  lists.sync(inputs);
  Receiver receiver(clocks, lists);
  ASSERT_TRUE(eventually([&] { return !log.find("artnet: listening on 6454").empty(); }, 1500ms));
  // An unshared bind fails exactly because the receiver holds the port. The temporary socket is
  // closed at the end of the statement.
  EXPECT_FALSE(Listener(kPort, false).bound);

  lists.sync({});
  const auto removed = std::chrono::steady_clock::now();
  // Each probe closes its socket at once, so none is left on the port when the receiver binds it
  // again below.
  ASSERT_TRUE(eventually([&] { return Listener(kPort, false).bound; }, 2000ms));
  EXPECT_LT(std::chrono::steady_clock::now() - removed, 1300ms);
  EXPECT_EQ(log.find("artnet: no input sources, releasing 6454").size(), 1u);

  lists.sync(inputs);
  // The log keeps the message from the first bind, so the second bind shows as a count of two.
  ASSERT_TRUE(
      eventually([&] { return log.find("artnet: listening on 6454").size() == 2; }, 1500ms));
}

TEST(ArtNetReceiver, RetriesABusyPortEveryThreeSeconds) {
  IN_PRIVATE_NAMESPACE();
  log::Capture log;
  ClockRegistry clocks;
  Lists lists;
  lists.sync(std::vector<TimecodeSource>{input_source("in", "Art-Net")});
  auto holder = std::make_unique<Listener>(kPort, false);  // no sharing: the bind must fail
  ASSERT_TRUE(holder->bound);
  Receiver receiver(clocks, lists);
  // Compares just the beginning, because the reason for the failure follows in the message.
  const auto failed_once = [&] {
    for (const log::Record& r : log.records())
      if (r.message.starts_with("artnet: bind 6454 failed, retrying: ")) return true;
    return false;
  };
  ASSERT_TRUE(eventually(failed_once, 1500ms));
  const auto first_failure = std::chrono::steady_clock::now();
  // The port is free from here on, yet the receiver must still sit out its retry interval: the
  // bounds of 2500 and 3600 ms below enclose the three seconds and exclude an immediate retry.
  holder.reset();
  ASSERT_TRUE(eventually([&] { return !log.find("artnet: listening on 6454").empty(); }, 4000ms));
  const auto waited = std::chrono::steady_clock::now() - first_failure;
  EXPECT_GT(waited, 2500ms);
  EXPECT_LT(waited, 3600ms);
}

TEST(ArtNetReceiver, AnchorsInputClocksAndDropsMalformedDatagrams) {
  IN_PRIVATE_NAMESPACE();
  log::Capture log;
  ClockRegistry clocks;
  const ClockSpec specs[] = {{"pal", FrameRate::Fps25, Duration::from_seconds(5)},
                             {"ntsc", FrameRate::Fps2997Df, Duration::from_seconds(5)}};
  clocks.sync(specs);
  Lists lists;
  const std::vector<TimecodeSource> inputs = {input_source("pal", "Art-Net")};
  lists.sync(inputs);
  Receiver receiver(clocks, lists);
  // Datagrams sent before the port is bound would be lost, so the test waits for the message
  // first.
  ASSERT_TRUE(eventually([&] { return !log.find("artnet: listening on 6454").empty(); }, 1500ms));

  const Packet good = encode(FrameRate::Fps25, 1000);
  Packet wrong_op = good;
  // Changes the low byte of the opcode, turning 0x9700 into 0x9701.
  wrong_op[8] = 0x01;
  Packet type4 = good;
  type4[18] = 4;
  send_to_loopback(std::span(good).first(18));
  send_to_loopback(wrong_op);
  send_to_loopback(type4);
  send_to_loopback(std::vector<std::uint8_t>{1, 2, 3});
  // Dropped datagrams leave nothing to wait for, so the receiver gets a fixed time in which a
  // wrongly accepted one would have anchored the clock.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(clocks.state("pal")->now_frames());

  // A 200-byte datagram is cut to the buffer, never overflowing it.
  std::vector<std::uint8_t> long_one(good.begin(), good.end());
  long_one.resize(200, 0xAB);
  send_to_loopback(long_one);
  ASSERT_TRUE(eventually([&] { return clocks.state("pal")->now_frames().has_value(); }, 1000ms));
  // An instant before the anchoring reads the anchored frame itself.
  EXPECT_EQ(clocks.state("pal")->frames_at(0), 1000);

  // A 30 fps packet for a 25 fps input: warned once, read at 25 fps.
  Packet type3 = encode(FrameRate::Fps25, 0);
  // Byte 15 holds the seconds: 4 s are 100 frames at the clock's 25 fps and would be 120 at 30.
  // The clock stood at 1000 before, so reading 100 proves that this packet was taken.
  type3[15] = 4;  // 4 seconds
  type3[18] = 3;
  send_to_loopback(type3);
  send_to_loopback(type3);
  ASSERT_TRUE(eventually([&] { return clocks.state("pal")->frames_at(0) == 100; }, 1000ms));
  // Leaves time for the second packet, whose mismatch must not be logged again.
  std::this_thread::sleep_for(100ms);
  const auto mismatch = log.find("artnet: frame rate mismatch");
  ASSERT_EQ(mismatch.size(), 1u);
  EXPECT_EQ(mismatch[0].field("source"), "pal");
  EXPECT_EQ(mismatch[0].field("packet"), "3");

  // Drop-frame: 00:10:00;00 is frame 17982.
  const std::vector<TimecodeSource> ntsc = {input_source("ntsc", "Art-Net")};
  // Swaps the input under the running receiver, which has to pick up the new list without being
  // restarted.
  lists.sync(ntsc);
  Packet df = encode(FrameRate::Fps2997Df, 0);
  // Byte 16 holds the minutes; the other time fields stay 0 from encoding frame 0.
  df[16] = 10;
  send_to_loopback(df);
  ASSERT_TRUE(eventually([&] { return clocks.state("ntsc")->now_frames().has_value(); }, 1000ms));
  EXPECT_EQ(clocks.state("ntsc")->frames_at(0), 17982);
}

}  // namespace
}  // namespace qv::timecode::artnet
