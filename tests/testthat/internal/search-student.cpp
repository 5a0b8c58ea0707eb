// Test-only export of the engine's score of a split given latent precisions,
// by each of its rules: the rank-one factors (rule 0) and the full algebra
// with the finite-difference kappa (rule 1), on the estimation rows weighted
// by tau under the Student-t prior of nu.

// [[Rcpp::export]]
double t_weighted_logmarg(const mat& Z, const colvec& split, const colvec& tau, double nu,
                          double trfrac, int diagprior, int rule) {
  const vlscan::Moments gauss = vlscan::moments(Z, trfrac, 0, diagprior);
  vlscan::Moments s = vlscan::student_prior(gauss, nu);
  vlscan::weight_rows(s, Z.rows(uword(gauss.ntr), Z.n_rows - 1), tau);
  std::vector<int> xi, wi;
  for (uword j = 0; j < split.n_elem; ++j) (split[j] == 1.0 ? xi : wi).push_back(int(j));
  vlscan::Work w(s.K);
  double lm = NA_REAL;
  int st = 0;
  if (rule == 0) {
    const vlscan::Fixed f = vlscan::fixed_matrices(s, diagprior != 0);
    vlscan::SplitFactors sf(f);
    st = vlscan::score_split(f, sf, xi.data(), int(xi.size()), wi.data(), w, lm);
  } else {
    st = vlscan::model_logmarg(s, xi.data(), int(xi.size()), wi.data(), w, lm);
  }
  if (st != vlscan::OK) Rcpp::stop("the split cannot be evaluated");
  return lm;
}
