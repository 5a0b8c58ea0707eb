# Student-t models through time: each (model, date) pair is the sampler on the
# window of the date from its own substream, the predictive densities approach
# the Gaussian ones for large nu, and the result does not depend on the plan.

evt_data <- factors[1:200, c("date", "MKT", "HML", "MOM")]
evt_mat <- as.matrix(evt_data[, -1])
evt_models <- list(c("MKT", "HML"), c("MKT", "HML", "MOM"))  # 20 training rows

# the substream of (model m, date index d) among nm models
task_stream <- function(seed_of_session, ntasks, i) {
  set.seed(seed_of_session)
  vorlan:::substreams(vorlan:::lecuyer_seed(), ntasks)[[i]]
}
with_stream <- function(s, code) {
  force(s)
  old <- RNGkind()
  on.exit(RNGkind(old[1], old[2], old[3]))
  RNGkind("L'Ecuyer-CMRG")
  assign(".Random.seed", s, envir = globalenv())
  code
}

test_that("each (model, date) pair is the Student-t sampler on the window of the date", {
  set.seed(4)
  ev <- evaluate_models(evt_data, models = evt_models, start = 198, family = "t", nu = 5,
                        burnin = 50, draws = 100)
  # task 3: model 1 at row 199; task 6: model 2 at row 200
  r1 <- with_stream(task_stream(4, 6, 3),
                    vlsimt(evt_mat[1:199, 1:2], evt_mat[1:199, 3, drop = FALSE], 2L, 1L, 5,
                           20 / 199, 0L, 0L, 50L, 100L))
  expect_equal(ev$logmarg[1, 2], r1$logmarg, tolerance = 1e-12)
  expect_equal(ev$margnse[1, 2], r1$margnse, tolerance = 1e-12)
  # the SDF portfolio of the posterior-mean loadings (the mean of the draws of b,
  # `bmold` of the full-data sampler)
  # held over the next month
  b1 <- colMeans(r1$bmold)
  expect_equal(ev$ret[1, 2], sum(b1 / sum(abs(b1)) * evt_mat[200, 1:2]), tolerance = 1e-12)
  r4 <- with_stream(task_stream(4, 6, 4), vlsimt0(evt_mat[1:199, ], 3L, 5, 20 / 199, 0L, 0L,
                                                  50L, 100L))
  pr <- exp(ev$logmarg[, 2] - ev$average$lognorm[2])
  bavg <- pr[1] * c(b1, 0) + pr[2] * colMeans(r4$bmold)
  expect_equal(ev$b_average[2, ], bavg, tolerance = 1e-10, ignore_attr = TRUE)
  expect_equal(ev$average$ret_next[2], sum(bavg / sum(abs(bavg)) * evt_mat[200, ]),
               tolerance = 1e-10)
  expect_true(all(is.na(ev$ret[, 3])) && is.na(ev$average$ret_next[3]))
  r2 <- with_stream(task_stream(4, 6, 6), vlsimt0(evt_mat, 3L, 5, 20 / 200, 0L, 0L, 50L, 100L))
  expect_equal(ev$logmarg[2, 3], r2$logmarg, tolerance = 1e-12)
  expect_true(all(is.na(ev$lpd[, 3])))
  expect_true(all(ev$lpd_nse[, 1:2] > 0))
  # a rolling window: the training rows and the last 150 rows
  set.seed(4)
  roll <- evaluate_models(evt_data, models = evt_models, start = 199, window = 150,
                          family = "t", nu = 5, burnin = 50, draws = 100)
  rows <- c(1:20, 50:199)
  r3 <- with_stream(task_stream(4, 4, 1),
                    vlsimt(evt_mat[rows, 1:2], evt_mat[rows, 3, drop = FALSE], 2L, 1L, 5,
                           20 / 170, 0L, 0L, 50L, 100L))
  expect_equal(roll$logmarg[1, 1], r3$logmarg, tolerance = 1e-12)
  d <- as.data.frame(ev)
  expect_identical(names(d), c("date", "row", "model", "kx", "logmarg", "margnse", "prob",
                               "lpd_next", "lpd_nse", "ret_next"))
  expect_equal(tapply(d$prob, d$row, sum), rep(1, 3), ignore_attr = TRUE)
})

test_that("for large nu the simulated predictive densities are the Gaussian ones", {
  set.seed(6)
  ev <- evaluate_models(evt_data, models = evt_models, start = 196, family = "t", nu = 1e4,
                        burnin = 50, draws = 300)
  eg <- evaluate_models(evt_data, models = evt_models, start = 196)
  expect_lt(max(abs(ev$lpd - eg$lpd), na.rm = TRUE), 0.003)
  expect_lt(max(abs(ev$average$lpd_next - eg$average$lpd_next), na.rm = TRUE), 0.003)
})

test_that("the Student-t evaluation does not depend on the plan", {
  set.seed(9)
  ref <- evaluate_models(evt_data, models = evt_models, start = 198, family = "t", nu = 5,
                         burnin = 20, draws = 40)
  after <- .Random.seed
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old))
  set.seed(9)
  expect_identical(evaluate_models(evt_data, models = evt_models, start = 198, family = "t",
                                   nu = 5, burnin = 20, draws = 40), ref)
  expect_identical(.Random.seed, after)
})

test_that("Student-t arguments are checked", {
  run <- function(...) evaluate_models(evt_data, start = 198, family = "t", ...)
  expect_error(run(), "`models` must list the models for `family = \"t\"`")
  expect_error(run(models = evt_models, top = 1), "`top` applies to the Gaussian family only")
  expect_error(run(models = evt_models, diagprior = TRUE), "`diagprior = TRUE` is not available")
  expect_error(run(models = evt_models, nu = 2), "`nu` must be a single number greater than 2")
  expect_error(run(models = evt_models, draws = 10), "`draws` must be a single whole number from 21")
  expect_error(evaluate_models(evt_data, family = "skew"), "`family` must be one of")
  set.seed(1)
  ev <- run(models = list("MKT"), burnin = 10, draws = 30)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  y <- plot(ev, type = "returns", n = 1)
  expect_equal(y[2, 2], prod(1 + ev$average$ret_next[1:2]), ignore_attr = TRUE)
  expect_output(print(ev), "Student-t with nu = 5, simulated: burnin = 10, draws = 30")
})

test_that("a window in which a model cannot be estimated is refused before any draw", {
  # SMB constant (or a multiple of MKT) in rows 25-80: the windows of the
  # first dates of an expanding evaluation from row 54 lie inside that span
  D <- factors[1:240, c("date", "MKT", "SMB", "HML")]
  flat <- D
  flat$SMB[25:80] <- 0.01
  tied <- D
  tied$SMB[25:80] <- 0.5 * tied$MKT[25:80]
  run <- function(data, models, ...)
    evaluate_models(data, models = models, family = "t", burnin = 10, draws = 30, ...)
  seed <- .Random.seed
  for (fam in c("t", "gaussian"))
    expect_error(evaluate_models(flat, models = list("MKT", c("MKT", "SMB")), family = fam,
                                 burnin = 10, draws = 30),
                 paste0("The factor SMB does not vary in the estimation rows 25 to 54 of the ",
                        "evaluation date row 54, 1967-12-01.*later `start` or a longer `window`"))
  expect_error(run(tied, list(c("MKT", "SMB"))),
               "x = \\{MKT, SMB\\} cannot be estimated in the estimation rows 25 to 54.*SMB is a combination")
  # a w factor explained exactly by the x factors leaves no residual
  expect_error(run(tied, list("MKT")),
               "x = \\{MKT\\} cannot be estimated in the estimation rows 25 to 54.*SMB is a combination")
  expect_identical(.Random.seed, seed)
  # a rolling window is checked at every date: SMB constant in rows 150-200
  # fills the window of row 179 (the expanding windows all see it vary)
  late <- D
  late$SMB[150:200] <- 0.01
  expect_error(run(late, list(c("MKT", "SMB")), start = 100, window = 30),
               "estimation rows 150 to 179 of the evaluation date row 179")
  set.seed(1)
  ok <- run(flat, list(c("MKT", "SMB")), start = 230, window = 40)
  expect_true(all(is.finite(ok$logmarg)))
})
