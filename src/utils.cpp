// Numerical utilities: vech layout and shape helpers, least-squares fits,
// Monte Carlo summaries and the Richardson-extrapolated Hessian.
#include "vorlan.h"

using namespace arma;

// ------------------------------------------------------------ vech layout

// Lower triangle read row by row: X(i, j), j <= i, sits at i(i+1)/2 + j.
colvec vech_(const mat& X) {
  const uword n = X.n_rows;
  colvec v(nvech_len(n), fill::zeros);
  v(0) = X(0, 0);
  for (uword i = 1; i < n; ++i) {
    const uword a = i * (i + 1) / 2;
    v.subvec(a, a + i) = X(i, span(0, i)).t();
  }
  return v;
}

mat xpnd(const colvec& v) {
  const uword m = v.n_elem;
  const uword n = (uword)((std::sqrt(8.0 * m + 1.0) - 1.0) * 0.5);
  mat M(n, n, fill::zeros);
  M(0, 0) = v(0);
  for (uword i = 1; i < n; ++i) {
    const uword a = i * (i + 1) / 2;
    M(i, span(0, i)) = v.rows(a, a + i).t();
  }
  const colvec D = M.diag();
  M = M + M.t();
  M.diag() = D;
  return M;
}

// Coefficient matrix (kx x kw) read row by row, and back.
colvec rowwise_(const mat& G) { return vectorise(G.t()); }

mat unrowwise_(const colvec& g, int kx, int kw) {
  mat Gt(g.memptr(), kw, kx);  // column r of G^T is row r of G
  return Gt.t();
}

mat symmetrise(const mat& X) { return (X + X.t()) / 2.0; }

void check_factors_(int n, const mat& data, const char* who, const char* name,
                    const char* data_name) {
  const uword dim = data.n_cols;
  if (n >= 1 && uword(n) == dim) return;
  const std::string head = std::string(who) + "(): " + name + " = ";
  if (n == 0 && dim == 0)
    throw std::invalid_argument(head + "0: the model needs at least one column of " + data_name);
  const std::string v = n == NA_INTEGER ? std::string("NA") : std::to_string(n);
  throw std::invalid_argument(head + v + " does not match the " + std::to_string(dim) +
                              " columns of " + data_name);
}

// Symmetric square root N diag(sqrt(d)) N^T from the eigen-decomposition.
mat sqrtmat(const mat& X) {
  colvec d;
  mat N;
  if (!eig_sym(d, N, X)) {
    d.reset();
    N.reset();
  }
  N = normalise(N, 2, 0);
  mat D(X.n_rows, X.n_rows, fill::zeros);
  D.diag() = sqrt(d);
  return N * D * N.t();
}

// log |det X| (the sign is dropped), NaN where the decomposition fails
double lndet(const mat& X) {
  double val, sign;
  if (!log_det(val, sign, X)) return datum::nan;
  return val;
}

mat cbind_(const mat& A, const mat& B) { return join_rows(A, B); }
mat rbind_(const mat& A, const mat& B) { return join_cols(A, B); }
mat ones_(int r, int c) { return ones(r, c); }
mat repcol_(const colvec& x, int n) { return x * ones(1, n); }
colvec meanc_(const mat& X) { return mean(X, 0).t(); }

colvec medianc_(const mat& X) {
  if (X.has_nan()) throw std::logic_error("median(): detected NaN");
  return median(X, 0).t();
}

mat blockdiagsq_(const mat& A, const mat& B) {
  const uword a = A.n_rows, b = B.n_rows;
  mat out(a + b, a + b, fill::zeros);
  out.submat(0, 0, a - 1, a - 1) = A;
  out.submat(a, a, a + b - 1, a + b - 1) = B;
  return out;
}

mat blockdiagsq_(const mat& A, const mat& B, const mat& C, int k, int /* j */, int m) {
  mat out = C;
  out.submat(0, 0, last_(0, k), last_(0, k)) = A;
  out.submat(k, k, last_(0, m), last_(0, m)) = B;
  return out;
}

// ------------------------------------------------------------ least squares

mat BpLS(const mat& Y, const mat& X) {
  const mat A = X.t() * X;
  if (!A.is_square()) throw std::logic_error("inv(): given matrix must be square sized");
  const mat C = X.t() * Y;
  return inv(A) * C;
}

mat SigmainvLS(const mat& Y, const mat& X, const mat& B) {
  const mat E = Y - X * B;
  mat S = E.t() * E / double(E.n_rows);
  S = symmetrise(S);
  const mat P = inv(S);
  return symmetrise(P);
}

// ------------------------------------------------------ Monte Carlo summaries

// log of the mean of exp(v) without overflow; e = exp(v - max v).
double pdfavg_(const rowvec& v, rowvec& e) {
  const double c = max(v);
  e = exp(v - c);
  return c + std::log(mean(e));
}

// Delta-method standard error of sum_j log(mean of row j of M), with a
// Bartlett-weighted (Newey-West) long-run covariance of the row means.
double margnse_(const mat& M, int L) {
  const uword a = M.n_rows, b = M.n_cols;
  const colvec mu = mean(M, 1);
  const mat D = M - mu * ones(1, b);
  const mat G0 = D * D.t() / double(b);
  mat S(a, a, fill::zeros);
  for (int j = 1; j <= L; ++j) {
    const uword u = uword(j);
    const mat A = D.submat(0, u, a - 1, b - 1);
    const mat B = D.submat(0, 0, a - 1, b - 1 - u);
    const mat Gj = A * B.t() / double(b);
    S = S + (1.0 - double(j) / (double(L) + 1.0)) * (Gj + Gj.t());
  }
  const mat V = (G0 + S) / double(b);
  const colvec g = ones(a, 1) / mu;
  return std::sqrt(as_scalar(g.t() * V * g));
}

// ------------------------------------------------------------ curvature

double logmargc(const mat& lam, const mat& xdat, int dfadj) {
  const uword n = xdat.n_rows, k = xdat.n_cols;
  const mat D = xdat - ones(n, 1) * lam.t();
  const mat A = D.t() * D;
  double val, sign;
  if (!log_det(val, sign, A)) val = datum::nan;
  // n + k - dfadj in 64 bits: no overflow for any int dfadj
  const long long c = (long long)n + (long long)k - (long long)dfadj;
  return -0.5 * double(c) * val;
}

namespace {

const double HSTEP_REL = 0.1;
const double HSTEP_ABS = 0.0001;
const double HZTOL = 1.7810294171190168e-05;  // sqrt(eps / 7e-7)
const int HLEVELS = 4;

// Richardson extrapolation of the four step-halving estimates in A.
double richardson(colvec& A) {
  for (int m = 1; m < HLEVELS; ++m) {
    const double p4 = std::pow(4.0, m);
    for (int k = 0; k < HLEVELS - m; ++k) A(k) = (A(k + 1) * p4 - A(k)) / (p4 - 1.0);
  }
  return A(0);
}

// Hessian of f at x by central second differences with step halving.
template <class F>
mat hessian_(F f, const mat& x) {
  const uword p = x.n_rows;
  colvec h0(p);
  for (uword i = 0; i < p; ++i) {
    const double xi = x(i);
    h0(i) = std::fabs(HSTEP_REL * xi) + HSTEP_ABS * (std::fabs(xi) < HZTOL ? 1.0 : 0.0);
  }
  const double f0 = f(x);
  colvec A(HLEVELS), Hdiag(p);
  mat ei(p, 1), ej(p, 1);
  for (uword i = 0; i < p; ++i) {
    colvec h = h0;
    ei.zeros();
    ei(i) = 1.0;
    for (int k = 0; k < HLEVELS; ++k) {
      const double f1 = f(x + h(i) * ei);
      const double f2 = f(x - h(i) * ei);
      A(k) = (f1 - 2.0 * f0 + f2) / (h(i) * h(i));
      h = h / 2.0;
    }
    Hdiag(i) = richardson(A);
  }
  mat H(p, p, fill::zeros);
  for (uword i = 0; i < p; ++i) {
    for (uword j = 0; j <= i; ++j) {
      if (j == i) {
        H(i, j) = Hdiag(i);
        continue;
      }
      colvec h = h0;
      ei.zeros();
      ei(i) = 1.0;
      ej.zeros();
      ej(j) = 1.0;
      for (int k = 0; k < HLEVELS; ++k) {
        const double f1 = f(x + h(i) * ei + h(j) * ej);
        const double f2 = f(x - h(i) * ei - h(j) * ej);
        A(k) = (f1 - 2.0 * f0 + f2 - Hdiag(i) * (h(i) * h(i)) - Hdiag(j) * (h(j) * h(j))) /
               (2.0 * h(i) * h(j));
        h = h / 2.0;
      }
      H(i, j) = richardson(A);
    }
  }
  H = H + H.t();
  H.diag() = H.diag() / 2.0;
  return H;
}

}  // namespace

mat hessianp(const mat& lam, const mat& xdat, int dfadj) {
  return hessian_([&](const mat& z) { return logmargc(z, xdat, dfadj); }, lam);
}

mat negHinv(const mat& lam, const mat& xdat, int dfadj) {
  const mat H = hessianp(lam, xdat, dfadj);
  return -inv(H);
}

void hessp_(mat& H, objective2 f, mat x, mat y) {
  H = hessian_([&](const mat& z) { return f(z, y); }, x);
}
