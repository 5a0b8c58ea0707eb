# The Gaussian scan engine against the closed-form routine of one model.

gscan <- function(...) vorlan:::gaussian_scan(...)

# every split of the columns of Z, in the order of the bit masks 1 .. 2^k - 1
all_splits <- function(k)
  lapply(seq_len(2^k - 1), function(m) which(bitwAnd(m, bitwShiftL(1L, seq_len(k) - 1L)) != 0L))

# logmarg of one model by margvl (w factors) or margvl0 (all factors x)
one_model <- function(Z, xs, trfrac, flatprior, diagprior) {
  ws <- setdiff(seq_len(ncol(Z)), xs)
  fit <- if (length(ws) == 0L) vorlan::margvl0(Z, ncol(Z), trfrac, flatprior, diagprior)
         else vorlan::margvl(Z[, xs, drop = FALSE], Z[, ws, drop = FALSE], length(xs),
                             length(ws), trfrac, flatprior, diagprior)
  c(logmarg = fit$logmarg, nt = fit$nt, n = fit$n)
}

# two x factors with distinct means, the others regressed on them with noise
sim_scan_data <- function(nobs, k, seed, mu) {
  set.seed(seed)
  x <- matrix(rnorm(nobs * 2), nobs, 2) %*% matrix(c(1, 0.3, 0, 0.8), 2) +
    matrix(c(mu, -mu), nobs, 2, byrow = TRUE)
  w <- x %*% matrix(rnorm(2 * (k - 2)), 2) + matrix(rnorm(nobs * (k - 2), sd = 0.5), nobs)
  Z <- cbind(x, w)
  colnames(Z) <- paste0("s", seq_len(k))
  Z
}

factors_matrix <- function(cols) {
  Z <- as.matrix(vorlan::factors[, cols])
  storage.mode(Z) <- "double"
  Z
}

scan_data <- list(
  factors6 = list(Z = factors_matrix(-1), trfrac = 0.1),
  factors4 = list(Z = factors_matrix(c("MKT", "HML", "RMW", "MOM"))[1:300, ], trfrac = 0.2),
  sim5 = list(Z = sim_scan_data(150, 5, 2, 3), trfrac = 0.2),
  sim4 = list(Z = sim_scan_data(90, 4, 7, 0.05), trfrac = 0.3)
)

test_that("every model's logmarg equals margvl/margvl0 over all splits of 4 to 6 factors", {
  settings <- expand.grid(data = names(scan_data), flatprior = c(FALSE, TRUE),
                          diagprior = c(FALSE, TRUE), stringsAsFactors = FALSE)
  worst <- 0
  for (i in seq_len(nrow(settings))) {
    st <- settings[i, ]
    d <- scan_data[[st$data]]
    splits <- all_splits(ncol(d$Z))
    ref <- vapply(splits, function(xs) one_model(d$Z, xs, d$trfrac, as.integer(st$flatprior),
                                                 as.integer(st$diagprior)), numeric(3))
    got <- gscan(d$Z, NULL, d$trfrac, st$flatprior, st$diagprior)
    label <- sprintf("%s, flatprior = %s, diagprior = %s", st$data, st$flatprior, st$diagprior)
    expect_length(got$logmarg, length(splits))
    expect_true(all(is.finite(got$logmarg)), label = label)
    expect_lt(max(abs(got$logmarg - ref["logmarg", ])), 1e-6, label = label)
    expect_identical(c(got$ntr, got$nest), as.integer(ref[c("nt", "n"), 1]), label = label)
    worst <- max(worst, abs(got$logmarg - ref["logmarg", ]))
  }
  # the settings matter: the scans differ between prior settings by far more
  d <- scan_data$factors6
  expect_gt(max(abs(gscan(d$Z, NULL, d$trfrac)$logmarg -
                    gscan(d$Z, NULL, d$trfrac, diagprior = TRUE)$logmarg)), 0.1)
  expect_lt(worst, 1e-6)
})

test_that("a list of models gives the values of those models in its order", {
  d <- scan_data$sim5
  whole <- gscan(d$Z, NULL, d$trfrac)$logmarg
  masks <- c(31L, 1L, 6L, 31L, 18L, 29L)
  xsets <- lapply(masks, function(m) which(bitwAnd(m, bitwShiftL(1L, 0:4)) != 0L))
  got <- gscan(d$Z, xsets, d$trfrac)
  expect_identical(got$logmarg, whole[masks])
  expect_identical(gscan(d$Z, list(c(2, 5)), d$trfrac)$logmarg, whole[18L])
  expect_identical(gscan(d$Z, list(), d$trfrac)$logmarg, numeric(0))
  # the compiled routine also takes margvl's flatprior = 2 (flat ordinates,
  # training-sample posterior)
  ref <- vapply(all_splits(5), function(xs) one_model(d$Z, xs, d$trfrac, 2L, 0L)["logmarg"], 0)
  fp2 <- vorlan:::scan_margvl(d$Z, numeric(0), numeric(0), 1L, d$trfrac, 2L, 0L)
  expect_lt(max(abs(fp2$logmarg - ref)), 1e-6)
  expect_identical(fp2$status, integer(31))
})

test_that("the order of the columns does not change any model's value", {
  d <- scan_data$factors6
  perm <- c(4L, 1L, 6L, 2L, 5L, 3L)
  splits <- all_splits(6)
  moved <- lapply(splits, function(xs) sort(match(xs, perm)))
  for (fp in c(FALSE, TRUE)) {
    a <- gscan(d$Z, splits, d$trfrac, fp)$logmarg
    b <- gscan(d$Z[, perm], moved, d$trfrac, fp)$logmarg
    expect_lt(max(abs(a - b)), 1e-9)
  }
})

test_that("kappa comes out at its limit where margvl's differences of log determinants are noisy", {
  # A factor with a training mean near zero is stepped by about 1e-5: margvl's
  # second differences of -0.5 c log det A(lam) then lose digits to rounding
  # (its kappa is about 2e-7 off here, its logmarg about 1.5e-7), while the
  # differences from the scatter, -0.5 c log1p(ntr delta' C^-1 delta), keep
  # them and the extrapolated curvature is that of the limit,
  # kappa = trratio / (ntr - kw). margvl1 with that kappa is the reference.
  Z <- factors_matrix(-1)[1:400, ]
  set.seed(3)
  N <- rnorm(400, 0, 0.02)
  N[1:40] <- N[1:40] - mean(N[1:40]) + 1e-4
  Z <- cbind(Z, N = N)
  tr <- 1:40
  for (xs in list(c(1L, 3L, 7L), c(2L, 7L), 1:7, c(4L, 5L, 6L, 7L))) {
    ws <- setdiff(1:7, xs)
    kx <- length(xs); kw <- length(ws)
    got <- gscan(Z, list(xs), 0.1)$logmarg
    ref <- if (kw == 0L) {
      p <- vorlan::makedataandpriorgtr(Z[tr, xs], matrix(0, 0, 0), kx, 0L, 40L, 9)
      vorlan::margvlx1(Z[-tr, xs], matrix(0, 0, 0), kx, p$rho0_, p$Q0_, 9 / 40, p$lam0_,
                       p$Qx0_, p$Qg0_, p$Qwdotx0_, 40L, 0L)$logmarg
    } else {
      p <- vorlan::makedataandpriorgtr(Z[tr, xs], Z[tr, ws, drop = FALSE], kx, kw, 40L, 9)
      vorlan::margvl1(Z[-tr, xs], Z[-tr, ws, drop = FALSE], kx, kw, p$rho0_, p$Q0_,
                      9 / (40 - kw), p$lam0_, p$Qx0_, p$Qg0_, p$Qwdotx0_, 40L, 0L)$logmarg
    }
    expect_lt(abs(got - ref), 1e-8, label = paste(xs, collapse = ","))
  }
})

test_that("bad arguments give clear errors", {
  Z <- scan_data$factors4$Z
  cases <- list(
    list(quote(gscan(as.data.frame(Z), NULL, 0.2)), "`Z` must be a double matrix"),
    list(quote(gscan(Z[, 0], NULL, 0.2)), "`Z` must be a double matrix"),
    list(quote(gscan(replace(Z, 5, NA), NULL, 0.2)), "`Z` must not contain missing"),
    list(quote(gscan(Z, NULL, 1)), "`trfrac` must be a single number strictly between 0 and 1"),
    list(quote(gscan(Z, NULL, 0.01)), "The training sample has 3 rows"),
    list(quote(gscan(Z, NULL, 0.2, flatprior = 1)), "`flatprior` must be TRUE or FALSE"),
    list(quote(gscan(Z, NULL, 0.2, diagprior = NA)), "`diagprior` must be TRUE or FALSE"),
    list(quote(gscan(Z, 1:2, 0.2)), "`xsets` must be NULL \\(all splits\\) or a list"),
    list(quote(gscan(Z, list(1, integer(0)), 0.2)), "`xsets\\[\\[2\\]\\]` must be a non-empty"),
    list(quote(gscan(Z, list(1, c(1, 5)), 0.2)), "`xsets\\[\\[2\\]\\]` must be .* from 1 to 4"),
    list(quote(gscan(Z, list(c(1, 2), c(3, 1)), 0.2)), "`xsets\\[\\[2\\]\\]` must be .*increasing"),
    list(quote(gscan(Z, list(c(2, 2)), 0.2)), "`xsets\\[\\[1\\]\\]` must be .*increasing"),
    list(quote(gscan(Z, list(1.5), 0.2)), "`xsets\\[\\[1\\]\\]`"),
    list(quote(gscan(Z, list(1, "MKT"), 0.2)), "`xsets\\[\\[2\\]\\]`"),
    list(quote(gscan(matrix(rnorm(80 * 31), 80, 31), NULL, 0.5)),
         "All splits of 31 factors are 2147483647 models: scan at most 30")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], label = deparse(cs[[1]]))

  # the compiled routine checks what the R layer would have caught
  scan_c <- function(...) tryCatch(vorlan:::scan_margvl(...), error = conditionMessage)
  # models with positions that are not increasing whole numbers in 1..K are
  # marked (status 8), and then no model is evaluated
  marked <- scan_c(Z, c(1, 9, 2, 1, 1, 3, 1.5, 2, 2, NA), c(2, 2, 2, 1, 2, 1), 0L, 0.2, 0L, 0L)
  expect_identical(marked$status, c(8L, 8L, 0L, 8L, 8L, 8L))
  expect_true(all(is.na(marked$logmarg)))
  expect_match(scan_c(Z, c(1, 2), c(3), 0L, 0.2, 0L, 0L), "do not match the x counts")
  expect_match(scan_c(Z, numeric(0), c(0), 0L, 0.2, 0L, 0L), "1 to K x factors")
  expect_match(scan_c(Z, numeric(0), c(-1), 0L, 0.2, 0L, 0L), "1 to K x factors")
  expect_match(scan_c(Z, numeric(0), numeric(0), 1L, NaN, 0L, 0L), "trfrac must leave")
  expect_match(scan_c(Z[1, , drop = FALSE], numeric(0), numeric(0), 1L, 0.5, 0L, 0L),
               "at least one column and two rows")
  expect_match(scan_c(matrix(0, 3, 32), numeric(0), numeric(0), 1L, 0.5, 0L, 0L), "K <= 31")
})

test_that("models that cannot be evaluated are named, and margvl fails for them too", {
  Z <- scan_data$factors4$Z
  fails <- function(expr) inherits(tryCatch(expr, error = identity), "error")
  # a column of zeros: exactly singular as an x factor (training covariance)
  # and as a w factor (prior scale of w given x; residual covariance when flat)
  Z0 <- cbind(Z, Z0 = 0)
  expect_error(gscan(Z0, NULL, 0.2),
               paste0("^31 of 31 models could not be evaluated; the first, with x = \\{MKT\\}: ",
                      "the prior scale of its w factors given its x factors is singular"))
  expect_error(gscan(Z0, list(1:3, c(1, 5)), 0.2),
               "2 of 2 models .* x = \\{MKT, HML, RMW\\}: the prior scale of its w factors")
  expect_error(gscan(Z0, list(c(2, 5)), 0.2, flatprior = TRUE),
               "x = \\{HML, Z0\\}: the training-sample covariance of its x factors is singular")
  expect_error(gscan(Z0, list(1:4), 0.2, flatprior = TRUE),
               "x = \\{MKT, HML, RMW, MOM\\}: the residual covariance of its w factors")
  expect_true(fails(vorlan::margvl(Z0[, 1:3], Z0[, 4:5], 3L, 2L, 0.2, 0L, 0L)))
  expect_true(fails(vorlan::margvl(Z0[, c(2, 5)], Z0[, c(1, 3, 4)], 2L, 3L, 0.2, 1L, 0L)))
  expect_true(fails(vorlan::margvl(Z0[, 1:4], Z0[, 5, drop = FALSE], 4L, 1L, 0.2, 1L, 0L)))
  # a factor that varies in the training rows only
  Ze <- cbind(Z, E = c(rnorm(60), rep(0, 240)))
  expect_error(gscan(Ze, list(c(1, 5)), 0.2),
               "x = \\{MKT, E\\}: the estimation-sample covariance of its x factors is singular")
  expect_true(fails(vorlan::margvl(Ze[, c(1, 5)], Ze[, 2:4], 2L, 3L, 0.2, 0L, 0L)))
  # means very large against the spread: the finite-difference curvature
  # gives no kappa, and margvl fails on the same model
  Zm <- sim_scan_data(300, 4, 3, 10)
  expect_error(gscan(Zm, list(c(1, 2, 4)), 0.3), "gives no positive kappa")
  expect_true(fails(vorlan::margvl(Zm[, c(1, 2, 4)], Zm[, 3, drop = FALSE], 3L, 1L, 0.3, 0L, 0L)))
})

test_that("the walk of all splits gives the engine's values and statuses, and its failures its messages", {
  for (nm in names(scan_data)) {
    cs <- scan_data[[nm]]
    for (fp in 0:1) for (dp in 0:1) {
      walk <- vorlan:::scan_walk(cs$Z, cs$trfrac, fp, dp)
      fresh <- vorlan:::scan_margvl(cs$Z, numeric(0), numeric(0), 1L, cs$trfrac, fp, dp)
      lab <- sprintf("%s, flatprior %d, diagprior %d", nm, fp, dp)
      expect_identical(walk[c("status", "ntr", "nest")], fresh[c("status", "ntr", "nest")],
                       label = lab)
      # the flat prior has no rank-one scoring: every split factored afresh
      if (fp == 1L) expect_identical(walk$logmarg, fresh$logmarg, label = lab)
      else expect_lt(max(abs(walk$logmarg - fresh$logmarg)), 1e-9, label = lab)
    }
  }
  # splits that fail inside the walk (no kappa where the means are large)
  # keep their status, the others their values
  Zm <- sim_scan_data(300, 4, 3, 10)
  walk <- vorlan:::scan_walk(Zm, 0.3, 0L, 0L)
  fresh <- vorlan:::scan_margvl(Zm, numeric(0), numeric(0), 1L, 0.3, 0L, 0L)
  expect_true(any(fresh$status == 2L) && any(fresh$status == 0L))
  expect_identical(walk$status, fresh$status)
  ok <- fresh$status == 0L
  expect_lt(max(abs(walk$logmarg[ok] - fresh$logmarg[ok])), 1e-9)
  expect_true(all(is.na(walk$logmarg[!ok])))
  # and the scan of all splits reports them as the scan in mask order does
  Z0 <- cbind(scan_data$factors4$Z, Z0 = 0)
  for (cs in list(list(Z = Zm, trfrac = 0.3), list(Z = Z0, trfrac = 0.2))) {
    msg <- function(walk) tryCatch(gscan(cs$Z, NULL, cs$trfrac, walk = walk),
                                   error = conditionMessage)
    expect_match(msg(FALSE), "models could not be evaluated")
    expect_identical(msg(TRUE), msg(FALSE))
  }
  expect_error(vorlan:::scan_walk(matrix(0, 3, 32), 0.5, 0L, 0L), "K <= 31")
  expect_error(vorlan:::scan_walk(matrix(0, 1, 2), 0.5, 0L, 0L), "two rows")
})
