# Several Student-t chains: their streams, their plan invariance, the combined
# log marginal likelihood and the progress they report.

chain_args <- function() list(fit_data(), x = c("A", "B"), family = "t", trfrac = 0.2,
                              draws = 40, burnin = 0, chains = 3)

test_that("chains run on consecutive L'Ecuyer-CMRG streams of the session's seed", {
  fit <- fit_case("t_chains")
  d <- fit_data()
  # chain i is the routine on stream i; the first is seeded by one integer
  # drawn from the session's generator
  set.seed(5)
  s <- sample.int(.Machine$integer.max, 1L)
  kind <- RNGkind()
  set.seed(s, kind = "L'Ecuyer-CMRG")
  streams <- list(.Random.seed)
  streams[[2]] <- parallel::nextRNGStream(streams[[1]])
  X <- as.matrix(d["A"]); W <- as.matrix(d[c("B", "C", "D")])
  for (i in 1:2) {
    assign(".Random.seed", streams[[i]], envir = globalenv())
    expect_identical(fit$results[[i]], vorlan::vlsimt(X, W, 1L, 3L, 5, 0.2, 0L, 0L, 0L, 100L))
  }
  RNGkind(kind[1], kind[2], kind[3])
  expect_false(identical(fit$results[[1]]$lamm, fit$results[[2]]$lamm))
  expect_identical(fit$chain, rep(1:2, each = 100L))
})

test_that("chains are bitwise identical under sequential and multisession plans", {
  skip_if_not_installed("future")
  old <- future::plan()
  on.exit(future::plan(old), add = TRUE)
  run <- function() {
    set.seed(77)
    fit <- do.call(vorlan::fit_model, chain_args())
    list(fit = fit, seed = .Random.seed)
  }
  future::plan("sequential")
  a <- run()
  future::plan("multisession", workers = 2)
  b <- run()
  expect_identical(b$fit$results, a$fit$results)
  expect_identical(b$fit$draws, a$fit$draws)
  expect_identical(b$fit$logmarg, a$fit$logmarg)
  # the session's generator is left in the same state
  expect_identical(b$seed, a$seed)
  expect_identical(RNGkind()[1], "Mersenne-Twister")
})

test_that("the chains' log marginal likelihoods combine with inverse-variance weights", {
  fit <- fit_case("t_chains")
  l <- fit$logmarg_chains; s <- fit$margnse_chains
  expect_length(l, 2L)
  expect_identical(l, vapply(fit$results, `[[`, 0, "logmarg"))
  expect_identical(s, vapply(fit$results, `[[`, 0, "margnse"))
  expect_equal(fit$logmarg, sum(l / s^2) / sum(1 / s^2), tolerance = 1e-12)
  expect_equal(fit$margnse, 1 / sqrt(sum(1 / s^2)), tolerance = 1e-12)
  expect_lt(fit$margnse, min(s))
  expect_match(capture.output(print(fit)), "inverse-variance weighted mean of 2 chains",
               all = FALSE)
})

test_that("Student-t fits report one progress step per chain", {
  old <- options(progressr.enable = TRUE)
  on.exit(options(old), add = TRUE)
  for (ch in c(1L, 3L)) {
    steps <- 0
    args <- chain_args()
    args$chains <- ch
    withCallingHandlers(invisible(do.call(vorlan::fit_model, args)),
                        progression = function(c) if (identical(c$type, "update"))
                          steps <<- steps + c$amount)
    expect_equal(steps, ch)
  }
})
