// A Metropolis-Hastings chain over the splits of K factors into x and w
// factors, on the exact Gaussian log marginal likelihood of each model.
//
// Proposal, symmetric by construction: with probability 1/2 one factor, drawn
// uniformly from the K, changes side (x -> w or w -> x; q = 1/(2K) both ways);
// otherwise one x factor and one w factor, each drawn uniformly, swap sides
// (q = 1/(2 kx kw) both ways, kx unchanged). A proposal that would empty the x
// set, a swap with an empty side and a model that cannot be evaluated are
// rejected, so the chain stays put. The acceptance probability is then
// min(1, exp(l' + p(kx') - l - p(kx))), with l the log marginal likelihood and
// p the log prior weight of a model of kx x factors.
//
// Every evaluated model is kept in a hash map keyed by its mask, so a revisit
// costs a lookup. The chain returns the visited models in the order of their
// first visit and the state after every step (1-based positions in that list).
#include "search-moves.h"

using namespace arma;

namespace {

using namespace vlsearch;

// The models met by one chain: their masks, log marginal likelihoods (NaN:
// not evaluable) and sizes.
struct Visited {
  std::unordered_map<Mask, int, MaskHash> index;
  std::vector<Mask> masks;
  std::vector<double> logmarg;
  std::vector<int> kx, status;

  // position of the model in the list, -1 if not met yet
  int find(const Mask& m) const {
    auto it = index.find(m);
    return it == index.end() ? -1 : it->second;
  }
  int insert(const Mask& m, int k, int st, double lm) {
    const int pos = int(masks.size());
    index.emplace(m, pos);
    masks.push_back(m);
    logmarg.push_back(st == vlscan::OK ? lm : NA_REAL);
    kx.push_back(k);
    status.push_back(st);
    return pos;
  }
};

}  // namespace

Rcpp::List search_chain(const mat& Z, const colvec& start, const colvec& logprior, int steps,
                        double trfrac, int flatprior, int diagprior) {
  using namespace vlscan;
  const int K = int(Z.n_cols);
  if (K < 1 || K > MAX_K)
    throw std::invalid_argument("search_chain(): Z needs 1 to 128 columns");
  if (Z.n_rows < 2) throw std::invalid_argument("search_chain(): Z needs at least two rows");
  if (int(start.n_elem) != K || int(logprior.n_elem) != K)
    throw std::invalid_argument(
        "search_chain(): start and logprior need one element per column of Z");
  if (steps < 0) throw std::invalid_argument("search_chain(): steps must not be negative");
  if (!Z.is_finite()) throw std::invalid_argument("search_chain(): Z must be finite");
  Mask cur = {0ULL, 0ULL};
  for (int j = 0; j < K; ++j) {
    if (start[uword(j)] != 0.0 && start[uword(j)] != 1.0)
      throw std::invalid_argument("search_chain(): start must hold 0 or 1 per factor");
    if (start[uword(j)] == 1.0) flip(cur, j);
  }
  if (cur[0] == 0ULL && cur[1] == 0ULL)
    throw std::invalid_argument("search_chain(): the starting model needs an x factor");
  if (!logprior.is_finite())
    throw std::invalid_argument("search_chain(): logprior must be finite");

  const Moments s = moments(Z, trfrac, flatprior, diagprior);
  const Fixed f = fixed_matrices(s, diagprior != 0);
  ChainFactors cf(f, K);
  Visited vis;
  double lm0 = NA_REAL;
  const int st0 = cf.start(cur, lm0);
  int c = vis.insert(cur, int(__builtin_popcountll(cur[0]) + __builtin_popcountll(cur[1])), st0,
                     lm0);
  if (vis.status[std::size_t(c)] != OK)
    throw std::invalid_argument("search_chain(): the starting model cannot be evaluated");

  Rcpp::IntegerVector state(steps);
  std::vector<int> xi(static_cast<std::size_t>(K)), wi(static_cast<std::size_t>(K));
  int kx = vis.kx[std::size_t(c)];
  double target = vis.logmarg[std::size_t(c)] + logprior[uword(kx - 1)];
  int done = 0, accepted = 0, rejected_bad = 0;
  bool interrupted = false;
  for (int t = 0; t < steps; ++t) {
    if (t % INTERRUPT_EVERY == 0 && t > 0 && interrupt_pending()) {
      interrupted = true;
      break;
    }
    Mask prop = cur;
    Move mv = ADD;
    int j = -1, in = -1, kp = kx;
    if (propose(cur, K, kx, xi.data(), wi.data(), prop, mv, j, in, kp)) {
      int p = vis.find(prop);
      if (p < 0) {
        double lm = NA_REAL;
        const int st = cf.score(prop, kp, mv, j, in, lm);
        p = vis.insert(prop, kp, st, lm);
      }
      if (vis.status[std::size_t(p)] != OK) {
        ++rejected_bad;
      } else {
        const double tp = vis.logmarg[std::size_t(p)] + logprior[uword(vis.kx[std::size_t(p)] - 1)];
        const double la = tp - target;
        if (la >= 0.0 || std::log(unif_rand()) < la) {
          cf.move(prop, mv, j, in);
          cur = prop;
          c = p;
          kx = vis.kx[std::size_t(p)];
          target = tp;
          ++accepted;
        }
      }
    }
    state[t] = c + 1;
    ++done;
  }

  const std::size_t nv = vis.masks.size();
  const int nwords = (K + 23) / 24;
  Rcpp::IntegerMatrix words(int(nv), nwords);
  Rcpp::NumericVector lm(nv);
  Rcpp::IntegerVector nx(nv), status(nv);
  for (std::size_t i = 0; i < nv; ++i) {
    lm[R_xlen_t(i)] = vis.logmarg[i];
    nx[R_xlen_t(i)] = vis.kx[i];
    status[R_xlen_t(i)] = vis.status[i];
    for (int j = 0; j < K; ++j)
      if (bit(vis.masks[i], j)) words(int(i), j / 24) |= 1 << (j % 24);
  }
  Rcpp::List out;
  out.push_back(words, "words");
  out.push_back(lm, "logmarg");
  out.push_back(nx, "kx");
  out.push_back(status, "status");
  out.push_back(done < steps ? Rcpp::IntegerVector(state.begin(), state.begin() + done)
                             : state,
                "state");
  out.push_back(done, "done");
  out.push_back(accepted, "accepted");
  out.push_back(rejected_bad, "failed");
  out.push_back(interrupted, "interrupted");
  out.push_back(s.ntr, "ntr");
  out.push_back(s.n, "nest");
  return out;
}
