# The Student-t search: its score of a split given the latent precisions is
# the closed-form marginal likelihood, its visit frequencies of splits and of
# nu are those of the exhaustive Student-t scan, its draws of one split are
# those of the Student-t sampler, and its paths do not depend on the plan or
# on how a chain is cut into calls.

# The log marginal likelihood of the split with x columns ix given the latent
# precisions tau under the Student-t prior of nu, written out from the
# conjugate integrals (without the factor prod tau^(K/2) common to all splits):
# lam, Omx integrated from the tau-weighted x rows, Gamp, Omwdotx from the
# weighted regression of w on x.
t_logml_given_tau <- function(Z, ix, tau, nu, trfrac, diag = FALSE) {
  nobs <- nrow(Z); K <- ncol(Z); ntr <- floor(nobs * trfrac + 0.5)
  Ztr <- Z[1:ntr, ]; Ze <- Z[-(1:ntr), ]; n <- nrow(Ze)
  iw <- setdiff(1:K, ix); kx <- length(ix); kw <- length(iw)
  S0 <- cov(Ztr)
  if (diag) S0 <- diag(diag(S0))
  Q <- 5 * S0 * (nu - 2) / nu; rho0 <- K + 6
  kappa <- ((1 - trfrac) / trfrac) / (ntr - kw); prec0 <- 1 / kappa
  lam0 <- colMeans(Ztr[, ix, drop = FALSE])
  S <- sum(tau); mb <- colSums(Ze * tau) / S
  C <- crossprod(sweep(Ze, 2, mb) * sqrt(tau)); M <- crossprod(Ze * sqrt(tau))
  d <- mb[ix] - lam0; a <- S * prec0 / (S + prec0); v <- rho0 - kw
  Qx <- Q[ix, ix, drop = FALSE]
  lmg <- function(a, p) p * (p - 1) / 4 * log(pi) + sum(lgamma(a + (1 - (1:p)) / 2))
  ldet <- function(A) as.numeric(determinant(A)$modulus)
  out <- -n * K / 2 * log(pi) + kx / 2 * log(prec0 / (S + prec0)) + v / 2 * ldet(Qx) -
    (v + n) / 2 * ldet(Qx + C[ix, ix, drop = FALSE] + a * tcrossprod(d)) +
    lmg((v + n) / 2, kx) - lmg(v / 2, kx)
  if (kw > 0) {
    Kp <- M[ix, ix, drop = FALSE] + Qx; MQ <- M + Q
    Som <- MQ[iw, iw] - MQ[iw, ix, drop = FALSE] %*% solve(Kp, MQ[ix, iw, drop = FALSE])
    Qwx <- Q[iw, iw] - Q[iw, ix, drop = FALSE] %*% solve(Qx, Q[ix, iw, drop = FALSE])
    out <- out + kw / 2 * ldet(Qx) - kw / 2 * ldet(Kp) + rho0 / 2 * ldet(Qwx) -
      (rho0 + n) / 2 * ldet(Som) + lmg((rho0 + n) / 2, kw) - lmg(rho0 / 2, kw)
  }
  out
}

# the exhaustive Student-t scan of all 63 splits of the six factors (stored
# for the vignette and checked against reruns by test-vignette-results.R)
stored_tscan <- function() stored_result("vignette-tscan.rds")$scan

# probabilities of the factors, the splits and nu of the rows of a scan
scan_posterior <- function(tab) {
  p <- vorlan:::model_probs(tab$logmarg)
  lab <- vapply(tab$x, paste, "", collapse = " ")
  list(prob_x = vapply(attr(tab, "factors"), function(f)
         sum(p[vapply(tab$x, function(s) f %in% s, TRUE)]), 0),
       split = tapply(p, lab, sum), nu = tapply(p, tab$nu, sum))
}

search_labels_x <- function(s) vapply(vorlan:::search_x(s), paste, "", collapse = " ")

test_that("given tau, the chain scores a split by its closed-form marginal likelihood", {
  Z <- as.matrix(factors[, -1])
  n <- nrow(Z) - 65L
  set.seed(3)
  taus <- list(rep(1, n), rgamma(n, 2.5, 2.5), rgamma(n, 1.6, 1.6))
  cases <- expand.grid(split = 1:4, tau = 1:3, diag = 0:1, nu = c(3.5, 8))
  splits <- list(c(1, 3), 1:6, 2, c(1, 2, 5, 6))
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    ix <- splits[[cs$split]]
    got <- vorlan:::search_student_chain(Z, as.numeric(1:6 %in% ix), numeric(6), cs$nu, 0, 1L,
                                         5L, 0.1, cs$diag, taus[[cs$tau]], 1L, 0L)$start_logml
    expect_equal(got, t_logml_given_tau(Z, ix, taus[[cs$tau]], cs$nu, 0.1, cs$diag == 1),
                 tolerance = 1e-12, info = paste(names(cs), cs, collapse = " "))
  }
})

test_that("both rules of the engine score weighted rows by the closed form", {
  m <- internal()
  Z <- as.matrix(factors[, -1])
  n <- nrow(Z) - 65L
  set.seed(4)
  tau <- rgamma(n, 2, 2)
  for (ix in list(c(1, 3), 1:6, 4, c(2, 5, 6))) for (rule in 0:1) for (dg in 0:1) {
    sp <- as.numeric(1:6 %in% ix)
    expect_equal(m$t_weighted_logmarg(Z, sp, tau, 4.5, 0.1, dg, rule),
                 t_logml_given_tau(Z, ix, tau, 4.5, 0.1, dg == 1), tolerance = 1e-10,
                 info = sprintf("x = %s, rule %d, diagprior %d", paste(ix, collapse = " "),
                                rule, dg))
  }
})

test_that("at nu = 5 the visit frequencies are the exhaustive scan's probabilities", {
  tscan <- stored_tscan()
  ref <- scan_posterior(tscan[tscan$nu == 5, ])
  set.seed(21)
  s <- search_models(factors[, -1], steps = 1e5, chains = 4, family = "t", nu = 5)
  expect_lt(max(abs(s$factors$prob_x - ref$prob_x[s$factors$factor])), 0.03)
  top <- names(sort(ref$split, decreasing = TRUE))[1:5]
  freq <- s$models$freq[match(top, search_labels_x(s))]
  expect_lt(max(abs(freq - ref$split[top])), 0.03)
  # the MCSE are honest: errors within four of them
  expect_true(all(abs(s$factors$prob_x - ref$prob_x[s$factors$factor]) <=
                    4 * s$factors$mcse + 0.015))
  expect_identical(s$nu$prob, 1)
  expect_true(all(s$factors$rhat < 1.01, na.rm = TRUE))
})

test_that("on a grid of nu the posterior of nu is the exhaustive scan's", {
  tscan <- stored_tscan()
  grid <- c(3, 3.5, 4, 4.5, 5, 6, 8, 12)
  ref <- scan_posterior(tscan[tscan$nu %in% grid, ])
  set.seed(22)
  s <- search_models(factors[, -1], steps = 1e5, chains = 4, family = "t", nu = rev(grid),
                     moves = 20)
  expect_identical(s$nu$nu, grid)
  expect_lt(max(abs(s$nu$prob - ref$nu[as.character(grid)])), 0.05)
  expect_lt(max(abs(s$factors$prob_x - ref$prob_x[s$factors$factor])), 0.03)
  expect_equal(sum(s$nu$prob), 1)
  # two close values, where nu moves only with the scale of Omega
  pair <- scan_posterior(tscan[tscan$nu %in% c(4, 4.5), ])$nu
  set.seed(24)
  s2 <- search_models(factors[, -1], steps = 1e5, chains = 4, family = "t", nu = c(4, 4.5),
                      moves = 20)
  expect_lt(abs(s2$nu$prob[1] - pair[["4"]]), 0.015)
  expect_lt(max(s2$nu$rhat), 1.01)
  # a prior weight of zero keeps the chains off that value
  set.seed(23)
  z <- search_models(factors[, -1], steps = 2000, chains = 1, family = "t", nu = c(4, 5),
                     nu_prior = c(0, 1), moves = 10)
  expect_identical(z$nu$prob, c(0, 1))
  expect_true(all(unlist(z$nu_trace) == 5))
})

test_that("the draws of one split are those of the Student-t sampler", {
  Z <- as.matrix(factors[, -1])
  ix <- c(1, 3)
  iw <- setdiff(1:6, ix)
  set.seed(7)
  d <- vorlan:::search_student_draws(Z, as.numeric(1:6 %in% ix), 5, 0.1, 0L, 20000L)
  v <- vlsimt(Z[, ix], Z[, iw], 2L, 4L, 5, 0.1, 0L, 0L, 1000L, 20000L)
  bvar <- function(x) {
    a <- floor(sqrt(length(x)))
    b <- length(x) %/% a
    stats::var(colMeans(matrix(x[seq_len(a * b)], b))) / a
  }
  z <- function(A, B) (colMeans(A) - colMeans(B)) / sqrt(apply(A, 2, bvar) + apply(B, 2, bvar))
  expect_lt(max(abs(c(z(d$lam, v$lamm), z(d$omx, v$omxm), z(d$b, v$bmold)))), 4)
  # the x-only split (no w block) against its own sampler
  set.seed(8)
  d0 <- vorlan:::search_student_draws(Z[, 1:3], c(1, 1, 1), 5, 0.1, 0L, 10000L)
  v0 <- vlsimt0(Z[, 1:3], 3L, 5, 0.1, 0L, 0L, 1000L, 10000L)
  expect_lt(max(abs(c(z(d0$lam, v0$lamm), z(d0$omx, v0$omxm), z(d0$b, v0$bmold)))), 4)
})

test_that("the chain's model keys are the hexadecimal digits of its masks, also beyond 64 factors", {
  set.seed(2)
  Z70 <- matrix(rnorm(70 * 200, 0.005, 0.04), 200, 70)
  set.seed(3)
  r <- vorlan:::search_student_chain(Z70, as.numeric(1:70 > 60), numeric(70), 5, 0, 300L, 7L,
                                     0.4, 0L, numeric(0), 1L, 0L)
  bits <- t(vapply(seq_len(nrow(r$words)), function(i)
    bitwAnd(r$words[i, (0:69) %/% 24 + 1], 2^((0:69) %% 24)) > 0, logical(70)))
  hex <- vapply(seq_len(nrow(bits)), function(i)
    paste(sprintf("%x", colSums(matrix(c(bits[i, ], FALSE, FALSE), 4) * c(1, 2, 4, 8))),
          collapse = ""), "")
  expect_identical(hex, r$key)
  expect_true(any(bits[, 65:70]))
})

test_that("a chain cut into calls takes the path of one call", {
  Z <- as.matrix(factors[, -1])
  run <- function(steps, tau, nuindex, phase, start)
    vorlan:::search_student_chain(Z, start, numeric(6), c(4, 5, 8), log(c(0.2, 0.3, 0.5)),
                                  steps, 7L, 0.1, 0L, tau, nuindex, phase)
  set.seed(9)
  one <- run(300L, numeric(0), 2L, 0L, c(1, 0, 1, 0, 0, 1))
  set.seed(9)
  a <- run(143L, numeric(0), 2L, 0L, c(1, 0, 1, 0, 0, 1))
  last <- as.numeric(bitwAnd(a$words[a$state[143], 1], 2^(0:5)) > 0)
  b <- run(157L, a$tau, a$nuindex, a$phase, last)
  key <- function(r) r$key[r$state]
  expect_identical(c(key(a), key(b)), key(one))
  expect_identical(c(a$nu, b$nu), one$nu)
  expect_equal(c(a$logml, b$logml), one$logml, tolerance = 1e-13)
  expect_identical(b$tau, one$tau)
  expect_identical(one$updates, 300L %/% 7L)
  expect_true(length(unique(one$nu)) > 1L)
})

test_that("the Student-t search is the same under sequential and multisession plans", {
  small <- function(seed) {
    set.seed(seed)
    search_models(factors[, -1], steps = 3000, chains = 3, family = "t", nu = c(4, 6),
                  moves = 10)
  }
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  ref <- small(4)
  after <- .Random.seed
  future::plan(future::multisession, workers = 2)
  expect_identical(small(4), ref)
  expect_identical(.Random.seed, after)
  future::plan(future::sequential)
  expect_false(identical(small(5)$nu_trace, ref$nu_trace))
})

test_that("nu = Inf, nu <= 2 and settings of the Student-t search are refused clearly", {
  d <- factors[, -1]
  cases <- list(
    list(list(nu = c(5, Inf)), "Inf.*Gaussian.*family = \"gaussian\""),
    list(list(nu = 2), "`nu` must be greater than 2"),
    list(list(nu = c(1.5, 5)), "`nu` must be greater than 2 \\(got 1.5\\)"),
    list(list(nu = "5"), "`nu` must be a number"),
    list(list(nu = c(4, 4)), "`nu` lists the value 4 more than once"),
    list(list(nu = c(4, 5), nu_prior = 1), "`nu_prior` must hold 2"),
    list(list(nu = c(4, 5), nu_prior = c(-1, 1)), "`nu_prior` must hold 2"),
    list(list(moves = 0), "`moves` must be a single whole number"))
  for (cs in cases)
    expect_error(do.call(search_models, c(list(d, steps = 10, family = "t"), cs[[1]])),
                 cs[[2]], info = cs[[2]])
  expect_error(search_models(d, steps = 10, nu = 5), "`nu` is for the Student-t search")
  expect_error(search_models(d, steps = 10, moves = 5), "`moves` is for the Student-t search")
  expect_error(search_models(d, steps = 10, family = "student"), "`family` must be one of")
})

test_that("the methods of a Student-t search say the family and nu", {
  set.seed(12)
  s <- search_models(factors[, -1], steps = 4000, chains = 2, family = "t", nu = c(4, 5, 8),
                     moves = 10)
  expect_s3_class(s, "vorlan_search")
  expect_identical(s$settings$family, "t")
  expect_identical(s$models$prob, s$models$freq)
  expect_true(all(diff(s$models$visits) <= 0))
  expect_identical(lengths(s$nu_trace), lengths(s$trace))
  expect_true(all(unlist(s$nu_trace) %in% c(4, 5, 8)))
  expect_identical(s$chains$updates, c(400, 400))
  out <- capture.output(print(s))
  expect_match(out[1], "Student-t with nu on the grid 4, 5, 8")
  expect_true(any(grepl("^Posterior of nu: 4: ", out)))
  sm <- summary(s, n = 3)
  expect_identical(nrow(sm$models), 3L)
  expect_equal(sm$models$freq, s$models$freq[1:3])
  out <- capture.output(print(sm))
  expect_true(any(grepl("Posterior of nu", out)))
  expect_match(out[1], "Student-t")
  pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_s3_class(plot(s), "summary.vorlan_search")
  expect_s3_class(plot(s, which = "nu"), "summary.vorlan_search")
  d <- as.data.frame(s)
  expect_identical(d$freq, s$models$freq)
  expect_false("logmarg" %in% names(d))
  # one value of nu
  set.seed(13)
  s5 <- search_models(factors[, -1], steps = 500, chains = 1, family = "t", nu = 5, moves = 10)
  expect_match(capture.output(print(s5))[1], "Student-t with nu = 5")
  expect_error(plot(search_models(factors[, 2:4], steps = 50, chains = 1), which = "nu"),
               "needs a Student-t search")
})

test_that("confirm_student() re-scores the top splits of a Student-t search on its grid", {
  d <- factors[1:240, c("MKT", "SMB", "HML")]
  set.seed(14)
  s <- search_models(d, steps = 3000, chains = 1, family = "t", nu = c(4, 8), moves = 10)
  set.seed(15)
  cmp <- confirm_student(s, d, n = 2, burnin = 100, draws = 100)
  expect_s3_class(cmp, "vorlan_comparison")
  expect_setequal(cmp$nu, c(4, 8))
  lab <- function(x) vapply(x, paste, "", collapse = " ")
  expect_setequal(lab(cmp$x), search_labels_x(s)[1:2])
  # top_fits() fits the most visited split as a Student-t model at the modal nu
  set.seed(16)
  f <- top_fits(s, d, n = 1, draws = 100, burnin = 100)
  expect_s3_class(f[[1]], "vorlan_fit")
  expect_identical(f[[1]]$x, vorlan:::search_x(s, 1)[[1]])
  expect_identical(f[[1]]$family, "t")
  expect_identical(f[[1]]$settings$nu, s$nu$nu[which.max(s$nu$prob)])
})

test_that("Ctrl-C into a Student-t search keeps every finished step, under any plan", {
  skip_without_process_groups()
  cases <- list(list("multisession", TRUE), list("sequential", FALSE))
  for (cs in cases) {
    res <- tempfile(fileext = ".rds")
    r <- interrupted_child(c(
      sprintf("future::plan(future::%s, workers = 2)", cs[[1]]),
      "invisible(future.apply::future_lapply(1:2, identity))",
      "set.seed(16)",
      "file.create(STARTED)",
      "obj <- suppressWarnings(search_models(factor_zoo[, 2:21], steps = 1e7, chains = 2,",
      "  burnin = 0, trfrac = 0.2, family = 't', nu = c(3, 4, 6)))",
      sprintf("saveRDS(obj, '%s')", res)),
      after = 2.5, group = cs[[2]])
    label <- cs[[1]]
    expect_true(file.exists(res), label = label)
    if (!file.exists(res)) next
    s <- readRDS(res)
    expect_true(all(s$chains$interrupted), label = label)
    expect_true(all(s$chains$steps > 0L & s$chains$steps < 1e7), label = label)
    expect_identical(lengths(s$nu_trace), s$chains$steps, label = label)
    set.seed(16)
    ref <- search_models(factor_zoo[, 2:21], steps = max(s$chains$steps), chains = 2,
                         burnin = 0, trfrac = 0.2, family = "t", nu = c(3, 4, 6))
    for (i in 1:2) {
      n <- seq_len(s$chains$steps[i])
      expect_identical(s$nu_trace[[i]], ref$nu_trace[[i]][n], label = label)
      expect_identical(s$logml_trace[[i]], ref$logml_trace[[i]][n], label = label)
    }
    expect_identical(r$left, 0L, label = label)
  }
})
