// Inverse MDCT of N coefficients into 2N samples, negated and scaled:
//   y[n] = -scale * sum_k X[k] * cos(pi/N * (n + 1/2 + N/2) * (k + 1/2))
// Computed as a DCT-IV through an N/2-point complex FFT, so a block costs
// O(N log N) and the tables take a few N values instead of an N x N matrix.
#pragma once

#include <complex>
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
  std::vector<std::complex<double>> pre_;    // n/2 pre-twiddles, scale folded in
  std::vector<std::complex<double>> post_;   // n/2 post-twiddles
  std::vector<std::complex<double>> roots_;  // n/4 FFT roots, the first half turn
  std::vector<std::size_t> bitrev_;
  std::vector<std::complex<double>> work_;
  std::vector<double> dct_;  // n DCT-IV outputs
};

}  // namespace qv::wma::imdct
