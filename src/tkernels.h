// Row kernels of the fused Student-t sweep for models of up to eight factors,
// LW doubles to a lane group, each lane doing the IEEE multiplications and
// additions of the scalar code, in the same order, so that every result has
// the bits of the scalar loop.
//
//   rates: q_t = nu + e_t' P e_t, lanes across rows (rows are independent);
//   sums:  sum_t (tau_t b_tu) b_tv over the rows of a row-major block b
//          (each sum runs over the rows in order, from 0).
//
// Compiled once per instruction set through lanes.h (see samplers.cpp),
// which gives LW, `lanes` and its loads and stores.

// ------------------------------------------------------------------ rates

// The rates of the rows t..t+L-1 (L = LW for T = lanes, 1 for T = double):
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
    load_lanes(xv[j], xc[j] + t);
    e[j] = xv[j] - lam[j];
  }
#pragma GCC unroll 8
  for (int j = 0; j < KW; ++j) {
    T v;
    load_lanes(v, wc[j] + t);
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
  store_lanes(q + t, r);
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
  for (; t + 2 * LW <= n; t += 2 * LW) {  // two lane groups in flight
    rates_at<lanes, KX, KW>(xc, wc, t, lam, G, cf, nu, q);
    rates_at<lanes, KX, KW>(xc, wc, t + LW, lam, G, cf, nu, q);
  }
  for (; t + LW <= n; t += LW) rates_at<lanes, KX, KW>(xc, wc, t, lam, G, cf, nu, q);
  for (; t < n; ++t) rates_at<double, KX, KW>(xc, wc, t, lam, G, cf, nu, q);
}

// tau_t = g_t / q_t
inline void quotients(double* tau, const double* q, std::size_t n) {
  std::size_t t = 0;
  for (; t + LW <= n; t += LW) {
    lanes g, d;
    load_lanes(g, tau + t);
    load_lanes(d, q + t);
    store_lanes(tau + t, g / d);
  }
  for (; t < n; ++t) tau[t] = tau[t] / q[t];
}

// ------------------------------------------------------------------- sums

// The tau-weighted sums come from one row-major block whose row t holds the
// fixed columns of period t, in the order
//   joint:  1, e (kx), x (kx), w (kw), f (kw), x (kx)
//   x only: 1, e (kx), x (kx)
// with e = x - lam0 and f = w - x Mq. Each sum adds (tau_t b_tu) b_tv over
// the rows in order, in four passes over the rows:
//   u = 1 against 1, e, x: s = sum tau, r = sum tau e, bx = sum tau x, with
//     lanes across the columns v (tau_t 1 is tau_t, and (tau_t 1) e_ti is
//     (tau_t e_ti) 1 to the bit: both are tau_t e_ti rounded once);
//   the triangles u = e_i against e_j, j >= i (G); u = x_i against x_j, j >= i,
//     and w (X'X, X'W); u = f_i against f_j, j >= i, and x (F, A): lanes
//     across LW u columns, each v broadcast, so that the products tau_t b_tu
//     are formed once per row in lanes (a lane group of u columns joins the
//     sums of v from its first column on; the few lanes with v < u are sums
//     nobody reads); or, for a narrow triangle against many more columns,
//     lanes across the run of v of each u.
// A pass keeps its accumulators in registers (at most 12 lane groups of four,
// 8 of eight).
// The fixed columns are numbered x 0..kx-1, w kx..kx+kw-1, 1 kx+kw, e, then f.
// (Closed forms and recursions only, to stay within C++11 constexpr.)
constexpr int lane_groups(int len) { return (len + LW - 1) / LW; }
constexpr int block_width(int kx, int kw) { return 1 + 2 * kx + (kw > 0 ? 2 * kw + kx : 0); }
// leading dimension of the block: seven zero columns past its width, so that
// the last lane group of a pass stays in its row (for every LW)
constexpr int block_ld(int kx, int kw) { return block_width(kx, kw) + 7; }

// the fixed column in column j of the block
constexpr int block_column(int kx, int kw, int j) {
  return j == 0 ? kx + kw                                      // 1
         : j <= kx ? kx + kw + j                               // e
         : j <= 2 * kx ? j - 1 - kx                            // x
         : j <= 2 * kx + kw ? j - 1 - kx                       // w
         : j <= 2 * kx + 2 * kw ? 2 * kx + kw + 1 + (j - 1 - 2 * kx - kw)  // f
                                : j - 1 - 2 * kx - 2 * kw;     // x
}

// A triangle: k u columns against v = the same k columns and e more.
// Across u: the lane groups of u that take part in the sums of v = j, and
// the lane groups of all v before j.
constexpr int tri_active(int k, int j) { return j < k ? j / LW + 1 : lane_groups(k); }
constexpr int tri_groups(int k, int j) { return j == 0 ? 0 : tri_groups(k, j - 1) + tri_active(k, j - 1); }
// Across v: the lane groups of the u columns before i.
constexpr int run_groups(int k, int e, int i) {
  return i == 0 ? 0 : run_groups(k, e, i - 1) + lane_groups(k + e - (i - 1));
}
// Lanes across u unless the lanes across v need clearly fewer lane groups
// (they also broadcast one product per u column): a narrow triangle against
// many extra columns.
constexpr bool across_u(int k, int e) { return 2 * tri_groups(k, k + e) <= 2 * run_groups(k, e, k) + k; }
constexpr int tri_lanes(int k, int e) { return LW * (across_u(k, e) ? tri_groups(k, k + e) : run_groups(k, e, k)); }
// the output lane of the sum of u = i against v = j (i <= j)
constexpr int tri_lane(int k, int e, int i, int j) {
  return across_u(k, e) ? LW * (tri_groups(k, j) + i / LW) + i % LW : LW * run_groups(k, e, i) + (j - i);
}

// output offsets of the four parts: 1 against 1, e, x; the triangles e, x, f
constexpr int off_e(int kx) { return LW * lane_groups(2 * kx + 1); }
constexpr int off_x(int kx) { return off_e(kx) + tri_lanes(kx, 0); }
constexpr int off_f(int kx, int kw) { return off_x(kx) + tri_lanes(kx, kw); }
constexpr int n_lanes(int kx, int kw) { return kw > 0 ? off_f(kx, kw) + tri_lanes(kw, kx) : off_x(kx); }

// The lane of each sum in the output: which = 0 G(i, j), 1 X'X(i, j) (both
// j >= i), 2 X'W(i, j), 3 F(i, j) (j >= i), 4 A(i, j).
inline int sum_lane(int kx, int kw, int which, int i, int j) {
  switch (which) {
    case 0: return off_e(kx) + tri_lane(kx, 0, i, j);
    case 1: return off_x(kx) + tri_lane(kx, kw, i, j);
    case 2: return off_x(kx) + tri_lane(kx, kw, i, kx + j);
    case 3: return off_f(kx, kw) + tri_lane(kw, kx, i, j);
    default: return off_f(kx, kw) + tri_lane(kw, kx, i, kw + j);
  }
}

// The four parts of the sums, each as the update of its accumulators by one
// row: NA lane groups, row(b_t, tau_t, acc).

// tau_t against the LEN columns from column 0 (lanes across v)
template <int LEN>
struct Ones {
  static constexpr int NA = lane_groups(LEN);
  static VORLAN_INLINE void row(const double* b, double ta, lanes* acc) {
#pragma GCC unroll 8
    for (int a = 0; a < NA; ++a) {
      lanes v;
      load_lanes(v, b + LW * a);
      acc[a] += ta * v;
    }
  }
};

// the triangle of K u columns from column C against K + E columns v from C,
// lanes across v: u = i against its run i..K+E-1
template <int K, int E, int C>
struct Runs {
  static constexpr int NA = run_groups(K, E, K);
  static VORLAN_INLINE void row(const double* b, double ta, lanes* acc) {
    int a = 0;
#pragma GCC unroll 8
    for (int i = 0; i < K; ++i) {
      const double tu = ta * b[C + i];
#pragma GCC unroll 2
      for (int h = 0; h < 2; ++h) {  // at most eight sums: k + e <= 8
        if (h >= lane_groups(K + E - i)) break;
        lanes v;
        load_lanes(v, b + C + i + LW * h);
        acc[a++] += tu * v;
      }
    }
  }
};

// the same, lanes across u: LW u columns to a lane group against each v
template <int K, int E, int C>
struct AcrossU {
  static constexpr int G = lane_groups(K), NA = tri_groups(K, K + E);
  static VORLAN_INLINE void row(const double* b, double ta, lanes* acc) {
    lanes tu[G];  // tau_t b_tu, LW u columns to a lane group
#pragma GCC unroll 2
    for (int g = 0; g < G; ++g) {
      lanes v;
      load_lanes(v, b + C + LW * g);
      tu[g] = ta * v;
    }
    int a = 0;
#pragma GCC unroll 16
    for (int j = 0; j < K + E; ++j) {
      lanes bv;
      splat(bv, b[C + j]);
#pragma GCC unroll 2
      for (int g = 0; g < 2; ++g) {  // at most two lane groups: k <= 8
        if (g >= tri_active(K, j)) break;
        acc[a++] += tu[g] * bv;
      }
    }
  }
};

template <int K, int E, int C, bool U = across_u(K, E)>
struct Triangle : AcrossU<K, E, C> {};
template <int K, int E, int C>
struct Triangle<K, E, C, false> : Runs<K, E, C> {};

// no sums: the w block of the model of x alone
struct NoPart {
  static constexpr int NA = 0;
  static VORLAN_INLINE void row(const double*, double, lanes*) {}
};

// parts P1..P4 (their accumulators adjacent, as their sums in the output),
// in one pass over the rows when they fit in the registers, else one pass each
template <class P, int LD>
void sums_pass(const double* B, std::size_t n, const double* tau, double* out) {
  lanes acc[P::NA];
#pragma GCC unroll 12
  for (int a = 0; a < P::NA; ++a) splat(acc[a], 0.0);
  for (std::size_t t = 0; t < n; ++t) P::row(B + t * LD, tau[t], acc);
#pragma GCC unroll 12
  for (int a = 0; a < P::NA; ++a) store_lanes(out + LW * a, acc[a]);
}

template <class P1, class P2, class P3, class P4>
struct Fused {
  static constexpr int NA = P1::NA + P2::NA + P3::NA + P4::NA;
  static VORLAN_INLINE void row(const double* b, double ta, lanes* acc) {
    P1::row(b, ta, acc);
    P2::row(b, ta, acc + P1::NA);
    P3::row(b, ta, acc + P1::NA + P2::NA);
    P4::row(b, ta, acc + P1::NA + P2::NA + P3::NA);
  }
};

template <class P1, class P2, class P3, class P4, int LD,
          bool FUSE = (LW == 8 && P1::NA + P2::NA + P3::NA + P4::NA <= 24)>
struct AllSums {
  static void run(const double* B, std::size_t n, const double* tau, double* out) {
    sums_pass<Fused<P1, P2, P3, P4>, LD>(B, n, tau, out);
  }
};

template <class P1, class P2, class P3, class P4, int LD>
struct AllSums<P1, P2, P3, P4, LD, false> {
  static void run(const double* B, std::size_t n, const double* tau, double* out) {
    sums_pass<P1, LD>(B, n, tau, out);
    sums_pass<P2, LD>(B, n, tau, out + LW * P1::NA);
    if (P3::NA > 0) sums_pass<P3, LD>(B, n, tau, out + LW * (P1::NA + P2::NA));
    if (P4::NA > 0) sums_pass<P4, LD>(B, n, tau, out + LW * (P1::NA + P2::NA + P3::NA));
  }
};

// 1 against 1, e, x; the triangle of e; of x against w; of f against x
template <int KX, int KW, bool JOINT = (KW > 0)>
struct BlockSums
    : AllSums<Ones<2 * KX + 1>, Triangle<KX, 0, 1>, Triangle<KX, KW, 1 + KX>,
              Triangle<KW, KX, 1 + 2 * KX + KW>, block_ld(KX, KW)> {};
template <int KX, int KW>
struct BlockSums<KX, KW, false>
    : AllSums<Ones<2 * KX + 1>, Triangle<KX, 0, 1>, NoPart, NoPart, block_ld(KX, KW)> {};

template <int KX, int KW>
void block_sums(const double* B, std::size_t n, const double* tau, double* out) {
  BlockSums<KX, KW>::run(B, n, tau, out);
}

// (the kernel types rates_kernel, sums_kernel, quotients_kernel, lane_map and
// lane_count are those of the including file)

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
                        quotients_kernel& qk, lane_map& lm, lane_count& lc) {
  qk = quotients;
  lm = sum_lane;
  lc = n_lanes;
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
