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
