# Bad input must end in an R error condition, never in a crash, a hang or a
# vast allocation.

test_that("sizes and counts that would wrap or never end are refused", {
  cases <- list(
    list(quote(vorlan::multigamma(2, Inf)), "multigamma(): p must be finite"),
    list(quote(vorlan::multigamma(2, 1e300)), "multigamma(): p must be finite"),
    list(quote(vorlan::loglikxt(matrix(0, 2, 1), 0, matrix(1), 5, 1L, -1L)),
         "Mat::init(): requested size is too large"),
    list(quote(vorlan::loglikxt(matrix(0, 2, 1), 0, matrix(1), 5, -1L, 2L)),
         "Mat::init(): requested size is too large"),
    list(quote(vorlan::vech_(matrix(0, 100000, 1))),
         "Mat::init(): requested size is too large"),
    list(quote(vorlan::makelamprior(matrix(rnorm(20), 10), 2L, 2L, -3L, 9)),
         "Mat::init(): requested size is too large"),
    list(quote(vorlan::makedataandpriortr(matrix(rnorm(20), 10), matrix(0, 10, 0), -1L, 0L,
                                          10L, 9, 5)),
         "Mat::init(): requested size is too large"))
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE)
  expect_identical(vorlan::multigamma(2, 2147483647 / 1e9), vorlan::multigamma(2, 2.147483647))
})

test_that("negative nsim stops the Student-t samplers before any draw", {
  set.seed(5)
  x <- matrix(rnorm(120, 0.01, 0.05), 60)
  before <- seed_now()
  expect_error(vorlan::vlsimt(x[, 1:1, drop = FALSE], x[, 2, drop = FALSE], 1L, 1L, 5, 0.2,
                              0L, 0L, 10L, -1L), "nsim must not be negative")
  expect_error(vorlan::vlsimt0(x, 2L, 5, 0.2, 0L, 0L, 10L, -7L), "nsim must not be negative")
  expect_identical(seed_now(), before)
})

test_that("random junk arguments give R errors or results, never a crash", {
  routines <- sub("^_vorlan_", "", names(getDLLRegisteredRoutines("vorlan")$.Call))
  set.seed(11)
  junk <- function() {
    switch(sample(6, 1),
           NULL,
           sample(list(numeric(0), NA, NaN, Inf, "a", list(1), TRUE), 1)[[1]],
           sample(c(-1L, 0L, 1L, 2L, 3L, 21L), 1),
           sample(c(0.1, 0.5, -1, 0, NaN, 1e6), 1),
           { r <- sample(0:3, 1); matrix(rnorm(2 * r), r, 2) },
           {
             m <- crossprod(matrix(rnorm(9), 3)) + diag(3)
             if (runif(1) < 0.3) m[2, 2] <- NA
             m
           })
  }
  outcomes <- character(0)
  for (r in routines) {
    f <- get(r, envir = asNamespace("vorlan"))  # the scan's entry is internal
    for (i in 1:12) {
      args <- lapply(seq_along(formals(f)), function(j) junk())
      res <- tryCatch({ suppressWarnings(do.call(f, args)); "value" },
                      error = function(e) if (inherits(e, "error")) "error" else "other")
      outcomes <- c(outcomes, res)
    }
  }
  expect_length(outcomes, 12 * length(routines))
  expect_true(all(outcomes %in% c("value", "error")))
  expect_gt(sum(outcomes == "error"), 0)
})

test_that("error conditions survive garbage collection while they are built", {
  calls <- list(function() vorlan::BpLS(matrix(1, 2, 2), matrix(1, 3, 2)),
                function() vorlan::xpnd(numeric(0)),
                function() vorlan::riwish(3, matrix(0, 2, 2)),
                function() vorlan::dmvn0(1:2, "a"))
  expected <- c("std::logic_error", "std::out_of_range", "std::runtime_error",
                "Rcpp::not_a_matrix")
  gctorture(TRUE)
  got <- vapply(calls, function(f) tryCatch({ f(); "none" }, error = function(e) class(e)[1]),
                "")
  gctorture(FALSE)
  expect_identical(got, expected)
})
