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

// position of the lowest set bit of v > 0
inline int lowest_bit(unsigned v) {
#if defined(__GNUC__)
  return __builtin_ctz(v);
#else
  int j = 0;
  while (!(v & 1u)) {
    v >>= 1;
    ++j;
  }
  return j;
#endif
}

// Sums of the indicator series of a search: for each chain, each step adds
// its weight to column j (j < k) when factor j is an x factor of the step's
// model and to column k + kx - 1 for its kx x factors. Sums are kept over all
// steps of a chain ("total") and over its consecutive batches of `size` steps
// ("batch", the chains' batches stacked, a chain's last batch shorter when
// size does not divide its length; "batches": their number per chain).
Rcpp::List search_sums(const colvec& trace, const colvec& lengths, const colvec& weight,
                       const mat& words, const colvec& kx, int k, int size) {
  const int nwords = (k >= 1 && k <= 128) ? (k + 23) / 24 : 0;
  if (!nwords || int(words.n_cols) != nwords || kx.n_elem != words.n_rows)
    throw std::invalid_argument("search_sums(): words and kx do not describe models of k factors");
  if (size < 1) throw std::invalid_argument("search_sums(): size must be at least 1");
  const uword nc = lengths.n_elem, nmod = words.n_rows, Q = uword(2 * k);
  double steps = 0.0;
  std::vector<uword> nb(nc);
  uword rows = 0;
  for (uword c = 0; c < nc; ++c) {
    if (!(lengths[c] >= 0.0) || lengths[c] != std::floor(lengths[c]))
      throw std::invalid_argument("search_sums(): lengths must be whole numbers");
    steps += lengths[c];
    nb[c] = (uword(lengths[c]) + uword(size) - 1) / uword(size);
    rows += nb[c];
  }
  if (steps != double(trace.n_elem) || weight.n_elem != trace.n_elem)
    throw std::invalid_argument(
        "search_sums(): lengths must add up to the length of trace, and weight match it");
  for (uword i = 0; i < trace.n_elem; ++i)
    if (!(trace[i] >= 1.0 && trace[i] <= double(nmod)))
      throw std::invalid_argument("search_sums(): trace must hold rows of words");
  for (uword m = 0; m < nmod; ++m)
    if (!(kx[m] >= 1.0 && kx[m] <= double(k)))
      throw std::invalid_argument("search_sums(): kx must be from 1 to k");

  mat total(nc, Q, fill::zeros), batch(rows, Q, fill::zeros);
  // the models' words row by row, so that a step reads one line
  std::vector<unsigned> wr(std::size_t(nmod) * nwords);
  for (int w = 0; w < nwords; ++w) {
    // bits of factors k and beyond would land among the size columns
    const double top = std::ldexp(1.0, std::min(24, k - 24 * w));
    for (uword m = 0; m < nmod; ++m) {
      const double v = words.at(m, uword(w));
      if (!(v >= 0.0 && v < top) || v != std::floor(v))
        throw std::invalid_argument("search_sums(): words must hold the bits of k factors");
      wr[m * nwords + w] = unsigned(v);
    }
  }
  // the sums of the batch in progress, added to the chain's total when it closes
  std::vector<double> acc(Q);
  uword off = 0, row = 0;
  for (uword c = 0; c < nc; ++c) {
    const uword n = uword(lengths[c]);
    for (uword t0 = 0; t0 < n; t0 += uword(size), ++row) {
      std::fill(acc.begin(), acc.end(), 0.0);
      const uword t1 = std::min(n, t0 + uword(size));
      for (uword t = t0; t < t1; ++t) {
        const uword m = uword(trace[off + t]) - 1;
        const double v = weight[off + t];
        for (int w = 0; w < nwords; ++w)
          for (unsigned bits = wr[m * nwords + w]; bits; bits &= bits - 1)
            acc[uword(w * 24 + lowest_bit(bits))] += v;
        acc[uword(k) + uword(kx[m]) - 1] += v;
      }
      for (uword j = 0; j < Q; ++j) {
        batch.at(row, j) = acc[j];
        total.at(c, j) += acc[j];
      }
    }
    off += n;
  }
  Rcpp::List out;
  out.push_back(total, "total");
  out.push_back(batch, "batch");
  out.push_back(Rcpp::NumericVector(nb.begin(), nb.end()), "batches");
  return out;
}

// The models of several blocks (the pieces of the chains) as one table: each
// distinct model once, in the order of its first occurrence, and every step
// of the blocks as a row of that table. words: the blocks' models stacked
// (block b holds sizes[b] rows of 24-bit words, as search_chain gives them);
// keep: 0 for a row that is no model of the table (one never a state), or
// empty when every row is one;
// state: the blocks' steps stacked (block b holds steps[b] rows of its own
// models, 1-based); group: the group (chain) of each block, 1 to G. Returns
// "first" (the stacked row of each distinct model), "state" (the steps as
// rows of the table) and "models" (distinct kept models of each group).
Rcpp::List search_merge(const mat& words, const colvec& keep, const colvec& sizes,
                        const colvec& state, const colvec& steps, const colvec& group) {
  const uword nr = words.n_rows, nw = words.n_cols, nb = sizes.n_elem;
  if (nw < 1 || nw > 6)
    throw std::invalid_argument("search_merge(): words need 1 to 6 columns");
  const bool all = keep.n_elem == 0;
  if (!all && keep.n_elem != nr)
    throw std::invalid_argument("search_merge(): keep needs one element per row of words, or none");
  if (steps.n_elem != nb || group.n_elem != nb)
    throw std::invalid_argument("search_merge(): sizes, steps and group need one element per block");
  auto whole = [](double v, double lo, double hi) { return v >= lo && v <= hi && v == std::floor(v); };
  double rows = 0.0, total = 0.0;
  int ngroup = 0;
  for (uword b = 0; b < nb; ++b) {
    if (!whole(sizes[b], 0.0, double(nr)) || !whole(steps[b], 0.0, double(state.n_elem)))
      throw std::invalid_argument("search_merge(): sizes and steps must be whole numbers");
    if (!whole(group[b], 1.0, double(nb)))
      throw std::invalid_argument("search_merge(): group must hold whole numbers from 1 to the number of blocks");
    rows += sizes[b];
    total += steps[b];
    ngroup = std::max(ngroup, int(group[b]));
  }
  if (rows != double(nr) || total != double(state.n_elem))
    throw std::invalid_argument(
        "search_merge(): sizes must add up to the rows of words and steps to the length of state");

  // the words of a row packed two to a 64-bit key
  using Key = std::array<unsigned long long, 3>;
  auto key_of = [&](uword r) {
    Key k{0ULL, 0ULL, 0ULL};
    for (uword w = 0; w < nw; ++w)
      k[w / 2] |= (unsigned long long)(words.at(r, w)) << (24 * (w % 2));
    return k;
  };
  for (uword w = 0; w < nw; ++w)
    for (uword r = 0; r < nr; ++r)
      if (!whole(words.at(r, w), 0.0, 16777215.0))
        throw std::invalid_argument("search_merge(): words must hold 24-bit words");
  for (uword r = 0; r < keep.n_elem; ++r)
    if (keep[r] != 0.0 && keep[r] != 1.0)
      throw std::invalid_argument("search_merge(): keep must hold 0 or 1 per row");

  // open addressing; a slot holds a model's number + 1 (low half, 0: empty)
  // and the high half of its hash, so that a probe rarely reads a model's
  // words; id[r]: the model of row r (-1: not kept)
  std::size_t cap = 16;
  while (cap < 2 * std::size_t(nr)) cap <<= 1;
  std::vector<unsigned long long> slot(cap, 0ULL);
  std::vector<int> id(nr, -1), first;
  first.reserve(nr);
  std::vector<unsigned long long> hash(nr);
  for (uword r = 0; r < nr; ++r) {
    const Key k = key_of(r);
    unsigned long long z = k[0] ^ (k[1] * 0x9E3779B97F4A7C15ULL) ^ (k[2] * 0xC2B2AE3D27D4EB4FULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;  // splitmix64 finaliser
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    hash[r] = z ^ (z >> 31);
  }
  // the slots of the rows a few ahead are fetched while this one is placed
  const uword ahead = 16;
  for (uword r = 0; r < nr; ++r) {
#if defined(__GNUC__)
    if (r + ahead < nr) __builtin_prefetch(&slot[std::size_t(hash[r + ahead]) & (cap - 1)]);
#endif
    if (!all && keep[r] == 0.0) continue;
    const Key k = key_of(r);
    const unsigned long long z = hash[r];
    const unsigned long long tag = z & 0xFFFFFFFF00000000ULL;
    std::size_t h = std::size_t(z) & (cap - 1);
    for (;; h = (h + 1) & (cap - 1)) {
      const unsigned long long v = slot[h];
      if (v == 0ULL) {
        first.push_back(int(r));
        slot[h] = tag | (unsigned long long)(first.size());
        id[r] = int(first.size()) - 1;
        break;
      }
      const int j = int(v & 0xFFFFFFFFULL) - 1;
      if ((v & 0xFFFFFFFF00000000ULL) == tag && key_of(uword(first[std::size_t(j)])) == k) {
        id[r] = j;
        break;
      }
    }
  }

  Rcpp::IntegerVector out_state(state.n_elem), models(ngroup);
  std::vector<int> seen(first.size(), 0);
  std::vector<std::vector<uword>> of_group(static_cast<std::size_t>(ngroup));
  uword r0 = 0, s0 = 0;
  std::vector<uword> row0(nb);
  for (uword b = 0; b < nb; ++b) {
    row0[b] = r0;
    const uword n = uword(sizes[b]), m = uword(steps[b]);
    for (uword t = s0; t < s0 + m; ++t) {
      const double v = state[t];
      if (!whole(v, 1.0, double(n)) || id[r0 + uword(v) - 1] < 0)
        throw std::invalid_argument("search_merge(): state must hold kept rows of its block");
      out_state[R_xlen_t(t)] = id[r0 + uword(v) - 1] + 1;
    }
    of_group[std::size_t(group[b]) - 1].push_back(b);
    r0 += n;
    s0 += m;
  }
  // distinct models of each group: a model counts once per group that meets it
  for (int g = 0; g < ngroup; ++g)
    for (uword b : of_group[std::size_t(g)])
      for (uword r = row0[b]; r < row0[b] + uword(sizes[b]); ++r)
        if (id[r] >= 0 && seen[std::size_t(id[r])] != g + 1) {
          seen[std::size_t(id[r])] = g + 1;
          ++models[g];
        }
  Rcpp::IntegerVector out_first(first.size());
  for (std::size_t i = 0; i < first.size(); ++i) out_first[R_xlen_t(i)] = first[i] + 1;
  Rcpp::List out;
  out.push_back(out_first, "first");
  out.push_back(out_state, "state");
  out.push_back(models, "models");
  return out;
}
