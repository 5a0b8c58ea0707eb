# The random-number floor of the Student-t samplers, shared by
# bench/student.R and bench/student-sizes.R: a plain C++ loop that draws from
# R's generator exactly the normal and gamma variates a call of vlsimt or
# vlsimt0 takes, in the same order and with the same gamma shapes.
Rcpp::cppFunction('
double drawonly(int kx, int kw, int n, double nu, double rho0, int nsweep, bool prior) {
  Rcpp::RNGScope scope;
  double acc = 0.0;
  // Bartlett construction of one Wishart matrix of order p with v degrees of freedom
  auto wish = [&](int p, double v) {
    for (int i = 0; i < p; ++i) {
      for (int j = 0; j < i; ++j) acc += norm_rand();
      acc += R::rgamma((v - i) * 0.5, 2.0);
    }
  };
  if (prior) {
    for (int i = 0; i < 5000; ++i) {
      wish(kx, rho0 - kw);
      for (int j = 0; j < kx; ++j) acc += norm_rand();
    }
  }
  const double shape = (kx + kw + nu) * 0.5;
  for (int s = 0; s < nsweep; ++s) {
    for (int t = 0; t < n; ++t) acc += R::rgamma(shape, 2.0);
    wish(kx, rho0 - kw + n);
    for (int j = 0; j < kx; ++j) acc += norm_rand();
    if (kw > 0) {
      wish(kw, n + rho0);
      for (int j = 0; j < kx * kw; ++j) acc += norm_rand();
    }
  }
  return acc;
}')
