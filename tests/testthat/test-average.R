# Model averaging: draw counts proportional to the weights, the mixture's mean
# loadings those of the closed form, one substream per model.

avg_data <- factors[, c("date", "MKT", "SMB", "HML", "MOM")]
avg_ntr <- 65L
# trfrac = ntr / nobs: the comparison's kappa ratio is then nest / ntr, that
# of the closed-form loadings of the through-time routine at the last date
avg_cmp <- compare_models(avg_data[, -1], trfrac = avg_ntr / nrow(avg_data))

test_that("the mixture has draw counts proportional to the weights and the closed-form mean loadings", {
  expect_identical(vorlan:::largest_remainders(c(0.5, 0.3, 0.2), 7), c(4L, 2L, 1L))
  expect_identical(vorlan:::largest_remainders(c(0.999, 0.001), 10), c(10L, 0L))
  set.seed(5)
  w <- cbind(mkt = c(MKT = 1, SMB = 0, HML = 0, MOM = 0), hedge = c(0.5, -0.5, 0.5, 0.5))
  rownames(w) <- c("MKT", "SMB", "HML", "MOM")
  avg <- average_models(avg_cmp, avg_data, n = 2, draws = 20000, weights = w)
  p <- avg_cmp$prob[1:2] / sum(avg_cmp$prob[1:2])
  expect_equal(avg$models$weight, p)
  expect_identical(avg$models$draws, vorlan:::largest_remainders(p, 20000))
  expect_identical(tabulate(avg$model, 2), avg$models$draws)
  # closed-form posterior means of b at the last date, all 15 models
  Z <- as.matrix(avg_data[, -1])
  r <- vorlan:::evaluate_margvl(Z, numeric(0), numeric(0), 1L, avg_ntr, 0L, nrow(Z), nrow(Z),
                                numeric(4), 0L, nrow(Z), 0L)
  mask <- vapply(avg_cmp$x[1:2], function(x) sum(2^(match(x, colnames(Z)) - 1)), 0)
  bbar <- drop(r$b_last[, mask] %*% p)
  se <- apply(avg$b, 2, sd) / sqrt(nrow(avg$b))
  expect_true(all(abs(colMeans(avg$b) - bbar) < 4 * se + 1e-12))
  # w factors of a model have zero loadings in its draws
  for (i in 1:2) {
    wf <- setdiff(colnames(Z), avg_cmp$x[[i]])
    expect_true(all(avg$b[avg$model == i, wf] == 0))
  }
  # the Sharpe ratio is sqrt(lam' b) per draw; portfolios are the weighted factor draws
  expect_true(all(avg$sharpe > 0))
  expect_equal(avg$predictive[, c("mkt", "hedge")], avg$predictive[, 1:4] %*% w,
               ignore_attr = TRUE)
  s <- summary(avg)
  expect_equal(unname(s$b[, "prob_nonzero"]),
               vapply(colnames(Z), function(f) sum(p[vapply(avg_cmp$x[1:2], function(x) f %in% x, TRUE)]), 0),
               ignore_attr = TRUE)
  expect_output(print(avg), "Model average of the top 2 Gaussian models: 20000 draws")
})

test_that("the draws are reproducible from the seed and do not depend on the plan", {
  set.seed(11)
  ref <- average_models(avg_cmp, avg_data, n = 3, draws = 300)
  after <- .Random.seed
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old))
  set.seed(11)
  expect_identical(average_models(avg_cmp, avg_data, n = 3, draws = 300), ref)
  expect_identical(.Random.seed, after)
  # without `data`, the comparison's own data
  set.seed(11)
  expect_identical(average_models(avg_cmp, n = 3, draws = 300)$b, ref$b)
  future::plan(future::sequential)
  set.seed(12)
  expect_false(identical(average_models(avg_cmp, avg_data, n = 3, draws = 300)$b, ref$b))
})

test_that("bad input to average_models() stops with a message naming the argument", {
  expect_error(average_models(list(), avg_data), "`comparison` must be a result of compare_models")
  expect_error(average_models(avg_cmp, avg_data[1:100, ]), "`data` must be the data of the comparison")
  # another sample of the same shape would mix this sample's weights with its posteriors
  later <- avg_data
  later$MOM <- rev(later$MOM)
  expect_error(average_models(avg_cmp, later), "`data` has the rows and factors of the comparison but other returns")
  expect_error(average_models(avg_cmp, avg_data, n = 0), "`n` must be a whole number")
  expect_error(average_models(avg_cmp, avg_data, draws = 1), "`draws` must be a single whole number")
  expect_error(average_models(avg_cmp, avg_data, weights = matrix(1, 3, 1)), "`weights` has 3 rows")
  set.seed(2)
  tc <- compare_models(factors[1:120, c("MKT", "HML")], family = "t", nu = 5, burnin = 10, draws = 30)
  expect_error(average_models(tc, factors[1:120, c("MKT", "HML")]), "must be a Gaussian comparison")
})

test_that("the average of a search gives every factor its x probability of a nonzero loading", {
  set.seed(21)
  s <- search_models(avg_data[, -1], steps = 3000, chains = 2, trfrac = avg_ntr / nrow(avg_data))
  set.seed(22)
  a <- average_models(s, avg_data, draws = 400)
  expect_equal(a$prob_nonzero, stats::setNames(s$factors$prob_x, s$settings$factors),
               tolerance = 1e-12)
  expect_identical(summary(a)$b[, "prob_nonzero"], a$prob_nonzero)
  # the draws: each model's share of them, and zero loadings on its w factors
  m <- s$models
  visited <- m$visits > 0
  expect_equal(sum(a$models$weight), 1)
  expect_setequal(a$models$model, vorlan:::search_labels(s, which(visited)[seq_len(nrow(a$models))]))
  expect_true(all(abs(a$models$draws - 400 * a$models$weight) < 1))
  for (i in seq_len(nrow(a$models))) {
    wf <- setdiff(s$settings$factors, a$models$x[[i]])
    expect_true(all(a$b[a$model == i, wf] == 0))
  }
  # by the renormalised probabilities: the visited models' x probabilities
  set.seed(22)
  p <- average_models(s, avg_data, draws = 400, by = "probability", n = 3)
  top <- m$prob[1:3] / sum(m$prob[1:3])
  expect_equal(p$models$weight[order(-p$models$weight)], sort(top[top * 400 >= 1], TRUE))
  set.seed(23)
  pall <- average_models(s, avg_data, draws = 400, by = "probability")
  expect_equal(pall$prob_nonzero, stats::setNames(s$factors$prob_x_visited, s$settings$factors),
               tolerance = 1e-12)
  # the mass held, stated; the search's data only
  expect_equal(a$mass$estimate, s$mass$estimate * sum(m$prob[visited]))
  out <- capture.output(print(a))
  expect_lte(max(nchar(out[1:3])), 80L)
  head <- paste(out[1:3], collapse = " ")
  expect_match(head, "Model average of [0-9]+ models of a search, weighted by visit frequency: 400 draws")
  expect_match(head, "The averaged models hold about (1|0\\.9[0-9]*) of the posterior mass +\\(MCSE")
  expect_error(average_models(s), "`data` is needed")
  later <- avg_data
  later$MOM <- rev(later$MOM)
  expect_error(average_models(s, later), "other returns")
  expect_error(average_models(s, avg_data, by = "weight"), "`by` must be one of")
  expect_error(average_models(s, avg_data, n = 0), "`n` must be NULL")
  expect_error(average_models(s, avg_data, nu = 5), "average_models\\(\\) does not use `nu`")
})

test_that("a search of a million models averages: its weights summed in double still pass", {
  # the README's search: every one of about 10^6 visited models holds MKT, so
  # MKT's probability of a nonzero loading is the double sum of a million
  # weights, a few 1e-12 above 1
  set.seed(31)
  s <- search_models(factor_zoo[, -1], steps = 250000, chains = 4, trfrac = 0.2)
  expect_gt(nrow(s$models), 9e5)
  set.seed(32)
  a <- average_models(s, factor_zoo, draws = 10)
  expect_equal(a$prob_nonzero, stats::setNames(s$factors$prob_x, s$settings$factors),
               tolerance = 1e-10)
  # the validator still refuses probabilities that are not ones
  for (bad in list(NA, 1.01, -0.01, 1 + 2e-8)) {
    b <- a
    b$prob_nonzero[2] <- bad
    expect_error(vorlan:::validate_vorlan_average(b), "probability of a nonzero loading")
  }
})

test_that("systematic resampling gives each model its share of the draws, floor or one more", {
  set.seed(3)
  w <- stats::rexp(50)
  w <- w / sum(w)
  for (u in c(1e-9, 0.3, 0.999999)) {
    n <- vorlan:::systematic_counts(w, 37, u)
    expect_identical(sum(n), 37L)
    expect_true(all(n >= floor(37 * w) & n <= floor(37 * w) + 1))
  }
  # in expectation over u, the share itself
  us <- (seq_len(2000) - 0.5) / 2000
  mean_n <- rowMeans(vapply(us, function(u) vorlan:::systematic_counts(w, 37, u), numeric(50)))
  expect_equal(mean_n, 37 * w, tolerance = 1e-3)
})

test_that("an average states its mass, and has as.data.frame() and plot()", {
  set.seed(13)
  a <- average_models(avg_cmp, avg_data, n = 3, draws = 300)
  expect_equal(a$mass$estimate, sum(avg_cmp$prob[1:3]))
  expect_output(print(a), sprintf("The averaged models hold %s of the posterior mass of all splits",
                                  signif(sum(avg_cmp$prob[1:3]), 3)), fixed = TRUE)
  d <- as.data.frame(a)
  expect_identical(nrow(d), 300L)
  expect_identical(d$model, a$models$model[a$model])
  expect_identical(unname(as.matrix(d[paste0("b[", colnames(a$b), "]")])), unname(a$b))
  expect_identical(d$sharpe, a$sharpe)
  expect_identical(unname(as.matrix(d[paste0("pred[", colnames(a$predictive), "]")])),
                   unname(a$predictive))
  f <- tempfile(fileext = ".png")
  grDevices::png(f, 1200, 500)
  expect_s3_class(plot(a), "summary.vorlan_average")
  grDevices::dev.off()
  expect_gt(file.size(f), 1000)
  unlink(f)
  expect_error(plot(a, type = "x"), "plot\\(\\) does not use `type`")
})

test_that("update() reruns the stored call of an average and of a search", {
  set.seed(14)
  a <- average_models(avg_cmp, avg_data, n = 2, draws = 100)
  set.seed(15)
  a2 <- update(a, draws = 50)
  set.seed(15)
  expect_identical(a2, average_models(avg_cmp, avg_data, n = 2, draws = 50))
  set.seed(16)
  s <- search_models(avg_data[, -1], steps = 500, chains = 1)
  set.seed(17)
  s2 <- update(s, steps = 300)
  set.seed(17)
  expect_identical(s2, search_models(avg_data[, -1], steps = 300, chains = 1))
  expect_identical(s2$settings$steps, 300L)
})
