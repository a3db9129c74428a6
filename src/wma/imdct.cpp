#include "wma/imdct.h"

#include <cmath>
#include <numbers>

namespace qv::wma::imdct {

namespace {

// One radix-2 decimation-in-frequency pass over a span of 2h values:
// a' = a + b, b' = (a - b) * w[j]. The arrays never overlap, so the loop
// becomes vector code (the file is built with g++'s full vectoriser cost
// model; see CMakeLists.txt).
void butterflies(float* __restrict ar, float* __restrict ai, float* __restrict br,
                 float* __restrict bi, const float* __restrict wr, const float* __restrict wi,
                 std::size_t h) {
  for (std::size_t j = 0; j < h; ++j) {
    const float xr = ar[j];
    const float xi = ai[j];
    const float yr = br[j];
    const float yi = bi[j];
    ar[j] = xr + yr;
    ai[j] = xi + yi;
    const float dr = xr - yr;
    const float di = xi - yi;
    br[j] = dr * wr[j] - di * wi[j];
    bi[j] = dr * wi[j] + di * wr[j];
  }
}

// x = (in[2i] + i in[n-1-2i]) * pre[i], the DCT-IV's folded input.
void pre_twiddle(const float* __restrict in, std::size_t n, const float* __restrict pre_re,
                 const float* __restrict pre_im, float* __restrict re, float* __restrict im) {
  for (std::size_t i = 0; i < n / 2; ++i) {
    const float xr = in[2 * i];
    const float xi = in[n - 1 - 2 * i];
    re[i] = xr * pre_re[i] - xi * pre_im[i];
    im[i] = xr * pre_im[i] + xi * pre_re[i];
  }
}

// The DCT-IV output u[k] (u[2i] the real part of the i-th post-twiddled
// value, u[n-1-2i] minus its imaginary part) lands straight in y:
// y[3n/2-1-k] = u[k] for every k, and also y[k-n/2] = -u[k] for k >= n/2,
// y[k+3n/2] = u[k] for k < n/2. For i < n/4, 2i < n/2 <= n-1-2i; from n/4
// on it is the other way round.
void post_twiddle(const float* __restrict re, const float* __restrict im,
                  const std::size_t* __restrict bitrev, const float* __restrict post_re,
                  const float* __restrict post_im, std::size_t n, float* __restrict y) {
  const std::size_t half = n / 2;
  const std::size_t quarter = n / 4;
  auto value = [&](std::size_t i, float& zr, float& zi) {
    const std::size_t j = bitrev[i];
    zr = re[j] * post_re[i] - im[j] * post_im[i];
    zi = re[j] * post_im[i] + im[j] * post_re[i];
  };
  for (std::size_t i = 0; i < quarter; ++i) {
    float zr, zi;
    value(i, zr, zi);
    y[3 * half - 1 - 2 * i] = zr;
    y[half + 2 * i] = -zi;
    y[3 * half + 2 * i] = zr;
    y[half - 1 - 2 * i] = zi;
  }
  for (std::size_t i = quarter; i < half; ++i) {
    float zr, zi;
    value(i, zr, zi);
    y[3 * half - 1 - 2 * i] = zr;
    y[half + 2 * i] = -zi;
    y[2 * i - half] = -zr;
    y[5 * half - 1 - 2 * i] = -zi;
  }
}

}  // namespace

Imdct::Imdct(std::size_t n, float scale)
    : n_(n),
      pre_re_(n / 2),
      pre_im_(n / 2),
      post_re_(n / 2),
      post_im_(n / 2),
      bitrev_(n / 2),
      re_(n / 2),
      im_(n / 2) {
  const std::size_t half = n / 2;
  const double pi = std::numbers::pi;
  const double nd = static_cast<double>(n);
  unsigned bits = 0;
  while ((std::size_t{1} << bits) < half) ++bits;
  for (std::size_t i = 0; i < half; ++i) {
    std::size_t r = 0;
    for (unsigned b = 0; b < bits; ++b) r |= ((i >> b) & 1u) << (bits - 1 - b);
    bitrev_[i] = r;
  }
  for (std::size_t i = 0; i < half; ++i) {
    const double id = static_cast<double>(i);
    const double pre = -pi * (id + 0.25) / nd;
    pre_re_[i] = static_cast<float>(scale * std::cos(pre));
    pre_im_[i] = static_cast<float>(scale * std::sin(pre));
    const double post = -pi * id / nd;
    post_re_[i] = static_cast<float>(std::cos(post));
    post_im_[i] = static_cast<float>(std::sin(post));
  }
  // The pass of half-length h needs exp(-i pi j / h) for j < h; passes from
  // h = 4 up to half / 2 lie at offsets 0, 4, 12, ... (h - 4).
  if (half >= 8) {
    roots_re_.resize(half - 4);
    roots_im_.resize(half - 4);
    for (std::size_t h = 4; h < half; h *= 2) {
      for (std::size_t j = 0; j < h; ++j) {
        const double angle = -pi * static_cast<double>(j) / static_cast<double>(h);
        roots_re_[h - 4 + j] = static_cast<float>(std::cos(angle));
        roots_im_[h - 4 + j] = static_cast<float>(std::sin(angle));
      }
    }
  }
}

// In-place forward FFT of (re_, im_), size n/2, leaving the result in
// bit-reversed order.
void Imdct::fft() {
  const std::size_t size = re_.size();
  float* re = re_.data();
  float* im = im_.data();
  for (std::size_t h = size / 2; h >= 4; h /= 2) {
    const float* wr = roots_re_.data() + (h - 4);
    const float* wi = roots_im_.data() + (h - 4);
    for (std::size_t s = 0; s < size; s += 2 * h) {
      butterflies(re + s, im + s, re + s + h, im + s + h, wr, wi, h);
    }
  }
  if (size == 2) {
    const float r0 = re[0], i0 = im[0];
    re[0] = r0 + re[1];
    im[0] = i0 + im[1];
    re[1] = r0 - re[1];
    im[1] = i0 - im[1];
    return;
  }
  // The last two passes (h = 2 with twiddles 1 and -i, then h = 1) as one
  // radix-4 step per group of four.
  for (std::size_t s = 0; s < size; s += 4) {
    const float a0r = re[s] + re[s + 2], a0i = im[s] + im[s + 2];
    const float a2r = re[s] - re[s + 2], a2i = im[s] - im[s + 2];
    const float a1r = re[s + 1] + re[s + 3], a1i = im[s + 1] + im[s + 3];
    const float a3r = im[s + 1] - im[s + 3], a3i = re[s + 3] - re[s + 1];
    re[s] = a0r + a1r;
    im[s] = a0i + a1i;
    re[s + 1] = a0r - a1r;
    im[s + 1] = a0i - a1i;
    re[s + 2] = a2r + a3r;
    im[s + 2] = a2i + a3i;
    re[s + 3] = a2r - a3r;
    im[s + 3] = a2i - a3i;
  }
}

void Imdct::process(std::span<const float> in, std::span<float> out) {
  const std::size_t n = n_;
  pre_twiddle(in.data(), n, pre_re_.data(), pre_im_.data(), re_.data(), im_.data());
  fft();
  post_twiddle(re_.data(), im_.data(), bitrev_.data(), post_re_.data(), post_im_.data(), n,
               out.data());
}

}  // namespace qv::wma::imdct
