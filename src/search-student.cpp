// A Markov chain on the joint posterior of the split of K factors into x and
// w factors, the latent precisions tau_t of the estimation months and the
// degrees of freedom nu (one value or a grid) of the Student-t model.
//
// Given tau and nu every split has a closed-form marginal likelihood: that of
// the Gaussian scan engine on the tau-weighted estimation rows, under the
// prior of nu (the training prior with its scale times (nu - 2) / nu), up to
// the factor prod tau_t^(K/2) common to all splits. One cycle:
//  1. `moves` split moves given (tau, nu), the proposals of the Gaussian
//     search, accepted by the closed form: the parameters are integrated out;
//  2. the parameters of the current split given tau: the conjugate draws of
//     the Student-t sampler's blocks on the weighted rows;
//  3. tau given them: tau_t ~ Gamma((K + nu) / 2, rate (nu + q_t) / 2), q_t
//     the month's joint residual quadratic form;
//  4. with a grid, nu given (split, tau) from its discrete conditional: prior
//     times prod Gamma(tau_t; nu/2, nu/2) times the closed form under the
//     prior of that nu (parameters integrated out again).
// Steps 1-2 draw (split, parameters) given (tau, nu) and step 4 draws nu with
// the parameters integrated out, which are drawn afresh before they are next
// used: a partially collapsed Gibbs sampler whose target is the joint
// posterior. With a grid, step 3 is preceded by a draw of nu given the split
// and the parameters with tau integrated out (the months' multivariate t
// densities), so that (nu, tau) is drawn as a block: nu given tau alone is
// pinned by the n latent precisions; and by Metropolis-Hastings moves of nu
// with the scale of Omega that keep the covariance, as nu given Omega is
// pinned too. A step of the chain is one split move (1).
#include "search-moves.h"

using namespace arma;

namespace vltsearch {

using namespace vlsearch;

// The models met by the chain, in the order of their first visit.
struct Seen {
  std::unordered_map<Mask, int, MaskHash> index;
  std::vector<Mask> masks;
  std::vector<int> kx;
  int find(const Mask& m, int k) {
    auto it = index.find(m);
    if (it != index.end()) return it->second;
    const int pos = int(masks.size());
    index.emplace(m, pos);
    masks.push_back(m);
    kx.push_back(k);
    return pos;
  }
};

// The chain's view of the data: the estimation rows, the Gaussian moments
// reweighted by the current tau, and the prior of every nu of the grid.
struct StudentState {
  vlscan::Moments s;              // weighted moments under the current nu's prior
  std::vector<arma::mat> Q, Qtr;  // prior scales of the grid
  std::vector<double> tscale;
  mat Zest;
  colvec tau;
  bool diagprior = false;

  // the prior of nu_j, written into the moments' own memory (the engine's
  // factors stay bound to it); the engine's fixed matrices follow by
  // update_fixed()
  void use_prior(std::size_t j) {
    s.Q = Q[j];
    s.Qtr = Qtr[j];
    s.tscale = tscale[j];
  }
};

// log prod Gamma(tau_t; nu/2, rate nu/2) from sum tau_t and sum log tau_t
double log_gamma_prior(double nu, double n, double stau, double sltau) {
  const double h = 0.5 * nu;
  return n * (h * std::log(h) - std::lgamma(h)) + (h - 1.0) * sltau - h * stau;
}

// One draw of the parameters of the split (xi, wi) given tau under the prior
// of nu_j: the conjugate posteriors of the Student-t sampler's blocks on the
// weighted rows, read from the engine's weighted moments (S = sum tau_t,
// mbar, Cx, M) instead of the rows:
//   Omx ~ IW(rho0 - kw + n, Qx0 + Cx + S prec0 / (S + prec0) d d'), d = mbar - lam0,
//   lam | Omx ~ N((S mbar + prec0 lam0) / (S + prec0), Omx / (S + prec0)),
//   Omwdotx ~ IW(rho0 + n, (M + Q)_ww.x), the Schur complement given x,
//   Gamp | Omwdotx ~ MN((M + Q)_xx^-1 (M + Q)_xw, (M + Q)_xx^-1, Omwdotx),
// with the draws of the blocks (riwish_, rndmvn1_, riwish_, rmatn_) in their
// order. Also the months' joint residual quadratic forms q_t under them.
struct SplitDraw {
  colvec lam, q;
  mat Omx, Omxinv, Gamp, Omwdotx;
  int kx = 0, kw = 0;
  double trQP = 0.0;  // tr(Q Omega^-1) of the training prior's scale (t scale 1)
  double lq = 0.0;    // (lam - lam0)' Omx^-1 (lam - lam0)
  // Omx, Omwdotx (so Omega) times s: q_t and the traces over s
  void scale(double s) {
    Omx *= s;
    Omxinv /= s;
    Omwdotx *= s;
    q /= s;
    trQP /= s;
    lq /= s;
  }
};

SplitDraw draw_split(const StudentState& st, const vlscan::Moments& gauss, std::size_t j,
                     const uvec& xi, const uvec& wi) {
  SplitDraw r;
  const int kx = int(xi.n_elem), kw = int(wi.n_elem), n = int(st.Zest.n_rows);
  const vlscan::Moments& s = st.s;
  const mat& Q = st.Q[j];
  const double S = s.wsum, rho0 = gauss.rho0;
  const double prec0 = double(gauss.ntr - kw) / gauss.trratio;  // 1 / kappa
  const colvec lam0 = gauss.mtr.elem(xi), mbar = s.mest.elem(xi);
  const colvec dev = mbar - lam0;
  const mat Sx = symmetrise(Q.submat(xi, xi) + s.Cest.submat(xi, xi) +
                            (S * prec0 / (S + prec0)) * (dev * dev.t()));
  r.Omx = riwish_((rho0 - double(kw)) + double(n), Sx, r.Omxinv);
  r.lam = rndmvn1_((S * mbar + prec0 * lam0) / (S + prec0), (S + prec0) * r.Omxinv);
  r.kx = kx;
  r.kw = kw;
  const colvec dl = r.lam - lam0;
  r.lq = dot(dl, r.Omxinv * dl);
  const mat X = st.Zest.cols(xi);
  if (kw == 0) {
    const mat D = X.each_row() - r.lam.t();
    r.q = sum((D * r.Omxinv) % D, 1);
    r.trQP = trace(gauss.Q.submat(xi, xi) * r.Omxinv);
    return r;
  }
  const mat Kp = s.M.submat(xi, xi) + Q.submat(xi, xi);
  const mat R = s.M.submat(xi, wi) + Q.submat(xi, wi);
  const mat Kinv = inv_sympd(Kp);
  const mat Gbar = Kinv * R;
  const mat Som = symmetrise(s.M.submat(wi, wi) + Q.submat(wi, wi) - R.t() * Gbar);
  mat Omwdotxinv;
  r.Omwdotx = riwish_(double(n) + rho0, Som, Omwdotxinv);
  r.Gamp = rmatn_(Gbar, Kinv, r.Omwdotx, kx, kw);
  const mat W = st.Zest.cols(wi);
  const colvec iota = ones<colvec>(uword(n));
  r.q = taurates(X, iota, r.lam, r.Omx, r.Omxinv, W, r.Gamp.t(), r.Omwdotx, 0.0, kx, kw);
  const uvec perm = join_cols(xi, wi);
  const mat P = inv(makeOmega_(r.Omx, r.Omxinv, r.Gamp.t(), r.Omwdotx, kx, kw));
  r.trQP = accu(gauss.Q.submat(perm, perm) % P);
  return r;
}

// tau_t | parameters, nu ~ Gamma((K + nu) / 2, rate (nu + q_t) / 2): n
// chi-square draws of K + nu degrees of freedom over nu + q_t, as the
// sampler's latent precisions
colvec draw_tau(const colvec& q, double nu, int K) {
  const colvec c = rndc_(int(q.n_elem), double(K) + nu);
  return c / (q + nu);
}

// log p(nu, s theta | split) up to a constant, the latent precisions
// integrated out, for the parameters theta of r with Omx and Omwdotx (so
// Omega) scaled by s: the prior weight of nu, the prior of the parameters
// under the scale c Q (c = (nu - 2) / nu) and the months' multivariate t
// densities. With s = 1, as a function of nu: nu's conditional given the
// parameters.
double log_nu_scaled(double nu, double s, double lognuprior, const SplitDraw& r, double rho0,
                     double kappa, int K) {
  const double c = (nu - 2.0) / nu, n = double(r.q.n_elem), k = double(K);
  const double kx = double(r.kx), kw = double(r.kw), v = rho0 - kw, ls = std::log(s);
  // IW(Omx; v, c Qx0), N(lam; lam0, kappa Omx), IW(Omwdotx; rho0, c Qwdotx0),
  // MN(Gamp; G0, (c Qx0)^-1, Omwdotx): the terms in c and s
  const double prior = 0.5 * rho0 * k * std::log(c) - 0.5 * c * r.trQP / s -
                       0.5 * r.lq / (s * kappa) -
                       ls * 0.5 * ((v + kx + 1.0) * kx + kx + (rho0 + kw + 1.0) * kw + kx * kw);
  const double dens = n * (std::lgamma(0.5 * (nu + k)) - std::lgamma(0.5 * nu) -
                           0.5 * k * std::log(nu)) -
                      0.5 * n * k * ls - 0.5 * (nu + k) * accu(log1p(r.q / (s * nu)));
  return lognuprior + prior + dens;
}

// Metropolis-Hastings moves of nu to a neighbour on the grid together with
// the scale of Omega, so that the covariance nu / (nu - 2) Omega stays:
// given the parameters, the months pin nu through that covariance, and a move
// of nu alone would rarely be accepted on long series. The map (nu, theta)
// -> (nu', s theta), s = c' / c, is reversed by the move back; its Jacobian
// is s^d, d the free elements of Omx and Omwdotx. `tries` moves, each of a
// symmetric proposal (up or down with probability 1/2; off the grid: none).
std::size_t move_nu_scale(std::size_t jnu, SplitDraw& r, const colvec& nu,
                          const colvec& lognuprior, double rho0, double kappa, int K, int tries) {
  const int G = int(nu.n_elem);
  const double d = 0.5 * (double(r.kx) * (r.kx + 1) + double(r.kw) * (r.kw + 1));
  for (int a = 0; a < tries; ++a) {
    const int jp = int(jnu) + (unif_rand() < 0.5 ? -1 : 1);
    if (jp < 0 || jp >= G) continue;
    const double c = (nu[jnu] - 2.0) / nu[jnu], cp = (nu[uword(jp)] - 2.0) / nu[uword(jp)];
    const double s = cp / c;
    const double la =
        (log_nu_scaled(nu[uword(jp)], s, lognuprior[uword(jp)], r, rho0, kappa, K) -
         log_nu_scaled(nu[jnu], 1.0, lognuprior[jnu], r, rho0, kappa, K)) +
        d * std::log(s);
    if (la >= 0.0 || std::log(unif_rand()) < la) {
      r.scale(s);
      jnu = std::size_t(jp);
    }
  }
  return jnu;
}

// one draw from the discrete distribution of the log weights lw (one uniform)
std::size_t draw_discrete(std::vector<double>& lw) {
  const double top = *std::max_element(lw.begin(), lw.end());
  if (!std::isfinite(top))
    throw std::runtime_error("search_student_chain(): no value of nu can be weighted");
  double tot = 0.0;
  for (double& v : lw) tot += (v = std::exp(v - top));
  double u = unif_rand() * tot;
  for (std::size_t j = 0; j < lw.size(); ++j) {
    if (lw[j] > 0.0 && u < lw[j]) return j;
    u -= lw[j];
  }
  std::size_t last = lw.size() - 1;
  while (lw[last] <= 0.0) --last;
  return last;
}

// The moments of the data weighted by tau0 (empty: all ones) under the grid's priors.
StudentState student_state(const mat& Z, const vlscan::Moments& gauss, const colvec& nu,
                           const colvec& tau0, int diagprior) {
  StudentState st;
  st.diagprior = diagprior != 0;
  st.Zest = Z.rows(uword(gauss.ntr), Z.n_rows - 1);
  st.tau = tau0.n_elem ? tau0 : colvec(uword(gauss.n), fill::ones);
  if (int(st.tau.n_elem) != gauss.n || !st.tau.is_finite() || any(st.tau <= 0.0))
    throw std::invalid_argument("search_student_chain(): tau needs one positive value per estimation row");
  for (uword j = 0; j < nu.n_elem; ++j) {
    const vlscan::Moments p = vlscan::student_prior(gauss, nu[j]);
    st.Q.push_back(p.Q);
    st.Qtr.push_back(p.Qtr);
    st.tscale.push_back(p.tscale);
  }
  st.s = gauss;
  vlscan::weight_rows(st.s, st.Zest, st.tau);
  return st;
}

// The parameters of a draw in the order of the factors: the SDF loadings b
// ((nu - 2) / nu Omx^-1 lam on the x factors, zero on the w factors), the
// location mu (lam, and Gamp' lam on the w factors) and the scale Omega.
struct Recorder {
  std::vector<double> b, mu, omega, nu, step;
  void add(const SplitDraw& r, const uvec& xi, const uvec& wi, double nuv, int t, int K) {
    const uword k = uword(K);
    colvec bk(k, fill::zeros), m(k, fill::zeros);
    bk.elem(xi) = (nuv - 2.0) / nuv * (r.Omxinv * r.lam);
    m.elem(xi) = r.lam;
    mat Om(k, k, fill::zeros);
    if (r.kw == 0) {
      Om.submat(xi, xi) = r.Omx;
    } else {
      m.elem(wi) = r.Gamp.t() * r.lam;
      Om.submat(join_cols(xi, wi), join_cols(xi, wi)) =
          makeOmega_(r.Omx, r.Omxinv, r.Gamp.t(), r.Omwdotx, r.kx, r.kw);
    }
    b.insert(b.end(), bk.begin(), bk.end());
    mu.insert(mu.end(), m.begin(), m.end());
    omega.insert(omega.end(), Om.begin(), Om.end());
    nu.push_back(nuv);
    step.push_back(double(t));
  }
  Rcpp::List result(int K) const {
    const int D = int(nu.size());
    Rcpp::NumericMatrix B(K, D), M(K, D), O(K * K, D);
    std::copy(b.begin(), b.end(), B.begin());
    std::copy(mu.begin(), mu.end(), M.begin());
    std::copy(omega.begin(), omega.end(), O.begin());
    Rcpp::List out;
    out.push_back(B, "b");
    out.push_back(M, "mu");
    out.push_back(O, "omega");
    out.push_back(Rcpp::NumericVector(nu.begin(), nu.end()), "nu");
    out.push_back(Rcpp::NumericVector(step.begin(), step.end()), "step");
    return out;
  }
};

template <class V>
V first_of(const V& v, int done) {
  return done < int(v.size()) ? V(v.begin(), v.begin() + done) : v;
}

}  // namespace vltsearch

Rcpp::List search_student_chain(const mat& Z, const colvec& start, const colvec& logprior,
                                const colvec& nu, const colvec& lognuprior, int steps, int moves,
                                double trfrac, int diagprior, const colvec& tau0, int nuindex,
                                int phase, const colvec& record, int fixed) {
  using namespace vlscan;
  using namespace vltsearch;
  const int K = int(Z.n_cols);
  if (K < 1 || K > MAX_K)
    throw std::invalid_argument("search_student_chain(): Z needs 1 to 128 columns");
  if (Z.n_rows < 2 || !Z.is_finite())
    throw std::invalid_argument("search_student_chain(): Z needs two or more finite rows");
  if (int(start.n_elem) != K || int(logprior.n_elem) != K || !logprior.is_finite())
    throw std::invalid_argument(
        "search_student_chain(): start and logprior need one element per column of Z");
  const int G = int(nu.n_elem);
  if (G < 1 || int(lognuprior.n_elem) != G || !lognuprior.is_finite())
    throw std::invalid_argument("search_student_chain(): nu and lognuprior need one finite value each");
  for (int j = 0; j < G; ++j)
    if (!(nu[uword(j)] > 2.0) || !std::isfinite(nu[uword(j)]))
      throw std::invalid_argument("search_student_chain(): every nu must be finite and above 2");
  if (steps < 0 || moves < 1 || phase < 0 || phase >= moves)
    throw std::invalid_argument(
        "search_student_chain(): steps >= 0, moves >= 1 and 0 <= phase < moves are needed");
  if (nuindex < 1 || nuindex > G)
    throw std::invalid_argument("search_student_chain(): nuindex must be a position in nu");
  for (uword i = 0; i < record.n_elem; ++i)
    if (!(record[i] >= 1.0 && record[i] <= double(steps) && record[i] == std::floor(record[i])) ||
        (i > 0 && !(record[i] > record[i - 1])))
      throw std::invalid_argument(
          "search_student_chain(): record must hold increasing steps from 1 to steps");
  if (fixed != 0 && fixed != 1)
    throw std::invalid_argument("search_student_chain(): fixed must be 0 or 1");
  Mask cur = {0ULL, 0ULL};
  for (int j = 0; j < K; ++j) {
    if (start[uword(j)] != 0.0 && start[uword(j)] != 1.0)
      throw std::invalid_argument("search_student_chain(): start must hold 0 or 1 per factor");
    if (start[uword(j)] == 1.0) flip(cur, j);
  }
  if (cur[0] == 0ULL && cur[1] == 0ULL)
    throw std::invalid_argument("search_student_chain(): the starting model needs an x factor");

  const Moments gauss = moments(Z, trfrac, 0, diagprior);
  const double n = double(gauss.n);
  StudentState st = student_state(Z, gauss, nu, tau0, diagprior);
  std::size_t jnu = std::size_t(nuindex - 1);
  st.use_prior(jnu);
  // (where the Schur complements do not apply, f.d.ok false, the engine
  // scores every split by the full algebra)
  Fixed f = fixed_matrices(st.s, diagprior != 0);
  ChainFactors cf(f, K);
  SplitFactors scratch(f);
  Work w(K);
  std::vector<int> xi(static_cast<std::size_t>(K)), wi(static_cast<std::size_t>(K));
  Seen seen;
  int kx = positions(cur, K, xi.data(), wi.data());
  double lml = 0.0;
  if (cf.start(cur, lml) != OK || !std::isfinite(lml))
    throw std::invalid_argument("search_student_chain(): the starting model cannot be evaluated");
  int c = seen.find(cur, kx);
  const double start_logml = lml;

  Rcpp::IntegerVector state(steps), nutrace(steps);
  Rcpp::NumericVector lmltrace(steps);
  std::vector<double> cand(static_cast<std::size_t>(G));
  int done = 0, accepted = 0, failed = 0, updates = 0;
  bool interrupted = false;
  // the parameters drawn at the updates that end the steps `record`: copies
  // only, the chain's draws are the same with and without them
  Recorder rec;
  uword next_rec = 0;
  for (int t = 0; t < steps; ++t) {
    if (t % INTERRUPT_EVERY == 0 && t > 0 && interrupt_pending()) {
      interrupted = true;
      break;
    }
    // 1. a split move given (tau, nu), scored from the chain's factors
    Mask prop = cur;
    Move mv = ADD;
    int j = -1, in = -1, kp = kx;
    if (fixed == 0 && propose(cur, K, kx, xi.data(), wi.data(), prop, mv, j, in, kp)) {
      double lp = 0.0;
      if (cf.score(prop, kp, mv, j, in, lp) != OK || !std::isfinite(lp)) {
        ++failed;
      } else {
        const double la = (lp + logprior[uword(kp - 1)]) - (lml + logprior[uword(kx - 1)]);
        if (la >= 0.0 || std::log(unif_rand()) < la) {
          cf.move(prop, mv, j, in);
          cur = prop;
          kx = kp;
          lml = lp;
          c = seen.find(cur, kx);
          ++accepted;
        }
      }
    }
    state[t] = c + 1;
    nutrace[t] = int(jnu) + 1;
    lmltrace[t] = lml;
    ++done;
    if (++phase < moves) continue;
    phase = 0;
    ++updates;
    // 2. the split's parameters given tau; with a grid, nu given them (tau
    // integrated out); 3. tau given them
    positions(cur, K, xi.data(), wi.data());
    const uvec ux = conv_to<uvec>::from(std::vector<int>(xi.begin(), xi.begin() + kx));
    const uvec uw = conv_to<uvec>::from(std::vector<int>(wi.begin(), wi.begin() + (K - kx)));
    SplitDraw r = draw_split(st, gauss, jnu, ux, uw);
    if (G > 1) {
      const double kappa = gauss.trratio / double(gauss.ntr - (K - kx));
      for (int g = 0; g < G; ++g)
        cand[std::size_t(g)] =
            log_nu_scaled(nu[uword(g)], 1.0, lognuprior[uword(g)], r, gauss.rho0, kappa, K);
      jnu = draw_discrete(cand);
      jnu = move_nu_scale(jnu, r, nu, lognuprior, gauss.rho0, kappa, K, G);
    }
    while (next_rec < record.n_elem && record[next_rec] < double(t + 1)) ++next_rec;
    if (next_rec < record.n_elem && record[next_rec] == double(t + 1)) {
      rec.add(r, ux, uw, nu[uword(jnu)], t + 1, K);
      ++next_rec;
    }
    st.tau = draw_tau(r.q, nu[uword(jnu)], K);
    weight_rows(st.s, st.Zest, st.tau);
    // 4. nu given (split, tau), the parameters integrated out
    if (G > 1) {
      const double stau = accu(st.tau), sltau = accu(log(st.tau));
      for (int g = 0; g < G; ++g) {
        st.use_prior(std::size_t(g));
        update_fixed(f, false);
        double lm = 0.0;
        const bool ok =
            score_split(f, scratch, xi.data(), kx, wi.data(), w, lm) == OK && std::isfinite(lm);
        cand[std::size_t(g)] =
            ok ? lognuprior[uword(g)] + log_gamma_prior(nu[uword(g)], n, stau, sltau) + lm
               : -datum::inf;
      }
      jnu = draw_discrete(cand);
    }
    st.use_prior(jnu);
    update_fixed(f, false);
    if (cf.start(cur, lml) != OK || !std::isfinite(lml))
      throw std::runtime_error("search_student_chain(): the current model cannot be evaluated given tau");
  }

  const std::size_t nv = seen.masks.size();
  const int nwords = (K + 23) / 24;
  Rcpp::CharacterVector keys(nv);
  Rcpp::IntegerMatrix words(int(nv), nwords);
  Rcpp::IntegerVector nx(nv);
  for (std::size_t i = 0; i < nv; ++i) {
    keys[R_xlen_t(i)] = mask_key(seen.masks[i], K);
    nx[R_xlen_t(i)] = seen.kx[i];
    for (int j = 0; j < K; ++j)
      if (bit(seen.masks[i], j)) words(int(i), j / 24) |= 1 << (j % 24);
  }
  Rcpp::List out;
  out.push_back(keys, "key");
  out.push_back(words, "words");
  out.push_back(nx, "kx");
  out.push_back(first_of(state, done), "state");
  out.push_back(first_of(nutrace, done), "nu");
  out.push_back(first_of(lmltrace, done), "logml");
  out.push_back(start_logml, "start_logml");
  out.push_back(done, "done");
  out.push_back(accepted, "accepted");
  out.push_back(failed, "failed");
  out.push_back(updates, "updates");
  out.push_back(interrupted, "interrupted");
  out.push_back(Rcpp::NumericVector(st.tau.begin(), st.tau.end()), "tau");
  out.push_back(int(jnu) + 1, "nuindex");
  out.push_back(phase, "phase");
  out.push_back(gauss.ntr, "ntr");
  out.push_back(gauss.n, "nest");
  if (record.n_elem) out.push_back(rec.result(K), "draws");
  return out;
}

// The sampler's steps 2-3 alone on one split: `sweeps` draws of its parameters
// and latent precisions from tau = 1, for the check of the chain's draws
// against the Student-t sampler of the split. Rows of "lam", "omx" (vech of
// Omx) and "b" ((nu - 2) / nu Omx^-1 lam) per sweep, and the mean of tau.
Rcpp::List search_student_draws(const mat& Z, const colvec& split, double nu, double trfrac,
                                int diagprior, int sweeps) {
  using namespace vltsearch;
  const int K = int(Z.n_cols);
  if (int(split.n_elem) != K || sweeps < 1 || !(nu > 2.0) || !std::isfinite(nu))
    throw std::invalid_argument("search_student_draws(): a split of the columns of Z, sweeps >= 1 and nu > 2 are needed");
  std::vector<uword> x, wv;
  for (int j = 0; j < K; ++j) (split[uword(j)] == 1.0 ? x : wv).push_back(uword(j));
  if (x.empty()) throw std::invalid_argument("search_student_draws(): the split needs an x factor");
  const uvec xi(x), wi(wv);
  const vlscan::Moments gauss = vlscan::moments(Z, trfrac, 0, diagprior);
  StudentState st = student_state(Z, gauss, colvec{nu}, colvec(), diagprior);
  const uword kx = xi.n_elem;
  mat lam(uword(sweeps), kx), omx(uword(sweeps), kx * (kx + 1) / 2), b(uword(sweeps), kx);
  colvec taubar(st.tau.n_elem, fill::zeros);
  for (int i = 0; i < sweeps; ++i) {
    interrupt_point<256>((unsigned long long)i);
    const SplitDraw r = draw_split(st, gauss, 0, xi, wi);
    lam.row(uword(i)) = r.lam.t();
    omx.row(uword(i)) = vech_(r.Omx).t();
    b.row(uword(i)) = ((nu - 2.0) / nu * (r.Omxinv * r.lam)).t();
    st.tau = draw_tau(r.q, nu, K);
    vlscan::weight_rows(st.s, st.Zest, st.tau);
    taubar += st.tau / double(sweeps);
  }
  Rcpp::List out;
  out.push_back(lam, "lam");
  out.push_back(omx, "omx");
  out.push_back(b, "b");
  out.push_back(Rcpp::NumericVector(taubar.begin(), taubar.end()), "tau");
  return out;
}
