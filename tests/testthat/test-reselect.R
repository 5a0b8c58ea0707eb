# Re-selection through time: every date is the selection of the rows up to
# it, nothing later enters a result dated earlier, the searched dates agree
# with the scanned ones within their MCSE, the Sharpe ratio tests are their
# formulas, and the result does not depend on the plan.

rs_data <- factors[1:300, c("date", "MKT", "SMB", "HML", "MOM")]
rs_mat <- as.matrix(rs_data[, -1])
rs_ntr <- 30L  # round(300 * 0.1)
rs_bench <- list(CAPM = "MKT", FF3 = c("MKT", "SMB", "HML"))
# dates 150, 200, 250 and 300 (the last row: a selection without months)
rs_scan <- reselect_models(rs_data, start = 150, every = 50, benchmarks = rs_bench)

test_that("a scanned date is the evaluation of all splits on the rows up to it", {
  expect_identical(rs_scan$reselections$row, c(150L, 200L, 250L, 300L))
  expect_identical(rs_scan$reselections$months, c(50L, 50L, 50L, 0L))
  expect_identical(rs_scan$months$row, 151:300)
  ends <- c(200L, 250L, 300L, 300L)
  # the last date has no month after it: the evaluation of its row and the one before
  evaluation_of <- function(j, models = NULL) {
    if (j == 4L) {
      ev <- evaluate_models(rs_data, models = models, start = 299)
      return(list(xprob = ev$xprob[2, , drop = FALSE], b_average = ev$b_average[2, , drop = FALSE]))
    }
    e <- ends[j]
    evaluate_models(rs_data[seq_len(e), ], models = models, trfrac = rs_ntr / e,
                    start = rs_scan$reselections$row[j])
  }
  for (j in 1:4) {
    t <- rs_scan$reselections$row[j]
    e <- ends[j]
    # the model average of date t over the months to the next date
    ev <- evaluation_of(j)
    expect_equal(rs_scan$xprob[j, ], ev$xprob[1, ], tolerance = 1e-12, info = t)
    expect_equal(rs_scan$loadings[j, , "average"], ev$b_average[1, ], tolerance = 1e-12,
                 info = t)
    m <- rs_scan$months$reselection == j
    if (any(m))
      expect_equal(rs_scan$lpd[m, "average"], ev$average$lpd_next[seq_len(e - t)],
                   tolerance = 1e-12, info = t)
    # the factor probabilities are sums of compare_models() probabilities
    cmp <- compare_models(rs_data[seq_len(t), -1], trfrac = rs_ntr / t)
    inx <- vapply(colnames(rs_mat), function(f)
      sum(cmp$prob[vapply(cmp$x, function(x) f %in% x, TRUE)]), 0)
    expect_equal(rs_scan$xprob[j, ], inx, tolerance = 1e-9, info = t)
    expect_identical(rs_scan$top_models[[j]]$x[[1]], cmp$x[[1]])
    expect_equal(rs_scan$top_models[[j]]$prob, cmp$prob[1:5], tolerance = 1e-9)
    # the top model and the benchmarks: their own loadings and densities
    for (p in c("top", names(rs_bench))) {
      x <- if (p == "top") cmp$x[[1]] else rs_bench[[p]]
      one <- evaluation_of(j, list(x))
      expect_equal(rs_scan$loadings[j, , p], one$b_average[1, ], tolerance = 1e-12,
                   info = paste(t, p))
      if (any(m))
        expect_equal(rs_scan$lpd[m, p], one$lpd[1, seq_len(e - t)], tolerance = 1e-12)
    }
  }
  # the returns: weights b / sum|b| of the last date before the month, held
  for (s in c(151L, 200L, 201L, 277L, 300L)) {
    j <- max(which(rs_scan$reselections$row < s))
    for (p in dimnames(rs_scan$loadings)[[3]]) {
      b <- rs_scan$loadings[j, , p]
      expect_equal(rs_scan$returns[rs_scan$months$row == s, p],
                   sum(b / sum(abs(b)) * rs_mat[s, ]), tolerance = 1e-14, ignore_attr = TRUE,
                   info = paste(s, p))
    }
  }
  expect_true(all(rs_scan$loadings[, c("SMB", "HML", "MOM"), "CAPM"] == 0))
})

test_that("a searched date agrees with the scan within its MCSE", {
  set.seed(21)
  rs <- reselect_models(rs_data, start = 150, every = 50, benchmarks = rs_bench,
                        select = "search", steps = 20000, chains = 2, draws = 4000)
  expect_identical(rs$reselections$method, rep("search", 4))
  expect_identical(rs$reselections$draws, rep(4000L, 4))
  # the scan's top model is visited, and the benchmarks are the same models
  expect_identical(rs$reselections$top, rs_scan$reselections$top)
  expect_equal(rs$loadings[, , c("top", "CAPM", "FF3")], rs_scan$loadings[, , c("top", "CAPM", "FF3")],
               tolerance = 1e-12)
  z <- (rs$xprob - rs_scan$xprob) / pmax(rs$xprob_mcse, 1e-3)
  expect_lt(max(abs(z)), 4.5)
  zb <- (rs$loadings[, , "average"] - rs_scan$loadings[, , "average"]) /
    pmax(rs$loadings_mcse, 1e-3 * abs(rs_scan$loadings[, , "average"]))
  expect_lt(max(abs(zb)), 4.5)
  expect_true(all(rs$loadings_mcse > 0 & rs$xprob_mcse >= 0))
  # the posterior mean number of x factors is the sum of the factor probabilities
  expect_equal(rs$reselections$size, rowSums(rs$xprob), tolerance = 1e-12)
  # the reweighted draws predict as the exact average does
  expect_lt(max(abs(rs$lpd[, "average"] - rs_scan$lpd[, "average"])), 0.02)
  expect_equal(rs$returns[, "CAPM"], rs_scan$returns[, "CAPM"], tolerance = 1e-12)
})

test_that("changing the returns after a month leaves every result dated up to it unchanged", {
  d <- factors[1:320, c("date", "MKT", "SMB", "HML", "RMW", "MOM")]
  m <- 205L  # inside the months held after the date of row 190
  d2 <- d
  set.seed(4)
  d2[(m + 1L):320, -1] <- d2[(m + 1L):320, -1] * 1.7 + 0.01 * rnorm(115 * 5)
  for (sel in c("scan", "search")) {
    run <- function(data) {
      set.seed(8)
      reselect_models(data, start = 150, every = 40, benchmarks = rs_bench, select = sel,
                      steps = 3000, chains = 2, draws = 500)
    }
    a <- run(d)
    b <- run(d2)
    expect_identical(a$reselections$row, c(150L, 190L, 230L, 270L, 310L))
    old <- a$reselections$row <= m
    expect_identical(a$reselections[old, ], b$reselections[old, ])
    for (nm in c("xprob", "xprob_mcse", "loadings_mcse"))
      expect_identical(a[[nm]][old, ], b[[nm]][old, ], info = paste(sel, nm))
    expect_identical(a$loadings[old, , ], b$loadings[old, , ])
    expect_identical(a$top_models[old], b$top_models[old])
    mo <- a$months$row <= m
    expect_identical(a$months[mo, ], b$months[mo, ])
    expect_identical(a$returns[mo, ], b$returns[mo, ], info = sel)
    expect_identical(a$lpd[mo, ], b$lpd[mo, ], info = sel)
    # and the later months did change
    expect_false(isTRUE(all.equal(a$returns[!mo, ], b$returns[!mo, ])))
    expect_false(isTRUE(all.equal(a$lpd[!mo, ], b$lpd[!mo, ])))
  }
})

# The delta-method covariance of the moments of two series, written out term
# by term: series i has mean m_i, sd s_i (divisor n - 1) and second moment
# g_i = s_i^2 + m_i^2; the Sharpe ratio's gradient in (mean, second moment)
# is found by central differences.
sharpe_gradient <- function(m, g, h = 1e-7) {
  f <- function(m, g) m / sqrt(g - m^2)
  c(dm = (f(m + h, g) - f(m - h, g)) / (2 * h), dg = (f(m, g + h) - f(m, g - h)) / (2 * h))
}
moment_cov <- function(u, v, lag) {
  n <- length(u)
  u <- u - mean(u)
  v <- v - mean(v)
  gam <- function(l) sum(u[(l + 1):n] * v[1:(n - l)]) / n + sum(v[(l + 1):n] * u[1:(n - l)]) / n
  acc <- sum(u * v) / n
  for (l in seq_len(lag)) acc <- acc + (1 - l / (lag + 1)) * gam(l)
  acc / n
}
sharpe_diff_by_hand <- function(r1, r2, lag, per_year = 12) {
  gr <- function(r) sharpe_gradient(mean(r), sd(r)^2 + mean(r)^2)
  g1 <- gr(r1)
  g2 <- -gr(r2)
  s <- list(r1, r1^2, r2, r2^2)
  w <- c(g1[["dm"]], g1[["dg"]], g2[["dm"]], g2[["dg"]])
  v <- 0
  for (i in 1:4) for (j in 1:4) v <- v + w[i] * w[j] * moment_cov(s[[i]], s[[j]], lag)
  se1 <- sqrt(g1[["dm"]]^2 * moment_cov(r1, r1, lag) + g1[["dg"]]^2 * moment_cov(r1^2, r1^2, lag) +
                2 * g1[["dm"]] * g1[["dg"]] * moment_cov(r1, r1^2, lag))
  d <- sqrt(per_year) * (mean(r1) / sd(r1) - mean(r2) / sd(r2))
  list(sharpe1 = sqrt(per_year) * mean(r1) / sd(r1), se1 = sqrt(per_year) * se1,
       diff = d, se = sqrt(per_year * v), z = d / sqrt(per_year * v))
}

test_that("the Sharpe ratios, their standard errors and the difference tests are their formulas", {
  R <- rs_scan$returns
  for (cs in list(list(se = "iid", lag = NULL, L = 0L), list(se = "hac", lag = 3L, L = 3L),
                  list(se = "hac", lag = NULL, L = floor(4 * (150 / 100)^(2 / 9))))) {
    s <- summary(rs_scan, se = cs$se, lag = cs$lag)
    expect_identical(s$lag, as.integer(cs$L))
    p <- s$portfolios
    expect_equal(p$sharpe, sqrt(12) * colMeans(R) / apply(R, 2, sd), ignore_attr = TRUE)
    expect_equal(p$score, colSums(rs_scan$lpd), ignore_attr = TRUE)
    for (i in seq_len(nrow(s$tests))) {
      tt <- s$tests[i, ]
      h <- sharpe_diff_by_hand(R[, tt$portfolio], R[, tt$benchmark], cs$L)
      expect_equal(tt$sharpe_diff, h$diff, tolerance = 1e-12)
      expect_equal(tt$se, h$se, tolerance = 1e-6, info = paste(cs$se, i))
      expect_equal(tt$z, h$z, tolerance = 1e-6)
      expect_equal(tt$p_value, 2 * pnorm(-abs(h$z)), tolerance = 1e-6)
      expect_equal(p$sharpe_se[p$portfolio == tt$portfolio], h$se1, tolerance = 1e-6)
    }
  }
  expect_setequal(paste(s$tests$portfolio, s$tests$benchmark),
                  c("average CAPM", "average FF3", "top CAPM", "top FF3", "average top"))
})

test_that("the iid test of two Sharpe ratios has unit variance under equal ratios", {
  set.seed(33)
  n <- 240
  L <- chol(matrix(c(1, 0.6, 0.6, 1), 2))
  z <- vapply(1:400, function(i) {
    r <- matrix(rnorm(2 * n), n) %*% L
    r <- sweep(sweep(r, 2, c(0.04, 0.02), "*"), 2, c(0.006, 0.003), "+")  # both SR 0.15
    colnames(r) <- c("a", "b")
    sc <- vorlan:::sharpe_covariance(r, "iid")
    unname((sc$sharpe[1] - sc$sharpe[2]) / sqrt(sum(sc$cov * c(1, -1, -1, 1))))
  }, 0)
  expect_lt(abs(mean(z)), 0.2)
  expect_gt(sd(z), 0.85)
  expect_lt(sd(z), 1.15)
})

test_that("a re-selection does not depend on the plan, and a checkpoint resumes it", {
  run <- function(...) {
    set.seed(77)
    reselect_models(rs_data, start = 150, every = 50, select = "search", steps = 2000,
                    chains = 2, benchmarks = "MKT", ...)
  }
  future::plan(future::sequential)
  a <- run()
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  b <- run()
  expect_identical(a, b)
  dir <- file.path(tempfile("reselect-ck-"))
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  c1 <- run(checkpoint = dir)
  expect_identical(c1, a)
  expect_setequal(list.files(dir), c("manifest.rds", sprintf("date-%05d.rds", 1:4)))
  # a lost date is run again on its own substream, the others are read
  unlink(file.path(dir, "date-00003.rds"))
  future::plan(future::sequential)
  expect_message(c2 <- run(checkpoint = dir), "3 of 4 dates done, 1 to run")
  expect_identical(c2, a)
  # another run cannot resume from that folder
  expect_error(reselect_models(rs_data, start = 150, every = 25, select = "search",
                               steps = 2000, chains = 2, checkpoint = dir),
               "other reselection; it cannot be resumed")
  # the session's generator moves by the one draw of the seed
  set.seed(5)
  invisible(reselect_models(rs_data, start = 250, every = 50, select = "search", steps = 500,
                            chains = 1))
  after <- runif(1)
  set.seed(5)
  invisible(sample.int(.Machine$integer.max, 1L))
  expect_identical(after, runif(1))
})

test_that("Ctrl-C keeps the finished dates, and their checkpoint resumes the run", {
  skip_on_os("windows")
  set.seed(9)
  k <- 14L
  z <- noise_months(700, k, "1950-01-01", "F%d")
  dir <- tempfile("reselect-int-")
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  run <- function(checkpoint = NULL) {
    set.seed(3)
    # 51 dates of about 0.08 s each
    reselect_models(z, start = 200, every = 10, select = "search", steps = 50000, chains = 1,
                    draws = 50, checkpoint = checkpoint)
  }
  future::plan(future::sequential)
  started <- tempfile()
  job <- parallel::mcparallel({
    file.create(started)
    warned <- character(0)
    value <- tryCatch(withCallingHandlers(run(dir), warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    }), interrupt = function(e) "not caught", error = function(e) conditionMessage(e))
    list(value = value, warned = warned)
  }, silent = TRUE)
  for (i in 1:400) if (file.exists(started)) break else Sys.sleep(0.025)
  Sys.sleep(2)
  tools::pskill(job$pid, tools::SIGINT)
  out <- parallel::mccollect(job, wait = FALSE, timeout = 60)[[1]]
  re <- out$value
  expect_s3_class(re, "vorlan_reselection")
  nd <- nrow(re$reselections)
  expect_true(nd >= 1L && nd < 51L, label = sprintf("%d dates", nd))
  expect_true(re$settings$interrupted)
  expect_length(out$warned, 1L)
  expect_match(out$warned, sprintf("interrupted: the result holds the %d finished dates", nd),
               fixed = TRUE)
  expect_match(out$warned, "same `checkpoint`", fixed = TRUE)
  # resumed from the checkpoint: the run that was not interrupted
  full <- run()
  expect_message(resumed <- run(dir), "Resuming from the checkpoint")
  expect_identical(resumed, full)
  expect_identical(re$loadings, full$loadings[seq_len(nd), , , drop = FALSE])
  expect_identical(re$returns, full$returns[seq_len(10L * nd), , drop = FALSE])
})

test_that("arguments are checked with messages that name them and the fix", {
  wide <- data.frame(matrix(0.005 + 0.04 * rnorm(200 * 21), 200, 21))
  cases <- list(
    list(list(every = 0), "`every` must be a whole number of rows"),
    list(list(every = 2.5), "`every` must be a whole number of rows"),
    list(list(select = "all"), "`select` must be one of"),
    list(list(nu = 5), "`nu` is for the Student-t re-selection: set family = \"t\""),
    list(list(benchmarks = list("FOO")), "`benchmarks\\[\\[1\\]\\]` names factors that are not"),
    list(list(benchmarks = list(top = "MKT")), "neither \"average\" nor \"top\".*rename"),
    list(list(benchmarks = 3), "`benchmarks` must be NULL, the x factors of one model"),
    list(list(draws = 0), "`draws` must be a single whole number"),
    list(list(steps = 0), "`steps` must be a single whole number"),
    list(list(chains = 0), "`chains` must be a single whole number from 1 to 1000"),
    list(list(steps = 100, burnin = 100), "`burnin` \\(100\\) must be smaller than `steps`"),
    list(list(start = 20), "`start` \\(row 20, [0-9-]+\\) is inside the training sample"),
    list(list(start = 300), "`start` \\(row 300, [0-9-]+\\) is the last row"),
    list(list(checkpoint = 1), "`checkpoint` must be NULL or the path of a folder"))
  for (cs in cases)
    expect_error(do.call(reselect_models, c(list(rs_data), cs[[1]])), cs[[2]], info = cs[[2]])
  expect_error(reselect_models(wide, trfrac = 0.3, start = 100, select = "scan"),
               "at most 20 factors are scanned whole: use `select = \"search\"`")
  expect_error(summary(rs_scan, se = "white"), "`se` must be one of")
  expect_error(summary(rs_scan, lag = -1), "`lag` must be NULL")
  expect_error(plot(rs_scan, type = "models"), "`type` must be one of")
  expect_error(as.data.frame(rs_scan, what = "all"), "`what` must be one of")
})

test_that("the methods print, plot and tabulate a re-selection", {
  expect_output(print(rs_scan), "Re-selection dates: 4, ")
  s <- summary(rs_scan)
  expect_output(print(s), "Differences of Sharpe ratios")
  expect_output(print(s), "all 15 splits scanned at every date")
  f <- as.data.frame(rs_scan)
  expect_identical(nrow(f), 4L * 4L)
  expect_identical(f$b_average[f$row == 200], unname(rs_scan$loadings[2, , "average"]))
  expect_identical(names(f), c("date", "row", "factor", "prob", "prob_mcse", "b_average_mcse",
                               "b_average", "b_top", "b_CAPM", "b_FF3"))
  mo <- as.data.frame(rs_scan, what = "months")
  expect_identical(nrow(mo), 150L)
  expect_identical(mo$reselection_date[mo$row == 201], rs_data$date[200])
  expect_identical(nrow(as.data.frame(rs_scan, what = "models")), 20L)
  expect_identical(as.data.frame(rs_scan, what = "dates"), rs_scan$reselections)
  pdf(NULL)
  on.exit(dev.off())
  y <- plot(rs_scan)
  expect_equal(y[150, ], apply(1 + rs_scan$returns, 2, prod))
  h <- plot(rs_scan, type = "factors")
  expect_identical(dim(h), c(4L, 4L))
  # scaled for the plot to 10% a year: the same Sharpe ratios
  v <- plot(rs_scan, volatility = 0.1)
  r <- rbind(v[1, ] - 1, v[-1, ] / v[-150, ] - 1)
  expect_equal(apply(r, 2, sd) * sqrt(12), rep(0.1, 4), ignore_attr = TRUE)
  expect_equal(colMeans(r) / apply(r, 2, sd), colMeans(rs_scan$returns) / apply(rs_scan$returns, 2, sd))
  expect_error(plot(rs_scan, volatility = -1), "`volatility` must be NULL")
})

test_that("returns in percent are warned about once, not at every date", {
  pct <- rs_data
  pct[, -1] <- pct[, -1] * 100
  set.seed(1)
  w <- character(0)
  withCallingHandlers(
    reselect_models(pct, start = 150, every = 50, select = "search", steps = 300, chains = 1),
    warning = function(c) {
      w <<- c(w, conditionMessage(c))
      invokeRestart("muffleWarning")
    })
  expect_length(w, 1L)
  expect_match(w, "look like percent")
})
