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

# Counts from R that arrive as NA (INT_MIN), beyond the int range or that
# disagree with the data they describe, and empty blocks: each gives a clear
# error, no undefined behaviour (tools/sanitize.sh runs these under ASan/UBSan)
# and no vast allocation.
test_that("bad counts and empty blocks give clear errors", {
  set.seed(12)
  x <- matrix(rnorm(120, 0.01, 0.05), 60)
  w <- x %*% c(0.5, -0.2) + rnorm(60, 0, 0.02)
  pg0 <- vorlan::makedataandpriorgtr(x[1:12, ], x[1:12, ], 2L, 0L, 12L, 4)
  pg <- vorlan::makedataandpriorgtr(x[1:12, ], w[1:12, , drop = FALSE], 2L, 1L, 12L, 4)
  pt0 <- vorlan::makedataandpriortr(x[1:12, ], x[1:12, ], 2L, 0L, 12L, 4, 5)
  pt <- vorlan::makedataandpriortr(x[1:12, ], w[1:12, , drop = FALSE], 2L, 1L, 12L, 4, 5)
  xe <- x[-(1:12), ]
  we <- w[-(1:12), , drop = FALSE]
  mx1 <- function(kx, flat = 0L) with(pg0, vorlan::margvlx1(xe, we, kx, rho0_, Q0_, kappa, lam0_,
                                                            Qx0_, Qg0_, Qwdotx0_, 12L, flat))
  m1 <- function(kx, kw) with(pg, vorlan::margvl1(xe, we, kx, kw, rho0_, Q0_, kappa, lam0_, Qx0_,
                                                  Qg0_, Qwdotx0_, 12L, 0L))
  xt1 <- function(kx) with(pt0, vorlan::vlsimxt1(xe, kx, 5, rho0_, Q0_, kappa, lam0_, Qx0_, Qg0_,
                                                 Qwdotx0_, 12L, 0L, lampriorm, bpriorm,
                                                 Omxpriorm, 0L, 25L))
  t1 <- function(w, kw) with(pt, vorlan::vlsimt1(xe, w, 2L, kw, 5, rho0_, Q0_, kappa, lam0_, Qx0_,
                                                 Qg0_, Qwdotx0_, 12L, 0L, lampriorm, bpriorm,
                                                 Omxpriorm, 0L, 25L))
  size <- "Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD"
  imax <- .Machine$integer.max
  cases <- list(
    # kx = NA: kx - 1 no longer overflows; the block split fails as before
    list(quote(vorlan::margvl0(x, NA, 0.25, 0L, 0L)),
         "Mat::submat(): indices out of bounds or incorrectly used"),
    list(quote(vorlan::makeOmega(diag(2), matrix(0, 1, 2), diag(1), imax, 1L)), size),
    list(quote(vorlan::makeOmega(diag(2), matrix(0, 1, 2), diag(1), imax, imax)), size),
    list(quote(vorlan::makeOmega(diag(2), matrix(0, 1, 2), diag(1), NA, 1L)), size),
    # a negative or NA period count is refused, not summed as no periods
    list(quote(vorlan::loglikt(x, c(0, 0), diag(2), w, matrix(c(0.5, -0.2), 1), diag(1), 5, 2L,
                               1L, -1L)), size),
    list(quote(vorlan::loglikt(x, c(0, 0), diag(2), w, matrix(c(0.5, -0.2), 1), diag(1), 5, 2L,
                               1L, NA)), size),
    # counts compared with the rows before a column of ones is formed
    list(quote(vorlan::loglikxt(x, c(0, 0), diag(2), 5, 2L, imax)),
         "subtraction: incompatible matrix dimensions: 60x2 and 2147483647x2"),
    list(quote(vorlan::makelamprior(x, 2L, 2L, imax, 4)),
         "matrix multiplication: incompatible matrix dimensions: 1x2147483647 and 60x2"),
    # formerly prior sets with rho0 = kx + kw + 6 for a negative kw
    list(quote(vorlan::makedataandpriorgtr(x[1:12, ], w[1:12, , drop = FALSE], 2L, -1L, 12L, 4)),
         size),
    list(quote(vorlan::makedataandpriortr(x[1:12, ], w[1:12, , drop = FALSE], 2L, NA, 12L, 4, 5)),
         size),
    list(quote(vorlan::sampletheprior(x, w, 2L, -1L, 5, 0.2)), size),
    # formerly log marginal likelihoods (5.2e10 for kx = NaN)
    list(quote(mx1(NaN)), "margvlx1(): kx = NA does not match the 2 columns of xdat"),
    list(quote(mx1(NA)), "margvlx1(): kx = NA does not match the 2 columns of xdat"),
    list(quote(mx1(-5L)), "margvlx1(): kx = -5 does not match the 2 columns of xdat"),
    list(quote(mx1(100L)), "margvlx1(): kx = 100 does not match the 2 columns of xdat"),
    list(quote(mx1(imax, 1L)), "margvlx1(): kx = 2147483647 does not match the 2 columns of xdat"),
    list(quote(m1(2L, 3L)), "margvl1(): kw = 3 does not match the 1 columns of wdat"),
    list(quote(m1(1L, 1L)), "margvl1(): kx = 1 does not match the 2 columns of xdat"),
    list(quote(xt1(0L)), "vlsimxt1(): kx = 0 does not match the 2 columns of xdat"),
    list(quote(t1(matrix(0, nrow(xe), 0), 0L)),
         "vlsimt1(): kw = 0: the model needs at least one column of wdat"),
    list(quote(vorlan::Vorlantmle(x, matrix(0, 60, 0), 2L, 0L, 5)),
         "Vorlantmle(): kw = 0: the model needs at least one column of wdat"),
    list(quote(vorlan::Vorlantmle(x, w, 2L, NA, 5)),
         "Vorlantmle(): kw = NA does not match the 1 columns of wdat"))
  for (cs in cases) {
    before <- seed_now()
    expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, label = deparse(cs[[1]]))
    expect_identical(seed_now(), before, label = deparse(cs[[1]]))
  }
  # with the count right, margvlx1 is the closed form of margvl0 on the same split
  expect_equal(mx1(2L)$logmarg, vorlan::margvl0(x, 2L, 0.2, 0L, 0L)$logmarg, tolerance = 1e-12)
})

test_that("empty blocks: no rows of weights, no periods of residuals", {
  # zero assets: an nd x 0 result, and the location draws are still taken
  lamd <- matrix(c(0.01, 0.02, 0, 0.01), 2)
  omxinvd <- rbind(c(400, 10, 300), c(500, 0, 450))
  set.seed(8)
  r <- vorlan::predictfacret(matrix(0, 0, 2), lamd, omxinvd, 0.001, 2L)
  after <- seed_now()
  expect_identical(dim(r), c(2L, 0L))
  set.seed(8)
  rnorm(4)
  expect_identical(after, seed_now())
  # the latent-precision rates of a residual matrix without rows
  m <- internal()
  set.seed(8)
  before <- seed_now()
  expect_length(m$t_f_tausim_x(matrix(0, 0, 2), diag(2), 5, 0L, 2L), 0)
  expect_identical(seed_now(), before)
})

test_that("a factor count beyond the data fails before the prior-draw stores are formed", {
  skip_if_not(file.exists("/proc/self/status"), "no /proc/self/status")
  peak_mb <- function() {
    l <- grep("^VmHWM:", readLines("/proc/self/status"), value = TRUE)
    as.numeric(gsub("[^0-9]", "", l)) / 1024
  }
  set.seed(13)
  x <- matrix(rnorm(120, 0.01, 0.05), 60)
  # kx = 400 would size stores of 2 x 400 + 80200 rows by 5000 draws (3.2 GB)
  calls <- list(quote(vorlan::makedataandpriortr(x[1:12, ], x[1:12, ], 400L, 0L, 12L, 4, 5)),
                quote(vorlan::sampletheprior0(x, 400L, 5, 0.2)),
                quote(vorlan::vlsimt0(x, 400L, 5, 0.2, 0L, 0L, 0L, 25L)))
  for (cl in calls) {
    writeLines("5", "/proc/self/clear_refs")  # resets the peak resident size
    before <- peak_mb()
    expect_error(eval(cl), "Mat::submat(): indices out of bounds or incorrectly used",
                 fixed = TRUE)
    expect_lt(peak_mb() - before, 200, label = deparse(cl))
  }
})

test_that("the memory checks see the process's address-space limit", {
  skip_on_os(c("windows", "mac"))
  # the address sanitizer reserves terabytes of address space: no R starts under ulimit -v
  skip_if(grepl("asan", Sys.getenv("LD_PRELOAD")), "under the address sanitizer")
  code <- paste0("m <- vorlan:::machine_memory(); cat(m, vorlan:::memory_words(m), '\\n'); ",
                 "r <- try(vorlan::fit_model(vorlan::factors[, c('MKT', 'SMB', 'HML')], ",
                 "x = 'MKT', draws = 2e7), silent = TRUE); cat(r)")
  rscript <- file.path(R.home("bin"), "Rscript")
  out <- system2("sh", c("-c", shQuote(sprintf("ulimit -v 3000000 && %s -e %s", rscript,
                                                shQuote(code)))), stdout = TRUE, stderr = TRUE)
  out <- paste(out, collapse = "\n")
  left <- as.numeric(sub(" .*", "", out))
  expect_true(left > 1e9 && left < 3072e6, label = out)
  expect_match(out, "address-space limit of this R process (ulimit -v) leaves", fixed = TRUE)
  # refused at once, naming the bound, where the whole machine's memory would let it start
  expect_match(out, "`draws` = 20000000 would need [0-9.]+ GB with the copies a fit makes, more than the [0-9.]+ GB that the address-space limit")
})
