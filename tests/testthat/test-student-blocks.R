# Student-t conditional posterior blocks: location, factor covariance and
# conditional regression, each given the square-root latent precisions.
# Expected values are computed here in R from the conjugate formulas.

# log matrix-normal density, row precision A (r x r), column precision B (c x c)
ldmatn <- function(X, M, A, B) {
  r <- nrow(X); cc <- ncol(X); D <- X - M
  -r * cc / 2 * log(2 * pi) + r / 2 * log(det(B)) + cc / 2 * log(det(A)) -
    0.5 * sum(diag(B %*% t(D) %*% A %*% D))
}

# fixture: n periods, kx = 2 x factors, kw = 2 w factors, latent weights
set.seed(20240501)
n <- 12; kx <- 2; kw <- 2
X <- matrix(rnorm(n * kx, 0.005, 0.04), n, kx)
W <- X %*% matrix(c(0.4, -0.2, 0.1, 0.6), kx, kw) + matrix(rnorm(n * kw, 0, 0.02), n, kw)
sqtau <- sqrt(rgamma(n, 3, 3))
Xs <- X * sqtau
Ws <- W * sqtau
tau <- sqtau^2
lam0 <- c(0.01, -0.02)
prec0 <- 0.7
Omxinv <- solve(matrix(c(0.0016, 0.0004, 0.0004, 0.0025), 2))
omxinvst <- solve(matrix(c(0.0019, 0.0003, 0.0003, 0.0021), 2))
lamst <- c(0.004, 0.006)
Qx0 <- matrix(c(0.008, 0.001, 0.001, 0.01), 2)
Qg0 <- matrix(c(0.002, 0.0005, -0.001, 0.003), kw, kx)
Qwdotx0 <- matrix(c(0.004, 0.0002, 0.0002, 0.005), 2)
rho0 <- kx + kw + 6

test_that("location block: posterior moments, with unit weights the Gaussian ones", {
  m <- internal()
  s <- sum(tau)
  u <- m$t_s_lamupdatet(Xs, sqtau, Omxinv, prec0, lam0, n)
  expect_equal(u$P, (prec0 + s) * Omxinv)
  expect_equal(drop(u$mean), (prec0 * lam0 + colSums(tau * X)) / (prec0 + s))

  one <- rep(1, n)
  u1 <- m$t_s_lamupdatet(X, one, Omxinv, prec0, lam0, n)
  g <- m$t_g_lamupdate(X, one, Omxinv, prec0, lam0, n)
  expect_equal(u1$P, (prec0 + n) * Omxinv)
  expect_equal(drop(u1$mean), (prec0 * lam0 + colSums(X)) / (prec0 + n))
  expect_equal(u1$P, g$P)
  expect_equal(u1$mean, g$mean)

  # doubling the weights counts each period four times
  u2 <- m$t_s_lamupdatet(2 * Xs, 2 * sqtau, Omxinv, prec0, lam0, n)
  expect_equal(u2$P, (prec0 + 4 * s) * Omxinv)
  expect_equal(drop(u2$mean), (prec0 * lam0 + 4 * colSums(tau * X)) / (prec0 + 4 * s))

  # no periods: the prior
  u0 <- m$t_s_lamupdatet(matrix(0, 0, kx), numeric(0), Omxinv, prec0, lam0, 0)
  expect_equal(u0$P, prec0 * Omxinv)
  expect_equal(drop(u0$mean), lam0)

  expect_error(m$t_s_lamupdatet(Xs[-1, ], sqtau, Omxinv, prec0, lam0, n),
               "matrix multiplication: incompatible matrix dimensions: 2x11 and 12x1",
               fixed = TRUE)
})

test_that("lamgent draws kx normals, and its ordinate takes none", {
  m <- internal()
  u <- m$t_s_lamupdatet(Xs, sqtau, Omxinv, prec0, lam0, n)
  ust <- m$t_s_lamupdatet(Xs, sqtau, omxinvst, prec0, lam0, n)
  for (f in c(0L, 1L, 2L)) {
    set.seed(7)
    d <- m$t_s_lamgent(Xs, sqtau, Omxinv, prec0, lam0, n, f, omxinvst, lamst, -99)
    after <- seed_now()
    set.seed(7)
    z <- rnorm(kx)
    expect_identical(after, seed_now())
    expect_equal(drop(d$draw), drop(u$mean) + backsolve(chol(u$P), z))
    if (f == 1L) {
      expect_equal(d$ord, ldmvn_prec(lamst, drop(ust$mean), ust$P))
    } else {
      expect_identical(d$ord, -99)
    }
  }
  set.seed(3)
  before <- seed_now()
  p <- m$t_s_postlamt(lamst, Xs, sqtau, Omxinv, prec0, lam0, n)
  expect_identical(seed_now(), before)
  expect_equal(p, ldmvn_prec(lamst, drop(u$mean), u$P))
  # at the mean: sum of log diag of the Cholesky factor minus (kx/2) log(2 pi)
  expect_equal(m$t_s_postlamt(drop(u$mean), Xs, sqtau, Omxinv, prec0, lam0, n),
               sum(log(diag(chol(u$P)))) - kx / 2 * log(2 * pi))
})

test_that("quadratic location pair: result Msq (prec0 Msq + s I), mean by solve", {
  m <- internal()
  s <- sum(tau)
  Tm <- prec0 * Omxinv + s * diag(kx)
  q <- m$t_s_lamupdatesqt(Xs, sqtau, Omxinv, prec0, lam0, n)
  expect_equal(q$result, Omxinv %*% Tm)
  expect_equal(drop(q$mean), drop(solve(Tm, prec0 * Omxinv %*% lam0 + t(Xs) %*% sqtau)))
  # not the result of lamupdatet
  expect_false(isTRUE(all.equal(q$result, m$t_s_lamupdatet(Xs, sqtau, Omxinv, prec0, lam0, n)$P)))

  Msqst <- omxinvst
  qst <- m$t_s_lamupdatesqt(Xs, sqtau, Msqst, prec0, lam0, n)
  set.seed(5)
  d <- m$t_s_lamgensqt(Xs, sqtau, Omxinv, prec0, lam0, n, 1L, Msqst, lamst, 0)
  after <- seed_now()
  set.seed(5)
  z <- rnorm(kx)
  expect_identical(after, seed_now())
  P <- (q$result + t(q$result)) / 2
  expect_equal(drop(d$draw), drop(q$mean) + backsolve(chol(P), z))
  expect_equal(d$ord, ldmvn_prec(lamst, drop(qst$mean), qst$result), tolerance = 1e-7)

  expect_error(m$t_s_lamupdatesqt(Xs, sqtau, matrix(1, 2, 3), prec0, lam0, n),
               "addition: incompatible matrix dimensions: 2x3 and 3x3", fixed = TRUE)
})

test_that("factor covariance block: scale and degrees of freedom", {
  m <- internal()
  s <- sum(tau)
  D <- sweep(X, 2, lam0)
  r <- colSums(tau * D)
  Sexp <- Qx0 + t(D) %*% (tau * D) - outer(r, r) / (prec0 + s)
  u <- m$t_s_Omxupdatet(Xs, sqtau, lam0, prec0, Qx0, rho0, kw, n)
  expect_equal(u$S, Sexp)
  expect_identical(u$S, t(u$S))
  expect_identical(u$df, rho0 - kw + n)

  # unit weights: the Gaussian moments; kw = 0 gives df = rho0 + n
  D1 <- sweep(X, 2, lam0)
  r1 <- colSums(D1)
  u1 <- m$t_s_Omxupdatet(X, rep(1, n), lam0, prec0, Qx0, rho0, 0L, n)
  expect_equal(u1$S, Qx0 + t(D1) %*% D1 - outer(r1, r1) / (prec0 + n))
  expect_identical(u1$df, rho0 + n)

  # no periods: the prior scale
  u0 <- m$t_s_Omxupdatet(matrix(0, 0, kx), numeric(0), lam0, prec0, Qx0, rho0, kw, 0L)
  expect_equal(u0$S, Qx0)
  expect_identical(u0$df, rho0 - kw)

  expect_error(m$t_s_Omxupdatet(Xs[, 1, drop = FALSE], sqtau, lam0, prec0, Qx0, rho0, kw, n),
               "subtraction: incompatible matrix dimensions: 12x1 and 12x2", fixed = TRUE)
})

test_that("Omxgent: inverse-Wishart draw with its inverse, ordinate without draws", {
  m <- internal()
  u <- m$t_s_Omxupdatet(Xs, sqtau, lam0, prec0, Qx0, rho0, kw, n)
  for (f in c(0L, 1L)) {
    set.seed(99)
    g <- m$t_s_Omxgent(Xs, sqtau, lam0, prec0, Qx0, rho0, kw, n, 123.5, f, omxinvst, -7)
    after <- seed_now()
    set.seed(99)
    Wr <- rwish_r(u$df, solve(u$S))
    expect_identical(after, seed_now())
    expect_equal(g$Omxinv, Wr)
    expect_equal(g$Omx, solve(Wr))
    expect_equal(g$Omx %*% g$Omxinv, diag(kx), tolerance = 1e-10)
    if (f == 1L) {
      expect_equal(g$ord, ldiw(solve(omxinvst), u$df, u$S))
    } else {
      expect_identical(g$ord, -7)
    }
  }
  set.seed(1)
  before <- seed_now()
  p <- m$t_s_postOmxt(omxinvst, Xs, sqtau, lam0, prec0, Qx0, rho0, kw, n, 0)
  expect_identical(seed_now(), before)
  expect_equal(p, ldiw(solve(omxinvst), u$df, u$S))
})

test_that("Omwdotxgen and Gampgen: conjugate moments, draws and ordinates", {
  m <- internal()
  XtX <- t(Xs) %*% Xs
  XtW <- t(Xs) %*% Ws
  Qx0inv <- solve(Qx0)
  G0 <- Qx0inv %*% t(Qg0)
  E <- Ws - Xs %*% G0
  A <- XtX + Qx0
  S <- Qwdotx0 + t(E) %*% E - t(E) %*% Xs %*% solve(A) %*% t(Xs) %*% E
  S <- (S + t(S)) / 2
  df <- n + rho0
  omwxinvst <- solve(matrix(c(0.0005, 0.0001, 0.0001, 0.0006), 2))

  set.seed(42)
  o <- m$t_s_Omwdotxgen(Ws, Xs, XtX, Qx0, Qx0inv, Qg0, Qwdotx0, rho0, n, 0, 1L, omwxinvst, 0)
  after <- seed_now()
  set.seed(42)
  Wr <- rwish_r(df, solve(S))
  expect_identical(after, seed_now())
  expect_equal(o$Omwdotxinv, Wr)
  expect_equal(o$Omwdotx, solve(Wr))
  expect_equal(o$ord, ldiw(solve(omwxinvst), df, S))

  Ecol <- o$Omwdotxinv
  M <- solve(A, XtW + t(Qg0))
  gamst <- M + 0.01
  for (f in c(0L, 1L)) {
    set.seed(43)
    g <- m$t_s_Gampgen(XtX, XtW, Qx0, Qg0, Ecol, matrix(0, 0, 0), matrix(0, 0, 0),
                       kx, kw, f, omwxinvst, gamst, 5)
    after <- seed_now()
    set.seed(43)
    Z <- matrix(rnorm(kx * kw), kx, kw)
    expect_identical(after, seed_now())
    expect_equal(g$draw, M + t(chol(solve(A))) %*% Z %*% chol(solve(Ecol)))
    if (f == 1L) {
      expect_equal(g$ord, ldmatn(gamst, M, A, omwxinvst))
    } else {
      expect_identical(g$ord, 5)
    }
  }
  # column precision equal to the star value: ordinate under the draw's moments
  g <- m$t_s_Gampgen(XtX, XtW, Qx0, Qg0, omwxinvst, matrix(0, 0, 0), matrix(0, 0, 0),
                     kx, kw, 1L, omwxinvst, gamst, 0)
  expect_equal(g$ord, ldmatn(gamst, M, A, omwxinvst))
})
