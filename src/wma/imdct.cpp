#include "wma/imdct.h"

#include <cmath>
#include <numbers>

namespace qv::wma::imdct {

Imdct::Imdct(std::size_t n, float scale)
    : n_(n), pre_(n / 2), post_(n / 2), roots_(n / 4), bitrev_(n / 2), work_(n / 2), dct_(n) {
  const std::size_t half = n / 2;
  const double pi = std::numbers::pi;
  const double nd = static_cast<double>(n);
  for (std::size_t i = 0; i < half; ++i) {
    const double id = static_cast<double>(i);
    pre_[i] = std::polar(static_cast<double>(scale), -pi * (id + 0.25) / nd);
    post_[i] = std::polar(1.0, -pi * id / nd);
  }
  for (std::size_t i = 0; i < roots_.size(); ++i) {
    roots_[i] = std::polar(1.0, -2.0 * pi * static_cast<double>(i) / static_cast<double>(half));
  }
  unsigned bits = 0;
  while ((std::size_t{1} << bits) < half) ++bits;
  for (std::size_t i = 0; i < half; ++i) {
    std::size_t r = 0;
    for (unsigned b = 0; b < bits; ++b) r |= ((i >> b) & 1u) << (bits - 1 - b);
    bitrev_[i] = r;
  }
}

// In-place radix-2 FFT of work_ (size n/2), forward sign.
void Imdct::fft() {
  const std::size_t size = work_.size();
  for (std::size_t i = 0; i < size; ++i) {
    if (i < bitrev_[i]) std::swap(work_[i], work_[bitrev_[i]]);
  }
  for (std::size_t len = 2; len <= size; len <<= 1) {
    const std::size_t stride = size / len;
    for (std::size_t start = 0; start < size; start += len) {
      for (std::size_t j = 0; j < len / 2; ++j) {
        const std::complex<double> a = work_[start + j];
        const std::complex<double> b = work_[start + j + len / 2] * roots_[j * stride];
        work_[start + j] = a + b;
        work_[start + j + len / 2] = a - b;
      }
    }
  }
}

void Imdct::process(std::span<const float> in, std::span<float> out) {
  const std::size_t n = n_;
  const std::size_t half = n / 2;
  for (std::size_t i = 0; i < half; ++i) {
    work_[i] = std::complex<double>(in[2 * i], in[n - 1 - 2 * i]) * pre_[i];
  }
  fft();
  for (std::size_t i = 0; i < half; ++i) {
    const std::complex<double> z = work_[i] * post_[i];
    dct_[2 * i] = z.real();
    dct_[n - 1 - 2 * i] = -z.imag();
  }
  // y[n] = -u(n + N/2), with u extended by u(m) = -u(2N-1-m) on [N, 2N) and
  // u(m) = -u(m - 2N) on [2N, 3N).
  for (std::size_t i = 0; i < half; ++i) out[i] = static_cast<float>(-dct_[half + i]);
  for (std::size_t i = half; i < half + n; ++i) {
    out[i] = static_cast<float>(dct_[2 * n - 1 - (i + half)]);
  }
  for (std::size_t i = half + n; i < 2 * n; ++i) {
    out[i] = static_cast<float>(dct_[i + half - 2 * n]);
  }
}

}  // namespace qv::wma::imdct
