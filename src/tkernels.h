// Row kernels of the fused Student-t sweep for models of up to eight factors,
// on GNU vector extensions: four doubles per lane group, each lane doing the
// IEEE multiplications and additions of the scalar code, in the same order,
// so that every result has the bits of the scalar loop.
//
//   rates: q_t = nu + e_t' P e_t, lanes across rows (rows are independent);
//   sums:  sum_t (tau_t b_tu) b_tv over the rows of a row-major block b,
//          lanes across the columns v (each sum runs over the rows in order,
//          from 0).
//
// No include guard and no includes: this file is included once per
// instruction set, each time inside its own namespace (see samplers.cpp),
// after <cstddef>, and after the namespace's constant pass_groups: the lane
// groups whose sums one pass over the rows keeps in registers.

typedef double lanes4 __attribute__((vector_size(32)));


inline void load4(lanes4& v, const double* p) { __builtin_memcpy(&v, p, sizeof v); }
inline void store4(double* p, const lanes4& v) { __builtin_memcpy(p, &v, sizeof v); }
inline void load4(double& v, const double* p) { v = *p; }
inline void store4(double* p, const double& v) { *p = v; }
inline void splat(lanes4& v, double x) { v = lanes4{x, x, x, x}; }
inline void splat(double& v, double x) { v = x; }

// ------------------------------------------------------------------ rates

// The rates of the rows t..t+L-1 (L = 4 for T = lanes4, 1 for T = double):
// e = (x - lam, w - G'x), then r = nu + sum over the upper triangles of the
// two blocks of cf_p (e_i e_j), pair by pair in row-major order.
template <class T, int KX, int KW>
inline __attribute__((always_inline)) void rates_at(const double* const* xc, const double* const* wc, std::size_t t,
                     const double* lam, const double* G, const double* cf, double nu,
                     double* q) {
  constexpr int K = KX + KW;
  T e[K], xv[KX];
#pragma GCC unroll 8
  for (int j = 0; j < KX; ++j) {
    load4(xv[j], xc[j] + t);
    e[j] = xv[j] - lam[j];
  }
#pragma GCC unroll 8
  for (int j = 0; j < KW; ++j) {
    T v;
    load4(v, wc[j] + t);
#pragma GCC unroll 8
    for (int l = 0; l < KX; ++l) v -= G[l + j * KX] * xv[l];
    e[KX + j] = v;
  }
  T r;
  splat(r, nu);
  int p = 0;
#pragma GCC unroll 8
  for (int i = 0; i < KX; ++i)
#pragma GCC unroll 8
    for (int j = i; j < KX; ++j) r += cf[p++] * (e[i] * e[j]);
#pragma GCC unroll 8
  for (int i = KX; i < K; ++i)
#pragma GCC unroll 8
    for (int j = i; j < K; ++j) r += cf[p++] * (e[i] * e[j]);
  store4(q + t, r);
}

// q_t for all n rows of the columns X (x) and W (w), each of stride n
template <int KX, int KW>
void rates_rows(const double* X, const double* W, std::size_t n, const double* lam_,
                const double* G_, const double* cf_, double nu, double* q) {
  constexpr int NP = KX * (KX + 1) / 2 + KW * (KW + 1) / 2;
  double lam[KX], G[KX * KW + 1], cf[NP];
  const double* xc[KX];
  const double* wc[KW + 1];
  for (int j = 0; j < KX; ++j) {
    lam[j] = lam_[j];
    xc[j] = X + j * n;
  }
  for (int j = 0; j < KW; ++j) wc[j] = W + j * n;
  for (int j = 0; j < KX * KW; ++j) G[j] = G_[j];
  for (int j = 0; j < NP; ++j) cf[j] = cf_[j];
  std::size_t t = 0;
  for (; t + 8 <= n; t += 8) {  // two lane groups in flight
    rates_at<lanes4, KX, KW>(xc, wc, t, lam, G, cf, nu, q);
    rates_at<lanes4, KX, KW>(xc, wc, t + 4, lam, G, cf, nu, q);
  }
  for (; t + 4 <= n; t += 4) rates_at<lanes4, KX, KW>(xc, wc, t, lam, G, cf, nu, q);
  for (; t < n; ++t) rates_at<double, KX, KW>(xc, wc, t, lam, G, cf, nu, q);
}

// tau_t = g_t / q_t
inline void quotients(double* tau, const double* q, std::size_t n) {
  std::size_t t = 0;
  for (; t + 4 <= n; t += 4) {
    lanes4 g, d;
    load4(g, tau + t);
    load4(d, q + t);
    store4(tau + t, g / d);
  }
  for (; t < n; ++t) tau[t] = tau[t] / q[t];
}

// ------------------------------------------------------------------- sums

// The tau-weighted sums come from one row-major block whose row t holds the
// fixed columns of period t, in the order
//   joint:  1, e (kx), x (kx), w (kw), f (kw), x (kx)
//   x only: 1, e (kx), x (kx)
// with e = x - lam0 and f = w - x Mq. A segment is a run of sums
// sum_t (tau_t b_tu) b_t,v+j, j < len: the products tau_t b_tu times a run of
// adjacent columns, four sums to a lane group. The segments:
//   u = 1:    1, e, x        s = sum tau, r = sum tau e, bx = sum tau x
//   u = e_i:  e_i..e_kx-1    G (upper triangle)
//   u = x_i:  x_i..x_kx-1, w X'X (upper triangle) and X'W    (joint)
//   u = f_i:  f_i..f_kw-1, x F (upper triangle) and A         (joint)
// (sum (tau 1) e_i is sum (tau e_i) 1 to the bit: both add tau_t e_ti
// rounded once.) Segments are packed into passes over the rows of at most
// pass_groups lane groups, so that the accumulators of a pass stay in
// registers.
// The fixed columns are numbered x 0..kx-1, w kx..kx+kw-1, 1 kx+kw, e, then f.
// (Closed forms and recursions only, to stay within C++11 constexpr.)
constexpr int lane_groups(int len) { return (len + 3) / 4; }
constexpr int n_segments(int kx, int kw) { return 1 + kx + (kw > 0 ? kx + kw : 0); }
constexpr int block_width(int kx, int kw) { return 1 + 2 * kx + (kw > 0 ? 2 * kw + kx : 0); }
// leading dimension of the block: three zero columns past its width, so that
// the last lane group of a segment stays in its row
constexpr int block_ld(int kx, int kw) { return block_width(kx, kw) + 3; }

// the fixed column in column j of the block
constexpr int block_column(int kx, int kw, int j) {
  return j == 0 ? kx + kw                                      // 1
         : j <= kx ? kx + kw + j                               // e
         : j <= 2 * kx ? j - 1 - kx                            // x
         : j <= 2 * kx + kw ? j - 1 - kx                       // w
         : j <= 2 * kx + 2 * kw ? 2 * kx + kw + 1 + (j - 1 - 2 * kx - kw)  // f
                                : j - 1 - 2 * kx - 2 * kw;     // x
}

// segment s: its u column (its runs start there too) and its length
constexpr int seg_u(int kx, int kw, int s) { return s <= 2 * kx ? s : s + kw; }
constexpr int seg_len(int kx, int kw, int s) {
  return s == 0 ? 2 * kx + 1
         : s <= kx ? kx - (s - 1)
         : s <= 2 * kx ? kx - (s - 1 - kx) + kw
                       : kw - (s - 1 - 2 * kx) + kx;
}
// first lane of the sums of segment s in the output
constexpr int seg_off(int kx, int kw, int s) {
  return s == 0 ? 0 : seg_off(kx, kw, s - 1) + 4 * lane_groups(seg_len(kx, kw, s - 1));
}
constexpr int n_lanes(int kx, int kw) { return seg_off(kx, kw, n_segments(kx, kw)); }

// the pass that starts at segment s0 ends before the segment returned
constexpr int pass_end_(int kx, int kw, int most, int s, int groups) {
  return s < n_segments(kx, kw) && groups + lane_groups(seg_len(kx, kw, s)) <= most
             ? pass_end_(kx, kw, most, s + 1, groups + lane_groups(seg_len(kx, kw, s)))
             : s;
}
constexpr int pass_end(int kx, int kw, int most, int s0) {
  return pass_end_(kx, kw, most, s0 + 1, lane_groups(seg_len(kx, kw, s0)));
}
constexpr int groups_between(int kx, int kw, int s0, int s1) {
  return s0 >= s1 ? 0 : lane_groups(seg_len(kx, kw, s0)) + groups_between(kx, kw, s0 + 1, s1);
}

// one pass over the n rows of the block B for the segments S0..S1-1
template <int KX, int KW, int S0, int S1>
void sums_pass(const double* B, std::size_t n, const double* tau, double* out) {
  constexpr int ld = block_ld(KX, KW), NA = groups_between(KX, KW, S0, S1);
  constexpr int U0 = seg_u(KX, KW, S0), NU = lane_groups(seg_u(KX, KW, S1 - 1) - U0 + 1);
  lanes4 acc[NA];
#pragma GCC unroll 8
  for (int a = 0; a < NA; ++a) acc[a] = lanes4{0.0, 0.0, 0.0, 0.0};
  for (std::size_t t = 0; t < n; ++t) {
    const double* row = B + t * ld;
    const double ta = tau[t];
    double tub[4 * NU];  // tau_t b_tu for the u columns of the pass
#pragma GCC unroll 8
    for (int g = 0; g < NU; ++g) {
      lanes4 v;
      load4(v, row + U0 + 4 * g);
      store4(tub + 4 * g, ta * v);
    }
    int a = 0;
#pragma GCC unroll 16
    for (int s = S0; s < S1; ++s) {
      const double tu = tub[seg_u(KX, KW, s) - U0];
#pragma GCC unroll 5
      for (int h = 0; h < 5; ++h) {  // at most 17 sums, of the first segment
        if (h >= lane_groups(seg_len(KX, KW, s))) break;
        lanes4 v;
        load4(v, row + seg_u(KX, KW, s) + 4 * h);
        acc[a++] += tu * v;
      }
    }
  }
  constexpr int O0 = seg_off(KX, KW, S0);
  int a = 0;
#pragma GCC unroll 16
  for (int s = S0; s < S1; ++s)
#pragma GCC unroll 5
    for (int h = 0; h < 5; ++h) {
      if (h >= lane_groups(seg_len(KX, KW, s))) break;
      store4(out + O0 + 4 * a, acc[a]);  // the segments of a pass are adjacent in out
      ++a;
    }
}

// the passes from segment S0 on, at most `pass_groups` lane groups each
template <int KX, int KW, int S0, bool DONE = (S0 >= n_segments(KX, KW))>
struct SumPasses {
  static void run(const double* B, std::size_t n, const double* tau, double* out) {
    constexpr int S1 = pass_end(KX, KW, pass_groups, S0);
    sums_pass<KX, KW, S0, S1>(B, n, tau, out);
    SumPasses<KX, KW, S1>::run(B, n, tau, out);
  }
};

template <int KX, int KW, int S0>
struct SumPasses<KX, KW, S0, true> {
  static void run(const double*, std::size_t, const double*, double*) {}
};

template <int KX, int KW>
void block_sums(const double* B, std::size_t n, const double* tau, double* out) {
  SumPasses<KX, KW, 0>::run(B, n, tau, out);
}

typedef void (*rates_kernel)(const double*, const double*, std::size_t, const double*,
                             const double*, const double*, double, double*);
typedef void (*sums_kernel)(const double*, std::size_t, const double*, double*);
typedef void (*quotients_kernel)(double*, const double*, std::size_t);

// the kernels of KX, KW, none past eight factors (the second argument stays
// in range so that only kernels of existing sizes are instantiated)
template <int KX, int KW>
bool kernels_at(rates_kernel& rk, sums_kernel& sk) {
  constexpr int kw = KX + KW <= 8 ? KW : 0;
  if (KX + KW > 8) return false;
  rk = rates_rows<KX, kw>;
  sk = block_sums<KX, kw>;
  return true;
}

template <int KX>
bool kernels_kw(int kw, rates_kernel& rk, sums_kernel& sk) {
  switch (kw) {
    case 0: return kernels_at<KX, 0>(rk, sk);
    case 1: return kernels_at<KX, 1>(rk, sk);
    case 2: return kernels_at<KX, 2>(rk, sk);
    case 3: return kernels_at<KX, 3>(rk, sk);
    case 4: return kernels_at<KX, 4>(rk, sk);
    case 5: return kernels_at<KX, 5>(rk, sk);
    case 6: return kernels_at<KX, 6>(rk, sk);
    case 7: return kernels_at<KX, 7>(rk, sk);
    default: return false;
  }
}

// the kernels for kx >= 1, kw >= 0 and kx + kw <= 8; false for other sizes
inline bool kernels_for(int kx, int kw, rates_kernel& rk, sums_kernel& sk,
                        quotients_kernel& qk) {
  qk = quotients;
  switch (kx) {
    case 1: return kernels_kw<1>(kw, rk, sk);
    case 2: return kernels_kw<2>(kw, rk, sk);
    case 3: return kernels_kw<3>(kw, rk, sk);
    case 4: return kernels_kw<4>(kw, rk, sk);
    case 5: return kernels_kw<5>(kw, rk, sk);
    case 6: return kernels_kw<6>(kw, rk, sk);
    case 7: return kernels_kw<7>(kw, rk, sk);
    case 8: return kernels_kw<8>(kw, rk, sk);
    default: return false;
  }
}
