// R interface: one thin wrapper per registered .Call routine and the
// registration table. A wrapper enters R's random-number scope, converts its
// arguments from the last to the first into owned Armadillo values, calls the
// library function of the same name and converts the result. Any exception
// becomes an R error condition as under Rcpp's END_RCPP; the scope is
// left on the way out, also on failure, so draws already taken advance R's
// stream.
#include "vorlan.h"
#include <R_ext/Rdynload.h>

using Rcpp::as;

namespace {
// The call of the R function that made the .Call: the last call on R's stack
// below a helper closure that lists the stack (sys.calls() evaluated
// directly from C would see an empty stack).
SEXP routine_call() {
  static SEXP lister = R_NilValue;
  if (lister == R_NilValue) {
    Rcpp::Shield<SEXP> formals(R_NilValue);
    Rcpp::Shield<SEXP> body(Rf_lang1(Rf_install("sys.calls")));
    lister = Rf_allocSExp(CLOSXP);
    R_PreserveObject(lister);
    SET_FORMALS(lister, R_NilValue);
    SET_BODY(lister, body);
    SET_CLOENV(lister, R_BaseEnv);
  }
  Rcpp::Shield<SEXP> expr(Rf_lang1(lister));
  Rcpp::Shield<SEXP> calls(Rf_eval(expr, R_GlobalEnv));
  SEXP prev = R_NilValue;
  for (SEXP cur = calls; cur != R_NilValue && CDR(cur) != R_NilValue; cur = CDR(cur))
    prev = CAR(cur);
  return prev;
}

// Rcpp's condition for a C++ exception, with the routine's call filled in.
SEXP with_routine_call(SEXP cond, bool include_call) {
  if (!include_call || TYPEOF(cond) != VECSXP || Rf_length(cond) < 2) return cond;
  if (VECTOR_ELT(cond, 1) != R_NilValue) return cond;
  Rcpp::Shield<SEXP> keep(cond);  // the lookup below allocates
  Rcpp::Shield<SEXP> call(routine_call());
  SET_VECTOR_ELT(cond, 1, call);
  return cond;
}
}  // namespace

#define VORLAN_BEGIN \
  BEGIN_RCPP         \
  Rcpp::RObject result_; \
  Rcpp::RNGScope rngscope_;

// Rcpp's END_RCPP, with the routine's call recorded in the condition.
#define VORLAN_END(value)                                                              \
  result_ = Rcpp::wrap(value);                                                         \
  return result_;                                                                      \
  }                                                                                    \
  catch (Rcpp::internal::InterruptedException & __ex__) {                              \
    rcpp_output_type = 1;                                                              \
  }                                                                                    \
  catch (Rcpp::LongjumpException & __ex__) {                                           \
    rcpp_output_type = 3;                                                              \
    rcpp_output_condition = __ex__.token;                                              \
  }                                                                                    \
  catch (Rcpp::exception & __ex__) {                                                   \
    rcpp_output_type = 2;                                                              \
    rcpp_output_condition = PROTECT(with_routine_call(                                 \
        rcpp_exception_to_r_condition(__ex__), __ex__.include_call()));                \
    ++nprot;                                                                           \
  }                                                                                    \
  catch (std::exception & __ex__) {                                                    \
    rcpp_output_type = 2;                                                              \
    rcpp_output_condition =                                                            \
        PROTECT(with_routine_call(exception_to_r_condition(__ex__), true));            \
    ++nprot;                                                                           \
  }                                                                                    \
  catch (...) {                                                                        \
    rcpp_output_type = 2;                                                              \
    rcpp_output_condition =                                                            \
        PROTECT(string_to_try_error("c++ exception (unknown reason)"));                \
    ++nprot;                                                                           \
  }                                                                                    \
  if (rcpp_output_type == 1) Rf_onintr();                                              \
  if (rcpp_output_type == 2) {                                                         \
    SEXP expr = PROTECT(Rf_lang2(stop_sym, rcpp_output_condition));                    \
    ++nprot;                                                                           \
    Rf_eval(expr, R_BaseEnv);                                                          \
  }                                                                                    \
  if (rcpp_output_type == 3) Rcpp::internal::resumeJump(rcpp_output_condition);        \
  UNPROTECT(nprot);                                                                    \
  return R_NilValue;

extern "C" SEXP _vorlan_BpLS(SEXP Y_, SEXP X_) {
  VORLAN_BEGIN
  const mat X = as<mat>(X_);
  const mat Y = as<mat>(Y_);
  VORLAN_END(BpLS(Y, X))
}

extern "C" SEXP _vorlan_SigmainvLS(SEXP Y_, SEXP X_, SEXP B_) {
  VORLAN_BEGIN
  const mat B = as<mat>(B_);
  const mat X = as<mat>(X_);
  const mat Y = as<mat>(Y_);
  VORLAN_END(SigmainvLS(Y, X, B))
}

extern "C" SEXP _vorlan_loglik(SEXP Y_, SEXP X_, SEXP B_, SEXP P_) {
  VORLAN_BEGIN
  const mat P = as<mat>(P_);
  const mat B = as<mat>(B_);
  const mat X = as<mat>(X_);
  const mat Y = as<mat>(Y_);
  VORLAN_END(loglik(Y, X, B, P))
}

extern "C" SEXP _vorlan_predictfacret(SEXP bmat_, SEXP lamd_, SEXP omxinvd_, SEXP sig2_, SEXP kx_) {
  VORLAN_BEGIN
  const int kx = as<int>(kx_);
  const double sig2 = as<double>(sig2_);
  const mat omxinvd = as<mat>(omxinvd_);
  const mat lamd = as<mat>(lamd_);
  const mat bmat = as<mat>(bmat_);
  VORLAN_END(predictfacret(bmat, lamd, omxinvd, sig2, kx))
}

extern "C" SEXP _vorlan_makeOmega(SEXP Omxinv_, SEXP Gampt_, SEXP Omwdotxinv_, SEXP kx_, SEXP kw_) {
  VORLAN_BEGIN
  const int kw = as<int>(kw_);
  const int kx = as<int>(kx_);
  const mat Omwdotxinv = as<mat>(Omwdotxinv_);
  const mat Gampt = as<mat>(Gampt_);
  const mat Omxinv = as<mat>(Omxinv_);
  VORLAN_END(makeOmega(Omxinv, Gampt, Omwdotxinv, kx, kw))
}

extern "C" SEXP _vorlan_loglikt(SEXP xdat_, SEXP lam_, SEXP Omxinv_, SEXP wdat_, SEXP Gampt_, SEXP Omwdotxinv_, SEXP nu_, SEXP kx_, SEXP kw_, SEXP nobs_) {
  VORLAN_BEGIN
  const int nobs = as<int>(nobs_);
  const int kw = as<int>(kw_);
  const int kx = as<int>(kx_);
  const double nu = as<double>(nu_);
  const mat Omwdotxinv = as<mat>(Omwdotxinv_);
  const mat Gampt = as<mat>(Gampt_);
  const mat wdat = as<mat>(wdat_);
  const mat Omxinv = as<mat>(Omxinv_);
  const colvec lam = as<colvec>(lam_);
  const mat xdat = as<mat>(xdat_);
  VORLAN_END(loglikt(xdat, lam, Omxinv, wdat, Gampt, Omwdotxinv, nu, kx, kw, nobs))
}

extern "C" SEXP _vorlan_loglikxt(SEXP xdat_, SEXP lam_, SEXP Omxinv_, SEXP nu_, SEXP kx_, SEXP nobs_) {
  VORLAN_BEGIN
  const int nobs = as<int>(nobs_);
  const int kx = as<int>(kx_);
  const double nu = as<double>(nu_);
  const mat Omxinv = as<mat>(Omxinv_);
  const colvec lam = as<colvec>(lam_);
  const mat xdat = as<mat>(xdat_);
  VORLAN_END(loglikxt(xdat, lam, Omxinv, nu, kx, nobs))
}

extern "C" SEXP _vorlan_margvl(SEXP xdat_, SEXP wdat_, SEXP kx_, SEXP kw_, SEXP trfrac_, SEXP flatprior_, SEXP diagprior_) {
  VORLAN_BEGIN
  const int diagprior = as<int>(diagprior_);
  const int flatprior = as<int>(flatprior_);
  const double trfrac = as<double>(trfrac_);
  const int kw = as<int>(kw_);
  const int kx = as<int>(kx_);
  const mat wdat = as<mat>(wdat_);
  const mat xdat = as<mat>(xdat_);
  VORLAN_END(margvl(xdat, wdat, kx, kw, trfrac, flatprior, diagprior))
}

extern "C" SEXP _vorlan_margvl0(SEXP xdat_, SEXP kx_, SEXP trfrac_, SEXP flatprior_, SEXP diagprior_) {
  VORLAN_BEGIN
  const int diagprior = as<int>(diagprior_);
  const int flatprior = as<int>(flatprior_);
  const double trfrac = as<double>(trfrac_);
  const int kx = as<int>(kx_);
  const mat xdat = as<mat>(xdat_);
  VORLAN_END(margvl0(xdat, kx, trfrac, flatprior, diagprior))
}

extern "C" SEXP _vorlan_vlsimg(SEXP xdat_, SEXP wdat_, SEXP kx_, SEXP kw_, SEXP trfrac_, SEXP flatprior_, SEXP diagprior_, SEXP nsim_) {
  VORLAN_BEGIN
  const int nsim = as<int>(nsim_);
  const int diagprior = as<int>(diagprior_);
  const int flatprior = as<int>(flatprior_);
  const double trfrac = as<double>(trfrac_);
  const int kw = as<int>(kw_);
  const int kx = as<int>(kx_);
  const mat wdat = as<mat>(wdat_);
  const mat xdat = as<mat>(xdat_);
  VORLAN_END(vlsimg(xdat, wdat, kx, kw, trfrac, flatprior, diagprior, nsim))
}

extern "C" SEXP _vorlan_vlsimg0(SEXP xdat_, SEXP kx_, SEXP trfrac_, SEXP flatprior_, SEXP diagprior_, SEXP nsim_) {
  VORLAN_BEGIN
  const int nsim = as<int>(nsim_);
  const int diagprior = as<int>(diagprior_);
  const int flatprior = as<int>(flatprior_);
  const double trfrac = as<double>(trfrac_);
  const int kx = as<int>(kx_);
  const mat xdat = as<mat>(xdat_);
  VORLAN_END(vlsimg0(xdat, kx, trfrac, flatprior, diagprior, nsim))
}

extern "C" SEXP _vorlan_vlsimt(SEXP xdat_, SEXP wdat_, SEXP kx_, SEXP kw_, SEXP nu_, SEXP trfrac_, SEXP flatprior_, SEXP diagprior_, SEXP burnin_, SEXP nsim_) {
  VORLAN_BEGIN
  const int nsim = as<int>(nsim_);
  const int burnin = as<int>(burnin_);
  const int diagprior = as<int>(diagprior_);
  const int flatprior = as<int>(flatprior_);
  const double trfrac = as<double>(trfrac_);
  const double nu = as<double>(nu_);
  const int kw = as<int>(kw_);
  const int kx = as<int>(kx_);
  const mat wdat = as<mat>(wdat_);
  const mat xdat = as<mat>(xdat_);
  VORLAN_END(vlsimt(xdat, wdat, kx, kw, nu, trfrac, flatprior, diagprior, burnin, nsim))
}

extern "C" SEXP _vorlan_vlsimt0(SEXP xdat_, SEXP kx_, SEXP nu_, SEXP trfrac_, SEXP flatprior_, SEXP diagprior_, SEXP burnin_, SEXP nsim_) {
  VORLAN_BEGIN
  const int nsim = as<int>(nsim_);
  const int burnin = as<int>(burnin_);
  const int diagprior = as<int>(diagprior_);
  const int flatprior = as<int>(flatprior_);
  const double trfrac = as<double>(trfrac_);
  const double nu = as<double>(nu_);
  const int kx = as<int>(kx_);
  const mat xdat = as<mat>(xdat_);
  VORLAN_END(vlsimt0(xdat, kx, nu, trfrac, flatprior, diagprior, burnin, nsim))
}

extern "C" SEXP _vorlan_makedataandpriorgtr(SEXP xdat_, SEXP wdat_, SEXP kx_, SEXP kw_, SEXP ntr_, SEXP trratio_) {
  VORLAN_BEGIN
  const double trratio = as<double>(trratio_);
  const int ntr = as<int>(ntr_);
  const int kw = as<int>(kw_);
  const int kx = as<int>(kx_);
  const mat wdat = as<mat>(wdat_);
  const mat xdat = as<mat>(xdat_);
  VORLAN_END(makedataandpriorgtr(xdat, wdat, kx, kw, ntr, trratio))
}

extern "C" SEXP _vorlan_makedataandpriortr(SEXP xdat_, SEXP wdat_, SEXP kx_, SEXP kw_, SEXP ntr_, SEXP trratio_, SEXP nu_) {
  VORLAN_BEGIN
  const double nu = as<double>(nu_);
  const double trratio = as<double>(trratio_);
  const int ntr = as<int>(ntr_);
  const int kw = as<int>(kw_);
  const int kx = as<int>(kx_);
  const mat wdat = as<mat>(wdat_);
  const mat xdat = as<mat>(xdat_);
  VORLAN_END(makedataandpriortr(xdat, wdat, kx, kw, ntr, trratio, nu))
}

extern "C" SEXP _vorlan_vlsimt1(SEXP xdat_, SEXP wdat_, SEXP kx_, SEXP kw_, SEXP nu_, SEXP rho0_, SEXP Q0_, SEXP kappa_, SEXP lam0_, SEXP Qx0_, SEXP Qg0_, SEXP Qwdotx0_, SEXP ntr_, SEXP flatprior_, SEXP lampriorm_, SEXP bpriorm_, SEXP Omxpriorm_, SEXP burnin_, SEXP nsim_) {
  VORLAN_BEGIN
  const int nsim = as<int>(nsim_);
  const int burnin = as<int>(burnin_);
  const mat Omxpriorm = as<mat>(Omxpriorm_);
  const mat bpriorm = as<mat>(bpriorm_);
  const mat lampriorm = as<mat>(lampriorm_);
  const int flatprior = as<int>(flatprior_);
  const int ntr = as<int>(ntr_);
  const mat Qwdotx0 = as<mat>(Qwdotx0_);
  const mat Qg0 = as<mat>(Qg0_);
  const mat Qx0 = as<mat>(Qx0_);
  const colvec lam0 = as<colvec>(lam0_);
  const double kappa = as<double>(kappa_);
  const mat Q0 = as<mat>(Q0_);
  const double rho0 = as<double>(rho0_);
  const double nu = as<double>(nu_);
  const int kw = as<int>(kw_);
  const int kx = as<int>(kx_);
  const mat wdat = as<mat>(wdat_);
  const mat xdat = as<mat>(xdat_);
  VORLAN_END(vlsimt1(xdat, wdat, kx, kw, nu, rho0, Q0, kappa, lam0, Qx0, Qg0, Qwdotx0, ntr, flatprior, lampriorm, bpriorm, Omxpriorm, burnin, nsim))
}

extern "C" SEXP _vorlan_vlsimxt1(SEXP xdat_, SEXP kx_, SEXP nu_, SEXP rho0_, SEXP Q0_, SEXP kappa_, SEXP lam0_, SEXP Qx0_, SEXP Qg0_, SEXP Qwdotx0_, SEXP ntr_, SEXP flatprior_, SEXP lampriorm_, SEXP bpriorm_, SEXP Omxpriorm_, SEXP burnin_, SEXP nsim_) {
  VORLAN_BEGIN
  const int nsim = as<int>(nsim_);
  const int burnin = as<int>(burnin_);
  const mat Omxpriorm = as<mat>(Omxpriorm_);
  const mat bpriorm = as<mat>(bpriorm_);
  const mat lampriorm = as<mat>(lampriorm_);
  const int flatprior = as<int>(flatprior_);
  const int ntr = as<int>(ntr_);
  const mat Qwdotx0 = as<mat>(Qwdotx0_);
  const mat Qg0 = as<mat>(Qg0_);
  const mat Qx0 = as<mat>(Qx0_);
  const colvec lam0 = as<colvec>(lam0_);
  const double kappa = as<double>(kappa_);
  const mat Q0 = as<mat>(Q0_);
  const double rho0 = as<double>(rho0_);
  const double nu = as<double>(nu_);
  const int kx = as<int>(kx_);
  const mat xdat = as<mat>(xdat_);
  VORLAN_END(vlsimxt1(xdat, kx, nu, rho0, Q0, kappa, lam0, Qx0, Qg0, Qwdotx0, ntr, flatprior, lampriorm, bpriorm, Omxpriorm, burnin, nsim))
}

extern "C" SEXP _vorlan_margvl1(SEXP xdat_, SEXP wdat_, SEXP kx_, SEXP kw_, SEXP rho0_, SEXP Q0_, SEXP kappa_, SEXP lam0_, SEXP Qx0_, SEXP Qg0_, SEXP Qwdotx0_, SEXP ntr_, SEXP flatprior_) {
  VORLAN_BEGIN
  const int flatprior = as<int>(flatprior_);
  const int ntr = as<int>(ntr_);
  const mat Qwdotx0 = as<mat>(Qwdotx0_);
  const mat Qg0 = as<mat>(Qg0_);
  const mat Qx0 = as<mat>(Qx0_);
  const colvec lam0 = as<colvec>(lam0_);
  const double kappa = as<double>(kappa_);
  const mat Q0 = as<mat>(Q0_);
  const double rho0 = as<double>(rho0_);
  const int kw = as<int>(kw_);
  const int kx = as<int>(kx_);
  const mat wdat = as<mat>(wdat_);
  const mat xdat = as<mat>(xdat_);
  VORLAN_END(margvl1(xdat, wdat, kx, kw, rho0, Q0, kappa, lam0, Qx0, Qg0, Qwdotx0, ntr, flatprior))
}

extern "C" SEXP _vorlan_margvlx1(SEXP xdat_, SEXP wdat_, SEXP kx_, SEXP rho0_, SEXP Q0_, SEXP kappa_, SEXP lam0_, SEXP Qx0_, SEXP Qg0_, SEXP Qwdotx0_, SEXP ntr_, SEXP flatprior_) {
  VORLAN_BEGIN
  const int flatprior = as<int>(flatprior_);
  const int ntr = as<int>(ntr_);
  const mat Qwdotx0 = as<mat>(Qwdotx0_);
  const mat Qg0 = as<mat>(Qg0_);
  const mat Qx0 = as<mat>(Qx0_);
  const colvec lam0 = as<colvec>(lam0_);
  const double kappa = as<double>(kappa_);
  const mat Q0 = as<mat>(Q0_);
  const double rho0 = as<double>(rho0_);
  const int kx = as<int>(kx_);
  const mat wdat = as<mat>(wdat_);
  const mat xdat = as<mat>(xdat_);
  VORLAN_END(margvlx1(xdat, wdat, kx, rho0, Q0, kappa, lam0, Qx0, Qg0, Qwdotx0, ntr, flatprior))
}

extern "C" SEXP _vorlan_Vorlantmle(SEXP xdat_, SEXP wdat_, SEXP kx_, SEXP kw_, SEXP nu_) {
  VORLAN_BEGIN
  const double nu = as<double>(nu_);
  const int kw = as<int>(kw_);
  const int kx = as<int>(kx_);
  const mat wdat = as<mat>(wdat_);
  const mat xdat = as<mat>(xdat_);
  VORLAN_END(Vorlantmle(xdat, wdat, kx, kw, nu))
}

extern "C" SEXP _vorlan_logmargc(SEXP lam_, SEXP xdat_, SEXP dfadj_) {
  VORLAN_BEGIN
  const int dfadj = as<int>(dfadj_);
  const mat xdat = as<mat>(xdat_);
  const mat lam = as<mat>(lam_);
  VORLAN_END(logmargc(lam, xdat, dfadj))
}

extern "C" SEXP _vorlan_hessianp(SEXP lam_, SEXP xdat_, SEXP dfadj_) {
  VORLAN_BEGIN
  const int dfadj = as<int>(dfadj_);
  const mat xdat = as<mat>(xdat_);
  const mat lam = as<mat>(lam_);
  VORLAN_END(hessianp(lam, xdat, dfadj))
}

extern "C" SEXP _vorlan_negHinv(SEXP lam_, SEXP xdat_, SEXP dfadj_) {
  VORLAN_BEGIN
  const int dfadj = as<int>(dfadj_);
  const mat xdat = as<mat>(xdat_);
  const mat lam = as<mat>(lam_);
  VORLAN_END(negHinv(lam, xdat, dfadj))
}

extern "C" SEXP _vorlan_makelamprior(SEXP xdat_, SEXP dfadj_, SEXP kx_, SEXP nobs_, SEXP trratio_) {
  VORLAN_BEGIN
  const double trratio = as<double>(trratio_);
  const int nobs = as<int>(nobs_);
  const int kx = as<int>(kx_);
  const int dfadj = as<int>(dfadj_);
  const mat xdat = as<mat>(xdat_);
  VORLAN_END(makelamprior(xdat, dfadj, kx, nobs, trratio))
}

extern "C" SEXP _vorlan_sampletheprior(SEXP xdat_, SEXP wdat_, SEXP kx_, SEXP kw_, SEXP nu_, SEXP trfrac_) {
  VORLAN_BEGIN
  const double trfrac = as<double>(trfrac_);
  const double nu = as<double>(nu_);
  const int kw = as<int>(kw_);
  const int kx = as<int>(kx_);
  const mat wdat = as<mat>(wdat_);
  const mat xdat = as<mat>(xdat_);
  VORLAN_END(sampletheprior(xdat, wdat, kx, kw, nu, trfrac))
}

extern "C" SEXP _vorlan_sampletheprior0(SEXP xdat_, SEXP kx_, SEXP nu_, SEXP trfrac_) {
  VORLAN_BEGIN
  const double trfrac = as<double>(trfrac_);
  const double nu = as<double>(nu_);
  const int kx = as<int>(kx_);
  const mat xdat = as<mat>(xdat_);
  VORLAN_END(sampletheprior0(xdat, kx, nu, trfrac))
}

extern "C" SEXP _vorlan_vech_(SEXP X_) {
  VORLAN_BEGIN
  const mat X = as<mat>(X_);
  VORLAN_END(vech_(X))
}

extern "C" SEXP _vorlan_xpnd(SEXP v_) {
  VORLAN_BEGIN
  const colvec v = as<colvec>(v_);
  VORLAN_END(xpnd(v))
}

extern "C" SEXP _vorlan_sqrtmat(SEXP X_) {
  VORLAN_BEGIN
  const mat X = as<mat>(X_);
  VORLAN_END(sqrtmat(X))
}

extern "C" SEXP _vorlan_riwish(SEXP v_, SEXP S_) {
  VORLAN_BEGIN
  const mat S = as<mat>(S_);
  const double v = as<double>(v_);
  VORLAN_END(riwish(v, S))
}

extern "C" SEXP _vorlan_diwish(SEXP X_, SEXP v_, SEXP S_) {
  VORLAN_BEGIN
  const mat S = as<mat>(S_);
  const double v = as<double>(v_);
  const mat X = as<mat>(X_);
  VORLAN_END(diwish(X, v, S))
}

extern "C" SEXP _vorlan_rmvn0(SEXP P_) {
  VORLAN_BEGIN
  const mat P = as<mat>(P_);
  VORLAN_END(rmvn0(P))
}

extern "C" SEXP _vorlan_dmvn0(SEXP x_, SEXP P_) {
  VORLAN_BEGIN
  const mat P = as<mat>(P_);
  const colvec x = as<colvec>(x_);
  VORLAN_END(dmvn0(x, P))
}

extern "C" SEXP _vorlan_dmvn1(SEXP x_, SEXP mu_, SEXP P_) {
  VORLAN_BEGIN
  const mat P = as<mat>(P_);
  const colvec mu = as<colvec>(mu_);
  const colvec x = as<colvec>(x_);
  VORLAN_END(dmvn1(x, mu, P))
}

extern "C" SEXP _vorlan_dmvn2(SEXP x_, SEXP mu_, SEXP R_) {
  VORLAN_BEGIN
  const mat R = as<mat>(R_);
  const colvec mu = as<colvec>(mu_);
  const colvec x = as<colvec>(x_);
  VORLAN_END(dmvn2(x, mu, R))
}

extern "C" SEXP _vorlan_multigamma(SEXP a_, SEXP p_) {
  VORLAN_BEGIN
  const double p = as<double>(p_);
  const double a = as<double>(a_);
  VORLAN_END(multigamma(a, p))
}

extern "C" SEXP _vorlan_scan_margvl(SEXP Z_, SEXP xpos_, SEXP nx_, SEXP allsplits_, SEXP trfrac_, SEXP flatprior_, SEXP diagprior_) {
  VORLAN_BEGIN
  const int diagprior = as<int>(diagprior_);
  const int flatprior = as<int>(flatprior_);
  const double trfrac = as<double>(trfrac_);
  const int allsplits = as<int>(allsplits_);
  const colvec nx = as<colvec>(nx_);
  const colvec xpos = as<colvec>(xpos_);
  const mat Z = as<mat>(Z_);
  VORLAN_END(scan_margvl(Z, xpos, nx, allsplits, trfrac, flatprior, diagprior))
}

static const R_CallMethodDef callEntries[] = {
    {"_vorlan_BpLS", (DL_FUNC)&_vorlan_BpLS, 2},
    {"_vorlan_SigmainvLS", (DL_FUNC)&_vorlan_SigmainvLS, 3},
    {"_vorlan_loglik", (DL_FUNC)&_vorlan_loglik, 4},
    {"_vorlan_predictfacret", (DL_FUNC)&_vorlan_predictfacret, 5},
    {"_vorlan_makeOmega", (DL_FUNC)&_vorlan_makeOmega, 5},
    {"_vorlan_loglikt", (DL_FUNC)&_vorlan_loglikt, 10},
    {"_vorlan_loglikxt", (DL_FUNC)&_vorlan_loglikxt, 6},
    {"_vorlan_margvl", (DL_FUNC)&_vorlan_margvl, 7},
    {"_vorlan_margvl0", (DL_FUNC)&_vorlan_margvl0, 5},
    {"_vorlan_vlsimg", (DL_FUNC)&_vorlan_vlsimg, 8},
    {"_vorlan_vlsimg0", (DL_FUNC)&_vorlan_vlsimg0, 6},
    {"_vorlan_vlsimt", (DL_FUNC)&_vorlan_vlsimt, 10},
    {"_vorlan_vlsimt0", (DL_FUNC)&_vorlan_vlsimt0, 8},
    {"_vorlan_makedataandpriorgtr", (DL_FUNC)&_vorlan_makedataandpriorgtr, 6},
    {"_vorlan_makedataandpriortr", (DL_FUNC)&_vorlan_makedataandpriortr, 7},
    {"_vorlan_vlsimt1", (DL_FUNC)&_vorlan_vlsimt1, 19},
    {"_vorlan_vlsimxt1", (DL_FUNC)&_vorlan_vlsimxt1, 17},
    {"_vorlan_margvl1", (DL_FUNC)&_vorlan_margvl1, 13},
    {"_vorlan_margvlx1", (DL_FUNC)&_vorlan_margvlx1, 12},
    {"_vorlan_Vorlantmle", (DL_FUNC)&_vorlan_Vorlantmle, 5},
    {"_vorlan_logmargc", (DL_FUNC)&_vorlan_logmargc, 3},
    {"_vorlan_hessianp", (DL_FUNC)&_vorlan_hessianp, 3},
    {"_vorlan_negHinv", (DL_FUNC)&_vorlan_negHinv, 3},
    {"_vorlan_makelamprior", (DL_FUNC)&_vorlan_makelamprior, 5},
    {"_vorlan_sampletheprior", (DL_FUNC)&_vorlan_sampletheprior, 6},
    {"_vorlan_sampletheprior0", (DL_FUNC)&_vorlan_sampletheprior0, 4},
    {"_vorlan_vech_", (DL_FUNC)&_vorlan_vech_, 1},
    {"_vorlan_xpnd", (DL_FUNC)&_vorlan_xpnd, 1},
    {"_vorlan_sqrtmat", (DL_FUNC)&_vorlan_sqrtmat, 1},
    {"_vorlan_riwish", (DL_FUNC)&_vorlan_riwish, 2},
    {"_vorlan_diwish", (DL_FUNC)&_vorlan_diwish, 3},
    {"_vorlan_rmvn0", (DL_FUNC)&_vorlan_rmvn0, 1},
    {"_vorlan_dmvn0", (DL_FUNC)&_vorlan_dmvn0, 2},
    {"_vorlan_dmvn1", (DL_FUNC)&_vorlan_dmvn1, 3},
    {"_vorlan_dmvn2", (DL_FUNC)&_vorlan_dmvn2, 3},
    {"_vorlan_multigamma", (DL_FUNC)&_vorlan_multigamma, 2},
    {"_vorlan_scan_margvl", (DL_FUNC)&_vorlan_scan_margvl, 7},
    {NULL, NULL, 0}};

extern "C" void R_init_vorlan(DllInfo* dll) {
  R_registerRoutines(dll, NULL, callEntries, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
