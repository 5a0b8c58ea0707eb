// The Gaussian models through time. At every date t of a range the models are
// compared on the estimation window of t (the rows after the fixed training
// sample up to t, or the last `window` of them) under the training-sample
// prior of that window, exactly as the scan of all rows up to t would compare
// them; and each model predicts month t + 1: its log predictive density
// under the prior of date t and the return of its posterior-mean SDF
// portfolio. The training moments are fixed; the estimation moments move by
// one row a month (Welford updates of the mean and the centred scatter, raw
// cross products by one outer product), so a date costs the models' own
// k x k work and no pass over the rows.
#include "splitscore.h"

using namespace arma;

namespace {

using namespace vlscan;

// The x and w positions of the models: all splits (model m: bit j of m + 1
// set, column j is x) or a list of increasing 1-based x positions.
struct ModelSet {
  int K = 0;
  bool all = false;
  std::vector<int> pos, start, count;
  R_xlen_t size() const { return all ? (R_xlen_t(1) << K) - 1 : R_xlen_t(count.size()); }
  int split(R_xlen_t m, int* xi, int* wi) const {
    int kx = 0, kw = 0;
    if (all) {
      const unsigned long long mask = (unsigned long long)(m + 1);
      for (int j = 0; j < K; ++j) {
        if ((mask >> j) & 1ULL) xi[kx++] = j;
        else wi[kw++] = j;
      }
      return kx;
    }
    for (int j = 0; j < count[m]; ++j) xi[kx++] = pos[start[m] + j];
    for (int j = 0, q = 0; j < K; ++j) {
      if (q < kx && xi[q] == j) ++q;
      else wi[kw++] = j;
    }
    return kx;
  }
};

ModelSet model_set(int K, const colvec& xpos, const colvec& nx, int allsplits) {
  ModelSet ms;
  ms.K = K;
  ms.all = allsplits != 0;
  if (ms.all) {
    if (K > 30) throw std::invalid_argument("evaluate_margvl(): all splits need K <= 30 factors");
    return ms;
  }
  uword p = 0;
  for (uword i = 0; i < nx.n_elem; ++i) {
    const double c = nx[i];
    if (!(c >= 1.0 && c <= double(K) && c == std::floor(c)))
      throw std::invalid_argument("evaluate_margvl(): every model needs 1 to K x factors");
    ms.start.push_back(int(p));
    ms.count.push_back(int(c));
    double prev = 0.0;
    for (int j = 0; j < int(c); ++j, ++p) {
      if (p >= xpos.n_elem)
        throw std::invalid_argument("evaluate_margvl(): the x positions do not match the x counts");
      const double v = xpos[p];
      if (!(v >= 1.0 && v <= double(K) && v == std::floor(v) && v > prev))
        throw std::invalid_argument(
            "evaluate_margvl(): x positions must be increasing whole numbers in 1..K");
      ms.pos.push_back(int(v) - 1);
      prev = v;
    }
  }
  if (p != xpos.n_elem)
    throw std::invalid_argument("evaluate_margvl(): the x positions do not match the x counts");
  return ms;
}

double diwish_constant(double v, int p) {
  return double(p) * v * 0.5 * (-vl::LOG2) - multigamma(v * 0.5, double(p));
}

// The estimation part of the moments for a window of s.n rows: the per-kx
// inverse-Wishart constants and the kappa ratio.
void set_window(Moments& s, double trratio) {
  const double n = double(s.n), rho0 = s.rho0;
  s.trratio = trratio;
  for (int kx = 1; kx <= s.K; ++kx) {
    const int kw = s.K - kx;
    s.c_pdfomx[kx] = diwish_constant((rho0 - double(kw)) + n, kx);
    s.c_pdfomwx[kx] = diwish_constant(n + rho0, kw);
  }
}

// One row z in or out of the estimation moments.
void add_row(Moments& s, const double* z, int stride, double* delta) {
  const int K = s.K;
  s.n += 1;
  const double n = double(s.n);
  for (int j = 0; j < K; ++j) {
    delta[j] = z[std::size_t(j) * stride] - s.mest[j];
    s.mest[j] += delta[j] / n;
  }
  for (int j = 0; j < K; ++j) {
    const double zj = z[std::size_t(j) * stride], rj = zj - s.mest[j];
    for (int i = 0; i < K; ++i) {
      s.Cest.at(i, j) += delta[i] * rj;
      s.M.at(i, j) += z[std::size_t(i) * stride] * zj;
    }
  }
}

void drop_row(Moments& s, const double* z, int stride, double* delta) {
  const int K = s.K;
  const double n = double(s.n);
  s.n -= 1;
  // old mean m' = (n m - z) / (n - 1); C -= (z - m') (z - m)'
  for (int j = 0; j < K; ++j) {
    const double m = s.mest[j];
    delta[j] = z[std::size_t(j) * stride] - m;  // z - m
    s.mest[j] = (n * m - z[std::size_t(j) * stride]) / (n - 1.0);
  }
  for (int j = 0; j < K; ++j) {
    const double zj = z[std::size_t(j) * stride];
    for (int i = 0; i < K; ++i) {
      s.Cest.at(i, j) -= (z[std::size_t(i) * stride] - s.mest[i]) * delta[j];
      s.M.at(i, j) -= z[std::size_t(i) * stride] * zj;
    }
  }
}

// A running log-sum-exp of weights exp(l) with weighted sums of K-vectors.
struct Accum {
  double top = -INFINITY, sum = 0.0;
  std::vector<double> x, b;
  explicit Accum(int K) : x(K, 0.0), b(K, 0.0) {}
  void reset() {
    top = -INFINITY;
    sum = 0.0;
    std::fill(x.begin(), x.end(), 0.0);
    std::fill(b.begin(), b.end(), 0.0);
  }
  // weight exp(l); returns its factor against the current top
  double add(double l) {
    if (l > top) {
      const double r = std::exp(top - l);
      sum *= r;
      for (auto& v : x) v *= r;
      for (auto& v : b) v *= r;
      top = l;
    }
    const double e = std::exp(l - top);
    sum += e;
    return e;
  }
  double log() const { return top + std::log(sum); }
};

// kappa of every model at a kappa ratio of 1 (kappa is proportional to
// it), by the rule of the scoring: 1 / (ntr - kw), or the finite differences
// where a factor's steps are too large for the closed form.
std::vector<double> unit_kappas(const Moments& s, const ModelSet& ms, Work& w) {
  const R_xlen_t nmod = ms.size();
  std::vector<double> g(nmod, NA_REAL);
  std::vector<double> b = step_ratios(s);
  int *xi = w.xi.data(), *wi = w.wi.data();
  for (R_xlen_t m = 0; m < nmod; ++m) {
    const int kx = ms.split(m, xi, wi);
    bool fd = false;
    for (int i = 0; i < kx; ++i) fd = fd || !(b[xi[i]] <= CLOSED_MAX);
    if (!fd) {
      const double c = double((long long)s.ntr - (long long)(s.K - kx));
      if (c > 0.0) g[m] = 1.0 / c;
      continue;
    }
    double *A = w.a.data(), *B = w.b.data();
    for (int j = 0; j < kx; ++j)
      for (int i = 0; i < kx; ++i) A[std::size_t(j) * kx + i] = s.Ctr.at(xi[i], xi[j]);
    for (int i = 0; i < kx; ++i) w.vec2[i] = A[std::size_t(i) * kx + i];
    for (int i = 0; i < kx; ++i) w.vec3[i] = s.mtr[xi[i]];
    if (!chol(A, kx)) continue;
    inv_chol(A, kx, B, w.w.data());
    double kappa = NA_REAL;
    if (location_kappa(B, w.vec2.data(), w.vec3.data(), kx, s.ntr, s.K - kx, 1.0, w.h.data(),
                       w.w.data(), w.vec1.data(), w.c.data(), kappa) == OK)
      g[m] = kappa;
  }
  return g;
}

// Posterior mean of the SDF loadings b = Omx^-1 lam of one model:
// E[Omx^-1] E[lam | Omx] = dfx Sx^-1 lambar, with Omx | data ~ IW(dfx, Sx),
// dfx = rho0 - kw + n, Sx = Qx0 + Cest_xx + n p0 / (n + p0) d d', p0 = 1 / kappa,
// d = mest - mtr, lambar = (n mest + p0 mtr) / (n + p0). False when Sx is not
// positive definite.
bool sdf_loadings(const Moments& s, const int* xi, int kx, double kappa, double* S, double* b) {
  const double n = double(s.n), p0 = 1.0 / kappa, np = n + p0, a = n * p0 / np;
  const double dfx = (s.rho0 - double(s.K - kx)) + n;
  for (int j = 0; j < kx; ++j) {
    const double dj = s.mest[xi[j]] - s.mtr[xi[j]];
    for (int i = 0; i < kx; ++i) {
      const double di = s.mest[xi[i]] - s.mtr[xi[i]];
      S[std::size_t(j) * kx + i] =
          s.Q.at(xi[i], xi[j]) + s.Cest.at(xi[i], xi[j]) + a * di * dj;
    }
    b[j] = s.mest[xi[j]] - (p0 / np) * dj;
  }
  if (!chol(S, kx)) return false;
  solve_lower(S, kx, b, 1, 0);
  solve_upper_t(S, kx, b, 1);
  for (int j = 0; j < kx; ++j) b[j] *= dfx;
  return true;
}

}  // namespace

Rcpp::List evaluate_margvl(const mat& Z, const colvec& xpos, const colvec& nx, int allsplits,
                           int ntr, int window, int from, int to, const colvec& logsize,
                           int top, int oosfrom, int diagprior) {
  const int K = int(Z.n_cols), nobs = int(Z.n_rows);
  if (K < 1) throw std::invalid_argument("evaluate_margvl(): Z needs at least one column");
  if (!(ntr > K && ntr < nobs))
    throw std::invalid_argument("evaluate_margvl(): ntr must exceed K and leave estimation rows");
  if (window < 0) throw std::invalid_argument("evaluate_margvl(): window must be 0 or positive");
  // rows after first_row (0-based) form the window of date `from`
  const long long first_row = window > 0 ? (long long)from - window : ntr;
  if (!(from <= to && to <= nobs && first_row >= ntr && (long long)from - first_row > K))
    throw std::invalid_argument(
        "evaluate_margvl(): the dates need windows of more than K rows after the training rows");
  if (int(logsize.n_elem) != K)
    throw std::invalid_argument("evaluate_margvl(): logsize needs one log weight per model size");
  if (top < 0) throw std::invalid_argument("evaluate_margvl(): top must be 0 or positive");
  if (!(oosfrom >= 1 && oosfrom <= nobs))
    throw std::invalid_argument("evaluate_margvl(): oosfrom must be a row of Z");

  const ModelSet ms = model_set(K, xpos, nx, allsplits);
  const R_xlen_t nmod = ms.size();
  const int ndates = to - from + 1;
  const int ntop = top > 0 ? int(std::min<R_xlen_t>(top, nmod)) : 0;

  // training moments as the scan of rows 1..from forms them; the estimation
  // moments are then built row by row
  Moments s = moments(Z.rows(0, uword(from) - 1), double(ntr) / double(from), 0, diagprior);
  if (s.ntr != ntr) throw std::logic_error("evaluate_margvl(): training rows misread");
  s.n = 0;
  s.mest.zeros();
  s.Cest.zeros();
  s.M.zeros();
  std::vector<double> delta(K);
  const double* Zp = Z.memptr();
  const int stride = nobs;
  for (int r = int(first_row); r < from; ++r) add_row(s, Zp + r, stride, delta.data());

  Work w(K);
  int *xi = w.xi.data(), *wi = w.wi.data();
  const std::vector<double> gk = unit_kappas(s, ms, w);
  // the fixed matrices of the scoring, updated in place as the window moves
  Fixed f = fixed_matrices(s, diagprior != 0);
  SplitFactors sf(f);

  Rcpp::NumericVector lognorm(ndates), lpd_avg(ndates, NA_REAL), ret_avg(ndates, NA_REAL);
  Rcpp::NumericMatrix xprob(K, ndates), b_avg(K, ndates);
  const R_xlen_t nkeep = top > 0 ? 0 : nmod;
  Rcpp::NumericMatrix logmarg(nkeep, top > 0 ? 0 : ndates), lpd(nkeep, top > 0 ? 0 : ndates),
      ret(nkeep, top > 0 ? 0 : ndates), b_last(top > 0 ? 0 : K, nkeep);
  Rcpp::IntegerMatrix top_model(ntop, top > 0 ? ndates : 0);
  Rcpp::NumericMatrix top_logmarg(ntop, top > 0 ? ndates : 0), top_lpd(ntop, top > 0 ? ndates : 0),
      top_ret(ntop, top > 0 ? ndates : 0);
  Rcpp::NumericVector sum_lpd(nmod), sum_ret(nmod), sum_ret2(nmod), is_mean(nmod, NA_REAL),
      is_sd(nmod, NA_REAL);
  int npred = 0;

  // moments of the out-of-sample months, for the full-sample portfolios
  colvec mu_is;
  mat sig_is;
  if (to == nobs) {
    const mat R = Z.rows(uword(oosfrom) - 1, uword(nobs) - 1);
    mu_is = mean(R, 0).t();
    sig_is = R.n_rows > 1 ? mat(cov(R)) : mat(K, K, fill::zeros);
  }

  std::vector<double> lm(nmod), lp(nmod), rt(nmod);
  std::vector<R_xlen_t> order(top > 0 ? nmod : 0);
  std::vector<double> bvec(K);
  Accum now(K), ahead(K);
  auto fail = [&](R_xlen_t m, int t, int st) {
    Rcpp::List out;
    out.push_back(int(m + 1), "fail_model");
    out.push_back(t, "fail_date");
    out.push_back(st, "fail_status");
    return out;
  };

  for (int t = from; t <= to; ++t) {
    Rcpp::checkUserInterrupt();
    const int d = t - from;
    const double trratio = double(s.n) / double(ntr);
    set_window(s, trratio);
    const bool predict = t < nobs;
    const double* znext = predict ? Zp + t : nullptr;  // row t + 1

    // the models at date t: log marginal likelihoods, SDF portfolio of t + 1
    now.reset();
    update_fixed(f);
    for (R_xlen_t m = 0; m < nmod; ++m) {
      const int kx = ms.split(m, xi, wi);
      double l = NA_REAL;
      const int st = score_split(f, sf, xi, kx, wi, w, l);
      if (st != OK) return fail(m, t, st);
      lm[m] = l;
      if (!sdf_loadings(s, xi, kx, trratio * gk[m], w.p1.data(), bvec.data()))
        return fail(m, t, POSTERIOR);
      double babs = 0.0;
      for (int i = 0; i < kx; ++i) babs += std::fabs(bvec[i]);
      const double e = now.add(logsize[kx - 1] + l);
      for (int i = 0; i < kx; ++i) {
        now.x[xi[i]] += e;
        now.b[xi[i]] += e * bvec[i];
      }
      double r = NA_REAL;
      if (predict) {
        r = 0.0;
        for (int i = 0; i < kx; ++i) r += bvec[i] / babs * znext[std::size_t(xi[i]) * stride];
      }
      rt[m] = r;
      if (top == 0 && t == to)
        for (int i = 0; i < K; ++i) b_last(i, m) = 0.0;
      if (top == 0 && t == to)
        for (int i = 0; i < kx; ++i) b_last(xi[i], m) = bvec[i];
      if (t == nobs) {
        // full-sample weights over the out-of-sample months
        double mu = 0.0, v = 0.0;
        for (int i = 0; i < kx; ++i) {
          const double wi_ = bvec[i] / babs;
          mu += wi_ * mu_is[xi[i]];
          for (int j = 0; j < kx; ++j)
            v += wi_ * sig_is.at(xi[i], xi[j]) * bvec[j] / babs;
        }
        is_mean[m] = mu;
        is_sd[m] = std::sqrt(std::max(v, 0.0));
      }
    }
    lognorm[d] = now.log();
    double babs = 0.0;
    for (int i = 0; i < K; ++i) {
      xprob(i, d) = now.x[i] / now.sum;
      b_avg(i, d) = now.b[i] / now.sum;
      babs += std::fabs(b_avg(i, d));
    }

    // month t + 1 under the prior of date t: the window with row t + 1, kappa
    // ratio of date t
    if (predict) {
      add_row(s, znext, stride, delta.data());
      set_window(s, trratio);
      ahead.reset();
      update_fixed(f);
      for (R_xlen_t m = 0; m < nmod; ++m) {
        const int kx = ms.split(m, xi, wi);
        double l = NA_REAL;
        const int st = score_split(f, sf, xi, kx, wi, w, l);
        if (st != OK) return fail(m, t, st);
        ahead.add(logsize[kx - 1] + l);
        lp[m] = l - lm[m];
        sum_lpd[m] += lp[m];
        sum_ret[m] += rt[m];
        sum_ret2[m] += rt[m] * rt[m];
      }
      lpd_avg[d] = ahead.log() - lognorm[d];
      double r = 0.0;
      for (int i = 0; i < K; ++i) r += b_avg(i, d) / babs * znext[std::size_t(i) * stride];
      ret_avg[d] = r;
      ++npred;
      if (window > 0) drop_row(s, Zp + (t - window), stride, delta.data());
    } else {
      std::fill(lp.begin(), lp.end(), NA_REAL);
    }

    if (top == 0) {
      for (R_xlen_t m = 0; m < nmod; ++m) {
        logmarg(m, d) = lm[m];
        lpd(m, d) = lp[m];
        ret(m, d) = rt[m];
      }
    } else {
      // the top models of the date by log posterior weight
      for (R_xlen_t m = 0; m < nmod; ++m) order[m] = m;
      auto post = [&](R_xlen_t m) {
        int kx = 0;
        if (ms.all) kx = __builtin_popcountll((unsigned long long)(m + 1));
        else kx = ms.count[m];
        return logsize[kx - 1] + lm[m];
      };
      std::partial_sort(order.begin(), order.begin() + ntop, order.end(),
                        [&](R_xlen_t a, R_xlen_t b) {
                          const double pa = post(a), pb = post(b);
                          return pa > pb || (pa == pb && a < b);
                        });
      for (int j = 0; j < ntop; ++j) {
        const R_xlen_t m = order[j];
        top_model(j, d) = int(m + 1);
        top_logmarg(j, d) = lm[m];
        top_lpd(j, d) = lp[m];
        top_ret(j, d) = rt[m];
      }
    }
  }

  Rcpp::List out;
  out.push_back(lognorm, "lognorm");
  out.push_back(xprob, "xprob");
  out.push_back(b_avg, "b_avg");
  out.push_back(lpd_avg, "lpd_avg");
  out.push_back(ret_avg, "ret_avg");
  out.push_back(logmarg, "logmarg");
  out.push_back(lpd, "lpd");
  out.push_back(ret, "ret");
  out.push_back(b_last, "b_last");
  out.push_back(top_model, "top_model");
  out.push_back(top_logmarg, "top_logmarg");
  out.push_back(top_lpd, "top_lpd");
  out.push_back(top_ret, "top_ret");
  out.push_back(sum_lpd, "sum_lpd");
  out.push_back(sum_ret, "sum_ret");
  out.push_back(sum_ret2, "sum_ret2");
  out.push_back(npred, "npred");
  out.push_back(is_mean, "is_mean");
  out.push_back(is_sd, "is_sd");
  out.push_back(s.ntr, "ntr");
  return out;
}
