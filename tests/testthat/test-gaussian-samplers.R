# Exact posterior samplers of the Gaussian models (joint and x only).

ld <- function(A) as.numeric(determinant(A, logarithm = TRUE)$modulus)
lmgamma <- function(a, p) p * (p - 1) / 4 * log(pi) + sum(lgamma(a + (1 - seq_len(p)) / 2))
lnIW <- function(v, S) v / 2 * ld(S) - v * nrow(S) / 2 * log(2) - lmgamma(v / 2, nrow(S))
unvech <- function(v) {
  p <- (sqrt(8 * length(v) + 1) - 1) / 2
  S <- matrix(0, p, p)
  S[upper.tri(S, diag = TRUE)] <- v
  S[lower.tri(S)] <- t(S)[lower.tri(S)]
  S
}
# sum over the rows of D of log N(d_t; 0, P^-1)
llrows <- function(D, P) {
  -nrow(D) * ncol(D) / 2 * log(2 * pi) + nrow(D) / 2 * ld(P) - sum((D %*% P) * D) / 2
}

# Log evidence of x_t ~ N(lam, Omx), lam | Omx ~ N(lam0, kappa Omx),
# Omx ~ IW(v0, S0); S0 = NULL is the kernel |Omx|^-(v + kx + 1 - n)/2 whose
# posterior has v degrees of freedom.
ev_x <- function(X, lam0, kappa, v0, S0, v = NULL) {
  n <- nrow(X); k <- ncol(X); k0 <- 1 / kappa
  xbar <- colMeans(X)
  Sn <- crossprod(sweep(X, 2, xbar)) + n * k0 / (n + k0) * tcrossprod(xbar - lam0)
  if (is.null(S0)) c0 <- 0 else { Sn <- Sn + S0; v <- v0 + n; c0 <- lnIW(v0, S0) }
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
  G0 <- solve(Qx0, t(Qg0))
  An <- XtX + Qx0
  Gn <- solve(An, crossprod(X, W) + Qx0 %*% G0)
  Sn <- S0 + crossprod(W) + t(G0) %*% Qx0 %*% G0 - t(Gn) %*% An %*% Gn
  -n * p / 2 * log(2 * pi) + p / 2 * (ld(Qx0) - ld(An)) + lnIW(v0, S0) - lnIW(v0 + n, Sn)
}

set.seed(303)
nobs <- 120L; kx <- 2L; kw <- 3L; k <- kx + kw
xdat <- matrix(rnorm(nobs * kx), nobs, kx) %*% matrix(c(0.9, 0.3, 0, 0.6), 2) +
  matrix(c(0.6, 0.4), nobs, kx, byrow = TRUE)
wdat <- xdat %*% matrix(c(0.5, -0.2, 0.1, 0.7, -0.4, 0.3), kx, kw) +
  matrix(rnorm(nobs * kw, sd = 0.5), nobs, kw)
trfrac <- 0.2; ntr <- 24L; nest <- nobs - ntr
xest <- xdat[-(1:ntr), ]; west <- wdat[-(1:ntr), ]
Ztr <- cbind(xdat, wdat)[1:ntr, ]
ix <- 1:kx; iw <- kx + 1:kw
lam0 <- colMeans(xdat[1:ntr, ])
prior_Q0 <- function(diagprior) {
  if (diagprior) 5 * diag(apply(Ztr, 2, var)) else 5 * cov(Ztr)
}

joint_keys <- c("omxm", "omxinvm", "lambdam", "bmold", "sdf", "sdfsd", "omwxm", "omwxinvm",
                "gammam", "kappa", "lam0_", "rho0_", "Q0_", "Qwdotx0_", "prioromx", "priorlam",
                "prioromwx", "priorgamp", "pdf", "loglik", "logmarg", "nt", "n", "X", "W",
                "lamst", "omxinvst", "Omst", "psdfls")
x_keys <- c("omxm", "omxinvm", "lambdam", "bmold", "sdf", "sdfsd", "kappa", "lam0_", "rho0_",
            "Q0_", "Qwdotx0_", "prioromx", "priorlam", "pdf", "loglik", "logmarg", "nt", "n",
            "X", "W", "lamst", "Omst", "psdfls")

# SDF m_t = 1 - (x_t - lam)' b over all rows, averaged over the stored draws
expect_sdf <- function(r, xdat) {
  M <- sapply(seq_len(nrow(r$lambdam)), function(i) {
    1 - (xdat - matrix(r$lambdam[i, ], nrow(xdat), ncol(xdat), byrow = TRUE)) %*% r$bmold[i, ]
  })
  M <- matrix(M, nrow(xdat))
  expect_equal(r$sdf, matrix(rowMeans(M)), tolerance = 1e-10)
  expect_equal(r$sdfsd, matrix(sqrt(pmax(rowMeans(M^2) - rowMeans(M)^2, 0))),
               tolerance = 1e-6)
}

test_that("vlsimg returns the draws, the prior and the star values in its list", {
  set.seed(1)
  r <- vorlan::vlsimg(xdat, wdat, kx, kw, trfrac, 0L, 0L, 50L)
  expect_named(r, joint_keys)
  shapes <- list(omxm = c(50, 3), omxinvm = c(50, 3), lambdam = c(50, kx), bmold = c(50, kx),
                 sdf = c(nobs, 1), sdfsd = c(nobs, 1), omwxm = c(50, 6), omwxinvm = c(50, 6),
                 gammam = c(50, kx * kw), lam0_ = c(kx, 1), Q0_ = c(k, k),
                 Qwdotx0_ = c(kw, kw), X = c(nest, kx), W = c(nest, kw), lamst = c(kx, 1),
                 omxinvst = c(kx, kx), Omst = c(k, k))
  for (nm in names(shapes)) expect_identical(dim(r[[nm]]), as.integer(shapes[[nm]]), label = nm)
  for (nm in c("kappa", "rho0_", "prioromx", "priorlam", "prioromwx", "priorgamp", "pdf",
               "loglik", "logmarg")) {
    expect_true(is.double(r[[nm]]) && length(r[[nm]]) == 1 && is.null(dim(r[[nm]])), label = nm)
  }
  expect_identical(r$nt, ntr)
  expect_identical(r$n, nest)
  expect_named(r$psdfls, c("psdf", "psdfsd"))
  expect_identical(r$X, xest)
  expect_identical(r$W, west)
  expect_identical(r$rho0_, k + 6)
  expect_equal(r$Q0_, prior_Q0(FALSE), tolerance = 1e-12)
  Q0 <- r$Q0_
  expect_equal(r$Qwdotx0_, Q0[iw, iw] - Q0[iw, ix] %*% solve(Q0[ix, ix], Q0[ix, iw]),
               tolerance = 1e-10)
  expect_equal(r$lam0_, matrix(lam0), tolerance = 1e-14)
  expect_equal(r$kappa, ((1 - trfrac) / trfrac) / (ntr - kw), tolerance = 1e-6)

  # stores: precisions are the inverses of the covariance draws, b = Omx^-1 lam
  for (i in c(1, 50)) {
    Oi <- unvech(r$omxinvm[i, ])
    expect_equal(Oi, solve(unvech(r$omxm[i, ])), tolerance = 1e-9)
    expect_equal(r$bmold[i, ], as.vector(Oi %*% r$lambdam[i, ]), tolerance = 1e-9)
    expect_equal(unvech(r$omwxinvm[i, ]), solve(unvech(r$omwxm[i, ])), tolerance = 1e-9)
  }
  expect_sdf(r, xdat)

  # star values are the draw means; Omst is the joint covariance built from them
  expect_equal(r$lamst, matrix(colMeans(r$lambdam)), tolerance = 1e-12)
  expect_equal(r$omxinvst, unvech(colMeans(r$omxinvm)), tolerance = 1e-12)
  Omxbar <- unvech(colMeans(r$omxm)); Omwbar <- unvech(colMeans(r$omwxm))
  gamst <- matrix(colMeans(r$gammam), kx, kw, byrow = TRUE)
  C <- t(gamst) %*% Omxbar
  expect_equal(r$Omst, rbind(cbind(Omxbar, t(C)), cbind(C, C %*% r$omxinvst %*% t(C) + Omwbar)),
               tolerance = 1e-10)
  expect_identical(r$Omst[iw, iw], t(r$Omst[iw, iw]))
  omwxinvst <- unvech(colMeans(r$omwxinvm))
  expect_equal(r$loglik,
               llrows(xest - matrix(r$lamst, nest, kx, byrow = TRUE), r$omxinvst) +
                 llrows(west - xest %*% gamst, omwxinvst), tolerance = 1e-10)

  # same seed, same list; another seed changes the draws only
  set.seed(1)
  expect_identical(vorlan::vlsimg(xdat, wdat, kx, kw, trfrac, 0L, 0L, 50L), r)
  set.seed(2)
  r2 <- vorlan::vlsimg(xdat, wdat, kx, kw, trfrac, 0L, 0L, 50L)
  expect_false(isTRUE(all.equal(r2$lambdam, r$lambdam)))
  fixed <- c("kappa", "lam0_", "rho0_", "Q0_", "Qwdotx0_", "nt", "n", "X", "W")
  expect_identical(r2[fixed], r[fixed])

  # a single sweep: the star values are that draw and the spreads are zero
  r1 <- vorlan::vlsimg(xdat, wdat, kx, kw, trfrac, 0L, 0L, 1L)
  expect_identical(dim(r1$omxm), c(1L, 3L))
  expect_equal(r1$lamst, matrix(r1$lambdam[1, ]))
  expect_equal(r1$omxinvst, unvech(r1$omxinvm[1, ]))
  expect_identical(r1$sdfsd, matrix(0, nobs, 1))
  expect_identical(r1$psdfls$psdfsd, 0)
})

test_that("vlsimg draws have the closed-form posterior moments", {
  N <- 10000L
  set.seed(11)
  r <- vorlan::vlsimg(xdat, wdat, kx, kw, trfrac, 0L, 0L, N)
  Q0 <- prior_Q0(FALSE); rho0 <- k + 6; k0 <- 1 / r$kappa
  Qx0 <- Q0[ix, ix]; Qg0 <- Q0[iw, ix]
  Qwdotx0 <- Q0[iw, iw] - Qg0 %*% solve(Qx0, t(Qg0))
  n <- nest
  # lam, Omx
  xbar <- colMeans(xest)
  mlam <- (k0 * lam0 + colSums(xest)) / (n + k0)
  Sx <- Qx0 + crossprod(sweep(xest, 2, xbar)) + n * k0 / (n + k0) * tcrossprod(xbar - lam0)
  dfx <- rho0 - kw + n
  EOmx <- Sx / (dfx - kx - 1)
  # Omwdotx, Gamp
  An <- crossprod(xest) + Qx0
  Gn <- solve(An, crossprod(xest, west) + t(Qg0))
  G0 <- solve(Qx0, t(Qg0))
  Sw <- Qwdotx0 + crossprod(west) + t(G0) %*% Qx0 %*% G0 - t(Gn) %*% An %*% Gn
  dfw <- rho0 + n
  EOmw <- Sw / (dfw - kw - 1)
  gam <- t(apply(r$gammam, 1, function(g) as.vector(matrix(g, kx, kw, byrow = TRUE))))
  vech <- function(S) unlist(lapply(seq_len(nrow(S)), function(i) S[i, seq_len(i)]))
  # each check: mean over draws of q against its expectation, in standard errors
  checks <- list(
    lam = list(r$lambdam, mlam),
    lamvar = list(sweep(r$lambdam, 2, mlam)^2, diag(EOmx) / (n + k0)),
    omx = list(r$omxm, vech(EOmx)),
    omxinv = list(r$omxinvm, vech(dfx * solve(Sx))),
    gamp = list(gam, as.vector(Gn)),
    gampvar = list(sweep(gam, 2, as.vector(Gn))^2, as.vector(outer(diag(solve(An)), diag(EOmw)))),
    omwx = list(r$omwxm, vech(EOmw)),
    omwxinv = list(r$omwxinvm, vech(dfw * solve(Sw))))
  for (nm in names(checks)) {
    q <- checks[[nm]][[1]]
    z <- (colMeans(q) - checks[[nm]][[2]]) / (apply(q, 2, sd) / sqrt(N))
    expect_lt(max(abs(z)), 4.5, label = nm)
  }
  # s = 1 - b'z with z ~ N(0, Omx): mean 1, variance E[lam' Omx^-1 lam]
  vs <- mean(rowSums(r$lambdam * r$bmold))
  expect_lt(abs(r$psdfls$psdf - 1) / (r$psdfls$psdfsd / sqrt(N)), 4.5)
  expect_equal(r$psdfls$psdfsd^2, vs, tolerance = 0.1)
})

test_that("vlsimg log marginal likelihood equals the conjugate evidence", {
  for (dp in 0:1) {
    set.seed(12)
    r <- vorlan::vlsimg(xdat, wdat, kx, kw, trfrac, 0L, dp, 300L)
    Q0 <- prior_Q0(dp)
    expect_equal(r$Q0_, Q0, tolerance = 1e-12)
    Qx0 <- Q0[ix, ix]; Qg0 <- Q0[iw, ix]
    ev <- ev_x(xest, lam0, r$kappa, k + 6 - kw, Qx0) +
      ev_w(west, xest, Qx0, Qg0, k + 6, Q0[iw, iw] - Qg0 %*% solve(Qx0, t(Qg0)))
    expect_equal(r$logmarg, ev, tolerance = 1e-8)
    expect_equal(r$logmarg, r$loglik + r$priorlam + r$prioromx + r$prioromwx + r$priorgamp -
                   r$pdf, tolerance = 1e-12)
  }
  set.seed(12)
  r0 <- vorlan::vlsimg0(xdat, kx, trfrac, 0L, 0L, 300L)
  expect_equal(r0$logmarg, ev_x(xest, lam0, r0$kappa, kx + 6, 5 * cov(xdat[1:ntr, ])),
               tolerance = 1e-8)
  set.seed(12)
  r0d <- vorlan::vlsimg0(xdat, kx, trfrac, 0L, 1L, 300L)
  expect_equal(r0d$Q0_, 5 * diag(apply(xdat[1:ntr, ], 2, var)), tolerance = 1e-12)
  expect_equal(r0d$logmarg, ev_x(xest, lam0, r0d$kappa, kx + 6, r0d$Q0_), tolerance = 1e-8)
})

test_that("flatprior = 1 uses least-squares star values and the improper-prior evidence", {
  set.seed(13)
  r <- vorlan::vlsimg(xdat, wdat, kx, kw, trfrac, 1L, 0L, 40L)
  expect_identical(r$rho0_, 0)
  expect_identical(r$Q0_, matrix(0, k, k))
  expect_identical(r$Qwdotx0_, matrix(0, kw, kw))
  expect_identical(r$priorgamp, 0)
  expect_equal(r$kappa, ((1 - trfrac) / trfrac) / (ntr - kw), tolerance = 1e-6)
  expect_equal(r$lam0_, matrix(lam0), tolerance = 1e-14)
  expect_equal(r$lamst, matrix(colMeans(xest)), tolerance = 1e-12)
  expect_equal(r$omxinvst, solve(cov(xest) * (nest - 1) / nest), tolerance = 1e-10)
  ev <- ev_x(xest, lam0, r$kappa, S0 = NULL, v = nest - kw) + ev_w(west, xest, NULL)
  expect_equal(r$logmarg, ev, tolerance = 1e-8)
  set.seed(14)
  r2 <- vorlan::vlsimg(xdat, wdat, kx, kw, trfrac, 1L, 0L, 40L)
  keep <- c("loglik", "pdf", "prioromx", "priorlam", "prioromwx", "logmarg", "lamst",
            "omxinvst", "Omst")
  expect_equal(r2[keep], r[keep], tolerance = 1e-12)

  set.seed(13)
  x <- vorlan::vlsimg0(xdat, kx, trfrac, 1L, 0L, 40L)
  expect_identical(x$rho0_, 0)
  expect_identical(x$Q0_, matrix(0, kx, kx))
  expect_equal(x$lamst, matrix(colMeans(xest)), tolerance = 1e-12)
  expect_equal(x$Omst, cov(xest) * (nest - 1) / nest, tolerance = 1e-10)
  expect_equal(x$logmarg, ev_x(xest, lam0, x$kappa, S0 = NULL, v = nest), tolerance = 1e-8)
})

test_that("flatprior = 2 keeps the prior and the draws but takes the flat prior ordinates", {
  set.seed(15)
  a <- vorlan::vlsimg(xdat, wdat, kx, kw, trfrac, 0L, 0L, 200L)
  set.seed(15)
  b <- vorlan::vlsimg(xdat, wdat, kx, kw, trfrac, 2L, 0L, 200L)
  same <- c("omxm", "lambdam", "gammam", "omwxm", "rho0_", "Q0_", "Qwdotx0_", "pdf", "loglik",
            "priorlam", "lamst", "omxinvst", "Omst")
  expect_identical(b[same], a[same])
  Omxbar <- unvech(colMeans(b$omxm)); Omwbar <- unvech(colMeans(b$omwxm))
  expect_equal(b$prioromx, -0.5 * (kx - kw + 1) * log(det(Omxbar)), tolerance = 1e-10)
  expect_equal(b$prioromwx, -0.5 * (k + 1) * log(det(Omwbar)), tolerance = 1e-10)
  expect_identical(b$priorgamp, 0)
  expect_equal(b$logmarg, b$loglik + b$priorlam + b$prioromx + b$prioromwx - b$pdf,
               tolerance = 1e-12)

  set.seed(15)
  a0 <- vorlan::vlsimg0(xdat, kx, trfrac, 0L, 0L, 200L)
  set.seed(15)
  b0 <- vorlan::vlsimg0(xdat, kx, trfrac, 2L, 0L, 200L)
  expect_identical(b0[c("omxm", "pdf", "loglik", "priorlam", "Q0_")],
                   a0[c("omxm", "pdf", "loglik", "priorlam", "Q0_")])
  expect_equal(b0$prioromx, -0.5 * (kx + 1) * log(det(unvech(colMeans(b0$omxm)))),
               tolerance = 1e-10)
  expect_equal(b0$logmarg, b0$loglik + b0$priorlam + b0$prioromx - b0$pdf, tolerance = 1e-12)
})

test_that("vlsimg0 returns the x-only list with draws of the x posterior", {
  N <- 8000L
  set.seed(16)
  r <- vorlan::vlsimg0(xdat, kx, trfrac, 0L, 0L, N)
  expect_named(r, x_keys)
  shapes <- list(omxm = c(N, 3), omxinvm = c(N, 3), lambdam = c(N, kx), bmold = c(N, kx),
                 sdf = c(nobs, 1), sdfsd = c(nobs, 1), lam0_ = c(kx, 1), Q0_ = c(kx, kx),
                 Qwdotx0_ = c(0, 0), X = c(nest, kx), W = c(0, 0), lamst = c(kx, 1),
                 Omst = c(kx, kx))
  for (nm in names(shapes)) expect_identical(dim(r[[nm]]), as.integer(shapes[[nm]]), label = nm)
  expect_identical(r$nt, ntr)
  expect_identical(r$n, nest)
  expect_named(r$psdfls, c("psdf", "psdfsd"))
  expect_identical(r$rho0_, kx + 6)
  expect_equal(r$Q0_, 5 * cov(xdat[1:ntr, ]), tolerance = 1e-12)
  expect_identical(r$X, xest)
  # the x-only prior: kappa from the training rows with no w factors
  expect_equal(r$kappa, ((1 - trfrac) / trfrac) / ntr, tolerance = 1e-6)
  expect_equal(r$Omst, unvech(colMeans(r$omxm)), tolerance = 1e-12)
  expect_equal(r$lamst, matrix(colMeans(r$lambdam)), tolerance = 1e-12)
  expect_sdf(r, xdat)

  # posterior moments with Omx ~ IW(rho0 + n, S)
  k0 <- 1 / r$kappa; n <- nest; xbar <- colMeans(xest)
  Sx <- r$Q0_ + crossprod(sweep(xest, 2, xbar)) + n * k0 / (n + k0) * tcrossprod(xbar - lam0)
  vech <- function(S) unlist(lapply(seq_len(nrow(S)), function(i) S[i, seq_len(i)]))
  checks <- list(lam = list(r$lambdam, (k0 * lam0 + colSums(xest)) / (n + k0)),
                 omx = list(r$omxm, vech(Sx / (kx + 6 + n - kx - 1))))
  for (nm in names(checks)) {
    q <- checks[[nm]][[1]]
    z <- (colMeans(q) - checks[[nm]][[2]]) / (apply(q, 2, sd) / sqrt(N))
    expect_lt(max(abs(z)), 4.5, label = nm)
  }
  expect_lt(abs(r$psdfls$psdf - 1) / (r$psdfls$psdfsd / sqrt(N)), 4.5)
})

test_that("each sweep takes the host draws of its blocks, in order", {
  # a Wishart of order p with v degrees of freedom, row by row
  wish <- function(v, p) {
    for (i in seq_len(p)) {
      if (i > 1) rnorm(i - 1)
      rgamma(1, shape = (v - i + 1) / 2, scale = 2)
    }
  }
  nsim <- 7L
  cases <- list(
    list(f = function(fp) vorlan::vlsimg(xdat, wdat, kx, kw, trfrac, fp, 0L, nsim), fp = 0L,
         sweep = function() {
           wish(k + 6 - kw + nest, kx); rnorm(2 * kx); wish(k + 6 + nest, kw); rnorm(kx * kw)
         }),
    list(f = function(fp) vorlan::vlsimg(xdat, wdat, kx, kw, trfrac, fp, 0L, nsim), fp = 1L,
         sweep = function() {
           wish(nest - kw, kx); rnorm(2 * kx); wish(nest, kw); rnorm(kx * kw)
         }),
    list(f = function(fp) vorlan::vlsimg0(xdat, kx, trfrac, fp, 0L, nsim), fp = 0L,
         sweep = function() { wish(kx + 6 + nest, kx); rnorm(2 * kx) }),
    list(f = function(fp) vorlan::vlsimg0(xdat, kx, trfrac, fp, 0L, nsim), fp = 1L,
         sweep = function() { wish(nest, kx); rnorm(2 * kx) }))
  for (cs in cases) {
    set.seed(21)
    invisible(cs$f(cs$fp))
    after <- .Random.seed
    set.seed(21)
    for (i in seq_len(nsim)) cs$sweep()
    expect_identical(.Random.seed, after)
  }
})

test_that("vlsimg sweeps replay as Omx, lam, z, Omwdotx, Gamp from the host stream", {
  r_wish <- function(v, S) {
    p <- ncol(S)
    Z <- matrix(0, p, p)
    for (i in seq_len(p)) for (j in seq_len(i)) {
      Z[i, j] <- if (j < i) rnorm(1) else sqrt(rgamma(1, shape = (v - i + 1) / 2, scale = 2))
    }
    C <- chol(S)
    t(C) %*% Z %*% t(Z) %*% C
  }
  set.seed(23)
  r <- vorlan::vlsimg(xdat, wdat, kx, kw, trfrac, 0L, 0L, 2L)
  Q0 <- prior_Q0(FALSE); rho0 <- k + 6; k0 <- 1 / r$kappa; n <- nest
  Qx0 <- Q0[ix, ix]; Qg0 <- Q0[iw, ix]
  Qwdotx0 <- Q0[iw, iw] - Qg0 %*% solve(Qx0, t(Qg0))
  xbar <- colMeans(xest)
  Sx <- Qx0 + crossprod(sweep(xest, 2, xbar)) + n * k0 / (n + k0) * tcrossprod(xbar - lam0)
  An <- crossprod(xest) + Qx0
  Gn <- solve(An, crossprod(xest, west) + t(Qg0))
  G0 <- solve(Qx0, t(Qg0))
  Sw <- Qwdotx0 + crossprod(west) + t(G0) %*% Qx0 %*% G0 - t(Gn) %*% An %*% Gn
  set.seed(23)
  s <- numeric(2)
  for (i in 1:2) {
    Omxinv <- r_wish(rho0 - kw + n, solve(Sx))
    lam <- (k0 * lam0 + colSums(xest)) / (n + k0) + backsolve(chol((n + k0) * Omxinv), rnorm(kx))
    s[i] <- 1 - sum((Omxinv %*% lam) * backsolve(chol(Omxinv), rnorm(kx)))
    Omwinv <- r_wish(rho0 + n, solve(Sw))
    G <- Gn + t(chol(solve(An))) %*% matrix(rnorm(kx * kw), kx, kw) %*% chol(solve(Omwinv))
    expect_equal(unvech(r$omxinvm[i, ]), Omxinv, tolerance = 1e-8)
    expect_equal(r$lambdam[i, ], lam, tolerance = 1e-8)
    expect_equal(unvech(r$omwxinvm[i, ]), Omwinv, tolerance = 1e-8)
    expect_equal(matrix(r$gammam[i, ], kx, kw, byrow = TRUE), G, tolerance = 1e-8)
  }
  expect_equal(r$psdfls$psdf, mean(s), tolerance = 1e-8)
})

test_that("nsim < 1 is an error raised before any draw", {
  for (ns in c(0L, -3L)) {
    set.seed(22)
    before <- .Random.seed
    expect_error(vorlan::vlsimg(xdat, wdat, kx, kw, trfrac, 0L, 0L, ns))
    expect_identical(.Random.seed, before)
    expect_error(vorlan::vlsimg0(xdat, kx, trfrac, 0L, 0L, ns))
    expect_identical(.Random.seed, before)
  }
})
