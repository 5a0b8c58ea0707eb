// Shared declarations of the vorlan numerical library.
//
// Matrices are Armadillo's dense column-major double matrices. Functions take
// their inputs by value or by const reference (never modified) and hand
// secondary results back through non-const reference arguments. Every failure
// is a C++ exception carrying its message; the call frame in init.cpp turns it
// into an R error condition.
#ifndef VORLAN_H
#define VORLAN_H

#include <RcppArmadillo.h>

typedef arma::mat mat;
typedef arma::colvec colvec;
typedef arma::rowvec rowvec;

namespace vl {
// fixed counts of the Student-t forms (R/checks.R holds the same counts)
constexpr int FIRST_PASS_SWEEPS = 5000;  // kept sweeps of the first sampler pass
constexpr int PRIOR_DRAWS = 5000;        // draws from the training-sample prior
constexpr int NSE_LAGS = 20;             // lags of the numerical standard error

constexpr double LOG2PI = 1.8378770664093453;
constexpr double LOGPI = 1.1447298858494002;
constexpr double LOG2 = 0.6931471805599453;
}  // namespace vl

// Armadillo's failure for a size beyond its limit (32-bit words); counts from
// R that would ask for such a size, or wrap to one, fail with it before any
// allocation.
[[noreturn]] inline void size_too_large_() {
  throw std::logic_error(
      "Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD");
}

// A count from R used as a matrix dimension, taken in 64 bits so that a sum of
// counts cannot overflow. A negative count (an NA arrives as INT_MIN) would
// wrap to a dimension near 2^32: it fails as a size beyond the limit.
inline arma::uword dim_(long long n) {
  if (n < 0 || n > 4294967295LL) size_too_large_();
  return arma::uword(n);
}

// The last index of a block of n rows from row `first`, formed in 64 bits; a
// block that does not fit gives an index beyond any matrix (Armadillo then
// reports the bounds failure).
inline arma::uword last_(long long first, long long n) {
  const long long i = first + n - 1;
  return (i < 0 || i > 4294967294LL) ? arma::uword(4294967295U) : arma::uword(i);
}

// A count of factors from R must equal the columns of the data matrix it
// describes, and there must be at least one such column.
void check_factors_(int n, const mat& data, const char* who, const char* name,
                    const char* data_name);

// Armadillo's size-mismatch failure, for loops that fuse its operations
[[noreturn]] void size_mismatch_(const char* op, arma::uword ar, arma::uword ac, arma::uword br,
                                 arma::uword bc);

// Ctrl-C: called at the head of every sweep of a long loop; every `Every`
// sweeps (128 by default; a power of two) a pending user interrupt is looked
// for (under R_ToplevelExec, so R cannot jump over C++ frames) and, if there
// is one, thrown as Rcpp's interrupt exception. It unwinds the routine,
// releasing all its memory, to the call frame, which raises R's interrupt
// condition.
template <unsigned long long Every = 128>
inline void interrupt_point(unsigned long long sweep) {
  static_assert((Every & (Every - 1)) == 0, "the period is a power of two");
  if ((sweep & (Every - 1)) == 0) Rcpp::checkUserInterrupt();
}

// length k(k+1)/2 of the vech vector of a k x k matrix, formed in 64 bits
inline arma::uword nvech_len(unsigned long long k) {
  const unsigned long long n = k * (k + 1ULL) / 2ULL;
  if (n > 4294967295ULL) size_too_large_();
  return arma::uword(n);
}
inline arma::uword nvech(int k) { return nvech_len(dim_(k)); }

// ---------------------------------------------------------------- utils.cpp
// shape helpers and the vech layout
colvec vech_(const mat& X);
mat xpnd(const colvec& v);
mat sqrtmat(const mat& X);
mat symmetrise(const mat& X);
double lndet(const mat& X);
mat cbind_(const mat& A, const mat& B);
mat rbind_(const mat& A, const mat& B);
mat ones_(int r, int c);
mat repcol_(const colvec& x, int n);
colvec meanc_(const mat& X);
colvec medianc_(const mat& X);
mat blockdiagsq_(const mat& A, const mat& B);
mat blockdiagsq_(const mat& A, const mat& B, const mat& C, int k, int j, int m);
colvec rowwise_(const mat& G);
mat unrowwise_(const colvec& g, int kx, int kw);

#include "dense.h"

// least squares
mat BpLS(const mat& Y, const mat& X);
mat SigmainvLS(const mat& Y, const mat& X, const mat& B);

// Monte Carlo summaries
double pdfavg_(const rowvec& v, rowvec& e);
double margnse_(const mat& M, int L);

// curvature of the concentrated likelihood
double logmargc(const mat& lam, const mat& xdat, int dfadj);
mat hessianp(const mat& lam, const mat& xdat, int dfadj);
mat negHinv(const mat& lam, const mat& xdat, int dfadj);
typedef double (*objective2)(mat, mat);
void hessp_(mat& H, objective2 f, mat x, mat y);

// -------------------------------------------------------- distributions.cpp
// generators: the only code that calls R's random number generator
double rndn_();
colvec rndn_(int n);
mat rndn_(int r, int c);
double rndu_();
double rchisqs(double df);
colvec rndc_(int n, double df);
colvec rmvn0_(const mat& R, int n);
colvec rmvn0(const mat& P);
colvec rndmvn1_(const colvec& mu, const mat& P);
mat rmatn_(const mat& M, const mat& A, const mat& B, int r, int c);
void bartlett_(double v, arma::uword p, double* Z);
mat wishart_(const mat& Z, const mat& S);
mat rwish(double v, const mat& S);
mat riwish(double v, const mat& S);
mat riwish_(double v, const mat& S, mat& W);

// The inverse-Wishart draws IW(v, S) of a fixed scale S as riwish_(v, S, W),
// after a first draw by riwish_: S^-1 and its factor C = chol(S^-1) are formed
// once (iwfixed_), by the library. A draw W = C'(Z Z')C is U'U with U = Z'C
// upper triangular, so Omega = W^-1 = U^-1 U^-T. riwish_fixed_ returns false
// where U is not clearly well conditioned and the library formed W and Omega.
struct IWFixed {
  mat Sinv, C, Z, U, Ui;
};
void iwfixed_(IWFixed& f, const mat& S);
bool riwish_fixed_(IWFixed& f, double v, mat& Om, mat& W);

// log density ordinates and special functions
double lngamma(double x);
double lngamma_(double x);
double multigamma(double a, double p);
double dmvn0(const colvec& x, const mat& P);
double dmvn1(const colvec& x, const colvec& mu, const mat& P);
double dmvn2(const colvec& x, const colvec& mu, const mat& R);
double pdfmvt1_(const colvec& x, const colvec& mu, mat P, double nu);
double pdfmatn(const mat& X, const mat& M, const mat& A, const mat& B, int r, int c);
double pdfmatnI_(const mat& X, const mat& M, const mat& B, int r, int c);
double diwish(const mat& X, double v, const mat& S);
// the same densities from their parts (for callers holding the factors)
double dmvn_(double hld, double k, double zz);
double pdfmatn_(double trBQ, int r, int c, double ldA, double ldB);
double diwish_const_(arma::uword p, double v);
double diwish_(arma::uword p, double v, double cst, double LS, double LX, double T);

// likelihoods and the joint scale matrix
double loglik(const mat& Y, const mat& X, const mat& B, const mat& P);
double loglikt(const mat& xdat, const colvec& lam, const mat& Omxinv, const mat& wdat,
               const mat& Gampt, const mat& Omwdotxinv, double nu, int kx, int kw, int nobs);
double loglikxt(const mat& xdat, const colvec& lam, const mat& Omxinv, double nu, int kx, int nobs);
mat makeOmega(const mat& Omxinv, const mat& Gampt, const mat& Omwdotxinv, int kx, int kw);
mat makeOmega_(const mat& Omx, const mat& Omxinv, const mat& Gampt, const mat& Omwdotx,
               int kx, int kw);

// latent precisions (square roots), and the rates q_t + nu of the joint model
colvec tausim(const mat& D, const mat& P, double nu, int n, int k);
colvec taurates(const mat& xdat, const colvec& iota, const colvec& lam, const mat& Omx,
                const mat& Omxinv, const mat& wdat, const mat& Gampt, const mat& Omwdotx,
                double nu, int kx, int kw);
colvec tausim(const mat& xdat, const colvec& iota, const colvec& lam, const mat& Omx,
              const mat& Omxinv, const mat& wdat, const mat& Gampt, const mat& Omwdotx,
              double nu, int kx, int kw, int n);

// --------------------------------------------------------------- priors.cpp
// The prior hyperparameter set built from a training sample: the split rows,
// the hyperparameters and, for the Student-t forms, the prior draws. Qg0,
// Qwdotx0, wtr and west stay empty for a model without w factors.
struct PriorSet {
  int nest = 0, ntr = 0;
  double trratio = 0.0, rho0 = 0.0, kappa = 0.0;
  mat xtr, wtr, xest, west, Q0, Qx0, Qg0, Qwdotx0;
  colvec lam0;
  mat lampriorm, bpriorm, Omxpriorm;
};

colvec makelamprior_(const mat& xdat, int dfadj, int kx, int nobs, double trratio, double& kappa);
Rcpp::List makelamprior(const mat& xdat, int dfadj, int kx, int nobs, double trratio);
PriorSet makedataandprior(const mat& xdat, const mat& wdat, int kx, int kw, double trfrac,
                          int diagprior);
// the Student-t form fills ps, its prior draws into the stores of ps (formed
// by drawprior_ when empty)
void makedataandpriort(const mat& xdat, const mat& wdat, int kx, int kw, double trfrac,
                       int diagprior, double nu, PriorSet& ps);
Rcpp::List makedataandpriorgtr(const mat& xdat, const mat& wdat, int kx, int kw, int ntr,
                               double trratio);
Rcpp::List makedataandpriortr(const mat& xdat, const mat& wdat, int kx, int kw, int ntr,
                              double trratio, double nu);
// The stores of the 5000 prior draws are sized by kx: their sizes are checked
// first (Armadillo's size failure), and drawprior_ forms them only once the
// prior has been built from the data, so that a kx which does not describe
// the data fails before a vast allocation.
void check_prior_stores_(int kx);
void drawprior_(PriorSet& ps, int kw);

// prior ordinates
double priorlam(const colvec& lam, const colvec& lam0, double prec0, const mat& Omxinv);
double priorOmx(const mat& Omxinv, const mat& Qx0, double rho0, int kw);
double priorOmwdotx(const mat& Omwdotxinv, const mat& Qwdotx0, double rho0);
double priorGamp(const mat& Gamp, const mat& Qx0inv, const mat& Qg0, const mat& Qx0,
                 const mat& Omwdotxinv, int kx, int kw);

// prior simulation
PriorSet sampleprior_(const mat& xdat, const mat& wdat, int kx, int kw, double trfrac,
                      double nu);
Rcpp::List sampletheprior(const mat& xdat, const mat& wdat, int kx, int kw, double nu,
                          double trfrac);
Rcpp::List sampletheprior0(const mat& xdat, int kx, double nu, double trfrac);

// --------------------------------------------------------------- blocks.cpp
// Gaussian location block
mat lamupdate(const mat& xest, const colvec& iota, const mat& Omxinv, double prec0,
              const colvec& lam0, int n, colvec& lammean);
colvec lamgen(const mat& xest, const colvec& iota, const mat& Omxinv, double prec0,
              const colvec& lam0, int n, colvec lammean);
double postlam(const colvec& lamst, const mat& xest, const colvec& iota, const mat& Omxinv,
               double prec0, const colvec& lam0, int n, colvec lammean);

// Gaussian factor covariance block
mat Omxupdate(const mat& xest, const colvec& iota, const colvec& lam0, double prec0,
              const mat& Qx0, double rho0, int kw, int n, double& df);
mat Omxgen(const mat& xest, const colvec& iota, const colvec& lam0, double prec0,
           const mat& Qx0, double rho0, int kw, int n, double dfin);
double postOmx(const mat& omxinvst, const mat& xest, const colvec& iota, const colvec& lam0,
               double prec0, const mat& Qx0, double rho0, int kw, int n, double dfin);

// Gaussian conditional regression block
mat Omwdotxupdate(const mat& west, const mat& xest, const mat& XtX, const mat& Qx0,
                  const mat& Qx0inv, const mat& Qg0, const mat& Qwdotx0, double rho0, int n,
                  double& df);
mat Omwdotxgen(const mat& west, const mat& xest, const mat& XtX, const mat& Qx0,
               const mat& Qx0inv, const mat& Qg0, const mat& Qwdotx0, double rho0, int n,
               double dfin);
double postOmwdotx(const mat& omwxinvst, const mat& west, const mat& xest, const mat& XtX,
                   const mat& Qx0, const mat& Qx0inv, const mat& Qg0, const mat& Qwdotx0,
                   double rho0, int n, double dfin);
mat Gampupdate(const mat& XtX, const mat& XtW, const mat& Qx0, const mat& Qg0, const mat& E,
               mat& rowprec, mat& colprec);
mat Gampgen(const mat& XtX, const mat& XtW, const mat& Qx0, const mat& Qg0, const mat& E,
            mat rowprec, mat colprec, int kx, int kw);
double postGamp(const mat& gamst, const mat& XtX, const mat& XtW, const mat& Qx0,
                const mat& Qg0, const mat& E, mat rowprec, mat colprec, int kx, int kw);

// Student-t location block
mat lamupdatet(const mat& Xs, const colvec& sqtau, const mat& Omxinv, double prec0,
               const colvec& lam0, int n, colvec& lammean);
colvec lamgent(const mat& Xs, const colvec& sqtau, const mat& Omxinv, double prec0,
               const colvec& lam0, int n, colvec lammean, int ordflag, const mat& omxinvst,
               const colvec& lamst, double& ord);
double postlamt(const colvec& lamst, const mat& Xs, const colvec& sqtau, const mat& Omxinv,
                double prec0, const colvec& lam0, int n, colvec lammean);
mat lamupdatesqt(const mat& Xs, const colvec& sqtau, const mat& Msq, double prec0,
                 const colvec& lam0, int n, colvec& lammean);
colvec lamgensqt(const mat& Xs, const colvec& sqtau, const mat& Msq, double prec0,
                 const colvec& lam0, int n, colvec lammean, int ordflag, const mat& Msqst,
                 const colvec& lamst, double& ord);

// Student-t factor covariance block
mat Omxupdatet(const mat& Xs, const colvec& sqtau, const colvec& lam0, double prec0,
               const mat& Qx0, double rho0, int kw, int n, double& df);
mat Omxgent(const mat& Xs, const colvec& sqtau, const colvec& lam0, double prec0,
            const mat& Qx0, double rho0, int kw, int n, double dfin, mat& Omxinv, int ordflag,
            const mat& omxinvst, double& ord);
double postOmxt(const mat& omxinvst, const mat& Xs, const colvec& sqtau, const colvec& lam0,
                double prec0, const mat& Qx0, double rho0, int kw, int n, double dfin);

// Student-t conditional regression block
mat Omwdotxgen(const mat& Ws, const mat& Xs, const mat& XtX, const mat& Qx0, const mat& Qx0inv,
               const mat& Qg0, const mat& Qwdotx0, double rho0, int n, double dfin,
               mat& Omwdotxinv, int ordflag, const mat& omwxinvst, double& ord);
mat Gampgen(const mat& XtX, const mat& XtW, const mat& Qx0, const mat& Qg0, const mat& E,
            mat rowprec, mat colprec, int kx, int kw, int ordflag, const mat& omwxinvst,
            const mat& gamst, double& ord);

// The fixed quantities of a model: sizes, estimation rows and prior, with
// prec0 = 1/kappa; W is empty for the model of the x factors alone.
struct Model {
  int kx = 0, kw = 0, n = 0, ntr = 0, flatprior = 0;
  double rho0 = 0.0, kappa = 0.0, prec0 = 0.0;
  mat X, W, Q0, Qx0, Qx0inv, Qg0, Qwdotx0;
  colvec iota, lam0;
};

// The flat prior (flatprior = 1) replaces rho0 and the prior scale matrices
// by zeros of their own shapes; kappa and lam0 are kept.
inline void flat_prior_(Model& m) {
  if (m.flatprior != 1) return;
  m.rho0 = 0.0;
  m.Q0.zeros();
  m.Qx0.zeros();
  m.Qg0.zeros();
  m.Qwdotx0.zeros();
  m.Qx0inv.zeros();
}

// ------------------------------------------------------------- marglik.cpp
// A Gaussian model also holds the cross products of its rows.
struct GaussModel : Model {
  bool joint = false;
  mat XtX, XtW;
};

// A model from a given prior; its data rows; prec0, inv(Qx0) (formed also
// under the flat prior, so that a singular Qx0 fails there too) and the flat prior.
void model_given_(Model& m, int kx, int kw, double rho0, const mat& Q0, double kappa,
                  const colvec& lam0, const mat& Qx0, const mat& Qg0, const mat& Qwdotx0,
                  int ntr, int flatprior);
void model_data_(Model& m, const mat& X, const mat& W);
// A model from the prior of a training split and its estimation rows.
void model_split_(Model& m, const PriorSet& ps);
void model_prior_(Model& m);

// Log prior ordinates of the four blocks at one point.
struct PriorTerms {
  double prioromx = 0, priorlam = 0, prioromwx = 0, priorgamp = 0;
};

// The conjugate prior's ordinates (flatprior = 0) or, for any other flatprior,
// the block kernels of the improper prior |Omega|^(-(k+1)/2) on the joint
// covariance, at the covariances Omx, Omw.
inline PriorTerms prior_terms_(const Model& m, bool joint, const colvec& lamst,
                               const mat& omxinvst, const mat& Omx, const mat& gamst,
                               const mat& omwxinvst, const mat& Omw) {
  PriorTerms p;
  // exponents in double: a sum of counts from R may exceed the int range
  const int kw = joint ? m.kw : 0;
  const double kx = double(m.kx), dkw = double(kw);
  p.priorlam = dmvn1(lamst, m.lam0, omxinvst / m.kappa);
  if (m.flatprior == 0) {
    p.prioromx = priorOmx(omxinvst, m.Qx0, m.rho0, kw);
    if (joint) {
      p.prioromwx = priorOmwdotx(omwxinvst, m.Qwdotx0, m.rho0);
      p.priorgamp = priorGamp(gamst, m.Qx0inv, m.Qg0, m.Qx0, omwxinvst, m.kx, kw);
    }
  } else {
    p.prioromx = -0.5 * (kx - dkw + 1.0) * std::log(arma::det(Omx));
    if (joint) p.prioromwx = -0.5 * (kx + dkw + 1.0) * std::log(arma::det(Omw));
  }
  return p;
}

// Log likelihood, posterior and prior ordinates at one point, and their sums.
struct GaussTerms : PriorTerms {
  double loglikx = 0, loglikw = 0, pdfomx = 0, pdflam = 0, pdfomwx = 0, pdfgamp = 0;
  double post() const { return ((pdfomx + pdflam) + pdfomwx) + pdfgamp; }
  double logmarg() const {
    return (((((loglikx + loglikw) + priorlam) + prioromx) + prioromwx) + priorgamp) - post();
  }
};

// the prior entries of a result list: "kappa", "lam0_", "rho0_", "Q0_", "Qwdotx0_"
inline void push_prior_(Rcpp::List& out, const Model& m) {
  out.push_back(m.kappa, "kappa");
  out.push_back(m.lam0, "lam0_");
  out.push_back(m.rho0, "rho0_");
  out.push_back(m.Q0, "Q0_");
  out.push_back(m.Qwdotx0, "Qwdotx0_");
}
GaussModel gauss_split_(const mat& xdat, const mat& wdat, int kx, int kw, double trfrac,
                        int flatprior, int diagprior, bool joint);
GaussTerms gauss_terms_(const GaussModel& g, const colvec& lamst, const mat& omxinvst,
                        const mat& Omxbar, const mat& gamst, const mat& omwxinvst,
                        const mat& Omwbar);

// the registered routines of the Gaussian marginal likelihood
Rcpp::List margvl(const mat& xdat, const mat& wdat, int kx, int kw, double trfrac,
                  int flatprior, int diagprior);
Rcpp::List margvl1(const mat& xdat, const mat& wdat, int kx, int kw, double rho0,
                   const mat& Q0, double kappa, const colvec& lam0, const mat& Qx0,
                   const mat& Qg0, const mat& Qwdotx0, int ntr, int flatprior);
Rcpp::List margvl0(const mat& xdat, int kx, double trfrac, int flatprior, int diagprior);
Rcpp::List margvlx1(const mat& xdat, const mat& wdat, int kx, double rho0, const mat& Q0,
                    double kappa, const colvec& lam0, const mat& Qx0, const mat& Qg0,
                    const mat& Qwdotx0, int ntr, int flatprior);

// ------------------------------------------------------------- samplers.cpp
Rcpp::List vlsimg(const mat& xdat, const mat& wdat, int kx, int kw, double trfrac,
                  int flatprior, int diagprior, int nsim);
Rcpp::List vlsimg0(const mat& xdat, int kx, double trfrac, int flatprior, int diagprior,
                   int nsim);
Rcpp::List vlsimt(const mat& xdat, const mat& wdat, int kx, int kw, double nu, double trfrac,
                  int flatprior, int diagprior, int burnin, int nsim);
Rcpp::List vlsimt1(const mat& xdat, const mat& wdat, int kx, int kw, double nu, double rho0,
                   const mat& Q0, double kappa, const colvec& lam0, const mat& Qx0,
                   const mat& Qg0, const mat& Qwdotx0, int ntr, int flatprior,
                   const mat& lampriorm, const mat& bpriorm, const mat& Omxpriorm, int burnin,
                   int nsim);
Rcpp::List vlsimt0(const mat& xdat, int kx, double nu, double trfrac, int flatprior,
                   int diagprior, int burnin, int nsim);
Rcpp::List vlsimxt1(const mat& xdat, int kx, double nu, double rho0, const mat& Q0,
                    double kappa, const colvec& lam0, const mat& Qx0, const mat& Qg0,
                    const mat& Qwdotx0, int ntr, int flatprior, const mat& lampriorm,
                    const mat& bpriorm, const mat& Omxpriorm, int burnin, int nsim);

// ------------------------------------------------------------------ scan.cpp
// Log marginal likelihoods of the Gaussian models of all K columns of Z: the
// 2^K - 1 splits (allsplits != 0) or the models whose x factors are listed in
// xpos (1-based, nx[i] increasing positions for model i). Returns "logmarg",
// "status" (0, or the reason a model was not evaluated), "ntr" and "nest".
Rcpp::List scan_margvl(const mat& Z, const colvec& xpos, const colvec& nx, int allsplits,
                       double trfrac, int flatprior, int diagprior);
// The splits of the K columns of Z with masks lo .. hi - 1 (doubles holding
// whole numbers up to 2^K, K <= 53), evaluated without being kept: the ntop
// best by posterior weight exp(logmarg + logprior[kx - 1]) ("mask",
// "logmarg", "logpost", best first, ties to the lower mask) and the sums of
// the weights over the range relative to exp(ref): "total", "inx" (models
// with factor j in x), "size" (models of kx = 1..K x factors); "count"
// models evaluated, "status" and "failmask" of the first model that could
// not be (the scan stops there), "ntr", "nest". curvature: 0 for kappa in
// closed form and the short trace of the Gamp ordinate (values within 1e-9
// of scan_margvl's), 1 for the arithmetic of scan_margvl, bit for bit.
Rcpp::List scan_stream(const mat& Z, double lo, double hi, int ntop, const colvec& logprior,
                       double trfrac, int flatprior, int diagprior, int curvature);
// All 2^K - 1 splits (K <= 31) in mask order, by the Gray-code walk of
// scan_stream (curvature 0, the same values) where its rank-one scoring
// applies and factored afresh otherwise: "logmarg", "status", "ntr", "nest"
// as for scan_margvl.
Rcpp::List scan_walk(const mat& Z, double trfrac, int flatprior, int diagprior);
// The x and w factor names of each split mask (K <= 53 names): "x", "w".
Rcpp::List split_names(const colvec& masks, const Rcpp::CharacterVector& fac);
// Whether every element of x and w is a character vector ("names") and
// whether every row's x and w names hold all of fac ("splits").
Rcpp::List split_check(const Rcpp::List& x, const Rcpp::List& w,
                       const Rcpp::CharacterVector& fac);

// -------------------------------------------------------------- evaluate.cpp
// The models of scan_margvl at the dates from..to (1-based rows): estimation
// window after the ntr training rows (all of them, or the last `window`),
// log marginal likelihoods, one-month log predictive densities and SDF
// portfolio returns, model averages under the log prior weights logsize of
// each model size; the top `top` models of each date (0: all models).
Rcpp::List evaluate_margvl(const mat& Z, const colvec& xpos, const colvec& nx, int allsplits,
                           int ntr, int window, int from, int to, const colvec& logsize,
                           int top, int oosfrom, int diagprior);

// ---------------------------------------------------------------- search.cpp
// One Metropolis-Hastings chain of `steps` steps over the splits of the K
// columns of Z (K <= 128) from the split `start` (1: x factor), under the log
// prior weights logprior[kx - 1] of a model of kx x factors. Returns the
// visited models ("key": the mask in hexadecimal, lowest bits first;
// "words": bits 24c..24c+23 of the mask in column c + 1; "logmarg", "kx",
// "status"), "state" (the model after each step, 1-based in
// that list), "done", "accepted", "failed", "interrupted", "ntr" and "nest".
Rcpp::List search_chain(const mat& Z, const colvec& start, const colvec& logprior, int steps,
                        double trfrac, int flatprior, int diagprior);

// ------------------------------------------------------- search-student.cpp
// One chain of `steps` split moves on the joint posterior of the split, the
// latent precisions and nu (a grid of values above 2 with log prior weights
// lognuprior) of the Student-t model, with an update of the parameters, tau
// and nu after every `moves` split moves. The state: the split `start`, tau0
// (empty: all ones), nuindex (1-based) and phase (split moves since the last
// update). Returns the visited models ("key", "words", "kx"), per step the
// model ("state"), nu's position ("nu") and the log marginal likelihood of the
// model given tau ("logml"; "start_logml": that of the start), the counts "done", "accepted", "failed",
// "updates", "interrupted", the state at the end ("tau", "nuindex",
// "phase"), "ntr" and "nest". With `record` (increasing steps that end
// with an update) also "draws": the parameters drawn at those updates (b, mu,
// Omega as columns in the order of the factors, nu, step). With `fixed` = 1
// the split never moves: the chain draws the parameters, tau and nu of the
// starting split alone.
Rcpp::List search_student_chain(const mat& Z, const colvec& start, const colvec& logprior,
                                const colvec& nu, const colvec& lognuprior, int steps, int moves,
                                double trfrac, int diagprior, const colvec& tau0, int nuindex,
                                int phase, const colvec& record, int fixed);

// The chain's draws of the parameters and latent precisions of one split
// given nu, without split moves (for the check against the sampler).
Rcpp::List search_student_draws(const mat& Z, const colvec& split, double nu, double trfrac,
                                int diagprior, int sweeps);

// Weighted sums of the indicator series (x factor j, then model size) of the
// chains' traces: over all steps and over each chain's consecutive batches of
// `size` steps. trace: the chains' model rows, one after another; lengths:
// their steps; weight: one per step; words, kx: the models as search_chain
// gives them.
Rcpp::List search_sums(const colvec& trace, const colvec& lengths, const colvec& weight,
                       const mat& words, const colvec& kx, int k, int size);

// The models of several blocks of steps (the pieces of the chains) merged
// into one table of distinct models in the order of their first occurrence:
// "first" (their stacked rows), "state" (the steps as rows of the table) and
// "models" (distinct models of each group of blocks).
Rcpp::List search_merge(const mat& words, const colvec& keep, const colvec& sizes,
                        const colvec& state, const colvec& steps, const colvec& group);

// The pieces of the chains (lists of words, logmarg, kx and state; group: the
// chain of each) as one table of distinct models in the order of their first
// occurrence, with their probabilities under the log prior weights of the
// model sizes and their visits after `burnin` steps of each chain.
Rcpp::List search_table(const Rcpp::List& pieces, const colvec& group, int burnin,
                        const colvec& logprior);

// That table ranked by `order`: the models' words, the chains' steps as ranks
// and the probability-weighted sums of the indicators of the models.
Rcpp::List search_ranked(const Rcpp::List& pieces, const Rcpp::List& table, const colvec& group,
                         int k);

// ----------------------------------------------------------- estimation.cpp
Rcpp::List Vorlantmle(const mat& xdat, const mat& wdat, int kx, int kw, double nu);
mat predictfacret(const mat& bmat, const mat& lamd, const mat& omxinvd, double sig2, int kx);

// ------------------------------------------------------------- predict.cpp
// Next period's returns of the x then the w factors, one row per posterior
// draw: x ~ N(lam, (tau P)^-1) from the vech rows of P = Omx^-1 (as
// predictfacret), then w ~ N(Gamma' x, Omwdotx / tau), Gamma read row by row.
// Lane groups of draws on the widest instruction set, on AVX2 (where the
// processor has it), on the baseline one, or none (all but the first for the
// tests: all give the same bits).
enum class PredictLanes { best, avx2, baseline, none };
mat predict_draws(const mat& lamd, const mat& omxinvd, const colvec& tau, const mat& gamd,
                  const mat& omwd, int kx, int kw, PredictLanes lanes = PredictLanes::best);

#endif
