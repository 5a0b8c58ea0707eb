// The score of a split under the training prior: the log marginal likelihood
// of a model from the x blocks of three fixed K x K matrices (the training
// scatter, the estimation scatter and its sum with the prior scale) and two
// fixed vectors. The w-block terms are Schur complements of the whole
// matrices, and kappa of the location prior is trratio / (ntr - kw), the
// curvature's closed form. The x-block Cholesky factors of a split move to a
// neighbouring split (one factor added, dropped or swapped) by rank-one
// changes, so that a chain or a Gray-code walk over the splits pays O(kx^2)
// a model, not a factorisation.
//
// The fixed matrices come from the moments of the rows (moments() in
// scan.cpp, or any weighted rows put into a Moments) by fixed_matrices(): a
// caller that reweights the rows puts the new moments into the same Moments,
// calls update_fixed() and resets its factors.
#ifndef VORLAN_SPLITSCORE_H
#define VORLAN_SPLITSCORE_H

#include "scan.h"

namespace vlscan {

// What every split of the same moments shares.
struct Fixed {
  const Moments* s = nullptr;
  SchurDets d;          // log det of M, Q, M + Q; d.ok: the rank-one scoring applies
  arma::mat G;          // Cest + Q
  arma::mat V;          // K x 2: d = mest - mtr and mest
  arma::colvec logq;    // log diag(Qtr), for the diagonal prior scale
  // per factor: 1 when its finite-difference steps are too large for the
  // closed-form kappa (step_ratios() above CLOSED_MAX); a model holding one
  // takes kappa from the finite differences
  std::vector<int> fd;
  // log n, and per number of x factors kx the closed-form kappa (NaN where
  // it fails) with log kappa and log(wsum + 1 / kappa), which the score of
  // a split under that kappa takes
  double logn = 0.0;
  std::vector<double> kappa0, logkappa0, lognp0;
};
// The four-level Richardson extrapolation of log1p(x) / x reaches its limit
// within 3e-10 (relative) at x = 0.05, 4e-9 at 0.1 and 2e-6 at 0.5.
constexpr double CLOSED_MAX = 0.05;
Fixed fixed_matrices(const Moments& s, bool diagprior);
// The same after the moments changed in place (reweighted rows, a moved
// window): the matrices keep their memory, so factors bound to them stay
// bound; reset those factors afterwards.
// training: whether the training moments moved too (the finite-difference
// flags follow them); the Student-t search reweights only estimation rows.
void update_fixed(Fixed& f, bool training = true);

// log det of an x block and the quadratic forms v_r' A_xx^-1 v_r of the
// fixed vectors
struct Terms {
  double ld = 0.0, q[2] = {0.0, 0.0};
};

// The Cholesky factor L of the x block of a fixed symmetric K x K matrix A,
// in the order its factors entered (row i: factor idx[i]; row-major with
// leading dimension K, so that rows are appended and solves are dot
// products), with z_r = L^-1 v_r[x]. A neighbour's terms come from solves
// with L, without changing it; a move changes L by a bordering (add) or by
// Givens rotations of the rows after the dropped one (drop). The neighbour
// functions return false when the change is ill-conditioned (the added
// factor's residual variance, or the dropped one's, below REL_TOL of its
// variance): the caller then factors that split afresh.
class BlockFactor {
 public:
  static constexpr double REL_TOL = 1e-8;
  void bind(const arma::mat& A, const double* V, int nv);
  bool reset(const int* xi, int kx);  // factor afresh; false if not positive definite
  int order() const { return k_; }
  const Terms& terms() const { return t_; }
  bool has(int j) const { return row_[j] >= 0; }
  bool with_added(int j, Terms& t);
  bool without(int f, Terms& t);
  bool swapped(int out, int in, Terms& t);
  bool add(int j);   // false (unchanged) when ill-conditioned
  void drop(int f);

 private:
  const double* A_ = nullptr;
  const double* V_ = nullptr;
  int K_ = 0, nv_ = 0, k_ = 0;
  std::vector<double> L_, z_, lg_, l_, u_, e_;
  std::vector<int> idx_, row_;
  Terms t_;
  bool border(int j, double& d2);  // l = L^-1 A[x, j], e_r; d2: the new pivot squared
  double inverse_row(int p);  // u = L^-1 e_p; returns u'u
  void refresh_terms();
};

// The three x-block factors of one split and its log marginal likelihood.
class SplitFactors {
 public:
  explicit SplitFactors(const Fixed& f);
  // factor the split with x factors xi afresh and set its kappa; the status
  // of the first failure (TRAIN_X, CURVATURE, EST_X, POSTERIOR) or OK
  int reset(const int* xi, int kx, Work& w);
  // kappa of the current split (xi: its x factors), after a move
  int set_kappa(const int* xi, Work& w);
  int order() const { return kx_; }
  bool has(int j) const { return S_.has(j); }
  // the current split's score; a neighbour's score under the closed-form
  // kappa (false: ill-conditioned, or a factor needs the finite differences:
  // score it afresh); the moves (add false: ill-conditioned, unchanged)
  int score(double& lm) const;
  bool score_add(int j, int& st, double& lm);
  bool score_drop(int j, int& st, double& lm);
  bool score_swap(int out, int in, int& st, double& lm);
  bool add(int j);
  void drop(int j);

 private:
  const Fixed& f_;
  BlockFactor T_, S_, G_;
  int kx_ = 0, nfd_ = 0;  // x factors; of them, those with fd set
  double ldq_ = 0.0;      // sum of log diag(Qtr) over the x factors
  double kappa_ = 0.0;
};

// The log marginal likelihood of a split of kx x factors from its kappa,
// log det Qx0 and the terms of its estimation-scatter and G blocks.
double split_logmarg(const Fixed& f, int kx, double kappa, double ldQx, const Terms& S,
                     const Terms& G);

// The engine's score of one split, factored afresh: the rank-one rule's
// arithmetic where the Schur complements apply, otherwise the full algebra
// (flat prior, or singular whole matrices); kappa in closed form unless a
// factor's finite-difference steps are too large for it.
// scratch: factors of this Fixed, overwritten.
int score_split(const Fixed& f, SplitFactors& scratch, const int* xi, int kx, const int* wi,
                Work& w, double& logmarg);

}  // namespace vlscan

#endif
