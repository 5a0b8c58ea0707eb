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

  const double df = double(kx) + double(kw) + nu;
  colvec a(nobs);
  for (int it = 0; it < EM_ITERATIONS; ++it) {
    const int R = em_replications(it);
    // E-step: R draws of tau for every period. The rates q_t + nu depend only on
    // the current parameters, so they are formed once for all R replications;
    // the M-step needs only the sums a_t of the R draws of tau_t.
    const mat Omxinv = inv(Omx);
    const colvec q = taurates(xdat, iota, lam.t(), Omx, Omxinv, wdat, Gamp.t(), Omwdotx, nu, kx,
                              kw);
    a.zeros();
    // a pending Ctrl-C is looked for every 2^16 draws, however many rows
    unsigned long drawn = 0;
    for (int j = 0; j < R; ++j) {
      for (uword t = 0; t < nobs; ++t) {
        interrupt_point<65536>(drawn++);
        const double sq = std::sqrt(rchisqs(df) / q[t]);
        a[t] += sq * sq;
      }
    }
    // M-step: tau-weighted mean of x and tau-weighted regression of w on x, the
    // weights summed over the replications (rows scaled by sqrt(a_t))
    const colvec sa = sqrt(a);
    const mat Xs = xdat.each_col() % sa;
    const mat Ws = wdat.each_col() % sa;
    const mat Stau = sa.t() * sa;
    lam = inv(Stau) * (sa.t() * Xs);
    Gamp = inv(Xs.t() * Xs) * (Xs.t() * Ws);
    const mat Ex = Xs - sa * lam;
    const mat Ew = Ws - Xs * Gamp;
    // R * nobs in double precision: no integer overflow for long samples
    const double Rn = double(R) * dn;
    Omx = symmetrise(Ex.t() * Ex) / Rn;
    Omwdotx = symmetrise(Ew.t() * Ew) / Rn;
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
