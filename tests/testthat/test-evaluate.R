# The models through time: every date is the scan of its own window, the
# predictive densities are differences of log marginal likelihoods under one
# prior, the SDF loadings are the posterior means of b, and the results do not
# depend on the plan.

ev_data <- factors[1:260, c("date", "MKT", "SMB", "HML", "MOM")]
ev_ntr <- 26L  # round(260 * 0.1)
ev_mat <- as.matrix(ev_data[, -1])

# all 15 models of four factors from row 120 on: three chunks of dates
ev_all <- evaluate_models(ev_data, start = 120)

split_label_of <- function(cmp) vorlan:::split_label(cmp$x, cmp$w)

lookup <- function(ev, x) match(paste(x, collapse = " "), vapply(ev$models$x, paste, "", collapse = " "))

test_that("each date equals compare_models() on the training rows and the window of that date", {
  cases <- list(list(t = 260L, rows = 1:260), list(t = 150L, rows = 1:150),
                list(t = 181L, rows = 1:181))
  for (cs in cases) {
    cmp <- compare_models(ev_data[cs$rows, -1], trfrac = ev_ntr / length(cs$rows))
    expect_identical(attr(cmp, "ntr"), ev_ntr)
    d <- cs$t - 119L
    i <- match(split_label_of(cmp), ev_all$models$model)
    expect_equal(ev_all$logmarg[i, d], cmp$logmarg, tolerance = 1e-12, info = cs$t)
    p <- exp(ev_all$logmarg[, d] - ev_all$average$lognorm[d])
    expect_equal(p[i], cmp$prob, tolerance = 1e-10, info = cs$t)
  }
  # at the last date the expanding window is the comparison of all rows
  last <- compare_models(ev_data[, -1])
  expect_equal(ev_all$logmarg[match(split_label_of(last), ev_all$models$model), 141L],
               last$logmarg, tolerance = 1e-9)

  # a rolling window of 60 rows: the training rows and the last 60 rows
  roll <- evaluate_models(ev_data, start = 150, window = 60)
  for (t in c(150L, 200L, 260L)) {
    cmp <- compare_models(ev_data[c(1:ev_ntr, (t - 59L):t), -1], trfrac = ev_ntr / (ev_ntr + 60))
    i <- match(split_label_of(cmp), roll$models$model)
    expect_equal(roll$logmarg[i, t - 149L], cmp$logmarg, tolerance = 1e-12, info = t)
  }
})

test_that("a model list gives the rows of the same models among all splits", {
  models <- list(c("MKT", "HML"), c("MKT", "SMB", "HML", "MOM"), "SMB")
  ev <- evaluate_models(ev_data, models = models, start = 120)
  i <- vapply(models, lookup, 0L, ev = ev_all)
  expect_equal(ev$logmarg, ev_all$logmarg[i, ], tolerance = 1e-12)
  expect_equal(ev$lpd, ev_all$lpd[i, ], tolerance = 1e-9)
  expect_equal(ev$ret, ev_all$ret[i, ], tolerance = 1e-12)
})

test_that("the predictive density of month t + 1 is a difference of log marginal likelihoods under the prior of t", {
  est <- function(t) (ev_ntr + 1L):t
  for (t in c(120L, 179L, 180L, 259L)) {
    ratio <- (t - ev_ntr) / ev_ntr
    d <- t - 119L
    # x = MKT, HML; w = SMB, MOM
    ix <- c(1L, 3L); iw <- c(2L, 4L)
    p <- makedataandpriorgtr(ev_mat[1:ev_ntr, ix], ev_mat[1:ev_ntr, iw], 2L, 2L, ev_ntr, ratio)
    lm <- function(rows) margvl1(ev_mat[rows, ix], ev_mat[rows, iw], 2L, 2L, p$rho0_, p$Q0_,
                                 p$kappa, p$lam0_, p$Qx0_, p$Qg0_, p$Qwdotx0_, ev_ntr, 0L)$logmarg
    m <- lookup(ev_all, c("MKT", "HML"))
    expect_equal(ev_all$lpd[m, d], lm(c(est(t), t + 1L)) - lm(est(t)), tolerance = 1e-7,
                 info = t)
    # all four factors x
    p0 <- makedataandpriorgtr(ev_mat[1:ev_ntr, ], ev_mat[1:ev_ntr, ], 4L, 0L, ev_ntr, ratio)
    lm0 <- function(rows) margvlx1(ev_mat[rows, ], matrix(0, 0, 0), 4L, p0$rho0_, p0$Q0_,
                                   p0$kappa, p0$lam0_, p0$Qx0_, p0$Qg0_, p0$Qwdotx0_, ev_ntr,
                                   0L)$logmarg
    m0 <- lookup(ev_all, c("MKT", "SMB", "HML", "MOM"))
    expect_equal(ev_all$lpd[m0, d], lm0(c(est(t), t + 1L)) - lm0(est(t)), tolerance = 1e-7,
                 info = t)
  }
  expect_true(all(is.na(ev_all$lpd[, 141L])))
  # the model average weights the predictive densities by the probabilities of date t
  pr <- exp(sweep(ev_all$logmarg, 2L, ev_all$average$lognorm))
  avg <- log(colSums(pr[, -141L] * exp(ev_all$lpd[, -141L])))
  expect_equal(ev_all$average$lpd_next[-141L], avg, tolerance = 1e-10)
  # scores are the sums over the predicted months
  expect_equal(ev_all$models$score, rowSums(ev_all$lpd, na.rm = TRUE), tolerance = 1e-10)
  # factor probabilities are sums of model probabilities
  inx <- vapply(ev_all$models$x, function(x) "HML" %in% x, TRUE)
  expect_equal(ev_all$xprob[, "HML"], colSums(pr[inx, ]), tolerance = 1e-12)
})

test_that("the posterior mean SDF loadings are the mean of exact posterior draws", {
  # b at date t from the compiled routine ending there, all 15 models
  t <- 200L
  r <- vorlan:::evaluate_margvl(ev_mat, numeric(0), numeric(0), 1L, ev_ntr, 0L, 120L, t,
                                numeric(4), 0L, 121L, 0L)
  set.seed(3)
  cases <- list(list(x = c(1L, 3L), mask = 5L), list(x = 1:4, mask = 15L), list(x = 2L, mask = 2L))
  for (cs in cases) {
    iw <- setdiff(1:4, cs$x)
    f <- if (length(iw)) vlsimg(ev_mat[1:t, cs$x, drop = FALSE], ev_mat[1:t, iw, drop = FALSE],
                                length(cs$x), length(iw), ev_ntr / t, 0L, 0L, 20000L)
         else vlsimg0(ev_mat[1:t, ], 4L, ev_ntr / t, 0L, 0L, 20000L)
    b <- r$b_last[cs$x, cs$mask]
    se <- apply(f$bmold, 2, sd) / sqrt(nrow(f$bmold))
    expect_true(all(abs(colMeans(f$bmold) - b) < 4 * se), info = paste(cs$x, collapse = ","))
    expect_true(all(r$b_last[iw, cs$mask] == 0))
    # the SDF portfolio of month t + 1: weights b / sum |b|
    expect_equal(ev_all$ret[cs$mask, t - 119L], sum(b / sum(abs(b)) * ev_mat[t + 1L, cs$x]),
                 tolerance = 1e-10)
  }
  # the averaged loadings: probability-weighted, zero on w factors
  pr <- exp(r$logmarg[, ncol(r$logmarg)] - r$lognorm[length(r$lognorm)])
  expect_equal(ev_all$b_average[t - 119L, ], drop(r$b_last %*% pr), tolerance = 1e-10,
               ignore_attr = TRUE)
  # in sample: the weights of the last date over the out-of-sample months
  m <- lookup(ev_all, c("MKT", "HML"))
  rl <- vorlan:::evaluate_margvl(ev_mat, numeric(0), numeric(0), 1L, ev_ntr, 0L, 260L, 260L,
                                 numeric(4), 0L, 121L, 0L)
  w <- rl$b_last[, m] / sum(abs(rl$b_last[, m]))
  s <- drop(ev_mat[121:260, ] %*% w)
  expect_equal(ev_all$models$is_mean[m], mean(s), tolerance = 1e-10)
  expect_equal(ev_all$models$is_sd[m], sd(s), tolerance = 1e-10)
  o <- ev_all$ret[m, -141L]
  expect_equal(ev_all$models$oos_sharpe[m], sqrt(12) * mean(o) / sd(o), tolerance = 1e-10)
})

test_that("the model prior weights the probabilities and the top models are kept per date", {
  bb <- evaluate_models(ev_data, start = 120, model_prior = "beta-binomial")
  lp <- -lchoose(4, bb$models$kx)
  w <- exp(sweep(ev_all$logmarg + lp, 2L, apply(ev_all$logmarg + lp, 2L, max)))
  expect_equal(exp(sweep(bb$logmarg + lp, 2L, bb$average$lognorm)), sweep(w, 2L, colSums(w), "/"),
               tolerance = 1e-10)
  top <- evaluate_models(ev_data, start = 120, model_prior = "beta-binomial", top = 3)
  expect_null(top$logmarg)
  post <- bb$logmarg + lp
  for (d in c(1L, 61L, 141L)) {
    expect_identical(top$top$model[, d], order(post[, d], decreasing = TRUE)[1:3])
    expect_identical(top$top$lpd[, d], bb$lpd[top$top$model[, d], d])
  }
  expect_identical(top$models$score, bb$models$score)
  expect_identical(top$xprob, bb$xprob)
  d <- as.data.frame(top)
  expect_identical(nrow(d), 3L * 141L)
  expect_equal(sum(d$prob[d$row == 260]), sum(sort(summary(bb, n = 15)$models$prob_last,
                                                   decreasing = TRUE)[1:3]), tolerance = 1e-12)
})

test_that("the results do not depend on the plan", {
  roll <- evaluate_models(ev_data, start = 120, window = 80, top = 4)
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old))
  expect_identical(evaluate_models(ev_data, start = 120), ev_all)
  expect_identical(evaluate_models(ev_data, start = 120, window = 80, top = 4), roll)
  # few dates are cut into chunks of a few dates, which the workers share
  expect_identical(vorlan:::evaluation_chunk_dates(21L, 15, 0L), 2L)
  short <- evaluate_models(ev_data, start = 240)
  future::plan(future::sequential)
  expect_identical(evaluate_models(ev_data, start = 240), short)
})

test_that("chunks of dates: at most a minute's models, rolling windows fixed by the models", {
  cases <- rbind(c(ndates = 1201, nmod = 1024, window = 0, size = 60),
                 c(141, 15, 0, 9), c(17, 15, 0, 2), c(5, 15, 0, 1), c(2000, 2^20, 0, 4),
                 c(17, 15, 80, 60), c(500, 2^18, 80, 16))
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    expect_identical(vorlan:::evaluation_chunk_dates(as.integer(cs[1]), cs[2], as.integer(cs[3])),
                     as.integer(cs[4]), info = paste(cs, collapse = " "))
  }
})

test_that("work of more than a minute is announced before it starts, with its size and time", {
  words <- c("30 seconds", "1.5 minutes", "6 hours", "120 days", "950 years")
  expect_identical(vorlan:::duration_words(c(30, 90, 6 * 3600, 120 * 86400, 3e10)[1]), words[1])
  expect_identical(vapply(c(30, 90, 6 * 3600, 120 * 86400, 3e10), vorlan:::duration_words, ""),
                   words)
  set.seed(3)
  z <- matrix(0.005 + 0.04 * stats::rnorm(400 * 31), 400, 31,
              dimnames = list(NULL, sprintf("F%02d", 1:31)))
  # the pilot runs of both doors take a fraction of a second
  expect_message(vorlan:::announce_stream(z, 2^31 - 1, 1000L, numeric(31), 0.2, FALSE, 0L),
                 paste0("Scanning all 2147483647 splits of 31 factors: about [0-9.]+ (minutes|hours|days) ",
                        "on the 1 worker of the current plan.*search_models\\(\\)"))
  z20 <- z[, 1:20]
  expect_message(vorlan:::announce_evaluation(z20, NULL, TRUE, 2^20 - 1, 400L, 80L, 0L, 360L,
                                              numeric(20), FALSE),
                 "1048575 models over 400 dates: about [0-9.]+ (minutes|hours).*keeps the finished dates")
  # the Student-t pilot run leaves the session's stream where it was
  set.seed(4)
  seed <- .Random.seed
  expect_message(vorlan:::announce_student(ev_mat, list(1L, 1:4), ev_ntr, 0L, 120L, 5, 1000L,
                                           50000L),
                 "2 Student-t models over 141 dates \\(564 sampler runs\\): about [0-9.]+ (minutes|hours)")
  expect_identical(.Random.seed, seed)
  xs <- lapply(vorlan:::all_x_sets(colnames(ev_mat)), match, table = colnames(ev_mat))
  tasks <- vorlan:::scan_tasks(length(xs), c(4, 8))
  expect_message(vorlan:::announce_student_scan(ev_mat, xs, tasks, seq_len(30), 0.1, FALSE,
                                                1000L, 1000000L),
                 "30 simulated Student-t models: about [0-9.]+ minutes.*`checkpoint` folder")
  expect_identical(.Random.seed, seed)
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old))
  expect_message(vorlan:::announce_work("Work", 600, "Advice."),
                 "Work: about 5 minutes on the 2 workers of the current plan. Advice.", fixed = TRUE)
  expect_silent(vorlan:::announce_work("Work", 100, "Advice."))
  expect_no_message(evaluate_models(ev_data, start = 120))
})

test_that("bad input stops with a message naming the argument", {
  shuffled <- ev_data
  shuffled$date[10:11] <- shuffled$date[11:10]
  cases <- list(
    list(args = list(start = 20), msg = "`start` \\(row 20, 1965-02-01\\) is inside the training sample \\(the first 26 rows"),
    list(args = list(start = as.Date("1964-06-01")), msg = "`start` .* is inside the training sample"),
    list(args = list(start = 29), msg = "`start` \\(row 29.*leaves 3 estimation rows.*4 factors need more than 4"),
    list(args = list(start = 400), msg = "`start` must be NULL, one Date or one row number from 1 to 260"),
    list(args = list(start = 260), msg = "`start` \\(row 260, 1985-02-01\\) is the last row of `data`.*at most row 259, 1985-01-01"),
    list(args = list(start = 260, models = list("MKT"), family = "t"), msg = "`start` \\(row 260.* is the last row of `data`"),
    list(args = list(start = 120, models = list("MKT"), family = "t", draws = 1e9), msg = "`draws` = 1000000000 would need"),
    list(args = list(start = as.Date("2030-01-01")), msg = "`start` \\(2030-01-01\\) is after the last date"),
    list(args = list(start = 120, window = 4), msg = "`window` must be NULL .* greater than the 4 factors"),
    list(args = list(start = 120, window = 100), msg = "`window` \\(100 rows\\) is longer than the 94 estimation rows"),
    list(args = list(start = 120, top = 0), msg = "`top` must be NULL"),
    list(args = list(start = 120, model_prior = "flat"), msg = "`model_prior` must be one of"),
    list(args = list(start = 120, trfrac = 1.2), msg = "`trfrac` must be a single number"),
    list(data = shuffled, args = list(start = 120), msg = "dates of the rows of `data` must be strictly increasing"),
    list(data = ev_mat, args = list(start = as.Date("1990-01-01")), msg = "`start` is a Date but the rows of `data` have no dates"))
  for (cs in cases) {
    data <- if (is.null(cs$data)) ev_data else cs$data
    expect_error(do.call(evaluate_models, c(list(data), cs$args)), cs$msg, info = cs$msg)
  }
  # all splits are counted before their list is made: refused at once
  wide <- matrix(stats::rnorm(300 * 25), 300, 25, dimnames = list(NULL, paste0("f", 1:25)))
  took <- system.time(expect_error(evaluate_models(wide, top = 3),
    "All splits of 25 factors are 33554431 models, more than the 1048576 an evaluation keeps: give a list in `models`"))
  expect_lt(took[["elapsed"]], 1)
  expect_error(evaluate_models(wide[, 1:18], start = 200),
               "262143 models over 101 dates are too many series to keep: give `top`")
  expect_error(summary(ev_all, benchmark = c("MKT", "RMW")), "not columns of `data`: RMW")
  one <- evaluate_models(ev_data, models = list("MKT", c("MKT", "HML")), start = 120)
  expect_error(summary(one, benchmark = "HML"), "`benchmark` \\(x = \\{HML\\}\\) is not one of the evaluated models")
  expect_error(plot(ev_all, type = "bars"), "`type` must be one of")
  top <- evaluate_models(ev_data, start = 120, top = 2)
  expect_error(plot(top, type = "score"), "needs every model's series: evaluate with `top = NULL`")
})

test_that("summary, print, as.data.frame and plot describe the evaluation", {
  s <- summary(ev_all, n = 3, benchmark = c("MKT", "SMB", "HML"))
  expect_identical(nrow(s$models), 5L)  # three top models, the benchmark, the average
  expect_identical(s$models$model[5], "(model average)")
  expect_equal(s$models$score_diff[4], 0)
  expect_equal(s$models$prob_last[1:3], sort(exp(ev_all$logmarg[, 141] - ev_all$average$lognorm[141]),
                                             decreasing = TRUE)[1:3])
  expect_equal(s$factors$prob_last, unname(ev_all$xprob[141, ]))
  expect_output(print(ev_all), "Dates: 1973-06-01 to 1985-02-01 \\(141 evaluation months, 140 predicted\\)")
  expect_output(print(s), "vs_bench")
  d <- as.data.frame(ev_all)
  expect_s3_class(d$date, "Date")
  expect_identical(nrow(d), 15L * 141L)
  expect_equal(tapply(d$prob, d$row, sum), rep(1, 141), ignore_attr = TRUE, tolerance = 1e-12)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  y <- plot(ev_all, type = "score", n = 2, benchmark = c("MKT", "SMB", "HML"))
  b <- lookup(ev_all, c("MKT", "SMB", "HML"))
  top1 <- order(ev_all$logmarg[, 141], decreasing = TRUE)[1]
  expect_equal(y[, 1], cumsum(ev_all$lpd[top1, -141] - ev_all$lpd[b, -141]), ignore_attr = TRUE)
  y <- plot(ev_all, type = "returns", n = 1)
  expect_equal(y[140, 2], prod(1 + ev_all$average$ret_next[-141]), ignore_attr = TRUE)
  expect_identical(dim(plot(ev_all, type = "factors")), c(141L, 4L))
  expect_identical(dim(plot(ev_all, type = "models", n = 3)), c(141L, 3L))
})
