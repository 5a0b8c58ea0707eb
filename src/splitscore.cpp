// The score of a split from the fixed matrices, with x-block factors moved
// by rank-one changes (see splitscore.h).
#include "splitscore.h"

#include <cmath>

using namespace arma;

namespace vlscan {

namespace {

inline double dot(const double* a, const double* b, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

// kappa = trratio / (ntr - kw): the curvature of the concentrated training
// likelihood, -c ntr C^-1 with c = ntr - kw, against the scatter S = C / ntr
// makes every ratio V_ii / S_ii equal 1 / c
int closed_kappa(const Moments& s, int kx, double& kappa) {
  const double c = double((long long)s.ntr - (long long)(s.K - kx));
  kappa = s.trratio / c;
  return (kappa > 0.0 && std::isfinite(kappa)) ? int(OK) : int(CURVATURE);
}

}  // namespace

Fixed fixed_matrices(const Moments& s, bool diagprior) {
  Fixed f;
  f.s = &s;
  f.d.diagprior = diagprior;
  f.G.set_size(uword(s.K), uword(s.K));
  f.V.set_size(uword(s.K), 2);
  f.logq.set_size(uword(s.K));
  update_fixed(f);
  return f;
}

void update_fixed(Fixed& f, bool training) {
  const Moments& s = *f.s;
  f.d = schur_dets(s, f.d.diagprior);
  f.G = s.Cest;
  f.G += s.Q;
  f.V.col(0) = s.mest - s.mtr;
  f.V.col(1) = s.mest;
  for (int i = 0; i < s.K; ++i) f.logq[uword(i)] = std::log(s.Qtr.at(uword(i), uword(i)));
  f.logn = std::log(double(s.n));
  f.kappa0.assign(s.K + 1, R_NaN);
  f.logkappa0.assign(s.K + 1, R_NaN);
  f.lognp0.assign(s.K + 1, R_NaN);
  for (int kx = 1; kx <= s.K; ++kx) {
    double kappa = 0.0;
    if (closed_kappa(s, kx, kappa) != OK) continue;
    f.kappa0[kx] = kappa;
    f.logkappa0[kx] = std::log(kappa);
    f.lognp0[kx] = std::log(row_weight(s) + 1.0 / kappa);
  }
  if (!training && int(f.fd.size()) == s.K) return;
  const std::vector<double> b = step_ratios(s);
  f.fd.assign(s.K, 0);
  for (int i = 0; i < s.K; ++i) f.fd[i] = b[i] <= CLOSED_MAX ? 0 : 1;
}

// ------------------------------------------------------ one block factor

void BlockFactor::bind(const mat& A, const double* V, int nv) {
  A_ = A.memptr();
  V_ = V;
  K_ = int(A.n_rows);
  nv_ = nv;
  k_ = 0;
  const std::size_t K = std::size_t(K_);
  L_.assign(K * K, 0.0);
  z_.assign(2 * K, 0.0);
  lg_.assign(K, 0.0);
  l_.assign(K, 0.0);
  u_.assign(K, 0.0);
  e_.assign(2, 0.0);
  idx_.assign(K, -1);
  row_.assign(K, -1);
  t_ = Terms();
}

void BlockFactor::refresh_terms() {
  double s = 0.0;
  for (int i = 0; i < k_; ++i) s += lg_[i];
  t_.ld = 2.0 * s;
  for (int r = 0; r < nv_; ++r) {
    const double* z = z_.data() + std::size_t(r) * K_;
    t_.q[r] = dot(z, z, k_);
  }
}

bool BlockFactor::reset(const int* xi, int kx) {
  for (int i = 0; i < k_; ++i) row_[idx_[i]] = -1;
  k_ = kx;
  for (int i = 0; i < kx; ++i) {
    idx_[i] = xi[i];
    row_[xi[i]] = i;
  }
  double* L = L_.data();
  for (int i = 0; i < kx; ++i) {
    double* Li = L + std::size_t(i) * K_;
    const double* Ai = A_ + std::size_t(idx_[i]) * K_;
    for (int c = 0; c <= i; ++c) Li[c] = Ai[idx_[c]];
    for (int c = 0; c < i; ++c) {
      const double* Lc = L + std::size_t(c) * K_;
      Li[c] = (Li[c] - dot(Li, Lc, c)) / Lc[c];
    }
    const double d = Li[i] - dot(Li, Li, i);
    if (!(d > 0.0) || !std::isfinite(d)) return false;
    Li[i] = std::sqrt(d);
    lg_[i] = std::log(Li[i]);
  }
  for (int r = 0; r < nv_; ++r) {
    const double* v = V_ + std::size_t(r) * K_;
    double* z = z_.data() + std::size_t(r) * K_;
    for (int i = 0; i < kx; ++i) {
      const double* Li = L + std::size_t(i) * K_;
      z[i] = (v[idx_[i]] - dot(Li, z, i)) / Li[i];
    }
  }
  refresh_terms();
  return true;
}

// The bordered factor [L 0; l' delta] of the block with factor j added:
// l = L^-1 A[x, j], delta^2 = A_jj - l'l (d2) and the new elements e_r of z_r.
bool BlockFactor::border(int j, double& d2) {
  const double* Aj = A_ + std::size_t(j) * K_;
  const double* L = L_.data();
  double* l = l_.data();
  for (int i = 0; i < k_; ++i) {
    const double* Li = L + std::size_t(i) * K_;
    l[i] = (Aj[idx_[i]] - dot(Li, l, i)) / Li[i];
  }
  d2 = Aj[j] - dot(l, l, k_);
  if (!(d2 > 0.0 && d2 > REL_TOL * Aj[j]) || !std::isfinite(d2)) return false;
  const double dl = std::sqrt(d2);
  for (int r = 0; r < nv_; ++r)
    e_[r] = (V_[std::size_t(r) * K_ + j] - dot(l, z_.data() + std::size_t(r) * K_, k_)) / dl;
  return true;
}

// Row p of L^-1 from column p on: u = L^-1 e_p (zero above p), so that
// (A^-1)_pp = u'u and (A^-1 v)_p = u'z. Returns u'u.
double BlockFactor::inverse_row(int p) {
  const double* L = L_.data();
  double* u = u_.data();
  u[p] = 1.0 / L[std::size_t(p) * K_ + p];
  double pi = u[p] * u[p];
  for (int i = p + 1; i < k_; ++i) {
    const double* Li = L + std::size_t(i) * K_;
    u[i] = -dot(Li + p, u + p, i - p) / Li[i];
    pi += u[i] * u[i];
  }
  return pi;
}

bool BlockFactor::with_added(int j, Terms& t) {
  double d2 = 0.0;
  if (!border(j, d2)) return false;
  t.ld = t_.ld + std::log(d2);
  for (int r = 0; r < nv_; ++r) t.q[r] = t_.q[r] + e_[r] * e_[r];
  return true;
}

// det A_-p = det A (A^-1)_pp and v_-p' A_-p^-1 v_-p = v'A^-1 v - (A^-1 v)_p^2 / (A^-1)_pp
bool BlockFactor::without(int f, Terms& t) {
  const int p = row_[f];
  const double pi = inverse_row(p);
  if (!(pi * A_[std::size_t(f) * K_ + f] < 1.0 / REL_TOL) || !std::isfinite(pi)) return false;
  t.ld = t_.ld + std::log(pi);
  for (int r = 0; r < nv_; ++r) {
    const double tr = dot(u_.data() + p, z_.data() + std::size_t(r) * K_ + p, k_ - p);
    t.q[r] = t_.q[r] - tr * tr / pi;
  }
  return true;
}

// drop `out` from the bordered factor of `in`: its row of the inverse is
// (u, -l'u / delta)
bool BlockFactor::swapped(int out, int in, Terms& t) {
  double d2 = 0.0;
  if (!border(in, d2)) return false;
  const int p = row_[out];
  double pi = inverse_row(p);
  const double ulast = -dot(l_.data() + p, u_.data() + p, k_ - p) / std::sqrt(d2);
  pi += ulast * ulast;
  if (!(pi * A_[std::size_t(out) * K_ + out] < 1.0 / REL_TOL) || !std::isfinite(pi)) return false;
  t.ld = (t_.ld + std::log(d2)) + std::log(pi);
  for (int r = 0; r < nv_; ++r) {
    const double tr =
        dot(u_.data() + p, z_.data() + std::size_t(r) * K_ + p, k_ - p) + ulast * e_[r];
    t.q[r] = (t_.q[r] + e_[r] * e_[r]) - tr * tr / pi;
  }
  return true;
}

bool BlockFactor::add(int j) {
  double d2 = 0.0;
  if (!border(j, d2)) return false;
  double* Lk = L_.data() + std::size_t(k_) * K_;
  for (int c = 0; c < k_; ++c) Lk[c] = l_[c];
  Lk[k_] = std::sqrt(d2);
  lg_[k_] = std::log(Lk[k_]);
  for (int r = 0; r < nv_; ++r) z_[std::size_t(r) * K_ + k_] = e_[r];
  idx_[k_] = j;
  row_[j] = k_;
  ++k_;
  refresh_terms();
  return true;
}

// Row p out: the rows below move up one, leaving a nonzero just above the
// diagonal of each, which a Givens rotation of columns c, c + 1 removes; z
// turns with the columns (L z = v holds for the remaining rows).
void BlockFactor::drop(int f) {
  const int p = row_[f];
  double* L = L_.data();
  for (int i = p + 1; i < k_; ++i) {
    const double* from = L + std::size_t(i) * K_;
    double* to = L + std::size_t(i - 1) * K_;
    for (int c = 0; c <= i; ++c) to[c] = from[c];
    idx_[i - 1] = idx_[i];
    row_[idx_[i - 1]] = i - 1;
  }
  row_[f] = -1;
  --k_;
  for (int c = p; c < k_; ++c) {
    double* Lc = L + std::size_t(c) * K_;
    const double a = Lc[c], b = Lc[c + 1];
    const double r = std::hypot(a, b);
    const double cs = a / r, sn = b / r;
    Lc[c] = r;
    Lc[c + 1] = 0.0;
    for (int i = c + 1; i < k_; ++i) {
      double* Li = L + std::size_t(i) * K_;
      const double x = Li[c], y = Li[c + 1];
      Li[c] = cs * x + sn * y;
      Li[c + 1] = cs * y - sn * x;
    }
    for (int rr = 0; rr < nv_; ++rr) {
      double* z = z_.data() + std::size_t(rr) * K_;
      const double x = z[c], y = z[c + 1];
      z[c] = cs * x + sn * y;
      z[c + 1] = cs * y - sn * x;
    }
    lg_[c] = std::log(r);
  }
  refresh_terms();
}

// ------------------------------------------------ the factors of a split

SplitFactors::SplitFactors(const Fixed& f) : f_(f) {
  T_.bind(f.s->Ctr, nullptr, 0);
  S_.bind(f.s->Cest, f.V.memptr(), 2);
  G_.bind(f.G, f.V.memptr(), 2);
}

int SplitFactors::reset(const int* xi, int kx, Work& w) {
  kx_ = kx;
  ldq_ = 0.0;
  nfd_ = 0;
  for (int i = 0; i < kx; ++i) {
    ldq_ += f_.logq[uword(xi[i])];
    nfd_ += f_.fd[xi[i]];
  }
  if (!T_.reset(xi, kx)) return TRAIN_X;
  const int st = set_kappa(xi, w);
  if (st != OK) return st;
  if (!S_.reset(xi, kx)) return EST_X;
  if (!G_.reset(xi, kx)) return POSTERIOR;
  return OK;
}

int SplitFactors::set_kappa(const int* xi, Work& w) {
  if (kx_ == 0) return OK;
  if (nfd_ == 0) return closed_kappa(*f_.s, kx_, kappa_);
  return curvature_kappa(*f_.s, xi, kx_, w, kappa_);
}

int SplitFactors::score(double& lm) const {
  const double ldQx =
      f_.d.diagprior ? ldq_ : T_.terms().ld + double(kx_) * f_.d.ldscale;
  lm = split_logmarg(f_, kx_, kappa_, ldQx, S_.terms(), G_.terms());
  return OK;
}

bool SplitFactors::score_add(int j, int& st, double& lm) {
  Terms t, s, g;
  if (nfd_ + f_.fd[j] > 0) return false;
  if (!T_.with_added(j, t) || !S_.with_added(j, s) || !G_.with_added(j, g)) return false;
  const int kx = kx_ + 1;
  double kappa = 0.0;
  st = closed_kappa(*f_.s, kx, kappa);
  if (st != OK) return true;
  const double ldQx = f_.d.diagprior ? ldq_ + f_.logq[uword(j)] : t.ld + double(kx) * f_.d.ldscale;
  lm = split_logmarg(f_, kx, kappa, ldQx, s, g);
  return true;
}

bool SplitFactors::score_drop(int j, int& st, double& lm) {
  Terms t, s, g;
  if (nfd_ - f_.fd[j] > 0) return false;
  if (!T_.without(j, t) || !S_.without(j, s) || !G_.without(j, g)) return false;
  const int kx = kx_ - 1;
  double kappa = 0.0;
  st = closed_kappa(*f_.s, kx, kappa);
  if (st != OK) return true;
  const double ldQx = f_.d.diagprior ? ldq_ - f_.logq[uword(j)] : t.ld + double(kx) * f_.d.ldscale;
  lm = split_logmarg(f_, kx, kappa, ldQx, s, g);
  return true;
}

bool SplitFactors::score_swap(int out, int in, int& st, double& lm) {
  Terms t, s, g;
  if (nfd_ - f_.fd[out] + f_.fd[in] > 0) return false;
  if (!T_.swapped(out, in, t) || !S_.swapped(out, in, s) || !G_.swapped(out, in, g))
    return false;
  double kappa = 0.0;
  st = closed_kappa(*f_.s, kx_, kappa);
  if (st != OK) return true;
  const double ldQx = f_.d.diagprior
                          ? (ldq_ - f_.logq[uword(out)]) + f_.logq[uword(in)]
                          : t.ld + double(kx_) * f_.d.ldscale;
  lm = split_logmarg(f_, kx_, kappa, ldQx, s, g);
  return true;
}

// false: ill-conditioned, the factors are then inconsistent and need a reset
bool SplitFactors::add(int j) {
  if (!T_.add(j) || !S_.add(j) || !G_.add(j)) return false;
  ++kx_;
  nfd_ += f_.fd[j];
  ldq_ += f_.logq[uword(j)];
  return true;
}

void SplitFactors::drop(int j) {
  T_.drop(j);
  S_.drop(j);
  G_.drop(j);
  --kx_;
  nfd_ -= f_.fd[j];
  ldq_ -= f_.logq[uword(j)];
}

// ------------------------------------------------------------- the score
// Under the training prior the w-block determinants are Schur complements
// of the fixed matrices (log det A_ww.x = log det A - log det A_xx), and the
// traces of the w block cancel (see schur_dets() in scan.cpp). The x block
// enters through log det Qx0, log det Cest_xx with d' Cest_xx^-1 d and
// mest' Cest_xx^-1 mest, and log det G_xx with the same two forms: the
// posterior scale of Omx is G_xx + a d d' and the row precision of Gamp is
// M_xx + Q_xx = G_xx + n mest mest' (n: the weight of the rows, sum tau_t
// for weighted ones, where n is also their count).
double split_logmarg(const Fixed& f, int kx, double kappa, double ldQx, const Terms& S,
                     const Terms& G) {
  const Moments& s = *f.s;
  const SchurDets& d = f.d;
  const int kw = s.K - kx;
  const double n = double(s.n), logn = f.logn;
  const double prec0 = 1.0 / kappa;
  const double ld1 = S.ld - double(kx) * logn;  // S1 = Cest_xx / n
  const double q1 = n * S.q[0];
  const double wt = row_weight(s);  // n, or sum tau_t of weighted rows
  const LocationTerms lt =
      kappa == f.kappa0[std::size_t(kx)]
          ? location_terms(n, wt, kx, ld1, kappa, prec0, q1, f.logkappa0[std::size_t(kx)],
                           f.lognp0[std::size_t(kx)])
          : location_terms(n, wt, kx, ld1, kappa, prec0, q1);
  const double a = wt * prec0 / lt.np;
  const double ldDm = G.ld + std::log1p(a * G.q[0]);
  const double dfx = (s.rho0 - double(kw)) + n;
  const double pdfomx = 0.5 * dfx * ldDm + s.c_pdfomx[kx] -
                        0.5 * (dfx + double(kx) + 1.0) * ld1 - 0.5 * (n * double(kx) + a * q1);
  const double vx = s.rho0 - double(kw);
  const double prioromx = 0.5 * vx * ldQx + s.c_prioromx[kx] - 0.5 * (vx + double(kx) + 1.0) * ld1;

  double loglikw = 0.0, pdfomwx = 0.0, pdfgamp = 0.0, prioromwx = 0.0, priorgamp = 0.0;
  if (kw > 0) {
    const double ldQwx = d.ldQ - ldQx;
    const double ldMxx = S.ld + std::log1p(wt * S.q[1]);  // M_xx = Cest_xx + n mest mest'
    const double ld2 = (d.ldM - ldMxx) - double(kw) * logn;
    const double ldK = G.ld + std::log1p(wt * G.q[1]);
    const double ldSom = d.ldMQ - ldK;
    loglikw = -0.5 * n * double(kw) * (1.0 + LOG2PI) - 0.5 * n * ld2;
    const double dfw = n + s.rho0;
    pdfomwx = 0.5 * dfw * ldSom + s.c_pdfomwx[kx] - 0.5 * (dfw + double(kw) + 1.0) * ld2;
    pdfgamp = matn_ordinate(n * double(kw), kx, kw, ld2, ldK);
    prioromwx =
        0.5 * s.rho0 * ldQwx + s.c_prioromwx[kx] - 0.5 * (s.rho0 + double(kw) + 1.0) * ld2;
    priorgamp = matn_ordinate(0.0, kx, kw, ld2, ldQx);
  }
  const double post = ((pdfomx + lt.pdflam) + pdfomwx) + pdfgamp;
  return (((((lt.loglikx + loglikw) + lt.priorlam) + prioromx) + prioromwx) + priorgamp) - post;
}

int score_split(const Fixed& f, SplitFactors& scratch, const int* xi, int kx, const int* wi,
                Work& w, double& logmarg) {
  if (!f.d.ok) {
    bool fd = false;
    for (int i = 0; i < kx; ++i) fd = fd || f.fd[xi[i]] != 0;
    return fd ? model_logmarg(*f.s, xi, kx, wi, w, logmarg)
              : model_logmarg_closed(*f.s, xi, kx, wi, w, f.d.diagprior, logmarg);
  }
  const int st = scratch.reset(xi, kx, w);
  if (st != OK) return st;
  return scratch.score(logmarg);
}

}  // namespace vlscan
