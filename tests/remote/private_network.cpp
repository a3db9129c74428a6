// Runs this whole test program inside a network namespace of its own with
// only loopback up, so that whatever a test gets wrong cannot reach a real
// network. Under CI a namespace that cannot be made fails every test;
// elsewhere the tests run on the host's loopback, which is all they use.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "real_component.h"

namespace {

constexpr const char* kInside = "QV_REMOTE_TESTS_NETNS";

bool namespaces_work() {
  return std::system((qv::test::unshare_network() + " true 2>/dev/null").c_str()) == 0;
}

// Replaces this process by itself inside the namespace; returns only when
// it cannot.
void enter_private_network(int argc, char** argv) {
  if (std::getenv(kInside) != nullptr || !namespaces_work()) return;
  ::setenv(kInside, "1", 1);
  std::vector<std::string> words = {"unshare",
                                    geteuid() == 0 ? "-n" : "-rn",
                                    "sh",
                                    "-c",
                                    "ip link set lo up && exec \"$0\" \"$@\"",
                                    argv[0]};
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  std::vector<char*> args;
  for (auto& w : words) args.push_back(w.data());
  args.push_back(nullptr);
  ::execvp("unshare", args.data());
}

class PrivateNetwork : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::getenv(kInside) == nullptr && qv::test::under_ci()) {
      FAIL() << "cannot run under CI: no network namespace can be made here";
    }
  }
};

// Before main, so that GoogleTest itself starts inside. /proc/self/cmdline
// gives the arguments this early.
[[maybe_unused]] const bool entered = [] {
  FILE* file = std::fopen("/proc/self/cmdline", "rb");
  if (file == nullptr) return false;
  std::string all;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) all.append(buffer, n);
  std::fclose(file);
  std::vector<std::string> parts;
  for (std::size_t start = 0; start < all.size();) {
    const std::size_t end = all.find('\0', start);
    parts.push_back(all.substr(start, end - start));
    start = end == std::string::npos ? all.size() : end + 1;
  }
  std::vector<char*> argv;
  for (auto& p : parts) argv.push_back(p.data());
  if (!argv.empty()) enter_private_network(static_cast<int>(argv.size()), argv.data());
  ::testing::AddGlobalTestEnvironment(new PrivateNetwork);
  return true;
}();

}  // namespace
