// Estimation and prediction: Monte Carlo EM maximum likelihood of the joint
// Student-t model and predictive simulation of factor returns from draws.
#include "vorlan.h"

using namespace arma;

namespace {
const int EM_ITERATIONS = 50;

// Replications of the latent precisions at EM iteration it.
int em_replications(int it) { return it < 10 ? 10 : (it < 20 ? 50 : 250); }
}  // namespace

Rcpp::List Vorlantmle(const mat& xdat, const mat& wdat, int kx, int kw, double nu) {
  check_factors_(kx, xdat, "Vorlantmle", "kx", "xdat");
  check_factors_(kw, wdat, "Vorlantmle", "kw", "wdat");
  const uword nobs = xdat.n_rows;
  const colvec iota = ones(nobs);
  const double dn = double(nobs);

  // starting values: column means and least squares, scatter matrices / nobs^2
  mat lam = inv(iota.t() * iota) * (iota.t() * xdat);
  const mat Ex0 = xdat - iota * lam;
  mat Omx = symmetrise(Ex0.t() * Ex0 / dn) / dn;
  mat Gamp = inv(xdat.t() * xdat) * (xdat.t() * wdat);
  const mat Ew0 = wdat - xdat * Gamp;
  mat Omwdotx = symmetrise(Ew0.t() * Ew0 / dn) / dn;

  for (int it = 0; it < EM_ITERATIONS; ++it) {
    const int R = em_replications(it);
    // E-step: R draws of sqrt(tau) for every period
    mat T(nobs, R, fill::zeros);
    for (int j = 0; j < R; ++j) {
      interrupt_point(j);
      const mat Omxinv = inv(Omx);
      T.col(j) = tausim(xdat, iota, lam.t(), Omx, Omxinv, wdat, Gamp.t(), Omwdotx, nu, kx, kw,
                        int(nobs));
    }
    // M-step: tau-weighted mean of x and tau-weighted regression of w on x
    mat Stau(1, 1, fill::zeros), Sx(1, xdat.n_cols, fill::zeros);
    mat Sxx(xdat.n_cols, xdat.n_cols, fill::zeros), Sxw(xdat.n_cols, wdat.n_cols, fill::zeros);
    for (int j = 0; j < R; ++j) {
      const colvec s = T.col(j);
      const mat Xs = xdat.each_col() % s;
      const mat Ws = wdat.each_col() % s;
      Stau += s.t() * s;
      Sx += s.t() * Xs;
      Sxx += Xs.t() * Xs;
      Sxw += Xs.t() * Ws;
    }
    lam = inv(Stau) * Sx;
    Gamp = inv(Sxx) * Sxw;
    mat SQx(xdat.n_cols, xdat.n_cols, fill::zeros), SQw(wdat.n_cols, wdat.n_cols, fill::zeros);
    for (int j = 0; j < R; ++j) {
      const colvec s = T.col(j);
      const mat Xs = xdat.each_col() % s;
      const mat Ws = wdat.each_col() % s;
      const mat Ex = Xs - s * lam;
      const mat Ew = Ws - Xs * Gamp;
      SQx += symmetrise(Ex.t() * Ex);
      SQw += symmetrise(Ew.t() * Ew);
    }
    // R * nobs in double precision: no integer overflow for long samples
    const double Rn = double(R) * dn;
    Omx = SQx / Rn;
    Omwdotx = SQw / Rn;
  }
  return Rcpp::List::create(Rcpp::Named("lamhatp") = lam, Rcpp::Named("Omxhat") = Omx,
                            Rcpp::Named("Gamhatp") = Gamp, Rcpp::Named("Omwxhat") = Omwdotx);
}

// Row d: bmat (mu_d + z_d) + sqrt(sig2) e_d with z_d ~ N(0, P_d^-1), e_d ~ N(0, I).
mat predictfacret(const mat& bmat, const mat& lamd, const mat& omxinvd, double sig2,
                  int /* kx: sizes come from the draws */) {
  const uword nd = lamd.n_rows, m = bmat.n_rows;
  mat out(nd, m, fill::zeros);
  const double sd = std::sqrt(sig2);
  for (uword d = 0; d < nd; ++d) {
    const colvec mu = lamd.row(d).t();
    const mat P = xpnd(omxinvd.row(d).t());
    const colvec z = rmvn0(P);
    const colvec f = mu + z;
    const colvec e = rndn_(int(m));
    const colvec y = bmat * f + sd * e;
    for (uword j = 0; j < m; ++j) out(d, j) = y[j];  // m may be 0
  }
  return out;
}
