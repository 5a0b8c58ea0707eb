# The scoring engine of splits: x-block factors moved by add, drop and swap
# along a chain or a Gray-code walk, the closed-form kappa where the
# finite-difference curvature reaches it, and the same values through every
# door (search, whole table, model list, streamed scan).

zoo <- function(cols = -1) {
  Z <- as.matrix(factor_zoo[, cols])
  storage.mode(Z) <- "double"
  Z
}

# the x sets of a chain's models
chain_sets <- function(r, k)
  lapply(seq_len(nrow(r$words)), function(i)
    which(bitwAnd(r$words[i, (seq_len(k) - 1) %/% 24 + 1], 2^((seq_len(k) - 1) %% 24)) > 0))

# One model by the specified routines: the training prior of
# makedataandpriorgtr() and margvl1() at kappa = trratio / (ntr - kw), the
# closed form of the curvature that sets kappa.
closed_form_logmarg <- function(Z, xs, trfrac) {
  k <- ncol(Z)
  ntr <- round(nrow(Z) * trfrac)
  tr <- seq_len(ntr)
  ws <- setdiff(seq_len(k), xs)
  kx <- length(xs)
  kw <- length(ws)
  trratio <- (1 - trfrac) / trfrac
  p <- makedataandpriorgtr(Z[tr, xs, drop = FALSE], Z[tr, ws, drop = FALSE], kx, kw, ntr, trratio)
  margvl1(Z[-tr, xs, drop = FALSE], Z[-tr, ws, drop = FALSE], kx, kw, p$rho0_, p$Q0_,
          trratio / (ntr - kw), p$lam0_, p$Qx0_, p$Qg0_, p$Qwdotx0_, ntr, 0L)$logmarg
}

test_that("the chain's values on the 70 zoo factors are the specified routines' at the closed-form kappa", {
  Z <- zoo()
  set.seed(21)
  r <- vorlan:::search_chain(Z, as.numeric(seq_len(70) %% 3 == 0), numeric(70), 3000L, 0.2, 0L, 0L)
  xs <- chain_sets(r, 70)
  # models of every size the chain met, the first and the last it met
  pick <- unique(c(1L, length(xs), vapply(split(seq_along(xs), cut(r$kx, 6)), function(i)
    if (length(i)) i[length(i)] else NA_integer_, 1L)))
  pick <- pick[!is.na(pick)]
  ref <- vapply(xs[pick], function(x) closed_form_logmarg(Z, x, 0.2), 0)
  expect_lt(max(abs(r$logmarg[pick] - ref)), 1e-8)
  # the model list and the chain score alike (one engine, factored afresh
  # against moved by rank-one changes over 3000 steps)
  lst <- vorlan:::scan_margvl(Z, unlist(xs), lengths(xs), 0L, 0.2, 0L, 0L)
  expect_identical(lst$status, r$status)
  expect_lt(max(abs(lst$logmarg - r$logmarg)), 1e-9)
})

test_that("rank-one moves through add, drop and swap equal fresh factors, also near collinearity", {
  Z <- zoo(2:31)
  # a factor that is nearly a combination of two others on the estimation
  # rows (residual variance about 1e-9 of its variance) but not on the
  # training rows: its moves among them are ill-conditioned, scored afresh
  ntr <- round(0.3 * nrow(Z))
  e <- 1e-6 * sin(seq_len(nrow(Z)))
  e[seq_len(ntr)] <- 0.01 * sin(seq_len(ntr))
  near <- Z[, 1] - 0.5 * Z[, 2] + e
  cases <- list(plain = list(Z = Z, diag = 0L), diagonal = list(Z = Z, diag = 1L),
                near = list(Z = cbind(Z, near = near), diag = 0L))
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    k <- ncol(cs$Z)
    set.seed(3)
    r <- vorlan:::search_chain(cs$Z, as.numeric(seq_len(k) <= 12), numeric(k), 4000L, 0.3, 0L,
                               cs$diag)
    expect_gt(r$accepted, 500)  # many moves committed (and refreshed) along the way
    xs <- chain_sets(r, k)
    lst <- vorlan:::scan_margvl(cs$Z, unlist(xs), lengths(xs), 0L, 0.3, 0L, cs$diag)
    expect_identical(lst$status, r$status, label = nm)
    ok <- r$status == 0L
    expect_lt(max(abs(lst$logmarg[ok] - r$logmarg[ok])), 1e-9, label = nm)
    if (nm == "near") {
      # some models holding all three were scored afresh: the list's bits
      all3 <- vapply(xs, function(x) all(c(1L, 2L, k) %in% x), TRUE)
      expect_gt(sum(r$logmarg[all3] == lst$logmarg[all3]), 0)
    }
  }
})

test_that("the Gray-code walk of the streamed scan equals the scan in mask order", {
  cases <- list(zoo12 = list(Z = zoo(2:13), lp = numeric(12)),
                zoo13 = list(Z = zoo(30:42), lp = -0.3 * (1:13)))
  for (nm in names(cases)) {
    Z <- cases[[nm]]$Z
    k <- ncol(Z)
    lp <- cases[[nm]]$lp
    walk <- vorlan:::scan_stream(Z, 1, 2^k, 2^k, lp, 0.2, 0L, 0L, 0L)
    ordered <- vorlan:::scan_stream(Z, 1, 2^k, 2^k, lp, 0.2, 0L, 0L, 1L)
    whole <- vorlan:::scan_margvl(Z, numeric(0), numeric(0), 1L, 0.2, 0L, 0L)$logmarg
    expect_identical(walk$count, 2^k - 1, label = nm)
    expect_identical(walk$mask, ordered$mask, label = nm)  # the same ranking
    expect_lt(max(abs(walk$logmarg - ordered$logmarg)), 1e-9, label = nm)
    expect_identical(ordered$logmarg, whole[ordered$mask])
    expect_equal(walk$total * exp(walk$ref - ordered$ref), ordered$total, tolerance = 1e-12)
    expect_equal(walk$inx / walk$total, ordered$inx / ordered$total, tolerance = 1e-12)
    # a range cut anywhere gives every split the value of the whole walk
    cut <- c(1, 777, 1500, 2^k)
    parts <- lapply(1:3, function(i)
      vorlan:::scan_stream(Z, cut[i], cut[i + 1], 2^k, lp, 0.2, 0L, 0L, 0L))
    pm <- unlist(lapply(parts, `[[`, "mask"))
    pl <- unlist(lapply(parts, `[[`, "logmarg"))
    expect_identical(pl[order(pm)], walk$logmarg[order(walk$mask)], label = nm)
  }
})

test_that("kappa comes from the finite differences where the closed form does not reach them", {
  # means of three spreads: the curvature's steps (a tenth of each mean) are
  # small against the spread for the first factors only
  set.seed(8)
  n <- 150
  x <- matrix(rnorm(n * 2), n, 2) %*% matrix(c(1, 0.3, 0, 0.8), 2) +
    matrix(c(3, -3), n, 2, byrow = TRUE)
  w <- x %*% matrix(rnorm(6), 2) + matrix(rnorm(n * 3, sd = 0.5), n)
  Z <- cbind(matrix(rnorm(n * 3, 0.01, 1), n, 3), x, w)
  colnames(Z) <- paste0("F", seq_len(ncol(Z)))
  k <- ncol(Z)
  whole <- vorlan:::scan_margvl(Z, numeric(0), numeric(0), 1L, 0.2, 0L, 0L)$logmarg
  walk <- vorlan:::scan_stream(Z, 1, 2^k, 2^k, numeric(k), 0.2, 0L, 0L, 0L)
  expect_lt(max(abs(walk$logmarg - whole[walk$mask])), 1e-9)
  # the two rules do differ on these data: margvl() (finite differences)
  # against margvl1() at the closed form, for a model with the large means
  xs <- c(4L, 5L, 7L)
  fd <- margvl(Z[, xs], Z[, -xs], 3L, k - 3L, 0.2, 0L, 0L)$logmarg
  expect_gt(abs(fd - closed_form_logmarg(Z, xs, 0.2)), 1e-4)
  expect_lt(abs(whole[sum(2^(xs - 1))] - fd), 1e-6)
  # and the first factors alone take the closed form
  xs <- 1:2
  expect_lt(abs(whole[3] - closed_form_logmarg(Z, xs, 0.2)), 1e-9)
})
