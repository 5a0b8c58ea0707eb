# Re-selection of Student-t models: every date is the Student-t search of the
# rows up to it, nothing later enters a result dated earlier, the loadings
# are posterior means of b that agree with the Student-t fit of the model,
# the predictive densities are the mean t densities of the date's recorded
# draws, and the result does not depend on the plan.

st_data <- factors[1:260, c("date", "MKT", "SMB", "HML", "MOM")]
st_mat <- as.matrix(st_data[, -1])
st_bench <- list(CAPM = "MKT", FF3 = c("MKT", "SMB", "HML"))
st_run <- function(data = st_data, seed = 11, ...) {
  set.seed(seed)
  reselect_models(data, start = 150, every = 50, benchmarks = st_bench, family = "t",
                  steps = 1500, chains = 2, draws = 150, ...)
}
st_re <- st_run()

# the multivariate t log density written out
dmvt_log <- function(y, mu, Om, nu) {
  K <- length(y)
  d <- y - mu
  lgamma((nu + K) / 2) - lgamma(nu / 2) - K / 2 * log(nu * pi) -
    as.numeric(determinant(Om)$modulus) / 2 -
    (nu + K) / 2 * log(1 + drop(t(d) %*% solve(Om, d)) / nu)
}

test_that("a Student-t re-selection holds the searches of its dates and their portfolios", {
  r <- st_re$reselections
  expect_identical(r$row, c(150L, 200L, 250L))
  expect_identical(r$months, c(50L, 50L, 10L))
  expect_identical(r$method, rep("search", 3))
  expect_identical(r$nu, rep(5, 3))
  expect_equal(r$size, rowSums(st_re$xprob), tolerance = 1e-12)
  expect_true(all(st_re$loadings_mcse > 0))
  expect_true(all(r$size_mcse > 0))
  expect_true(all(r$draws <= 150L & r$draws > 50L))
  # with no burn-in every step is kept (none were, and the size had no MCSE)
  r0 <- st_run(data = st_data[1:210, ], burnin = 0)$reselections
  expect_true(all(is.finite(r0$size_mcse) & r0$size_mcse > 0))
  # loadings are zero off the x factors of the top model and the benchmarks
  for (j in 1:3) {
    expect_true(all(st_re$loadings[j, setdiff(colnames(st_mat), st_re$top_models[[j]]$x[[1]]),
                                   "top"] == 0))
    expect_true(all(st_re$loadings[j, c("SMB", "HML", "MOM"), "CAPM"] == 0))
    expect_identical(st_re$loadings[j, "MOM", "FF3"], 0)
  }
  # the returns are those of the weights b / sum|b| formed at the date
  for (j in 1:3) {
    b <- st_re$loadings[j, , ]
    w <- sweep(b, 2L, colSums(abs(b)), "/")
    m <- st_re$months$reselection == j
    expect_equal(st_re$returns[m, ], st_mat[st_re$months$row[m], ] %*% w, tolerance = 1e-12,
                 ignore_attr = TRUE)
  }
  # every month has its density
  expect_true(all(is.finite(st_re$lpd)))
})

test_that("nothing after a month enters a Student-t result dated up to it, bit for bit", {
  m <- 210L
  late <- st_data
  late[(m + 1):nrow(late), -1] <- late[(m + 1):nrow(late), -1] * 1.5 + 0.01
  b <- st_run(late)
  old <- st_re$reselections$row <= m
  expect_identical(b$reselections[old, ], st_re$reselections[old, ])
  expect_identical(b$xprob[old, ], st_re$xprob[old, ])
  expect_identical(b$loadings[old, , ], st_re$loadings[old, , ])
  expect_identical(b$loadings_mcse[old, ], st_re$loadings_mcse[old, ])
  expect_identical(b$top_models[old], st_re$top_models[old])
  early <- st_re$months$row <= m
  expect_identical(b$returns[early, ], st_re$returns[early, ])
  expect_identical(b$lpd[early, ], st_re$lpd[early, ])
  expect_false(identical(b$returns[!early, ], st_re$returns[!early, ]))
  expect_false(identical(b$loadings[!old, , ], st_re$loadings[!old, , ]))
})

test_that("the Student-t re-selection does not depend on the plan, and a checkpoint resumes it", {
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old))
  expect_identical(st_run(), st_re)
  future::plan(future::sequential)
  dir <- tempfile("reselect-t-ck-")
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  expect_identical(st_run(checkpoint = dir), st_re)
  unlink(file.path(dir, "date-00002.rds"))
  expect_message(again <- st_run(checkpoint = dir), "2 of 3 dates done, 1 to run")
  expect_identical(again, st_re)
  # the Gaussian re-selection, or another nu, cannot resume from it
  expect_error(reselect_models(st_data, start = 150, every = 50, benchmarks = st_bench,
                               steps = 1500, chains = 2, draws = 150, select = "search",
                               checkpoint = dir), "it cannot be resumed")
  expect_error(st_run(nu = 6, checkpoint = dir), "it cannot be resumed")
})

test_that("recording the chain's draws leaves the Student-t search unchanged", {
  Z <- st_mat[1:200, ]
  k <- ncol(Z)
  set.seed(5)
  a <- search_models(Z, steps = 2000, chains = 2, family = "t", nu = c(4, 7, 12))
  set.seed(5)
  split <- vorlan:::training_split(nrow(Z), 0.1, k)
  keep <- c("factors", "steps", "burnin", "chains", "model_prior", "trfrac", "diagprior",
            "nobs", "ntr", "nest", "data_md5")
  steps_of <- NULL
  b <- vorlan:::search_student(Z, 2000L, 2L, 200L, vorlan:::check_model_prior("equal", k), 0.1,
                               FALSE, split, c(4, 7, 12), NULL, NULL, a$settings[keep],
                               call = a$call, record = function(moves) {
                                 steps_of <<- moves * c(5, 9, 20)
                                 steps_of
                               })
  for (nm in names(a)) expect_identical(b[[nm]], a[[nm]], label = nm)
  expect_identical(setdiff(names(b), names(a)), "draws")
  for (c in 1:2) {
    d <- b$draws[[c]]
    expect_identical(d$step, steps_of)
    expect_identical(d$model, a$trace[[c]][steps_of])
    expect_true(all(d$nu %in% c(4, 7, 12)))
    for (i in seq_along(d$nu)) {
      x <- vorlan:::search_x(a, d$model[i])[[1]]
      ix <- match(x, colnames(Z))
      iw <- setdiff(seq_len(k), ix)
      Om <- matrix(d$omega[, i], k)
      mu <- d$mu[, i]
      expect_equal(Om, t(Om), tolerance = 1e-12)
      expect_true(all(eigen(Om, symmetric = TRUE)$values > 0))
      # b = Sigma_x^-1 lam with Sigma_x = nu / (nu - 2) Omx, zero on the w factors
      expect_equal(d$b[ix, i], (d$nu[i] - 2) / d$nu[i] * solve(Om[ix, ix], mu[ix]),
                   tolerance = 1e-10)
      expect_true(all(d$b[iw, i] == 0))
      # the w factors' location is their regression on the x factors, no intercept
      if (length(iw))
        expect_equal(mu[iw], drop(Om[iw, ix, drop = FALSE] %*% solve(Om[ix, ix], mu[ix])),
                     tolerance = 1e-10)
    }
  }
})

test_that("the predictive densities of Student-t draws are their mean t densities", {
  set.seed(8)
  k <- 3
  D <- 7
  mu <- matrix(rnorm(k * D, 0, 0.01), k)
  omega <- sapply(1:D, function(i) c(crossprod(matrix(rnorm(6 * k, 0, 0.03), 6)) + diag(1e-4, k)))
  nu <- c(4, 5, 8, 5, 12, 4, 6)
  draws <- list(list(mu = mu[, 1:4], omega = omega[, 1:4], nu = nu[1:4]),
                list(mu = mu[, 5:7], omega = omega[, 5:7], nu = nu[5:7]))
  Z <- matrix(rnorm(12 * k, 0, 0.04), 12)
  t <- 8L
  e <- 12L
  got <- vorlan:::draws_lpd(Z, t, e, draws)
  L <- sapply(1:D, function(i) sapply((t + 1):e, function(s)
    dmvt_log(Z[s, ], mu[, i], matrix(omega[, i], k), nu[i])))
  # every month by the draws of the date alone, the rows after it unused
  expect_equal(got, log(rowMeans(exp(L))), tolerance = 1e-10)
  Z2 <- Z
  Z2[(t + 1):(e - 1), ] <- 9
  expect_identical(vorlan:::draws_lpd(Z2, t, e, draws)[e - t], got[e - t])
  expect_identical(vorlan:::draws_lpd(Z, t, t, draws), numeric(0))
})

test_that("the loadings agree with the Student-t fits of the models", {
  d2 <- factors[1:250, c("date", "MKT", "SMB")]
  set.seed(3)
  r <- reselect_models(d2, start = 240, every = 12, benchmarks = list(M = "MKT"), family = "t",
                       steps = 6000, chains = 2, draws = 600, moves = 10)
  fit_b <- function(x, seed) {
    set.seed(seed)
    f <- fit_model(d2[1:240, ], x = x, family = "t", nu = 5, trfrac = 25 / 240, draws = 3000,
                   burnin = 500, chains = 2)
    B <- f$draws[, paste0("b[", x, "]"), drop = FALSE]
    b <- setNames(numeric(2), c("MKT", "SMB"))
    se <- b
    b[x] <- colMeans(B)
    se[x] <- apply(B, 2L, function(v) posterior::mcse_mean(matrix(v, ncol = 2)))
    sd <- b
    sd[x] <- apply(B, 2L, stats::sd)
    list(b = b, se = se, sd = sd)
  }
  fits <- list(MKT = fit_b("MKT", 4), SMB = fit_b("SMB", 5), both = fit_b(c("MKT", "SMB"), 6))
  # the chain held at the benchmark's split (SMB its w factor): its 600 kept
  # updates taken as at least 300 independent draws
  expect_lt(abs(r$loadings[1, "MKT", "M"] - fits$MKT$b[["MKT"]]),
            4 * sqrt(fits$MKT$se[["MKT"]]^2 + fits$MKT$sd[["MKT"]]^2 / 300))
  expect_identical(r$loadings[1, "SMB", "M"], 0)
  # the model average: the visit frequencies times each model's posterior mean of b
  tm <- r$top_models[[1]]
  expect_identical(nrow(tm), 3L)
  key <- vapply(tm$x, function(x) if (length(x) == 2L) "both" else x, "")
  avg <- Reduce(`+`, Map(function(k, p) p * fits[[k]]$b, key, tm$freq))
  tol <- 4 * (r$loadings_mcse[1, ] + Reduce(`+`, Map(function(k, s) s * abs(fits[[k]]$b), key,
                                                      tm$mcse)) +
              Reduce(`+`, lapply(fits, `[[`, "se")))
  expect_true(all(abs(r$loadings[1, , "average"] - avg) <= tol))
  # one factor: a single model, whose mean b the search, the top model's chain
  # and the benchmark's estimate alike
  d1 <- d2[, c("date", "MKT")]
  set.seed(7)
  r1 <- reselect_models(d1, start = 240, every = 12, benchmarks = list(M = "MKT"),
                        family = "t", steps = 6000, chains = 2, draws = 600, moves = 10)
  set.seed(8)
  f1 <- fit_model(d1[1:240, ], x = "MKT", family = "t", nu = 5, trfrac = 25 / 240,
                  draws = 3000, burnin = 500, chains = 2)
  b1 <- f1$draws[, "b[MKT]"]
  se1 <- posterior::mcse_mean(matrix(b1, ncol = 2))
  expect_identical(r1$xprob[1, "MKT"][[1]], 1)
  expect_lt(abs(r1$loadings[1, "MKT", "average"] - mean(b1)),
            4 * sqrt(r1$loadings_mcse[1, "MKT"]^2 + se1^2))
  for (p in c("top", "M"))
    expect_lt(abs(r1$loadings[1, "MKT", p] - mean(b1)), 4 * sqrt(se1^2 + stats::sd(b1)^2 / 300))
})

test_that("Student-t re-selections refuse what they cannot do, naming the fix", {
  cases <- list(
    list(list(family = "t", nu = Inf), "cannot sit in the grid.*`family = \"gaussian\"`"),
    list(list(family = "t", nu = c(5, Inf)), "cannot sit in the grid.*`family = \"gaussian\"`"),
    list(list(family = "t", nu = 2), "`nu` must be greater than 2"),
    list(list(family = "t", select = "scan"), "`select = \"scan\"` is Gaussian only"),
    list(list(nu = 5), "`nu` is for the Student-t re-selection: set family = \"t\""),
    list(list(moves = 10, nu_prior = 1), "`nu_prior`, `moves` are for the Student-t"),
    list(list(family = "t", steps = 150, moves = 200),
         "keeps no update of its parameters at 200 split moves.*at least 200"))
  for (cs in cases)
    expect_error(do.call(reselect_models, c(list(st_data, start = 150), cs[[1]])), cs[[2]],
                 info = cs[[2]])
})

test_that("summary, print, plot and as.data.frame work on a Student-t re-selection", {
  s <- summary(st_re)
  expect_identical(s$portfolios$label, c("model average", "top model", "CAPM", "FF3"))
  expect_true(all(is.finite(s$portfolios$sharpe)))
  out <- capture.output(print(st_re))
  expect_match(out[1], "Student-t, nu = 5")
  expect_true(any(grepl("Student-t search, 2 chains of 1500 steps", out, fixed = TRUE)))
  expect_true(any(grepl("the densities those of the date's posterior", out, fixed = TRUE)))
  mo <- as.data.frame(st_re, what = "months")
  expect_identical(mo$lpd_CAPM, st_re$lpd[, "CAPM"])
  expect_identical(nrow(as.data.frame(st_re)), 3L * 4L)
  expect_true(all(is.na(as.data.frame(st_re, what = "models")$logmarg)))
  pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_silent(plot(st_re))
  expect_silent(plot(st_re, type = "factors"))
})
