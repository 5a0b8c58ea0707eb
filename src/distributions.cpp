// Distributions and likelihoods: every use of R's random number generator,
// the log density ordinates, the Gaussian and Student-t likelihoods with the
// joint scale matrix, and the latent precision draws.
#include "vorlan.h"
#include <Rmath.h>
#include <sstream>

using namespace arma;

namespace {
using vl::LOG2;
using vl::LOG2PI;
using vl::LOGPI;
const double PI_ = 3.141592653589793;

// log sqrt(det P) from the upper Cholesky factor R of P
double halflogdet(const mat& R) { return accu(log(R.diag())); }
}  // namespace

// ------------------------------------------------------------- generators

double rndn_() { return norm_rand(); }

colvec rndn_(int n) {
  colvec z(dim_(n));
  for (uword i = 0; i < z.n_elem; ++i) z(i) = norm_rand();
  return z;
}

mat rndn_(int r, int c) {
  mat Z(dim_(r), dim_(c), fill::zeros);
  for (uword j = 0; j < Z.n_cols; ++j)
    for (uword i = 0; i < Z.n_rows; ++i) Z(i, j) = norm_rand();
  return Z;
}

double rndu_() {
  double u;
  do {
    u = unif_rand();
  } while (!(u > 0.0 && u < 1.0));
  return u;
}

// chi-square(df) as gamma(df/2, scale 2); no draw for an impossible df
double rchisqs(double df) {
  if (!R_FINITE(df) || df < 0) return datum::nan;
  return ::Rf_rgamma(df * 0.5, 2.0);
}

// Called only inside a routine's random-number scope: opening another here
// would reload R's generator state mid-call (Rcpp's scopes do not nest).
colvec rndc_(int n, double df) {
  colvec c(dim_(n));
  for (uword i = 0; i < c.n_elem; ++i) c(i) = rchisqs(df);
  return c;
}

colvec rmvn0_(const mat& R, int n) {
  const colvec z = rndn_(n);
  return solve(trimatu(R), z);
}

colvec rmvn0(const mat& P) {
  const mat R = chol(P);
  return rmvn0_(R, P.n_rows);
}

colvec rndmvn1_(const colvec& mu, const mat& P) {
  const mat S = symmetrise(P);
  const mat R = chol(S);
  const colvec x = rmvn0_(R, mu.n_elem);
  return mu + x;
}

mat rmatn_(const mat& M, const mat& A, const mat& B, int r, int c) {
  const mat E = rndn_(r, c);
  const mat L = chol(A).t();
  const mat U = chol(B);
  return M + L * E * U;
}

// Bartlett construction: Z lower triangular with N(0,1) below the diagonal
// and sqrt(chi-square(v - i)) on it, drawn row by row into Z (p x p, column-major).
void bartlett_(double v, uword p, double* Z) {
  for (uword j = 0; j < p * p; ++j) Z[j] = 0.0;
  for (uword i = 0; i < p; ++i) {
    for (uword j = 0; j < i; ++j) Z[i + j * p] = norm_rand();
    Z[i + i * p] = std::sqrt(rchisqs(v - double(i)));
  }
}

// The Wishart matrix C'(Z Z')C of a Bartlett draw Z, C = chol(S).
mat wishart_(const mat& Z, const mat& S) {
  const mat C = chol(S);
  const mat W = C.t() * (Z * Z.t()) * C;
  return symmetrise(W);
}

mat rwish(double v, const mat& S) {
  mat Z(S.n_cols, S.n_cols);
  bartlett_(v, S.n_cols, Z.memptr());
  return wishart_(Z, S);
}

// Inverse Wishart: W ~ Wishart(v, S^-1) and the draw W^-1; W is handed back.
mat riwish_(double v, const mat& S, mat& W) {
  W = rwish(v, inv(S));
  return inv(W);
}

mat riwish(double v, const mat& S) {
  mat W;
  return riwish_(v, S, W);
}

void iwfixed_(IWFixed& f, const mat& S) {
  f.Sinv = inv(S);
  f.C = chol(f.Sinv);
  const uword k = S.n_rows;
  f.Z.set_size(k, k);
  f.U.set_size(k, k);
  f.Ui.set_size(k, k);
}

bool riwish_fixed_(IWFixed& f, double v, mat& Om, mat& W) {
  const uword k = f.C.n_rows;
  bartlett_(v, k, f.Z.memptr());
  for (uword j = 0; j < k; ++j)
    for (uword i = 0; i < k; ++i) {
      double u = 0.0;
      for (uword l = i; l <= j; ++l) u += f.Z.at(l, i) * f.C.at(l, j);
      f.U.at(i, j) = i <= j ? u : 0.0;
    }
  const bool ok = factor_ok(f.U);
  if (!ok) {  // the library's algebra on the same draw
    W = wishart_(f.Z, f.Sinv);
    Om = inv(W);
    return false;
  }
  W.set_size(k, k);
  utu_small(f.U.memptr(), k, W.memptr());
  invu_small(f.U.memptr(), k, f.Ui.memptr());
  Om.set_size(k, k);
  uut_small(f.Ui.memptr(), k, Om.memptr());
  return true;
}

// ------------------------------------------------------ density ordinates

double lngamma(double x) { return ::Rf_lgammafn(x); }
double lngamma_(double x) { return lngamma(x); }

double multigamma(double a, double p) {
  // the sum has ceil(p) terms: an infinite or astronomically large p never ends
  if (!(p <= 2147483647.0) && !std::isnan(p))
    throw std::invalid_argument("multigamma(): p must be finite and at most 2147483647");
  double out = (p - 1.0) * p * 0.25 * LOGPI;
  // a pending Ctrl-C is looked for every 2^20 terms (a second or so), never
  // in the short sums of the samplers and the scan
  unsigned long n = 0;
  for (double j = 0.0; j < p; j += 1.0) {
    interrupt_point<1048576>(++n);
    out += lngamma(a - 0.5 * j);
  }
  return out;
}

// normal log density from log sqrt(det P), the dimension and z'z, z = R(x - mu)
double dmvn_(double hld, double k, double zz) { return hld - k * 0.5 * LOG2PI - 0.5 * zz; }

double dmvn0(const colvec& x, const mat& P) {
  const mat R = chol(P);
  const colvec z = R * x;
  return dmvn_(halflogdet(R), double(int(x.n_rows)), dot(z, z));
}

double dmvn1(const colvec& x, const colvec& mu, const mat& P) {
  const mat R = chol(P);
  const colvec z = R * (x - mu);
  return dmvn_(halflogdet(R), double(int(x.n_rows)), dot(z, z));
}

double dmvn2(const colvec& x, const colvec& mu, const mat& R) {
  const colvec z = R * (x - mu);
  return dmvn_(halflogdet(R), double(int(x.n_rows)), dot(z, z));
}

// multivariate t with nu degrees of freedom, location mu, scale matrix P^-1
double pdfmvt1_(const colvec& x, const colvec& mu, mat P, double nu) {
  P = symmetrise(P);
  const double n = double(int(x.n_rows));
  const double d = (n + nu) * 0.5;
  const mat R = chol(P);
  const colvec z = R * (x - mu);
  return lngamma(d) - lngamma(nu * 0.5) - n * 0.5 * std::log(PI_ * nu) + halflogdet(R) -
         d * std::log(dot(z, z) / nu + 1.0);
}

// matrix normal: vec(X) ~ N(vec(M), B^-1 (x) A^-1), A row and B column precision
double pdfmatn(const mat& X, const mat& M, const mat& A, const mat& B, int r, int c) {
  const double ldB = std::log(det(B));
  const double ldA = std::log(det(A));
  const mat D = X - M;
  const mat Q = D.t() * A * D;
  return pdfmatn_(trace(B * Q), r, c, ldA, ldB);
}

// matrix normal log density from trace(B Q) and the log determinants
double pdfmatn_(double trBQ, int r, int c, double ldA, double ldB) {
  return -0.5 * trBQ +
         (double(r) * double(c) * 0.5 * (-LOG2PI) + double(r) * 0.5 * ldB + double(c) * 0.5 * ldA);
}

// pdfmatn with the r x r identity as row precision, without forming it
double pdfmatnI_(const mat& X, const mat& M, const mat& B, int r, int c) {
  const double ldB = std::log(det(B));
  const mat D = X - M;
  const mat Q = D.t() * D;
  return -0.5 * trace(B * Q) + (double(r) * double(c) * 0.5 * (-LOG2PI) + double(r) * 0.5 * ldB);
}

// inverse-Wishart log density IW(Sigma; v, S) at Sigma = X^-1
double diwish(const mat& X, double v, const mat& S) {
  const double LS = lndet(S);
  const double LX = lndet(X);
  return diwish_(X.n_rows, v, diwish_const_(X.n_rows, v), LS, LX, trace(S * X));
}

// the terms of the inverse-Wishart log density that depend on v and p only
double diwish_const_(arma::uword p, double v) {
  double g = 0.0;
  for (uword i = 0; i < p; ++i) g -= lngamma((v - double(i)) * 0.5);
  const double dp = double(int(p));
  return dp * v * 0.5 * (-LOG2) + (dp - 1.0) * dp * 0.25 * (-LOGPI) + g;
}

// from those terms, log|S|, log|X| and trace(S X)
double diwish_(arma::uword p, double v, double cst, double LS, double LX, double T) {
  return v * 0.5 * LS + cst + 0.5 * (v + double(int(p)) + 1.0) * LX - 0.5 * T;
}

// ------------------------------------------------------------ likelihoods

double loglik(const mat& Y, const mat& X, const mat& B, const mat& P) {
  const uword T = Y.n_rows, k = Y.n_cols;
  const mat E = Y - X * B;
  double S = 0.0;
  for (uword t = 0; t < T; ++t) {
    const colvec e = E.row(t).t();
    S += as_scalar(e.t() * P * e);
  }
  const double d = det(P);
  return double(T) * 0.5 * std::log(d) + double(T) * double(k) * 0.5 * (-LOG2PI) - 0.5 * S;
}

namespace {
void place_blocks(mat& Om, const mat& X, const mat& C, const mat& L, int kx, int kw) {
  const uword a = last_(0, kx), b = uword(kx), c = last_(kx, kw);
  Om.submat(0, 0, a, a) = X;
  Om.submat(b, 0, c, a) = C;
  Om.submat(0, b, a, c) = C.t();
  Om.submat(b, b, c, c) = L;
}
}  // namespace

mat makeOmega(const mat& Omxinv, const mat& Gampt, const mat& Omwdotxinv, int kx, int kw) {
  const uword k = dim_(0LL + kx + kw);
  mat Om(k, k, fill::zeros);
  const mat X = inv(Omxinv);
  const mat W = inv(Omwdotxinv);
  const mat C = Gampt * X;
  mat L = C * Omxinv * C.t();
  L = L + W;
  place_blocks(Om, X, C, L, kx, kw);
  return Om;
}

mat makeOmega_(const mat& Omx, const mat& Omxinv, const mat& Gampt, const mat& Omwdotx,
               int kx, int kw) {
  const uword k = dim_(0LL + kx + kw);
  mat Om(k, k, fill::zeros);
  const mat C = Gampt * Omx;
  mat L = C * Omxinv * C.t();
  L = L + Omwdotx;
  L = symmetrise(L);
  place_blocks(Om, Omx, C, L, kx, kw);
  return Om;
}

double loglikt(const mat& xdat, const colvec& lam, const mat& Omxinv, const mat& wdat,
               const mat& Gampt, const mat& Omwdotxinv, double nu, int kx, int kw, int nobs) {
  const mat Z = join_rows(xdat, wdat).t();
  const mat Om = makeOmega(Omxinv, Gampt, Omwdotxinv, kx, kw);
  const colvec mu = join_cols(lam, Gampt * lam);
  const mat P = inv(Om);
  double sum = 0.0;
  const uword T = dim_(nobs);  // a negative (or NA) count is refused, not summed as 0 terms
  for (uword t = 0; t < T; ++t) sum += pdfmvt1_(Z.col(t), mu, P, nu);
  return sum;
}

double loglikxt(const mat& xdat, const colvec& lam, const mat& Omxinv, double nu, int kx,
                int nobs) {
  // the size failure of the subtraction below, found before a column of nobs ones is formed
  if (dim_(nobs) != xdat.n_rows || lam.n_elem != xdat.n_cols)
    size_mismatch_("subtraction", xdat.n_rows, xdat.n_cols, uword(nobs), lam.n_elem);
  const mat D = xdat - ones(dim_(nobs), 1) * lam.t();
  const colvec zero(dim_(kx), fill::zeros);
  double sum = 0.0;
  for (int t = 0; t < nobs; ++t) sum += pdfmvt1_(D.row(t).t(), zero, Omxinv, nu);
  return sum;
}

// --------------------------------------------------- latent precisions

void size_mismatch_(const char* op, uword ar, uword ac, uword br, uword bc) {
  std::ostringstream msg;
  msg << op << ": incompatible matrix dimensions: " << ar << "x" << ac << " and " << br << "x"
      << bc;
  throw std::logic_error(msg.str());
}

namespace {
// q_t + nu with q_t = e_t' P e_t, e_t = row t of E = [X - iota mx', W - iota mw'].
// e'Pe = e'((P + P')/2)e, so the sum runs over the upper triangle of the
// symmetrised P, with the loops over the periods innermost.
colvec tau_rates(const mat& X, const mat& W, const colvec& iota, const colvec& mx,
                 const colvec& mw, const mat& P, double nu) {
  const uword n = iota.n_elem, kx = mx.n_elem, kw = mw.n_elem, k = kx + kw;
  mat E(n, k);
  for (uword j = 0; j < kx; ++j)
    for (uword t = 0; t < n; ++t) E.at(t, j) = X.at(t, j) - iota[t] * mx[j];
  for (uword j = 0; j < kw; ++j)
    for (uword t = 0; t < n; ++t) E.at(t, kx + j) = W.at(t, j) - iota[t] * mw[j];
  colvec q(n);
  if (n == 0) return q;  // no periods: no column of E to read
  double* __restrict__ pq = q.memptr();
  for (uword t = 0; t < n; ++t) pq[t] = nu;
  for (uword i = 0; i < k; ++i) {
    const double* __restrict__ ei = E.colptr(i);
    for (uword j = i; j < k; ++j) {
      const double c = (j == i) ? P.at(i, i) : P.at(i, j) + P.at(j, i);
      const double* __restrict__ ej = E.colptr(j);
#pragma omp simd
      for (uword t = 0; t < n; ++t) pq[t] += c * (ei[t] * ej[t]);
    }
  }
  return q;
}

// sqrt(tau_t), tau_t = chi2(df)_t / s_t, the chi-square draws in period order
colvec sqrt_tau(const colvec& s, int n, double df) {
  const colvec c = rndc_(n, df);
  if (c.n_elem != s.n_elem) size_mismatch_("element-wise division", c.n_elem, 1, s.n_elem, 1);
  colvec tau(c.n_elem);
  for (uword t = 0; t < tau.n_elem; ++t) tau[t] = std::sqrt(c[t] / s[t]);
  return tau;
}
}  // namespace

colvec tausim(const mat& D, const mat& P, double nu, int n, int k) {
  if (P.n_cols != D.n_cols) size_mismatch_("matrix multiplication", P.n_rows, P.n_cols, D.n_cols, D.n_rows);
  if (P.n_rows != D.n_cols)
    size_mismatch_("element-wise multiplication", D.n_cols, D.n_rows, P.n_rows, D.n_rows);
  const colvec s = tau_rates(D, mat(D.n_rows, 0), ones(D.n_rows), zeros(D.n_cols), colvec(), P, nu);
  return sqrt_tau(s, n, double(k) + nu);
}

colvec taurates(const mat& xdat, const colvec& iota, const colvec& lam, const mat& Omx,
                const mat& Omxinv, const mat& wdat, const mat& Gampt, const mat& Omwdotx,
                double nu, int kx, int kw) {
  const mat Om = makeOmega_(Omx, Omxinv, Gampt, Omwdotx, kx, kw);
  const mat P = inv(Om);
  if (xdat.n_rows != iota.n_elem || xdat.n_cols != lam.n_elem)
    size_mismatch_("subtraction", xdat.n_rows, xdat.n_cols, iota.n_elem, lam.n_elem);
  const colvec m = Gampt * lam;
  if (wdat.n_rows != iota.n_elem || wdat.n_cols != m.n_elem)
    size_mismatch_("subtraction", wdat.n_rows, wdat.n_cols, iota.n_elem, m.n_elem);
  const uword k = lam.n_elem + m.n_elem;
  if (P.n_cols != k) size_mismatch_("matrix multiplication", P.n_rows, P.n_cols, k, iota.n_elem);
  if (P.n_rows != k)
    size_mismatch_("element-wise multiplication", k, iota.n_elem, P.n_rows, iota.n_elem);
  return tau_rates(xdat, wdat, iota, lam, m, P, nu);
}

colvec tausim(const mat& xdat, const colvec& iota, const colvec& lam, const mat& Omx,
              const mat& Omxinv, const mat& wdat, const mat& Gampt, const mat& Omwdotx,
              double nu, int kx, int kw, int n) {
  const colvec s = taurates(xdat, iota, lam, Omx, Omxinv, wdat, Gampt, Omwdotx, nu, kx, kw);
  return sqrt_tau(s, n, double(kx) + double(kw) + nu);
}
