// Inverse MDCT of N coefficients into 2N samples, negated and scaled:
//   y[n] = -scale * sum_k X[k] * cos(pi/N * (n + 1/2 + N/2) * (k + 1/2))
// Computed as a DCT-IV through an N/2-point complex FFT in single precision,
// so a block costs O(N log N) and the tables take a few N values instead of
// an N x N matrix. Real and imaginary parts sit in separate arrays and every
// FFT pass but the last two walks them contiguously, so the compiler turns
// the butterflies into SIMD code.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace qv::wma::imdct {

class Imdct {
 public:
  // n: a power of two, at least 4.
  Imdct(std::size_t n, float scale);

  // in: n coefficients; out: at least 2n floats, positions 0..2n-1 written.
  void process(std::span<const float> in, std::span<float> out);

  std::size_t size() const { return n_; }

 private:
  void fft();

  std::size_t n_;
  std::vector<float> pre_re_, pre_im_;    // n/2 pre-twiddles, scale folded in
  std::vector<float> post_re_, post_im_;  // n/2 post-twiddles, in bit-reversed order
  // Twiddles of every radix-2 pass with half-length h >= 4, the pass of h at
  // offset h - 4 ... laid out one pass after the other: h values each.
  std::vector<float> roots_re_, roots_im_;
  std::vector<std::size_t> bitrev_;
  std::vector<float> re_, im_;  // n/2 working values
};

}  // namespace qv::wma::imdct
