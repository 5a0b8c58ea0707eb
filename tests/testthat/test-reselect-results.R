# The factor-zoo vignette's section "Out of sample, in real time" reads a
# stored re-selection (inst/extdata/reselect-results.rds, made by
# data-raw/reselect-results.R). These tests recompute parts of it from the
# package's routines and the data, so a stale or altered file fails.

stored_reselection <- function() stored_result("reselect-results.rds")

zoo_bench <- list(CAPM = "MKT", FF3 = c("MKT", "SMB", "HML"),
                  FF6 = c("MKT", "SMB", "HML", "RMW", "CMA", "MOM"))

test_that("the stored re-selection has the settings the vignette states", {
  res <- stored_reselection()
  re <- res$reselection
  s <- re$settings
  # the substreams of the dates come from set.seed(1996)
  set.seed(res$seed)
  expect_identical(s$seed, vorlan:::lecuyer_seed())
  expect_identical(s$factors, names(factor_zoo)[-1])
  expect_identical(s$data_md5, vorlan:::data_fingerprint(vorlan:::factor_matrix(factor_zoo)))
  expect_identical(c(s$steps, s$chains, s$burnin, s$draws, s$every), c(50000L, 2L, 5000L, 1000L, 24L))
  expect_identical(c(s$trfrac, s$ntr), c(0.2, 103L))
  expect_identical(s$method, "search")
  expect_false(s$interrupted)
  expect_identical(re$reselections$date, seq(as.Date("1996-01-01"), by = "24 months", length.out = 11))
  expect_identical(re$benchmarks, zoo_bench)
  expect_identical(re$months$date, factor_zoo$date[266:516])
})

test_that("the stored returns are the stored weights over the months of factor_zoo", {
  re <- stored_reselection()$reselection
  Z <- as.matrix(factor_zoo[, -1])
  for (i in c(1L, 24L, 25L, 130L, 251L)) {
    j <- re$months$reselection[i]
    expect_lt(re$reselections$row[j], re$months$row[i])
    for (p in dimnames(re$loadings)[[3]]) {
      b <- re$loadings[j, , p]
      expect_equal(re$returns[i, p], sum(b / sum(abs(b)) * Z[re$months$row[i], ]),
                   tolerance = 1e-13, ignore_attr = TRUE, info = paste(i, p))
    }
  }
  s <- summary(re)
  expect_equal(s$portfolios$sharpe, sqrt(12) * colMeans(re$returns) / apply(re$returns, 2, sd),
               ignore_attr = TRUE)
})

test_that("the stored benchmarks and top models carry today's exact values", {
  re <- stored_reselection()$reselection
  rows <- re$reselections$row
  for (j in c(1L, 6L, 11L)) {
    t <- rows[j]
    e <- if (j < length(rows)) rows[j + 1L] else nrow(factor_zoo)
    # the benchmarks' loadings and predictive densities on the rows up to the next date
    ev <- evaluate_models(factor_zoo[seq_len(e), ], models = unname(zoo_bench), trfrac = 103 / e,
                          start = t)
    m <- re$months$reselection == j
    for (i in seq_along(zoo_bench)) {
      one <- evaluate_models(factor_zoo[seq_len(e), ], models = zoo_bench[i], trfrac = 103 / e,
                             start = t)
      expect_equal(re$loadings[j, , names(zoo_bench)[i]], one$b_average[1, ], tolerance = 1e-10,
                   info = paste(j, i))
      expect_equal(re$lpd[m, names(zoo_bench)[i]], ev$lpd[i, seq_len(e - t)], tolerance = 1e-9)
    }
    # the five top models of the date: their log marginal likelihoods on the rows up to it
    top <- re$top_models[[j]]
    now <- compare_models(factor_zoo[seq_len(t), -1], models = top$x, trfrac = 103 / t)
    lab <- function(x) vapply(x, paste, "", collapse = " ")
    expect_equal(now$logmarg[match(lab(top$x), lab(now$x))], top$logmarg, tolerance = 1e-8)
    expect_identical(re$reselections$top[j], top$model[1])
    expect_equal(re$reselections$size[j], sum(re$xprob[j, ]), tolerance = 1e-12)
  }
})

# The Student-t re-selection beside it (inst/extdata/reselect-student.rds, made
# by data-raw/reselect-results.R).
stored_student <- function() stored_result("reselect-student.rds")

test_that("the stored Student-t re-selection has its settings and the returns of its weights", {
  res <- stored_student()
  re <- res$reselection
  s <- re$settings
  set.seed(res$seed)
  expect_identical(s$seed, vorlan:::lecuyer_seed())
  expect_identical(s$data_md5, vorlan:::data_fingerprint(vorlan:::factor_matrix(factor_zoo)))
  expect_identical(c(s$family, s$method), c("t", "search"))
  expect_identical(c(s$nu, s$nu_prior), c(5, 1))
  expect_identical(c(s$steps, s$chains, s$burnin, s$draws, s$every), c(50000L, 2L, 5000L, 1000L, 24L))
  expect_identical(c(s$trfrac, s$ntr), c(0.2, 103L))
  expect_false(s$interrupted)
  expect_identical(re$benchmarks, zoo_bench)
  expect_identical(re$months$date, factor_zoo$date[266:516])
  Z <- as.matrix(factor_zoo[, -1])
  for (i in c(1L, 25L, 251L)) {
    j <- re$months$reselection[i]
    for (p in dimnames(re$loadings)[[3]]) {
      b <- re$loadings[j, , p]
      expect_equal(re$returns[i, p], sum(b / sum(abs(b)) * Z[re$months$row[i], ]),
                   tolerance = 1e-12, ignore_attr = TRUE, info = paste(i, p))
    }
  }
  # every month has its density
  expect_true(all(is.finite(re$lpd)))
})

test_that("the first stored Student-t date is its search on its own substream", {
  re <- stored_student()$reselection
  s <- re$settings
  Z <- as.matrix(factor_zoo[, -1])
  t <- re$reselections$row[1]
  kind <- RNGkind()
  old <- get(".Random.seed", envir = globalenv())
  on.exit({
    RNGkind(kind[1], kind[2], kind[3])
    assign(".Random.seed", old, envir = globalenv())
  })
  assign(".Random.seed", vorlan:::substreams(s$seed, 11L)[[1]], envir = globalenv())
  d <- vorlan:::t_reselect_date(Z, t, re$reselections$row[2], s, numeric(70))
  expect_identical(d$xprob, unname(re$xprob[1, ]))
  expect_identical(d$xprob_mcse, unname(re$xprob_mcse[1, ]))
  expect_identical(d$b_average, unname(re$loadings[1, , "average"]))
  expect_identical(d$b_mcse, unname(re$loadings_mcse[1, ]))
  expect_identical(d$draws, re$reselections$draws[1])
  expect_identical(d$models$model, re$top_models[[1]]$model)
  expect_identical(d$lpd, unname(re$lpd[re$months$reselection == 1, "average"]))
})
