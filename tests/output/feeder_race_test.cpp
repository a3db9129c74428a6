// The feeder thread against consumers on other threads, under
// ThreadSanitizer: every sample arrives once and in order, stopped tracks
// are dropped, and dropping the sender ends the thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "output/feeder.h"

namespace qv::output {
namespace {

using namespace std::chrono_literals;

// Packets of 97 samples counting up from 0, to `total` samples.
class CountingSource final : public PacketSource {
 public:
  explicit CountingSource(std::size_t total) : total_(total) {}
  std::span<const float> read() override {
    block_.clear();
    // 97 does not divide the ring's 1024 samples, so packets keep meeting its end at different
    // offsets. The last packet is short: 2061 full ones make 199917 samples, leaving 83. After
    // that the span is empty.
    for (std::size_t i = 0; i < 97 && next_ < total_; ++i)
      block_.push_back(static_cast<float>(next_++));
    return block_;
  }

 private:
  std::size_t total_;
  std::size_t next_ = 0;
  // Backs the span returned by read(), which is therefore valid only until the next call.
  std::vector<float> block_;
};

TEST(FeederRace, ConsumersReadEverySampleOnceAndInOrderWhileTheThreadFills) {
  constexpr std::size_t kTracks = 4;
  constexpr std::size_t kTotal = 200'000;  // exact in f32
  // Optional, so that the sender can be destroyed in the middle of the test.
  std::optional<FeederSender> sender(spawn_feeder("race", std::make_shared<mixer::Graveyard>()));
  std::vector<std::shared_ptr<mixer::SpscRing>> rings;
  for (std::size_t t = 0; t < kTracks; ++t) {
    auto track = std::make_unique<FeederTrack>("T" + std::to_string(t),
                                               std::make_unique<CountingSource>(kTotal), nullptr,
                                               mixer::SpscRing::create(1024), 1, 1.0);
    // Taken before the track is moved away; filling it here is also still free of other threads.
    rings.push_back(track->ring());
    fill(*track, 100);
    ASSERT_TRUE(sender->send(std::move(track)));
  }

  std::atomic<std::size_t> bad{0};
  std::vector<std::thread> consumers;
  for (auto& ring : rings) {
    consumers.emplace_back([ring, &bad] {
      std::size_t expected = 0;
      const auto give_up = std::chrono::steady_clock::now() + 60s;
      while (std::chrono::steady_clock::now() < give_up) {
        // Read before readable(): in the reverse order the feeder could write its last samples and
        // finish in between, and the consumer would leave with them unread.
        const bool finished = ring->finished();
        const std::size_t n = ring->readable();
        for (std::size_t i = 0; i < n; ++i)
          if (ring->sample_at(i) != static_cast<float>(expected++)) bad.fetch_add(1);
        // Only after the samples are checked, because this hands their space back to the feeder.
        ring->consume(n);
        if (finished && n == 0) break;
        std::this_thread::sleep_for(50us);
      }
      // Catches a missing tail and a consumer that ran out of time.
      if (expected != kTotal) bad.fetch_add(1);
      ring->request_stop();
    });
  }
  for (auto& c : consumers) c.join();
  EXPECT_EQ(bad.load(), 0u);

  sender.reset();
  const auto end = std::chrono::steady_clock::now() + 10s;
  // A count of 1 leaves only this vector as owner, so the feeder has let go of the track.
  for (auto& ring : rings)
    while (ring.use_count() > 1 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(1ms);
  for (auto& ring : rings) EXPECT_EQ(ring.use_count(), 1);
}

}  // namespace
}  // namespace qv::output
