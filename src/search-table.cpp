// The table of the models that a search's chains visited. The chains send
// their models as rows of 24-bit mask words (bit j % 24 of word j / 24: factor
// j an x factor), each piece of a chain its distinct models once and its steps
// as rows of them. Here the pieces are merged into one table of distinct
// models (in the order of first occurrence: chain by chain, piece by piece),
// the steps are counted, the table is put in the order of the posterior
// probabilities, and the indicator series of factors and model sizes are
// summed over steps or over models.
#include "vorlan.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <string>

using namespace arma;

namespace {

// A model's mask words (at most six 24-bit words), two to a 64-bit key.
using Key = std::array<unsigned long long, 3>;

unsigned long long key_hash(const Key& k) {
  unsigned long long z = k[0] ^ (k[1] * 0x9E3779B97F4A7C15ULL) ^ (k[2] * 0xC2B2AE3D27D4EB4FULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;  // splitmix64 finaliser
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Asks the cache for the line at p, which a loop reads a few rounds later.
inline void fetch_ahead(const void* p) {
#if defined(__GNUC__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

// The distinct keys among rows of keys, numbered from 0 in the order they
// were first met; `first` holds the row where each stands first, and a key
// is read there, not copied. Open addressing: a slot holds a key's number + 1
// (low half, 0: empty) and the high half of its hash, so that a probe rarely
// reads a key.
class KeyIndex {
 public:
  KeyIndex(const std::vector<Key>& keys, std::vector<int>& first) : keys_(keys), first_(first) {
    std::size_t cap = 16;
    while (cap < 2 * keys.size()) cap <<= 1;
    slot_.assign(cap, 0ULL);
    first_.reserve(keys.size());
  }
  void prefetch(unsigned long long h) const {
    fetch_ahead(&slot_[std::size_t(h) & (slot_.size() - 1)]);
  }
  // the number of the key of row r, of hash h, which is added if it is new
  int find_or_add(std::size_t r, unsigned long long h) {
    const unsigned long long tag = h & 0xFFFFFFFF00000000ULL;
    const std::size_t mask = slot_.size() - 1;
    for (std::size_t s = std::size_t(h) & mask;; s = (s + 1) & mask) {
      const unsigned long long v = slot_[s];
      if (v == 0ULL) {
        first_.push_back(int(r));
        slot_[s] = tag | (unsigned long long)first_.size();
        return int(first_.size()) - 1;
      }
      const std::size_t j = std::size_t(v & 0xFFFFFFFFULL) - 1;
      if ((v & 0xFFFFFFFF00000000ULL) == tag && keys_[std::size_t(first_[j])] == keys_[r])
        return int(j);
    }
  }

 private:
  const std::vector<Key>& keys_;
  std::vector<int>& first_;
  std::vector<unsigned long long> slot_;
};

// the slots of the rows this far ahead are fetched while a row is placed
const std::size_t prefetch_ahead = 16;

// position of the lowest set bit of v > 0
int lowest_bit(unsigned v) {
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

// Adds v to the indicator sums acc of one model of kx x factors whose 24-bit
// words are w[0], w[stride], ...: column j for x factor j, column k + kx - 1
// for its size.
template <typename Word>
void add_indicators(double* acc, const Word* w, std::size_t stride, int nw, int k, int kx, double v) {
  for (int j = 0; j < nw; ++j)
    for (unsigned bits = unsigned(w[std::size_t(j) * stride]); bits; bits &= bits - 1)
      acc[std::size_t(j * 24 + lowest_bit(bits))] += v;
  acc[std::size_t(k + kx - 1)] += v;
}

// The model of each row of keys (-1 for a row whose keep is 0, when keep is
// given), new models numbered in row order; `first` gets the row where each
// stands first.
std::vector<int> index_rows(const std::vector<Key>& keys, const double* keep,
                            std::vector<int>& first) {
  const std::size_t nr = keys.size();
  std::vector<unsigned long long> hash(nr);
  for (std::size_t r = 0; r < nr; ++r) hash[r] = key_hash(keys[r]);
  std::vector<int> id(nr, -1);
  KeyIndex index(keys, first);
  for (std::size_t r = 0; r < nr; ++r) {
    if (r + prefetch_ahead < nr) index.prefetch(hash[r + prefetch_ahead]);
    if (keep && keep[r] == 0.0) continue;
    id[r] = index.find_or_add(r, hash[r]);
  }
  return id;
}

// Distinct models of each of G groups: a model counts once per group whose
// blocks hold it (id: the model of each stacked row, -1 for none; block b:
// rows row0[b] to row0[b + 1] - 1, of group group[b]).
Rcpp::IntegerVector models_per_group(const std::vector<int>& id, std::size_t nmodels,
                                     const std::vector<std::size_t>& row0, const colvec& group,
                                     int G) {
  Rcpp::IntegerVector models(G);
  std::vector<int> seen(nmodels, 0);
  for (int g = 0; g < G; ++g)
    for (uword b = 0; b < group.n_elem; ++b)
      if (int(group[b]) == g + 1)
        for (std::size_t r = row0[b]; r < row0[b + 1]; ++r)
          if (id[r] >= 0 && seen[std::size_t(id[r])] != g + 1) {
            seen[std::size_t(id[r])] = g + 1;
            ++models[g];
          }
  return models;
}

// One piece of a chain as the search keeps it: its distinct models' words
// (an integer matrix of 1 to 6 columns), their log marginal likelihoods and
// numbers of x factors, and its steps as 1-based rows of those models.
struct PieceView {
  const int* words;
  const double* logmarg;
  const int* kx;
  const int* state;
  std::size_t rows, steps;
  int nw;
  Key key(std::size_t i) const {
    Key k{0ULL, 0ULL, 0ULL};
    for (int w = 0; w < nw; ++w)
      k[std::size_t(w) / 2] |= (unsigned long long)(words[std::size_t(w) * rows + i]) << (24 * (w % 2));
    return k;
  }
};

// The element of a list named `name`; NULL when there is none.
SEXP piece_field(SEXP piece, const char* name) {
  if (TYPEOF(piece) != VECSXP) return R_NilValue;
  SEXP nms = Rf_getAttrib(piece, R_NamesSymbol);
  if (TYPEOF(nms) != STRSXP || XLENGTH(nms) != XLENGTH(piece)) return R_NilValue;
  for (R_xlen_t i = 0; i < XLENGTH(piece); ++i)
    if (std::strcmp(CHAR(STRING_ELT(nms, i)), name) == 0) return VECTOR_ELT(piece, i);
  return R_NilValue;
}

// The pieces of a list, checked: every one a named list with words, logmarg,
// kx and state of matching sizes, words of 24 bits, the same number of words
// in every piece, steps that are rows of their piece.
std::vector<PieceView> piece_views(const Rcpp::List& pieces, const char* who) {
  auto fail = [who](const char* what) {
    throw std::invalid_argument(std::string(who) + "(): " + what);
  };
  std::vector<PieceView> out(std::size_t(pieces.size()));
  for (R_xlen_t p = 0; p < pieces.size(); ++p) {
    SEXP g = pieces[p];
    if (TYPEOF(g) != VECSXP || Rf_isNull(Rf_getAttrib(g, R_NamesSymbol)))
      fail("every piece must be a named list");
    SEXP words = piece_field(g, "words"), lm = piece_field(g, "logmarg"),
         kx = piece_field(g, "kx"), st = piece_field(g, "state");
    if (TYPEOF(words) != INTSXP || !Rf_isMatrix(words) || TYPEOF(lm) != REALSXP ||
        TYPEOF(kx) != INTSXP || TYPEOF(st) != INTSXP)
      fail("a piece needs an integer matrix words, double logmarg and integer kx and state");
    PieceView& v = out[std::size_t(p)];
    v.rows = std::size_t(Rf_nrows(words));
    v.nw = Rf_ncols(words);
    if (v.nw < 1 || v.nw > 6 || (p > 0 && v.nw != out[0].nw))
      fail("the pieces' words need the same number of columns, 1 to 6");
    if (std::size_t(XLENGTH(lm)) != v.rows || std::size_t(XLENGTH(kx)) != v.rows)
      fail("logmarg and kx need one element per row of words");
    v.words = INTEGER(words);
    v.logmarg = REAL(lm);
    v.kx = INTEGER(kx);
    v.state = INTEGER(st);
    v.steps = std::size_t(XLENGTH(st));
    for (std::size_t i = 0; i < v.rows * std::size_t(v.nw); ++i)
      if (v.words[i] < 0 || v.words[i] > 16777215) fail("words must hold 24-bit words");
    for (std::size_t t = 0; t < v.steps; ++t)
      if (v.state[t] < 1 || std::size_t(v.state[t]) > v.rows) fail("state must hold rows of its piece");
  }
  return out;
}

// Posterior probabilities from log marginal likelihoods and log prior
// weights of the model sizes, l = logmarg + logprior[kx]: exp(l - max l) /
// sum, missing values left missing, as R's model_probs() forms them, bit for
// bit (its sum accumulates in long double, in order).
Rcpp::NumericVector model_probs(const Rcpp::NumericVector& logmarg, const Rcpp::IntegerVector& kx,
                                const colvec& logprior) {
  const R_xlen_t n = logmarg.size();
  Rcpp::NumericVector p(n, NA_REAL);
  std::vector<double> l(static_cast<std::size_t>(n));
  double top = R_NegInf;
  bool any = false;
  for (R_xlen_t i = 0; i < n; ++i) {
    l[std::size_t(i)] = logmarg[i] + logprior[uword(kx[i]) - 1];
    if (ISNAN(l[std::size_t(i)])) continue;
    if (!any || l[std::size_t(i)] > top) top = l[std::size_t(i)];
    any = true;
  }
  if (!any || !std::isfinite(top)) return p;
  long double sum = 0.0L;
  for (R_xlen_t i = 0; i < n; ++i)
    if (!ISNAN(l[std::size_t(i)])) {
      l[std::size_t(i)] = std::exp(l[std::size_t(i)] - top);
      sum += l[std::size_t(i)];
    }
  const double s = double(sum);
  for (R_xlen_t i = 0; i < n; ++i)
    if (!ISNAN(l[std::size_t(i)])) p[i] = l[std::size_t(i)] / s;
  return p;
}

// The chain (1 to G) of each piece, checked; returns G.
int piece_groups(const colvec& group, std::size_t npieces, const char* who) {
  if (group.n_elem != npieces)
    throw std::invalid_argument(std::string(who) + "(): group needs one element per piece");
  int G = 0;
  for (uword p = 0; p < group.n_elem; ++p) {
    if (!(group[p] >= 1.0 && group[p] <= double(npieces)) || group[p] != std::floor(group[p]))
      throw std::invalid_argument(std::string(who) +
                                  "(): group must hold whole numbers from 1 to the number of pieces");
    G = std::max(G, int(group[p]));
  }
  return G;
}

}  // namespace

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
        add_indicators(acc.data(), &wr[m * nwords], 1, nwords, k, int(kx[m]), v);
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

  for (uword w = 0; w < nw; ++w)
    for (uword r = 0; r < nr; ++r)
      if (!whole(words.at(r, w), 0.0, 16777215.0))
        throw std::invalid_argument("search_merge(): words must hold 24-bit words");
  for (uword r = 0; r < keep.n_elem; ++r)
    if (keep[r] != 0.0 && keep[r] != 1.0)
      throw std::invalid_argument("search_merge(): keep must hold 0 or 1 per row");

  std::vector<Key> keys(nr, Key{0ULL, 0ULL, 0ULL});
  for (uword r = 0; r < nr; ++r)
    for (uword w = 0; w < nw; ++w) keys[r][w / 2] |= (unsigned long long)(words.at(r, w)) << (24 * (w % 2));
  // id[r]: the model of row r (-1: not kept)
  std::vector<int> first;
  const std::vector<int> id = index_rows(keys, all ? nullptr : keep.memptr(), first);

  Rcpp::IntegerVector out_state(state.n_elem);
  std::vector<std::size_t> row0(nb + 1, 0);
  for (uword b = 0, s0 = 0; b < nb; ++b) {
    row0[b + 1] = row0[b] + std::size_t(sizes[b]);
    const uword m = uword(steps[b]);
    for (uword t = s0; t < s0 + m; ++t) {
      const double v = state[t];
      if (!whole(v, 1.0, double(sizes[b])) || id[row0[b] + std::size_t(v) - 1] < 0)
        throw std::invalid_argument("search_merge(): state must hold kept rows of its block");
      out_state[R_xlen_t(t)] = id[row0[b] + std::size_t(v) - 1] + 1;
    }
    s0 += m;
  }
  const Rcpp::IntegerVector models = models_per_group(id, first.size(), row0, group, ngroup);
  Rcpp::IntegerVector out_first(first.size());
  for (std::size_t i = 0; i < first.size(); ++i) out_first[R_xlen_t(i)] = first[i] + 1;
  Rcpp::List out;
  out.push_back(out_first, "first");
  out.push_back(out_state, "state");
  out.push_back(models, "models");
  return out;
}

// The pieces of the chains (in chain order; group: the chain of each) as one
// table of distinct models in the order of their first occurrence: "first"
// (a model's row in the pieces' rows stacked, 1-based), "kx", "logmarg",
// "prob" (the posterior probabilities over the table under the log prior
// weights `logprior` of the model sizes, see model_probs()), "visits" (its
// steps after the first `burnin` of each chain), "state" (the steps,
// stacked, as rows of the table) and "models" (distinct models of each
// chain).
Rcpp::List search_table(const Rcpp::List& pieces, const colvec& group, int burnin,
                        const colvec& logprior) {
  const std::vector<PieceView> pv = piece_views(pieces, "search_table");
  const int G = piece_groups(group, pv.size(), "search_table");
  if (burnin < 0) throw std::invalid_argument("search_table(): burnin must be 0 or more");
  std::size_t rows = 0, steps = 0;
  for (const PieceView& v : pv) {
    rows += v.rows;
    steps += v.steps;
  }
  if (rows > std::size_t(INT_MAX) || steps > std::size_t(R_XLEN_T_MAX))
    throw std::invalid_argument("search_table(): too many models");

  // the pieces' rows stacked: row0[p] is the first of piece p
  std::vector<std::size_t> row0(pv.size() + 1, 0);
  std::vector<Key> keys;
  keys.reserve(rows);
  for (std::size_t p = 0; p < pv.size(); ++p) {
    row0[p + 1] = row0[p] + pv[p].rows;
    for (std::size_t i = 0; i < pv[p].rows; ++i) keys.push_back(pv[p].key(i));
  }
  // id[r]: the model of stacked row r; at[m]: the stacked row of model m
  std::vector<int> at;
  const std::vector<int> id = index_rows(keys, nullptr, at);

  const std::size_t nm = at.size();
  Rcpp::IntegerVector first(nm), kx(nm), visits(nm);
  Rcpp::NumericVector logmarg(nm);
  // (the models' first rows increase, and so do their pieces)
  for (std::size_t m = 0, p = 0; m < nm; ++m) {
    const std::size_t r = std::size_t(at[m]);
    while (r >= row0[p + 1]) ++p;
    const std::size_t i = r - row0[p];
    first[R_xlen_t(m)] = int(r) + 1;
    kx[R_xlen_t(m)] = pv[p].kx[i];
    logmarg[R_xlen_t(m)] = pv[p].logmarg[i];
    if (kx[R_xlen_t(m)] < 1 || uword(kx[R_xlen_t(m)]) > logprior.n_elem)
      throw std::invalid_argument("search_table(): kx must index logprior");
  }
  Rcpp::NumericVector prob = model_probs(logmarg, kx, logprior);
  Rcpp::IntegerVector state(steps);
  std::vector<double> done(std::size_t(G), 0.0);
  std::size_t s0 = 0;
  for (std::size_t p = 0; p < pv.size(); ++p) {
    const PieceView& v = pv[p];
    const int g = int(group[uword(p)]) - 1;
    for (std::size_t t = 0; t < v.steps; ++t) {
      const int m = id[row0[p] + std::size_t(v.state[t]) - 1];
      state[R_xlen_t(s0 + t)] = m + 1;
      if (done[std::size_t(g)]++ >= double(burnin)) ++visits[m];
    }
    s0 += v.steps;
  }
  const Rcpp::IntegerVector models = models_per_group(id, nm, row0, group, G);
  Rcpp::List out;
  out.push_back(first, "first");
  out.push_back(kx, "kx");
  out.push_back(logmarg, "logmarg");
  out.push_back(prob, "prob");
  out.push_back(visits, "visits");
  out.push_back(state, "state");
  out.push_back(models, "models");
  return out;
}

// The table of search_table() ("first", "state") put in the order "order" (a
// permutation of its models, 1-based, most probable first), with the models'
// "kx" and probabilities "prob" in that order: the models' words in that
// order ("masks"), each chain's steps as rows of it ("trace") and the sums
// of prob times the indicators of the models of positive probability
// ("visited": x factor j, then the model of m x factors, summed in that
// order as search_sums() sums them).
Rcpp::List search_ranked(const Rcpp::List& pieces, const Rcpp::List& table, const colvec& group,
                         int k) {
  const std::vector<PieceView> pv = piece_views(pieces, "search_ranked");
  const int G = piece_groups(group, pv.size(), "search_ranked");
  auto fail = [](const char* what) { throw std::invalid_argument(std::string("search_ranked(): ") + what); };
  if (k < 1 || k > 128) fail("k must be from 1 to 128");
  const int nw = pv.empty() ? (k + 23) / 24 : pv[0].nw;
  if (nw != (k + 23) / 24) fail("the words do not describe models of k factors");
  SEXP first_ = piece_field(table, "first"), kx_ = piece_field(table, "kx"),
       prob_ = piece_field(table, "prob"), state_ = piece_field(table, "state"),
       order_ = piece_field(table, "order");
  if (TYPEOF(first_) != INTSXP || TYPEOF(kx_) != INTSXP || TYPEOF(prob_) != REALSXP ||
      TYPEOF(state_) != INTSXP || TYPEOF(order_) != INTSXP)
    fail("table needs integer first, kx, state and order and double prob");
  const std::size_t nm = std::size_t(XLENGTH(first_));
  if (std::size_t(XLENGTH(kx_)) != nm || std::size_t(XLENGTH(prob_)) != nm ||
      std::size_t(XLENGTH(order_)) != nm)
    fail("first, kx, prob and order need one element per model");
  const int *first = INTEGER(first_), *kx = INTEGER(kx_), *state = INTEGER(state_),
            *order = INTEGER(order_);
  const double* prob = REAL(prob_);

  std::vector<std::size_t> row0(pv.size() + 1, 0);
  std::size_t steps = 0;
  for (std::size_t p = 0; p < pv.size(); ++p) {
    row0[p + 1] = row0[p] + pv[p].rows;
    steps += pv[p].steps;
  }
  if (std::size_t(XLENGTH(state_)) != steps) fail("state needs one element per step of the pieces");
  // rank[m]: the position of model m in the order; each model once
  std::vector<int> rank(nm, 0);
  for (std::size_t i = 0; i < nm; ++i) {
    if (order[i] < 1 || std::size_t(order[i]) > nm || rank[std::size_t(order[i]) - 1])
      fail("order must be a permutation of the models");
    rank[std::size_t(order[i]) - 1] = int(i) + 1;
  }
  // the words of each model, model by model (the pieces' rows read in the
  // order of the models' first rows), checked against k
  for (std::size_t i = 0; i < nm; ++i)
    if (kx[i] < 1 || kx[i] > k) fail("kx must be from 1 to k");
  std::vector<int> wm(nm * std::size_t(nw));
  for (std::size_t m = 0, p = 0; m < nm; ++m) {
    if (first[m] < 1 || std::size_t(first[m]) > row0.back()) fail("first must hold rows of the pieces");
    const std::size_t r = std::size_t(first[m]) - 1;
    if (r < row0[p] || r >= row0[p + 1])
      p = std::size_t(std::upper_bound(row0.begin(), row0.end(), r) - row0.begin()) - 1;
    for (int w = 0; w < nw; ++w) {
      const int v = pv[p].words[std::size_t(w) * pv[p].rows + (r - row0[p])];
      if (v >= (1 << std::min(24, k - 24 * w))) fail("words must hold the bits of k factors");
      wm[m * std::size_t(nw) + std::size_t(w)] = v;
    }
  }
  // one model's words are one line of wm, fetched a few models ahead
  Rcpp::IntegerMatrix masks(int(nm), nw);
  for (std::size_t i = 0; i < nm; ++i) {
    if (i + prefetch_ahead < nm)
      fetch_ahead(&wm[(std::size_t(order[i + prefetch_ahead]) - 1) * std::size_t(nw)]);
    const int* src = &wm[(std::size_t(order[i]) - 1) * std::size_t(nw)];
    for (int w = 0; w < nw; ++w) masks[R_xlen_t(w) * R_xlen_t(nm) + R_xlen_t(i)] = src[w];
  }
  // each chain's steps, its pieces in their order
  std::vector<std::size_t> per(std::size_t(G), 0);
  for (std::size_t p = 0; p < pv.size(); ++p) per[std::size_t(group[uword(p)]) - 1] += pv[p].steps;
  Rcpp::List trace(G);
  std::vector<int*> to(static_cast<std::size_t>(G));
  for (int g = 0; g < G; ++g) {
    trace[g] = Rcpp::IntegerVector(per[std::size_t(g)]);
    to[std::size_t(g)] = INTEGER(VECTOR_ELT(trace, g));
  }
  std::size_t s0 = 0;
  for (std::size_t p = 0; p < pv.size(); ++p) {
    int*& dst = to[std::size_t(group[uword(p)]) - 1];
    for (std::size_t t = 0; t < pv[p].steps; ++t) {
      const int s = state[s0 + t];
      if (s < 1 || std::size_t(s) > nm) fail("state must hold rows of the table");
      *dst++ = rank[std::size_t(s) - 1];
    }
    s0 += pv[p].steps;
  }
  // the models of positive probability come first in the order
  std::size_t nz = 0;
  for (std::size_t i = 0; i < nm; ++i) nz += prob[i] > 0.0;
  // (read in the order of the table: the pieces' rows would be read at random)
  std::vector<double> acc(std::size_t(2 * k), 0.0);
  const int* ranked = INTEGER(masks);
  for (std::size_t i = 0; i < nz; ++i) add_indicators(acc.data(), ranked + i, nm, nw, k, kx[i], prob[i]);
  Rcpp::List out;
  out.push_back(masks, "masks");
  out.push_back(trace, "trace");
  out.push_back(Rcpp::NumericVector(acc.begin(), acc.end()), "visited");
  return out;
}
