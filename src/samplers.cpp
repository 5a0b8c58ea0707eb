// Posterior samplers: exact independent draws for the Gaussian models and the
// two-pass Gibbs sampler with latent precisions for the Student-t models, each
// with the log marginal likelihood at its star values.
#include "vorlan.h"
#include <Rmath.h>

#include <cstddef>
#include <vector>

using namespace arma;

namespace {

// A draw store as an R matrix with one row per draw, written straight into
// R's memory (no transposed copy on the C++ side).
Rcpp::NumericMatrix tr(const mat& S) {
  Rcpp::NumericMatrix out(S.n_cols, S.n_rows);
  double* o = out.begin();
  for (uword i = 0; i < S.n_rows; ++i)
    for (uword j = 0; j < S.n_cols; ++j) o[j + i * S.n_cols] = S.at(i, j);
  return out;
}

// Append a store to the result and free it, so that a store and its R copy
// do not both outlive the conversion.
void push_store(Rcpp::List& out, mat& S, const char* key, bool transpose = true) {
  if (transpose)
    out.push_back(tr(S), key);
  else
    out.push_back(S, key);
  S.reset();
}

// ================================================================ Gaussian

// Mean of the draws: column means of the transposed store (one row per draw).
colvec drawmean(const mat& S) { return mean(mat(S.t()), 0).t(); }

// Draw stores of the x block and the stochastic discount factor moments.
// The SDF of draw i in period t is m_ti = a_i - x_t'b_i with a_i = 1 + lam_i'b_i:
// its mean and variance over the draws follow from the sum (compensated, as
// a and b'x nearly cancel) and from the scatter M2 of y_i = (a_i, b_i)
// (Welford's update, about the running mean mu), with no pass over the rows
// in the sweep.
struct XStore {
  mat omxm, omxinvm, lambdam, bmold;
  colvec sum, comp, mu, y, d;
  mat M2;
  double ss = 0.0, ss2 = 0.0;
  XStore(int kx, int nsim)
      : omxm(nvech(kx), dim_(nsim), fill::zeros), omxinvm(nvech(kx), dim_(nsim), fill::zeros),
        lambdam(dim_(kx), dim_(nsim), fill::zeros), bmold(dim_(kx), dim_(nsim), fill::zeros) {}
};

struct WStore {
  mat omwxm, omwxinvm, gammam;
  WStore(int kx, int kw, int nsim)
      : omwxm(nvech(kw), dim_(nsim), fill::zeros), omwxinvm(nvech(kw), dim_(nsim), fill::zeros),
        gammam(dim_(kx) * dim_(kw), dim_(nsim), fill::zeros) {}
};

// the lower triangle of the symmetric k x k X row by row into column i of S
void store_vech(mat& S, uword i, const mat& X) {
  double* o = S.colptr(i);
  uword p = 0;
  for (uword r = 0; r < X.n_rows; ++r)
    for (uword c = 0; c <= r; ++c) o[p++] = X.at(r, c);
}

// the kx x kw G row by row into column i of S (the layout of the Gamma stores)
void store_rowwise(mat& S, uword i, const mat& G) {
  double* o = S.colptr(i);
  for (uword r = 0; r < G.n_rows; ++r)
    for (uword c = 0; c < G.n_cols; ++c) *o++ = G.at(r, c);
}

// Conditional moments of the x block that stay fixed across the exact sweeps:
// Omx ~ IW(df, S) with lam integrated out, and lam | Omx ~ N(m, (c Omxinv)^-1).
struct XMoments {
  double df = 0.0, c = 0.0;
  mat S;
  colvec m;
};

XMoments xmoments(const GaussModel& g) {
  XMoments xm;
  xm.S = Omxupdate(g.X, g.iota, g.lam0, g.prec0, g.Qx0, g.rho0, g.kw, g.n, xm.df);
  lamupdate(g.X, g.iota, xm.S, g.prec0, g.lam0, g.n, xm.m);  // the mean: any kx x kx will do
  xm.c = double(g.n) + g.prec0;
  return xm;
}

// One exact draw of the x block: Omx, lam (the draws of Omxgen and lamgen)
// and z ~ N(0, Omx) for the simulated SDF s = 1 - b'z, b = Omxinv lam.
struct XDraw {
  IWFixed iw;
  mat Omx, Omxinv, P, R;
  colvec lam, b, z, e;
};

void xdraw(const GaussModel& g, const XMoments& xm, uword i, XDraw& d) {
  if (i == 0) {  // the draws of the blocks, then the factors fixed for the later draws
    d.Omx = Omxgen(g.X, g.iota, g.lam0, g.prec0, g.Qx0, g.rho0, g.kw, g.n, 0.0);
    d.Omxinv = inv(d.Omx);
    d.lam = lamgen(g.X, g.iota, d.Omxinv, g.prec0, g.lam0, g.n, colvec());
    d.b = d.Omxinv * d.lam;
    d.z = rmvn0(d.Omxinv);
    iwfixed_(d.iw, xm.S);
    const uword k = xm.S.n_rows;
    d.R.set_size(k, k);
    d.e.set_size(k);
    return;
  }
  // the precision: W itself where formed by hand, else inv(Omx) as riwish and inv
  if (!riwish_fixed_(d.iw, xm.df, d.Omx, d.Omxinv)) d.Omxinv = inv(d.Omx);
  const uword k = d.Omxinv.n_rows;
  d.P = xm.c * d.Omxinv;
  if (chol_small(d.P.memptr(), k, d.R.memptr())) {
    for (uword j = 0; j < k; ++j) d.e[j] = norm_rand();
    backsolve_small(d.R.memptr(), k, d.e.memptr(), d.lam.memptr());
    for (uword j = 0; j < k; ++j) d.lam[j] += xm.m[j];
  } else {
    d.lam = rndmvn1_(xm.m, d.P);
  }
  for (uword r = 0; r < k; ++r) {
    double v = 0.0;
    for (uword c = 0; c < k; ++c) v += d.Omxinv.at(r, c) * d.lam[c];
    d.b[r] = v;
  }
  if (chol_small(d.Omxinv.memptr(), k, d.R.memptr())) {
    for (uword j = 0; j < k; ++j) d.e[j] = norm_rand();
    backsolve_small(d.R.memptr(), k, d.e.memptr(), d.z.memptr());
  } else {
    d.z = rmvn0(d.Omxinv);
  }
}

void xstore(const XDraw& d, uword i, XStore& st) {
  const uword k = d.b.n_elem;
  double lb = 0.0, bz = 0.0;
  for (uword j = 0; j < k; ++j) {
    lb += d.lam[j] * d.b[j];
    bz += d.b[j] * d.z[j];
  }
  const double s = 1.0 - bz;
  st.ss += s;
  st.ss2 += s * s;
  if (i == 0) {
    st.sum.zeros(k + 1);
    st.comp.zeros(k + 1);
    st.mu.zeros(k + 1);
    st.y.set_size(k + 1);
    st.d.set_size(k + 1);
    st.M2.zeros(k + 1, k + 1);
  }
  st.y[0] = 1.0 + lb;
  for (uword j = 0; j < k; ++j) st.y[1 + j] = d.b[j];
  const double w = 1.0 / double(i + 1);
  for (uword j = 0; j <= k; ++j) {
    const double t = st.sum[j] + st.y[j];  // Neumaier's compensated sum
    st.comp[j] += std::fabs(st.sum[j]) >= std::fabs(st.y[j]) ? (st.sum[j] - t) + st.y[j]
                                                              : (st.y[j] - t) + st.sum[j];
    st.sum[j] = t;
    st.d[j] = st.y[j] - st.mu[j];
    st.mu[j] += st.d[j] * w;
  }
  for (uword c = 0; c <= k; ++c)
    for (uword r = 0; r <= c; ++r) st.M2.at(r, c) += st.d[r] * (st.y[c] - st.mu[c]);
  for (uword j = 0; j < k; ++j) {
    st.lambdam.at(j, i) = d.lam[j];
    st.bmold.at(j, i) = d.b[j];
  }
  store_vech(st.omxm, i, d.Omx);
  store_vech(st.omxinvm, i, d.Omxinv);
}

// SDF means and standard deviations over the N draws in every row of xdat
void sdf_moments(const XStore& st, const mat& xdat, double N, colvec& sdf, colvec& sdfsd) {
  const uword k = xdat.n_cols, n = xdat.n_rows;
  sdf.set_size(n);
  sdfsd.set_size(n);
  if (st.mu.n_elem != k + 1) size_mismatch_("matrix multiplication", n, k, st.mu.n_elem - 1, 1);
  colvec v(k + 1);
  for (uword t = 0; t < n; ++t) {
    v[0] = 1.0;
    double xb = 0.0;
    for (uword j = 0; j < k; ++j) {
      v[1 + j] = -xdat.at(t, j);
      xb += xdat.at(t, j) * (st.sum[1 + j] + st.comp[1 + j]);
    }
    const double m = ((st.sum[0] + st.comp[0]) - xb) / N;
    double q = 0.0;
    for (uword c = 0; c <= k; ++c)
      for (uword r = 0; r <= k; ++r) q += v[r] * st.M2.at(std::min(r, c), std::max(r, c)) * v[c];
    sdf[t] = m;
    sdfsd[t] = std::sqrt(q / N);
  }
}

// Moments of the w block that stay fixed across the exact sweeps:
// Omwdotx ~ IW(df, S) with Gamp integrated out, and Gamp | Omwdotx matrix
// normal with mean M and row covariance Rinv (the column covariance is the
// drawn Omwdotx). Formed after the first draws, which Omwdotxgen and Gampgen
// make, so failures come after the same draws.
struct WMoments {
  double df = 0.0;
  mat S, M, Rinv;
  // the fixed factors of the later draws: chol(Rinv), the inverse-Wishart
  IWFixed iw;
  mat L, Omwdotx, Omwdotxinv, Cinv, Cu, E, Gamp;
  bool fast = false;
};

void wdraw(const GaussModel& g, uword i, WMoments& wm, WStore& st) {
  if (i == 0) {  // the draws of the blocks, then the factors fixed for the later draws
    wm.Omwdotx = Omwdotxgen(g.W, g.X, g.XtX, g.Qx0, g.Qx0inv, g.Qg0, g.Qwdotx0, g.rho0, g.n, 0.0);
    wm.Omwdotxinv = inv(wm.Omwdotx);
    wm.Gamp = Gampgen(g.XtX, g.XtW, g.Qx0, g.Qg0, wm.Omwdotxinv, mat(), mat(), g.kx, g.kw);
    wm.S = Omwdotxupdate(g.W, g.X, g.XtX, g.Qx0, g.Qx0inv, g.Qg0, g.Qwdotx0, g.rho0, g.n, wm.df);
    mat rowprec, colprec;
    wm.M = Gampupdate(g.XtX, g.XtW, g.Qx0, g.Qg0, wm.Omwdotxinv, rowprec, colprec);
    wm.Rinv = inv(rowprec);
    iwfixed_(wm.iw, wm.S);
    const uword k = wm.S.n_rows;
    wm.L = chol(wm.Rinv);  // upper: the row factor is its transpose
    wm.fast = wm.M.n_rows == uword(g.kx) && wm.M.n_cols == uword(g.kw) && k == wm.M.n_cols;
    wm.E.set_size(wm.M.n_rows, wm.M.n_cols);
    wm.Cu.set_size(k, k);
  } else {
    // where the draw was formed by hand its precision is W itself and
    // inv(Omwdotxinv) is Omwdotx; else both come from the library, as before
    if (riwish_fixed_(wm.iw, wm.df, wm.Omwdotx, wm.Omwdotxinv)) {
      wm.Cinv = wm.Omwdotx;
    } else {
      wm.Omwdotxinv = inv(wm.Omwdotx);
      wm.Cinv = inv(wm.Omwdotxinv);
    }
    if (!wm.fast) {
      wm.Gamp = rmatn_(wm.M, wm.Rinv, wm.Cinv, g.kx, g.kw);
    } else {
      const uword kx = wm.M.n_rows, kw = wm.M.n_cols;
      for (uword c = 0; c < kw; ++c)
        for (uword r = 0; r < kx; ++r) wm.E.at(r, c) = norm_rand();
      if (!chol_small(wm.Cinv.memptr(), kw, wm.Cu.memptr())) wm.Cu = chol(wm.Cinv);
      matnorm_small(wm.L, wm.E, wm.Cu, wm.M, wm.Gamp);  // Gamp = M + L'E Cu
    }
  }
  store_rowwise(st.gammam, i, wm.Gamp);
  store_vech(st.omwxm, i, wm.Omwdotx);
  store_vech(st.omwxinvm, i, wm.Omwdotxinv);
}

// The Gaussian model of a training split, whose least-squares fits must exist.
GaussModel gauss_split(const mat& xdat, const mat& wdat, int kx, int kw, double trfrac,
                       int flatprior, int diagprior, bool joint) {
  GaussModel g = gauss_split_(xdat, wdat, kx, kw, trfrac, flatprior, diagprior, joint);
  const mat B1 = BpLS(g.X, g.iota);
  SigmainvLS(g.X, g.iota, B1);
  return g;
}

Rcpp::List psdf_list(const XStore& st, double N) {
  const double psdf = st.ss / N;
  return Rcpp::List::create(Rcpp::Named("psdf") = psdf,
                            Rcpp::Named("psdfsd") = std::sqrt(st.ss2 / N - psdf * psdf));
}

void check_nsim_positive(int nsim, const char* who) {
  if (nsim < 1)
    throw std::invalid_argument(std::string(who) + "(): nsim must be at least 1, got " +
                                std::to_string(nsim));
}

void check_nsim_nonnegative(int nsim, const char* who) {
  if (nsim < 0)
    throw std::invalid_argument(std::string(who) + "(): nsim must not be negative, got " +
                                std::to_string(nsim));
}

}  // namespace

Rcpp::List vlsimg(const mat& xdat, const mat& wdat, int kx, int kw, double trfrac,
                  int flatprior, int diagprior, int nsim) {
  check_nsim_positive(nsim, "vlsimg");
  GaussModel g = gauss_split(xdat, wdat, kx, kw, trfrac, flatprior, diagprior, true);
  XStore xs(kx, nsim);
  WStore ws(kx, kw, nsim);
  g.XtX = g.X.t() * g.X;
  g.XtW = g.X.t() * g.W;

  const XMoments xm = xmoments(g);
  XDraw xd;
  WMoments wm;
  for (int i = 0; i < nsim; ++i) {
    interrupt_point(i);
    xdraw(g, xm, i, xd);
    xstore(xd, i, xs);
    wdraw(g, i, wm, ws);
  }

  const double N = double(nsim);
  colvec sdf, sdfsd;
  sdf_moments(xs, xdat, N, sdf, sdfsd);

  mat Omxbar = xpnd(drawmean(xs.omxm)), omxinvst = xpnd(drawmean(xs.omxinvm));
  colvec lamst = drawmean(xs.lambdam);
  mat Omwbar = xpnd(drawmean(ws.omwxm)), omwxinvst = xpnd(drawmean(ws.omwxinvm));
  mat gamst = unrowwise_(drawmean(ws.gammam), kx, kw);
  if (flatprior == 1) {
    const mat B1 = BpLS(g.X, g.iota);
    lamst = B1.t();
    omxinvst = SigmainvLS(g.X, g.iota, B1);
    Omxbar = inv(omxinvst);
    gamst = BpLS(g.W, g.X);
    omwxinvst = SigmainvLS(g.W, g.X, gamst);
    Omwbar = inv(omwxinvst);
  }
  const mat gamstt = gamst.t();
  const mat Omst = makeOmega_(Omxbar, omxinvst, gamstt, Omwbar, kx, kw);
  const GaussTerms t = gauss_terms_(g, lamst, omxinvst, Omxbar, gamst, omwxinvst, Omwbar);

  Rcpp::List out;
  push_store(out, xs.omxm, "omxm");
  push_store(out, xs.omxinvm, "omxinvm");
  push_store(out, xs.lambdam, "lambdam");
  push_store(out, xs.bmold, "bmold");
  out.push_back(sdf, "sdf");
  out.push_back(sdfsd, "sdfsd");
  push_store(out, ws.omwxm, "omwxm");
  push_store(out, ws.omwxinvm, "omwxinvm");
  push_store(out, ws.gammam, "gammam");
  push_prior_(out, g);
  out.push_back(t.prioromx, "prioromx");
  out.push_back(t.priorlam, "priorlam");
  out.push_back(t.prioromwx, "prioromwx");
  out.push_back(t.priorgamp, "priorgamp");
  out.push_back(t.post(), "pdf");
  out.push_back(t.loglikx + t.loglikw, "loglik");
  out.push_back(t.logmarg(), "logmarg");
  out.push_back(g.ntr, "nt");
  out.push_back(g.n, "n");
  out.push_back(g.X, "X");
  out.push_back(g.W, "W");
  out.push_back(lamst, "lamst");
  out.push_back(omxinvst, "omxinvst");
  out.push_back(Omst, "Omst");
  out.push_back(psdf_list(xs, N), "psdfls");
  return out;
}

Rcpp::List vlsimg0(const mat& xdat, int kx, double trfrac, int flatprior, int diagprior,
                   int nsim) {
  check_nsim_positive(nsim, "vlsimg0");
  GaussModel g = gauss_split(xdat, xdat, kx, 0, trfrac, flatprior, diagprior, false);
  XStore xs(kx, nsim);
  const XMoments xm = xmoments(g);
  XDraw xd;
  for (int i = 0; i < nsim; ++i) {
    interrupt_point(i);
    xdraw(g, xm, i, xd);
    xstore(xd, i, xs);
  }

  const double N = double(nsim);
  colvec sdf, sdfsd;
  sdf_moments(xs, xdat, N, sdf, sdfsd);
  mat Omxbar = xpnd(drawmean(xs.omxm)), omxinvst = xpnd(drawmean(xs.omxinvm));
  colvec lamst = drawmean(xs.lambdam);
  if (flatprior == 1) {
    const mat B1 = BpLS(g.X, g.iota);
    lamst = B1.t();
    omxinvst = SigmainvLS(g.X, g.iota, B1);
    Omxbar = inv(omxinvst);
  }
  const GaussTerms t = gauss_terms_(g, lamst, omxinvst, Omxbar, mat(), mat(), mat());

  Rcpp::List out;
  push_store(out, xs.omxm, "omxm");
  push_store(out, xs.omxinvm, "omxinvm");
  push_store(out, xs.lambdam, "lambdam");
  push_store(out, xs.bmold, "bmold");
  out.push_back(sdf, "sdf");
  out.push_back(sdfsd, "sdfsd");
  push_prior_(out, g);
  out.push_back(t.prioromx, "prioromx");
  out.push_back(t.priorlam, "priorlam");
  out.push_back(t.post(), "pdf");
  out.push_back(t.loglikx, "loglik");
  out.push_back(t.logmarg(), "logmarg");
  out.push_back(g.ntr, "nt");
  out.push_back(g.n, "n");
  out.push_back(g.X, "X");
  out.push_back(mat(), "W");
  out.push_back(lamst, "lamst");
  out.push_back(Omxbar, "Omst");
  out.push_back(psdf_list(xs, N), "psdfls");
  return out;
}

// =============================================================== Student-t

namespace {

// A Student-t model: its degrees of freedom and the prior draws it returns.
struct TModel : Model {
  double nu = 0.0;
  mat lampriorm, bpriorm, Omxpriorm;
};

// Chain state, star values and the log ordinates of the current sweep.
struct TChain {
  colvec lam, lamst;
  mat Omx, Omxinv, Gamp, Omwdotx, Omwdotxinv, E;
  mat omxinvst, gamst, omwxinvst;
  double o[4] = {0.0, 0.0, 0.0, 0.0};
  // with_sq: Sq = sq sqrtmat(Omxinv) of the Omx just drawn, formed before lam is drawn
  bool with_sq = false;
  double sq = 0.0;
  mat Sq;
};

// One Gibbs sweep of the joint model: tau, Omx (lam integrated out), lam | Omx,
// Omwdotx (Gamp integrated out), Gamp | Omwdotx; ordinates at the star values when f = 1.
void tsweep(const TModel& m, TChain& c, int f) {
  const colvec sqtau = tausim(m.X, m.iota, c.lam, c.Omx, c.Omxinv, m.W, c.Gamp.t(), c.Omwdotx,
                              m.nu, m.kx, m.kw, m.n);
  const mat Xs = m.X.each_col() % sqtau;
  const mat Ws = m.W.each_col() % sqtau;
  const mat XtX = Xs.t() * Xs;
  const mat XtW = Xs.t() * Ws;
  mat Omxinv1, Omwdotxinv1;
  const mat Omx1 = Omxgent(Xs, sqtau, m.lam0, m.prec0, m.Qx0, m.rho0, m.kw, m.n, 0.0, Omxinv1, f,
                           c.omxinvst, c.o[0]);
  if (c.with_sq) c.Sq = c.sq * sqrtmat(Omxinv1);
  const colvec lam1 = lamgent(Xs, sqtau, Omxinv1, m.prec0, m.lam0, m.n, colvec(m.lam0.n_elem), f,
                              c.omxinvst, c.lamst, c.o[1]);
  const mat Omwdotx1 = Omwdotxgen(Ws, Xs, XtX, m.Qx0, m.Qx0inv, m.Qg0, m.Qwdotx0, m.rho0, m.n,
                                  0.0, Omwdotxinv1, f, c.omwxinvst, c.o[2]);
  c.Gamp = Gampgen(XtX, XtW, m.Qx0, m.Qg0, Omwdotxinv1, mat(), mat(), m.kx, m.kw, f, c.omwxinvst,
                   c.gamst, c.o[3]);
  c.lam = lam1;
  c.Omx = Omx1;
  c.Omwdotx = Omwdotx1;
  c.Omxinv = Omxinv1;
  c.Omwdotxinv = Omwdotxinv1;
}

// One sweep of the model of the x factors alone; c.E holds the residuals x_t - lam.
void tsweep0(const TModel& m, TChain& c, int f) {
  const colvec sqtau = tausim(c.E, c.Omxinv, m.nu, m.n, m.kx);
  const mat Xs = m.X.each_col() % sqtau;
  mat Omxinv1;
  const mat Omx1 = Omxgent(Xs, sqtau, m.lam0, m.prec0, m.Qx0, m.rho0, 0, m.n, 0.0, Omxinv1, f,
                           c.omxinvst, c.o[0]);
  if (c.with_sq) c.Sq = c.sq * sqrtmat(Omxinv1);
  c.lam = lamgent(Xs, sqtau, Omxinv1, m.prec0, m.lam0, m.n, colvec(m.lam0.n_elem), f, c.omxinvst,
                  c.lamst, c.o[1]);
  c.E = m.X - m.iota * c.lam.t();
  c.Omxinv = Omxinv1;
  c.Omx = Omx1;
}

// ------------------------------------------------------ fused Student-t sweeps
//
// The same sweep as tsweep/tsweep0, the same draws in the same order, with
// all work on the rows in two tight passes: the rates of the latent
// precisions with their draws, and the tau-weighted cross products of the
// fixed columns x, w, 1, x - lam0 and w - x Qx0^-1 Qg0' from which every
// block takes its moments. The k x k algebra runs on small arrays; where a
// factorisation is not clearly well conditioned the block hands its matrix
// to the library routine of the reference sweep, so that failures and their
// messages stay as they are. Used for finite, consistently sized data, nu > 0
// and a symmetric Qx0; anything else runs the reference sweep.

// Kernels for models of up to rates_kmax factors, on GNU vector extensions,
// once per instruction set (lanes.h), chosen at run time.
// the kernels' types, shared by every instruction set
typedef void (*rates_kernel)(const double*, const double*, std::size_t, const double*,
                             const double*, const double*, double, double*);
typedef void (*sums_kernel)(const double*, std::size_t, const double*, double*);
typedef void (*quotients_kernel)(double*, const double*, std::size_t);
typedef int (*lane_map)(int, int, int, int, int);
typedef int (*lane_count)(int, int);

}  // namespace

#define VORLAN_LANE_FILE "tkernels.h"
#define VORLAN_LANE_NS(isa) tk_##isa
#include "lanes.h"

namespace {

// The parts of the inverse-Wishart ordinate fixed by the star point X.
struct IWStar {
  double cst = 0.0, LX = 0.0;
  mat X;
};

// models of up to this many factors have fixed-size kernels
constexpr int rates_kmax = 8;

// The row kernels a run takes: the fixed-size ones on the widest instruction
// set of the processor, on AVX2 (where the processor has it), on the
// baseline set, or the general ones of any size (all but the first for the
// tests: all give the same bits).
enum class Kernels { best, avx2, baseline, general };


// The fixed-size kernels for kx + kw <= rates_kmax, else false; with the
// lanes of their sums
struct RowKernels {
  rates_kernel rates = nullptr;
  sums_kernel sums = nullptr;
  quotients_kernel quotients = nullptr;
  lane_map lane = nullptr;
  lane_count lanes = nullptr;
};

bool fixed_kernels(uword kx, uword kw, Kernels which, RowKernels& k) {
  if (which == Kernels::general || kx + kw > uword(rates_kmax)) return false;
#if defined(VORLAN_LANES_X86)
  const int set = lanes_at_most(which == Kernels::best ? 2 : which == Kernels::avx2 ? 1 : 0);
  if (set == 2)
    return tk_avx512::kernels_for(int(kx), int(kw), k.rates, k.sums, k.quotients, k.lane,
                                  k.lanes);
  if (set == 1)
    return tk_avx2::kernels_for(int(kx), int(kw), k.rates, k.sums, k.quotients, k.lane, k.lanes);
#endif
#if defined(VORLAN_LANES)
  return tk_base::kernels_for(int(kx), int(kw), k.rates, k.sums, k.quotients, k.lane, k.lanes);
#else
  (void)k;
  return false;
#endif
}

struct TFast {
  uword n = 0, kx = 0, kw = 0;
  double dfx = 0.0, dfw = 0.0, dftau = 0.0;
  mat Zf;     // fixed columns x, w, 1, x - lam0, w - x Qx0^-1 Qg0' (x and w first)
  mat E;      // residuals of the rates, for the general kernels
  // the fixed-size kernels, if any, the row-major block of their sums (one
  // column per period), the sums and where each sum sits among them
  RowKernels rk;
  mat B;
  colvec O;
  std::vector<uword> at_G, at_XtX, at_XtW, at_F, at_A;
  colvec q, tau, cf, dots;
  // tau-weighted sums
  double s = 0.0;
  colvec bx, r;
  mat XtX, XtW, G, F, A;
  // k x k work
  mat S, V, C, Z, U, Ui, Rp, Rr, Rpi, I, P, Rl, M, Rg, Cg, Eg, D, AD, IA, QW;
  colvec mean, z, x;
  IWStar ivx, ivw;  // ordinates at the star values of pass 2
  double ldBst = 0.0;
};

bool symmetric_exact(const mat& Q) {
  for (uword j = 0; j < Q.n_cols; ++j)
    for (uword i = 0; i < j; ++i)
      if (Q.at(i, j) != Q.at(j, i)) return false;
  return true;
}

bool fast_ok(const TModel& m, bool joint) {
  const uword n = m.X.n_rows, kx = uword(m.kx), kw = joint ? uword(m.kw) : 0;
  if (m.kx < 1 || (joint && m.kw < 1) || m.n < 1 || uword(m.n) != n || m.X.n_cols != kx ||
      m.lam0.n_elem != kx || m.Qx0.n_rows != kx || m.Qx0.n_cols != kx)
    return false;
  if (!m.X.is_finite() || !m.lam0.is_finite() || !m.Qx0.is_finite() || !symmetric_exact(m.Qx0) ||
      !(m.nu > 0.0) || !std::isfinite(m.nu) || !std::isfinite(m.rho0) || !std::isfinite(m.prec0))
    return false;
  if (!joint) return true;
  return m.W.n_rows == n && m.W.n_cols == kw && m.Qg0.n_rows == kw && m.Qg0.n_cols == kx &&
         m.Qwdotx0.n_rows == kw && m.Qwdotx0.n_cols == kw && m.Qx0inv.n_rows == kx &&
         m.Qx0inv.n_cols == kx && m.W.is_finite() && m.Qg0.is_finite() &&
         m.Qwdotx0.is_finite() && m.Qx0inv.is_finite();
}

#if defined(VORLAN_LANES)
// the row-major block of the sums (its leading dimension rows, one column per
// period, zeros past its width) and the lane of each sum in their output
void sum_block(TFast& w) {
  const int kx = int(w.kx), kw = int(w.kw);
  w.B.zeros(tk_base::block_ld(kx, kw), w.n);
  for (uword t = 0; t < w.n; ++t)
    for (int j = 0; j < tk_base::block_width(kx, kw); ++j)
      w.B.at(j, t) = w.Zf.at(t, tk_base::block_column(kx, kw, j));
  w.O.set_size(uword(w.rk.lanes(kx, kw)));
  // the lanes of the upper triangle of a k x k block (row by row), or of all
  // of a k x m block
  auto lanes_of = [&w, kx, kw](std::vector<uword>& at, int which, int k, int m, bool upper) {
    at.clear();
    for (int i = 0; i < k; ++i)
      for (int j = upper ? i : 0; j < m; ++j) at.push_back(uword(w.rk.lane(kx, kw, which, i, j)));
  };
  lanes_of(w.at_G, 0, kx, kx, true);
  if (kw == 0) return;
  lanes_of(w.at_XtX, 1, kx, kx, true);
  lanes_of(w.at_XtW, 2, kx, kw, false);
  lanes_of(w.at_F, 3, kw, kw, true);
  lanes_of(w.at_A, 4, kw, kx, false);
}
#else
void sum_block(TFast&) {}
#endif

void fast_init(const TModel& m, bool joint, TFast& w, Kernels which) {
  w.n = m.X.n_rows;
  w.kx = uword(m.kx);
  w.kw = joint ? uword(m.kw) : 0;
  const uword kx = w.kx, kw = w.kw;
  w.dfx = (m.rho0 - double(kw)) + double(m.n);
  w.dfw = double(m.n) + m.rho0;
  w.dftau = joint ? double(m.kx) + double(m.kw) + m.nu : double(m.kx) + m.nu;
  mat EX0(w.n, kx);
  for (uword j = 0; j < kx; ++j)
    for (uword t = 0; t < w.n; ++t) EX0.at(t, j) = m.X.at(t, j) - m.lam0[j];
  if (joint) {
    const mat Mq = m.Qx0inv * m.Qg0.t();
    w.Zf = join_rows(join_rows(m.X, m.W), join_rows(ones(w.n), EX0, mat(m.W - m.X * Mq)));
  } else {
    w.Zf = join_rows(m.X, ones(w.n), EX0);
  }
  if (fixed_kernels(kx, kw, which, w.rk)) {
    sum_block(w);
  } else {
    w.rk = RowKernels();
    w.E.set_size(w.n, kx + kw);
  }
  w.q.set_size(w.n);
  w.tau.set_size(w.n);
  w.dots.set_size(kx + kw + 1);
  w.cf.set_size(nvech_len(kx) + nvech_len(kw));
  w.bx.set_size(kx);
  w.r.set_size(kx);
  w.mean.set_size(kx);
  w.XtX.set_size(kx, kx);
  w.G.set_size(kx, kx);
  w.XtW.set_size(kx, kw);
  w.F.set_size(kw, kw);
  w.A.set_size(kw, kx);
  const uword km = std::max(kx, kw);
  w.z.set_size(km);
  w.x.set_size(km);
}

void iw_star(IWStar& st, const mat& X, double v) {
  st.X = X;
  st.LX = lndet(X);
  st.cst = diwish_const_(X.n_rows, v);
}


// Rates q_t = nu + e_t' P e_t, e_t = (x_t - lam, w_t - Gamp' x_t), P block
// diagonal with blocks Omxinv and Omwdotxinv (upper triangles of the
// symmetrised blocks), then sqrt(tau_t) = sqrt(chi2(df)_t / q_t) drawn in
// period order; tau keeps its square.
//
// The rates for any sizes, column by column through the residual matrix E
// (the fixed-size kernels do the same operations row by row). The general
// kernels are plain loops in row order, also where OpenMP is enabled: their
// sums must not be reassociated.
void rates_any(TFast& w, const double* lam, const double* G, const double* cf, double nu) {
  const uword n = w.n, kx = w.kx, kw = w.kw;
  double* __restrict__ q = w.q.memptr();
  for (uword j = 0; j < kx; ++j) {
    const double* xj = w.Zf.colptr(j);
    double* ej = w.E.colptr(j);
    for (uword t = 0; t < n; ++t) ej[t] = xj[t] - lam[j];
  }
  for (uword j = 0; j < kw; ++j) {
    double* ej = w.E.colptr(kx + j);
    const double* wj = w.Zf.colptr(kx + j);
    for (uword t = 0; t < n; ++t) ej[t] = wj[t];
    for (uword l = 0; l < kx; ++l) {
      const double g = G[l + j * kx];
      const double* xl = w.Zf.colptr(l);
      for (uword t = 0; t < n; ++t) ej[t] -= g * xl[t];
    }
  }
  for (uword t = 0; t < n; ++t) q[t] = nu;
  uword p = 0;
  auto block = [&](uword off, uword k) {
    for (uword i = 0; i < k; ++i) {
      const double* __restrict__ ei = w.E.colptr(off + i);
      for (uword j = i; j < k; ++j) {
        const double c = cf[p++];
        const double* __restrict__ ej = w.E.colptr(off + j);
        for (uword t = 0; t < n; ++t) q[t] += c * (ei[t] * ej[t]);
      }
    }
  };
  block(0, kx);
  block(kx, kw);
}

void rates_and_draws(TFast& w, const TChain& c, bool joint, double nu) {
  const uword n = w.n, kx = w.kx, kw = w.kw;
  // pair coefficients, in the order of the sums
  double* cf = w.cf.memptr();
  uword np = 0;
  auto coef = [&](const mat& P, uword m) {
    for (uword i = 0; i < m; ++i)
      for (uword j = i; j < m; ++j) cf[np++] = (j == i) ? P.at(i, i) : P.at(i, j) + P.at(j, i);
  };
  coef(c.Omxinv, kx);
  if (joint) coef(c.Omwdotxinv, kw);
  const double* G = joint ? c.Gamp.memptr() : nullptr;
  if (w.rk.rates)
    w.rk.rates(w.Zf.memptr(), joint ? w.Zf.colptr(kx) : nullptr, n, c.lam.memptr(), G, cf, nu,
            w.q.memptr());
  else
    rates_any(w, c.lam.memptr(), G, cf, nu);
  // tau_t = chi2(df)_t / q_t: the square of sqrt(tau_t), q_t > 0 for nu > 0
  const double* q = w.q.memptr();
  double* tau = w.tau.memptr();
  if (!(w.dftau >= 0.0)) {  // as rchisqs: no draws for an impossible df
    for (uword t = 0; t < n; ++t) tau[t] = datum::nan;
    return;
  }
  const double shape = w.dftau * 0.5;
  if (w.rk.quotients) {  // the draws, then their quotients in lanes
    for (uword t = 0; t < n; ++t) tau[t] = ::Rf_rgamma(shape, 2.0);
    w.rk.quotients(tau, q, n);
  } else {
    for (uword t = 0; t < n; ++t) tau[t] = ::Rf_rgamma(shape, 2.0) / q[t];
  }
}

// out[c] = sum_t tau_t u_t V[t + c n], c < NC
template <int NC>
void wdots_fixed(const double* __restrict__ tau, const double* __restrict__ u,
                 const double* __restrict__ V, uword n, double* out) {
  const std::size_t m = n;
  const double* __restrict__ v0 = V;
  const double* __restrict__ v1 = V + (NC > 1 ? m : 0);
  const double* __restrict__ v2 = V + (NC > 2 ? 2 * m : 0);
  const double* __restrict__ v3 = V + (NC > 3 ? 3 * m : 0);
  double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
  for (std::size_t t = 0; t < m; ++t) {
    const double tu = tau[t] * u[t];
    a0 += tu * v0[t];
    if (NC > 1) a1 += tu * v1[t];
    if (NC > 2) a2 += tu * v2[t];
    if (NC > 3) a3 += tu * v3[t];
  }
  out[0] = a0;
  if (NC > 1) out[1] = a1;
  if (NC > 2) out[2] = a2;
  if (NC > 3) out[3] = a3;
}

// out[c] = sum_t tau_t u_t V[t + c n] for nc adjacent columns of V
void wdots(const double* tau, const double* u, const double* V, uword n, uword nc, double* out) {
  uword c = 0;
  for (; c + 4 <= nc; c += 4) wdots_fixed<4>(tau, u, V + c * n, n, out + c);
  switch (nc - c) {
    case 3: wdots_fixed<3>(tau, u, V + c * n, n, out + c); break;
    case 2: wdots_fixed<2>(tau, u, V + c * n, n, out + c); break;
    case 1: wdots_fixed<1>(tau, u, V + c * n, n, out + c); break;
    default: break;
  }
}

// the tau-weighted sums through the row-major block: 1 against 1, e, x, and
// the triangles of e; x and w; f and x (the lanes of sum_block)
void block_sums(TFast& w) {
  const uword kx = w.kx, kw = w.kw;
  w.rk.sums(w.B.memptr(), w.n, w.tau.memptr(), w.O.memptr());
  const double* o = w.O.memptr();
  w.s = o[0];
  for (uword i = 0; i < kx; ++i) {
    w.r[i] = o[1 + i];
    w.bx[i] = o[1 + kx + i];
  }
  // upper triangles, row by row, into symmetric matrices; then full blocks
  auto sym = [o](mat& S, const std::vector<uword>& at) {
    uword p = 0;
    for (uword i = 0; i < S.n_rows; ++i)
      for (uword j = i; j < S.n_rows; ++j) S.at(i, j) = S.at(j, i) = o[at[p++]];
  };
  auto full = [o](mat& S, const std::vector<uword>& at) {
    uword p = 0;
    for (uword i = 0; i < S.n_rows; ++i)
      for (uword j = 0; j < S.n_cols; ++j) S.at(i, j) = o[at[p++]];
  };
  sym(w.G, w.at_G);
  if (kw == 0) return;
  sym(w.XtX, w.at_XtX);
  full(w.XtW, w.at_XtW);
  sym(w.F, w.at_F);
  full(w.A, w.at_A);
}

// the tau-weighted sums of the fixed columns x, w, 1, x - lam0, w - x Mq
void weighted_sums(TFast& w, bool joint) {
  if (w.rk.sums) return block_sums(w);
  const uword n = w.n, kx = w.kx, kw = w.kw;
  const double* tau = w.tau.memptr();
  const double* Z = w.Zf.memptr();
  double* o = w.dots.memptr();
  double s = 0.0;
  for (uword t = 0; t < n; ++t) s += tau[t];
  w.s = s;
  // column offsets in Zf
  const uword ox = 0, o1 = kx + kw, oe = o1 + 1, of = oe + kx;
  for (uword i = 0; i < kx; ++i) {
    // x_i against x_i..x_kx-1, w and 1 (adjacent columns)
    const double* xi = Z + (ox + i) * n;
    wdots(tau, xi, xi, n, kx - i + kw + 1, o);
    for (uword j = i; j < kx; ++j) w.XtX.at(i, j) = w.XtX.at(j, i) = o[j - i];
    for (uword j = 0; j < kw; ++j) w.XtW.at(i, j) = o[kx - i + j];
    w.bx[i] = o[kx - i + kw];
    // x_i - lam0_i against 1 and x - lam0
    wdots(tau, Z + (oe + i) * n, Z + o1 * n, n, kx + 1, o);
    w.r[i] = o[0];
    for (uword j = i; j < kx; ++j) w.G.at(i, j) = w.G.at(j, i) = o[1 + j];
  }
  if (!joint) return;
  for (uword i = 0; i < kw; ++i) {
    const double* fi = Z + (of + i) * n;
    wdots(tau, fi, Z + ox * n, n, kx, o);
    for (uword j = 0; j < kx; ++j) w.A.at(i, j) = o[j];
    wdots(tau, fi, fi, n, kw - i, o);
    for (uword j = i; j < kw; ++j) w.F.at(i, j) = w.F.at(j, i) = o[j - i];
  }
}

// Omega ~ IW(v, S) as riwish_(v, S, Omegainv): W = C'(Z Z')C with C = chol(S^-1)
// = V^-1 for S = V V', so W = U'U with U = Z'C upper triangular and Omega =
// U^-1 U^-T. log|S| (for the ordinate) comes back in LS.
void riwish_small(TFast& w, double v, mat& Om, mat& Ominv, double& LS) {
  const uword k = w.S.n_rows;
  w.V.set_size(k, k);
  if (!cholrev_small(w.S.memptr(), k, w.V.memptr())) {
    Om = riwish_(v, w.S, Ominv);
    LS = lndet(w.S);
    return;
  }
  LS = 0.0;
  for (uword i = 0; i < k; ++i) LS += std::log(w.V.at(i, i));
  LS *= 2.0;
  w.C.set_size(k, k);
  invu_small(w.V.memptr(), k, w.C.memptr());
  w.Z.set_size(k, k);
  bartlett_(v, k, w.Z.memptr());
  w.U.zeros(k, k);
  for (uword j = 0; j < k; ++j)
    for (uword i = 0; i <= j; ++i) {
      double u = 0.0;
      for (uword l = i; l <= j; ++l) u += w.Z.at(l, i) * w.C.at(l, j);
      w.U.at(i, j) = u;
    }
  const bool ok = factor_ok(w.U);
  if (!ok) {  // the reference algebra on the same draw
    Ominv = wishart_(w.Z, inv(w.S));
    Om = inv(Ominv);
    return;
  }
  Ominv.set_size(k, k);
  utu_small(w.U.memptr(), k, Ominv.memptr());
  w.Ui.set_size(k, k);
  invu_small(w.U.memptr(), k, w.Ui.memptr());
  Om.set_size(k, k);
  uut_small(w.Ui.memptr(), k, Om.memptr());
}

double trace_prod(const mat& A, const mat& B) {
  double t = 0.0;
  for (uword j = 0; j < A.n_cols; ++j)
    for (uword i = 0; i < A.n_rows; ++i) t += A.at(i, j) * B.at(j, i);
  return t;
}

// lam ~ N(mean, (c Omxinv)^-1) as rndmvn1_, and the log ordinate at lamst
// with precision c omxinvst when f = 1.
void lam_small(TFast& w, double c, const mat& Omxinv, colvec& lam, int f, const mat& omxinvst,
               const colvec& lamst, double& ord) {
  const uword k = w.kx;
  w.P.set_size(k, k);
  for (uword i = 0; i < k * k; ++i) w.P[i] = c * Omxinv[i];
  w.Rl.set_size(k, k);
  if (chol_small(w.P.memptr(), k, w.Rl.memptr())) {
    for (uword i = 0; i < k; ++i) w.z[i] = norm_rand();
    backsolve_small(w.Rl.memptr(), k, w.z.memptr(), w.x.memptr());
    lam.set_size(k);
    for (uword i = 0; i < k; ++i) lam[i] = w.mean[i] + w.x[i];
  } else {
    lam = rndmvn1_(w.mean, w.P);
  }
  if (f != 1) return;
  for (uword i = 0; i < k * k; ++i) w.P[i] = c * omxinvst[i];
  if (!chol_small(w.P.memptr(), k, w.Rl.memptr())) {
    ord = dmvn1(lamst, w.mean, w.P);
    return;
  }
  double hld = 0.0, zz = 0.0;
  for (uword i = 0; i < k; ++i) {
    hld += std::log(w.Rl.at(i, i));
    double v = 0.0;
    for (uword l = i; l < k; ++l) v += w.Rl.at(i, l) * (lamst[l] - w.mean[l]);
    zz += v * v;
  }
  ord = dmvn_(hld, double(int(k)), zz);
}

// upper Cholesky factor of a symmetric matrix into R, by the library when needed
void chol_into(const mat& A, mat& R) {
  R.set_size(A.n_rows, A.n_rows);
  if (!chol_small(A.memptr(), A.n_rows, R.memptr())) R = chol(A);
}

void tsweep_fast(const TModel& m, TFast& w, TChain& c, bool joint, int f) {
  const uword kx = w.kx, kw = w.kw;
  rates_and_draws(w, c, joint, m.nu);
  weighted_sums(w, joint);

  // Omx | tau (lam integrated out): S = Qx0 + G - r r' / (s + prec0)
  const double cx = 1.0 / (w.s + m.prec0);
  w.S.set_size(kx, kx);
  for (uword j = 0; j < kx; ++j)
    for (uword i = 0; i < kx; ++i)
      w.S.at(i, j) = (m.Qx0.at(i, j) + w.G.at(i, j)) -
                     (i <= j ? cx * w.r[i] * w.r[j] : cx * w.r[j] * w.r[i]);
  double LS = 0.0;
  riwish_small(w, w.dfx, c.Omx, c.Omxinv, LS);
  if (f == 1) c.o[0] = diwish_(kx, w.dfx, w.ivx.cst, LS, w.ivx.LX, trace_prod(w.S, w.ivx.X));
  if (c.with_sq) c.Sq = c.sq * sqrtmat(c.Omxinv);

  // lam | Omx, tau
  const double cl = w.s + m.prec0;
  for (uword i = 0; i < kx; ++i) w.mean[i] = (m.lam0[i] * m.prec0) / cl + w.bx[i] / cl;
  lam_small(w, cl, c.Omxinv, c.lam, f, c.omxinvst, c.lamst, c.o[1]);
  if (!joint) return;

  // Omwdotx | tau (Gamp integrated out): S = Qwdotx0 + F - A (X'X + Qx0)^-1 A'
  w.Rp.set_size(kx, kx);
  for (uword i = 0; i < kx * kx; ++i) w.Rp[i] = w.XtX[i] + m.Qx0[i];
  w.I.set_size(kx, kx);
  w.Rpi.set_size(kx, kx);
  w.Rr.set_size(kx, kx);
  const bool rowfast = chol_small(w.Rp.memptr(), kx, w.Rr.memptr());
  if (rowfast) {
    invu_small(w.Rr.memptr(), kx, w.Rpi.memptr());
    uut_small(w.Rpi.memptr(), kx, w.I.memptr());
  } else {
    w.I = inv(w.Rp);
  }
  // IA(a, j) = sum_b I(a, b) A(j, b), formed once for every i below
  w.IA.set_size(kx, kw);
  for (uword j = 0; j < kw; ++j)
    for (uword a = 0; a < kx; ++a) {
      double u = 0.0;
      for (uword b = 0; b < kx; ++b) u += w.I.at(a, b) * w.A.at(j, b);
      w.IA.at(a, j) = u;
    }
  w.S.set_size(kw, kw);
  for (uword j = 0; j < kw; ++j)
    for (uword i = 0; i < kw; ++i) {
      double t = 0.0;
      for (uword a = 0; a < kx; ++a) t += w.A.at(i, a) * w.IA.at(a, j);
      w.S.at(i, j) = (m.Qwdotx0.at(i, j) + w.F.at(i, j)) - t;
    }
  for (uword j = 0; j < kw; ++j)  // symmetrise in place
    for (uword i = 0; i < j; ++i) w.S.at(i, j) = w.S.at(j, i) = (w.S.at(i, j) + w.S.at(j, i)) / 2.0;
  riwish_small(w, w.dfw, c.Omwdotx, c.Omwdotxinv, LS);
  if (f == 1) c.o[2] = diwish_(kw, w.dfw, w.ivw.cst, LS, w.ivw.LX, trace_prod(w.S, w.ivw.X));

  // Gamp | Omwdotx, tau: mean (X'X + Qx0)^-1 (X'W + Qg0'), row covariance
  // (X'X + Qx0)^-1, column covariance Omwdotx
  if (!rowfast) {
    w.M = w.I * (m.Qg0.t() + w.XtW);  // w.I = inv(w.Rp), formed above
  } else {
    w.M.set_size(kx, kw);
    w.QW.set_size(kx, kw);  // Qg0' + X'W
    for (uword j = 0; j < kw; ++j)
      for (uword l = 0; l < kx; ++l) w.QW.at(l, j) = m.Qg0.at(j, l) + w.XtW.at(l, j);
    for (uword j = 0; j < kw; ++j)
      for (uword i = 0; i < kx; ++i) {
        double u = 0.0;
        for (uword l = 0; l < kx; ++l) u += w.I.at(i, l) * w.QW.at(l, j);
        w.M.at(i, j) = u;
      }
  }
  w.Eg.set_size(kx, kw);
  for (uword j = 0; j < kw; ++j)
    for (uword i = 0; i < kx; ++i) w.Eg.at(i, j) = norm_rand();
  chol_into(w.I, w.Rg);
  chol_into(c.Omwdotx, w.Cg);
  c.Gamp.set_size(kx, kw);
  matnorm_small(w.Rg, w.Eg, w.Cg, w.M, c.Gamp);  // M + L E U with L = Rg', U = Cg
  if (f == 1) {
    double ldA = 0.0;
    if (rowfast) {
      for (uword i = 0; i < kx; ++i) ldA += std::log(w.Rr.at(i, i));
      ldA *= 2.0;
    } else {
      ldA = std::log(det(w.Rp));
    }
    // trace(B D'A D), D = gamst - M, A = X'X + Qx0, B = omwxinvst
    w.D.set_size(kx, kw);
    w.AD.set_size(kx, kw);
    for (uword i = 0; i < kx * kw; ++i) w.D[i] = c.gamst[i] - w.M[i];
    for (uword j = 0; j < kw; ++j)
      for (uword i = 0; i < kx; ++i) {
        double v = 0.0;
        for (uword l = 0; l < kx; ++l) v += w.Rp.at(i, l) * w.D.at(l, j);
        w.AD.at(i, j) = v;
      }
    double tr = 0.0;
    for (uword i = 0; i < kw; ++i)
      for (uword j = 0; j < kw; ++j) {
        double q = 0.0;  // (D'A D)(j, i)
        for (uword l = 0; l < kx; ++l) q += w.D.at(l, j) * w.AD.at(l, i);
        tr += c.omwxinvst.at(i, j) * q;
      }
    c.o[3] = pdfmatn_(tr, m.kx, m.kw, ldA, w.ldBst);
  }
}

// Least-squares starting values; they also serve as provisional star values.
TChain tstart(const TModel& m, bool joint) {
  TChain c;
  const mat B1 = BpLS(m.X, m.iota);
  if (!joint) c.E = m.X - m.iota * B1;
  c.lam = B1.t();
  c.Omxinv = symmetrise(SigmainvLS(m.X, m.iota, B1));
  c.Omx = inv(c.Omxinv);
  if (joint) {
    c.Gamp = BpLS(m.W, m.X);
    c.Omwdotxinv = symmetrise(SigmainvLS(m.W, m.X, c.Gamp));
    c.Omwdotx = inv(c.Omwdotxinv);
    c.gamst = c.Gamp;
    c.omwxinvst = c.Omwdotxinv;
  }
  c.lamst = c.lam;
  c.omxinvst = c.Omxinv;
  return c;
}

// Everything a Student-t run returns.
struct TResult : PriorTerms {
  mat lamm, omxm, omxinvm, bmold, bm, omwxm, omwxinvm, gamm;
  mat Omxst, Omwst, gamstt, Omst;
  colvec lamst;
  mat omxinvst;
  double loglik = 0, pdf = 0, pdfnum = 0, logmarg = 0, margnse = 0;
};

// The model a Student-t run samples (x and w factors, or x alone), what its
// loading store holds and which sweeps it runs.
enum class Factors { joint, x_only };
enum class Loadings { sqrt_scaled, plain };
enum class Sweeps { fused, reference };

// Both passes and the marginal likelihood. Loadings::sqrt_scaled: the loading
// store bm holds sqrt((nu-2)/nu) sqrtmat(Omxinv) lam, and bmold (Omxinv lam)(nu-2)/nu;
// Loadings::plain: bm holds the latter and there is no bmold. Sweeps::reference
// keeps the reference sweeps for any model.
TResult trun(const TModel& m, Factors factors, Loadings loadings, int burnin, int nsim,
             Sweeps sweeps = Sweeps::fused, Kernels kernels = Kernels::best) {
  const bool joint = factors == Factors::joint;
  const bool sqrtload = loadings == Loadings::sqrt_scaled;
  const bool fused = sweeps == Sweeps::fused;
  const int kx = m.kx, kw = joint ? m.kw : 0;
  TChain c = tstart(m, joint);
  const bool fast = fused && fast_ok(m, joint);
  TFast w;
  if (fast) fast_init(m, joint, w, kernels);
  auto sweep = [&](int f) {
    if (fast)
      tsweep_fast(m, w, c, joint, f);
    else if (joint)
      tsweep(m, c, f);
    else
      tsweep0(m, c, f);
  };

  mat p1lam(dim_(kx), vl::FIRST_PASS_SWEEPS, fill::zeros), p1omxinv(nvech(kx), vl::FIRST_PASS_SWEEPS, fill::zeros);
  mat p1omwxinv(nvech(kw), vl::FIRST_PASS_SWEEPS, fill::zeros), p1gam(dim_(kx) * dim_(kw), vl::FIRST_PASS_SWEEPS, fill::zeros);
  for (long long s = -(long long)burnin; s < vl::FIRST_PASS_SWEEPS; ++s) {
    interrupt_point(s);
    sweep(0);
    if (s < 0) continue;
    p1lam.col(s) = c.lam;
    store_vech(p1omxinv, s, c.Omxinv);
    if (joint) {
      store_vech(p1omwxinv, s, c.Omwdotxinv);
      store_rowwise(p1gam, s, c.Gamp);
    }
  }

  TResult r;
  c.omxinvst = xpnd(mean(p1omxinv, 1));
  r.Omxst = inv(c.omxinvst);
  c.lamst = mean(p1lam, 1);
  if (joint) {
    c.omwxinvst = xpnd(mean(p1omwxinv, 1));
    r.Omwst = inv(c.omwxinvst);
    c.gamst = unrowwise_(mean(p1gam, 1), kx, kw);
    r.gamstt = c.gamst.t();
  }
  p1lam.reset();  // the first pass has served its purpose
  p1omxinv.reset();
  p1omwxinv.reset();
  p1gam.reset();

  const uword N = dim_(nsim);
  r.lamm.zeros(kx, N);
  r.omxm.zeros(nvech(kx), N);
  r.omxinvm.zeros(nvech(kx), N);
  if (sqrtload) r.bmold.zeros(kx, N);
  r.bm.zeros(kx, N);
  if (joint) {
    r.omwxm.zeros(nvech(kw), N);
    r.omwxinvm.zeros(nvech(kw), N);
    r.gamm.zeros(dim_(kx) * dim_(kw), N);
  }
  rowvec pdfrow(N, fill::zeros);
  // sqrt((nu - 2)/nu), NaN when negative; the square-root loadings need it in pass 2
  c.with_sq = sqrtload;
  c.sq = std::sqrt((m.nu - 2.0) / m.nu);
  if (fast) {
    iw_star(w.ivx, c.omxinvst, w.dfx);
    if (joint) {
      iw_star(w.ivw, c.omwxinvst, w.dfw);
      w.ldBst = std::log(det(c.omwxinvst));
    }
  }
  for (uword i = 0; i < N; ++i) {
    interrupt_point(i);
    sweep(1);
    r.lamm.col(i) = c.lam;
    store_vech(r.omxm, i, c.Omx);
    store_vech(r.omxinvm, i, c.Omxinv);
    const colvec b = ((c.Omxinv * c.lam) * (m.nu - 2.0)) / m.nu;
    if (sqrtload) {
      r.bmold.col(i) = b;
      r.bm.col(i) = c.Sq * c.lam;
    } else {
      r.bm.col(i) = b;
    }
    if (joint) {
      store_vech(r.omwxm, i, c.Omwdotx);
      store_vech(r.omwxinvm, i, c.Omwdotxinv);
      store_rowwise(r.gamm, i, c.Gamp);
      pdfrow(i) = ((c.o[0] + c.o[1]) + c.o[2]) + c.o[3];
    } else {
      pdfrow(i) = c.o[0] + c.o[1];
    }
  }

  rowvec e;
  r.pdf = pdfavg_(pdfrow, e);
  r.lamst = c.lamst;
  r.omxinvst = c.omxinvst;
  if (joint)
    r.loglik = loglikt(m.X, c.lamst, c.omxinvst, m.W, r.gamstt, c.omwxinvst, m.nu, kx, kw, m.n);
  else
    r.loglik = loglikxt(m.X, c.lamst, c.omxinvst, m.nu, kx, m.n);
  static_cast<PriorTerms&>(r) =
      prior_terms_(m, joint, c.lamst, c.omxinvst, r.Omxst, c.gamst, c.omwxinvst, r.Omwst);
  r.pdfnum = (((r.loglik + r.priorlam) + r.prioromx) + r.prioromwx) + r.priorgamp;
  r.logmarg = r.pdfnum - r.pdf;
  r.margnse = margnse_(e, vl::NSE_LAGS);
  r.Omst = joint ? makeOmega_(r.Omxst, c.omxinvst, r.gamstt, r.Omwst, kx, kw) : r.Omxst;
  return r;
}

// Entries shared by the Student-t result lists, in their order.
void push_prior_terms(Rcpp::List& out, const TModel& m, const TResult& r) {
  push_prior_(out, m);
  out.push_back(r.prioromx, "prioromx");
  out.push_back(r.priorlam, "priorlam");
  out.push_back(r.pdf, "pdf");
}

void push_x_stores(Rcpp::List& out, TResult& r, bool with_bmold) {
  push_store(out, r.omxm, "omxm");
  push_store(out, r.omxinvm, "omxinvm");
  push_store(out, r.lamm, "lamm");
  if (with_bmold) push_store(out, r.bmold, "bmold");
  push_store(out, r.bm, "bm");
}

void push_prior_draws(Rcpp::List& out, TModel& m) {
  push_store(out, m.lampriorm, "lampriorm", false);
  push_store(out, m.bpriorm, "bpriorm", false);
  push_store(out, m.Omxpriorm, "Omxpriorm", false);
}

Rcpp::List tjoint_list(TModel& m, TResult& r, bool with_bmold) {
  Rcpp::List out;
  out.push_back(r.loglik, "loglik");
  out.push_back(m.nu, "nu");
  out.push_back(r.logmarg, "logmarg");
  out.push_back(r.margnse, "margnse");
  push_prior_terms(out, m, r);
  out.push_back(r.prioromwx, "prioromwx");
  out.push_back(r.priorgamp, "priorgamp");
  out.push_back(m.ntr, "nt");
  out.push_back(m.n, "n");
  out.push_back(m.X, "X");
  out.push_back(m.W, "W");
  push_x_stores(out, r, with_bmold);
  push_store(out, r.omwxm, "omwxm");
  push_store(out, r.omwxinvm, "omwxinvm");
  push_store(out, r.gamm, "gamm");
  out.push_back(r.lamst, "lamst");
  out.push_back(r.omxinvst, "omxinvst");
  out.push_back(r.Omst, "Omst");
  push_prior_draws(out, m);
  out.push_back(r.pdfnum, "pdfnum");
  out.push_back(r.pdf, "pdfden");
  return out;
}

Rcpp::List tx_list(TModel& m, TResult& r, bool training) {
  Rcpp::List out;
  out.push_back(r.loglik, "loglik");
  out.push_back(r.logmarg, "logmarg");
  out.push_back(m.nu, "nu");
  out.push_back(r.margnse, "margnse");
  push_prior_terms(out, m, r);
  out.push_back(m.ntr, "nt");
  out.push_back(m.n, "n");
  out.push_back(m.X, "X");
  if (training) out.push_back(mat(), "W");
  push_x_stores(out, r, training);
  out.push_back(r.Omst, "Omst");
  push_prior_draws(out, m);
  return out;
}

// Training-sample prior of the Student-t forms, with its prior draws.
TModel tsplit(const mat& xdat, const mat& wdat, int kx, int kw, double nu, double trfrac,
              int flatprior, int diagprior) {
  TModel m;
  m.kx = kx;
  m.kw = kw;
  m.nu = nu;
  m.flatprior = flatprior;
  check_prior_stores_(kx);  // the stores are formed with the prior draws
  PriorSet ps;
  makedataandpriort(xdat, wdat, kx, kw, trfrac, diagprior, nu, ps);
  model_split_(m, ps);
  m.lampriorm = std::move(ps.lampriorm);
  m.bpriorm = std::move(ps.bpriorm);
  m.Omxpriorm = std::move(ps.Omxpriorm);
  m.prec0 = 1.0 / m.kappa;
  return m;
}

TModel tgiven(const mat& xdat, const mat& wdat, int kx, int kw, double nu, double rho0,
              const mat& Q0, double kappa, const colvec& lam0, const mat& Qx0, const mat& Qg0,
              const mat& Qwdotx0, int ntr, int flatprior, const mat& lampriorm,
              const mat& bpriorm, const mat& Omxpriorm) {
  TModel m;
  model_given_(m, kx, kw, rho0, Q0, kappa, lam0, Qx0, Qg0, Qwdotx0, ntr, flatprior);
  m.nu = nu;
  m.lampriorm = lampriorm;
  m.bpriorm = bpriorm;
  m.Omxpriorm = Omxpriorm;
  model_data_(m, xdat, wdat);
  return m;
}

}  // namespace

Rcpp::List vlsimt(const mat& xdat, const mat& wdat, int kx, int kw, double nu, double trfrac,
                  int flatprior, int diagprior, int burnin, int nsim) {
  check_nsim_nonnegative(nsim, "vlsimt");
  TModel m = tsplit(xdat, wdat, kx, kw, nu, trfrac, flatprior, diagprior);
  model_prior_(m);
  TResult r = trun(m, Factors::joint, Loadings::sqrt_scaled, burnin, nsim);
  return tjoint_list(m, r, true);
}

Rcpp::List vlsimt1(const mat& xdat, const mat& wdat, int kx, int kw, double nu, double rho0,
                   const mat& Q0, double kappa, const colvec& lam0, const mat& Qx0,
                   const mat& Qg0, const mat& Qwdotx0, int ntr, int flatprior,
                   const mat& lampriorm, const mat& bpriorm, const mat& Omxpriorm, int burnin,
                   int nsim) {
  check_nsim_nonnegative(nsim, "vlsimt1");
  check_factors_(kx, xdat, "vlsimt1", "kx", "xdat");
  check_factors_(kw, wdat, "vlsimt1", "kw", "wdat");
  TModel m = tgiven(xdat, wdat, kx, kw, nu, rho0, Q0, kappa, lam0, Qx0, Qg0, Qwdotx0, ntr,
                    flatprior, lampriorm, bpriorm, Omxpriorm);
  model_prior_(m);
  TResult r = trun(m, Factors::joint, Loadings::plain, burnin, nsim);
  return tjoint_list(m, r, false);
}

Rcpp::List vlsimt0(const mat& xdat, int kx, double nu, double trfrac, int flatprior,
                   int diagprior, int burnin, int nsim) {
  check_nsim_nonnegative(nsim, "vlsimt0");
  TModel m = tsplit(xdat, xdat, kx, 0, nu, trfrac, flatprior, diagprior);
  flat_prior_(m);
  TResult r = trun(m, Factors::x_only, Loadings::sqrt_scaled, burnin, nsim);
  return tx_list(m, r, true);
}

Rcpp::List vlsimxt1(const mat& xdat, int kx, double nu, double rho0, const mat& Q0,
                    double kappa, const colvec& lam0, const mat& Qx0, const mat& Qg0,
                    const mat& Qwdotx0, int ntr, int flatprior, const mat& lampriorm,
                    const mat& bpriorm, const mat& Omxpriorm, int burnin, int nsim) {
  check_nsim_nonnegative(nsim, "vlsimxt1");
  check_factors_(kx, xdat, "vlsimxt1", "kx", "xdat");
  TModel m = tgiven(xdat, mat(), kx, 0, nu, rho0, Q0, kappa, lam0, Qx0, Qg0, Qwdotx0, ntr,
                    flatprior, lampriorm, bpriorm, Omxpriorm);
  model_prior_(m);
  TResult r = trun(m, Factors::x_only, Loadings::plain, burnin, nsim);
  return tx_list(m, r, false);
}
