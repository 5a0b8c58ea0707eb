# Student-t Gibbs samplers: joint (vlsimt, vlsimt1) and x alone (vlsimt0,
# vlsimxt1). The reference values are computed in R: a replay of the x-only
# chain from the same random stream, a numerical integral of likelihood times
# prior, and the Gaussian closed form as the degrees of freedom grow.

# multivariate t returns with monthly scale: means near 0.005, sd near 0.04
sim_t <- function(nobs, k, nu, seed) {
  set.seed(seed)
  sdv <- 0.04
  R <- matrix(0.3, k, k); diag(R) <- 1
  Sig <- sdv^2 * R * (nu - 2) / nu
  z <- matrix(rnorm(nobs * k), nobs, k) %*% chol(Sig)
  tau <- rgamma(nobs, nu / 2, rate = nu / 2)
  sweep(z / sqrt(tau), 2, seq(0.004, 0.008, length.out = k), "+")
}

# host draws of the 5000 prior values, and of nsweep sweeps of the sampler
prior_draws <- function(kx, kw, rho0) for (i in seq_len(5000)) {
  wish_draws(kx, rho0 - kw)
  rnorm(kx)
}
sweep_draws <- function(nsweep, n, kx, kw, nu, rho0) for (s in seq_len(nsweep)) {
  rgamma(n, (kx + kw + nu) / 2, scale = 2)
  wish_draws(kx, rho0 - kw + n)
  rnorm(kx)
  if (kw > 0) {
    wish_draws(kw, n + rho0)
    rnorm(kx * kw)
  }
}

keys_t <- c("loglik", "nu", "logmarg", "margnse", "kappa", "lam0_", "rho0_", "Q0_",
            "Qwdotx0_", "prioromx", "priorlam", "pdf", "prioromwx", "priorgamp", "nt", "n",
            "X", "W", "omxm", "omxinvm", "lamm", "bmold", "bm", "omwxm", "omwxinvm", "gamm",
            "lamst", "omxinvst", "Omst", "lampriorm", "bpriorm", "Omxpriorm", "pdfnum",
            "pdfden")
keys_t0 <- c("loglik", "logmarg", "nu", "margnse", "kappa", "lam0_", "rho0_", "Q0_",
             "Qwdotx0_", "prioromx", "priorlam", "pdf", "nt", "n", "X", "W", "omxm",
             "omxinvm", "lamm", "bmold", "bm", "Omst", "lampriorm", "bpriorm", "Omxpriorm")

# prior of the training rows, built by the registered prior routine
prior_tr <- function(x, w, kx, kw, trfrac, nu) {
  ntr <- as.integer(round(nrow(x) * trfrac))
  tr <- seq_len(ntr)
  wt <- if (kw > 0) w[tr, , drop = FALSE] else x[tr, , drop = FALSE]
  p <- vorlan::makedataandpriortr(x[tr, , drop = FALSE], wt, kx, kw, ntr,
                                  (1 - trfrac) / trfrac, nu)
  c(p, list(ntr = ntr))
}

test_that("result lists: keys, shapes and the prior from the training rows", {
  nu <- 6; trfrac <- 0.2
  d <- sim_t(60, 3, nu, 11)
  x <- d[, 1:2]; w <- d[, 3, drop = FALSE]
  set.seed(1)
  r <- vorlan::vlsimt(x, w, 2L, 1L, nu, trfrac, 0L, 0L, 0L, 25L)
  set.seed(1)
  r0 <- vorlan::vlsimt0(x, 2L, nu, trfrac, 0L, 0L, 0L, 25L)
  expect_identical(names(r), keys_t)
  expect_identical(names(r0), keys_t0)

  c2 <- 3
  expect_equal(dim(r$omxm), c(25L, c2)); expect_equal(dim(r$lamm), c(25L, 2L))
  expect_equal(dim(r$gamm), c(25L, 2L)); expect_equal(dim(r$omwxm), c(25L, 1L))
  expect_equal(dim(r$lampriorm), c(2L, 5000L)); expect_equal(dim(r$Omxpriorm), c(c2, 5000L))
  expect_equal(dim(r$lam0_), c(2L, 1L)); expect_equal(dim(r$lamst), c(2L, 1L))
  expect_equal(dim(r$Omst), c(3L, 3L))
  expect_equal(r$nt, 12L); expect_equal(r$n, 48L)
  expect_equal(r$X, x[13:60, ]); expect_equal(r$W, w[13:60, , drop = FALSE])
  expect_identical(r$pdfden, r$pdf)
  expect_identical(r$logmarg, r$pdfnum - r$pdfden)
  expect_equal(r$pdfnum, r$loglik + r$priorlam + r$prioromx + r$prioromwx + r$priorgamp)
  expect_identical(r$nu, nu)

  # t-scaled training prior: rho0 = k + 6, Q0 = 5 (nu - 2)/nu cov(training rows)
  expect_identical(r$rho0_, 9)
  expect_equal(r$Q0_, 5 * cov(d[1:12, ]) * (nu - 2) / nu)
  expect_equal(drop(r$lam0_), colMeans(x[1:12, ]))
  # location multiplier from the curvature: close to trratio / (ntr - kw)
  expect_equal(r$kappa, 4 / (12 - 1), tolerance = 1e-4)
  expect_equal(r0$kappa, 4 / 12, tolerance = 1e-4)

  # every column of bpriorm is Omx^-1 lam for the matching prior draw
  for (i in c(1, 2500, 5000)) {
    expect_equal(r$bpriorm[, i], drop(solve(xpnd_r(r$Omxpriorm[, i]), r$lampriorm[, i])))
  }
  # loadings under the covariance nu/(nu - 2) Omx
  i <- 7
  Oi <- xpnd_r(r0$omxinvm[i, ])
  e <- eigen(Oi, symmetric = TRUE)
  sq <- e$vectors %*% diag(sqrt(e$values)) %*% t(e$vectors)
  expect_equal(r0$bmold[i, ], drop(Oi %*% r0$lamm[i, ]) * (nu - 2) / nu)
  expect_equal(r0$bm[i, ], drop(sqrt((nu - 2) / nu) * sq %*% r0$lamm[i, ]))

  expect_equal(dim(r0$W), c(0L, 0L)); expect_equal(dim(r0$Qwdotx0_), c(0L, 0L))
  expect_identical(r0$rho0_, 8)
  expect_equal(r0$Q0_, 5 * cov(x[1:12, ]) * (nu - 2) / nu)
  expect_equal(r0$logmarg, r0$loglik + r0$priorlam + r0$prioromx - r0$pdf)
})

test_that("flat prior: zeroed prior values and the flat ordinates", {
  nu <- 6
  d <- sim_t(60, 3, nu, 12)
  x <- d[, 1:2]; w <- d[, 3, drop = FALSE]
  r <- vorlan::vlsimt(x, w, 2L, 1L, nu, 0.2, 1L, 0L, 0L, 25L)
  r0 <- vorlan::vlsimt0(x, 2L, nu, 0.2, 1L, 0L, 0L, 25L)
  for (z in list(r, r0)) {
    expect_identical(z$rho0_, 0)
    expect_true(all(z$Q0_ == 0))
  }
  expect_true(all(r$Qwdotx0_ == 0))
  expect_equal(dim(r0$W), c(0L, 0L)); expect_equal(dim(r0$Qwdotx0_), c(0L, 0L))
  expect_identical(r$priorgamp, 0)
  k <- 3; kx <- 2
  Omxst <- r$Omst[1:2, 1:2]
  Omwst <- r$Omst[3, 3] - r$Omst[3, 1:2] %*% solve(Omxst, r$Omst[1:2, 3])
  expect_equal(r$prioromx, -0.5 * (2 * kx - k + 1) * log(det(Omxst)))
  expect_equal(r$prioromwx, -0.5 * (k + 1) * log(det(Omwst)), tolerance = 1e-6)
  expect_equal(r$pdfnum, r$loglik + r$priorlam + r$prioromx + r$prioromwx)
  expect_equal(r0$prioromx, -0.5 * (kx + 1) * log(det(r0$Omst)))
  expect_equal(r0$logmarg, r0$loglik + r0$priorlam + r0$prioromx - r0$pdf)
  expect_true(is.finite(r0$margnse))
})

test_that("vlsimt1 and vlsimxt1 reproduce vlsimt and vlsimt0 from the training prior", {
  nu <- 5; trfrac <- 0.2
  d <- sim_t(60, 3, nu, 13)
  x <- d[, 1:2]; w <- d[, 3, drop = FALSE]
  est <- 13:60
  cases <- list(list(kw = 1L), list(kw = 0L))
  for (cs in cases) {
    kw <- cs$kw
    set.seed(21)
    r <- if (kw > 0) vorlan::vlsimt(x, w, 2L, kw, nu, trfrac, 0L, 0L, 30L, 40L) else
      vorlan::vlsimt0(x, 2L, nu, trfrac, 0L, 0L, 30L, 40L)
    s_full <- seed_now()
    set.seed(21)
    p <- prior_tr(x, w, 2L, kw, trfrac, nu)
    r1 <- if (kw > 0) {
      vorlan::vlsimt1(x[est, ], w[est, , drop = FALSE], 2L, kw, nu, p$rho0_, p$Q0_, p$kappa,
                      p$lam0_, p$Qx0_, p$Qg0_, p$Qwdotx0_, p$ntr, 0L, p$lampriorm,
                      p$bpriorm, p$Omxpriorm, 30L, 40L)
    } else {
      vorlan::vlsimxt1(x[est, ], 2L, nu, p$rho0_, p$Q0_, p$kappa, p$lam0_, p$Qx0_, p$Qg0_,
                       p$Qwdotx0_, p$ntr, 0L, p$lampriorm, p$bpriorm, p$Omxpriorm, 30L, 40L)
    }
    expect_identical(seed_now(), s_full)
    expect_identical(names(r1), if (kw > 0) setdiff(keys_t, "bmold") else
      setdiff(keys_t0, c("W", "bmold")))
    expect_equal(r$lampriorm, p$lampriorm)
    expect_equal(r$Omxpriorm, p$Omxpriorm)
    same <- c("lamm", "omxm", "omxinvm", "pdf", "logmarg", "loglik", "margnse", "prioromx",
              "priorlam", "Omst", "kappa", "Q0_")
    if (kw > 0) same <- c(same, "omwxm", "omwxinvm", "gamm", "lamst", "omxinvst",
                          "prioromwx", "priorgamp", "pdfnum")
    for (key in same) expect_equal(r1[[key]], r[[key]], label = key)
    expect_equal(r1$bm, r$bmold)
    expect_identical(r1$nt, 12L)
    expect_identical(r1$n, 48L)
    expect_equal(r1$X, x[est, ])
  }
})

test_that("an R replay of the x-only chain gives the draws, ordinate, error and marginal", {
  nu <- 5; burnin <- 50L; nsim <- 300L
  x <- sim_t(50, 1, nu, 14)
  set.seed(77)
  r <- vorlan::vlsimt0(x, 1L, nu, 0.2, 0L, 0L, burnin, nsim)
  s_lib <- seed_now()

  X <- drop(r$X); n <- length(X)
  kappa <- r$kappa; lam0 <- drop(r$lam0_); rho0 <- r$rho0_; Qx0 <- drop(r$Q0_)
  a <- 1 / kappa
  ldiw1 <- function(prec, v, S) v / 2 * log(S) - v / 2 * log(2) - lgamma(v / 2) +
    (v + 2) / 2 * log(prec) - 0.5 * S * prec

  set.seed(77)
  pr <- matrix(0, 3, 5000)
  for (i in 1:5000) {
    Wd <- rgamma(1, rho0 / 2, scale = 2) / Qx0
    lam <- lam0 + sqrt(kappa) * rnorm(1) / sqrt(Wd)
    pr[, i] <- c(lam, Wd * lam, 1 / Wd)
  }
  expect_equal(r$lampriorm[1, ], pr[1, ])
  expect_equal(r$bpriorm[1, ], pr[2, ])
  expect_equal(r$Omxpriorm[1, ], pr[3, ])

  lam <- mean(X); Omxinv <- 1 / mean((X - lam)^2)
  lamst <- lam; omxinvst <- Omxinv
  sweep1 <- function(f) {
    sqtau <- sqrt(rgamma(n, (1 + nu) / 2, scale = 2) / ((X - lam)^2 * Omxinv + nu))
    Xs <- X * sqtau; s <- sum(sqtau^2)
    Ed <- Xs - sqtau * lam0; rr <- sum(Ed * sqtau)
    S <- Qx0 + sum(Ed^2) - rr^2 / (s + a); df <- rho0 + n
    Wd <- rgamma(1, df / 2, scale = 2) / S
    mn <- lam0 * a / (s + a) + sum(Xs * sqtau) / (s + a)
    lamn <- mn + rnorm(1) / sqrt((s + a) * Wd)
    o <- if (f) ldiw1(omxinvst, df, S) +
      dnorm(lamst, mn, 1 / sqrt((s + a) * omxinvst), log = TRUE) else 0
    list(lam = lamn, Omxinv = Wd, o = o)
  }
  keep <- matrix(0, 2, 5000)
  for (m in seq(-burnin, 4999)) {
    u <- sweep1(FALSE); lam <- u$lam; Omxinv <- u$Omxinv
    if (m >= 0) keep[, m + 1] <- c(lam, Omxinv)
  }
  lamst <- mean(keep[1, ]); omxinvst <- mean(keep[2, ])
  out <- matrix(0, nsim, 3)
  for (i in seq_len(nsim)) {
    u <- sweep1(TRUE); lam <- u$lam; Omxinv <- u$Omxinv
    out[i, ] <- c(lam, Omxinv, u$o)
  }
  expect_identical(seed_now(), s_lib)
  expect_equal(drop(r$lamm), out[, 1])
  expect_equal(drop(r$omxinvm), out[, 2])
  expect_equal(drop(r$omxm), 1 / out[, 2])
  expect_equal(drop(r$bmold), out[, 2] * out[, 1] * (nu - 2) / nu)
  expect_equal(drop(r$bm), sqrt((nu - 2) / nu) * sqrt(out[, 2]) * out[, 1])
  expect_equal(drop(r$Omst), 1 / omxinvst)

  v <- out[, 3]
  pdf <- max(v) + log(mean(exp(v - max(v))))
  e <- exp(v - max(v))
  nse <- function(e, L, wt) {
    b <- length(e); D <- e - mean(e); S <- sum(D^2) / b
    for (j in seq_len(L)) S <- S + wt(j, L) * 2 * sum(D[(j + 1):b] * D[1:(b - j)]) / b
    sqrt(S / b) / mean(e)
  }
  bartlett <- nse(e, 20, function(j, L) 1 - j / (L + 1))
  # the lag weights matter here: unit weights or no lags give other values
  expect_gt(abs(nse(e, 20, function(j, L) 1) - bartlett), 0.05 * bartlett)
  expect_gt(abs(nse(e, 0, function(j, L) 1) - bartlett), 0.05 * bartlett)

  loglik <- sum(dt((X - lamst) * sqrt(omxinvst), nu, log = TRUE)) + n / 2 * log(omxinvst)
  priorlam <- dnorm(lamst, lam0, sqrt(kappa / omxinvst), log = TRUE)
  prioromx <- ldiw1(omxinvst, rho0, Qx0)
  expect_equal(r$pdf, pdf)
  expect_equal(r$margnse, bartlett, tolerance = 1e-6)
  expect_equal(r$loglik, loglik)
  expect_equal(r$priorlam, priorlam)
  expect_equal(r$prioromx, prioromx)
  expect_equal(r$logmarg, loglik + priorlam + prioromx - pdf)
})

test_that("x-only log marginal likelihood agrees with a numerical integral", {
  nu <- 5
  x <- sim_t(200, 1, nu, 15)
  set.seed(31)
  r <- vorlan::vlsimt0(x, 1L, nu, 0.1, 0L, 0L, 500L, 2000L)
  X <- drop(r$X); n <- length(X)
  kappa <- r$kappa; lam0 <- drop(r$lam0_); rho0 <- r$rho0_; Q <- drop(r$Q0_)
  # log of likelihood times prior in (lam, v = log Omx), Jacobian included
  lp <- function(lam, v) {
    om <- exp(v)
    colSums(dt(outer(X, lam, "-") / sqrt(om), nu, log = TRUE)) - n / 2 * v +
      dnorm(lam, lam0, sqrt(kappa * om), log = TRUE) +
      rho0 / 2 * log(Q / 2) - lgamma(rho0 / 2) - (rho0 / 2 + 1) * v - Q / (2 * om) + v
  }
  o <- optim(c(mean(X), log(var(X) * (nu - 2) / nu)), function(p) -lp(p[1], p[2]),
             method = "BFGS", hessian = TRUE, control = list(reltol = 1e-12))
  sds <- sqrt(diag(solve(o$hessian)))
  gl <- seq(o$par[1] - 8 * sds[1], o$par[1] + 8 * sds[1], length.out = 241)
  gv <- seq(o$par[2] - 8 * sds[2], o$par[2] + 8 * sds[2], length.out = 241)
  L <- vapply(gv, function(v) lp(gl, v), numeric(length(gl)))
  mx <- max(L)
  logm <- mx + log(sum(exp(L - mx)) * diff(gl[1:2]) * diff(gv[1:2]))
  expect_lt(abs(r$logmarg - logm), 4 * r$margnse + 0.05)
})

test_that("with very large nu the t marginal likelihood approaches the Gaussian one", {
  nu <- 1e6
  set.seed(16)
  d <- sweep(matrix(rnorm(150 * 3, 0, 0.04), 150, 3) %*% chol(matrix(c(1, .3, .2, .3, 1, .4,
                                                                     .2, .4, 1), 3)),
             2, c(0.005, 0.004, 0.006), "+")
  x <- d[, 1:2]; w <- d[, 3, drop = FALSE]
  r0 <- vorlan::vlsimt0(x, 2L, nu, 0.1, 0L, 0L, 200L, 1000L)
  g0 <- vorlan::margvl0(x, 2L, 0.1, 0L, 0L)
  expect_equal(r0$kappa, g0$kappa)
  expect_lt(abs(r0$logmarg - g0$logmarg), 0.05)
  r <- vorlan::vlsimt(x, w, 2L, 1L, nu, 0.1, 0L, 0L, 200L, 1000L)
  g <- vorlan::margvl(x, w, 2L, 1L, 0.1, 0L, 0L)
  expect_lt(abs(r$logmarg - g$logmarg), 0.05)
})

test_that("draw counts, failures after the sweeps and the smallest run", {
  nu <- 7; trfrac <- 0.2
  d <- sim_t(30, 3, nu, 17)
  x <- d[, 1:2]; w <- d[, 3, drop = FALSE]
  est <- 7:30; n <- 24L
  p <- prior_tr(x, w, 2L, 1L, trfrac, nu)
  p0 <- prior_tr(x, x, 2L, 0L, trfrac, nu)
  run <- function(fn, burnin, nsim) switch(fn,
    vlsimt = vorlan::vlsimt(x, w, 2L, 1L, nu, trfrac, 0L, 0L, burnin, nsim),
    vlsimt0 = vorlan::vlsimt0(x, 2L, nu, trfrac, 0L, 0L, burnin, nsim),
    vlsimt1 = vorlan::vlsimt1(x[est, ], w[est, , drop = FALSE], 2L, 1L, nu, p$rho0_, p$Q0_,
                              p$kappa, p$lam0_, p$Qx0_, p$Qg0_, p$Qwdotx0_, p$ntr, 0L,
                              p$lampriorm, p$bpriorm, p$Omxpriorm, burnin, nsim),
    vlsimxt1 = vorlan::vlsimxt1(x[est, ], 2L, nu, p0$rho0_, p0$Q0_, p0$kappa, p0$lam0_,
                                p0$Qx0_, p0$Qg0_, p0$Qwdotx0_, p0$ntr, 0L, p0$lampriorm,
                                p0$bpriorm, p0$Omxpriorm, burnin, nsim))
  cases <- data.frame(
    fn = c("vlsimt", "vlsimt", "vlsimt", "vlsimt", "vlsimt0", "vlsimt0", "vlsimt0",
           "vlsimt0", "vlsimt1", "vlsimt1", "vlsimxt1", "vlsimxt1"),
    burnin = c(-4000L, -4000L, -4000L, -5000L, -4000L, -4000L, -4000L, -5000L,
               -4500L, -4500L, -4500L, -5000L),
    nsim = c(0L, 20L, 21L, 30L, 0L, 20L, 21L, 30L, 20L, 21L, 21L, 30L),
    msg = c("max(): object has no elements",
            "Mat::submat(): indices out of bounds or incorrectly used", NA,
            "inv(): matrix is singular",
            "max(): object has no elements",
            "Mat::submat(): indices out of bounds or incorrectly used", NA,
            "inv(): matrix is singular",
            "Mat::submat(): indices out of bounds or incorrectly used", NA, NA,
            "inv(): matrix is singular"),
    stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    kw <- if (cs$fn %in% c("vlsimt", "vlsimt1")) 1L else 0L
    with_prior <- cs$fn %in% c("vlsimt", "vlsimt0")
    set.seed(100 + i)
    if (is.na(cs$msg)) {
      res <- run(cs$fn, cs$burnin, cs$nsim)
      expect_equal(nrow(res$lamm), cs$nsim)
      expect_equal(nrow(res$omxinvm), cs$nsim)
      expect_true(is.finite(res$logmarg))
    } else {
      expect_error(run(cs$fn, cs$burnin, cs$nsim), cs$msg, fixed = TRUE)
    }
    after <- seed_now()
    set.seed(100 + i)
    if (with_prior) prior_draws(2L, kw, 2 + kw + 6)
    # no pass-1 sweep: the star inverse fails before pass 2
    nsweep <- if (cs$burnin + 4999 < 0) 0L else 5000L + cs$burnin + cs$nsim
    sweep_draws(nsweep, n, 2L, kw, nu, 2 + kw + 6)
    expect_identical(after, seed_now(), label = paste(cs$fn, cs$burnin, cs$nsim))
  }
})

test_that("negative burnin leaves leading zero columns in the star means", {
  nu <- 6
  d <- sim_t(40, 2, nu, 18)
  x <- d[, 1, drop = FALSE]; w <- d[, 2, drop = FALSE]
  set.seed(8)
  a <- vorlan::vlsimt(x, w, 1L, 1L, nu, 0.25, 0L, 0L, -100L, 21L)
  # one pass-1 sweep (kept in the last column), then the rest of the chain in pass 2
  set.seed(8)
  b <- vorlan::vlsimt(x, w, 1L, 1L, nu, 0.25, 0L, 0L, -4999L, 4899L)
  # the first 4900 sweeps of both runs are the same chain; the means divide by 5000
  expect_equal(drop(a$lamst) * 5000, drop(b$lamst) * 5000 + sum(b$lamm))
  expect_equal(drop(a$omxinvst) * 5000, drop(b$omxinvst) * 5000 + sum(b$omxinvm))
})

test_that("the fixed-size row kernels give the bits of the general ones", {
  m <- internal()
  # 101 rows, 81 after the training split: lane groups of 4 and 8 rows with a
  # tail. Sizes with every shape of the sums: triangles across u and across v
  # (narrow w blocks against wide x blocks, and the reverse), one factor, and
  # eight.
  d <- sim_t(101, 9, 5, 44)
  sizes <- rbind(c(1, 0), c(3, 0), c(8, 0), c(1, 1), c(1, 7), c(2, 5), c(3, 3), c(4, 4),
                 c(5, 3), c(6, 2), c(7, 1))
  for (i in seq_len(nrow(sizes))) {
    kx <- sizes[i, 1]; kw <- sizes[i, 2]
    x <- d[, seq_len(kx), drop = FALSE]
    w <- d[, kx + seq_len(max(kw, 1L)), drop = FALSE]
    run <- function(kernels) {
      set.seed(45)
      r <- m$t_s_trun_kernels(x, w, kx, kw, 5, 0.2, 5L, 30L, kw > 0, kernels)
      list(r = r, seed = seed_now())
    }
    general <- run(2L)
    expect_true(all(is.finite(general$r$lamm)))
    # the widest instruction set of this processor, AVX2, the baseline one
    expect_identical(run(0L), general, label = paste(kx, kw, "widest"))
    expect_identical(run(3L), general, label = paste(kx, kw, "AVX2"))
    expect_identical(run(1L), general, label = paste(kx, kw, "baseline"))
  }
})

test_that("the fused sweeps take the reference sweeps' draws and give their values", {
  m <- internal()
  d <- sim_t(150, 10, 5, 41)
  # fixed-size kernels (kx + kw <= 8, the widest w block and x block among
  # them, and the shapes of their sums: triangles of w across u and across v)
  # and the general ones (nine factors), joint and x alone
  cases <- list(list(kx = 2L, kw = 3L, joint = TRUE, sq = TRUE),
                list(kx = 5L, kw = 2L, joint = TRUE, sq = FALSE),
                list(kx = 1L, kw = 7L, joint = TRUE, sq = FALSE),
                list(kx = 4L, kw = 4L, joint = TRUE, sq = TRUE),
                list(kx = 7L, kw = 1L, joint = TRUE, sq = FALSE),
                list(kx = 1L, kw = 0L, joint = FALSE, sq = TRUE),
                list(kx = 6L, kw = 3L, joint = TRUE, sq = FALSE),
                list(kx = 3L, kw = 0L, joint = FALSE, sq = TRUE),
                list(kx = 5L, kw = 0L, joint = FALSE, sq = FALSE),
                list(kx = 8L, kw = 0L, joint = FALSE, sq = FALSE),
                list(kx = 9L, kw = 0L, joint = FALSE, sq = FALSE))
  for (cs in cases) {
    x <- d[, seq_len(cs$kx), drop = FALSE]
    w <- d[, cs$kx + seq_len(max(cs$kw, 1L)), drop = FALSE]
    run <- function(fused) {
      set.seed(43)
      r <- m$t_s_trun(x, w, cs$kx, cs$kw, 6, 0.2, 20L, 60L, cs$joint, cs$sq, fused)
      list(r = r, seed = seed_now())
    }
    a <- run(TRUE)
    b <- run(FALSE)
    expect_identical(a$seed, b$seed)
    for (key in names(b$r)) {
      ref <- b$r[[key]]
      if (!length(ref)) next
      # normwise: the chains agree to rounding, accumulated over the sweeps
      expect_lt(max(abs(a$r[[key]] - ref)) / max(abs(ref)), 1e-11, label = paste(cs$kx, cs$kw, key))
    }
  }
})
