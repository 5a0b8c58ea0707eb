# Log densities and draws written in R from their definitions, for comparison
# with the library's ordinates and generators.

# log |A|
ld <- function(A) as.numeric(determinant(A, logarithm = TRUE)$modulus)
# log of the multivariate gamma function of order p
lmgamma <- function(a, p) p * (p - 1) / 4 * log(pi) + sum(lgamma(a + (1 - seq_len(p)) / 2))

# log N(x; mu, Sigma), covariance Sigma
ldmvn <- function(x, mu, Sigma) {
  d <- as.vector(x - mu)
  -length(d) / 2 * log(2 * pi) - ld(Sigma) / 2 - sum(d * solve(Sigma, d)) / 2
}
# log N(x; mu, P^-1), precision P
ldmvn_prec <- function(x, mu, P) {
  d <- as.vector(x - mu)
  -length(d) / 2 * log(2 * pi) + ld(P) / 2 - drop(t(d) %*% P %*% d) / 2
}

# log normalising constant of the inverse-Wishart IW(v, S):
# log |S|^(v/2) - log(2^(v p/2) Gamma_p(v/2))
lnIW <- function(v, S) v / 2 * ld(S) - v * nrow(S) / 2 * log(2) - lmgamma(v / 2, nrow(S))
# log inverse-Wishart density IW(v, S) at the covariance Sigma
ldiw <- function(Sigma, v, S) {
  lnIW(v, S) - (v + nrow(S) + 1) / 2 * ld(Sigma) - sum(diag(S %*% solve(Sigma))) / 2
}

# Bartlett construction with R's generator, in the library's draw order: row
# by row, the normals left of the diagonal, then on the diagonal the square
# root of a chi-square with v - (i - 1) degrees of freedom (NaN, without a
# draw, where that is negative or not finite).
rwish_r <- function(v, S) {
  p <- ncol(S)
  Z <- matrix(0, p, p)
  for (i in seq_len(p)) for (j in seq_len(i)) {
    if (j < i) {
      Z[i, j] <- rnorm(1)
    } else {
      df <- v - (i - 1)
      Z[i, i] <- if (is.finite(df) && df >= 0) sqrt(rgamma(1, df / 2, scale = 2)) else NaN
    }
  }
  C <- chol(S)
  W <- t(C) %*% (Z %*% t(Z)) %*% C
  (W + t(W)) / 2
}
# inverse-Wishart IW(v, S) as the inverse of a Wishart draw with scale S^-1
riwish_r <- function(v, S) solve(rwish_r(v, solve(S)))
# the host draws of one Wishart of order p with v degrees of freedom, for
# counting draws
wish_draws <- function(p, v) invisible(rwish_r(v, diag(p)))
