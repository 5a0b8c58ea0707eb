# Data that no model can describe (constant, dependent or absurdly scaled
# factors, stores beyond the machine) are refused by every door with a message
# naming the factor or the argument, before any work; a constant w factor,
# which the regression without intercept explains, stays a valid model.

dc_data <- function() factors[1:240, c("MKT", "SMB", "HML", "MOM")]

test_that("a factor without variation as an x factor, or under the training prior, is refused", {
  D <- dc_data()
  Dc <- D; Dc$SMB <- 0.01                  # constant in every row
  De <- D; De$SMB[25:240] <- 0.01          # constant in the estimation rows only
  Dz <- D; Dz$MKT <- 0                     # an x block of one factor without variance
  tr <- "The factor SMB does not vary in the training rows 1 to 24, from which the prior is built"
  est <- "The factor SMB does not vary in the estimation rows 25 to 240: as an x factor"
  cases <- list(
    list(quote(compare_models(Dc)), tr),
    list(quote(compare_models(Dc, models = list(c("MKT", "HML")))), tr),
    list(quote(fit_model(Dc, x = c("MKT", "SMB"))), tr),
    list(quote(fit_model(Dc, x = "MKT", family = "t", draws = 50)), tr),
    list(quote(compare_models(Dz, models = list("HML"))),
         "The factor MKT does not vary in the training rows 1 to 24"),
    list(quote(fit_model(Dc, x = c("MKT", "SMB"), prior = "flat")),
         "The factor SMB does not vary in the training rows 1 to 24: as an x factor"),
    list(quote(fit_model(De, x = c("MKT", "SMB"), prior = "flat")), est),
    list(quote(compare_models(De)),
         paste(est, ".*Drop it from `data`, or give `models` that keep it a w factor")),
    list(quote(compare_models(De, models = list("MKT", c("SMB", "HML")))),
         paste(est, ".*Give `models` that keep it a w factor")),
    list(quote(compare_models(De, models = list("SMB"), family = "t", nu = 5)), est),
    list(quote(fit_model(De, x = c("SMB", "MKT"))), paste(est, ".*Drop it from the x factors")))
  for (cs in cases) {
    set.seed(1)
    before <- seed_now()
    expect_error(eval(cs[[1]]), cs[[2]], label = deparse(cs[[1]]))
    expect_identical(seed_now(), before, label = deparse(cs[[1]]))
  }
  # the shared check on its own: the first constant x factor is named
  Z <- as.matrix(De)
  expect_silent(vorlan:::check_x_variation(Z, 24L, c(1L, 3L)))
  expect_error(vorlan:::check_x_variation(Z, 24L, c(3L, 2L, 1L)), "The factor SMB")
  expect_silent(vorlan:::check_x_variation(Z + 1e-12 * seq_len(240), 24L, 2L))
  # at the edge of the tolerance, where the gap of two values can decide: the
  # largest return is the near-constant factor's own
  Zt <- Z * 1e-3
  for (cs in list(list(4e-11, TRUE), list(6e-11, FALSE))) {
    Zt[, "SMB"] <- 0.01 * (1 + cs[[1]] * rep(c(1, -1), 120))
    if (cs[[2]]) expect_error(vorlan:::check_x_variation(Zt, 24L, 2L),
                              "The factor SMB does not vary in the training rows")
    else expect_silent(vorlan:::check_x_variation(Zt, 24L, 2L))
  }
})

test_that("a constant w factor is a valid model with the closed-form log marginal likelihood", {
  D <- dc_data()
  trfrac <- 0.1; ntr <- 24L; kx <- 2L; kw <- 2L
  x <- c("MKT", "HML"); w <- c("SMB", "MOM")
  # constant in every row, flat prior: the evidence of the kernel priors
  Dc <- D; Dc$SMB <- 0.01
  f <- fit_model(Dc, x = x, prior = "flat", draws = 10)
  X <- as.matrix(Dc[, x]); W <- as.matrix(Dc[, w])
  xest <- X[-(1:ntr), ]; west <- W[-(1:ntr), ]
  ev <- ev_x(xest, colMeans(X[1:ntr, ]), f$results[[1]]$kappa, S0 = NULL,
             v = nrow(xest) - kw) + ev_w(west, xest, NULL)
  expect_equal(f$logmarg, ev, tolerance = 1e-8)
  # constant in the estimation rows, training prior: the conjugate evidence,
  # in compare_models() and in fit_model()
  De <- D; De$SMB[25:240] <- 0.01
  X <- as.matrix(De[, x]); W <- as.matrix(De[, w])
  xest <- X[-(1:ntr), ]; west <- W[-(1:ntr), ]
  Q0 <- 5 * cov(cbind(X, W)[1:ntr, ])
  Qx0 <- Q0[1:2, 1:2]; Qg0 <- Q0[3:4, 1:2]
  kappa <- margvl(X, W, kx, kw, trfrac, 0L, 0L)$kappa
  ev <- ev_x(xest, colMeans(X[1:ntr, ]), kappa, kx + kw + 6 - kw, Qx0) +
    ev_w(west, xest, Qx0, Qg0, kx + kw + 6, Q0[3:4, 3:4] - Qg0 %*% solve(Qx0, t(Qg0)))
  cmp <- compare_models(De, models = list(x, "MKT"))
  expect_equal(cmp$logmarg[vapply(cmp$x, identical, NA, x)], ev, tolerance = 1e-8)
  expect_equal(fit_model(De, x = x, draws = 10)$logmarg, ev, tolerance = 1e-8)
})

test_that("dependent factors get one message in fit_model() and compare_models()", {
  D <- dc_data()
  D2 <- D; D2$MOM <- D2$MKT + D2$HML
  msg <- "The factors of `data` are linearly dependent (MOM: a combination of the others"
  # MOM as a w factor that the x factors explain exactly was a finite logmarg
  cases <- list(quote(fit_model(D2, x = c("MKT", "HML"))),
                quote(fit_model(D2, x = c("MKT", "HML"), prior = "flat")),
                quote(fit_model(D2, x = c("MKT", "HML", "MOM"))),
                quote(fit_model(D2, x = c("MKT", "HML", "MOM"), diagprior = TRUE)),
                quote(fit_model(D2, x = "MKT", family = "t", draws = 50)),
                quote(compare_models(D2)))
  for (cl in cases) expect_error(eval(cl), msg, fixed = TRUE, label = deparse(cl))
  # a w factor the x factors explain only with an intercept is a valid model
  D3 <- D; D3$MOM <- D3$MKT + D3$HML + 0.01
  expect_true(is.finite(fit_model(D3, x = c("MKT", "HML"), prior = "flat", draws = 10)$logmarg))
  # returns whose squares overflow or vanish: refused before any work
  for (s in c(1e200, 1e-200))
    for (cl in list(quote(fit_model(D * s, x = c("MKT", "HML"))), quote(compare_models(D * s))))
      expect_error(suppressWarnings(eval(cl)),
                   "The returns of .* are of order .*: their squares overflow")
  # one column tiny after a first row of 0, among returns of a sane size
  Zs <- as.matrix(D)
  Zs[, "HML"] <- c(0, rep(1e-200, nrow(Zs) - 1))
  expect_error(vorlan:::check_scale(Zs), "The returns of HML are of order 1e-200")
})

test_that("percent returns get the same warning from every door", {
  D <- dc_data() * 100
  pct <- "standard deviations above 0.5 per period: they look like percent"
  expect_warning(compare_models(D), pct)
  expect_warning(compare_models(D, models = list("MKT")), pct)
  expect_warning(fit_model(D, x = "MKT", draws = 10), pct)
  expect_silent(compare_models(D / 100, models = list("MKT")))
  # a column just above 0.5 is named and one just below is not, among
  # decimal returns (the bound by the range of all returns decides nothing here)
  set.seed(4)
  v <- rnorm(40)
  v <- (v - mean(v)) / stats::sd(v)
  M <- cbind(A = rnorm(40, 0, 0.02), B = v * 0.5 * (1 + 1e-9), C = v * 0.5 * (1 - 1e-9))
  expect_true(stats::sd(M[, "B"]) > 0.5 && stats::sd(M[, "C"]) < 0.5)
  expect_warning(vorlan:::check_units(M), "The returns of B have standard deviations")
  expect_silent(vorlan:::check_units(M[, c("A", "C")]))
})

test_that("draw stores beyond the machine are refused before any work, naming the count", {
  D <- dc_data()
  set.seed(2)
  before <- seed_now()
  t0 <- proc.time()[["elapsed"]]
  expect_error(fit_model(D, x = 1:2, draws = .Machine$integer.max),
               "`draws` = 2147483647 would need .*: give `draws` at most [0-9]+")
  expect_error(fit_model(D, x = 1:2, family = "t", draws = 2e9, chains = 2),
               "`draws` = 2000000000 \\(times 2 chains\\) would need")
  expect_error(compare_models(D[, 1:3], family = "t", draws = 2e9, burnin = 0),
               "`draws` = 2000000000 would need .*: give `draws` at most [0-9]+")
  expect_lt(proc.time()[["elapsed"]] - t0, 2)
  expect_identical(seed_now(), before)
  # the largest count named is the largest accepted (2000 x factors: two
  # stores of nvech(2000) = 2001000 values per draw)
  check <- vorlan:::check_draw_store
  for (cs in list(list(2000, 0, 1, "gaussian"), list(3, 2, 8, "t"), list(1, 1, 1, "t"))) {
    err <- tryCatch(check(cs[[1]], cs[[2]], 3e9, cs[[3]], cs[[4]]), error = conditionMessage)
    most <- as.numeric(sub(".*give `draws` at most ([0-9]+).*", "\\1", err))
    expect_silent(check(cs[[1]], cs[[2]], most, cs[[3]], cs[[4]]))
    expect_error(check(cs[[1]], cs[[2]], most + 1, cs[[3]], cs[[4]]), "give `draws` at most")
  }
  # 5000 factors: not even the Student-t first pass fits
  expect_error(check(5000, 0, 21, 1, "t"), "fit a model with fewer factors")
})

test_that("all splits beyond what the engines hold are refused before any work, naming the limit", {
  set.seed(3)
  Z <- matrix(rnorm(700 * 64, 0.005, 0.04), 700)
  t0 <- proc.time()[["elapsed"]]
  expect_error(compare_models(Z),
               "All splits of 64 factors cannot be scanned: the masks of the scan hold at most 53 factors")
  expect_error(vorlan:::gaussian_scan(Z[, 1:31], NULL, 0.1),
               "All splits of 31 factors are .* models: scan at most 30 factors whole, or give the models in `xsets`")
  expect_lt(proc.time()[["elapsed"]] - t0, 2)
  expect_length(compare_models(Z, models = list(1:3, 4:64))$logmarg, 2L)
})

test_that("print() of a comparison takes n as head() does", {
  cmp <- compare_models(dc_data())
  lines <- function(n) capture.output(print(cmp, n = n))
  rows_of <- function(out) sum(grepl("^[0-9]+ ", out))
  expect_identical(rows_of(lines(3)), 3L)
  expect_identical(rows_of(lines(-3)), 12L)
  expect_true(any(grepl("and 3 more models", lines(-3))))
  expect_identical(rows_of(lines(-20)), 0L)
  expect_identical(rows_of(lines(Inf)), 15L)
  expect_identical(rows_of(lines(0)), 0L)
  for (bad in list(1.5, NA, "3", 1:2))
    expect_error(print(cmp, n = bad), "`n` must be a single whole number of rows")
})
