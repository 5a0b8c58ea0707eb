// What the chains over the model space share: the splits as bit masks, the
// proposal (with probability 1/2 one factor, drawn uniformly from the K,
// changes side; otherwise one x factor and one w factor, each drawn
// uniformly, swap sides; symmetric both ways; a proposal that would empty the
// x set, or a swap with an empty side, is no move) and the chain's x-block
// factors, moved with it, through which the engine scores a proposal.
#ifndef VORLAN_SEARCH_MOVES_H
#define VORLAN_SEARCH_MOVES_H

#include "splitscore.h"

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

// A move of the chain: one factor in or out, or a swap of x factor `out`
// and w factor `in`.
enum Move { ADD, DROP, SWAP };

// The x-block factors of the chain's model, moved with it: a proposal is
// scored from them by rank-one changes, a model they cannot score well
// (an ill-conditioned change) afresh in a second set, which then becomes
// the chain's if the move is accepted. After every REFRESH accepted moves
// they are factored afresh, so that rounding cannot accumulate.
class ChainFactors {
 public:
  static const int REFRESH = 128;
  ChainFactors(const vlscan::Fixed& f, int K)
      : f_(f), a_(f), b_(f), cur_(&a_), spare_(&b_), xi_(K), wi_(K), w_(K) {}

  // the starting model, scored afresh into the chain's factors
  int start(const Mask& m, double& lm) {
    const int kx = positions(m, f_.s->K, xi_.data(), wi_.data());
    const int st = vlscan::score_split(f_, *cur_, xi_.data(), kx, wi_.data(), w_, lm);
    valid_ = st == vlscan::OK && f_.d.ok;
    return st;
  }

  // score of the model `m` of kx x factors reached from the chain's by the move
  int score(const Mask& m, int kx, Move mv, int j, int in, double& lm) {
    int st = vlscan::OK;
    if (f_.d.ok && valid_) {
      bool done = false;
      if (mv == ADD) done = cur_->score_add(j, st, lm);
      else if (mv == DROP) done = cur_->score_drop(j, st, lm);
      else done = cur_->score_swap(j, in, st, lm);
      if (done) return st;
    }
    positions(m, f_.s->K, xi_.data(), wi_.data());
    st = vlscan::score_split(f_, *spare_, xi_.data(), kx, wi_.data(), w_, lm);
    spare_at_ = st == vlscan::OK && f_.d.ok ? m : Mask{0ULL, 0ULL};
    return st;
  }
  // the chain moves to m
  void move(const Mask& m, Move mv, int j, int in) {
    if (!f_.d.ok) return;
    if (spare_at_ == m && (spare_at_[0] | spare_at_[1])) {
      std::swap(cur_, spare_);
      valid_ = true;
      commits_ = 0;
    } else if (valid_ && ++commits_ < REFRESH) {
      bool ok = true;
      if (mv == ADD) ok = cur_->add(j);
      else if (mv == DROP) cur_->drop(j);
      else ok = cur_->add(in) && (cur_->drop(j), true);
      if (!ok) reset(m);
    } else {
      reset(m);
    }
    spare_at_ = Mask{0ULL, 0ULL};
  }
  void reset(const Mask& m) {
    const int kx = positions(m, f_.s->K, xi_.data(), wi_.data());
    valid_ = cur_->reset(xi_.data(), kx, w_) == vlscan::OK;
    commits_ = 0;
  }
 private:
  const vlscan::Fixed& f_;
  vlscan::SplitFactors a_, b_;
  vlscan::SplitFactors *cur_, *spare_;
  Mask spare_at_{0ULL, 0ULL};
  bool valid_ = false;
  int commits_ = 0;
  std::vector<int> xi_, wi_;
  vlscan::Work w_;
};

// A proposal from the split cur of kx x factors: prop, the move (j the factor
// added or dropped, or the x factor swapped out for w factor in) and kp, the x
// factors of prop; false when it is no move. One or three uniforms.
inline bool propose(const Mask& cur, int K, int kx, int* xi, int* wi, Mask& prop, Move& mv,
                    int& j, int& in, int& kp) {
  prop = cur;
  j = -1;
  in = -1;
  kp = kx;
  if (unif_rand() < 0.5) {
    j = draw_index(K);
    flip(prop, j);
    mv = bit(cur, j) ? DROP : ADD;
    kp = mv == ADD ? kx + 1 : kx - 1;
    return !(kx == 1 && bit(cur, j));
  }
  mv = SWAP;
  const int kw = K - kx;
  if (kx == 0 || kw == 0) return false;
  positions(cur, K, xi, wi);
  j = xi[draw_index(kx)];
  in = wi[draw_index(kw)];
  flip(prop, j);
  flip(prop, in);
  return true;
}

}  // namespace vlsearch

#endif
