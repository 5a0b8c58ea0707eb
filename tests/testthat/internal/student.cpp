// Test shims for the Student-t conditional posterior blocks.
// Output arguments come back as list elements; "ord_in" is the value the
// ordinate output holds before the call, so that tests can see whether it
// was written.

// The Student-t location updates share one signature, and so do the two
// location draws; each shim below runs one of them through these.
typedef mat (*t_s_lamupdate_fn)(const mat&, const colvec&, const mat&, double, const colvec&,
                                int, colvec&);
// A pointer type carries no default arguments, so a call through it has to supply all eleven. The
// colvec in seventh place is taken by value, while the closing double& is how the ordinate gets
// back to the caller.
typedef colvec (*t_s_lamgen_fn)(const mat&, const colvec&, const mat&, double, const colvec&,
                                int, colvec, int, const mat&, const colvec&, double&);

// key names the matrix in the returned list, because the two updates label it differently: "P" for
// lamupdatet and "result" for lamupdatesqt. M is whichever matrix the chosen update expects in
// third place.
static Rcpp::List t_s_lamupdate_(t_s_lamupdate_fn update, const char* key, const mat& Xs,
                                 const colvec& sqtau, const mat& M, double prec0,
                                 const colvec& lam0, int n) {
  // Empty on entry; the update has to size and fill it, since no length is set here.
  colvec m;
  mat R = update(Xs, sqtau, M, prec0, lam0, n, m);
  return Rcpp::List::create(Rcpp::Named(key) = R, Rcpp::Named("mean") = m);
}

// Callers rely on this helper for the RNGScope and do not open one themselves. Both location draws
// thus return the same two elements, whichever function is passed as gen.
static Rcpp::List t_s_lamgen_(t_s_lamgen_fn gen, const mat& Xs, const colvec& sqtau,
                              const mat& M, double prec0, const colvec& lam0, int n,
                              int ordflag, const mat& Mst, const colvec& lamst,
                              double ord_in) {
  Rcpp::RNGScope scope;
  // A local copy is needed because gen takes the ordinate by reference. With ord_in = 99, an "ord"
  // of 99 in the list means that gen did not assign it.
  double ord = ord_in;
  // The zero vector is copied into a by-value parameter, so changes gen makes to it are lost here;
  // the mean is available only from the update shims.
  colvec d = gen(Xs, sqtau, M, prec0, lam0, n, arma::zeros(lam0.n_elem), ordflag, Mst, lamst,
                 ord);
  return Rcpp::List::create(Rcpp::Named("draw") = d, Rcpp::Named("ord") = ord);
}

// [[Rcpp::export]]
Rcpp::List t_s_lamupdatet(const arma::mat& Xs, const arma::colvec& sqtau,
                          const arma::mat& Omxinv, double prec0,
                          const arma::colvec& lam0, int n) {
  // Omxinv goes into the M place of the shared signature. The pointer type also fixes which
  // signature of lamupdatet is meant, should the name be overloaded.
  return t_s_lamupdate_(lamupdatet, "P", Xs, sqtau, Omxinv, prec0, lam0, n);
}

// [[Rcpp::export]]
Rcpp::List t_s_lamgent(const arma::mat& Xs, const arma::colvec& sqtau,
                       const arma::mat& Omxinv, double prec0, const arma::colvec& lam0,
                       int n, int ordflag, const arma::mat& omxinvst,
                       const arma::colvec& lamst, double ord_in) {
  // omxinvst and lamst fill the Mst and lamst places. ordflag is passed on unchanged, so the test
  // decides what the draw does about the ordinate.
  return t_s_lamgen_(lamgent, Xs, sqtau, Omxinv, prec0, lam0, n, ordflag, omxinvst, lamst,
                     ord_in);
}

// [[Rcpp::export]]
double t_s_postlamt(const arma::colvec& lamst, const arma::mat& Xs,
                    const arma::colvec& sqtau, const arma::mat& Omxinv, double prec0,
                    const arma::colvec& lam0, int n) {
  // A named vector rather than a temporary, with the length of lam0. It is not read after the
  // call, so only the ordinate reaches R.
  arma::colvec lm = arma::zeros(lam0.n_elem);
  return postlamt(lamst, Xs, sqtau, Omxinv, prec0, lam0, n, lm);
}

// [[Rcpp::export]]
Rcpp::List t_s_lamupdatesqt(const arma::mat& Xs, const arma::colvec& sqtau,
                            const arma::mat& Msq, double prec0, const arma::colvec& lam0,
                            int n) {
  // Msq takes the place that Omxinv has in the plain update, and the matrix comes back as
  // "result", so tests must not look for "P" here.
  return t_s_lamupdate_(lamupdatesqt, "result", Xs, sqtau, Msq, prec0, lam0, n);
}

// [[Rcpp::export]]
Rcpp::List t_s_lamgensqt(const arma::mat& Xs, const arma::colvec& sqtau,
                         const arma::mat& Msq, double prec0, const arma::colvec& lam0,
                         int n, int ordflag, const arma::mat& Msqst,
                         const arma::colvec& lamst, double ord_in) {
  return t_s_lamgen_(lamgensqt, Xs, sqtau, Msq, prec0, lam0, n, ordflag, Msqst, lamst, ord_in);
}

// [[Rcpp::export]]
Rcpp::List t_s_Omxupdatet(const arma::mat& Xs, const arma::colvec& sqtau,
                          const arma::colvec& lam0, double prec0, const arma::mat& Qx0,
                          double rho0, int kw, int n) {
  // Shows up as -1 in the list if Omxupdatet does not set it, a value no degrees of freedom can
  // have.
  double df = -1.0;
  arma::mat S = Omxupdatet(Xs, sqtau, lam0, prec0, Qx0, rho0, kw, n, df);
  return Rcpp::List::create(Rcpp::Named("S") = S, Rcpp::Named("df") = df);
}

// [[Rcpp::export]]
Rcpp::List t_s_Omxgent(const arma::mat& Xs, const arma::colvec& sqtau,
                       const arma::colvec& lam0, double prec0, const arma::mat& Qx0,
                       double rho0, int kw, int n, double dfin, int ordflag,
                       const arma::mat& omxinvst, double ord_in) {
  Rcpp::RNGScope scope;
  double ord = ord_in;
  // Empty output argument: Omxgent returns one matrix as its result and the other through this
  // one, so a test can check that the two are inverses of each other.
  arma::mat Omxinv;
  // dfin comes from the test, where the Gaussian shim fixes that argument at -7.0. Trying several
  // values shows whether the result depends on it. It is not part of the returned list.
  arma::mat Omx = Omxgent(Xs, sqtau, lam0, prec0, Qx0, rho0, kw, n, dfin, Omxinv, ordflag,
                          omxinvst, ord);
  return Rcpp::List::create(Rcpp::Named("Omx") = Omx, Rcpp::Named("Omxinv") = Omxinv,
                            Rcpp::Named("ord") = ord);
}

// [[Rcpp::export]]
double t_s_postOmxt(const arma::mat& omxinvst, const arma::mat& Xs,
                    const arma::colvec& sqtau, const arma::colvec& lam0, double prec0,
                    const arma::mat& Qx0, double rho0, int kw, int n, double dfin) {
  // Shares its conditioning arguments with Omxgent, dfin included, so its value can be set against
  // the "ord" element that the draw returns for the same omxinvst.
  return postOmxt(omxinvst, Xs, sqtau, lam0, prec0, Qx0, rho0, kw, n, dfin);
}

// [[Rcpp::export]]
Rcpp::List t_s_Omwdotxgen(const arma::mat& Ws, const arma::mat& Xs, const arma::mat& XtX,
                          const arma::mat& Qx0, const arma::mat& Qx0inv,
                          const arma::mat& Qg0, const arma::mat& Qwdotx0, double rho0,
                          int n, double dfin, int ordflag, const arma::mat& omwxinvst,
                          double ord_in) {
  Rcpp::RNGScope scope;
  double ord = ord_in;
  // This longer call of Omwdotxgen has places for the inverse, the flag, the point and the
  // ordinate, which the ten-argument call in the Gaussian shims lacks. The inverse starts empty
  // and is an output.
  arma::mat Omwdotxinv;
  arma::mat Om = Omwdotxgen(Ws, Xs, XtX, Qx0, Qx0inv, Qg0, Qwdotx0, rho0, n, dfin,
                            Omwdotxinv, ordflag, omwxinvst, ord);
  return Rcpp::List::create(Rcpp::Named("Omwdotx") = Om,
                            Rcpp::Named("Omwdotxinv") = Omwdotxinv,
                            Rcpp::Named("ord") = ord);
}

// [[Rcpp::export]]
Rcpp::List t_s_Gampgen(const arma::mat& XtX, const arma::mat& XtW, const arma::mat& Qx0,
                       const arma::mat& Qg0, const arma::mat& E, const arma::mat& rowprec,
                       const arma::mat& colprec, int kx, int kw, int ordflag,
                       const arma::mat& omwxinvst, const arma::mat& gamst, double ord_in) {
  Rcpp::RNGScope scope;
  double ord = ord_in;
  // Here rowprec and colprec are real inputs from the test, not the empty matrices of the Gaussian
  // shim. The point for the covariance block, omwxinvst, comes before gamst; swapping the two
  // would still compile.
  arma::mat G = Gampgen(XtX, XtW, Qx0, Qg0, E, rowprec, colprec, kx, kw, ordflag, omwxinvst,
                        gamst, ord);
  return Rcpp::List::create(Rcpp::Named("draw") = G, Rcpp::Named("ord") = ord);
}

// The model of a run on the training split: the joint model with its
// training prior, or the x factors alone under the flat prior.
TModel training_model(const arma::mat& xdat, const arma::mat& wdat, int kx, int kw, double nu,
                      double trfrac, bool joint) {
  // Without joint, xdat fills the second data place and kw becomes 0, so wdat and the given kw are
  // ignored: kx = 3, kw = 5 is split as 3 and 0. Both choices are references to existing matrices,
  // so no copy is made.
  TModel m = tsplit(xdat, joint ? wdat : xdat, kx, joint ? kw : 0, nu, trfrac, 0, 0);
  // Exactly one prior is set, on m itself, and it has to happen after the split and before the
  // model is handed to trun.
  if (joint)
    model_prior_(m);
  else
    flat_prior_(m);
  return m;
}

// A Student-t run on the training split (proper prior), through the fused
// sweeps or the reference sweeps.
// [[Rcpp::export]]
Rcpp::List t_s_trun(const arma::mat& xdat, const arma::mat& wdat, int kx, int kw, double nu,
                    double trfrac, int burnin, int nsim, bool joint, bool sqrtload, bool fused) {
  // Opened before the model is built, so it covers the set-up as well as the sweeps, and a seed
  // set in R fixes the whole run.
  Rcpp::RNGScope scope;
  TModel m = training_model(xdat, wdat, kx, kw, nu, trfrac, joint);
  // joint must drive both training_model and the Factors choice. If they differed, the joint
  // sweeps would meet a model that was split with kw = 0.
  TResult r = trun(m, joint ? Factors::joint : Factors::x_only,
                   sqrtload ? Loadings::sqrt_scaled : Loadings::plain, burnin, nsim,
                   fused ? Sweeps::fused : Sweeps::reference);
  return Rcpp::List::create(
      Rcpp::Named("lamm") = r.lamm, Rcpp::Named("omxm") = r.omxm,
      Rcpp::Named("omxinvm") = r.omxinvm, Rcpp::Named("bm") = r.bm,
      Rcpp::Named("omwxm") = r.omwxm, Rcpp::Named("gamm") = r.gamm,
      Rcpp::Named("pdf") = r.pdf, Rcpp::Named("loglik") = r.loglik,
      Rcpp::Named("logmarg") = r.logmarg, Rcpp::Named("margnse") = r.margnse);
}

// The same run through the fused sweeps with the given row kernels: 0 the
// fixed-size kernels on the widest instruction set, 1 the fixed-size
// kernels on the baseline set, 2 the general kernels of any size, 3 the
// fixed-size kernels on AVX2 where the processor has it.
// [[Rcpp::export]]
Rcpp::List t_s_trun_kernels(const arma::mat& xdat, const arma::mat& wdat, int kx, int kw,
                            double nu, double trfrac, int burnin, int nsim, bool joint,
                            int kernels) {
  Rcpp::RNGScope scope;
  TModel m = training_model(xdat, wdat, kx, kw, nu, trfrac, joint);
  // Values other than 0, 1 and 3 end at general, so 2 selects it and so does an unknown code such
  // as 9.
  const Kernels k = kernels == 0   ? Kernels::best
                    : kernels == 1 ? Kernels::baseline
                    : kernels == 3 ? Kernels::avx2
                                   : Kernels::general;
  // Loadings and sweeps are fixed, so runs with equal data and seed differ only in the kernels.
  // The counterpart in t_s_trun is sqrtload and fused both true.
  TResult r = trun(m, joint ? Factors::joint : Factors::x_only, Loadings::sqrt_scaled, burnin,
                   nsim, Sweeps::fused, k);
  // Returns bmold and omwxinvm in addition to the elements of t_s_trun, so that kernels can be
  // compared on these stores too.
  return Rcpp::List::create(
      Rcpp::Named("lamm") = r.lamm, Rcpp::Named("omxm") = r.omxm,
      Rcpp::Named("omxinvm") = r.omxinvm, Rcpp::Named("bm") = r.bm,
      Rcpp::Named("bmold") = r.bmold, Rcpp::Named("omwxm") = r.omwxm,
      Rcpp::Named("omwxinvm") = r.omwxinvm, Rcpp::Named("gamm") = r.gamm,
      Rcpp::Named("pdf") = r.pdf, Rcpp::Named("loglik") = r.loglik,
      Rcpp::Named("logmarg") = r.logmarg, Rcpp::Named("margnse") = r.margnse);
}
