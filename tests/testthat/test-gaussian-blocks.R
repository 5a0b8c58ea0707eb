# Conditional posterior blocks of the Gaussian model: moments against the
# textbook conjugate formulas, ordinates against densities written from their
# definitions (helper-densities.R), draws against an R replay of the same host
# draws.

# Fixture: 40 periods, kx = 2, kw = 2, with a proper prior.
set.seed(101)
n <- 40L; kx <- 2L; kw <- 2L
X <- matrix(rnorm(n * kx), n, kx) %*% matrix(c(1, 0.4, 0, 0.8), 2) +
  matrix(c(0.5, -0.3), n, kx, byrow = TRUE)
W <- X %*% matrix(c(0.6, -0.2, 0.3, 0.9), kx, kw) + matrix(rnorm(n * kw, sd = 0.5), n, kw)
iota <- rep(1, n)
lam0 <- c(0.2, -0.1); prec0 <- 0.7; rho0 <- 10
Qx0 <- matrix(c(3, 0.5, 0.5, 2), 2); Qx0inv <- solve(Qx0)
Qg0 <- matrix(c(0.8, -0.4, 0.2, 1.1), kw, kx)
Qwdotx0 <- matrix(c(1.5, 0.3, 0.3, 0.9), 2)
Omxinv <- solve(matrix(c(1.2, 0.3, 0.3, 0.7), 2))
Omwdotxinv <- solve(matrix(c(0.3, -0.05, -0.05, 0.25), 2))
XtX <- crossprod(X); XtW <- crossprod(X, W)

test_that("lamupdate gives the normal posterior moments of lam given Omx", {
  m <- internal()
  wts <- seq(0.5, 1.5, length.out = n)
  cases <- list(
    list(X = X, iota = iota, prec0 = prec0, n = n,
         mean = (prec0 * lam0 + colSums(X)) / (n + prec0), c = n + prec0),
    list(X = X, iota = iota, prec0 = 0, n = n, mean = colMeans(X), c = n),
    list(X = X[0, , drop = FALSE], iota = numeric(0), prec0 = prec0, n = 0L,
         mean = lam0, c = prec0),
    list(X = X, iota = wts, prec0 = prec0, n = n,
         mean = (prec0 * lam0 + colSums(X * wts)) / (n + prec0), c = n + prec0))
  for (cs in cases) {
    r <- m$t_g_lamupdate(cs$X, cs$iota, Omxinv, cs$prec0, lam0, cs$n)
    expect_equal(r$P, cs$c * Omxinv, tolerance = 1e-12)
    expect_equal(as.vector(r$mean), cs$mean, tolerance = 1e-12)
  }
})

test_that("postlam is the normal log density and lamgen draws from it with kx normals", {
  m <- internal()
  P <- (n + prec0) * Omxinv
  mn <- (prec0 * lam0 + colSums(X)) / (n + prec0)
  lamst <- c(0.4, -0.2)
  expect_equal(m$t_g_postlam(lamst, X, iota, Omxinv, prec0, lam0, n),
               ldmvn(lamst, mn, solve(P)), tolerance = 1e-10)
  expect_equal(m$t_g_postlam(mn, X, iota, Omxinv, prec0, lam0, n),
               sum(log(diag(chol(P)))) - kx / 2 * log(2 * pi), tolerance = 1e-10)

  set.seed(7)
  g <- m$t_g_lamgen(X, iota, Omxinv, prec0, lam0, n)
  after <- .Random.seed
  set.seed(7)
  expected <- mn + backsolve(chol(P), rnorm(kx))
  expect_equal(as.vector(g), expected, tolerance = 1e-10)
  expect_identical(.Random.seed, after)
})

test_that("Omxupdate gives the inverse-Wishart posterior of Omx with lam integrated out", {
  m <- internal()
  Sxx <- crossprod(sweep(X, 2, colMeans(X)))
  cases <- list(
    list(lam0 = lam0, prec0 = prec0, Qx0 = Qx0, kw = kw, df = rho0 - kw + n,
         S = x_post(X, lam0, prec0, Qx0)$S),
    # no prior information: the centred cross-products, df = rho0 + n for kw = 0
    list(lam0 = c(0, 0), prec0 = 0, Qx0 = matrix(0, 2, 2), kw = 0L, df = rho0 + n, S = Sxx))
  for (cs in cases) {
    r <- m$t_g_Omxupdate(X, iota, cs$lam0, cs$prec0, cs$Qx0, rho0, cs$kw, n)
    expect_equal(r$S, cs$S, tolerance = 1e-12)
    expect_identical(r$S, t(r$S))
    expect_equal(r$df, cs$df)
  }
})

test_that("postOmx is the inverse-Wishart log density and Omxgen draws from it", {
  m <- internal()
  r <- m$t_g_Omxupdate(X, iota, lam0, prec0, Qx0, rho0, kw, n)
  omxinvst <- solve(matrix(c(1.1, 0.2, 0.2, 0.8), 2))
  expect_equal(m$t_g_postOmx(omxinvst, X, iota, lam0, prec0, Qx0, rho0, kw, n),
               ldiw(solve(omxinvst), r$df, r$S), tolerance = 1e-10)

  set.seed(8)
  O <- m$t_g_Omxgen(X, iota, lam0, prec0, Qx0, rho0, kw, n)
  after <- .Random.seed
  set.seed(8)
  expect_equal(O, riwish_r(r$df, r$S), tolerance = 1e-10)
  expect_identical(.Random.seed, after)
})

test_that("Omwdotxupdate and Gampupdate give the conjugate regression posterior", {
  m <- internal()
  z2 <- matrix(0, 2, 2)
  ols <- solve(XtX, XtW)
  cases <- list(
    list(Qx0 = Qx0, Qx0inv = Qx0inv, Qg0 = Qg0, Qwdotx0 = Qwdotx0,
         post = reg_post(W, X, Qx0, Qx0inv %*% t(Qg0), Qwdotx0)),
    # all-zero prior: least squares and the residual cross-products
    list(Qx0 = z2, Qx0inv = z2, Qg0 = z2, Qwdotx0 = z2,
         post = list(An = XtX, Gn = ols, Sn = crossprod(W - X %*% ols))))
  for (cs in cases) {
    r <- m$t_g_Omwdotxupdate(W, X, XtX, cs$Qx0, cs$Qx0inv, cs$Qg0, cs$Qwdotx0, rho0, n)
    expect_equal(r$S, cs$post$Sn, tolerance = 1e-10)
    expect_identical(r$S, t(r$S))
    expect_equal(r$df, n + rho0)
    g <- m$t_g_Gampupdate(XtX, XtW, cs$Qx0, cs$Qg0, Omwdotxinv)
    expect_equal(g$M, cs$post$Gn, tolerance = 1e-10)
    expect_equal(g$rowprec, cs$post$An, tolerance = 1e-12)
    expect_identical(g$colprec, Omwdotxinv)
  }
})

test_that("postOmwdotx and postGamp are the inverse-Wishart and matrix-normal log densities", {
  m <- internal()
  post <- reg_post(W, X, Qx0, Qx0inv %*% t(Qg0), Qwdotx0)
  omwxinvst <- solve(matrix(c(0.28, 0.02, 0.02, 0.22), 2))
  expect_equal(m$t_g_postOmwdotx(omwxinvst, W, X, XtX, Qx0, Qx0inv, Qg0, Qwdotx0, rho0, n),
               ldiw(solve(omwxinvst), n + rho0, post$Sn), tolerance = 1e-10)
  # vec(Gamp) ~ N(vec(Gn), Omwdotx (x) An^-1)
  gamst <- post$Gn + matrix(c(0.05, -0.02, 0.01, 0.03), 2)
  expect_equal(m$t_g_postGamp(gamst, XtX, XtW, Qx0, Qg0, omwxinvst, kx, kw),
               ldmvn(as.vector(gamst), as.vector(post$Gn),
                     kronecker(solve(omwxinvst), solve(post$An))), tolerance = 1e-10)
})

test_that("Omwdotxgen and Gampgen replay the inverse-Wishart and matrix-normal draws", {
  m <- internal()
  post <- reg_post(W, X, Qx0, Qx0inv %*% t(Qg0), Qwdotx0)
  set.seed(9)
  O <- m$t_g_Omwdotxgen(W, X, XtX, Qx0, Qx0inv, Qg0, Qwdotx0, rho0, n)
  G <- m$t_g_Gampgen(XtX, XtW, Qx0, Qg0, Omwdotxinv, kx, kw)
  after <- .Random.seed
  set.seed(9)
  expect_equal(O, riwish_r(n + rho0, post$Sn), tolerance = 1e-10)
  E <- matrix(rnorm(kx * kw), kx, kw)
  expect_equal(G, post$Gn + t(chol(solve(post$An))) %*% E %*% chol(solve(Omwdotxinv)),
               tolerance = 1e-10)
  expect_identical(.Random.seed, after)
})

test_that("block failures carry the messages of the failing operation", {
  m <- internal()
  z2 <- matrix(0, 2, 2)
  expect_error(m$t_g_lamupdate(X, iota[-1], Omxinv, prec0, lam0, n),
               "matrix multiplication: incompatible matrix dimensions: 2x40 and 39x1",
               fixed = TRUE)
  expect_error(m$t_g_lamgen(X, iota, Omxinv, prec0, lam0, -50L),
               "chol(): decomposition failed", fixed = TRUE)
  expect_error(m$t_g_Omxupdate(X, iota, lam0, prec0, diag(3), rho0, kw, n),
               "addition: incompatible matrix dimensions: ", fixed = TRUE)
  expect_error(m$t_g_Omwdotxupdate(W, X, z2, z2, z2, Qg0, Qwdotx0, rho0, n),
               "inv(): matrix is singular", fixed = TRUE)
  expect_error(m$t_g_Gampupdate(z2, XtW, z2, Qg0, Omwdotxinv),
               "matrix multiplication: problem with matrix inverse; suggest to use solve() instead",
               fixed = TRUE)
  expect_error(m$t_g_Gampgen(XtX, XtW, Qx0, Qg0, z2, kx, kw),
               "inv(): matrix is singular", fixed = TRUE)
})
