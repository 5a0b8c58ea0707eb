# Matrix helpers, least squares, Monte Carlo summaries and the numerical
# Hessian of the concentrated likelihood.

# ------------------------------------------------------------ vech and xpnd

test_that("vech_ reads the lower triangle row by row and xpnd rebuilds it", {
  S <- matrix(c(1, 2, 3, 2, 4, 5, 3, 5, 6), 3)   # a..f = 1..6
  expect_identical(vorlan::vech_(S), matrix(c(1, 2, 4, 3, 5, 6), ncol = 1))
  expect_identical(vorlan::xpnd(c(1, 2, 4, 3, 5, 6)), S)
  expect_identical(vorlan::vech_(matrix(c(1, 3, 2, 4), 2)), matrix(c(1, 3, 4), ncol = 1))
  expect_identical(vorlan::vech_(matrix(7)), matrix(7))
  expect_identical(vorlan::vech_(matrix(as.numeric(1:6), 2, 3)), matrix(c(1, 2, 4), ncol = 1))

  R <- spd(4, 1)
  expect_identical(as.vector(vorlan::vech_(R)), vech_r(R))
  expect_identical(vorlan::xpnd(vorlan::vech_(R)), R)
})

test_that("xpnd cuts a non-triangular length down", {
  expect_identical(vorlan::xpnd(5), matrix(5))
  expect_identical(vorlan::xpnd(c(5, 6)), matrix(5))
  expect_identical(vorlan::xpnd(c(1, 2, 3, 9)), matrix(c(1, 2, 2, 3), 2))
})

test_that("vech_ and xpnd fail on shapes they cannot read", {
  expect_error(vorlan::vech_(matrix(1, 3, 2)),
               "Mat::operator(): indices out of bounds or incorrectly used", fixed = TRUE)
  expect_error(vorlan::vech_(matrix(0, 0, 0)), "Mat::operator(): index out of bounds", fixed = TRUE)
  expect_error(vorlan::vech_(matrix(0, 2, 0)), "Mat::operator(): index out of bounds", fixed = TRUE)
  expect_error(vorlan::xpnd(numeric(0)), "Mat::operator(): index out of bounds", fixed = TRUE)
})

# ------------------------------------------------------------------ sqrtmat

test_that("sqrtmat is the symmetric square root", {
  expect_equal(vorlan::sqrtmat(diag(3)), diag(3))
  expect_equal(vorlan::sqrtmat(diag(c(4, 9))), diag(c(2, 3)))
  X <- spd(3, 2)
  S <- vorlan::sqrtmat(X)
  e <- eigen(X, symmetric = TRUE)
  expect_equal(S, e$vectors %*% diag(sqrt(e$values)) %*% t(e$vectors), tolerance = 1e-10)
  expect_equal(S %*% S, X, tolerance = 1e-10)
  expect_true(anyNA(vorlan::sqrtmat(matrix(c(1, 2, 2, 1), 2))))
})

test_that("sqrtmat warns on a non-symmetric matrix and fails on a non-square one", {
  out <- capture.output(S <- vorlan::sqrtmat(matrix(c(2, 1, 0, 2), 2)), type = "message")
  expect_match(paste(out, collapse = "\n"), "warning: eig_sym(): given matrix is not symmetric",
               fixed = TRUE)
  capture.output(
    expect_error(vorlan::sqrtmat(matrix(1:6, 2)),
                 "eig_sym(): given matrix must be square sized", fixed = TRUE),
    type = "message")
})

# ------------------------------------------------------- unregistered helpers

test_that("lndet is the log of the absolute determinant", {
  m <- internal()
  X <- matrix(c(0, 1, 0, 1, 0, 0, 0, 0, 2.5), 3)   # det = -2.5
  expect_equal(m$t_f_lndet(X), log(2.5))
  expect_equal(m$t_f_lndet(-X), log(2.5))
  R <- spd(4, 3)
  expect_equal(m$t_f_lndet(R), as.numeric(determinant(R)$modulus))
  expect_error(m$t_f_lndet(matrix(1, 2, 3)), "log_det(): given matrix must be square sized",
               fixed = TRUE)
})

test_that("join, ones, repcol and column means", {
  m <- internal()
  A <- matrix(c(1, 2, 3, 4), 2)
  expect_identical(m$t_f_cbind(A, matrix(c(5, 6), 2)), cbind(A, c(5, 6)))
  expect_identical(m$t_f_rbind(A, matrix(c(5, 6), 1)), rbind(A, c(5, 6)))
  expect_error(m$t_f_cbind(matrix(1, 2, 1), matrix(1, 3, 1)),
               "join_rows() / join_horiz(): number of rows must be the same", fixed = TRUE)
  expect_error(m$t_f_rbind(matrix(1, 1, 2), matrix(1, 1, 3)),
               "join_cols() / join_vert(): number of columns must be the same", fixed = TRUE)
  expect_identical(m$t_f_ones(2L, 3L), matrix(1, 2, 3))
  expect_identical(m$t_f_repcol(c(1.5, -2, 3), 2L), matrix(c(1.5, -2, 3), 3, 2))
  X <- spd(3, 4)[, 1:2]
  expect_equal(m$t_f_meanc(X), matrix(colMeans(X)))
})

test_that("medianc_ gives column medians and rejects NaN", {
  m <- internal()
  expect_identical(m$t_f_medianc(matrix(c(1, 3, 2, 4))), matrix(2.5))
  set.seed(5)
  for (n in c(5, 6)) {
    X <- matrix(rnorm(3 * n), n, 3)
    expect_equal(m$t_f_medianc(X), matrix(apply(X, 2, median)))
  }
  expect_error(m$t_f_medianc(matrix(c(1, NaN, 2, 3), 2)), "median(): detected NaN", fixed = TRUE)
})

test_that("blockdiagsq_ places the blocks and checks their bounds", {
  m <- internal()
  A <- matrix(c(1, 2, 3, 4), 2)
  B <- matrix(c(5, 6, 7, 8), 2)
  ref <- matrix(0, 4, 4)
  ref[1:2, 1:2] <- A
  ref[3:4, 3:4] <- B
  expect_identical(m$t_f_blockdiag2(A, B), ref)
  expect_identical(m$t_f_blockdiag2(A, matrix(9))[3, ], c(0, 0, 9))
  msg <- "Mat::submat(): indices out of bounds or incorrectly used"
  expect_error(m$t_f_blockdiag2(matrix(0, 0, 0), B), msg, fixed = TRUE)
  expect_error(m$t_f_blockdiag2(A, matrix(0, 0, 0)), msg, fixed = TRUE)
  expect_error(m$t_f_blockdiag2(matrix(1, 2, 3), B),
               "copy into submatrix: incompatible matrix dimensions: 2x2 and 2x3", fixed = TRUE)

  C <- matrix(-1, 5, 5)
  ref <- C
  ref[1:2, 1:2] <- A
  ref[3:4, 3:4] <- B
  expect_identical(m$t_f_blockdiag6(A, B, C, 2L, 0L, 4L), ref)
  expect_identical(m$t_f_blockdiag6(A, B, C, 2L, 17L, 4L), ref)
  expect_error(m$t_f_blockdiag6(matrix(0, 0, 0), B, C, 0L, 0L, 2L), msg, fixed = TRUE)
  expect_error(m$t_f_blockdiag6(A, matrix(0, 0, 0), C, 2L, 0L, 2L), msg, fixed = TRUE)
  expect_error(m$t_f_blockdiag6(A, diag(4), C, 2L, 0L, 6L), msg, fixed = TRUE)
})

test_that("a coefficient matrix is stored row by row", {
  m <- internal()
  G <- matrix(as.numeric(1:6), 2, 3)   # kx = 2, kw = 3
  expect_identical(as.vector(m$t_f_rowwise(G)), c(1, 3, 5, 2, 4, 6))
  expect_identical(m$t_f_unrowwise(c(1, 3, 5, 2, 4, 6), 2L, 3L), G)
})

# ------------------------------------------------------------- least squares

test_that("BpLS solves the normal equations", {
  set.seed(6)
  X <- cbind(1, matrix(rnorm(20), 10))
  Y <- matrix(rnorm(30), 10)
  expect_equal(vorlan::BpLS(Y, X), solve(crossprod(X), crossprod(X, Y)), tolerance = 1e-10)
  expect_equal(vorlan::BpLS(Y, matrix(1, 10, 1)), matrix(colMeans(Y), 1), tolerance = 1e-12)
})

test_that("SigmainvLS inverts the divisor-n residual covariance, exactly symmetric", {
  set.seed(7)
  Y <- matrix(rnorm(24), 8)
  P <- vorlan::SigmainvLS(Y, matrix(1, 8, 1), matrix(colMeans(Y), 1))
  expect_equal(P, solve(cov(Y) * 7 / 8), tolerance = 1e-10)
  expect_identical(P, t(P))
  X <- cbind(1, rnorm(8))
  B <- vorlan::BpLS(Y, X)
  P <- vorlan::SigmainvLS(Y, X, B)
  expect_equal(P, solve(crossprod(Y - X %*% B) / 8), tolerance = 1e-10)
  expect_identical(P, t(P))
})

test_that("least-squares failures", {
  inv_msg <- "matrix multiplication: problem with matrix inverse; suggest to use solve() instead"
  cases <- list(
    list(quote(vorlan::BpLS(matrix(1, 4, 1), matrix(1, 3, 1))),
         "matrix multiplication: incompatible matrix dimensions: 1x3 and 4x1"),
    list(quote(vorlan::BpLS(matrix(c(1, 0, 2), 3), cbind(1:3, 2 * (1:3)))), inv_msg),
    list(quote(vorlan::BpLS(matrix(0, 0, 1), matrix(0, 0, 2))), inv_msg),
    list(quote(vorlan::SigmainvLS(matrix(1, 4, 2), matrix(1, 4, 1), diag(2))),
         "matrix multiplication: incompatible matrix dimensions: 4x1 and 2x2"),
    list(quote(vorlan::SigmainvLS(matrix(1, 4, 2), matrix(1, 4, 1), matrix(1, 1, 3))),
         "subtraction: incompatible matrix dimensions: 4x2 and 4x3"),
    list(quote(vorlan::SigmainvLS(cbind(1:4, 2), matrix(1, 4, 1), matrix(c(2.5, 2), 1))),
         "inv(): matrix is singular")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, label = deparse(cs[[1]]))
})

# ------------------------------------------------------ Monte Carlo summaries

test_that("pdfavg_ is the log of the mean of exponentials, scaled by the maximum", {
  m <- internal()
  cases <- list(
    list(c(0, 0), 0, c(1, 1)),
    list(c(log(1), log(3)), log(2), c(1 / 3, 1)),
    list(c(1000, 1000), 1000, c(1, 1)),
    list(c(-1000, -1000), -1000, c(1, 1)),
    list(-3.25, -3.25, 1)
  )
  for (cs in cases) {
    r <- m$t_f_pdfavg(cs[[1]])
    expect_equal(r$value, cs[[2]])
    expect_equal(as.vector(r$e), cs[[3]])
  }
  set.seed(8)
  v <- rnorm(25, sd = 3)
  r <- m$t_f_pdfavg(v)
  expect_equal(r$value, log(mean(exp(v))))
  expect_equal(as.vector(r$e), exp(v - max(v)))
  expect_identical(dim(r$e), c(1L, 25L))
  expect_true(is.nan(m$t_f_pdfavg(c(0, NaN, 1))$value))
  expect_error(m$t_f_pdfavg(numeric(0)), "max(): object has no elements", fixed = TRUE)
})

margnse_r <- function(M, L) {
  b <- ncol(M)
  mu <- rowMeans(M)
  D <- M - mu
  V <- D %*% t(D) / b
  for (j in seq_len(L)) {
    G <- D[, (j + 1):b, drop = FALSE] %*% t(D[, 1:(b - j), drop = FALSE]) / b
    V <- V + (1 - j / (L + 1)) * (G + t(G))
  }
  g <- 1 / mu
  sqrt(drop(t(g) %*% (V / b) %*% g))
}

test_that("margnse_ is the Bartlett-weighted delta-method standard error", {
  m <- internal()
  set.seed(9)
  x <- 2 + as.numeric(stats::filter(rnorm(60), 0.6, method = "recursive"))
  expect_equal(m$t_f_margnse(matrix(x, 1), 0L), sqrt(mean((x - mean(x))^2) / 60) / abs(mean(x)))
  expect_equal(m$t_f_margnse(matrix(x, 1), 4L), margnse_r(matrix(x, 1), 4))
  M <- rbind(x, 1 + exp(rnorm(60)))
  expect_equal(m$t_f_margnse(M, 20L), margnse_r(M, 20))
  expect_equal(m$t_f_margnse(matrix(0.7, 1, 12), 3L), 0)
  expect_false(is.finite(m$t_f_margnse(matrix(c(-1, 1, -1, 1), 1), 1L)))
  expect_true(is.nan(m$t_f_margnse(matrix(c(1, NaN, 2, 3), 1), 1L)))
  expect_equal(m$t_f_margnse(matrix(x[1:10], 1), 9L), margnse_r(matrix(x[1:10], 1), 9))
  msg <- "Mat::submat(): indices out of bounds or incorrectly used"
  expect_error(m$t_f_margnse(matrix(x[1:10], 1), 20L), msg, fixed = TRUE)
  expect_error(m$t_f_margnse(matrix(x[1:10], 1), 10L), msg, fixed = TRUE)
})

# -------------------------------------------------------- numerical Hessian

logmargc_r <- function(lam, x, dfadj) {
  D <- sweep(x, 2, lam)
  -0.5 * (nrow(x) + ncol(x) - dfadj) * as.numeric(determinant(crossprod(D))$modulus)
}

hess_data <- function() {
  set.seed(10)
  cbind(1 + rnorm(12), 2 + 0.5 * rnorm(12), -1.5 + rnorm(12))
}

test_that("logmargc is the concentrated log-likelihood kernel", {
  x <- hess_data()
  lam <- c(0.8, 2.2, -1)
  expect_equal(vorlan::logmargc(matrix(lam), x, 3L), logmargc_r(lam, x, 3))
  expect_equal(vorlan::logmargc(matrix(lam), x, 0L), logmargc_r(lam, x, 0))
  expect_equal(vorlan::logmargc(matrix(lam), x, 15L), 0)
  expect_false(is.finite(vorlan::logmargc(matrix(c(0, 0)), matrix(c(1, 2), 1), 0L)))
})

test_that("hessianp matches the analytic Hessian at the means and negHinv its inverse", {
  x <- hess_data()
  n <- nrow(x)
  k <- ncol(x)
  dfadj <- 2L
  m0 <- colMeans(x)
  A0 <- crossprod(sweep(x, 2, m0))
  cc <- n + k - dfadj
  H <- vorlan::hessianp(matrix(m0), x, dfadj)
  expect_equal(H, -cc * n * solve(A0), tolerance = 1e-6)
  expect_identical(H, t(H))
  # the finite-difference error survives the inversion at about 1e-6
  expect_equal(vorlan::negHinv(matrix(m0), x, dfadj), (A0 / n) / cc, tolerance = 1e-5)
  expect_equal(vorlan::negHinv(matrix(m0), x, dfadj), -solve(H), tolerance = 1e-12)
})

# Richardson-extrapolated central differences, written out
hess_r <- function(f, x) {
  p <- length(x)
  h0 <- abs(0.1 * x) + 1e-4 * (abs(x) < sqrt(2.220446049250313e-16 / 7e-7))
  f0 <- f(x)
  extrapolate <- function(A) {
    for (m in 1:3) for (k in 1:(4 - m)) A[k] <- (A[k + 1] * 4^m - A[k]) / (4^m - 1)
    A[1]
  }
  second <- function(i, j, Hd) {
    h <- h0
    A <- numeric(4)
    for (k in 1:4) {
      e <- numeric(p)
      e[i] <- h[i]
      e[j] <- h[j]
      d <- f(x + e) - 2 * f0 + f(x - e)
      A[k] <- if (i == j) d / h[i]^2 else
        (d - Hd[i] * h[i]^2 - Hd[j] * h[j]^2) / (2 * h[i] * h[j])
      h <- h / 2
    }
    extrapolate(A)
  }
  Hd <- vapply(seq_len(p), function(i) second(i, i, NULL), 1)
  H <- diag(Hd, p)
  for (i in seq_len(p)) for (j in seq_len(i - 1)) H[i, j] <- H[j, i] <- second(i, j, Hd)
  H
}

test_that("hessianp follows the extrapolation scheme away from the maximum", {
  x <- hess_data()
  lam <- c(0.3, 2.6, -0.5)
  H <- vorlan::hessianp(matrix(lam), x, 1L)
  expect_equal(H, hess_r(function(l) logmargc_r(l, x, 1), lam), tolerance = 1e-9)
  expect_identical(H, t(H))
})

test_that("with dfadj = n + k the Hessian vanishes and cannot be inverted", {
  x <- hess_data()
  lam <- matrix(colMeans(x))
  expect_identical(vorlan::hessianp(lam, x, 15L), matrix(0, 3, 3))
  expect_error(vorlan::negHinv(lam, x, 15L), "inv(): matrix is singular", fixed = TRUE)
})

test_that("curvature routines check the shape of lam", {
  x <- hess_data()[1:5, 1:2]
  mm <- "matrix multiplication: incompatible matrix dimensions: 5x1 and 2x2"
  expect_error(vorlan::logmargc(matrix(0, 2, 2), x, 0L), mm, fixed = TRUE)
  expect_error(vorlan::hessianp(matrix(0, 2, 2), x, 0L), mm, fixed = TRUE)
  expect_error(vorlan::negHinv(matrix(0, 2, 2), x, 0L), mm, fixed = TRUE)
  expect_error(vorlan::logmargc(matrix(0, 3, 1), x, 0L),
               "subtraction: incompatible matrix dimensions: 5x2 and 5x3", fixed = TRUE)
})

# The evaluation points of the Richardson scheme, in order.
hess_points_r <- function(x) {
  p <- length(x)
  ztol <- sqrt(2.220446049250313e-16 / 7e-7)
  h0 <- abs(0.1 * x) + 1e-4 * (abs(x) < ztol)
  pts <- list(x)
  step <- function(i, j, h) {
    e <- numeric(p)
    e[i] <- h[i]
    if (j != i) e[j] <- h[j]
    list(x + e, x - e)
  }
  for (i in seq_len(p)) {
    h <- h0
    for (k in 1:4) { pts <- c(pts, step(i, i, h)); h <- h / 2 }
  }
  for (i in seq_len(p)) for (j in seq_len(i - 1)) {
    h <- h0
    for (k in 1:4) { pts <- c(pts, step(i, j, h)); h <- h / 2 }
  }
  do.call(cbind, pts)
}

test_that("hessp_ evaluates the objective at the prescribed steps and order", {
  m <- internal()
  Y <- spd(3, 11)
  x <- c(0, 5, -1e-6)
  r <- m$t_f_hessp_(matrix(x), Y)
  expect_identical(ncol(r$points), 1L + 4L * 3L * 4L)
  expect_equal(r$points, hess_points_r(x), tolerance = 1e-14)
  expect_equal(r$points[, 2], c(1e-4, 5, -1e-6))
  expect_equal(r$points[, 10], c(0, 5.5, -1e-6))
  expect_identical(r$H, t(r$H))

  r1 <- m$t_f_hessp_(matrix(2), matrix(1))
  expect_identical(ncol(r1$points), 9L)
  expect_equal(r1$H, matrix(-1 + 12 * 4), tolerance = 1e-8)
})

test_that("hessp_ reproduces the Hessian of a smooth objective", {
  m <- internal()
  Y <- spd(3, 12)
  x <- c(0.8, -1.5, 2.2)
  r <- m$t_f_hessp_(matrix(x), Y)
  expect_equal(r$H, -Y + diag(12 * x^2), tolerance = 1e-7)
  expect_identical(r$H, t(r$H))
  expect_error(m$t_f_hessp_(matrix(1, 3, 2), Y), "addition: incompatible matrix dimensions",
               fixed = TRUE)
})
