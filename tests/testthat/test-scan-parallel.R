# A Student-t scan gives the same table, bit for bit, whatever future backend
# runs its models and however they are chunked.

small_t_scan <- function(seed = 8) {
  set.seed(seed)
  compare_models(factors[1:120, c("MKT", "HML", "CMA")], family = "t",
                 nu = c(5, Inf), burnin = 20, draws = 30)
}

with_plan <- function(strategy, ..., code) {
  old <- future::plan(strategy, ...)
  on.exit(future::plan(old), add = TRUE)
  code
}

test_that("the table is identical under sequential, multisession, PSOCK and multicore plans", {
  ref <- with_plan(future::sequential, code = small_t_scan())
  expect_equal(nrow(ref), 14L)
  expect_true(all(is.finite(ref$logmarg)))
  after <- .Random.seed
  expect_identical(with_plan(future::multisession, workers = 2, code = small_t_scan()), ref)
  expect_identical(.Random.seed, after)
  expect_identical(with_plan(future::cluster, workers = 2, code = small_t_scan()), ref)
  # forked workers after a Student-t sampler has run in this process
  skip_if_not(parallelly::supportsMulticore(), "forked workers are not supported here")
  expect_identical(with_plan(future::multicore, workers = 2, code = small_t_scan()), ref)
  expect_false(identical(with_plan(future::multicore, workers = 2, code = small_t_scan(9)), ref))
})

test_that("the table is identical through batchtools' local backend", {
  skip_if_not_installed("future.batchtools")
  ref <- small_t_scan()
  op <- options(future.cache.path = file.path(tempdir(), "future-batchtools"))
  on.exit(options(op))
  got <- with_plan(future.batchtools::batchtools_local, code = small_t_scan())
  expect_identical(got, ref)
})

test_that("the scan reports each finished simulated model to progressr", {
  op <- options(progressr.enable = TRUE)
  on.exit(options(op))
  steps <- integer(0)
  h <- progressr::make_progression_handler("record", reporter = list(
    update = function(config, state, progression, ...) steps <<- c(steps, state$step)))
  res <- progressr::with_progress(small_t_scan(), handlers = h)
  expect_identical(res, small_t_scan())
  expect_equal(max(steps), 7)
  expect_false(is.unsorted(steps))
})
