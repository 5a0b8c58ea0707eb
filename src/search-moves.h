// The splits of the model-space chains as bit masks, and their proposal: with
// probability 1/2 one factor, drawn uniformly from the K, changes side;
// otherwise one x factor and one w factor, each drawn uniformly, swap sides.
// Symmetric both ways; a proposal that would empty the x set, or a swap with
// an empty side, is no move.
#ifndef VORLAN_SEARCH_MOVES_H
#define VORLAN_SEARCH_MOVES_H

#include "vorlan.h"

#include <array>
#include <string>
#include <unordered_map>

namespace vlsearch {

const int MAX_K = 128;
const int INTERRUPT_EVERY = 4096;

using Mask = std::array<unsigned long long, 2>;

struct MaskHash {
  std::size_t operator()(const Mask& m) const {
    unsigned long long z = m[0] ^ (m[1] * 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;  // splitmix64 finaliser
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return std::size_t(z ^ (z >> 31));
  }
};

inline bool bit(const Mask& m, int j) { return (m[j >> 6] >> (j & 63)) & 1ULL; }
inline void flip(Mask& m, int j) { m[j >> 6] ^= 1ULL << (j & 63); }

// uniform on 0..n-1 from R's generator
inline int draw_index(int n) {
  const int i = int(unif_rand() * double(n));
  return i < n ? i : n - 1;
}

// x and w positions of a mask, increasing; returns kx
inline int positions(const Mask& m, int K, int* xi, int* wi) {
  int kx = 0, kw = 0;
  for (int j = 0; j < K; ++j) {
    if (bit(m, j)) xi[kx++] = j;
    else wi[kw++] = j;
  }
  return kx;
}

// the mask as hexadecimal digits, digit i holding bits 4i..4i+3 (lowest first)
inline std::string mask_key(const Mask& m, int K) {
  static const char hex[] = "0123456789abcdef";
  std::string s;
  for (int j = 0; j < K; j += 4) {
    int v = 0;
    for (int b = 0; b < 4 && j + b < K; ++b) v |= int(bit(m, j + b)) << b;
    s.push_back(hex[v]);
  }
  return s;
}

// true when the user asked to interrupt (the request is taken)
inline bool interrupt_pending() {
  try {
    Rcpp::checkUserInterrupt();
  } catch (Rcpp::internal::InterruptedException&) {
    return true;
  }
  return false;
}

// The proposal from the split cur of kx x factors into prop (xi, wi: work of
// K ints); false when it is no move. One or three uniforms.
inline bool propose(const Mask& cur, int K, int kx, int* xi, int* wi, Mask& prop) {
  prop = cur;
  if (unif_rand() < 0.5) {
    const int j = draw_index(K);
    flip(prop, j);
    return !(kx == 1 && bit(cur, j));
  }
  const int kw = K - kx;
  if (kx == 0 || kw == 0) return false;
  positions(cur, K, xi, wi);
  const int a = xi[draw_index(kx)];
  const int b = wi[draw_index(kw)];
  flip(prop, a);
  flip(prop, b);
  return true;
}

}  // namespace vlsearch

#endif
