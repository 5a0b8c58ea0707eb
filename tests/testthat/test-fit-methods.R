# Methods of fitted models, on Gaussian and Student-t fits, joint and x only.

test_that("print shows the model, the rows, the log marginal likelihood and the Sharpe ratio", {
  for (nm in fit_names) {
    fit <- fit_case(nm)
    out <- capture.output(res <- print(fit))
    expect_identical(res, fit)
    expect_match(out, sprintf("x = \\{%s\\}", paste(fit$x, collapse = ", ")), all = FALSE)
    expect_match(out, "Rows: 150 in all: 30 training \\(1990-01-01 to 1992-06-01\\)", all = FALSE)
    expect_match(out, sprintf("Log marginal likelihood: %.3f %s", fit$logmarg,
                              if (fit$family == "t") sprintf("\\(NSE %.3f\\)", fit$margnse)
                              else "\\(exact\\)"), all = FALSE)
    expect_match(paste(out, collapse = " "),
                 "Maximum Sharpe ratio of the x factors: .* per period +\\(monthly +data\\)",
                 all = FALSE)
    expect_match(out, "annualised \\(x sqrt\\(12\\)\\)", all = FALSE)
    for (f in fit$x) expect_match(out, paste0("^", f, " "), all = FALSE)
  }
})

test_that("summary has every variable with its quantiles and, for Student-t, diagnostics", {
  for (nm in fit_names) {
    fit <- fit_case(nm)
    s <- summary(fit, probs = c(0.05, 0.5, 0.95))
    tab <- s$table
    D <- as.matrix(fit)
    expect_identical(rownames(tab), c(colnames(D), "SR", "SR_annual"))
    expect_equal(tab[colnames(D), "mean"], unname(colMeans(D)))
    expect_equal(tab[colnames(D), "sd"], unname(apply(D, 2, sd)))
    expect_equal(tab[colnames(D), "95%"], unname(apply(D, 2, quantile, 0.95)))
    diag_cols <- c("ess_bulk", "ess_tail", "mcse_mean", "rhat")
    if (fit$family == "gaussian") {
      expect_identical(s$diagnostics, "none")
      expect_false(any(diag_cols %in% names(tab)))
    } else if (requireNamespace("posterior", quietly = TRUE)) {
      expect_identical(s$diagnostics, "posterior")
      arr <- posterior::as_draws_array(fit)
      v <- "lam[A]"
      expect_equal(tab[v, "ess_bulk"], posterior::ess_bulk(posterior::extract_variable_matrix(arr, v)))
      expect_identical("rhat" %in% names(tab), fit$settings$chains > 1)
      expect_true(all(tab$ess_bulk > 0 & tab$ess_tail > 0 & tab$mcse_mean > 0))
    }
    out <- capture.output(print(s))
    expect_match(out, "^SR_annual", all = FALSE)
    expect_match(out, "maximum Sharpe ratio of the x factors", all = FALSE)
  }
  expect_error(summary(fit_case("g_x"), probs = 2), "`probs` must be probabilities")
  # one quantile, and the averages' summaries alike
  fit <- fit_case("g_x")
  one <- summary(fit, probs = 0.5)$table
  expect_identical(names(one), c("mean", "sd", "50%"))
  expect_equal(one[colnames(as.matrix(fit)), "50%"], unname(apply(as.matrix(fit), 2, median)))
  expect_identical(colnames(vorlan:::draw_summary(cbind(a = 1:4), 0.25)), c("mean", "sd", "25%"))
})

test_that("coef gives the posterior means as named vectors and matrices", {
  for (nm in fit_names) {
    fit <- fit_case(nm)
    cf <- coef(fit)
    m <- colMeans(as.matrix(fit))
    xn <- fit$x; wn <- fit$w
    expect_named(cf, c("lam", "Omx", "b", if (length(wn)) c("Gamma", "Omwdotx")))
    expect_identical(names(cf$lam), xn)
    expect_equal(cf$lam, setNames(m[sprintf("lam[%s]", xn)], xn))
    expect_equal(cf$b, setNames(m[sprintf("b[%s]", xn)], xn))
    expect_identical(dimnames(cf$Omx), list(xn, xn))
    expect_identical(cf$Omx, t(cf$Omx))
    expect_equal(cf$Omx[xn[1], xn[length(xn)]], m[[sprintf("Omx[%s,%s]", xn[1], xn[length(xn)])]])
    if (length(wn)) {
      expect_identical(dimnames(cf$Gamma), list(xn, wn))
      expect_equal(cf$Gamma[xn[1], wn[length(wn)]],
                   m[[sprintf("Gamma[%s,%s]", xn[1], wn[length(wn)])]])
      expect_identical(dimnames(cf$Omwdotx), list(wn, wn))
    }
  }
})

test_that("the draws convert to matrices, data frames and posterior objects", {
  for (nm in fit_names) {
    fit <- fit_case(nm)
    D <- as.matrix(fit)
    n <- fit$settings$draws; ch <- fit$settings$chains
    expect_identical(dim(D), c(n * ch, ncol(D)))
    df <- as.data.frame(fit)
    expect_identical(names(df), c(".chain", ".iteration", ".draw", colnames(D)))
    expect_identical(df$.chain, rep(seq_len(ch), each = n))
    expect_identical(df$.iteration, rep(seq_len(n), ch))
    expect_identical(unname(as.matrix(df[-(1:3)])), unname(D))
    skip_if_not_installed("posterior")
    for (f in list(posterior::as_draws_df, posterior::as_draws_matrix,
                   posterior::as_draws_array, posterior::as_draws)) {
      p <- f(fit)
      expect_true(posterior::is_draws(p))
      expect_identical(posterior::variables(p), colnames(D))
      expect_identical(posterior::nchains(p), ch)
      expect_identical(posterior::ndraws(p), n * ch)
      v <- colnames(D)[ncol(D)]
      expect_identical(as.vector(posterior::extract_variable_matrix(p, v)), unname(D[, v]))
    }
  }
})

test_that("predictive draws have the factors, the portfolios and the posterior moments", {
  for (nm in fit_names) {
    fit <- fit_case(nm)
    fac <- c(fit$x, fit$w)
    k <- length(fac)
    W <- cbind(equal = rep(1 / k, k), first = c(1, rep(0, k - 1)))
    rownames(W) <- fac
    set.seed(9)
    p <- predict(fit, weights = W[rev(fac), , drop = FALSE])   # rows matched by name
    expect_s3_class(p, "vorlan_prediction")
    expect_identical(colnames(p$draws), c(fac, "equal", "first"))
    expect_identical(nrow(p$draws), nrow(as.matrix(fit)))
    expect_equal(p$draws[, c("equal", "first")], p$draws[, fac, drop = FALSE] %*% W,
                 ignore_attr = TRUE)
    expect_identical(colnames(p$summary), c("mean", "sd", "2.5%", "50%", "97.5%"))
    expect_output(print(p), "Predictive draws of next period's returns")
    set.seed(9)
    expect_identical(predict(fit, weights = `rownames<-`(W, NULL))$draws, p$draws)
  }
  # Gaussian: y = lam + z with z ~ N(0, Omx) per draw, and w = Gamma' x + e
  fit <- fit_case("g_joint")
  D <- as.matrix(fit)
  set.seed(10)
  y <- predict(fit)$draws
  expect_close_means(y[, c("A", "B")], colMeans(D[, c("lam[A]", "lam[B]")]), "predictive mean")
  vA <- mean(D[, "Omx[A,A]"]) + var(D[, "lam[A]"])
  expect_lt(abs(var(y[, "A"]) / vA - 1), 0.1)
  ew <- y[, c("C", "D")] - cbind(rowSums(y[, c("A", "B")] * D[, c("Gamma[A,C]", "Gamma[B,C]")]),
                                 rowSums(y[, c("A", "B")] * D[, c("Gamma[A,D]", "Gamma[B,D]")]))
  expect_close_means(ew, c(0, 0), "regression noise mean")
  expect_lt(abs(var(ew[, 2]) / mean(D[, "Omwdotx[D,D]"]) - 1), 0.1)
  expect_lt(abs(cov(ew)[1, 2] / mean(D[, "Omwdotx[C,D]"]) - 1), 0.25)
  # Student-t: the x draws are scale mixtures with nu = 5, heavier tailed
  # than the Gaussian with the same covariance
  set.seed(11)
  yt <- predict(fit_case("t_x"))$draws
  expect_gt(mean(abs(scale(yt[, "A"]))^4), 3.5)
})

test_that("predict rejects weights that do not fit the model", {
  fit <- fit_case("g_joint")
  cases <- list(
    list(w = matrix(1, 3, 1), msg = "`weights` has 3 rows but the model has 4 factors"),
    list(w = matrix(1, 4, 1, dimnames = list(c("A", "B", "C", "X"), NULL)),
         msg = "row names of `weights` must be the factors of the model"),
    list(w = matrix(NA_real_, 4, 1), msg = "without missing values"),
    list(w = "A", msg = "`weights` must be a numeric matrix"),
    list(w = matrix(1, 4, 1, dimnames = list(NULL, "A")), msg = "must be unique and differ"))
  for (cs in cases) expect_error(predict(fit, weights = cs$w), cs$msg)
  expect_error(predict(fit, probs = NA), "`probs` must be probabilities")
  # a named vector is one portfolio
  set.seed(1)
  p <- predict(fit, weights = c(D = 0, C = 0, B = 1, A = 1))
  expect_equal(p$draws[, "P1"], p$draws[, "A"] + p$draws[, "B"])
})

test_that("every plot renders to a PNG file", {
  dir <- tempfile("fitplots")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  nodates <- {
    set.seed(3)
    vorlan::fit_model(fit_data(60)[-1], x = c("A", "B", "C"), trfrac = 0.2, draws = 200)
  }
  fits <- c(lapply(setNames(fit_names, fit_names), fit_case), list(nodates = nodates))
  for (nm in names(fits)) for (wh in list("sdf", "loadings", c("sdf", "loadings"))) {
    f <- file.path(dir, sprintf("%s-%s.png", nm, paste(wh, collapse = "-")))
    grDevices::png(f, width = 600, height = 500)
    res <- plot(fits[[nm]], which = wh)
    grDevices::dev.off()
    expect_identical(res, fits[[nm]])
    expect_gt(file.size(f), 2000)
  }
  expect_error(plot(fits$g_x, which = "trace"), "`which` must be \"sdf\", \"loadings\" or both")
  expect_error(plot(fits$g_x, level = 1), "`level` must be a single number strictly between 0 and 1")
})

test_that("vcov and confint are the covariance and quantiles of the named draws", {
  # R's default quantile rule computed by hand: linear between order statistics
  q7 <- function(v, p) {
    v <- sort(v); h <- (length(v) - 1) * p + 1
    v[floor(h)] + (h - floor(h)) * (v[ceiling(h)] - v[floor(h)])
  }
  for (nm in fit_names) {
    fit <- fit_case(nm)
    D <- as.matrix(fit)
    C <- sweep(D, 2, colMeans(D))
    V <- vcov(fit)
    expect_identical(dimnames(V), list(colnames(D), colnames(D)))
    expect_equal(V, crossprod(C) / (nrow(D) - 1))
    ci <- confint(fit, level = 0.9)
    expect_identical(dimnames(ci), list(colnames(D), c("5%", "95%")))
    expect_equal(ci[, 1], apply(D, 2, q7, 0.05))
    expect_equal(ci[, 2], apply(D, 2, q7, 0.95))
    # a block, names and column numbers select the same rows
    b <- sprintf("b[%s]", fit$x)
    expect_identical(confint(fit, "b"), confint(fit)[b, , drop = FALSE])
    expect_identical(confint(fit, match(b, colnames(D))), confint(fit, b))
  }
  fit <- fit_case("g_joint")
  cases <- list(
    list(args = list(parm = "bb"), msg = "`parm` names no parameter of the fit: bb. Give names as in as.matrix"),
    list(args = list(parm = 0), msg = "`parm` must be NULL .* column numbers of as.matrix\\(fit\\) from 1 to"),
    list(args = list(parm = NA), msg = "`parm` must be NULL"),
    list(args = list(level = 1), msg = "`level` must be a single number strictly between 0 and 1"),
    list(args = list(level = c(0.5, 0.9)), msg = "`level` must be a single number"),
    list(args = list(probs = 0.5), msg = "confint\\(\\) does not use `probs`"))
  for (cs in cases) expect_error(do.call(confint, c(list(fit), cs$args)), cs$msg)
  expect_error(vcov(fit, "b"), "vcov\\(\\) does not use an unnamed argument")
})

test_that("fitted values are lam and Gamma' x_t at the posterior mean, residuals the rest", {
  for (nm in fit_names) {
    fit <- fit_case(nm)
    D <- as.matrix(fit)
    rows <- fit$rows$estimation
    Y <- fit$data[rows, c(fit$x, fit$w), drop = FALSE]
    Fm <- fitted(fit)
    expect_identical(dimnames(Fm), list(format(fit$dates[rows]), c(fit$x, fit$w)))
    for (f in fit$x) expect_equal(unname(Fm[, f]), rep(mean(D[, sprintf("lam[%s]", f)]), length(rows)))
    # each w factor: the mean over the draws of Gamma_d' x_t, draw by draw
    for (v in fit$w) {
      G <- D[, sprintf("Gamma[%s,%s]", fit$x, v), drop = FALSE]
      expect_equal(unname(Fm[, v]), rowMeans(Y[, fit$x, drop = FALSE] %*% t(G)))
    }
    R <- residuals(fit)
    expect_identical(dimnames(R), dimnames(Fm))
    expect_equal(unname(Fm + R), unname(Y))
  }
  # Gaussian regression of C and D on A and B: the posterior-mean residuals of
  # the w factors are nearly orthogonal to the x factors (the prior's weight
  # is a fifth of the data's), those of the x factors average about zero
  fit <- fit_case("g_joint")
  R <- residuals(fit)
  X <- fit$data[fit$rows$estimation, c("A", "B")]
  W <- fit$data[fit$rows$estimation, c("C", "D")]
  expect_lt(max(abs(crossprod(X, R[, c("C", "D")]) / crossprod(X, W))), 0.1)
  expect_lt(max(abs(colMeans(R[, c("A", "B")]) / apply(X, 2, sd))), 0.1)
  expect_error(fitted(fit, type = "x"), "fitted\\(\\) does not use `type`")
  expect_error(residuals(fit, 1), "residuals\\(\\) does not use an unnamed argument")
  # rows without dates are not named
  set.seed(3)
  nd <- vorlan::fit_model(fit_data(60)[-1], x = c("A", "B"), trfrac = 0.2, draws = 50)
  expect_null(rownames(fitted(nd)))
  expect_identical(dim(residuals(nd)), c(48L, 4L))
})
