# Location prior, training-sample priors and prior ordinates.

# halves rounded away from zero
rnd <- function(x) floor(x + 0.5)

set.seed(202)
nobs <- 120L; kx <- 2L; kw <- 2L
xdat <- matrix(rnorm(nobs * kx), nobs, kx) %*% matrix(c(1, 0.3, 0, 0.7), 2) +
  matrix(c(0.8, 0.5), nobs, kx, byrow = TRUE)
wdat <- xdat %*% matrix(c(0.4, 0.1, -0.3, 0.8), kx, kw) +
  matrix(rnorm(nobs * kw, sd = 0.6), nobs, kw)
ntr <- 30L
xtr <- xdat[1:ntr, ]; wtr <- wdat[1:ntr, ]

test_that("makelamprior returns the training means and the curvature-based kappa", {
  m <- internal()
  x1 <- xtr[, 1, drop = FALSE]
  # kappa ~ trratio * k / (kx * (nobs + k - dfadj)) from the analytic Hessian
  cases <- list(
    list(x = x1, dfadj = 1L, kx = 1L, trratio = 3),
    list(x = xtr, dfadj = 4L, kx = 2L, trratio = 3),
    list(x = xtr, dfadj = 4L, kx = 2L, trratio = 6),
    list(x = xtr, dfadj = 4L, kx = 4L, trratio = 3),
    list(x = xtr, dfadj = 0L, kx = 2L, trratio = 0.25))
  for (cs in cases) {
    k <- ncol(cs$x); nr <- nrow(cs$x)
    r <- vorlan::makelamprior(cs$x, cs$dfadj, cs$kx, nr, cs$trratio)
    expect_named(r, c("lamx0_", "kappa"))
    expect_equal(r$lamx0_, matrix(colMeans(cs$x)), tolerance = 1e-14)
    expect_equal(r$kappa, cs$trratio * k / (cs$kx * (nr + k - cs$dfadj)), tolerance = 1e-6)
    s <- m$t_g_makelamprior_(cs$x, cs$dfadj, cs$kx, nr, cs$trratio)
    expect_identical(s$kappa, r$kappa)
    expect_identical(s$lam0, r$lamx0_)
  }
  expect_error(vorlan::makelamprior(xtr, 4L, 2L, ntr - 1L, 3),
               "matrix multiplication: incompatible matrix dimensions: 1x29 and 30x2",
               fixed = TRUE)
})

test_that("makedataandpriorgtr builds the conjugate hyperparameters from the training rows", {
  trratio <- 3
  r <- vorlan::makedataandpriorgtr(xtr, wtr, kx, kw, ntr, trratio)
  expect_named(r, c("rho0_", "Q0_", "Qx0_", "Qg0_", "Qwdotx0_", "kappa", "lam0_"))
  Q0 <- 5 * cov(cbind(xtr, wtr))
  ix <- 1:kx; iw <- kx + 1:kw
  expect_identical(r$rho0_, kx + kw + 6)
  expect_equal(r$Q0_, Q0, tolerance = 1e-12)
  expect_equal(r$Qx0_, Q0[ix, ix], tolerance = 1e-12)
  expect_equal(r$Qg0_, Q0[iw, ix], tolerance = 1e-12)
  expect_equal(r$Qwdotx0_, Q0[iw, iw] - Q0[iw, ix] %*% solve(Q0[ix, ix], Q0[ix, iw]),
               tolerance = 1e-10)
  expect_equal(r$lam0_, matrix(colMeans(xtr)), tolerance = 1e-14)
  expect_equal(r$kappa, trratio / (ntr - kw), tolerance = 1e-6)

  r0 <- vorlan::makedataandpriorgtr(xtr, wtr, kx, 0L, ntr, trratio)
  expect_identical(r0$rho0_, kx + 6)
  expect_equal(r0$Q0_, 5 * cov(xtr), tolerance = 1e-12)
  expect_identical(r0$Q0_, r0$Qx0_)
  expect_identical(dim(r0$Qg0_), c(0L, 0L))
  expect_identical(dim(r0$Qwdotx0_), c(0L, 0L))
  expect_equal(r0$kappa, trratio / ntr, tolerance = 1e-6)

  expect_error(vorlan::makedataandpriorgtr(xtr, wtr, 0L, kw, ntr, trratio),
               "Mat::submat(): indices out of bounds or incorrectly used", fixed = TRUE)
  expect_error(vorlan::makedataandpriorgtr(xtr, wtr, kx, 3L, ntr, trratio),
               "Mat::submat(): indices out of bounds or incorrectly used", fixed = TRUE)
})

test_that("makedataandpriortr rescales to a t scale and draws 5000 prior values", {
  nu <- 4; trratio <- 3
  g <- vorlan::makedataandpriorgtr(xtr, wtr, kx, kw, ntr, trratio)
  set.seed(31)
  r <- vorlan::makedataandpriortr(xtr, wtr, kx, kw, ntr, trratio, nu)
  after <- .Random.seed
  expect_named(r, c("rho0_", "Q0_", "Qx0_", "Qg0_", "Qwdotx0_", "kappa", "lam0_",
                    "lampriorm", "bpriorm", "Omxpriorm"))
  expect_equal(r$Q0_, 5 * cov(cbind(xtr, wtr)) * (nu - 2) / nu, tolerance = 1e-12)
  expect_equal(r$Q0_, 2.5 * cov(cbind(xtr, wtr)), tolerance = 1e-12)
  expect_identical(r$lam0_, g$lam0_)
  expect_identical(r$kappa, g$kappa)
  expect_identical(dim(r$lampriorm), c(kx, 5000L))
  expect_identical(dim(r$bpriorm), c(kx, 5000L))
  expect_identical(dim(r$Omxpriorm), c(3L, 5000L))
  for (i in c(1, 2, 2500, 5000)) {
    expect_equal(as.vector(solve(xpnd_r(r$Omxpriorm[, i]), r$lampriorm[, i])),
                 r$bpriorm[, i], tolerance = 1e-9)
  }
  set.seed(31)
  expect_identical(vorlan::makedataandpriortr(xtr, wtr, kx, kw, ntr, trratio, nu), r)

  # replay: per draw a Wishart (rho0 - kw df, scale Qx0^-1) by the Bartlett
  # construction, then kx normals for lam0 + sqrt(kappa) * N(0, Omx)
  set.seed(31)
  v <- r$rho0_ - kw
  Si <- solve(r$Qx0_)
  lam <- matrix(0, kx, 5000); om <- matrix(0, 3, 5000)
  for (i in 1:5000) {
    Wi <- rwish_r(v, Si)
    om[, i] <- vech_r(solve(Wi))
    lam[, i] <- r$lam0_ + sqrt(r$kappa) * backsolve(chol(Wi), rnorm(kx))
  }
  expect_identical(.Random.seed, after)
  expect_equal(r$Omxpriorm, om, tolerance = 1e-8)
  expect_equal(r$lampriorm, lam, tolerance = 1e-8)
  # and the draws have the prior moments: E[Omx] = Qx0 / (rho0 - kw - kx - 1)
  se <- apply(r$Omxpriorm, 1, sd) / sqrt(5000)
  expect_lt(max(abs(rowMeans(r$Omxpriorm) - vech_r(r$Qx0_) / (v - kx - 1)) / se), 4)
  se <- apply(r$lampriorm, 1, sd) / sqrt(5000)
  expect_lt(max(abs(rowMeans(r$lampriorm) - r$lam0_) / se), 4)
})

test_that("makedataandprior splits the rows and builds the prior from the training part", {
  m <- internal()
  r <- m$t_g_makedataandprior(xdat, wdat, kx, kw, 0.25, 0L)
  expect_identical(c(r$ntr, r$nest), c(30L, 90L))
  expect_identical(r$trratio, 3)
  expect_identical(r$xtr, xtr)
  expect_identical(r$wtr, wtr)
  expect_identical(r$xest, xdat[31:120, ])
  expect_identical(r$west, wdat[31:120, ])
  g <- vorlan::makedataandpriorgtr(xtr, wtr, kx, kw, ntr, 3)
  expect_identical(r$rho0, g$rho0_)
  expect_equal(r$Q0, 5 * cov(cbind(xtr, wtr)), tolerance = 1e-12)
  expect_identical(r$Qx0, g$Qx0_)
  expect_identical(r$Qg0, g$Qg0_)
  expect_equal(r$Qwdotx0, g$Qwdotx0_, tolerance = 1e-12)
  expect_identical(r$Qwdotx0, t(r$Qwdotx0))
  expect_identical(r$kappa, g$kappa)
  expect_identical(r$lam0, g$lam0_)

  d <- m$t_g_makedataandprior(xdat, wdat, kx, kw, 0.25, 1L)
  expect_equal(d$Q0, 5 * diag(apply(cbind(xtr, wtr), 2, var)), tolerance = 1e-12)
  expect_identical(d$Qg0, matrix(0, kw, kx))
  expect_equal(d$Qwdotx0, d$Q0[3:4, 3:4], tolerance = 1e-14)

  x0 <- m$t_g_makedataandprior(xdat, xdat, kx, 0L, 0.25, 0L)
  expect_identical(x0$Q0, x0$Qx0)
  expect_identical(x0$rho0, kx + 6)
  for (e in x0[c("wtr", "west", "Qg0", "Qwdotx0")]) expect_identical(dim(e), c(0L, 0L))

  # training rows: round(nobs * trfrac) with halves away from zero
  for (cs in list(c(100, 0.1), c(25, 0.5), c(25, 0.499996), c(120, 0.3))) {
    s <- m$t_g_makedataandprior(xdat[1:cs[1], ], wdat[1:cs[1], ], kx, kw, cs[2], 0L)
    expect_identical(s$ntr, as.integer(rnd(cs[1] * cs[2])))
    expect_identical(s$nest, as.integer(cs[1] - rnd(cs[1] * cs[2])))
    expect_equal(s$trratio, (1 - cs[2]) / cs[2])
  }
})

test_that("makedataandprior failures", {
  m <- internal()
  rows <- "Mat::rows(): indices out of bounds or incorrectly used"
  sub <- "Mat::submat(): indices out of bounds or incorrectly used"
  xs <- xdat; xs[, 2] <- 2 * xs[, 1]
  cases <- list(
    list(x = xdat, w = wdat, kx = kx, kw = kw, trfrac = 0.001, msg = rows),
    list(x = xdat, w = wdat, kx = kx, kw = kw, trfrac = 1, msg = rows),
    list(x = xdat, w = wdat[1:100, ], kx = kx, kw = kw, trfrac = 0.25, msg = rows),
    list(x = xdat, w = wdat, kx = 0L, kw = kw, trfrac = 0.25, msg = sub),
    list(x = xdat, w = wdat, kx = kx, kw = 3L, trfrac = 0.25, msg = sub),
    list(x = xs, w = wdat, kx = kx, kw = kw, trfrac = 0.25,
         msg = "matrix multiplication: problem with matrix inverse; suggest to use solve() instead"))
  for (cs in cases) {
    expect_error(m$t_g_makedataandprior(cs$x, cs$w, cs$kx, cs$kw, cs$trfrac, 0L),
                 cs$msg, fixed = TRUE)
  }
})

test_that("makedataandpriort uses the t scale and the draws of the registered form", {
  m <- internal()
  nu <- 5
  set.seed(32)
  r <- m$t_g_makedataandpriort(xdat, wdat, kx, kw, 0.25, 0L, nu, 5000L)
  set.seed(32)
  g <- vorlan::makedataandpriortr(xtr, wtr, kx, kw, ntr, 3, nu)
  expect_identical(c(r$ntr, r$nest), c(30L, 90L))
  expect_equal(r$Q0, 5 * cov(cbind(xtr, wtr)) * (nu - 2) / nu, tolerance = 1e-12)
  expect_identical(r$Qwdotx0, g$Qwdotx0_)  # left as computed, not symmetrised
  expect_identical(r$kappa, g$kappa)
  expect_identical(r$lam0, g$lam0_)
  expect_identical(r$Qx0, g$Qx0_)
  expect_identical(r$lampriorm, g$lampriorm)
  expect_identical(r$bpriorm, g$bpriorm)
  expect_identical(r$Omxpriorm, g$Omxpriorm)

  d <- m$t_g_makedataandpriort(xdat, wdat, kx, kw, 0.25, 1L, nu, 5000L)
  expect_equal(d$Q0, 5 * diag(apply(cbind(xtr, wtr), 2, var)) * (nu - 2) / nu,
               tolerance = 1e-12)
  expect_error(m$t_g_makedataandpriort(xdat, wdat, kx, kw, 0.25, 0L, nu, 4999L),
               "Mat::col(): index out of bounds", fixed = TRUE)
})

test_that("prior ordinates are the normal, inverse-Wishart and matrix-normal log densities", {
  m <- internal()
  Omx <- matrix(c(1.1, 0.25, 0.25, 0.6), 2)
  Omwdotx <- matrix(c(0.4, -0.1, 0.05, -0.1, 0.3, 0.02, 0.05, 0.02, 0.5), 3)
  Qx0 <- matrix(c(4, 1, 1, 3), 2)
  Qg0 <- matrix(c(1, -0.5, 0.2, 0.4, 0.7, -0.3), 3, 2)
  Qwdotx0 <- diag(c(2, 1.5, 1))
  rho0 <- 11; kappa <- 0.08
  lam <- c(0.3, -0.2); lam0 <- c(0.1, 0.05)
  expect_equal(m$t_g_priorlam(lam, lam0, 1 / kappa, solve(Omx)),
               ldmvn(lam, lam0, kappa * Omx), tolerance = 1e-10)
  for (kwi in c(0L, 3L)) {
    expect_equal(m$t_g_priorOmx(solve(Omx), Qx0, rho0, kwi), ldiw(Omx, rho0 - kwi, Qx0),
                 tolerance = 1e-10)
  }
  expect_equal(m$t_g_priorOmwdotx(solve(Omwdotx), Qwdotx0, rho0),
               ldiw(Omwdotx, rho0, Qwdotx0), tolerance = 1e-10)

  # vec(Gamp) ~ N(vec(Qx0^-1 Qg0'), Omwdotx (x) Qx0^-1)
  G0 <- solve(Qx0, t(Qg0))
  Gamp <- G0 + matrix(c(0.1, -0.2, 0.05, 0.3, -0.1, 0.02), 2)
  expect_equal(m$t_g_priorGamp(Gamp, solve(Qx0), Qg0, Qx0, solve(Omwdotx), 2L, 3L),
               ldmvn(as.vector(Gamp), as.vector(G0), kronecker(Omwdotx, solve(Qx0))),
               tolerance = 1e-10)
  # kx = kw = 1: a normal with mean Qg0/Qx0 and variance 1/(Qx0 * Omwdotxinv)
  q <- 2.5; g <- 0.7; p <- 4; gam <- 0.1
  expect_equal(m$t_g_priorGamp(matrix(gam), matrix(1 / q), matrix(g), matrix(q), matrix(p),
                               1L, 1L),
               dnorm(gam, g / q, sqrt(1 / (q * p)), log = TRUE), tolerance = 1e-12)

  # the all-zero scales of the flat prior give no finite ordinate
  expect_false(is.finite(m$t_g_priorOmx(solve(Omx), matrix(0, 2, 2), 0, 0L)))
  expect_false(is.finite(m$t_g_priorOmwdotx(solve(Omwdotx), matrix(0, 3, 3), 0)))
  expect_error(m$t_g_priorGamp(Gamp, solve(Qx0), Qg0[, c(1, 2, 2)], Qx0, solve(Omwdotx),
                               2L, 3L),
               "matrix multiplication: incompatible matrix dimensions: 2x2 and 3x3",
               fixed = TRUE)
})
