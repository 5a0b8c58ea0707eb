// Predictive draws of next period's factor returns, one per posterior draw,
// with the per-draw algebra on small column-major buffers (no allocation in
// the loops). The random numbers are drawn in the order of predictfacret()
// over all draws followed by one w noise vector per draw, so the draws equal
// those of predictfacret() and the w regression written in R.
#include "vorlan.h"

using namespace arma;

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

}  // namespace

mat predict_draws(const mat& lamd, const mat& omxinvd, const colvec& tau, const mat& gamd,
                  const mat& omwd, int kx, int kw) {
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
  const double *L = lamd.memptr(), *P = omxinvd.memptr(), *T = tau.memptr();
  const double *G = gamd.memptr(), *W = omwd.memptr();
  double* Y = out.memptr();  // column j of the draws at Y + j * nd

  // x = lam + R^-1 z with R'R = tau P; predictfacret() then draws the kx
  // normals of its (here zero) extra noise
  for (uword d = 0; d < nd; ++d) {
    interrupt_point<1024>(d);
    unvech_row(P, nd, d, p, T[d], A.data());
    upper_factor(A.data(), p, R.data());
    for (uword i = 0; i < p; ++i) z[i] = norm_rand();
    backsolve_small(R.data(), p, z.data(), x.data());
    for (uword i = 0; i < p; ++i) Y[d + i * nd] = L[d + i * nd] + x[i];
    for (uword i = 0; i < p; ++i) (void)norm_rand();
  }
  // w = Gamma' x + R' z / sqrt(tau) with R'R = Omwdotx
  for (uword d = 0; d < nd && q; ++d) {
    interrupt_point<1024>(d);
    unvech_row(W, nd, d, q, 1.0, A.data());
    upper_factor(A.data(), q, R.data());
    for (uword i = 0; i < q; ++i) z[i] = norm_rand();
    const double s = 1.0 / std::sqrt(T[d]);
    for (uword j = 0; j < q; ++j) {
      double g = 0.0;
      for (uword i = 0; i < p; ++i) g += Y[d + i * nd] * G[d + (i * q + j) * nd];
      double e = 0.0;
      for (uword i = 0; i <= j; ++i) e += z[i] * R[i + j * q];
      Y[d + (p + j) * nd] = g + e * s;
    }
  }
  return out;
}
