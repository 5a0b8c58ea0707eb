// The small dense kernels of the sweeps, the scan engine and the predictive
// draws: Cholesky factors, triangular inverses and solves, and the products
// built from them, on column-major arrays with the row count as leading
// dimension and no allocation. Defined inline here so that the hot loops of
// every caller can inline them.
//
// Two families. The samplers' factorisations (upper triangular, k x k) report
// false on a non-positive or non-finite pivot and when the factor is so
// ill-conditioned (pivot ratio below 1e-6) that the callers hand the matrix
// to the library routine instead, for its exact behaviour. The scan engine's
// (lower triangular, in place) report only a non-positive pivot; each family
// keeps its own order of operations, on which the values of its callers rest.
#ifndef VORLAN_DENSE_H
#define VORLAN_DENSE_H

#include <RcppArmadillo.h>

#include <cmath>
#include <cstddef>

// ---------------------------------------------- upper factors of the sweeps

const double PIVOT_RATIO_MIN = 1e-6;

// the pivots of an upper triangular factor: positive, finite, not too uneven
inline bool pivots_ok(const double* R, arma::uword k) {
  if (k == 0) return false;  // nothing to factor: the library's behaviour
  double lo = R[0], hi = R[0];
  for (arma::uword i = 1; i < k; ++i) {
    lo = std::min(lo, R[i + i * k]);
    hi = std::max(hi, R[i + i * k]);
  }
  return lo > PIVOT_RATIO_MIN * hi && hi < arma::datum::inf;
}
// an upper triangular factor the sweeps may use: finite, pivots not too uneven
inline bool factor_ok(const arma::mat& U) {
  return U.is_finite() && pivots_ok(U.memptr(), U.n_rows);
}

// G = M + L'E U, L and U upper triangular: a matrix-normal draw from its
// factors. G (kx x kw, not M) holds the sums v(r, c) = sum_{b <= c}
// (L'E)(r, b) U(b, c), each added in the order of b, until M is added.
inline void matnorm_small(const arma::mat& L, const arma::mat& E, const arma::mat& U,
                          const arma::mat& M, arma::mat& G) {
  const arma::uword kx = M.n_rows, kw = M.n_cols;
  for (arma::uword r = 0; r < kx; ++r) {
    for (arma::uword c = 0; c < kw; ++c) G.at(r, c) = 0.0;
    for (arma::uword b = 0; b < kw; ++b) {
      double le = 0.0;  // (L'E)(r, b)
      for (arma::uword a = 0; a <= r; ++a) le += L.at(a, r) * E.at(a, b);
      for (arma::uword c = b; c < kw; ++c) G.at(r, c) += le * U.at(b, c);
    }
    for (arma::uword c = 0; c < kw; ++c) G.at(r, c) = M.at(r, c) + G.at(r, c);
  }
}

// A = R'R, R upper
inline bool chol_small(const double* A, arma::uword k, double* R) {
  for (arma::uword j = 0; j < k; ++j) {
    for (arma::uword i = 0; i < j; ++i) {
      double v = A[i + j * k];
      for (arma::uword l = 0; l < i; ++l) v -= R[l + i * k] * R[l + j * k];
      R[i + j * k] = v / R[i + i * k];
    }
    double d = A[j + j * k];
    for (arma::uword l = 0; l < j; ++l) d -= R[l + j * k] * R[l + j * k];
    if (!(d > 0.0)) return false;
    R[j + j * k] = std::sqrt(d);
    for (arma::uword i = j + 1; i < k; ++i) R[i + j * k] = 0.0;
  }
  return pivots_ok(R, k);
}

// A = V V', V upper: the columns from the last to the first
inline bool cholrev_small(const double* A, arma::uword k, double* V) {
  for (arma::uword jj = k; jj-- > 0;) {
    double d = A[jj + jj * k];
    for (arma::uword l = jj + 1; l < k; ++l) d -= V[jj + l * k] * V[jj + l * k];
    if (!(d > 0.0)) return false;
    const double vjj = std::sqrt(d);
    V[jj + jj * k] = vjj;
    for (arma::uword i = 0; i < jj; ++i) {
      double v = A[i + jj * k];
      for (arma::uword l = jj + 1; l < k; ++l) v -= V[i + l * k] * V[jj + l * k];
      V[i + jj * k] = v / vjj;
    }
    for (arma::uword i = jj + 1; i < k; ++i) V[i + jj * k] = 0.0;
  }
  return pivots_ok(V, k);
}

// Ri = R^-1, R upper
inline void invu_small(const double* R, arma::uword k, double* Ri) {
  for (arma::uword j = 0; j < k; ++j) {
    Ri[j + j * k] = 1.0 / R[j + j * k];
    for (arma::uword i = j; i-- > 0;) {
      double v = 0.0;
      for (arma::uword l = i + 1; l <= j; ++l) v += R[i + l * k] * Ri[l + j * k];
      Ri[i + j * k] = -v / R[i + i * k];
    }
    for (arma::uword i = j + 1; i < k; ++i) Ri[i + j * k] = 0.0;
  }
}

// S = U'U
inline void utu_small(const double* U, arma::uword k, double* S) {
  for (arma::uword j = 0; j < k; ++j)
    for (arma::uword i = 0; i <= j; ++i) {
      double v = 0.0;
      for (arma::uword l = 0; l <= i; ++l) v += U[l + i * k] * U[l + j * k];
      S[i + j * k] = v;
      S[j + i * k] = v;
    }
}

// S = U U'
inline void uut_small(const double* U, arma::uword k, double* S) {
  for (arma::uword j = 0; j < k; ++j)
    for (arma::uword i = 0; i <= j; ++i) {
      double v = 0.0;
      for (arma::uword l = j; l < k; ++l) v += U[i + l * k] * U[j + l * k];
      S[i + j * k] = v;
      S[j + i * k] = v;
    }
}

// R x = z, R upper
inline void backsolve_small(const double* R, arma::uword k, const double* z, double* x) {
  for (arma::uword i = k; i-- > 0;) {
    double v = z[i];
    for (arma::uword l = i + 1; l < k; ++l) v -= R[i + l * k] * x[l];
    x[i] = v / R[i + i * k];
  }
}

// ------------------------------------- lower factors of the scan engine

namespace vlscan {

// A = L L' in place (lower triangle); false when A is not positive definite
inline bool chol(double* A, int n) {
  for (int j = 0; j < n; ++j) {
    double* Aj = A + std::size_t(j) * n;
    const double d = Aj[j];
    if (!(d > 0.0) || !std::isfinite(d)) return false;
    const double s = std::sqrt(d);
    Aj[j] = s;
    for (int i = j + 1; i < n; ++i) Aj[i] /= s;
    for (int c = j + 1; c < n; ++c) {
      double* Ac = A + std::size_t(c) * n;
      const double f = Aj[c];
      for (int i = c; i < n; ++i) Ac[i] -= Aj[i] * f;
    }
  }
  return true;
}

// log det A from its Cholesky factor
inline double logdet_chol(const double* L, int n) {
  double s = 0.0;
  for (int j = 0; j < n; ++j) s += std::log(L[std::size_t(j) * n + j]);
  return 2.0 * s;
}

// solve L X = B, B n x m, in place; rows of X above row `from` are known zero
inline void solve_lower(const double* L, int n, double* B, int m, int from = 0) {
  for (int j = from; j < n; ++j) {
    const double* Lj = L + std::size_t(j) * n;
    const double r = 1.0 / Lj[j];
    for (int c = 0; c < m; ++c) {
      double* b = B + std::size_t(c) * n;
      const double v = b[j] * r;
      b[j] = v;
      for (int i = j + 1; i < n; ++i) b[i] -= Lj[i] * v;
    }
  }
}

// W = L^-1 (lower), column j solved from row j on
inline void inv_lower(const double* L, int n, double* W) {
  for (std::size_t i = 0; i < std::size_t(n) * n; ++i) W[i] = 0.0;
  for (int j = 0; j < n; ++j) {
    double* w = W + std::size_t(j) * n;
    w[j] = 1.0;
    for (int r = j; r < n; ++r) {
      const double* Lr = L + std::size_t(r) * n;
      const double v = w[r] / Lr[r];
      w[r] = v;
      for (int i = r + 1; i < n; ++i) w[i] -= Lr[i] * v;
    }
  }
}

// solve L' X = B, B n x m, in place
inline void solve_upper_t(const double* L, int n, double* B, int m) {
  for (int c = 0; c < m; ++c) {
    double* b = B + std::size_t(c) * n;
    for (int j = n - 1; j >= 0; --j) {
      const double* Lj = L + std::size_t(j) * n;
      double v = b[j];
      for (int i = j + 1; i < n; ++i) v -= Lj[i] * b[i];
      b[j] = v / Lj[j];
    }
  }
}

// A^-1 (full, symmetric) from the Cholesky factor L of A; W: n x n work
inline void inv_chol(const double* L, int n, double* Ainv, double* W) {
  inv_lower(L, n, W);
  for (int j = 0; j < n; ++j)
    for (int i = j; i < n; ++i) {
      double s = 0.0;
      for (int r = i; r < n; ++r) s += W[std::size_t(i) * n + r] * W[std::size_t(j) * n + r];
      Ainv[std::size_t(j) * n + i] = s;
      Ainv[std::size_t(i) * n + j] = s;
    }
}

// diag(A^-1) from the Cholesky factor L of A; W: n x n work
inline void invdiag_chol(const double* L, int n, double* d, double* W) {
  inv_lower(L, n, W);
  for (int i = 0; i < n; ++i) {
    double s = 0.0;
    for (int r = i; r < n; ++r) s += W[std::size_t(i) * n + r] * W[std::size_t(i) * n + r];
    d[i] = s;
  }
}

// G = Y'Y (m x m) for Y n x m
inline void gram(const double* Y, int n, int m, double* G) {
  for (int b = 0; b < m; ++b)
    for (int a = b; a < m; ++a) {
      double s = 0.0;
      const double *ya = Y + std::size_t(a) * n, *yb = Y + std::size_t(b) * n;
      for (int r = 0; r < n; ++r) s += ya[r] * yb[r];
      G[std::size_t(b) * m + a] = s;
      G[std::size_t(a) * m + b] = s;
    }
}

// sum of squares of all elements of Y n x m (a trace of Y'Y)
inline double sumsq(const double* Y, std::size_t len) {
  double s = 0.0;
  for (std::size_t i = 0; i < len; ++i) s += Y[i] * Y[i];
  return s;
}

// trace(A B) of two symmetric n x n matrices
inline double trace_sym(const double* A, const double* B, int n) {
  double s = 0.0;
  for (std::size_t i = 0; i < std::size_t(n) * n; ++i) s += A[i] * B[i];
  return s;
}

// d' P d
inline double quad(const double* P, const double* d, int n) {
  double s = 0.0;
  for (int j = 0; j < n; ++j) {
    double r = 0.0;
    const double* Pj = P + std::size_t(j) * n;
    for (int i = 0; i < n; ++i) r += Pj[i] * d[i];
    s += r * d[j];
  }
  return s;
}

// Tt = (L' G - Y)' (m x n) for L n x n lower, G and Y n x m
inline void ltmul_minus_t(const double* L, const double* G, const double* Y, int n, int m, double* Tt) {
  for (int c = 0; c < m; ++c) {
    const double* g = G + std::size_t(c) * n;
    for (int i = 0; i < n; ++i) {
      const double* Li = L + std::size_t(i) * n;
      double s = 0.0;
      for (int r = i; r < n; ++r) s += Li[r] * g[r];
      Tt[std::size_t(i) * m + c] = s - Y[std::size_t(c) * n + i];
    }
  }
}

// tr(S^-1 R'R) = ||L^-1 R'||^2 for S = L L' (m x m) and R = L' G - Y (n x m)
inline double trace_inv_gram(const double* L, int m, const double* Lg, const double* G, const double* Y,
                      int n, double* Tt) {
  ltmul_minus_t(Lg, G, Y, n, m, Tt);
  solve_lower(L, m, Tt, n);
  return sumsq(Tt, std::size_t(n) * m);
}

}  // namespace vlscan

#endif
