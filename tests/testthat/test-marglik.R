# Closed-form log marginal likelihood of the Gaussian models.

# Fixture (helper-fixtures.R): nobs, kx, kw, k, xdat, wdat, trfrac, ntr, nest,
# xest, west, Ztr, ix, iw and lam0 in this file's environment.
list2env(gauss_fixture(404, L = matrix(c(0.8, -0.2, 0, 0.5), 2), mu = c(0.5, 0.2),
                       G = matrix(c(0.3, 0.6, -0.5, 0.2, 0.9, -0.1), 2, 3), sdw = 0.4),
         environment())
S1 <- covn(xest)
Ghat <- solve(crossprod(xest), crossprod(xest, west))
S2 <- crossprod(west - xest %*% Ghat) / nest  # no intercept: raw cross-products

joint_keys <- c("loglikx", "loglikw", "logmarg", "kappa", "lam0_", "rho0_", "Q0_", "Qwdotx0_",
                "prioromx", "pdfomx", "priorlam", "pdflam", "prioromwx", "pdfomwx", "priorgamp",
                "pdfgamp", "nt", "n", "X", "W")
x_keys <- c("loglikx", "logmarg", "kappa", "lam0_", "rho0_", "Q0_", "Qwdotx0_", "prioromx",
            "pdfomx", "priorlam", "pdflam", "nt", "n", "X", "W")

test_that("margvl returns the conjugate evidence and its terms", {
  for (dp in 0:1) {
    r <- vorlan::margvl(xdat, wdat, kx, kw, trfrac, 0L, dp)
    expect_named(r, joint_keys)
    Q0 <- if (dp) 5 * diag(apply(Ztr, 2, var)) else 5 * cov(Ztr)
    Qx0 <- Q0[ix, ix]; Qg0 <- Q0[iw, ix]
    Qwdotx0 <- Q0[iw, iw] - Qg0 %*% solve(Qx0, t(Qg0))
    rho0 <- k + 6
    expect_identical(r$rho0_, rho0)
    expect_equal(r$Q0_, Q0, tolerance = 1e-12)
    expect_equal(r$Qwdotx0_, Qwdotx0, tolerance = 1e-10)
    expect_equal(r$lam0_, matrix(lam0), tolerance = 1e-14)
    expect_equal(r$kappa, ((1 - trfrac) / trfrac) / (ntr - kw), tolerance = 1e-6)
    expect_identical(r$nt, ntr)
    expect_identical(r$n, nest)
    expect_identical(r$X, xest)
    expect_identical(r$W, west)

    # log likelihoods at the least-squares point
    expect_equal(r$loglikx, -nest / 2 * (kx * log(2 * pi) + ld(S1) + kx), tolerance = 1e-10)
    expect_equal(r$loglikw, -nest / 2 * (kw * log(2 * pi) + ld(S2) + kw), tolerance = 1e-10)
    # prior ordinates at (colMeans, S1, Ghat, S2)
    expect_equal(r$priorlam, ldmvn(colMeans(xest), lam0, r$kappa * S1), tolerance = 1e-10)
    expect_equal(r$prioromx, ldiw(S1, rho0 - kw, Qx0), tolerance = 1e-10)
    expect_equal(r$prioromwx, ldiw(S2, rho0, Qwdotx0), tolerance = 1e-10)
    expect_equal(r$priorgamp, ldmvn(as.vector(Ghat), as.vector(solve(Qx0, t(Qg0))),
                                    kronecker(S2, solve(Qx0))), tolerance = 1e-10)

    ev <- ev_x(xest, lam0, r$kappa, rho0 - kw, Qx0) + ev_w(west, xest, Qx0, Qg0, rho0, Qwdotx0)
    expect_equal(r$logmarg, ev, tolerance = 1e-8)
    expect_equal(r$logmarg, r$loglikx + r$loglikw + r$priorlam + r$prioromx + r$prioromwx +
                   r$priorgamp - (r$pdfomx + r$pdflam + r$pdfomwx + r$pdfgamp),
                 tolerance = 1e-12)
  }
})

test_that("margvl flat prior forms", {
  p <- vorlan::margvl(xdat, wdat, kx, kw, trfrac, 0L, 0L)
  f <- vorlan::margvl(xdat, wdat, kx, kw, trfrac, 1L, 0L)
  expect_identical(f$rho0_, 0)
  expect_identical(f$Q0_, matrix(0, k, k))
  expect_identical(f$Qwdotx0_, matrix(0, kw, kw))
  expect_identical(f$priorgamp, 0)
  expect_identical(f[c("kappa", "lam0_", "loglikx", "loglikw", "priorlam")],
                   p[c("kappa", "lam0_", "loglikx", "loglikw", "priorlam")])
  expect_equal(f$prioromx, -0.5 * (kx - kw + 1) * ld(S1), tolerance = 1e-10)
  expect_equal(f$prioromwx, -0.5 * (kx + kw + 1) * ld(S2), tolerance = 1e-10)
  ev <- ev_x(xest, lam0, f$kappa, S0 = NULL, v = nest - kw) + ev_w(west, xest, NULL)
  expect_equal(f$logmarg, ev, tolerance = 1e-8)

  # flatprior = 2: posterior ordinates of the proper prior, flat prior ordinates
  h <- vorlan::margvl(xdat, wdat, kx, kw, trfrac, 2L, 0L)
  keep <- c("rho0_", "Q0_", "Qwdotx0_", "pdfomx", "pdflam", "pdfomwx", "pdfgamp", "priorlam")
  expect_identical(h[keep], p[keep])
  expect_identical(h[c("prioromx", "prioromwx", "priorgamp")],
                   f[c("prioromx", "prioromwx", "priorgamp")])
  expect_equal(h$logmarg, h$loglikx + h$loglikw + h$priorlam + h$prioromx + h$prioromwx -
                 (h$pdfomx + h$pdflam + h$pdfomwx + h$pdfgamp), tolerance = 1e-12)
  # the diagonal switch leaves the evaluation point alone
  d <- vorlan::margvl(xdat, wdat, kx, kw, trfrac, 0L, 1L)
  expect_identical(d[c("loglikx", "loglikw")], p[c("loglikx", "loglikw")])
})

test_that("margvl0 returns the x-only evidence", {
  x1 <- xdat[1:ntr, ]
  for (dp in 0:1) {
    r <- vorlan::margvl0(xdat, kx, trfrac, 0L, dp)
    expect_named(r, x_keys)
    Qx0 <- if (dp) 5 * diag(apply(x1, 2, var)) else 5 * cov(x1)
    expect_identical(r$rho0_, kx + 6)
    expect_equal(r$Q0_, Qx0, tolerance = 1e-12)
    expect_identical(dim(r$Qwdotx0_), c(0L, 0L))
    expect_identical(dim(r$W), c(0L, 0L))
    expect_identical(r$X, xest)
    expect_identical(c(r$nt, r$n), c(ntr, nest))
    expect_equal(r$kappa, ((1 - trfrac) / trfrac) / ntr, tolerance = 1e-6)
    expect_equal(r$loglikx, -nest / 2 * (kx * log(2 * pi) + ld(S1) + kx), tolerance = 1e-10)
    expect_equal(r$prioromx, ldiw(S1, kx + 6, Qx0), tolerance = 1e-10)
    expect_equal(r$logmarg, ev_x(xest, lam0, r$kappa, kx + 6, Qx0), tolerance = 1e-8)
  }
  f <- vorlan::margvl0(xdat, kx, trfrac, 1L, 0L)
  expect_identical(f$rho0_, 0)
  expect_identical(f$Q0_, matrix(0, kx, kx))
  expect_equal(f$prioromx, -0.5 * (kx + 1) * ld(S1), tolerance = 1e-10)
  expect_equal(f$logmarg, ev_x(xest, lam0, f$kappa, S0 = NULL, v = nest), tolerance = 1e-8)
  for (fp in 1:2) {
    g <- vorlan::margvl0(xdat, kx, trfrac, fp, 0L)
    expect_equal(g$logmarg, g$loglikx + g$priorlam + g$prioromx - (g$pdfomx + g$pdflam),
                 tolerance = 1e-12)
  }
  # one series: the flat prior ordinate of Omx is -log of its divisor-n variance
  s <- vorlan::margvl0(xdat[, 1, drop = FALSE], 1L, trfrac, 1L, 0L)
  expect_equal(s$prioromx, -log(covn(xest[, 1, drop = FALSE])[1, 1]), tolerance = 1e-10)
})

test_that("margvl1 and margvlx1 reproduce margvl and margvl0 from the same split and prior", {
  for (fp in c(0L, 1L, 2L)) {
    p <- vorlan::margvl(xdat, wdat, kx, kw, trfrac, 0L, 0L)
    r <- vorlan::margvl(xdat, wdat, kx, kw, trfrac, fp, 0L)
    Q0 <- p$Q0_
    s <- vorlan::margvl1(xest, west, kx, kw, p$rho0_, Q0, p$kappa, p$lam0_, Q0[ix, ix],
                         Q0[iw, ix], p$Qwdotx0_, ntr, fp)
    expect_equal(s, r, tolerance = 1e-12)

    p0 <- vorlan::margvl0(xdat, kx, trfrac, 0L, 0L)
    r0 <- vorlan::margvl0(xdat, kx, trfrac, fp, 0L)
    e <- matrix(0, 0, 0)
    s0 <- vorlan::margvlx1(xest, e, kx, p0$rho0_, p0$Q0_, p0$kappa, p0$lam0_, p0$Q0_, e, e,
                           ntr, fp)
    expect_equal(s0, r0, tolerance = 1e-12)
  }
  # W is handed back as given; Qwdotx0 only reported
  odd <- matrix(1:6 + 0.5, 2, 3)
  s <- vorlan::margvlx1(xest, odd, kx, 8, diag(2), 0.1, lam0, diag(2), matrix(0, 0, 0),
                        diag(3), 7L, 0L)
  expect_identical(s$W, odd)
  expect_identical(s$Qwdotx0_, diag(3))
  expect_identical(s$nt, 7L)
})

test_that("marginal-likelihood failures", {
  singular <- "inv(): matrix is singular"
  expect_error(vorlan::margvl(xdat, wdat, kx, 0L, trfrac, 0L, 0L),
               "matrix multiplication: incompatible matrix dimensions: ", fixed = TRUE)
  xc <- xdat; xc[, 2] <- 1
  expect_error(vorlan::margvl0(xc, kx, trfrac, 0L, 0L), singular, fixed = TRUE)
  # Qx0 is inverted before the flat prior replaces it
  z <- matrix(0, kx, kx)
  expect_error(vorlan::margvl1(xest, west, kx, kw, 11, diag(k), 0.1, lam0, z,
                               matrix(0, kw, kx), diag(kw), ntr, 1L), singular, fixed = TRUE)
  expect_error(vorlan::margvl1(xest, west, kx, kw, 11, diag(k), -0.1, lam0, diag(kx),
                               matrix(0, kw, kx), diag(kw), ntr, 0L),
               "chol(): decomposition failed", fixed = TRUE)
})

test_that("margvl runs on 15000 periods of 6 factors", {
  set.seed(405)
  nb <- 15000L
  xb <- matrix(rnorm(nb * 3), nb, 3) + 0.3
  wb <- xb %*% matrix(runif(9, -0.5, 0.5), 3, 3) + matrix(rnorm(nb * 3), nb, 3)
  r <- vorlan::margvl(xb, wb, 3L, 3L, 0.1, 0L, 0L)
  xe <- xb[-(1:1500), ]
  expect_identical(r$n, 13500L)
  expect_equal(r$loglikx, -13500 / 2 * (3 * log(2 * pi) + ld(covn(xe)) + 3), tolerance = 1e-10)
  expect_true(is.finite(r$logmarg))
})
