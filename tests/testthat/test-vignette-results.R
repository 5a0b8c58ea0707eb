# The vignette reads a stored Student-t scan (inst/extdata/vignette-tscan.rds,
# made by data-raw/vignette-results.R). These tests rebuild parts of it from
# the package's routines, so a stale or altered file fails.

stored_scan <- function() stored_result("vignette-tscan.rds")

test_that("the stored scan has the settings the vignette states", {
  res <- stored_scan()
  tscan <- res$scan
  expect_s3_class(tscan, "vorlan_comparison")
  expect_identical(attr(tscan, "nu"), c(3, 3.5, 4, 4.5, 5, 6, 8, 12, Inf))
  expect_identical(attr(tscan, "factors"), names(factors)[-1])
  expect_equal(c(attr(tscan, "trfrac"), attr(tscan, "burnin"), attr(tscan, "nsim")),
               c(0.1, 1000, 5000))
  expect_identical(c(attr(tscan, "ntr"), attr(tscan, "nest")), c(65L, 587L))
  expect_identical(nrow(tscan), 63L * 9L)
  expect_identical(res$seed, 2017L)
})

test_that("its Gaussian rows are today's closed-form scan", {
  tscan <- stored_scan()$scan
  g <- as.data.frame(compare_models(factors[, -1]))
  d <- as.data.frame(tscan)
  d <- d[is.infinite(d$nu), ]
  expect_identical(nrow(d), 63L)
  expect_equal(d$logmarg[match(g$model, d$model)], g$logmarg, tolerance = 1e-10)
})

test_that("its best (model, nu) pair is rerun from its own substream of the seed", {
  res <- stored_scan()
  tscan <- res$scan
  fac <- attr(tscan, "factors")
  nus <- attr(tscan, "nu")
  nfinite <- sum(is.finite(nus))
  x <- tscan$x[[1]]
  nu <- tscan$nu[1]
  # models are numbered by the bit mask of their x factors; the simulated
  # pairs take consecutive L'Ecuyer-CMRG substreams, model-major, nu within
  model <- sum(2^(match(x, fac) - 1))
  k <- (model - 1) * nfinite + match(nu, nus[is.finite(nus)])

  kind <- RNGkind()
  had <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  if (had) saved <- get(".Random.seed", envir = globalenv())
  on.exit({
    RNGkind(kind[1], kind[2], kind[3])
    if (had) assign(".Random.seed", saved, envir = globalenv())
  })
  set.seed(res$seed)
  seed0 <- sample.int(.Machine$integer.max, 1L)
  RNGkind("L'Ecuyer-CMRG")
  set.seed(seed0)
  s <- get(".Random.seed", envir = globalenv())
  for (i in seq_len(k - 1)) s <- parallel::nextRNGSubStream(s)
  assign(".Random.seed", s, envir = globalenv())

  Z <- as.matrix(factors[, -1])
  w <- setdiff(fac, x)
  r <- vlsimt(Z[, x, drop = FALSE], Z[, w, drop = FALSE], length(x), length(w), nu,
              0.1, 0L, 0L, 1000L, 5000L)
  expect_equal(r$logmarg, tscan$logmarg[1], tolerance = 1e-10)
  expect_equal(r$margnse, tscan$margnse[1], tolerance = 1e-8)
})
