# Student-t maximum likelihood by Monte Carlo EM, predictive simulation of
# factor returns, and simulation of the training-sample prior.

# joint multivariate t sample: x with location lam and scale Omx, w given x
# with coefficients G (kx x kw) and scale Omw, one latent precision per period
sim_joint_t <- function(nobs, nu, seed) {
  set.seed(seed)
  lam <- c(0.005, 0.003)
  Omx <- matrix(c(0.0016, 0.0005, 0.0005, 0.0012), 2) * (nu - 2) / nu
  G <- matrix(c(0.6, 0.2), 2, 1)
  Omw <- matrix(0.0004 * (nu - 2) / nu, 1, 1)
  tau <- rgamma(nobs, nu / 2, rate = nu / 2)
  x <- sweep(matrix(rnorm(nobs * 2), nobs, 2) %*% chol(Omx) / sqrt(tau), 2, lam, "+")
  w <- x %*% G + matrix(rnorm(nobs), nobs, 1) %*% chol(Omw) / sqrt(tau)
  list(x = x, w = w)
}

# EM for the joint t model from the least-squares start (scales divided by n
# twice); weights(it, q) gives the weights of the periods in iteration it
# (0, 1, ...) from their quadratic forms q under the current fit
em_joint <- function(x, w, weights, iters = 50) {
  n <- nrow(x)
  lam <- colMeans(x)
  Ex <- sweep(x, 2, lam)
  Omx <- crossprod(Ex) / n / n
  G <- solve(crossprod(x), crossprod(x, w))
  Ew <- w - x %*% G
  Omw <- crossprod(Ew) / n / n
  for (it in seq_len(iters) - 1) {
    q <- rowSums((Ex %*% solve(Omx)) * Ex) + rowSums((Ew %*% solve(Omw)) * Ew)
    tau <- weights(it, q)
    lam <- colSums(tau * x) / sum(tau)
    G <- solve(crossprod(x, tau * x), crossprod(x, tau * w))
    Ex <- sweep(x, 2, lam)
    Ew <- w - x %*% G
    Omx <- crossprod(Ex, tau * Ex) / n
    Omw <- crossprod(Ew, tau * Ew) / n
  }
  list(lam = lam, Omx = Omx, G = G, Omw = Omw)
}

# deterministic EM with the exact conditional mean of the latent precisions,
# from the same starting values as the Monte Carlo EM
em_t <- function(x, w, nu) {
  k <- ncol(x) + ncol(w)
  em_joint(x, w, function(it, q) (k + nu) / (nu + q))
}

# the Monte Carlo EM itself, replayed from the host stream: per iteration R
# draws of the weights, all periods of draw j before those of draw j + 1
mcem_r <- function(x, w, nu) {
  n <- nrow(x); k <- ncol(x) + ncol(w)
  em_joint(x, w, function(it, q) {
    R <- if (it < 10) 10 else if (it < 20) 50 else 250
    rowMeans(matrix(rgamma(n * R, (k + nu) / 2, scale = 2), n, R) / (nu + q))
  })
}

test_that("Vorlantmle agrees with the exact-expectation EM within Monte Carlo error", {
  nu <- 5
  d <- sim_joint_t(400, nu, 1)
  set.seed(2)
  r <- vorlan::Vorlantmle(d$x, d$w, 2L, 1L, nu)
  expect_identical(names(r), c("lamhatp", "Omxhat", "Gamhatp", "Omwxhat"))
  expect_equal(dim(r$lamhatp), c(1L, 2L))
  expect_equal(dim(r$Omxhat), c(2L, 2L))
  expect_equal(dim(r$Gamhatp), c(2L, 1L))
  expect_equal(dim(r$Omwxhat), c(1L, 1L))
  e <- em_t(d$x, d$w, nu)
  se_lam <- sqrt(diag(e$Omx) * nu / (nu - 2) / 400)
  expect_true(all(abs(drop(r$lamhatp) - e$lam) < 0.2 * se_lam))
  expect_equal(r$Omxhat, e$Omx, tolerance = 0.01)
  expect_equal(r$Gamhatp, e$G, tolerance = 0.01)
  expect_equal(r$Omwxhat, e$Omw, tolerance = 0.01)
})

test_that("Vorlantmle takes exactly 8100 nobs gamma draws and is reproducible", {
  nu <- 6
  d <- sim_joint_t(25, nu, 3)
  set.seed(4)
  a <- vorlan::Vorlantmle(d$x, d$w, 2L, 1L, nu)
  after <- seed_now()
  set.seed(4)
  invisible(rgamma(8100 * 25, shape = (2 + 1 + nu) / 2, scale = 2))
  expect_identical(after, seed_now())
  set.seed(4)
  expect_identical(vorlan::Vorlantmle(d$x, d$w, 2L, 1L, nu), a)
  set.seed(4)
  b <- mcem_r(d$x, d$w, nu)
  expect_equal(drop(a$lamhatp), b$lam)
  expect_equal(a$Omxhat, b$Omx)
  expect_equal(a$Gamhatp, b$G)
  expect_equal(a$Omwxhat, b$Omw)
})

test_that("predictfacret replays the host normals row by row", {
  set.seed(5)
  cases <- list(
    list(k = 2, m = 3, nd = 6, sig2 = 0.3),
    list(k = 2, m = 3, nd = 6, sig2 = 0),
    list(k = 1, m = 1, nd = 8, sig2 = 0, bmat = matrix(1)))
  for (cs in cases) {
    k <- cs$k; m <- cs$m; nd <- cs$nd
    bmat <- if (is.null(cs$bmat)) matrix(rnorm(m * k), m, k) else cs$bmat
    lamd <- matrix(rnorm(nd * k, 0.005, 0.01), nd, k)
    omxinvd <- t(vapply(seq_len(nd), function(d) {
      A <- matrix(rnorm(k * k), k); vech_r(crossprod(A) + diag(k))
    }, numeric(k * (k + 1) / 2)))
    if (k == 1) omxinvd <- matrix(omxinvd, nd, 1)
    set.seed(6)
    y <- vorlan::predictfacret(bmat, lamd, omxinvd, cs$sig2, k)
    after <- seed_now()
    set.seed(6)
    expct <- matrix(0, nd, m)
    for (d in seq_len(nd)) {
      z <- backsolve(chol(xpnd_r(omxinvd[d, ])), rnorm(k))
      e <- rnorm(m)
      expct[d, ] <- bmat %*% (lamd[d, ] + z) + sqrt(cs$sig2) * e
    }
    expect_identical(after, seed_now())
    expect_equal(y, expct)
    if (k == 1) {
      set.seed(6)
      z <- rnorm(2 * nd)[c(TRUE, FALSE)]
      expect_equal(drop(y), lamd[, 1] + z / sqrt(omxinvd[, 1]))
    }
  }
})

test_that("predictfacret rows have the implied mean and covariance", {
  k <- 2; m <- 3; nd <- 20000
  bmat <- matrix(c(1, 0.5, -0.3, 0.2, 1, 0.8), m, k)
  mu <- c(0.005, 0.003)
  Sig <- matrix(c(0.0016, 0.0004, 0.0004, 0.0009), 2)
  sig2 <- 0.0002
  lamd <- matrix(mu, nd, k, byrow = TRUE)
  omxinvd <- matrix(vech_r(solve(Sig)), nd, 3, byrow = TRUE)
  set.seed(7)
  y <- vorlan::predictfacret(bmat, lamd, omxinvd, sig2, k)
  V <- bmat %*% Sig %*% t(bmat) + sig2 * diag(m)
  expect_true(all(abs(colMeans(y) - drop(bmat %*% mu)) < 4.5 * sqrt(diag(V) / nd)))
  expect_equal(cov(y), V, tolerance = 0.05)
})

test_that("predictfacret edge cases: no rows, extra rows, failures", {
  bmat <- diag(2)
  lamd <- matrix(0.01, 3, 2)
  om <- matrix(c(2, 0.1, 3), 4, 3, byrow = TRUE)
  set.seed(8)
  before <- seed_now()
  y0 <- vorlan::predictfacret(bmat, lamd[0, , drop = FALSE], om, 0.1, 2L)
  expect_equal(dim(y0), c(0L, 2L))
  expect_identical(seed_now(), before)

  set.seed(9)
  a <- vorlan::predictfacret(bmat, lamd, om, 0.1, 2L)
  set.seed(9)
  expect_identical(vorlan::predictfacret(bmat, lamd, om[1:3, ], 0.1, 2L), a)
  expect_error(vorlan::predictfacret(bmat, lamd, om[1:2, ], 0.1, 2L),
               "Mat::row(): index out of bounds", fixed = TRUE)
  bad <- om; bad[2, ] <- c(1, 2, 1)
  expect_error(vorlan::predictfacret(bmat, lamd, bad, 0.1, 2L),
               "chol(): decomposition failed", fixed = TRUE)
})

keys_prior <- c("nu", "kappa", "lam0_", "rho0_", "Q0_", "Qwdotx0_", "nt", "n", "X", "W",
                "lampriorm", "bpriorm", "Omxpriorm")

test_that("sampletheprior: split, t-scaled prior values and the exact prior draws", {
  nu <- 4; trfrac <- 0.2
  d <- sim_joint_t(50, 6, 10)
  x <- d$x; w <- d$w
  set.seed(11)
  r <- vorlan::sampletheprior(x, w, 2L, 1L, nu, trfrac)
  after <- seed_now()
  expect_identical(names(r), keys_prior)
  expect_identical(r$nu, nu)
  expect_equal(r$nt, 10L); expect_equal(r$n, 40L)
  expect_equal(r$X, x[11:50, ]); expect_equal(r$W, w[11:50, , drop = FALSE])
  expect_identical(r$rho0_, 9)
  Z <- cbind(x, w)[1:10, ]
  expect_equal(r$Q0_, 2.5 * cov(Z))
  Q <- r$Q0_
  expect_equal(r$Qwdotx0_, Q[3, 3, drop = FALSE] - Q[3, 1:2] %*% solve(Q[1:2, 1:2], Q[1:2, 3]))
  expect_equal(drop(r$lam0_), colMeans(x[1:10, ]))
  expect_equal(r$kappa, 4 / (10 - 1), tolerance = 1e-4)
  expect_equal(dim(r$lampriorm), c(2L, 5000L))
  expect_equal(dim(r$Omxpriorm), c(3L, 5000L))

  # the 5000 draws, replayed: Bartlett Wishart with rho0 - kw degrees of freedom
  # and scale Qx0^-1, its inverse as Omx, then lam0 + sqrt(kappa) N(0, Omx)
  set.seed(11)
  Si <- solve(Q[1:2, 1:2]); v <- r$rho0_ - 1
  lamr <- br <- matrix(0, 2, 5000); omr <- matrix(0, 3, 5000)
  for (i in 1:5000) {
    Wd <- rwish_r(v, Si)
    lam <- drop(r$lam0_) + sqrt(r$kappa) * backsolve(chol(Wd), rnorm(2))
    lamr[, i] <- lam; br[, i] <- Wd %*% lam; omr[, i] <- vech_r(solve(Wd))
  }
  expect_identical(after, seed_now())
  expect_equal(r$lampriorm, lamr)
  expect_equal(r$bpriorm, br)
  expect_equal(r$Omxpriorm, omr)
})

test_that("prior draws have the moments of their inverse-Wishart and normal laws", {
  nu <- 6
  d <- sim_joint_t(80, 6, 12)
  set.seed(13)
  r <- vorlan::sampletheprior(d$x, d$w, 2L, 1L, nu, 0.25)
  Qx0 <- r$Q0_[1:2, 1:2]; v <- r$rho0_ - 1; p <- 2
  EOm <- Qx0 / (v - p - 1)
  VOm <- ((v - p + 1) * Qx0^2 + (v - p - 1) * outer(diag(Qx0), diag(Qx0))) /
    ((v - p) * (v - p - 1)^2 * (v - p - 3))
  mOm <- rowMeans(r$Omxpriorm)
  expect_true(all(abs(mOm - vech_r(EOm)) < 4.5 * sqrt(vech_r(VOm) / 5000)))
  # lam = lam0 + sqrt(kappa) z, z ~ N(0, Omx): marginal covariance kappa E[Omx]
  Vlam <- r$kappa * EOm
  expect_true(all(abs(rowMeans(r$lampriorm) - drop(r$lam0_)) < 4.5 * sqrt(diag(Vlam) / 5000)))
  for (i in c(1, 4000)) {
    expect_equal(r$bpriorm[, i], drop(solve(xpnd_r(r$Omxpriorm[, i]), r$lampriorm[, i])))
  }
})

test_that("sampletheprior0 is sampletheprior with the x data in the w place", {
  d <- sim_joint_t(60, 6, 14)
  set.seed(15)
  a <- vorlan::sampletheprior0(d$x, 2L, 5, 0.2)
  set.seed(15)
  b <- vorlan::sampletheprior(d$x, d$x, 2L, 0L, 5, 0.2)
  expect_identical(names(a), keys_prior)
  expect_identical(a, b)
  expect_identical(a$rho0_, 8)
  expect_equal(dim(a$Qwdotx0_), c(0L, 0L)); expect_equal(dim(a$W), c(0L, 0L))
  expect_equal(a$Q0_, 5 * cov(d$x[1:12, ]) * 3 / 5)
})
