// R interface: one thin wrapper per registered .Call routine and the
// registration table, both generated into routines.h by tools/routines.R from
// the routine table inst/routines.txt. A wrapper enters R's random-number
// scope, converts its arguments from the last to the first into owned
// Armadillo values, calls the library function of the same name and converts
// the result. Any exception becomes an R error condition as under Rcpp's
// END_RCPP; the scope is left on the way out, also on failure, so draws
// already taken advance R's stream.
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

// Rcpp's END_RCPP, with the routine's call recorded in the condition. It uses
// what Rcpp's BEGIN_RCPP declares (rcpp_output_type, rcpp_output_condition,
// nprot, stop_sym) and Rcpp's internal condition helpers, as in Rcpp 1.0.10,
// the version it is tested with; DESCRIPTION asks for Rcpp >= 1.0.10.
#if !defined(RCPP_VERSION) || RCPP_VERSION < Rcpp_Version(1, 0, 10)
#error "the call frame of init.cpp needs Rcpp >= 1.0.10"
#endif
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

// the wrappers and callEntries, generated from inst/routines.txt
#include "routines.h"

extern "C" void R_init_vorlan(DllInfo* dll) {
  R_registerRoutines(dll, NULL, callEntries, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
