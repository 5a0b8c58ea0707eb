// Test-only exports of the foundation helpers: shape helpers, Monte Carlo
// summaries, the generic Hessian, the generators, the ordinates that are not
// registered and the latent precision draws. Shims that draw open an
// RNGScope so that R's generator state is loaded before and saved after.

// ------------------------------------------------------------ shape helpers
// [[Rcpp::export]]
double t_f_lndet(mat X) { return lndet(X); }

// [[Rcpp::export]]
mat t_f_cbind(mat A, mat B) { return cbind_(A, B); }

// [[Rcpp::export]]
mat t_f_rbind(mat A, mat B) { return rbind_(A, B); }

// [[Rcpp::export]]
mat t_f_ones(int r, int c) { return ones_(r, c); }

// [[Rcpp::export]]
mat t_f_repcol(colvec x, int n) { return repcol_(x, n); }

// [[Rcpp::export]]
colvec t_f_meanc(mat X) { return meanc_(X); }

// [[Rcpp::export]]
colvec t_f_medianc(mat X) { return medianc_(X); }

// [[Rcpp::export]]
mat t_f_blockdiag2(mat A, mat B) { return blockdiagsq_(A, B); }

// [[Rcpp::export]]
mat t_f_blockdiag6(mat A, mat B, mat C, int k, int j, int m) {
  return blockdiagsq_(A, B, C, k, j, m);
}

// [[Rcpp::export]]
colvec t_f_rowwise(mat G) { return rowwise_(G); }

// [[Rcpp::export]]
mat t_f_unrowwise(colvec g, int kx, int kw) { return unrowwise_(g, kx, kw); }

// ------------------------------------------------------ Monte Carlo summaries
// [[Rcpp::export]]
Rcpp::List t_f_pdfavg(rowvec v) {
  rowvec e;
  double value = pdfavg_(v, e);
  return Rcpp::List::create(Rcpp::Named("value") = value, Rcpp::Named("e") = e);
}

// [[Rcpp::export]]
double t_f_margnse(mat M, int L) { return margnse_(M, L); }

// ------------------------------------------------------------ generic Hessian
// Objective f(x, y) = -x'yx/2 + sum(x^4); every point it is evaluated at is
// recorded so that the step sizes and the evaluation order can be inspected.
static std::vector<colvec> t_f_hess_points;

static double t_f_hess_obj(mat x, mat y) {
  t_f_hess_points.push_back(arma::vectorise(x));
  return -0.5 * arma::accu(x % (y * x)) + arma::accu(arma::pow(x, 4));
}

// [[Rcpp::export]]
Rcpp::List t_f_hessp_(mat x, mat y) {
  t_f_hess_points.clear();
  mat H;
  hessp_(H, t_f_hess_obj, x, y);
  mat pts(x.n_elem, t_f_hess_points.size());
  for (size_t i = 0; i < t_f_hess_points.size(); ++i) pts.col(i) = t_f_hess_points[i];
  return Rcpp::List::create(Rcpp::Named("H") = H, Rcpp::Named("points") = pts);
}

// ----------------------------------------------------------------- generators
// [[Rcpp::export]]
double t_f_rndn0() { Rcpp::RNGScope scope; return rndn_(); }

// [[Rcpp::export]]
colvec t_f_rndn_n(int n) { Rcpp::RNGScope scope; return rndn_(n); }

// [[Rcpp::export]]
mat t_f_rndn_rc(int r, int c) { Rcpp::RNGScope scope; return rndn_(r, c); }

// [[Rcpp::export]]
double t_f_rndu() { Rcpp::RNGScope scope; return rndu_(); }

// [[Rcpp::export]]
double t_f_rchisqs(double df) { Rcpp::RNGScope scope; return rchisqs(df); }

// [[Rcpp::export]]
colvec t_f_rndc(int n, double df) { Rcpp::RNGScope scope; return rndc_(n, df); }

// [[Rcpp::export]]
colvec t_f_rmvn0_(mat R, int n) { Rcpp::RNGScope scope; return rmvn0_(R, n); }

// [[Rcpp::export]]
colvec t_f_rndmvn1(colvec mu, mat P) { Rcpp::RNGScope scope; return rndmvn1_(mu, P); }

// [[Rcpp::export]]
mat t_f_rmatn(mat M, mat A, mat B, int r, int c) {
  Rcpp::RNGScope scope;
  return rmatn_(M, A, B, r, c);
}

// [[Rcpp::export]]
mat t_f_rwish(double v, mat S) { Rcpp::RNGScope scope; return rwish(v, S); }

// [[Rcpp::export]]
Rcpp::List t_f_riwish_(double v, mat S) {
  Rcpp::RNGScope scope;
  mat W;
  mat res = riwish_(v, S, W);
  return Rcpp::List::create(Rcpp::Named("result") = res, Rcpp::Named("W") = W);
}

// ------------------------------------------------------------------ ordinates
// [[Rcpp::export]]
double t_f_lngamma(double x) { return lngamma(x); }

// [[Rcpp::export]]
double t_f_lngamma_(double x) { return lngamma_(x); }

// [[Rcpp::export]]
double t_f_pdfmvt1(colvec x, colvec mu, mat P, double nu) { return pdfmvt1_(x, mu, P, nu); }

// [[Rcpp::export]]
double t_f_pdfmatn(mat X, mat M, mat A, mat B, int r, int c) {
  return pdfmatn(X, M, A, B, r, c);
}

// --------------------------------------------------------- joint scale matrix
// [[Rcpp::export]]
mat t_f_makeOmega_(mat Omx, mat Omxinv, mat Gampt, mat Omwdotx, int kx, int kw) {
  return makeOmega_(Omx, Omxinv, Gampt, Omwdotx, kx, kw);
}

// --------------------------------------------------------- latent precisions
// [[Rcpp::export]]
colvec t_f_tausim_x(mat D, mat P, double nu, int n, int k) {
  Rcpp::RNGScope scope;
  return tausim(D, P, nu, n, k);
}

// [[Rcpp::export]]
colvec t_f_tausim_joint(mat xdat, colvec iota, colvec lam, mat Omx, mat Omxinv, mat wdat,
                        mat Gampt, mat Omwdotx, double nu, int kx, int kw, int n) {
  Rcpp::RNGScope scope;
  return tausim(xdat, iota, lam, Omx, Omxinv, wdat, Gampt, Omwdotx, nu, kx, kw, n);
}
