# Ctrl-C (SIGINT, in a forked child R) into evaluate_models() under the
# sequential plan returns the finished dates, with the values of an
# uninterrupted run on those dates and a warning naming the `start` of the rest.

# Runs `expr` in a forked child and sends it SIGINT `after` seconds after it
# started. Returns the value and the warnings of the child (or its error).
interrupted_evaluation <- function(expr, after, limit = 60) {
  started <- tempfile()
  ex <- substitute(expr)
  env <- parent.frame()
  job <- parallel::mcparallel({
    warned <- character(0)
    file.create(started)
    value <- tryCatch(withCallingHandlers(eval(ex, env), warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    }), interrupt = function(e) "not caught", error = function(e) conditionMessage(e))
    list(value = value, warned = warned)
  }, silent = TRUE)
  for (i in 1:400) if (file.exists(started)) break else Sys.sleep(0.025)
  Sys.sleep(after)
  tools::pskill(job$pid, tools::SIGINT)
  out <- parallel::mccollect(job, wait = FALSE, timeout = limit)
  if (is.null(out)) {
    tools::pskill(job$pid, tools::SIGKILL)
    parallel::mccollect(job, wait = TRUE)
    return(list(value = "no answer"))
  }
  out[[1]]
}

test_that("an interrupted evaluation returns its finished dates and how to continue", {
  skip_on_os("windows")
  set.seed(5)
  k <- 12L
  z <- noise_months(1500, k, "1900-01-01", "F%02d")
  future::plan(future::sequential)
  # all 4095 splits over 1201 dates: a fraction of a second per chunk of 60 dates
  out <- interrupted_evaluation(evaluate_models(z, start = 300L, top = 3L), after = 2)
  ev <- out$value
  expect_s3_class(ev, "vorlan_evaluation")
  nd <- length(ev$rows)
  expect_true(nd > 0L && nd < 1201L && nd %% 60L == 0L, label = sprintf("%d dates", nd))
  end <- 299L + nd
  expect_identical(ev$rows, 300:end)
  expect_identical(ev$settings$end, end)
  expect_length(out$warned, 1L)
  expect_match(out$warned, sprintf("interrupted: the result holds the %d finished dates, %s to %s",
                                   nd, format(z$date[300]), format(z$date[end])), fixed = TRUE)
  expect_match(out$warned, sprintf("`start = as.Date(\"%s\")`", format(z$date[end + 1L])),
               fixed = TRUE)
  # an uninterrupted run on the rows up to the next month (the same 150 training
  # rows) has these dates and one more
  upto <- function(n, start) evaluate_models(z[seq_len(n), ], trfrac = 150 / n, start = start,
                                             top = 3L)
  full <- upto(end + 1L, 300L)
  expect_identical(ev$average, full$average[seq_len(nd), ], ignore_attr = "row.names")
  expect_identical(ev$xprob, full$xprob[seq_len(nd), ])
  expect_identical(ev$top$logmarg, full$top$logmarg[, seq_len(nd)])
  # the score of the last date of `full` is that of a month without a next one;
  # totals are sums of chunk sums, and `full` has other (shorter) chunks
  expect_equal(ev$models$score, full$models$score, tolerance = 1e-13)
  expect_true(all(is.na(ev$performance[c("is_mean", "is_sd", "is_sharpe")])))
  expect_output(print(ev), sprintf("\\(%d evaluation months, %d predicted\\)", nd, nd))
  # the rest, from the `start` the warning names
  rest <- upto(end + 61L, z$date[end + 1L])
  ref <- upto(end + 61L, 300L)
  expect_identical(rest$xprob, ref$xprob[nd + seq_len(61L), ])
})

test_that("an interrupted Student-t evaluation keeps the finished dates and their draws", {
  skip_on_os("windows")
  future::plan(future::sequential)
  d <- factors[1:200, c("date", "MKT", "HML", "CMA")]
  models <- list("MKT", c("MKT", "HML"))
  run <- function(n) {
    set.seed(11)
    evaluate_models(d[seq_len(n), ], models = models, family = "t", burnin = 0, draws = 100,
                    trfrac = 20 / n, start = 120L)
  }
  # 81 dates of about a quarter second each
  out <- interrupted_evaluation(run(200L), after = 2)
  ev <- out$value
  expect_s3_class(ev, "vorlan_evaluation")
  nd <- length(ev$rows)
  expect_true(nd > 0L && nd < 81L, label = sprintf("%d dates", nd))
  end <- 119L + nd
  expect_match(out$warned, sprintf("the result holds the %d finished dates", nd), fixed = TRUE)
  expect_match(out$warned, sprintf("`start = as.Date(\"%s\")`", format(d$date[end + 1L])),
               fixed = TRUE)
  # the substreams of the first tasks are those of any longer run of the same seed
  full <- run(end + 1L)
  for (nm in c("logmarg", "lpd", "margnse", "lpd_nse", "ret"))
    expect_identical(ev[[nm]], full[[nm]][, seq_len(nd), drop = FALSE], label = nm)
  expect_identical(ev$xprob, full$xprob[seq_len(nd), ])
  expect_identical(ev$b_average, full$b_average[seq_len(nd), ])
  expect_true(all(is.na(ev$models$is_mean)))
})
