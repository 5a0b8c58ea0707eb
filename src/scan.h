// The Gaussian scan engine: moments shared by all splits of the same factors
// and the log marginal likelihood of one split from them by the full algebra
// and the finite-difference curvature. The scans, the search and the
// evaluation through time score their splits with splitscore.h, which builds
// on these.
#ifndef VORLAN_SCAN_H
#define VORLAN_SCAN_H

#include "vorlan.h"

namespace vlscan {

constexpr double LOG2PI = 1.8378770664093453;
constexpr double LOG2 = 0.6931471805599453;

// Reasons a model cannot be evaluated (0: evaluated).
enum Status {
  OK = 0,
  TRAIN_X = 1,     // training covariance (or prior scale) of the x factors singular
  CURVATURE = 2,   // the curvature gives no positive kappa
  PRIOR_W = 3,     // prior scale of the w factors given x singular
  EST_X = 4,       // estimation covariance of the x factors singular
  COLLINEAR = 5,   // cross products of the x factors singular
  RESID_W = 6,     // residual covariance of the w factors given x singular
  POSTERIOR = 7,   // a posterior scale matrix not positive definite
  BAD_XSET = 8     // x positions not increasing whole numbers in 1..K
};

// What all models of the scan share.
struct Moments {
  int K = 0, ntr = 0, n = 0, flatprior = 0;
  double trratio = 0.0, rho0 = 0.0;
  double wsum = 0.0;       // sum tau_t of rows weighted by weight_rows(); 0: unweighted (weight n)
  double tscale = 1.0;     // training covariance multiplier of the prior scale: (nu - 2) / nu for Student-t
  arma::colvec mtr, mest;  // training and estimation means of all factors
  arma::mat Ctr, Cest;     // centred scatter matrices about those means
  arma::mat M;             // raw cross products of the estimation rows
  arma::mat Q;             // prior scale of the joint covariance, 5 Sigtr (zeros: flat prior)
  arma::mat Qtr;           // the same, kept for the singularity check of its x block
  // per kx: diwish constants of the four inverse-Wishart ordinates
  std::vector<double> c_pdfomx, c_prioromx, c_pdfomwx, c_prioromwx;
};

// Work arrays of the largest model, allocated once per scan.
struct Work {
  std::vector<double> a, b, c, d, e, f, g, h, u, v, y, t, p1, p2, w, vec1, vec2, vec3;
  std::vector<int> xi, wi;
  explicit Work(int K) {
    const std::size_t KK = std::size_t(K) * K;
    for (auto* x : {&a, &b, &c, &d, &e, &f, &g, &h, &u, &v, &y, &t, &p1, &p2, &w})
      x->assign(KK, 0.0);
    vec1.assign(K, 0.0);
    vec2.assign(K, 0.0);
    vec3.assign(K, 0.0);
    xi.assign(K, 0);
    wi.assign(K, 0);
  }
};

// The terms of the x factors' location and likelihood: the log likelihood at
// the estimates, the prior and posterior ordinates of lam at lamhat (ld1 =
// log det S1, q1 = d' S1^-1 d, prec0 = 1 / kappa) and n + prec0.
struct LocationTerms {
  double loglikx, priorlam, pdflam, np;
};
LocationTerms location_terms(double n, double wsum, int kx, double ld1, double kappa,
                             double prec0, double q1);
// The same with log kappa and log(wsum + prec0) given (a scan takes them once
// per number of x factors).
LocationTerms location_terms(double n, double wsum, int kx, double ld1, double kappa,
                             double prec0, double q1, double logkappa, double lognp);

// Matrix-normal log density of a kx x kw point with row precision of log
// determinant ldrow and column precision S2^-1 (log det S2 = ld2), given the
// trace term tr = tr(S2^-1 D' Row D) of the deviation D.
double matn_ordinate(double tr, int kx, int kw, double ld2, double ldrow);

// kappa of the location prior by Richardson-extrapolated finite differences
// of the concentrated likelihood of the training x rows.
int location_kappa(const double* Cinv, const double* Cdiag, const double* lam0, int kx, int ntr,
                   int kw, double trratio, double* H, double* W, double* h0, double* Hd,
                   double& kappa);

Moments moments(const arma::mat& Z, double trfrac, int flatprior, int diagprior);

// The Student-t model given its latent precisions tau_t: row t of the
// estimation rows Zest (n x K) counts tau_t times in mest, Cest, M and wsum
// (n stays the number of rows), so that every log marginal likelihood below
// is that of the split given tau, up to the factor prod tau_t^(K / 2) common
// to all splits.
void weight_rows(Moments& s, const arma::mat& Zest, const arma::colvec& tau);

// The weight of the estimation rows: sum tau_t, or n when they are unweighted.
inline double row_weight(const Moments& s) { return s.wsum > 0.0 ? s.wsum : double(s.n); }

// The prior of the Student-t model of nu degrees of freedom from that of
// moments() (training prior): its scale times (nu - 2) / nu.
Moments student_prior(const Moments& gauss, double nu);

// Per factor, a bound on the products ntr h^2 (Cx^-1)_ii of the finite
// differences of location_kappa over all x sets that hold it: where all of a
// model's are small, the differences reach the closed form of the curvature
// (see closed_form_kappa) up to rounding.
std::vector<double> step_ratios(const Moments& s);

// The log marginal likelihood of the model with x factors xi (kx, increasing)
// and w factors wi (K - kx, increasing); returns a Status.
int model_logmarg(const Moments& s, const int* xi, int kx, const int* wi, Work& w,
                  double& logmarg);

// The two rules for kappa of the location prior: the finite-difference
// curvature of model_logmarg and its closed form trratio / (ntr - kw) (equal
// up to rounding); each checks the training x block (TRAIN_X), the closed
// form only with check_train (needed under the diagonal prior scale, whose
// x block does not show a singular training block).
int curvature_kappa(const Moments& s, const int* xi, int kx, Work& w, double& kappa);
int closed_form_kappa(const Moments& s, const int* xi, int kx, Work& w, double& kappa,
                      bool check_train = true);

// model_logmarg after its kappa; trace_identity: the trace of the
// posterior ordinate of Gamp from those of the prior ordinates (one matrix
// product fewer, the same value up to rounding) under the training prior.
int logmarg_given_kappa(const Moments& s, const int* xi, int kx, const int* wi, double kappa,
                        Work& w, double& logmarg, bool trace_identity = false);

// The log marginal likelihood under the closed-form kappa and the short trace
// of the Gamp ordinate (within about 1e-10 of model_logmarg, with the work of
// the finite differences saved): the engine's rule where the Schur
// complements of splitscore.h do not apply. diagprior: the training prior
// scale is diagonal.
int model_logmarg_closed(const Moments& s, const int* xi, int kx, const int* wi, Work& w,
                         bool diagprior, double& logmarg);

// Log determinants of the raw estimation cross products M, the prior scale Q
// and M + Q, factored once per chain; ok: all three positive definite under
// the training prior, no column a combination of the others up to 1e-8 of
// its variance (otherwise the engine keeps the full algebra).
struct SchurDets {
  bool ok = false, diagprior = false;
  double ldM = 0.0, ldQ = 0.0, ldMQ = 0.0;
  double ldscale = 0.0;  // log(5 / (ntr - 1)), Qtr = 5 Ctr / (ntr - 1)
};
SchurDets schur_dets(const Moments& s, bool diagprior);

}  // namespace vlscan

#endif
