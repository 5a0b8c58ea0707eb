// Log marginal likelihoods of many Gaussian models of the same data in one
// call. Every model splits the same k columns into x and w factors, so the
// training and estimation rows, and with them the moments of all k factors,
// are shared: they are formed once. A model then needs only its own blocks
// of those moments, and all of its terms (prior from the training moments,
// the curvature that sets kappa, least-squares point, likelihoods, prior and
// posterior ordinates) follow from Cholesky factors of matrices of order kx
// and kw. The values are those of the closed-form routine of one model, up to
// rounding: the curvature behind kappa loses fewer digits here (its
// differences come from log1p of a quadratic form, not from differences of
// log determinants), and where its steps are small it is taken in closed
// form. The scans score their splits with the engine of splitscore.h.
#include "scan.h"

#include <cstdint>
#include <algorithm>

#include "splitscore.h"

using namespace arma;

namespace vlscan {


// steps of the finite-difference curvature, as for the concentrated likelihood
const double HSTEP_REL = 0.1;
const double HSTEP_ABS = 0.0001;
const double HZTOL = 1.7810294171190168e-05;  // sqrt(eps / 7e-7)
const int HLEVELS = 4;

// block (rows a, columns b) of the K x K matrix M
void gather(const mat& M, const int* a, int na, const int* b, int nb, double* out) {
  for (int j = 0; j < nb; ++j) {
    const double* Mj = M.colptr(uword(b[j]));
    for (int i = 0; i < na; ++i) out[std::size_t(j) * na + i] = Mj[a[i]];
  }
}

// ------------------------------------------------------ shared moments

LocationTerms location_terms(double n, double wsum, int kx, double ld1, double kappa,
                             double prec0, double q1) {
  return location_terms(n, wsum, kx, ld1, kappa, prec0, q1, std::log(kappa),
                        std::log(wsum + prec0));
}

LocationTerms location_terms(double n, double wsum, int kx, double ld1, double kappa,
                             double prec0, double q1, double logkappa, double lognp) {
  LocationTerms t;
  t.loglikx = -0.5 * n * double(kx) * (1.0 + LOG2PI) - 0.5 * n * ld1;
  t.priorlam = -0.5 * ld1 - 0.5 * double(kx) * logkappa -
               0.5 * double(kx) * LOG2PI - 0.5 * q1 / kappa;
  t.np = wsum + prec0;
  const double r = prec0 / t.np;
  t.pdflam = 0.5 * double(kx) * lognp - 0.5 * ld1 - 0.5 * double(kx) * LOG2PI -
             0.5 * t.np * (r * r) * q1;
  return t;
}

// Matrix-normal log density of a kx x kw point with row precision of log
// determinant ldrow and column precision S2^-1 (log det S2 = ld2), given the
// trace term tr = tr(S2^-1 D' Row D) of the deviation D.
double matn_ordinate(double tr, int kx, int kw, double ld2, double ldrow) {
  return -0.5 * tr - 0.5 * double(kx) * double(kw) * LOG2PI - 0.5 * double(kx) * ld2 +
         0.5 * double(kw) * ldrow;
}

// Terms of the inverse-Wishart log density that depend on the order p and the
// degrees of freedom v only.
double diwish_const(double v, int p) {
  return double(p) * v * 0.5 * (-LOG2) - multigamma(v * 0.5, double(p));
}

Moments moments(const mat& Z, double trfrac, int flatprior, int diagprior) {
  Moments s;
  const uword nobs = Z.n_rows;
  s.K = int(Z.n_cols);
  s.flatprior = flatprior;
  s.trratio = (1.0 - trfrac) / trfrac;
  const double r = std::round(double(nobs) * trfrac);
  if (!(r >= 1.0 && r < double(nobs)))
    throw std::invalid_argument(
        "scan_margvl(): trfrac must leave at least one training and one estimation row");
  s.ntr = int(r);
  s.n = int(nobs) - s.ntr;
  const mat Ztr = Z.rows(0, uword(s.ntr) - 1), Zest = Z.rows(uword(s.ntr), nobs - 1);

  s.mtr = sum(Ztr, 0).t() / double(s.ntr);
  s.mest = sum(Zest, 0).t() / double(s.n);
  const mat Dtr = Ztr.each_row() - s.mtr.t(), Dest = Zest.each_row() - s.mest.t();
  s.Ctr = symmetrise(Dtr.t() * Dtr);
  s.Cest = symmetrise(Dest.t() * Dest);
  s.M = symmetrise(Zest.t() * Zest);

  const double div = s.ntr > 1 ? double(s.ntr - 1) : 1.0;
  const mat Sig = diagprior != 0 ? mat(diagmat(s.Ctr) / div) : mat(s.Ctr / div);
  s.Qtr = 5.0 * Sig;
  s.rho0 = 6.0 + double(s.K);
  s.Q = s.Qtr;
  if (flatprior == 1) {
    s.rho0 = 0.0;
    s.Q.zeros();
  }

  const double n = double(s.n), rho0 = s.rho0;
  s.c_pdfomx.assign(s.K + 1, 0.0);
  s.c_prioromx.assign(s.K + 1, 0.0);
  s.c_pdfomwx.assign(s.K + 1, 0.0);
  s.c_prioromwx.assign(s.K + 1, 0.0);
  for (int kx = 1; kx <= s.K; ++kx) {
    const int kw = s.K - kx;
    s.c_pdfomx[kx] = diwish_const((rho0 - double(kw)) + n, kx);
    s.c_pdfomwx[kx] = diwish_const(n + rho0, kw);
    if (flatprior == 0) {
      s.c_prioromx[kx] = diwish_const(rho0 - double(kw), kx);
      s.c_prioromwx[kx] = diwish_const(rho0, kw);
    }
  }
  return s;
}

// ---------------------------------------------------------- one model

// Richardson extrapolation of the four step-halving estimates in A.
double richardson(double* A) {
  static const double pow4[HLEVELS] = {1.0, 4.0, 16.0, 64.0};  // 4^m, exact
  static const double inv4m1[HLEVELS] = {0.0, 1.0 / 3.0, 1.0 / 15.0, 1.0 / 63.0};
  for (int m = 1; m < HLEVELS; ++m) {
    const double p4 = pow4[m], r = inv4m1[m];
    for (int k = 0; k < HLEVELS - m; ++k) A[k] = (A[k + 1] * p4 - A[k]) * r;
  }
  return A[0];
}

// kappa of the location prior: the curvature of the concentrated likelihood
// -0.5 c log det A(lam) of the training x rows at their means, by
// Richardson-extrapolated central differences. A(lam0 + delta) is the
// training scatter C plus ntr delta delta', so every difference is
// f(lam0 +- delta) - f(lam0) = -0.5 c log1p(ntr delta' C^-1 delta), both
// points of a central difference giving the same value.
// Cinv: C^-1 (kx x kx); Cdiag: diag(C); H, W: kx x kx work.
int location_kappa(const double* Cinv, const double* Cdiag, const double* lam0, int kx, int ntr,
                   int kw, double trratio, double* H, double* W, double* h0, double* Hd,
                   double& kappa) {
  const double c = double((long long)ntr + (long long)kx - (long long)(kx + kw));
  const double nt = double(ntr);
  for (int i = 0; i < kx; ++i)
    h0[i] = std::fabs(HSTEP_REL * lam0[i]) + HSTEP_ABS * (std::fabs(lam0[i]) < HZTOL ? 1.0 : 0.0);
  double A[HLEVELS];
  for (int i = 0; i < kx; ++i) {
    const double cii = Cinv[std::size_t(i) * kx + i];
    double hi = h0[i];
    for (int k = 0; k < HLEVELS; ++k) {
      A[k] = -c * std::log1p(nt * (hi * hi) * cii) / (hi * hi);
      hi = hi / 2.0;
    }
    Hd[i] = richardson(A);
  }
  for (int i = 0; i < kx; ++i) {
    H[std::size_t(i) * kx + i] = Hd[i];
    const double cii = Cinv[std::size_t(i) * kx + i];
    for (int j = 0; j < i; ++j) {
      const double cjj = Cinv[std::size_t(j) * kx + j], cij = Cinv[std::size_t(j) * kx + i];
      double hi = h0[i], hj = h0[j];
      for (int k = 0; k < HLEVELS; ++k) {
        const double q = (hi * hi) * cii + 2.0 * hi * hj * cij + (hj * hj) * cjj;
        A[k] = (-c * std::log1p(nt * q) - Hd[i] * (hi * hi) - Hd[j] * (hj * hj)) / (2.0 * hi * hj);
        hi = hi / 2.0;
        hj = hj / 2.0;
      }
      const double v = richardson(A);
      H[std::size_t(j) * kx + i] = v;
      H[std::size_t(i) * kx + j] = v;
    }
  }
  // V = -H^-1; kappa = trratio * mean over the series of V_ii / S_ii, S = C / ntr
  for (std::size_t i = 0; i < std::size_t(kx) * kx; ++i) H[i] = -H[i];
  if (!chol(H, kx)) return CURVATURE;
  invdiag_chol(H, kx, h0, W);
  double acc = 0.0;
  for (int i = 0; i < kx; ++i) acc += h0[i] / (Cdiag[i] / nt);
  kappa = trratio * acc / double(kx);
  if (!(kappa > 0.0) || !std::isfinite(kappa)) return CURVATURE;
  return OK;
}

// The largest argument of log1p of the finite differences of factor i is
// ntr h_i^2 (Cx^-1)_ii, which (Cx^-1)_ii <= (Ctr^-1)_ii bounds for every x set
// holding i; its value here (infinite when Ctr is singular).
std::vector<double> step_ratios(const Moments& s) {
  std::vector<double> b(s.K, R_PosInf);
  mat Ci;
  if (s.K == 0 || !arma::inv_sympd(Ci, s.Ctr)) return b;
  for (int i = 0; i < s.K; ++i) {
    const double l = s.mtr[i];
    const double h = std::fabs(HSTEP_REL * l) + HSTEP_ABS * (std::fabs(l) < HZTOL ? 1.0 : 0.0);
    const double v = double(s.ntr) * h * h * Ci.at(i, i);
    if (Ci.at(i, i) > 0.0 && std::isfinite(v)) b[i] = v;
  }
  return b;
}

// kappa of the model with x factors xi (kx) by the finite-difference
// curvature of location_kappa, from the training x block.
int curvature_kappa(const Moments& s, const int* xi, int kx, Work& w, double& kappa) {
  const int kw = s.K - kx;
  double *A = w.a.data(), *B = w.b.data(), *C = w.c.data(), *H = w.h.data(), *W = w.w.data();
  double *v1 = w.vec1.data(), *v2 = w.vec2.data(), *l0 = w.vec3.data();
  gather(s.Ctr, xi, kx, xi, kx, A);
  for (int i = 0; i < kx; ++i) v2[i] = A[std::size_t(i) * kx + i];
  if (!chol(A, kx)) return TRAIN_X;
  inv_chol(A, kx, B, W);  // B = Cx^-1
  for (int i = 0; i < kx; ++i) l0[i] = s.mtr[xi[i]];
  return location_kappa(B, v2, l0, kx, s.ntr, kw, s.trratio, H, W, v1, C, kappa);
}

// kappa in closed form. The curvature that location_kappa approximates is
// that of -0.5 c log(1 + ntr d' C^-1 d) at d = 0, the Hessian H = -c ntr
// C^-1, so V = -H^-1 = C / (c ntr) and every ratio V_ii / S_ii (S = C / ntr)
// is 1 / c: kappa = trratio / c with c = ntr - kw, whatever the data. The
// finite differences reach it up to rounding and a Richardson remainder of
// the order of (ntr h^2 C^-1_ii)^4, h a tenth of the mean. The training x
// block is still factored when check_train is set (a singular one fails as
// before); without it, the factor of the prior scale 5 C / (ntr - 1) makes the
// same check later.
int closed_form_kappa(const Moments& s, const int* xi, int kx, Work& w, double& kappa,
                      bool check_train) {
  const int kw = s.K - kx;
  if (check_train) {
    double* A = w.a.data();
    gather(s.Ctr, xi, kx, xi, kx, A);
    if (!chol(A, kx)) return TRAIN_X;
  }
  const double c = double((long long)s.ntr - (long long)kw);
  kappa = s.trratio / c;
  if (!(kappa > 0.0) || !std::isfinite(kappa)) return CURVATURE;
  return OK;
}

// The log marginal likelihood of the model with x factors xi (kx) and w
// factors wi (kw = K - kx).
int model_logmarg(const Moments& s, const int* xi, int kx, const int* wi, Work& w,
                  double& logmarg) {
  double kappa = 0.0;
  const int st = curvature_kappa(s, xi, kx, w, kappa);
  if (st != OK) return st;
  return logmarg_given_kappa(s, xi, kx, wi, kappa, w, logmarg);
}

int model_logmarg_closed(const Moments& s, const int* xi, int kx, const int* wi, Work& w,
                         bool diagprior, double& logmarg) {
  double kappa = 0.0;
  const int st = closed_form_kappa(s, xi, kx, w, kappa, diagprior);
  if (st != OK) return st;
  return logmarg_given_kappa(s, xi, kx, wi, kappa, w, logmarg, true);
}

// The same with kappa given (from either rule above).
int logmarg_given_kappa(const Moments& s, const int* xi, int kx, const int* wi, double kappa,
                        Work& w, double& logmarg, bool trace_identity) {
  const int kw = s.K - kx;
  const double n = double(s.n);
  const bool withprior = s.flatprior != 1;
  const std::size_t xx = std::size_t(kx) * kx, xw = std::size_t(kx) * kw;
  double *A = w.a.data(), *B = w.b.data(), *C = w.c.data(), *Dm = w.d.data(),
         *E = w.e.data(), *F = w.f.data(), *G = w.g.data(), *H = w.h.data(),
         *U = w.u.data(), *V = w.v.data(), *Y = w.y.data(), *T = w.t.data(),
         *P1 = w.p1.data(), *P2 = w.p2.data(), *W = w.w.data();
  double* v1 = w.vec1.data();

  const double prec0 = 1.0 / kappa;
  // d = lamhat - lam0
  for (int i = 0; i < kx; ++i) v1[i] = s.mest[xi[i]] - s.mtr[xi[i]];

  // Qx0 (A: its Cholesky factor), checked also under the flat prior
  gather(s.Qtr, xi, kx, xi, kx, A);
  if (!chol(A, kx)) return TRAIN_X;
  const double ldQx = logdet_chol(A, kx);

  // ---- estimation x block: lamhat, S1 = Cest_xx / n, P1 = S1^-1
  gather(s.Cest, xi, kx, xi, kx, C);
  for (std::size_t i = 0; i < xx; ++i) C[i] /= n;
  if (!chol(C, kx)) return EST_X;
  const double ld1 = logdet_chol(C, kx);
  inv_chol(C, kx, P1, W);
  const double q1 = quad(P1, v1, kx);

  // Qx0 as used by the posterior (zero under the flat prior) and tr(Qx0 P1)
  gather(s.Q, xi, kx, xi, kx, B);
  const double trQP1 = withprior ? trace_sym(B, P1, kx) : 0.0;

  const LocationTerms lt = location_terms(n, row_weight(s), kx, ld1, kappa, prec0, q1);
  const double loglikx = lt.loglikx, priorlam = lt.priorlam, pdflam = lt.pdflam, np = lt.np;
  // Omx | data: IW(rho0 - kw + n, Qx0 + n S1 + n prec0 / (n + prec0) d d')
  const double a = row_weight(s) * prec0 / np;
  for (int j = 0; j < kx; ++j)
    for (int i = 0; i < kx; ++i) {
      const std::size_t ij = std::size_t(j) * kx + i;
      Dm[ij] = B[ij] + s.Cest.at(uword(xi[i]), uword(xi[j])) + a * v1[i] * v1[j];
    }
  if (!chol(Dm, kx)) return POSTERIOR;
  const double dfx = (s.rho0 - double(kw)) + n;
  const double pdfomx = 0.5 * dfx * logdet_chol(Dm, kx) + s.c_pdfomx[kx] -
                        0.5 * (dfx + double(kx) + 1.0) * ld1 -
                        0.5 * (trQP1 + n * double(kx) + a * q1);
  double prioromx;
  if (s.flatprior == 0) {
    const double v = s.rho0 - double(kw);
    prioromx = 0.5 * v * ldQx + s.c_prioromx[kx] - 0.5 * (v + double(kx) + 1.0) * ld1 - 0.5 * trQP1;
  } else {
    prioromx = -0.5 * double(kx - kw + 1) * ld1;
  }

  double loglikw = 0.0, pdfomwx = 0.0, pdfgamp = 0.0, prioromwx = 0.0, priorgamp = 0.0;
  if (kw > 0) {
    // U = Lq^-1 Qg0' with Lq the Cholesky factor of Qx0 (in A)
    const std::size_t ww = std::size_t(kw) * kw;
    double ldQwx = 0.0;
    if (s.flatprior == 0) {
      gather(s.Q, xi, kx, wi, kw, U);
      solve_lower(A, kx, U, kw);
      // Qwdotx0 = Qww - U'U (in E)
      gram(U, kx, kw, F);
      gather(s.Q, wi, kw, wi, kw, E);
      for (std::size_t i = 0; i < ww; ++i) E[i] -= F[i];
      for (std::size_t i = 0; i < ww; ++i) F[i] = E[i];  // kept for the trace with P2
      if (!chol(F, kw)) return PRIOR_W;
      ldQwx = logdet_chol(F, kw);
    }
    // least squares: XtX = L L' (in B), Y = L^-1 XtW, Ghat = L'^-1 Y (in G)
    gather(s.M, xi, kx, xi, kx, B);
    if (!chol(B, kx)) return COLLINEAR;
    gather(s.M, xi, kx, wi, kw, Y);
    solve_lower(B, kx, Y, kw);
    for (std::size_t i = 0; i < xw; ++i) G[i] = Y[i];
    solve_upper_t(B, kx, G, kw);
    // S2 = (WtW - Y'Y) / n (in H), P2 = S2^-1
    gram(Y, kx, kw, W);
    gather(s.M, wi, kw, wi, kw, H);
    for (std::size_t i = 0; i < ww; ++i) H[i] = (H[i] - W[i]) / n;
    if (!chol(H, kw)) return RESID_W;
    const double ld2 = logdet_chol(H, kw);
    inv_chol(H, kw, P2, W);
    loglikw = -0.5 * n * double(kw) * (1.0 + LOG2PI) - 0.5 * n * ld2;

    // Gamp | Omwdotx: row precision Kp = XtX + Qx0 = Lk Lk', mean Gbar with
    // Lk' Gbar = Y2 = Lk^-1 (XtW + Qg0'); Omwdotx | data: IW(n + rho0,
    // Qww + WtW - Y2'Y2) (Qwdotx0 + Qg0 Qx0^-1 Qg0' = Qww)
    const double* Lk = B;
    double ldK = logdet_chol(B, kx);
    const double* Y2 = Y;
    if (withprior) {
      gather(s.M, xi, kx, xi, kx, V);
      gather(s.Q, xi, kx, xi, kx, C);
      for (std::size_t i = 0; i < xx; ++i) V[i] += C[i];
      if (!chol(V, kx)) return POSTERIOR;
      Lk = V;
      ldK = logdet_chol(V, kx);
      gather(s.M, xi, kx, wi, kw, T);
      gather(s.Q, xi, kx, wi, kw, C);
      for (std::size_t i = 0; i < xw; ++i) T[i] += C[i];
      solve_lower(V, kx, T, kw);
      Y2 = T;
    }
    // Somwx (in Dm)
    gram(Y2, kx, kw, W);
    gather(s.M, wi, kw, wi, kw, Dm);
    if (withprior) {
      gather(s.Q, wi, kw, wi, kw, C);
      for (std::size_t i = 0; i < ww; ++i) Dm[i] += C[i];
    }
    for (std::size_t i = 0; i < ww; ++i) Dm[i] -= W[i];
    for (std::size_t i = 0; i < ww; ++i) W[i] = Dm[i];
    const double trSP2 = trace_sym(W, P2, kw);
    if (!chol(Dm, kw)) return POSTERIOR;
    const double dfw = n + s.rho0;
    pdfomwx = 0.5 * dfw * logdet_chol(Dm, kw) + s.c_pdfomwx[kx] -
              0.5 * (dfw + double(kw) + 1.0) * ld2 - 0.5 * trSP2;
    // pdfgamp: (Ghat - Gbar)' Kp (Ghat - Gbar) = R'R with R = Lk' Ghat - Y2,
    // and P2 = S2^-1 with S2 = L2 L2' (in H). With the training prior, R'R =
    // n S2 + R0'R0 + Qwdotx0 - Somwx (R0 of priorgamp below): expand both
    // quadratic forms in Ghat = XtX^-1 XtW; so its trace with P2 follows from
    // the other traces when trace_identity is set.
    if (trace_identity && s.flatprior == 0) {
      const double t0 = trace_inv_gram(H, kw, A, G, U, kx, C), trEP2 = trace_sym(E, P2, kw);
      pdfgamp = matn_ordinate((n * double(kw) + t0) + (trEP2 - trSP2), kx, kw, ld2, ldK);
      prioromwx = 0.5 * s.rho0 * ldQwx + s.c_prioromwx[kx] -
                  0.5 * (s.rho0 + double(kw) + 1.0) * ld2 - 0.5 * trEP2;
      priorgamp = matn_ordinate(t0, kx, kw, ld2, ldQx);
    } else {
      pdfgamp = matn_ordinate(trace_inv_gram(H, kw, Lk, G, Y2, kx, C), kx, kw, ld2, ldK);
      if (s.flatprior == 0) {
        prioromwx = 0.5 * s.rho0 * ldQwx + s.c_prioromwx[kx] -
                    0.5 * (s.rho0 + double(kw) + 1.0) * ld2 - 0.5 * trace_sym(E, P2, kw);
        // priorgamp: (Ghat - G0)' Qx0 (Ghat - G0) = R0'R0, R0 = Lq' Ghat - U
        priorgamp = matn_ordinate(trace_inv_gram(H, kw, A, G, U, kx, C), kx, kw, ld2, ldQx);
      } else {
        prioromwx = -0.5 * double(s.K + 1) * ld2;
      }
    }
  }
  const double post = ((pdfomx + pdflam) + pdfomwx) + pdfgamp;
  logmarg =
      (((((loglikx + loglikw) + priorlam) + prioromx) + prioromwx) + priorgamp) - post;
  return OK;
}

// ------------------------------------------------- the search's rule
// Every w-block matrix of a model is a Schur complement of a fixed K x K
// matrix given its x block: Qwdotx0 of Q, n S2 of M and Somwx of M + Q. So
// log det A_ww.x = log det A - log det A_xx, from one factor of A per chain
// and the x-block factors the model needs anyway. Under the training prior
// the traces of the w block drop out of the log marginal likelihood: tr(E P2)
// enters prioromwx and pdfgamp, tr(R0'R0 P2) priorgamp and pdfgamp, and
// tr(Somwx P2) pdfomwx and pdfgamp, each once with either sign (the trace of
// pdfgamp being n kw + tr(R0'R0 P2) + tr(E P2) - tr(Somwx P2)), leaving n kw.

// The Cholesky factor of A in place, refused (false) when a pivot is below
// SCHUR_TOL of its diagonal element: a column that is a combination of the
// others up to rounding, whose Schur complements would be rounding alone.
const double SCHUR_TOL = 1e-8;
bool chol_well(mat& A) {
  const int n = int(A.n_rows);
  const colvec a = A.diag();
  if (!chol(A.memptr(), n)) return false;
  for (int j = 0; j < n; ++j) {
    const double l = A.at(uword(j), uword(j));
    if (!(l * l >= SCHUR_TOL * a[uword(j)])) return false;
  }
  return true;
}

SchurDets schur_dets(const Moments& s, bool diagprior) {
  SchurDets d;
  d.diagprior = diagprior;
  if (s.flatprior != 0) return d;
  d.ldscale = std::log(5.0 * s.tscale / (s.ntr > 1 ? double(s.ntr - 1) : 1.0));
  mat A = s.M;
  if (!chol_well(A)) return d;
  d.ldM = logdet_chol(A.memptr(), s.K);
  A = s.Q;
  if (!chol_well(A)) return d;
  d.ldQ = logdet_chol(A.memptr(), s.K);
  A = s.M + s.Q;
  if (!chol_well(A)) return d;
  d.ldMQ = logdet_chol(A.memptr(), s.K);
  d.ok = std::isfinite(d.ldM) && std::isfinite(d.ldQ) && std::isfinite(d.ldMQ);
  return d;
}

// The weighted moments are written into the matrices' own memory, so that
// the factors of splitscore.h bound to them stay bound.
void weight_rows(Moments& s, const mat& Zest, const colvec& tau) {
  s.wsum = accu(tau);
  const colvec m = Zest.t() * tau / s.wsum;
  const mat D = (Zest.each_row() - m.t()).eval().each_col() % sqrt(tau);
  const mat C = symmetrise(D.t() * D);
  s.mest = m;
  s.Cest = C;
  s.M = C;
  s.M += s.wsum * (m * m.t());  // symmetric as C is
}

Moments student_prior(const Moments& gauss, double nu) {
  Moments s = gauss;
  s.tscale = (nu - 2.0) / nu;
  s.Qtr = s.tscale * gauss.Qtr;
  s.Q = s.tscale * gauss.Q;
  return s;
}

}  // namespace vlscan

namespace {
// What a scan of splits returns: every split's value and status, and the
// training and estimation rows.
Rcpp::List scan_result(const Rcpp::NumericVector& logmarg, const Rcpp::IntegerVector& status,
                       const vlscan::Moments& s) {
  Rcpp::List out;
  out.push_back(logmarg, "logmarg");
  out.push_back(status, "status");
  out.push_back(s.ntr, "ntr");
  out.push_back(s.n, "nest");
  return out;
}
}  // namespace

Rcpp::List scan_margvl(const mat& Z, const colvec& xpos, const colvec& nx, int allsplits,
                       double trfrac, int flatprior, int diagprior) {
  using namespace vlscan;
  const int K = int(Z.n_cols);
  if (K < 1 || Z.n_rows < 2)
    throw std::invalid_argument("scan_margvl(): Z needs at least one column and two rows");
  // the models: all 2^K - 1 splits (bit j of the model number: column j is x)
  // or a list; a list with invalid positions has those models marked and none
  // evaluated
  R_xlen_t nmod = 0;
  if (allsplits != 0) {
    if (K > 31) throw std::invalid_argument("scan_margvl(): all splits need K <= 31 factors");
    nmod = (R_xlen_t(1) << K) - 1;
  } else {
    double tot = 0.0;
    for (uword i = 0; i < nx.n_elem; ++i) {
      const double c = nx[i];
      if (!(c >= 1.0 && c <= double(K) && c == std::floor(c)))
        throw std::invalid_argument("scan_margvl(): every model needs 1 to K x factors");
      tot += c;
    }
    if (tot != double(xpos.n_elem))
      throw std::invalid_argument("scan_margvl(): the x positions do not match the x counts");
    nmod = R_xlen_t(nx.n_elem);
  }
  Rcpp::NumericVector logmarg(nmod, NA_REAL);
  Rcpp::IntegerVector status(nmod);
  const Moments s = moments(Z, trfrac, flatprior, diagprior);
  bool valid = true;
  if (allsplits == 0) {
    uword p = 0;
    for (R_xlen_t m = 0; m < nmod; ++m) {
      double prev = 0.0;
      for (int j = 0; j < int(nx[uword(m)]); ++j, ++p) {
        const double v = xpos[p];
        if (!(v >= 1.0 && v <= double(K) && v == std::floor(v) && v > prev)) status[m] = BAD_XSET;
        prev = v;
      }
      valid = valid && status[m] == OK;
    }
  }
  if (!valid) nmod = 0;

  const Fixed f = fixed_matrices(s, diagprior != 0);
  SplitFactors sf(f);
  Work w(K);
  int* xi = w.xi.data();
  int* wi = w.wi.data();
  uword p = 0;
  for (R_xlen_t m = 0; m < nmod; ++m) {
    interrupt_point<1024>((unsigned long long)m);
    int kx = 0, kw = 0;
    if (allsplits != 0) {
      const unsigned long long mask = (unsigned long long)(m + 1);
      for (int j = 0; j < K; ++j) {
        if ((mask >> j) & 1ULL) xi[kx++] = j;
        else wi[kw++] = j;
      }
    } else {
      const int c = int(nx[uword(m)]);
      for (int j = 0; j < c; ++j) xi[kx++] = int(xpos[p + uword(j)]) - 1;
      p += uword(c);
      for (int j = 0, q = 0; j < K; ++j) {
        if (q < kx && xi[q] == j) ++q;
        else wi[kw++] = j;
      }
    }
    double lm = NA_REAL;
    const int st = score_split(f, sf, xi, kx, wi, w, lm);
    status[m] = st;
    if (st == OK) logmarg[m] = lm;
  }
  return scan_result(logmarg, status, s);
}

// ------------------------------------------------------- streamed scan
// All splits with masks in [lo, hi) evaluated one after the other and
// forgotten: what is kept is the top list and the sums that give every
// posterior probability over the range. A model's posterior weight is
// exp(l + logprior[kx - 1]); the sums are kept relative to the largest
// weight seen (ref) and compensated (Neumaier), so a range cut into chunks
// sums to the same value up to rounding of the order of one unit in the
// last place.

namespace vlscan {

// a compensated sum whose terms are scaled by exp(-ref)
struct CSum {
  double s = 0.0, c = 0.0;
  void add(double x) {
    const double t = s + x;
    c += std::fabs(s) >= std::fabs(x) ? (s - t) + x : (x - t) + s;
    s = t;
  }
  void scale(double f) {
    s *= f;
    c *= f;
  }
  double value() const { return s + c; }
};

struct Ranked {
  double post, logmarg;
  unsigned long long mask;
};

// a before b in the top list: higher posterior weight, then the lower mask
inline bool ranks_before(const Ranked& a, const Ranked& b) {
  return a.post > b.post || (a.post == b.post && a.mask < b.mask);
}


// What a range of splits leaves: the top list, the compensated sums and
// the first split that could not be evaluated.
struct StreamSums {
  int K, ntop;
  const colvec* logprior;
  std::vector<Ranked> heap;  // root: the last of the kept models
  double ref = R_NegInf, done = 0.0, failmask = NA_REAL;
  int status = OK;
  CSum total;
  std::vector<CSum> inx, size;
  StreamSums(int K_, int ntop_, const colvec& lp, unsigned long long count)
      : K(K_), ntop(ntop_), logprior(&lp), inx(K_), size(K_) {
    // the list grows with the models it keeps, not with what ntop allows
    heap.reserve(std::size_t(std::min<unsigned long long>(
        std::min<unsigned long long>(count, (unsigned long long)ntop_), 65536ULL)));
  }
  // false: the split failed and the range stops there
  bool add(unsigned long long m, int st, double lm, const int* xi, int kx) {
    if (st == OK && !std::isfinite(lm)) st = POSTERIOR;
    if (st != OK) {
      status = st;
      failmask = double(m);
      return false;
    }
    done += 1.0;
    const Ranked r{lm + (*logprior)[uword(kx - 1)], lm, m};
    if (r.post > ref) {
      const double f = std::exp(ref - r.post);
      total.scale(f);
      for (int j = 0; j < K; ++j) {
        inx[j].scale(f);
        size[j].scale(f);
      }
      ref = r.post;
    }
    const double e = std::exp(r.post - ref);
    total.add(e);
    size[kx - 1].add(e);
    for (int j = 0; j < kx; ++j) inx[xi[j]].add(e);
    if (heap.size() < std::size_t(ntop)) {
      heap.push_back(r);
      std::push_heap(heap.begin(), heap.end(), ranks_before);
    } else if (ranks_before(r, heap.front())) {
      std::pop_heap(heap.begin(), heap.end(), ranks_before);
      heap.back() = r;
      std::push_heap(heap.begin(), heap.end(), ranks_before);
    }
    return true;
  }
};

// The x and w factors of mask m (xi, wi: room for K each), without a branch
// on each bit (a walk's bits are unpredictable): j goes to both lists and
// only the list of its bit moves on.
inline int split_of(unsigned long long m, int K, int* xi, int* wi) {
  int kx = 0, kw = 0;
  for (int j = 0; j < K; ++j) {
    const int b = int((m >> j) & 1ULL);
    xi[kx] = j;
    wi[kw] = j;
    kx += b;
    kw += 1 - b;
  }
  return kx;
}

// The masks of [first, last) in increasing order, each scored afresh and
// handed to visit(mask, status, logmarg, xi, kx), which returns false to stop.
template <class Visit>
void walk_in_order(const Fixed& f, unsigned long long first, unsigned long long last,
                   Visit visit) {
  const Moments& s = *f.s;
  SplitFactors sf(f);
  Work w(s.K);
  int *xi = w.xi.data(), *wi = w.wi.data();
  for (unsigned long long m = first; m < last; ++m) {
    interrupt_point<1024>(m - first);
    const int kx = split_of(m, s.K, xi, wi);
    double lm = 0.0;
    const int st = score_split(f, sf, xi, kx, wi, w, lm);
    if (!visit(m, st, lm, xi, kx)) return;
  }
}

void stream_in_order(const Fixed& f, unsigned long long first, unsigned long long last,
                     StreamSums& acc) {
  walk_in_order(f, first, last, [&acc](unsigned long long m, int st, double lm, const int* xi,
                                       int kx) { return acc.add(m, st, lm, xi, kx); });
}

// Masks per block of the Gray-code walk: 2^GRAY_BITS.
const int GRAY_BITS = 10;

// The masks of [first, last) in blocks of 2^GRAY_BITS aligned masks: each
// block's walk starts from its first mask (the high bits) factored afresh
// and visits the others in the order of the reflected Gray code of the low
// bits, so neighbours differ by one factor and the factors move by one
// rank-one change. A split's value depends on its block alone, not on how
// the masks are cut into ranges. Each split goes to visit(mask, status,
// logmarg, xi, kx); a split that fails is factored afresh at the next move.
// False: visit stopped the walk.
template <class Visit>
bool walk_gray(const Fixed& f, unsigned long long first, unsigned long long last, Visit visit) {
  const int K = f.s->K, b = std::min(K, GRAY_BITS);
  SplitFactors sf(f);
  Work w(K);
  int *xi = w.xi.data(), *wi = w.wi.data();
  unsigned long long seen = 0;
  for (unsigned long long B = first >> b; B <= (last - 1) >> b; ++B) {
    unsigned long long m = B << b;
    int st = sf.reset(xi, split_of(m, K, xi, wi), w);
    for (unsigned long long i = 0; i < (1ULL << b); ++i) {
      if (i > 0) {
        const int j = __builtin_ctzll(i);
        m ^= 1ULL << j;
        const int kx = split_of(m, K, xi, wi);
        bool moved = false;
        if (st == OK && ((m >> j) & 1ULL)) {
          moved = sf.add(j);
        } else if (st == OK) {
          sf.drop(j);
          moved = true;
        }
        if (moved) st = sf.set_kappa(xi, w);
        if (!moved || st != OK) st = sf.reset(xi, kx, w);
      }
      if (m < first || m >= last || m == 0) continue;
      interrupt_point<1024>(seen++);
      const int kx = sf.order();
      double lm = 0.0;
      const int sst = st == OK ? sf.score(lm) : st;
      if (!visit(m, sst, lm, xi, kx)) return false;
    }
  }
  return true;
}

// False: a split failed (acc is then void).
bool stream_gray(const Fixed& f, unsigned long long first, unsigned long long last,
                 StreamSums& acc) {
  return walk_gray(f, first, last, [&acc](unsigned long long m, int st, double lm,
                                          const int* xi, int kx) {
    return st == OK && acc.add(m, st, lm, xi, kx);
  });
}

}  // namespace vlscan

Rcpp::List scan_stream(const mat& Z, double lo, double hi, int ntop, const colvec& logprior,
                       double trfrac, int flatprior, int diagprior, int curvature) {
  using namespace vlscan;
  const int K = int(Z.n_cols);
  if (K < 1 || Z.n_rows < 2)
    throw std::invalid_argument("scan_stream(): Z needs at least one column and two rows");
  if (K > 53)
    throw std::invalid_argument("scan_stream(): masks of doubles hold at most 53 factors");
  const double top = std::ldexp(1.0, K);  // 2^K, exact
  if (!(lo >= 1.0 && lo == std::floor(lo) && hi == std::floor(hi) && hi >= lo && hi <= top))
    throw std::invalid_argument("scan_stream(): the masks must be whole numbers, 1 <= lo <= hi <= 2^K");
  if (ntop < 1) throw std::invalid_argument("scan_stream(): ntop must be at least 1");
  if (logprior.n_elem != uword(K) || !logprior.is_finite())
    throw std::invalid_argument("scan_stream(): logprior needs K finite log weights");
  if (curvature != 0 && curvature != 1)
    throw std::invalid_argument("scan_stream(): curvature must be 0 (closed form) or 1");

  const Moments s = moments(Z, trfrac, flatprior, diagprior);
  const Fixed f = fixed_matrices(s, diagprior != 0);
  const unsigned long long first = (unsigned long long)lo, last = (unsigned long long)hi;
  const unsigned long long count = last - first;
  // the Gray-code walk where the rank-one scoring applies; a range with a
  // split that fails is scanned again in order, for its first failing mask
  StreamSums acc(K, ntop, logprior, count);
  bool walked = false;
  if (curvature == 0 && f.d.ok && count > 0) walked = stream_gray(f, first, last, acc);
  if (!walked) {
    acc = StreamSums(K, ntop, logprior, count);
    stream_in_order(f, first, last, acc);
  }
  std::vector<Ranked>& heap = acc.heap;
  const double ref = acc.ref, done = acc.done, failmask = acc.failmask;
  const int status = acc.status;
  const CSum& total = acc.total;
  const std::vector<CSum>&inx = acc.inx, &size = acc.size;
  std::sort_heap(heap.begin(), heap.end(), ranks_before);

  const R_xlen_t nk = R_xlen_t(heap.size());
  Rcpp::NumericVector tmask(nk), tlogmarg(nk), tpost(nk);
  for (R_xlen_t i = 0; i < nk; ++i) {
    tmask[i] = double(heap[std::size_t(i)].mask);
    tlogmarg[i] = heap[std::size_t(i)].logmarg;
    tpost[i] = heap[std::size_t(i)].post;
  }
  Rcpp::NumericVector sx(K), ssize(K);
  for (int j = 0; j < K; ++j) {
    sx[j] = inx[j].value();
    ssize[j] = size[j].value();
  }
  Rcpp::List out;
  out.push_back(tmask, "mask");
  out.push_back(tlogmarg, "logmarg");
  out.push_back(tpost, "logpost");
  out.push_back(ref, "ref");
  out.push_back(total.value(), "total");
  out.push_back(sx, "inx");
  out.push_back(ssize, "size");
  out.push_back(done, "count");
  out.push_back(status, "status");
  out.push_back(failmask, "failmask");
  out.push_back(s.ntr, "ntr");
  out.push_back(s.n, "nest");
  return out;
}

// ------------------------------------------------------ all splits, kept
// Every split's value in mask order from the Gray-code walk of the streamed
// scan (the same blocks, so the same values), or factored afresh where the
// rank-one scoring does not apply. A split that fails keeps its status and
// the walk goes on.
Rcpp::List scan_walk(const mat& Z, double trfrac, int flatprior, int diagprior) {
  using namespace vlscan;
  const int K = int(Z.n_cols);
  if (K < 1 || Z.n_rows < 2)
    throw std::invalid_argument("scan_walk(): Z needs at least one column and two rows");
  if (K > 31) throw std::invalid_argument("scan_walk(): all splits need K <= 31 factors");
  const unsigned long long top = 1ULL << K;
  Rcpp::NumericVector logmarg(R_xlen_t(top - 1), NA_REAL);
  Rcpp::IntegerVector status(R_xlen_t(top - 1));
  const Moments s = moments(Z, trfrac, flatprior, diagprior);
  const Fixed f = fixed_matrices(s, diagprior != 0);
  double* lm = logmarg.begin();
  int* st = status.begin();
  auto keep = [lm, st](unsigned long long m, int sm, double l, const int*, int) {
    st[m - 1] = sm;
    if (sm == OK) lm[m - 1] = l;
    return true;
  };
  if (f.d.ok) walk_gray(f, 1, top, keep);
  else walk_in_order(f, 1, top, keep);
  return scan_result(logmarg, status, s);
}

// ------------------------------------------------------- split columns
// The names of the x and w factors of each mask (bit j set: fac[j] is an x
// factor), in the order of fac; the strings are those of fac, not copies.
// When the masks are all 2^K - 1 splits, the x names of a mask are the w
// names of its complement: one vector serves both rows (R copies it before
// either is modified).
namespace {
// (the set bits are visited in turn: a test of every bit mispredicts)
SEXP names_of(unsigned long long m, const SEXP* f) {
  SEXP v = Rf_allocVector(STRSXP, __builtin_popcountll(m));
  for (R_xlen_t a = 0; m; m &= m - 1) SET_STRING_ELT(v, a++, f[__builtin_ctzll(m)]);
  return v;
}
}  // namespace

Rcpp::List split_names(const colvec& masks, const Rcpp::CharacterVector& fac) {
  const int K = int(fac.size());
  if (K > 53) throw std::invalid_argument("split_names(): masks of doubles hold at most 53 factors");
  const double top = std::ldexp(1.0, K);
  const R_xlen_t n = R_xlen_t(masks.n_elem);
  for (R_xlen_t i = 0; i < n; ++i) {
    const double m = masks[uword(i)];
    if (!(m >= 1.0 && m < top && m == std::floor(m)))
      throw std::invalid_argument("split_names(): masks must be whole numbers from 1 to 2^K - 1");
  }
  const unsigned long long all = (1ULL << K) - 1;
  // the row of each mask, when the masks are all splits, each once
  std::vector<R_xlen_t> row;
  if (K <= 31 && (unsigned long long)n == all) {
    row.assign(std::size_t(all) + 1, -1);
    for (R_xlen_t i = 0; i < n; ++i) {
      R_xlen_t& r = row[std::size_t(masks[uword(i)])];
      if (r >= 0) {
        row.clear();
        break;
      }
      r = i;
    }
  }
  const SEXP* f = STRING_PTR_RO(fac);
  Rcpp::List x(n), w(n);
  for (R_xlen_t i = 0; i < n; ++i) {
    const unsigned long long m = (unsigned long long)masks[uword(i)];
    SET_VECTOR_ELT(x, i, names_of(m, f));
    if (row.empty()) SET_VECTOR_ELT(w, i, names_of(all ^ m, f));
    else if (m == all) SET_VECTOR_ELT(w, i, Rf_allocVector(STRSXP, 0));
    else SET_VECTOR_ELT(w, row[std::size_t(all ^ m)], VECTOR_ELT(x, i));
  }
  Rcpp::List out;
  out.push_back(x, "x");
  out.push_back(w, "w");
  return out;
}

// Whether every element of x and w is a character vector, and (then) whether
// every row's x and w names together hold all of fac, as match() matches
// them: "names" and "splits" (FALSE when the names are not all character).
namespace {
// The positions of the K strings f by address: an open-addressed table of
// at least 8K slots, mostly found in one probe (a scan of f at each name
// mispredicts its exit branch, which cost more than all else). Empty when
// two strings of f share an address; fac_position() then scans f.
class FacIndex {
 public:
  FacIndex(const SEXP* f, int K) {
    int bits = 1;
    while ((1 << bits) < 8 * K) ++bits;
    shift_ = 64 - bits;
    key_.assign(std::size_t(1) << bits, nullptr);
    pos_.assign(key_.size(), -1);
    for (int j = 0; j < K; ++j) {
      std::size_t i = slot(f[j]);
      while (key_[i] != nullptr && key_[i] != f[j]) i = (i + 1) & (key_.size() - 1);
      if (key_[i] == f[j]) {
        key_.clear();
        return;
      }
      key_[i] = f[j];
      pos_[i] = j;
    }
  }
  bool ok() const { return !key_.empty(); }
  // the position of the string nm in f by address, -1 when it is not there
  int find(SEXP nm) const {
    for (std::size_t i = slot(nm);; i = (i + 1) & (key_.size() - 1)) {
      if (key_[i] == nm) return pos_[i];
      if (key_[i] == nullptr) return -1;
    }
  }

 private:
  std::size_t slot(SEXP s) const {
    return std::size_t((std::uintptr_t(s) * 0x9E3779B97F4A7C15ULL) >> shift_);
  }
  int shift_;
  std::vector<SEXP> key_;
  std::vector<int> pos_;
};

// The position among the K strings f of the string nm: by address (through
// the index, or first where the last one was found plus one, as the names
// of a set come in the order of fac), else as match() finds it in fac (an
// equal string of another address or encoding); -1 when it is not there.
int fac_position(SEXP nm, const SEXP* f, int K, SEXP fac, const FacIndex& index, int hint) {
  if (index.ok()) {
    const int j = index.find(nm);
    if (j >= 0) return j;
  } else {
    for (int c = 0, j = hint; c < K; ++c, j = j + 1 < K ? j + 1 : 0)
      if (f[j] == nm) return j;
  }
  static SEXP match_fun = Rf_install("match");
  Rcpp::Shield<SEXP> one(Rf_ScalarString(nm));
  Rcpp::Shield<SEXP> call(Rf_lang4(match_fun, one, fac, Rf_ScalarInteger(0)));
  Rcpp::Shield<SEXP> pos(Rf_eval(call, R_BaseEnv));
  return INTEGER(pos)[0] - 1;
}

// Whether row i's x and w names together hold all K strings of fac.
bool row_splits(SEXP xi, SEXP wi, R_xlen_t i, const SEXP* f, int K, SEXP fac,
                const FacIndex& index, std::vector<R_xlen_t>& seen) {
  int covered = 0;
  for (SEXP set : {xi, wi}) {
    const SEXP* names = STRING_PTR_RO(set);
    const R_xlen_t len = XLENGTH(set);
    int j = -1;
    for (R_xlen_t e = 0; e < len; ++e) {
      j = fac_position(names[e], f, K, fac, index, j + 1 < K ? j + 1 : 0);
      if (j < 0) return false;
      if (seen[std::size_t(j)] != i) {
        seen[std::size_t(j)] = i;
        ++covered;
      }
    }
  }
  return covered == K;
}

// The positions of the names of `set` in fac as bits (bit j: fac[j]), for K
// <= 64 factors with distinct addresses; false when a name is not in fac.
bool set_bits(SEXP set, const SEXP* f, int K, SEXP fac, const FacIndex& index,
              std::uint64_t& bits) {
  const SEXP* names = STRING_PTR_RO(set);
  const R_xlen_t len = XLENGTH(set);
  bits = 0;
  for (R_xlen_t e = 0; e < len; ++e) {
    const int j = fac_position(names[e], f, K, fac, index, 0);
    if (j < 0) return false;
    bits |= std::uint64_t(1) << j;
  }
  return true;
}

// Whether every row's x and w bits together hold all K factors. The columns
// of all splits share their vectors (the w names of a row are the x names
// of another row, see split_names()): the bits of each x vector are kept by
// its address, so that a w vector seen as an x vector costs one lookup, not
// one per name.
bool rows_split_bits(const Rcpp::List& x, const Rcpp::List& w, const SEXP* f, int K, SEXP fac,
                     const FacIndex& index) {
  const R_xlen_t n = x.size();
  const std::uint64_t all = K == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << K) - 1;
  int b = 1;
  while ((R_xlen_t(1) << b) < 2 * n) ++b;
  const std::size_t size = std::size_t(1) << b;
  std::vector<SEXP> key(size, nullptr);
  std::vector<std::uint64_t> val(size, 0);
  auto slot = [b](SEXP s) {
    return std::size_t((std::uintptr_t(s) * 0x9E3779B97F4A7C15ULL) >> (64 - b));
  };
  std::vector<std::uint64_t> xbits(std::size_t(n), 0);
  for (R_xlen_t i = 0; i < n; ++i) {
    const SEXP xi = VECTOR_ELT(x, i);
    if (!set_bits(xi, f, K, fac, index, xbits[std::size_t(i)])) return false;
    std::size_t s = slot(xi);
    while (key[s] != nullptr && key[s] != xi) s = (s + 1) & (size - 1);
    key[s] = xi;
    val[s] = xbits[std::size_t(i)];
  }
  for (R_xlen_t i = 0; i < n; ++i) {
    const SEXP wi = VECTOR_ELT(w, i);
    std::uint64_t wb = 0;
    std::size_t s = slot(wi);
    while (key[s] != nullptr && key[s] != wi) s = (s + 1) & (size - 1);
    if (key[s] == wi) wb = val[s];
    else if (!set_bits(wi, f, K, fac, index, wb)) return false;
    if ((xbits[std::size_t(i)] | wb) != all) return false;
  }
  return true;
}
}  // namespace

Rcpp::List split_check(const Rcpp::List& x, const Rcpp::List& w,
                       const Rcpp::CharacterVector& fac) {
  const R_xlen_t n = x.size(), nw = w.size();
  const int K = int(fac.size());
  const SEXP* f = STRING_PTR_RO(fac);
  const FacIndex index(f, K);
  // the types of both lists first, then the splits: by bits where the
  // factors fit in a word, else row by row
  bool names = true;
  for (R_xlen_t i = 0; i < n && names; ++i) names = TYPEOF(VECTOR_ELT(x, i)) == STRSXP;
  for (R_xlen_t i = 0; i < nw && names; ++i) names = TYPEOF(VECTOR_ELT(w, i)) == STRSXP;
  bool splits = names && n == nw;
  if (splits && K <= 64 && index.ok()) {
    splits = rows_split_bits(x, w, f, K, fac, index);
  } else if (splits) {
    std::vector<R_xlen_t> seen(std::size_t(K), -1);
    for (R_xlen_t i = 0; i < n && splits; ++i)
      splits = row_splits(VECTOR_ELT(x, i), VECTOR_ELT(w, i), i, f, K, fac, index, seen);
  }
  Rcpp::List out;
  out.push_back(names, "names");
  out.push_back(splits, "splits");
  return out;
}
