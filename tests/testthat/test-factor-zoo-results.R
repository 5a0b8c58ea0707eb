# The factor-zoo vignette reads stored results
# (inst/extdata/factor-zoo-results.rds, made by data-raw/factor-zoo-results.R).
# These tests rerun parts of them from the package's routines, so a stale or
# altered file fails.

stored_zoo <- function() stored_result("factor-zoo-results.rds")

test_that("the stored searches have the settings the vignette states", {
  res <- stored_zoo()
  s <- res$zoo$summary$settings
  expect_identical(s$factors, names(factor_zoo)[-1])
  expect_identical(c(s$steps, s$chains, s$burnin), c(250000L, 4L, 25000L))
  expect_identical(c(s$trfrac, s$ntr, s$nest), c(0.2, 103, 413))
  expect_identical(res$search16$summary$settings$factors, names(factor_zoo)[2:17])
  expect_identical(res$scan16$factors$factor, names(factor_zoo)[2:17])
  expect_identical(res$zoo$summary$chains$steps, rep(250000L, 4))
})

# the log marginal likelihoods along each chain, within 5e-8 of the stored
# ones: the search now takes kappa in closed form, the stored values from
# the finite-difference curvature, whose rounding costs up to a few 1e-8 on
# models of 40 and more of the 70 factors (1e-9 below 20)
expect_close_heads <- function(object, expected) {
  expect_identical(lengths(object), lengths(expected))
  expect_lt(max(abs(unlist(object) - unlist(expected))), 5e-8)
}

test_that("the first 2000 steps of every stored chain are rerun from their substreams", {
  res <- stored_zoo()
  set.seed(res$seeds[["zoo"]])
  s <- search_models(factor_zoo[, -1], steps = 2000, chains = 4, burnin = 0, trfrac = 0.2)
  expect_close_heads(lapply(s$trace, function(t) s$models$logmarg[t]), res$zoo$head)
  set.seed(res$seeds[["search16"]])
  s <- search_models(factor_zoo[, 2:17], steps = 2000, chains = 4, burnin = 0, trfrac = 0.2)
  expect_close_heads(lapply(s$trace, function(t) s$models$logmarg[t]), res$search16$head)
})

test_that("the stored top models carry today's exact log marginal likelihoods", {
  res <- stored_zoo()
  top <- res$zoo$top_x[1:5]
  now <- compare_models(factor_zoo[, -1], models = top, trfrac = 0.2)
  lab <- function(x) vapply(x, paste, "", collapse = " ")
  expect_equal(now$logmarg[match(lab(top), lab(now$x))], res$zoo$summary$models$logmarg[1:5],
               tolerance = 1e-10)
  # the Gaussian rows of the Student-t check are the search's top models
  st <- res$student
  g <- st[is.infinite(st$nu), ]
  expect_setequal(lab(g$x), lab(top[1:3]))
  expect_equal(g$logmarg[match(lab(top[1:3]), lab(g$x))], res$zoo$summary$models$logmarg[1:3],
               tolerance = 1e-10)
  # and the 16-factor scan's best models are today's
  m <- res$scan16$models
  now16 <- compare_models(factor_zoo[, 2:17], models = m$x[1:3], trfrac = 0.2)
  expect_equal(now16$logmarg[match(lab(m$x[1:3]), lab(now16$x))], m$logmarg[1:3],
               tolerance = 1e-10)
})

test_that("the stored Student-t search is rerun for the first 2000 steps of every chain", {
  f <- system.file("extdata", "factor-zoo-student.rds", package = "vorlan")
  skip_if(!nzchar(f), "stored vignette results not installed")
  res <- readRDS(f)
  s <- res$summary$settings
  expect_identical(c(s$steps, s$chains, s$burnin, s$moves), c(1000000L, 4L, 100000L, 100L))
  expect_identical(s$family, "t")
  expect_identical(c(s$trfrac, s$ntr, s$nest), c(0.2, 103, 413))
  expect_identical(s$factors, names(factor_zoo)[-1])
  expect_equal(sum(res$summary$nu$prob), 1)
  set.seed(res$seed)
  now <- search_models(factor_zoo[, -1], steps = 2000, chains = 4, burnin = 0, trfrac = 0.2,
                       family = "t", nu = s$nu, moves = s$moves)
  expect_identical(now$nu_trace, res$head$nu)
  # log marginal likelihoods given tau of about 1e5, equal up to rounding
  expect_close_heads(now$logml_trace, res$head$logml)
  # the thinned traces start with those steps
  expect_identical(lapply(res$nu_trace, `[`, 1:2),
                   lapply(now$nu_trace, function(v) v[c(1, 1001)]))
})
