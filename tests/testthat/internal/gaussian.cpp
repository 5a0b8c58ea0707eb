// Test-only exports of the Gaussian prior, prior-ordinate and conditional
// block functions. Functions with output arguments return them in a list.

// ------------------------------------------------------------ priors

// [[Rcpp::export]]
Rcpp::List t_g_makelamprior_(const mat& xdat, int dfadj, int kx, int nobs, double trratio) {
  // Stays 0 in the returned list unless makelamprior_ writes it; the prior mean is the function
  // result and kappa comes back through the argument.
  double kappa = 0.0;
  colvec lam0 = makelamprior_(xdat, dfadj, kx, nobs, trratio, kappa);
  return Rcpp::List::create(Rcpp::Named("lam0") = lam0, Rcpp::Named("kappa") = kappa);
}

// [[Rcpp::export]]
Rcpp::List t_g_makedataandprior(const mat& xdat, const mat& wdat, int kx, int kw,
                                double trfrac, int diagprior) {
  // One call both splits the data and sets the prior, so the list carries the training and
  // estimation blocks (xtr, wtr, xest, west) beside the hyperparameters computed with them.
  const PriorSet ps = makedataandprior(xdat, wdat, kx, kw, trfrac, diagprior);
  return Rcpp::List::create(
    Rcpp::Named("Q0") = ps.Q0, Rcpp::Named("nest") = ps.nest, Rcpp::Named("ntr") = ps.ntr,
    Rcpp::Named("trratio") = ps.trratio, Rcpp::Named("rho0") = ps.rho0,
    Rcpp::Named("xtr") = ps.xtr, Rcpp::Named("wtr") = ps.wtr, Rcpp::Named("xest") = ps.xest,
    Rcpp::Named("west") = ps.west, Rcpp::Named("kappa") = ps.kappa,
    Rcpp::Named("lam0") = ps.lam0, Rcpp::Named("Qx0") = ps.Qx0, Rcpp::Named("Qg0") = ps.Qg0,
    Rcpp::Named("Qwdotx0") = ps.Qwdotx0);
}

// The stores are created here with nstore columns (the samplers use 5000).
// [[Rcpp::export]]
Rcpp::List t_g_makedataandpriort(const mat& xdat, const mat& wdat, int kx, int kw,
                                 double trfrac, int diagprior, double nu, int nstore) {
  // Must be open before makedataandpriort runs, because that call draws. Scopes nest by a counter,
  // so one opened further out does no harm: R's generator state is saved when the last one closes.
  Rcpp::RNGScope scope;
  PriorSet ps;
  // The three stores are sized before the call and handed over inside ps, with one row per element
  // and nstore columns. A row count that disagrees with kx would break the column layout.
  ps.lampriorm.zeros(kx, nstore);
  ps.bpriorm.zeros(kx, nstore);
  // Rows for the distinct elements of a symmetric kx by kx matrix: kx = 3 gives 3 * 4 / 2 = 6. One
  // of kx and kx + 1 is even, so the integer division is exact.
  ps.Omxpriorm.zeros(kx * (kx + 1) / 2, nstore);
  // ps is passed in, not returned as in makedataandprior, so that the stores sized above and the
  // fields set by the call end up in the same object.
  makedataandpriort(xdat, wdat, kx, kw, trfrac, diagprior, nu, ps);
  return Rcpp::List::create(
    Rcpp::Named("Q0") = ps.Q0, Rcpp::Named("nest") = ps.nest, Rcpp::Named("ntr") = ps.ntr,
    Rcpp::Named("trratio") = ps.trratio, Rcpp::Named("rho0") = ps.rho0,
    Rcpp::Named("kappa") = ps.kappa, Rcpp::Named("lam0") = ps.lam0,
    Rcpp::Named("Qx0") = ps.Qx0, Rcpp::Named("Qg0") = ps.Qg0,
    Rcpp::Named("Qwdotx0") = ps.Qwdotx0, Rcpp::Named("lampriorm") = ps.lampriorm,
    Rcpp::Named("bpriorm") = ps.bpriorm, Rcpp::Named("Omxpriorm") = ps.Omxpriorm);
}

// ------------------------------------------------------------ prior ordinates

// [[Rcpp::export]]
double t_g_priorlam(const colvec& lam, const colvec& lam0, double prec0, const mat& Omxinv) {
  return priorlam(lam, lam0, prec0, Omxinv);
}

// [[Rcpp::export]]
double t_g_priorOmx(const mat& Omxinv, const mat& Qx0, double rho0, int kw) {
  return priorOmx(Omxinv, Qx0, rho0, kw);
}

// [[Rcpp::export]]
double t_g_priorOmwdotx(const mat& Omwdotxinv, const mat& Qwdotx0, double rho0) {
  return priorOmwdotx(Omwdotxinv, Qwdotx0, rho0);
}

// [[Rcpp::export]]
double t_g_priorGamp(const mat& Gamp, const mat& Qx0inv, const mat& Qg0, const mat& Qx0,
                     const mat& Omwdotxinv, int kx, int kw) {
  return priorGamp(Gamp, Qx0inv, Qg0, Qx0, Omwdotxinv, kx, kw);
}

// ------------------------------------------------------------ location block

// [[Rcpp::export]]
Rcpp::List t_g_lamupdate(const mat& xest, const colvec& iota, const mat& Omxinv, double prec0,
                         const colvec& lam0, int n) {
  // Starts empty and is filled by lamupdate. The matrix P is the function result, so the call has
  // to finish before the list is built from both.
  colvec lammean;
  mat P = lamupdate(xest, iota, Omxinv, prec0, lam0, n, lammean);
  return Rcpp::List::create(Rcpp::Named("P") = P, Rcpp::Named("mean") = lammean);
}

// [[Rcpp::export]]
colvec t_g_lamgen(const mat& xest, const colvec& iota, const mat& Omxinv, double prec0,
                  const colvec& lam0, int n) {
  Rcpp::RNGScope scope;
  // The zero vector sits where lamupdate takes its mean output. Here it is a temporary, so nothing
  // written to it can reach R and only the draw is returned. Its length follows lam0.
  return lamgen(xest, iota, Omxinv, prec0, lam0, n, colvec(lam0.n_elem, arma::fill::zeros));
}

// [[Rcpp::export]]
double t_g_postlam(const colvec& lamst, const mat& xest, const colvec& iota, const mat& Omxinv,
                   double prec0, const colvec& lam0, int n) {
  // Conditions on the same arguments as lamgen, with the point lamst put first, so a test can hold
  // draws and ordinate against the same conditional. It returns a number and opens no scope.
  return postlam(lamst, xest, iota, Omxinv, prec0, lam0, n, colvec(lam0.n_elem, arma::fill::zeros));
}

// ------------------------------------------------------------ factor covariance block

// [[Rcpp::export]]
Rcpp::List t_g_Omxupdate(const mat& xest, const colvec& iota, const colvec& lam0, double prec0,
                         const mat& Qx0, double rho0, int kw, int n) {
  // Degrees of freedom cannot be negative, so a -1 in the returned list means that Omxupdate did
  // not write its output.
  double df = -1.0;
  mat S = Omxupdate(xest, iota, lam0, prec0, Qx0, rho0, kw, n, df);
  return Rcpp::List::create(Rcpp::Named("S") = S, Rcpp::Named("df") = df);
}

// [[Rcpp::export]]
mat t_g_Omxgen(const mat& xest, const colvec& iota, const colvec& lam0, double prec0,
               const mat& Qx0, double rho0, int kw, int n) {
  Rcpp::RNGScope scope;
  // The -7.0 fills the place where Omxupdate takes df. It is outside the range of a degrees of
  // freedom value, and as a literal it cannot carry anything back to the caller.
  return Omxgen(xest, iota, lam0, prec0, Qx0, rho0, kw, n, -7.0);
}

// [[Rcpp::export]]
double t_g_postOmx(const mat& omxinvst, const mat& xest, const colvec& iota, const colvec& lam0,
                   double prec0, const mat& Qx0, double rho0, int kw, int n) {
  // Takes the point omxinvst first and then exactly the arguments of the Omxgen call above,
  // including the -7.0 in the df place, so draw and ordinate can be compared on equal inputs.
  return postOmx(omxinvst, xest, iota, lam0, prec0, Qx0, rho0, kw, n, -7.0);
}

// ------------------------------------------------------------ conditional regression block

// [[Rcpp::export]]
Rcpp::List t_g_Omwdotxupdate(const mat& west, const mat& xest, const mat& XtX, const mat& Qx0,
                             const mat& Qx0inv, const mat& Qg0, const mat& Qwdotx0, double rho0,
                             int n) {
  // Same marker as in the factor covariance shim: -1 survives into the list only if the update
  // leaves df alone.
  double df = -1.0;
  // Qx0 and Qx0inv are separate inputs, as are xest and XtX. Nothing here derives one from the
  // other or checks that they agree, so the R test has to build matching pairs.
  mat S = Omwdotxupdate(west, xest, XtX, Qx0, Qx0inv, Qg0, Qwdotx0, rho0, n, df);
  return Rcpp::List::create(Rcpp::Named("S") = S, Rcpp::Named("df") = df);
}

// [[Rcpp::export]]
mat t_g_Omwdotxgen(const mat& west, const mat& xest, const mat& XtX, const mat& Qx0,
                   const mat& Qx0inv, const mat& Qg0, const mat& Qwdotx0, double rho0, int n) {
  Rcpp::RNGScope scope;
  return Omwdotxgen(west, xest, XtX, Qx0, Qx0inv, Qg0, Qwdotx0, rho0, n, -7.0);
}

// [[Rcpp::export]]
double t_g_postOmwdotx(const mat& omwxinvst, const mat& west, const mat& xest, const mat& XtX,
                       const mat& Qx0, const mat& Qx0inv, const mat& Qg0, const mat& Qwdotx0,
                       double rho0, int n) {
  return postOmwdotx(omwxinvst, west, xest, XtX, Qx0, Qx0inv, Qg0, Qwdotx0, rho0, n, -7.0);
}

// [[Rcpp::export]]
Rcpp::List t_g_Gampupdate(const mat& XtX, const mat& XtW, const mat& Qx0, const mat& Qg0,
                          const mat& E) {
  // Both start empty and are outputs of Gampupdate, which returns M itself; the list therefore
  // gives the location and the two precision matrices from a single call.
  mat rowprec, colprec;
  mat M = Gampupdate(XtX, XtW, Qx0, Qg0, E, rowprec, colprec);
  return Rcpp::List::create(Rcpp::Named("M") = M, Rcpp::Named("rowprec") = rowprec,
                            Rcpp::Named("colprec") = colprec);
}

// [[Rcpp::export]]
mat t_g_Gampgen(const mat& XtX, const mat& XtW, const mat& Qx0, const mat& Qg0, const mat& E,
                int kx, int kw) {
  Rcpp::RNGScope scope;
  // The two empty matrices stand in the places of rowprec and colprec. As temporaries they return
  // nothing, so a test that needs those matrices gets them from t_g_Gampupdate.
  return Gampgen(XtX, XtW, Qx0, Qg0, E, mat(), mat(), kx, kw);
}

// [[Rcpp::export]]
double t_g_postGamp(const mat& gamst, const mat& XtX, const mat& XtW, const mat& Qx0,
                    const mat& Qg0, const mat& E, int kx, int kw) {
  return postGamp(gamst, XtX, XtW, Qx0, Qg0, E, mat(), mat(), kx, kw);
}

// The predictive draws with the given lane groups: 0 on the widest
// instruction set, 1 on the baseline set, 2 none (draw by draw), 3 on AVX2
// where the processor has it.
// [[Rcpp::export]]
arma::mat t_predict_draws_lanes(const arma::mat& lamd, const arma::mat& omxinvd,
                                const arma::colvec& tau, const arma::mat& gamd,
                                const arma::mat& omwd, int kx, int kw, int lanes) {
  // With the same seed set in R before two calls, both start from the same generator state, which
  // makes results under different lane settings comparable.
  Rcpp::RNGScope scope;
  // The tests run in the order 0, 1, 3 and whatever is left becomes none. So 3 fails the first two
  // and selects avx2, while 2, but also 7 or -1, gives the draw-by-draw path without an error.
  const PredictLanes l = lanes == 0   ? PredictLanes::best
                         : lanes == 1 ? PredictLanes::baseline
                         : lanes == 3 ? PredictLanes::avx2
                                      : PredictLanes::none;
  return predict_draws(lamd, omxinvd, tau, gamd, omwd, kx, kw, l);
}
