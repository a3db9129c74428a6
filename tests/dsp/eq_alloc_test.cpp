// Proves that designing and filtering allocate nothing: this binary replaces
// the global operator new with a counting one.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

#include "dsp/eq_filter.h"
#include "dsp/equalizer.h"

namespace {
std::atomic<long> g_allocations{0};
int* volatile g_probe = nullptr;  // keeps the probe allocation from being elided
}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null without having failed, so a zero size asks for one byte and null can
  // only mean out of memory.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  // Counted once, by the single-object form it forwards to.
  return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace qv::dsp {
namespace {

using model::Band;
using model::BandKind;
using model::CutType;

TEST(EqRealTime, DesignSetAndProcessAllocateNothing) {
  model::Equalizer eq;
  for (BandKind kind : {BandKind::Peak, BandKind::LowShelf, BandKind::HighShelf, BandKind::LowCut,
                        BandKind::HighCut, BandKind::Notch, BandKind::Tilt, BandKind::Peak}) {
    eq.bands.push_back({kind, 700.0f, 4.0f, 1.0f, true, CutType::LinkwitzRiley, 24});
  }
  EqFilter filter(6);
  // Read after the band list has grown and the filter exists, so the cost of building them stays
  // out of the count.
  const long before = g_allocations.load();
  EqCoeffs block = coeffs(eq, 48000.0f);
  filter.set_coeffs(block);
  float sum = 0.0f;
  for (int frame = 0; frame < 4096; ++frame) {
    filter.next_frame();
    if (frame == 1000) {
      eq.bands[0].gain = -3.0f;  // same vector, no allocation
      // Frame 1000 lies inside the 2048-frame fade begun above and the stage count stays the same,
      // so this changes the target of a running fade.
      filter.set_coeffs(coeffs(eq, 44100.0f));
    }
    for (std::size_t ch = 0; ch < 6; ++ch) sum += filter.process(ch, frame % 7 == 0 ? 1.0f : 0.0f);
  }
  float stereo[2 * 512] = {1.0f, -1.0f};
  // The earlier fade has ended by now, so this begins a new one and the stereo pass runs inside
  // it.
  filter.set_coeffs(block);
  filter.process_stereo(stereo);
  sum += stereo[2 * 511];
  // Taken before the expectations, which may allocate on their own.
  const long during = g_allocations.load() - before;
  // One stage each for two peaks, two shelves and the notch, two each for the cuts and the tilt: 5
  // + 6 = 11.
  EXPECT_EQ(block.count, 11u);
  EXPECT_TRUE(std::isfinite(sum));
  EXPECT_EQ(during, 0);
  // The counter itself works.
  g_probe = new int(3);
  EXPECT_GT(g_allocations.load() - before, during);
  delete g_probe;
}

}  // namespace
}  // namespace qv::dsp
