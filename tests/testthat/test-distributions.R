# Generators, density ordinates, likelihoods and latent precision draws.
# Draw counts and orders are checked against R-level rnorm()/rgamma() calls
# from the same seed.

ldmvt <- function(x, mu, P, nu) {
  k <- length(x)
  d <- x - mu
  q <- drop(t(d) %*% P %*% d)
  lgamma((k + nu) / 2) - lgamma(nu / 2) - k / 2 * log(pi * nu) + 0.5 * ld(P) -
    (k + nu) / 2 * log(1 + q / nu)
}
omega_r <- function(Omx, Omxinv, Gampt, Omwdotx) {
  C <- Gampt %*% Omx
  rbind(cbind(Omx, t(C)), cbind(C, C %*% Omxinv %*% t(C) + Omwdotx))
}

# ---------------------------------------------------------------- generators

test_that("standard normals, uniforms and chi-squares follow R's stream", {
  m <- internal()
  set.seed(1)
  got <- m$t_f_rndn_rc(2L, 3L)
  st <- seed_now()
  set.seed(1)
  expect_identical(got, matrix(rnorm(6), 2, 3))
  expect_identical(st, seed_now())

  set.seed(2)
  got <- c(m$t_f_rndn0(), m$t_f_rndn_n(3L), m$t_f_rndu(), m$t_f_rchisqs(3.5), m$t_f_rndc(2L, 5))
  st <- seed_now()
  set.seed(2)
  ref <- c(rnorm(4), runif(1), rgamma(1, 1.75, scale = 2), rgamma(2, 2.5, scale = 2))
  expect_identical(got, ref)
  expect_identical(st, seed_now())
})

test_that("a negative or infinite chi-square df gives NaN without a draw", {
  m <- internal()
  set.seed(3)
  before <- seed_now()
  expect_true(all(is.nan(m$t_f_rndc(3L, -1))))
  expect_length(m$t_f_rndc(3L, -1), 3)
  expect_true(is.nan(m$t_f_rchisqs(-0.5)))
  expect_true(is.nan(m$t_f_rchisqs(Inf)))
  expect_identical(seed_now(), before)
})

test_that("rmvn0 draws N(0, P^-1) from k normals", {
  set.seed(4)
  got <- vorlan::rmvn0(matrix(4))
  st <- seed_now()
  set.seed(4)
  expect_equal(got, matrix(rnorm(1) / 2))
  expect_identical(st, seed_now())

  P <- spd(3, 5)
  set.seed(6)
  got <- vorlan::rmvn0(P)
  st <- seed_now()
  set.seed(6)
  expect_equal(got, matrix(backsolve(chol(P), rnorm(3))), tolerance = 1e-10)
  expect_identical(st, seed_now())
})

test_that("rmvn0 and rndmvn1_ factor before drawing", {
  m <- internal()
  set.seed(7)
  before <- seed_now()
  expect_error(vorlan::rmvn0(matrix(c(1, 2, 2, 1), 2)), "chol(): decomposition failed", fixed = TRUE)
  expect_error(vorlan::rmvn0(matrix(1, 2, 3)), "chol(): given matrix must be square sized",
               fixed = TRUE)
  expect_error(m$t_f_rndmvn1(c(0, 0), matrix(c(1, 2, 2, 1), 2)), "chol(): decomposition failed",
               fixed = TRUE)
  expect_error(m$t_f_rndmvn1(c(0, 0), matrix(1, 2, 3)),
               "addition: incompatible matrix dimensions: 2x3 and 3x2", fixed = TRUE)
  expect_identical(seed_now(), before)
})

test_that("rndmvn1_ equals mu plus rmvn0 and rmvn0_ solves the triangular system", {
  m <- internal()
  P <- spd(2, 8)
  mu <- c(1.5, -0.5)
  set.seed(9)
  a <- m$t_f_rndmvn1(mu, P)
  set.seed(9)
  b <- mu + vorlan::rmvn0(P)
  expect_equal(a, b, tolerance = 1e-15)
  # a non-symmetric precision is symmetrised first
  Pn <- P + matrix(c(0, 0.3, -0.3, 0), 2)
  set.seed(9)
  expect_equal(m$t_f_rndmvn1(mu, Pn), a, tolerance = 1e-12)

  R <- chol(spd(3, 10))
  set.seed(11)
  got <- m$t_f_rmvn0_(R, 3L)
  st <- seed_now()
  set.seed(11)
  expect_equal(got, matrix(backsolve(R, rnorm(3))), tolerance = 1e-12)
  expect_identical(st, seed_now())
})

test_that("rmatn_ draws all normals first and applies the two factors", {
  m <- internal()
  M <- matrix(c(1, 2, 3, 4, 5, 6), 3)
  A <- spd(3, 12)
  B <- spd(2, 13)
  set.seed(14)
  got <- m$t_f_rmatn(M, A, B, 3L, 2L)
  st <- seed_now()
  set.seed(14)
  E <- matrix(rnorm(6), 3, 2)
  expect_equal(got, M + t(chol(A)) %*% E %*% chol(B), tolerance = 1e-12)
  expect_identical(st, seed_now())
})

test_that("rwish follows the Bartlett draw order", {
  m <- internal()
  S <- spd(3, 15)
  set.seed(16)
  W <- m$t_f_rwish(7.5, S)
  st <- seed_now()
  set.seed(16)
  expect_equal(W, rwish_r(7.5, S), tolerance = 1e-10)
  expect_identical(st, seed_now())
  expect_identical(W, t(W))
  # the same stream taken by hand: gamma, normal, gamma, normal, normal, gamma
  set.seed(16)
  g0 <- rgamma(1, 7.5 / 2, scale = 2); z10 <- rnorm(1)
  g1 <- rgamma(1, 6.5 / 2, scale = 2); z20 <- rnorm(1); z21 <- rnorm(1)
  g2 <- rgamma(1, 5.5 / 2, scale = 2)
  Z <- matrix(c(sqrt(g0), z10, z20, 0, sqrt(g1), z21, 0, 0, sqrt(g2)), 3)
  expect_equal(W, t(chol(S)) %*% Z %*% t(Z) %*% chol(S), tolerance = 1e-10)

  # p = 1: the scale times one chi-square, no normal draw
  set.seed(17)
  w1 <- m$t_f_rwish(4, matrix(2.5))
  st <- seed_now()
  set.seed(17)
  expect_equal(w1, matrix(2.5 * rgamma(1, 2, scale = 2)))
  expect_identical(st, seed_now())

  # v - i < 0 in the second row: NaN, the second chi-square is not drawn
  set.seed(18)
  w2 <- m$t_f_rwish(0.5, diag(2))
  st <- seed_now()
  set.seed(18)
  rgamma(1, 0.25, scale = 2)
  rnorm(1)
  expect_identical(st, seed_now())
  expect_true(anyNA(w2))
})

test_that("riwish inverts a Wishart draw of the inverse scale", {
  m <- internal()
  S <- spd(2, 19)
  set.seed(20)
  got <- vorlan::riwish(6, S)
  st <- seed_now()
  set.seed(20)
  expect_equal(got, solve(rwish_r(6, solve(S))), tolerance = 1e-8)
  expect_identical(st, seed_now())

  set.seed(20)
  r <- m$t_f_riwish_(6, S)
  expect_identical(seed_now(), st)
  expect_equal(r$result, got, tolerance = 1e-12)
  expect_equal(r$result, solve(r$W), tolerance = 1e-10)

  before <- seed_now()
  expect_error(vorlan::riwish(6, matrix(1, 2, 2)), "inv(): matrix is singular", fixed = TRUE)
  expect_error(m$t_f_riwish_(6, matrix(1, 2, 2)), "inv(): matrix is singular", fixed = TRUE)
  expect_identical(seed_now(), before)
})

# ------------------------------------------------------- density ordinates

test_that("multigamma and lngamma", {
  m <- internal()
  a <- 3.7
  expect_equal(vorlan::multigamma(a, 1), lgamma(a))
  expect_equal(vorlan::multigamma(a, 2), 0.5 * log(pi) + lgamma(a) + lgamma(a - 0.5))
  expect_equal(vorlan::multigamma(a, 3), lmgamma(a, 3))
  expect_equal(vorlan::multigamma(a, 0), 0)
  expect_equal(vorlan::multigamma(a, 2.5),
               1.5 * 2.5 / 4 * log(pi) + lgamma(a) + lgamma(a - 0.5) + lgamma(a - 1))
  expect_equal(vorlan::multigamma(a, -1), 0.5 * log(pi))
  for (x in c(0.3, 4, 12.5, -1.5)) {
    expect_equal(m$t_f_lngamma(x), lgamma(x))
    expect_equal(m$t_f_lngamma_(x), lgamma(x))
  }
})

test_that("normal ordinates match the multivariate normal log density", {
  P <- spd(3, 21)
  x <- c(0.4, -1.1, 2.0)
  mu <- c(0.1, 0.3, 1.2)
  expect_equal(vorlan::dmvn0(c(0, 0), diag(2)), -1.8378770664093453)
  expect_equal(vorlan::dmvn0(x, P), ldmvn_prec(x, 0 * x, P))
  expect_equal(vorlan::dmvn1(x, mu, P), ldmvn_prec(x, mu, P))
  expect_equal(vorlan::dmvn1(mu, mu, P), sum(log(diag(chol(P)))) - 1.5 * log(2 * pi))
  expect_equal(vorlan::dmvn2(x, mu, chol(P)), vorlan::dmvn1(x, mu, P))
  expect_true(is.nan(vorlan::dmvn2(c(1, 1), c(0, 0), diag(c(-1, 1)))))
  expect_identical(vorlan::dmvn2(c(1, 1), c(0, 0), diag(c(0, 1))), -Inf)
})

test_that("a non-symmetric precision warns and uses the upper triangle", {
  P <- matrix(c(2, 100, 0.5, 1), 2)
  out <- capture.output(v <- vorlan::dmvn0(c(1, 2), P), type = "message")
  expect_match(paste(out, collapse = "\n"), "warning: chol(): given matrix is not symmetric",
               fixed = TRUE)
  expect_equal(v, vorlan::dmvn0(c(1, 2), matrix(c(2, 0.5, 0.5, 1), 2)))
})

test_that("normal ordinate failures", {
  P <- diag(2)
  cases <- list(
    list(quote(vorlan::dmvn0(c(1, 1), matrix(c(1, 2, 2, 1), 2))), "chol(): decomposition failed"),
    list(quote(vorlan::dmvn1(c(1, 1), c(0, 0), matrix(1, 2, 3))),
         "chol(): given matrix must be square sized"),
    list(quote(vorlan::dmvn0(c(1, 1, 1), P)),
         "matrix multiplication: incompatible matrix dimensions: 2x2 and 3x1"),
    list(quote(vorlan::dmvn1(c(1, 1), c(0, 0, 0), P)),
         "subtraction: incompatible matrix dimensions: 2x1 and 3x1"),
    list(quote(vorlan::dmvn2(c(1, 1), c(0, 0, 0), P)),
         "subtraction: incompatible matrix dimensions: 2x1 and 3x1"),
    list(quote(vorlan::dmvn2(c(1, 1, 1), c(0, 0, 0), P)),
         "matrix multiplication: incompatible matrix dimensions: 2x2 and 3x1")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, label = deparse(cs[[1]]))
})

test_that("pdfmvt1_ is the multivariate t log density", {
  m <- internal()
  P <- spd(3, 22)
  x <- c(0.4, -1.1, 2.0)
  mu <- c(0.1, 0.3, 1.2)
  expect_equal(m$t_f_pdfmvt1(x, mu, P, 4.5), ldmvt(x, mu, P, 4.5))
  s <- 0.7
  expect_equal(m$t_f_pdfmvt1(1.3, 0.4, matrix(1 / s^2), 5),
               dt((1.3 - 0.4) / s, 5, log = TRUE) - log(s))
  expect_equal(m$t_f_pdfmvt1(2, 2, matrix(1), 1), -log(pi))
  Pn <- P + matrix(c(0, 0.2, 0.1, -0.2, 0, 0.3, -0.1, -0.3, 0), 3)
  expect_equal(m$t_f_pdfmvt1(x, mu, Pn, 4.5), m$t_f_pdfmvt1(x, mu, (Pn + t(Pn)) / 2, 4.5))
  expect_error(m$t_f_pdfmvt1(c(1, 1), c(0, 0), matrix(1, 2, 3), 3),
               "addition: incompatible matrix dimensions: 2x3 and 3x2", fixed = TRUE)
  expect_error(m$t_f_pdfmvt1(c(1, 1), c(0, 0, 0), diag(2), 3),
               "subtraction: incompatible matrix dimensions: 2x1 and 3x1", fixed = TRUE)
  expect_error(m$t_f_pdfmvt1(c(1, 1), c(0, 0), matrix(c(1, 2, 2, 1), 2), 3),
               "chol(): decomposition failed", fixed = TRUE)
})

test_that("pdfmatn equals the normal density of the vectorised matrix", {
  m <- internal()
  set.seed(23)
  X <- matrix(rnorm(6), 3, 2)
  M <- matrix(rnorm(6), 3, 2)
  A <- spd(3, 24)
  B <- spd(2, 25)
  expect_equal(m$t_f_pdfmatn(X, M, A, B, 3L, 2L), ldmvn_prec(c(X), c(M), kronecker(B, A)),
               tolerance = 1e-10)
  expect_equal(m$t_f_pdfmatn(X[, 1, drop = FALSE], M[, 1, drop = FALSE], A, matrix(1), 3L, 1L),
               vorlan::dmvn1(X[, 1], M[, 1], A))
  expect_error(m$t_f_pdfmatn(X, M, matrix(1, 3, 2), B, 3L, 2L),
               "det(): given matrix must be square sized", fixed = TRUE)
  expect_error(m$t_f_pdfmatn(X, t(M), A, B, 3L, 2L),
               "subtraction: incompatible matrix dimensions: 3x2 and 2x3", fixed = TRUE)
})

test_that("diwish is the inverse-Wishart log density at the inverse of X", {
  # p = 1: inverse gamma with shape v/2 and scale s/2
  sig2 <- 1.7
  v <- 5
  s <- 2.4
  ig <- (v / 2) * log(s / 2) - lgamma(v / 2) - (v / 2 + 1) * log(sig2) - (s / 2) / sig2
  expect_equal(vorlan::diwish(matrix(1 / sig2), v, matrix(s)), ig)
  S <- spd(2, 26)
  Sig <- spd(2, 27)
  expect_equal(vorlan::diwish(solve(Sig), 6.5, S), ldiw(Sig, 6.5, S), tolerance = 1e-10)
  expect_false(is.finite(vorlan::diwish(diag(2), 4, matrix(1, 2, 2))))
  expect_error(vorlan::diwish(diag(2), 4, matrix(1, 2, 3)),
               "log_det(): given matrix must be square sized", fixed = TRUE)
  expect_error(vorlan::diwish(matrix(1, 2, 3), 4, diag(2)),
               "log_det(): given matrix must be square sized", fixed = TRUE)
})

# --------------------------------------------------------------- likelihoods

test_that("loglik is the sum of normal log densities of the rows", {
  set.seed(28)
  X <- cbind(1, rnorm(6))
  B <- matrix(c(0.5, 1, -0.3, 0.2), 2)
  Y <- X %*% B + matrix(rnorm(12), 6)
  P <- solve(matrix(c(1, 0.3, 0.3, 0.5), 2))
  ref <- sum(vapply(1:6, function(t) ldmvn_prec(Y[t, ], drop(crossprod(B, X[t, ])), P), 1))
  expect_equal(vorlan::loglik(Y, X, B, P), ref, tolerance = 1e-10)
  expect_equal(vorlan::loglik(matrix(0), matrix(0), matrix(0), matrix(1)), -0.5 * log(2 * pi))
  expect_true(is.nan(vorlan::loglik(matrix(0, 1, 2), matrix(0, 1, 1), matrix(0, 1, 2),
                                    diag(c(1, -1)))))
  cases <- list(
    list(quote(vorlan::loglik(matrix(0, 3, 3), matrix(0, 3, 2), matrix(0, 2, 2), diag(3))),
         "subtraction: incompatible matrix dimensions: 3x3 and 3x2"),
    list(quote(vorlan::loglik(matrix(0, 3, 2), matrix(0, 3, 2), matrix(0, 3, 2), diag(2))),
         "matrix multiplication: incompatible matrix dimensions: 3x2 and 3x2"),
    list(quote(vorlan::loglik(matrix(0, 0, 2), matrix(0, 0, 1), matrix(0, 1, 2), matrix(1, 2, 3))),
         "det(): given matrix must be square sized")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, label = deparse(cs[[1]]))
})

joint_fixture <- function() {
  set.seed(29)
  Omxinv <- spd(2, 30) / 3
  Omwdotxinv <- matrix(1.8)
  Gampt <- matrix(c(0.4, -0.6), 1)
  lam <- c(0.2, -0.1)
  xdat <- matrix(rnorm(10), 5)
  wdat <- matrix(rnorm(5), 5)
  list(Omxinv = Omxinv, Omx = solve(Omxinv), Omwdotxinv = Omwdotxinv,
       Omwdotx = solve(Omwdotxinv), Gampt = Gampt, lam = lam, xdat = xdat, wdat = wdat)
}

test_that("makeOmega and makeOmega_ assemble the joint scale matrix", {
  m <- internal()
  f <- joint_fixture()
  ref <- omega_r(f$Omx, f$Omxinv, f$Gampt, f$Omwdotx)
  Om <- vorlan::makeOmega(f$Omxinv, f$Gampt, f$Omwdotxinv, 2L, 1L)
  expect_equal(Om, ref, tolerance = 1e-10)
  expect_equal(m$t_f_makeOmega_(f$Omx, f$Omxinv, f$Gampt, f$Omwdotx, 2L, 1L), Om,
               tolerance = 1e-10)
  expect_equal(vorlan::makeOmega(f$Omxinv, matrix(0, 1, 2), f$Omwdotxinv, 2L, 1L),
               rbind(cbind(f$Omx, 0), c(0, 0, f$Omwdotx)), tolerance = 1e-12)
  # two w factors: the lower-right block of makeOmega_ is exactly symmetric
  G2 <- matrix(c(0.4, -0.6, 1.1, 0.3), 2)
  W2 <- spd(2, 31)
  O2 <- m$t_f_makeOmega_(f$Omx, f$Omxinv, G2, W2, 2L, 2L)
  expect_identical(O2[3:4, 3:4], t(O2[3:4, 3:4]))
  expect_equal(O2, omega_r(f$Omx, f$Omxinv, G2, W2), tolerance = 1e-10)
  expect_equal(vorlan::makeOmega(f$Omxinv, G2, solve(W2), 2L, 2L), O2, tolerance = 1e-10)

  sub <- "Mat::submat(): indices out of bounds or incorrectly used"
  expect_error(vorlan::makeOmega(diag(2), matrix(0, 0, 2), matrix(0, 0, 0), 2L, 0L), sub,
               fixed = TRUE)
  expect_error(m$t_f_makeOmega_(diag(2), diag(2), matrix(0, 0, 2), matrix(0, 0, 0), 2L, 0L),
               sub, fixed = TRUE)
  expect_error(vorlan::makeOmega(matrix(1, 2, 2), matrix(0, 1, 2), diag(1), 2L, 1L),
               "inv(): matrix is singular", fixed = TRUE)
})

test_that("loglikt is the joint Student-t log-likelihood", {
  f <- joint_fixture()
  Om <- omega_r(f$Omx, f$Omxinv, f$Gampt, f$Omwdotx)
  mu <- c(f$lam, f$Gampt %*% f$lam)
  Z <- cbind(f$xdat, f$wdat)
  terms <- vapply(1:5, function(t) ldmvt(Z[t, ], mu, solve(Om), 6), 1)
  lt <- function(nobs) vorlan::loglikt(f$xdat, f$lam, f$Omxinv, f$wdat, f$Gampt, f$Omwdotxinv,
                                       6, 2L, 1L, nobs)
  expect_equal(lt(5L), sum(terms), tolerance = 1e-10)
  expect_equal(lt(3L), sum(terms[1:3]), tolerance = 1e-10)
  expect_identical(lt(0L), 0)
  expect_error(lt(6L), "Mat::col(): index out of bounds", fixed = TRUE)
  expect_error(vorlan::loglikt(f$xdat, f$lam, f$Omxinv, matrix(0, 5, 0), matrix(0, 0, 2),
                               matrix(0, 0, 0), 6, 2L, 0L, 5L),
               "Mat::submat(): indices out of bounds or incorrectly used", fixed = TRUE)
})

test_that("loglikxt is the Student-t log-likelihood of the x factors", {
  f <- joint_fixture()
  ref <- sum(vapply(1:5, function(t) ldmvt(f$xdat[t, ], f$lam, f$Omxinv, 4), 1))
  expect_equal(vorlan::loglikxt(f$xdat, f$lam, f$Omxinv, 4, 2L, 5L), ref, tolerance = 1e-10)
  expect_equal(vorlan::loglikxt(matrix(0.4), 0.4, matrix(1), 1, 1L, 1L), -log(pi))
  expect_error(vorlan::loglikxt(f$xdat, f$lam, f$Omxinv, 4, 2L, 4L),
               "subtraction: incompatible matrix dimensions: 5x2 and 4x2", fixed = TRUE)
  expect_error(vorlan::loglikxt(f$xdat, f$lam, matrix(c(1, 2, 2, 1), 2), 4, 2L, 5L),
               "chol(): decomposition failed", fixed = TRUE)
})

# --------------------------------------------------------- latent precisions

test_that("tausim for the x factors: n gamma draws with shape (k + nu)/2", {
  m <- internal()
  f <- joint_fixture()
  D <- sweep(f$xdat, 2, f$lam)
  q <- rowSums((D %*% f$Omxinv) * D)
  set.seed(32)
  got <- m$t_f_tausim_x(D, f$Omxinv, 3.5, 5L, 2L)
  st <- seed_now()
  set.seed(32)
  c5 <- rgamma(5, (2 + 3.5) / 2, scale = 2)
  expect_identical(st, seed_now())
  expect_equal(got, matrix(sqrt(c5 / (q + 3.5))), tolerance = 1e-12)

  # k = 1, P = 1, nu = 3, zero residual: sqrt(chi-square(4) / 3)
  set.seed(33)
  got <- m$t_f_tausim_x(matrix(0), matrix(1), 3, 1L, 1L)
  set.seed(33)
  expect_equal(got, matrix(sqrt(rgamma(1, 2, scale = 2) / 3)))
})

test_that("tausim edge cases and failures", {
  m <- internal()
  set.seed(34)
  before <- seed_now()
  e <- m$t_f_tausim_x(matrix(0, 0, 2), diag(2), 3, 0L, 2L)
  expect_length(e, 0)
  nanres <- m$t_f_tausim_x(matrix(1, 3, 2), diag(2), -5, 3L, 2L)
  expect_true(all(is.nan(nanres)))
  expect_length(nanres, 3)
  expect_error(m$t_f_tausim_x(matrix(1, 3, 2), diag(3), 3, 3L, 2L),
               "matrix multiplication: incompatible matrix dimensions: 3x3 and 2x3", fixed = TRUE)
  expect_identical(seed_now(), before)
  # the draws are taken before the length check
  expect_error(m$t_f_tausim_x(matrix(1, 2, 2), diag(2), 3, 3L, 2L),
               "element-wise division: incompatible matrix dimensions: 3x1 and 2x1", fixed = TRUE)
  st <- seed_now()
  set.seed(34)
  rgamma(3, 2.5, scale = 2)
  expect_identical(st, seed_now())
})

test_that("tausim for the joint model uses the joint location and scale", {
  m <- internal()
  f <- joint_fixture()
  iota <- rep(1, 5)
  Om <- omega_r(f$Omx, f$Omxinv, f$Gampt, f$Omwdotx)
  E <- cbind(sweep(f$xdat, 2, f$lam), f$wdat - drop(f$Gampt %*% f$lam))
  q <- rowSums((E %*% solve(Om)) * E)
  set.seed(35)
  got <- m$t_f_tausim_joint(f$xdat, iota, f$lam, f$Omx, f$Omxinv, f$wdat, f$Gampt, f$Omwdotx,
                            4, 2L, 1L, 5L)
  st <- seed_now()
  set.seed(35)
  c5 <- rgamma(5, (3 + 4) / 2, scale = 2)
  expect_identical(st, seed_now())
  expect_equal(got, matrix(sqrt(c5 / (q + 4))), tolerance = 1e-10)

  # Gampt = 0: the x-factor form on the stacked residuals, block-diagonal precision
  G0 <- matrix(0, 1, 2)
  set.seed(36)
  a <- m$t_f_tausim_joint(f$xdat, iota, f$lam, f$Omx, f$Omxinv, f$wdat, G0, f$Omwdotx,
                          4, 2L, 1L, 5L)
  set.seed(36)
  Pb <- rbind(cbind(f$Omxinv, 0), c(0, 0, f$Omwdotxinv))
  b <- m$t_f_tausim_x(cbind(sweep(f$xdat, 2, f$lam), f$wdat), Pb, 4, 5L, 3L)
  expect_equal(a, b, tolerance = 1e-10)

  set.seed(37)
  before <- seed_now()
  expect_error(m$t_f_tausim_joint(f$xdat, iota, f$lam, matrix(1, 2, 2), f$Omxinv, f$wdat, G0,
                                  f$Omwdotx, 4, 2L, 1L, 5L),
               "inv(): matrix is singular", fixed = TRUE)
  expect_error(m$t_f_tausim_joint(f$xdat, rep(1, 4), f$lam, f$Omx, f$Omxinv, f$wdat, f$Gampt,
                                  f$Omwdotx, 4, 2L, 1L, 5L),
               "subtraction: incompatible matrix dimensions: 5x2 and 4x2", fixed = TRUE)
  expect_identical(seed_now(), before)
})
