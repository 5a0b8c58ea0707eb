// Predictive draws of next period's factor returns, one per posterior draw,
// with the per-draw algebra on small column-major buffers (no allocation in
// the loops). The random numbers are drawn in the order of predictfacret()
// over all draws followed by one w noise vector per draw, so the draws equal
// those of predictfacret() and the w regression written in R. Models of up
// to eight x (w) factors take their draws in lane groups (pkernels.h), with
// the bits and the random stream of the draw-by-draw code.
#include "vorlan.h"

using namespace arma;

namespace {

// a lane group of draws d.. of the x block (the arrays of lam, the vech rows
// of P and tau; Y the draws) or of the w block (Gamma, Omwdotx, tau, p)
typedef bool (*x_kernel)(const double*, const double*, const double*, std::size_t, std::size_t,
                         double*);
typedef bool (*w_kernel)(const double*, const double*, const double*, std::size_t, std::size_t,
                         std::size_t, double*);

}  // namespace

#define VORLAN_LANE_FILE "pkernels.h"
#define VORLAN_LANE_NS(isa) pk_##isa
#include "lanes.h"

namespace {

// The k x k symmetric matrix of row d of an nd-row matrix of vech rows (rows
// of the lower triangle in turn, as xpnd() reads them), times s.
void unvech_row(const double* V, uword nd, uword d, uword k, double s, double* A) {
  uword a = 0;
  for (uword i = 0; i < k; ++i)
    for (uword j = 0; j <= i; ++j, ++a) A[i + j * k] = A[j + i * k] = s * V[d + a * nd];
}

// R upper with R'R = A: the small kernel, the library for the cases it leaves.
void upper_factor(const double* A, uword k, double* R) {
  if (chol_small(A, k, R)) return;
  const mat U = chol(mat(const_cast<double*>(A), k, k, false, true));
  std::copy(U.begin(), U.end(), R);
}

// The group kernels of a k-factor block on the instruction set asked for;
// none without lanes or past eight factors. Returns the draws to a group.
int block_kernels(int k, PredictLanes which, x_kernel& xk, w_kernel& wk) {
  xk = nullptr;
  wk = nullptr;
  if (which == PredictLanes::none) return 1;
#if defined(VORLAN_LANES_X86)
  const int set =
      lanes_at_most(which == PredictLanes::best ? 2 : which == PredictLanes::avx2 ? 1 : 0);
  if (set == 2) return pk_avx512::group_kernels(k, xk, wk);
  if (set == 1) return pk_avx2::group_kernels(k, xk, wk);
#endif
#if defined(VORLAN_LANES)
  return pk_base::group_kernels(k, xk, wk);
#else
  (void)k;
  return 1;
#endif
}

struct Draws {
  uword nd, p, q;
  const double *L, *P, *T, *G, *W;
  double* Y;  // column j of the draws at Y + j * nd
  double *A, *R, *z, *x;  // max(p, q)^2, max(p, q)^2, max(p, q), max(p, q)
};

// x = lam + R^-1 z with R'R = tau P; predictfacret() then draws the kx
// normals of its (here zero) extra noise
void x_draw(const Draws& s, uword d) {
  const uword p = s.p, nd = s.nd;
  unvech_row(s.P, nd, d, p, s.T[d], s.A);
  upper_factor(s.A, p, s.R);
  for (uword i = 0; i < p; ++i) s.z[i] = norm_rand();
  backsolve_small(s.R, p, s.z, s.x);
  for (uword i = 0; i < p; ++i) s.Y[d + i * nd] = s.L[d + i * nd] + s.x[i];
  for (uword i = 0; i < p; ++i) (void)norm_rand();
}

// w = Gamma' x + R' z / sqrt(tau) with R'R = Omwdotx
void w_draw(const Draws& s, uword d) {
  const uword p = s.p, q = s.q, nd = s.nd;
  unvech_row(s.W, nd, d, q, 1.0, s.A);
  upper_factor(s.A, q, s.R);
  for (uword i = 0; i < q; ++i) s.z[i] = norm_rand();
  const double sc = 1.0 / std::sqrt(s.T[d]);
  for (uword j = 0; j < q; ++j) {
    double g = 0.0;
    for (uword i = 0; i < p; ++i) g += s.Y[d + i * nd] * s.G[d + (i * q + j) * nd];
    double e = 0.0;
    for (uword i = 0; i <= j; ++i) e += s.z[i] * s.R[i + j * q];
    s.Y[d + (p + j) * nd] = g + e * sc;
  }
}

// every draw of one block: lane groups where a kernel takes them, draw by
// draw for the groups it leaves and the tail
template <class Group, class One>
void block_draws(uword nd, uword lw, Group group, One one) {
  uword d = 0;
  for (; lw > 1 && d + lw <= nd; d += lw) {
    interrupt_point<1024>(d);
    if (!group(d))
      for (uword e = d; e < d + lw; ++e) one(e);
  }
  for (; d < nd; ++d) {
    interrupt_point<1024>(d);
    one(d);
  }
}

}  // namespace

mat predict_draws(const mat& lamd, const mat& omxinvd, const colvec& tau, const mat& gamd,
                  const mat& omwd, int kx, int kw, PredictLanes lanes) {
  const uword nd = lamd.n_rows, p = dim_(kx), q = dim_(kw);
  if (p == 0) throw std::invalid_argument("predict_draws: kx must be at least 1");
  if (lamd.n_cols != p || omxinvd.n_cols != p * (p + 1) / 2 || omxinvd.n_rows != nd ||
      tau.n_elem != nd)
    throw std::invalid_argument("predict_draws: the x draws do not match kx and the draw count");
  if (gamd.n_cols != p * q || omwd.n_cols != q * (q + 1) / 2 ||
      (q && (gamd.n_rows != nd || omwd.n_rows != nd)))
    throw std::invalid_argument("predict_draws: the w draws do not match kx, kw and the draw count");
  mat out(nd, p + q);
  const uword m = std::max(p, q);
  std::vector<double> A(m * m), R(m * m), z(m), x(m);
  const Draws s{nd, p, q, lamd.memptr(), omxinvd.memptr(), tau.memptr(), gamd.memptr(),
                omwd.memptr(), out.memptr(), A.data(), R.data(), z.data(), x.data()};
  x_kernel xk, xk_w;
  w_kernel wk, wk_x;
  const uword lx = block_kernels(int(std::min<uword>(p, 9)), lanes, xk, wk_x);
  const uword lq = block_kernels(int(std::min<uword>(q, 9)), lanes, xk_w, wk);
  block_draws(nd, xk ? lx : 1, [&](uword d) { return xk(s.L, s.P, s.T, nd, d, s.Y); },
              [&](uword d) { x_draw(s, d); });
  if (q)
    block_draws(nd, wk ? lq : 1, [&](uword d) { return wk(s.G, s.W, s.T, nd, d, p, s.Y); },
                [&](uword d) { w_draw(s, d); });
  return out;
}
