// Prior construction: the location prior from curvature, the training-sample
// split and conjugate hyperparameter set, the prior ordinates and the prior
// simulation routines.
#include "vorlan.h"
#include <Rmath.h>

using namespace arma;

namespace {

// Prior mean (column means) and covariance multiplier of the location prior.
colvec lamprior_core(const mat& xdat, int dfadj, int kx, int nobs, double trratio,
                     bool symmetric, double& kappa) {
  // the size failure of 1'xdat, found before a column of nobs ones is formed
  if (dim_(nobs) != xdat.n_rows)
    size_mismatch_("matrix multiplication", 1, uword(nobs), xdat.n_rows, xdat.n_cols);
  const mat one = ones(dim_(nobs), 1);
  const rowvec ybar = (one.t() * xdat) / double(nobs);
  const colvec lam0 = ybar.t();
  const mat D = xdat - one * ybar;
  mat S = D.t() * D / double(nobs);
  if (symmetric) S = symmetrise(S);
  const mat V = negHinv(lam0, xdat, dfadj);
  double acc = 0.0;
  for (uword i = 0; i < xdat.n_cols; ++i) acc += V(i, i) / S(i, i);
  kappa = trratio * acc / double(kx);
  return lam0;
}

// The first ntr rows train, the rest estimate; the int part of
// round(nobs * trfrac) is taken only when it is a valid row count.
void split_(const mat& xdat, const mat& wdat, int kw, double trfrac, PriorSet& ps) {
  ps.trratio = (1.0 - trfrac) / trfrac;
  const uword nobs = xdat.n_rows;
  const double r = std::round(double(nobs) * trfrac);
  if (!(r >= 1.0 && r < double(nobs)))
    throw std::logic_error("Mat::rows(): indices out of bounds or incorrectly used");
  ps.ntr = int(r);
  ps.nest = int(nobs) - ps.ntr;
  const uword ntr = uword(ps.ntr);
  ps.xtr = xdat.rows(0, ntr - 1);
  if (kw > 0) ps.wtr = wdat.rows(0, ntr - 1);
  ps.xest = xdat.rows(ntr, nobs - 1);
  if (kw > 0) ps.west = wdat.rows(ntr, nobs - 1);
}

// How a training-sample prior forms its training covariance and Qwdotx0.
struct PriorOptions {
  bool diagonal = false;       // diagonal training covariance
  bool t_scale = false;        // on the t scale s (nu - 2) / nu
  double nu = 0.0;
  bool symmetric_sig = false;  // symmetrise the full training covariance
  bool symmetric_qw = false;   // symmetrise Qwdotx0
};

mat training_rows(const mat& xtr, const mat& wtr, int kw) {
  return kw > 0 ? mat(join_rows(xtr, wtr)) : xtr;
}

// Training covariance: full or diagonal, optionally on the t scale
// s (nu - 2) / nu, optionally symmetrised.
mat sigtr_(const mat& Z, const PriorOptions& o) {
  const double nu = o.nu;
  mat S;
  if (o.diagonal) {
    const rowvec v = var(Z);
    S = diagmat(o.t_scale ? rowvec(v * (nu - 2.0) / nu) : v);
    return S;
  }
  S = cov(Z);
  if (o.t_scale) S = S * (nu - 2.0) / nu;
  if (o.symmetric_sig) S = symmetrise(S);
  return S;
}

// rho0, Q0 and its blocks, and the location prior from the training x rows.
void hyper_(const mat& Sigtr, const mat& xtr, int kx, int kw, int ntr, double trratio,
            const PriorOptions& o, PriorSet& ps) {
  // a negative (or NA) kw would pass for a model without w factors with a wrong
  // rho0: refused as a negative count is everywhere
  dim_(kw);
  const long long m = 0LL + kx + kw;
  ps.rho0 = 6.0 + double(m);
  ps.Q0 = ((ps.rho0 - double(m)) - 1.0) * Sigtr;
  const uword a = last_(0, kx);
  ps.Qx0 = ps.Q0.submat(0, 0, a, a);
  if (kw > 0) {
    const uword b = uword(kx), c = last_(0, m);
    ps.Qg0 = ps.Q0.submat(b, 0, c, a);
    const mat Qww = ps.Q0.submat(b, b, c, c);
    ps.Qwdotx0 = Qww - ps.Qg0 * inv(ps.Qx0) * ps.Qg0.t();
    if (o.symmetric_qw) ps.Qwdotx0 = symmetrise(ps.Qwdotx0);
  }
  ps.kappa = 0.0;
  ps.lam0 = makelamprior_(xtr, int(m), kx, ntr, trratio, ps.kappa);  // m fits: the blocks did
}

// Split, training covariance and hyperparameters of a splitting form.
void split_prior(const mat& xdat, const mat& wdat, int kx, int kw, double trfrac,
                 const PriorOptions& o, PriorSet& ps) {
  split_(xdat, wdat, kw, trfrac, ps);
  const mat Sig = sigtr_(training_rows(ps.xtr, ps.wtr, kw), o);
  hyper_(Sig, ps.xtr, kx, kw, ps.ntr, ps.trratio, o, ps);
}

Rcpp::List prior_list(const PriorSet& ps) {
  return Rcpp::List::create(Rcpp::Named("rho0_") = ps.rho0, Rcpp::Named("Q0_") = ps.Q0,
                            Rcpp::Named("Qx0_") = ps.Qx0, Rcpp::Named("Qg0_") = ps.Qg0,
                            Rcpp::Named("Qwdotx0_") = ps.Qwdotx0, Rcpp::Named("kappa") = ps.kappa,
                            Rcpp::Named("lam0_") = ps.lam0);
}
}  // namespace

// ------------------------------------------------------- location prior

colvec makelamprior_(const mat& xdat, int dfadj, int kx, int nobs, double trratio,
                     double& kappa) {
  return lamprior_core(xdat, dfadj, kx, nobs, trratio, true, kappa);
}

Rcpp::List makelamprior(const mat& xdat, int dfadj, int kx, int nobs, double trratio) {
  double kappa = 0.0;
  const colvec lam0 = lamprior_core(xdat, dfadj, kx, nobs, trratio, false, kappa);
  return Rcpp::List::create(Rcpp::Named("lamx0_") = lam0, Rcpp::Named("kappa") = kappa);
}

// ------------------------------------------------- training-sample priors

void check_prior_stores_(int kx) {
  if (double(nvech(kx)) * double(vl::PRIOR_DRAWS) > 4294967295.0) size_too_large_();
}

// Draws i = 0..PRIOR_DRAWS-1 of (Omx, lam) from the prior and of b = Omx^-1 lam.
// Empty stores are formed here, kx = the order of Qx0, once the prior is known.
// The first draw through riwish_ and rmvn0; the later ones from the factors
// of the fixed scale Qx0 formed once (riwish_fixed_).
void drawprior_(PriorSet& ps, int kw) {
  const mat& Qx0 = ps.Qx0;
  mat &lampriorm = ps.lampriorm, &bpriorm = ps.bpriorm, &Omxpriorm = ps.Omxpriorm;
  if (lampriorm.is_empty()) {
    const uword kx = Qx0.n_rows;
    lampriorm.zeros(kx, vl::PRIOR_DRAWS);
    bpriorm.zeros(kx, vl::PRIOR_DRAWS);
    Omxpriorm.zeros(nvech_len(kx), vl::PRIOR_DRAWS);
  }
  const double sk = std::sqrt(ps.kappa);
  const double v = ps.rho0 - double(kw);
  mat W, Omx, R;
  colvec z, e, lam, b;
  IWFixed f;
  for (int i = 0; i < vl::PRIOR_DRAWS; ++i) {
    bool fixed = false;
    if (i == 0) {
      Omx = riwish_(v, Qx0, W);
      iwfixed_(f, Qx0);
      R.set_size(W.n_rows, W.n_rows);
      e.set_size(W.n_rows);
      z.set_size(W.n_rows);
    } else {
      fixed = riwish_fixed_(f, v, Omx, W);
    }
    // z ~ N(0, W^-1) as rmvn0(W)
    const uword k = W.n_rows;
    if (fixed && chol_small(W.memptr(), k, R.memptr())) {
      for (uword j = 0; j < k; ++j) e[j] = norm_rand();
      backsolve_small(R.memptr(), k, e.memptr(), z.memptr());
    } else {
      z = rmvn0(W);
    }
    lam = ps.lam0 + sk * z;
    b = W * lam;
    lampriorm.col(i) = lam;
    bpriorm.col(i) = b;
    Omxpriorm.col(i) = vech_(Omx);
  }
}

PriorSet makedataandprior(const mat& xdat, const mat& wdat, int kx, int kw, double trfrac,
                          int diagprior) {
  PriorOptions o;
  o.diagonal = diagprior != 0;
  o.symmetric_sig = true;
  o.symmetric_qw = true;
  PriorSet ps;
  split_prior(xdat, wdat, kx, kw, trfrac, o, ps);
  return ps;
}

void makedataandpriort(const mat& xdat, const mat& wdat, int kx, int kw, double trfrac,
                       int diagprior, double nu, PriorSet& ps) {
  PriorOptions o;
  o.diagonal = diagprior != 0;
  o.t_scale = true;
  o.nu = nu;
  o.symmetric_sig = true;
  split_prior(xdat, wdat, kx, kw, trfrac, o, ps);
  drawprior_(ps, kw);
}

Rcpp::List makedataandpriorgtr(const mat& xdat, const mat& wdat, int kx, int kw, int ntr,
                               double trratio) {
  PriorSet ps;
  hyper_(cov(training_rows(xdat, wdat, kw)), xdat, kx, kw, ntr, trratio, PriorOptions(), ps);
  return prior_list(ps);
}

Rcpp::List makedataandpriortr(const mat& xdat, const mat& wdat, int kx, int kw, int ntr,
                              double trratio, double nu) {
  check_prior_stores_(kx);
  PriorOptions o;
  o.t_scale = true;
  o.nu = nu;
  PriorSet ps;
  hyper_(sigtr_(training_rows(xdat, wdat, kw), o), xdat, kx, kw, ntr, trratio, o, ps);
  drawprior_(ps, kw);
  Rcpp::List out = prior_list(ps);
  out.push_back(ps.lampriorm, "lampriorm");
  out.push_back(ps.bpriorm, "bpriorm");
  out.push_back(ps.Omxpriorm, "Omxpriorm");
  return out;
}

// ------------------------------------------------------- prior ordinates

double priorlam(const colvec& lam, const colvec& lam0, double prec0, const mat& Omxinv) {
  return dmvn1(lam, lam0, prec0 * Omxinv);
}

double priorOmx(const mat& Omxinv, const mat& Qx0, double rho0, int kw) {
  return diwish(Omxinv, rho0 - double(kw), Qx0);
}

double priorOmwdotx(const mat& Omwdotxinv, const mat& Qwdotx0, double rho0) {
  return diwish(Omwdotxinv, rho0, Qwdotx0);
}

double priorGamp(const mat& Gamp, const mat& Qx0inv, const mat& Qg0, const mat& Qx0,
                 const mat& Omwdotxinv, int kx, int kw) {
  const mat M = Qx0inv * Qg0.t();
  return pdfmatn(Gamp, M, Qx0, Omwdotxinv, kx, kw);
}

// ------------------------------------------------------- prior simulation

PriorSet sampleprior_(const mat& xdat, const mat& wdat, int kx, int kw, double trfrac,
                      double nu) {
  PriorOptions o;
  o.t_scale = true;
  o.nu = nu;
  PriorSet ps;
  split_prior(xdat, wdat, kx, kw, trfrac, o, ps);
  drawprior_(ps, kw);
  return ps;
}

namespace {
Rcpp::List prior_sample(const mat& xdat, const mat& wdat, int kx, int kw, double nu,
                        double trfrac, bool check_Qx0) {
  check_prior_stores_(kx);
  const PriorSet ps = sampleprior_(xdat, wdat, kx, kw, trfrac, nu);
  if (check_Qx0) {
    const mat Qx0inv = inv(ps.Qx0);  // not used: a singular Qx0 fails the call, after the draws
    (void)Qx0inv;
  }
  Rcpp::List out;
  out.push_back(nu, "nu");
  out.push_back(ps.kappa, "kappa");
  out.push_back(ps.lam0, "lam0_");
  out.push_back(ps.rho0, "rho0_");
  out.push_back(ps.Q0, "Q0_");
  out.push_back(ps.Qwdotx0, "Qwdotx0_");
  out.push_back(ps.ntr, "nt");
  out.push_back(ps.nest, "n");
  out.push_back(ps.xest, "X");
  out.push_back(ps.west, "W");
  out.push_back(ps.lampriorm, "lampriorm");
  out.push_back(ps.bpriorm, "bpriorm");
  out.push_back(ps.Omxpriorm, "Omxpriorm");
  return out;
}
}  // namespace

Rcpp::List sampletheprior(const mat& xdat, const mat& wdat, int kx, int kw, double nu,
                          double trfrac) {
  return prior_sample(xdat, wdat, kx, kw, nu, trfrac, true);
}

Rcpp::List sampletheprior0(const mat& xdat, int kx, double nu, double trfrac) {
  return prior_sample(xdat, xdat, kx, 0, nu, trfrac, false);
}
