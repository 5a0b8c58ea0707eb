# Conjugate posteriors and closed-form log evidence of the Gaussian models.

# covariance with divisor n
covn <- function(X) cov(X) * (nrow(X) - 1) / nrow(X)

# x_t ~ N(lam, Omx), lam | Omx ~ N(lam0, Omx / k0), Omx ~ IW(v0, S0): the
# posterior mean of lam, its precision multiplier c = n + k0 and the posterior
# scale S of Omx with lam integrated out (S0 = 0 gives the data part alone).
x_post <- function(X, lam0, k0, S0 = 0) {
  n <- nrow(X)
  xbar <- colMeans(X)
  list(mean = (k0 * lam0 + colSums(X)) / (n + k0), c = n + k0,
       S = S0 + crossprod(sweep(X, 2, xbar)) + n * k0 / (n + k0) * tcrossprod(xbar - lam0))
}

# w_t ~ N(G' x_t, Om), G | Om matrix normal (mean G0, row precision A0, column
# covariance Om), Om ~ IW(v0, S0): the posterior row precision An, mean Gn and
# scale Sn.
reg_post <- function(W, X, A0, G0, S0) {
  An <- crossprod(X) + A0
  Gn <- solve(An, crossprod(X, W) + A0 %*% G0)
  list(An = An, Gn = Gn,
       Sn = S0 + crossprod(W) + t(G0) %*% A0 %*% G0 - t(Gn) %*% An %*% Gn)
}

# Log evidence of x_t ~ N(lam, Omx), lam | Omx ~ N(lam0, kappa Omx),
# Omx ~ IW(v0, S0); S0 = NULL is the kernel |Omx|^-(v + kx + 1 - n)/2 whose
# posterior has v degrees of freedom.
ev_x <- function(X, lam0, kappa, v0, S0, v = NULL) {
  n <- nrow(X); k <- ncol(X); k0 <- 1 / kappa
  Sn <- x_post(X, lam0, k0, if (is.null(S0)) 0 else S0)$S
  if (is.null(S0)) c0 <- 0 else { v <- v0 + n; c0 <- lnIW(v0, S0) }
  -n * k / 2 * log(2 * pi) + k / 2 * log(k0 / (n + k0)) + c0 - lnIW(v, Sn)
}
# Log evidence of w_t ~ N(G' x_t, Om), G | Om matrix normal (mean Qx0^-1 Qg0',
# row covariance Qx0^-1, column covariance Om), Om ~ IW(v0, S0); Qx0 = NULL is
# the flat prior on G with the kernel |Om|^-(kx + kw + 1)/2.
ev_w <- function(W, X, Qx0, Qg0, v0, S0) {
  n <- nrow(W); p <- ncol(W); XtX <- crossprod(X)
  if (is.null(Qx0)) {
    G <- solve(XtX, crossprod(X, W))
    return(-(n - ncol(X)) * p / 2 * log(2 * pi) - p / 2 * ld(XtX) -
             lnIW(n, crossprod(W - X %*% G)))
  }
  post <- reg_post(W, X, Qx0, solve(Qx0, t(Qg0)), S0)
  -n * p / 2 * log(2 * pi) + p / 2 * (ld(Qx0) - ld(post$An)) + lnIW(v0, S0) -
    lnIW(v0 + n, post$Sn)
}
