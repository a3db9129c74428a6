#include "remote/password_guesses.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::remote {
namespace {

using namespace std::chrono_literals;
using Clock = PasswordGuesses::Clock;

boost::asio::ip::address address(const std::string& text) {
  return boost::asio::ip::make_address(text);
}

TEST(PasswordGuesses, EachFailureBeyondTheFreeOnesDoublesTheWaitUpToTheLongest) {
  PasswordGuesses guesses({.free_failures = 10, .first_wait = 1s, .longest_wait = 60s});
  const auto a = address("192.168.1.20");
  Clock::time_point now{};
  // The wait that follows each failure, checked right after it.
  const std::chrono::milliseconds kWaits[] = {0s, 0s, 0s, 0s, 0s, 0s,  0s,  0s,  0s,
                                              0s, 1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s};
  for (std::size_t i = 0; i < std::size(kWaits); ++i) {
    ASSERT_EQ(guesses.wait(a, now), 0ms) << "before failure " << i + 1;
    guesses.failed(a, now);
    EXPECT_EQ(guesses.wait(a, now), kWaits[i]) << "after failure " << i + 1;
    now += kWaits[i];
  }
  // Part of a wait gone: the rest, rounded up to the millisecond.
  guesses.failed(a, now);
  EXPECT_EQ(guesses.wait(a, now + 59'999'500us), 1ms);
  EXPECT_EQ(guesses.wait(a, now + 60s), 0ms);
}

TEST(PasswordGuesses, AnAddressIsHeldUpOnlyByItsOwnFailuresAndARightPasswordClearsThem) {
  PasswordGuesses guesses({.free_failures = 2, .first_wait = 1s, .longest_wait = 60s});
  const auto guesser = address("10.0.0.7");
  const Clock::time_point now{};
  for (int i = 0; i < 3; ++i) guesses.failed(guesser, now);
  EXPECT_EQ(guesses.wait(guesser, now), 1s);
  EXPECT_EQ(guesses.wait(address("10.0.0.8"), now), 0ms);
  guesses.succeeded(guesser, now);
  EXPECT_EQ(guesses.wait(guesser, now), 0ms);
  // Counting starts again: two free failures.
  guesses.failed(guesser, now);
  guesses.failed(guesser, now);
  EXPECT_EQ(guesses.wait(guesser, now), 0ms);
}

TEST(PasswordGuesses, FailuresAreForgottenAfterAWhileAndTheOldestAddressGoesWhenFull) {
  PasswordGuesses guesses({.free_failures = 0,
                           .first_wait = 1s,
                           .longest_wait = 60s,
                           .forget_after = 10min,
                           .max_clients = 2});
  const auto a = address("10.0.0.1");
  const auto b = address("10.0.0.2");
  const auto c = address("fe80::1");
  Clock::time_point now{};
  for (int i = 0; i < 7; ++i) guesses.failed(a, now);
  EXPECT_EQ(guesses.wait(a, now), 60s);
  // Ten minutes after the last failure: a first failure again.
  now += 10min;
  guesses.failed(a, now);
  EXPECT_EQ(guesses.wait(a, now), 1s);
  guesses.failed(b, now + 1s);
  guesses.failed(c, now + 2s);  // full: a, which failed first, is forgotten
  EXPECT_EQ(guesses.wait(a, now), 0ms);
  EXPECT_EQ(guesses.wait(b, now + 1s), 1s);
  EXPECT_EQ(guesses.wait(c, now + 2s), 1s);
}

TEST(PasswordGuesses, AllAddressesTogetherShareOneBudgetThatRefillsSlowly) {
  PasswordGuesses guesses({.all_failures_burst = 5, .all_refill = 500ms});
  Clock::time_point now{};
  // Five fresh addresses, one wrong password each: the budget is spent, and
  // a sixth address, however fresh, waits for the next refill.
  for (int i = 1; i <= 5; ++i) {
    const auto guesser = address("10.1.0." + std::to_string(i));
    ASSERT_EQ(guesses.wait(guesser, now), 0ms) << i;
    guesses.failed(guesser, now);
  }
  EXPECT_EQ(guesses.wait(address("10.1.0.6"), now), 500ms);
  EXPECT_EQ(guesses.wait(address("fd00::6"), now + 200ms), 300ms);
  // One refill lets exactly one more guess in.
  now += 500ms;
  ASSERT_EQ(guesses.wait(address("10.1.0.7"), now), 0ms);
  guesses.failed(address("10.1.0.7"), now);
  EXPECT_EQ(guesses.wait(address("10.1.0.8"), now), 500ms);
  // A quiet while fills it again, to no more than the burst.
  now += 1h;
  for (int i = 0; i < 5; ++i) {
    const auto guesser = address("10.2.0." + std::to_string(i + 1));
    ASSERT_EQ(guesses.wait(guesser, now), 0ms) << i;
    guesses.failed(guesser, now);
  }
  EXPECT_EQ(guesses.wait(address("10.2.0.9"), now), 500ms);
}

TEST(PasswordGuesses, TheRightPasswordSpendsNothingAndItsAddressGetsInWhileTheBudgetIsSpent) {
  PasswordGuesses guesses({.all_failures_burst = 2, .all_refill = 1s, .trusted_failures = 2});
  const auto operator_address = address("10.0.0.1");
  const Clock::time_point now{};
  ASSERT_EQ(guesses.wait(operator_address, now), 0ms);
  guesses.succeeded(operator_address, now);
  for (const char* guesser : {"10.0.0.2", "10.0.0.3"}) {
    ASSERT_EQ(guesses.wait(address(guesser), now), 0ms) << guesser;
    guesses.failed(address(guesser), now);
  }
  EXPECT_EQ(guesses.wait(address("10.0.0.4"), now), 1s);
  // Trusted: compared without waiting, again and again.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(guesses.wait(operator_address, now), 0ms) << i;
    guesses.succeeded(operator_address, now);
  }
  // A typo or two keep it trusted (each spends a guess of the budget); a
  // right password starts its count again.
  for (int round = 0; round < 2; ++round) {
    for (int typo = 0; typo < 2; ++typo) {
      guesses.failed(operator_address, now);
      ASSERT_EQ(guesses.wait(operator_address, now), 0ms) << round << " " << typo;
    }
    guesses.succeeded(operator_address, now);
  }
  EXPECT_EQ(guesses.wait(address("10.0.0.4"), now), 5s);
  // One failure more than that: it waits like everyone else.
  for (int typo = 0; typo < 3; ++typo) guesses.failed(operator_address, now);
  EXPECT_FALSE(guesses.trusted(operator_address));
  EXPECT_EQ(guesses.wait(operator_address, now), 8s);
}

TEST(PasswordGuesses, OnlyTheLatestTrustedAddressesAreKept) {
  PasswordGuesses guesses({.all_failures_burst = 1, .all_refill = 1min, .max_trusted = 2});
  Clock::time_point now{};
  for (const char* trusted : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) {
    ASSERT_EQ(guesses.wait(address(trusted), now), 0ms) << trusted;
    guesses.succeeded(address(trusted), now);
    now += 1s;
  }
  // A guesser spends the budget.
  ASSERT_EQ(guesses.wait(address("10.9.9.9"), now), 0ms);
  guesses.failed(address("10.9.9.9"), now);
  EXPECT_GT(guesses.wait(address("10.0.0.1"), now), 0ms);
  EXPECT_EQ(guesses.wait(address("10.0.0.2"), now), 0ms);
  EXPECT_EQ(guesses.wait(address("10.0.0.3"), now), 0ms);
}

}  // namespace
}  // namespace qv::remote
