// Predictive draws, LW posterior draws to a lane group: the draws' columns
// are contiguous in the draw stores, so lane l of every vector belongs to
// draw d + l. Each lane does the scalar code of predict.cpp (chol_small,
// backsolve_small and the w regression) in its order; the normals are drawn
// after the group's factors, in the scalar order (draw by draw), and a group
// any of whose factors the small kernel would leave to the library returns
// false before drawing anything, for the caller to redo it draw by draw.
//
// Compiled once per instruction set through lanes.h (see predict.cpp).
// Symmetric matrices enter as vech rows, which list the lower triangle by
// rows: the upper triangle by columns, the packed order of the factors here.

// the packed position of (i, j), i <= j, of an upper triangle
constexpr int up(int i, int j) { return i + j * (j + 1) / 2; }

// R'R = A in place on the packed upper triangle (chol_small lane by lane);
// false if a lane's pivots are not positive or not clearly well conditioned
template <int K>
VORLAN_INLINE bool chol_lanes(lanes* R) {
  lanes lo, hi, bad;
  splat(bad, 0.0);
#pragma GCC unroll 8
  for (int j = 0; j < K; ++j) {
#pragma GCC unroll 8
    for (int i = 0; i < j; ++i) {
      lanes v = R[up(i, j)];
#pragma GCC unroll 8
      for (int l = 0; l < i; ++l) v -= R[up(l, i)] * R[up(l, j)];
      R[up(i, j)] = v / R[up(i, i)];
    }
    lanes d = R[up(j, j)];
#pragma GCC unroll 8
    for (int l = 0; l < j; ++l) d -= R[up(l, j)] * R[up(l, j)];
    bad = (d > 0.0) ? bad : bad + 1.0;
    sqrt_lanes(R[up(j, j)], d);
    if (j == 0) {
      lo = hi = R[0];
    } else {
      lo = (R[up(j, j)] < lo) ? R[up(j, j)] : lo;
      hi = (hi < R[up(j, j)]) ? R[up(j, j)] : hi;
    }
  }
  // pivots_ok (lo and hi agree with its order wherever every pivot is positive)
  bad = (lo > PIVOT_RATIO_MIN * hi && hi < HUGE_VAL) ? bad : bad + 1.0;
  for (int l = 0; l < LW; ++l)
    if (bad[l] != 0.0) return false;
  return true;
}

// x = lam + R^-1 z, R'R = tau P, for draws d..d+LW-1; then the kx normals
// that predictfacret() draws for its extra noise
template <int P>
bool x_group(const double* L, const double* V, const double* T, std::size_t nd, std::size_t d,
             double* Y) {
  constexpr int NP = P * (P + 1) / 2;
  lanes R[NP], t;
  load_lanes(t, T + d);
#pragma GCC unroll 36
  for (int a = 0; a < NP; ++a) {
    load_lanes(R[a], V + d + a * nd);
    R[a] = t * R[a];
  }
  if (!chol_lanes<P>(R)) return false;
  lanes z[P], x[P];
  for (int l = 0; l < LW; ++l) {
    for (int i = 0; i < P; ++i) z[i][l] = norm_rand();
    for (int i = 0; i < P; ++i) (void)norm_rand();
  }
  for (int i = P; i-- > 0;) {
    lanes v = z[i];
#pragma GCC unroll 8
    for (int l = i + 1; l < P; ++l) v -= R[up(i, l)] * x[l];
    x[i] = v / R[up(i, i)];
  }
#pragma GCC unroll 8
  for (int i = 0; i < P; ++i) {
    lanes y;
    load_lanes(y, L + d + i * nd);
    store_lanes(Y + d + i * nd, y + x[i]);
  }
  return true;
}

// w = Gamma' x + R' z / sqrt(tau), R'R = Omwdotx, for draws d..d+LW-1 of the
// p x factors in the first p columns of Y
template <int Q>
bool w_group(const double* G, const double* V, const double* T, std::size_t nd, std::size_t d,
             std::size_t p, double* Y) {
  constexpr int NQ = Q * (Q + 1) / 2;
  lanes R[NQ];
#pragma GCC unroll 36
  for (int a = 0; a < NQ; ++a) load_lanes(R[a], V + d + a * nd);
  if (!chol_lanes<Q>(R)) return false;
  lanes z[Q], t;
  for (int l = 0; l < LW; ++l)
    for (int i = 0; i < Q; ++i) z[i][l] = norm_rand();
  load_lanes(t, T + d);
  lanes s;
  sqrt_lanes(s, t);
  s = 1.0 / s;
#pragma GCC unroll 8
  for (int j = 0; j < Q; ++j) {
    lanes g;
    splat(g, 0.0);
    for (std::size_t i = 0; i < p; ++i) {
      lanes y, b;
      load_lanes(y, Y + d + i * nd);
      load_lanes(b, G + d + (i * Q + j) * nd);
      g += y * b;
    }
    lanes e;
    splat(e, 0.0);
#pragma GCC unroll 8
    for (int i = 0; i <= j; ++i) e += z[i] * R[up(i, j)];
    store_lanes(Y + d + (p + j) * nd, g + e * s);
  }
  return true;
}

// the group kernels of k x k factors, k <= 8; nullptr past eight
template <int K>
void kernels_at(x_kernel& xk, w_kernel& wk) {
  xk = x_group<K>;
  wk = w_group<K>;
}
inline int group_kernels(int k, x_kernel& xk, w_kernel& wk) {
  xk = nullptr;
  wk = nullptr;
  switch (k) {
    case 1: kernels_at<1>(xk, wk); break;
    case 2: kernels_at<2>(xk, wk); break;
    case 3: kernels_at<3>(xk, wk); break;
    case 4: kernels_at<4>(xk, wk); break;
    case 5: kernels_at<5>(xk, wk); break;
    case 6: kernels_at<6>(xk, wk); break;
    case 7: kernels_at<7>(xk, wk); break;
    case 8: kernels_at<8>(xk, wk); break;
    default: break;
  }
  return LW;
}
