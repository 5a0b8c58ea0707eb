# fit_model(): the routine behind one call, the named draws and the data.

test_that("with one chain a fit is the routine's own result under the same seed", {
  d <- fit_data()
  X <- as.matrix(d[c("A", "B")]); W <- as.matrix(d[c("C", "D")])
  cases <- list(
    list(args = list(d, x = c("A", "B"), trfrac = 0.2, draws = 50),
         routine = function() vorlan::vlsimg(X, W, 2L, 2L, 0.2, 0L, 0L, 50L)),
    list(args = list(d, x = c("A", "B", "C", "D"), trfrac = 0.2, draws = 50, diagprior = TRUE),
         routine = function() vorlan::vlsimg0(cbind(X, W), 4L, 0.2, 0L, 1L, 50L)),
    list(args = list(d, x = 1:2, family = "t", nu = 7, trfrac = 0.2, draws = 30, burnin = 10),
         routine = function() vorlan::vlsimt(X, W, 2L, 2L, 7, 0.2, 0L, 0L, 10L, 30L)),
    list(args = list(d[c("date", "B", "A")], x = c("A", "B"), family = "t", trfrac = 0.2,
                     prior = "flat", draws = 30, burnin = 0),
         routine = function() vorlan::vlsimt0(X[, c("B", "A")], 2L, 5, 0.2, 1L, 0L, 0L, 30L)))
  for (cs in cases) {
    set.seed(41)
    fit <- do.call(vorlan::fit_model, cs$args)
    after <- .Random.seed
    set.seed(41)
    r <- cs$routine()
    expect_identical(fit$results, list(r))
    expect_identical(.Random.seed, after)
    expect_identical(fit$logmarg, r$logmarg)
    expect_identical(fit$margnse, if (fit$family == "t") r$margnse else NA_real_)
  }
})

test_that("the named draws unpack the vech and row-wise Gamma stores", {
  for (nm in fit_names) {
    fit <- fit_case(nm)
    D <- as.matrix(fit)
    xn <- fit$x; wn <- fit$w; kx <- length(xn); kw <- length(wn)
    nu <- if (fit$family == "t") fit$settings$nu else Inf
    for (ch in seq_along(fit$results)) {
      r <- fit$results[[ch]]
      rows <- which(fit$chain == ch)
      for (d in c(1, length(rows))) {
        row <- D[rows[d], ]
        Omx <- xpnd_r(r$omxm[d, ])
        lam <- if (fit$family == "t") r$lamm[d, ] else r$lambdam[d, ]
        for (i in seq_len(kx)) for (j in i:kx)
          expect_identical(row[[sprintf("Omx[%s,%s]", xn[i], xn[j])]], Omx[i, j])
        expect_identical(unname(row[sprintf("lam[%s]", xn)]), lam)
        # b = Sigma^-1 lam with Sigma the covariance, nu / (nu - 2) Omx
        expect_equal(unname(row[sprintf("b[%s]", xn)]),
                     drop(solve(Omx, lam)) * (if (is.finite(nu)) (nu - 2) / nu else 1),
                     tolerance = 1e-8)
        if (kw) {
          G <- matrix((if (fit$family == "t") r$gamm else r$gammam)[d, ], kx, kw, byrow = TRUE)
          Om <- xpnd_r(r$omwxm[d, ])
          for (i in seq_len(kx)) for (j in seq_len(kw))
            expect_identical(row[[sprintf("Gamma[%s,%s]", xn[i], wn[j])]], G[i, j])
          for (i in seq_len(kw)) for (j in i:kw)
            expect_identical(row[[sprintf("Omwdotx[%s,%s]", wn[i], wn[j])]], Om[i, j])
        }
      }
    }
    expect_equal(ncol(D), kx + kx * (kx + 1L) / 2L + kx + kx * kw + kw * (kw + 1L) / 2L)
    expect_false(anyDuplicated(colnames(D)) > 0)
  }
})

test_that("Gaussian posterior means match the conjugate moments", {
  d <- fit_data()
  Z <- as.matrix(d[c("A", "B", "C", "D")])
  ntr <- 30L; ix <- 1:2; iw <- 3:4
  Ztr <- Z[1:ntr, ]; Zest <- Z[-(1:ntr), ]; nest <- nrow(Zest)
  lam0 <- colMeans(Ztr[, ix])

  fit <- fit_case("g_joint")
  expect_identical(fit$rows$training, seq_len(ntr))
  Q0 <- 5 * cov(Ztr); rho0 <- 10
  Qx0 <- Q0[ix, ix]; Qg0 <- Q0[iw, ix]
  xp <- x_post(Zest[, ix], lam0, 1 / fit$results[[1]]$kappa, Qx0)
  dfx <- rho0 - 2 + nest
  g <- reg_post(Zest[, iw], Zest[, ix], Qx0, solve(Qx0, t(Qg0)),
                Q0[iw, iw] - Qg0 %*% solve(Qx0, t(Qg0)))
  dfw <- rho0 + nest
  D <- as.matrix(fit)
  EOmx <- xp$S / (dfx - 3)
  expect_close_means(D[, c("lam[A]", "lam[B]")], xp$mean, "lam")
  expect_close_means(D[, c("Omx[A,A]", "Omx[A,B]", "Omx[B,B]")], EOmx[c(1, 3, 4)], "Omx")
  expect_close_means(D[, c("b[A]", "b[B]")], dfx * drop(solve(xp$S, xp$mean)), "b")
  expect_close_means(D[, c("Gamma[A,C]", "Gamma[B,C]", "Gamma[A,D]", "Gamma[B,D]")],
                     as.vector(g$Gn), "Gamma")
  expect_close_means(D[, c("Omwdotx[C,C]", "Omwdotx[C,D]", "Omwdotx[D,D]")],
                     (g$Sn / (dfw - 3))[c(1, 3, 4)], "Omwdotx")
  cf <- coef(fit)
  expect_equal(cf$Gamma, matrix(colMeans(D[, c("Gamma[A,C]", "Gamma[B,C]", "Gamma[A,D]",
                                               "Gamma[B,D]")]), 2, 2,
                                dimnames = list(c("A", "B"), c("C", "D"))))
  expect_equal(cf$Omwdotx["D", "C"], mean(D[, "Omwdotx[C,D]"]))

  fx <- fit_case("g_x")
  xp0 <- x_post(Zest[, ix], lam0, 1 / fx$results[[1]]$kappa, 5 * cov(Ztr[, ix]))
  dfx0 <- 8 + nest
  D0 <- as.matrix(fx)
  expect_close_means(D0[, c("lam[A]", "lam[B]")], xp0$mean, "x-only lam")
  expect_close_means(D0[, c("Omx[A,A]", "Omx[A,B]", "Omx[B,B]")],
                     (xp0$S / (dfx0 - 3))[c(1, 3, 4)], "x-only Omx")
  expect_close_means(D0[, c("b[A]", "b[B]")], dfx0 * drop(solve(xp0$S, xp0$mean)), "x-only b")
  # the exact log marginal likelihood is the closed form of margvl
  expect_equal(fit$logmarg, vorlan::margvl(Z[, ix], Z[, iw], 2L, 2L, 0.2, 0L, 0L)$logmarg,
               tolerance = 1e-8)
})

test_that("the SDF path and the maximum Sharpe ratio follow from the draws", {
  for (nm in c("g_joint", "g_x")) {
    fit <- fit_case(nm)
    r <- fit$results[[1]]
    s <- vorlan:::sdf_path(fit)
    expect_equal(s$mean, drop(r$sdf), tolerance = 1e-10)
    expect_equal(s$sd, drop(r$sdfsd), tolerance = 1e-6)
  }
  for (nm in fit_names) {
    fit <- fit_case(nm)
    D <- as.matrix(fit)
    sr <- if (fit$family == "gaussian") {
      lam <- D[, grep("^lam", colnames(D)), drop = FALSE]
      k <- ncol(lam)
      vapply(seq_len(nrow(D)), function(d) {
        Om <- xpnd_r(D[d, grep("^Omx", colnames(D))])
        sqrt(drop(lam[d, ] %*% solve(Om, lam[d, ])))
      }, 0)
    } else {
      # |bm|^2 = lam' Sigma^-1 lam, bm the symmetric-root loadings of the samplers
      sqrt(rowSums(do.call(rbind, lapply(fit$results, `[[`, "bm"))^2))
    }
    tab <- summary(fit)$table
    expect_equal(tab["SR", "mean"], mean(sr), tolerance = 1e-8)
    expect_equal(tab["SR", "sd"], sd(sr), tolerance = 1e-8)
    expect_equal(tab["SR_annual", "mean"], sqrt(12) * mean(sr), tolerance = 1e-8)
  }
})

test_that("dates come from a Date column or the row names and set the periodicity", {
  d <- fit_data(60)
  num <- d[c("A", "B", "C", "D")]
  mat <- as.matrix(num)
  qdates <- seq(as.Date("1980-01-01"), by = "quarter", length.out = 60)
  wdates <- seq(as.Date("2000-01-03"), by = "week", length.out = 60)
  cases <- list(
    list(data = d, dates = d$date, per_year = 12),
    list(data = `rownames<-`(num, format(d$date)), dates = d$date, per_year = 12),
    list(data = `rownames<-`(mat, format(d$date, "%Y/%m/%d")), dates = d$date, per_year = 12),
    list(data = `rownames<-`(mat, format(d$date, "%Y-%m")), dates = d$date, per_year = 12),
    list(data = data.frame(when = qdates, num), dates = qdates, per_year = 4),
    list(data = cbind(num, day = wdates), dates = wdates, per_year = 52),
    list(data = `rownames<-`(mat, paste0("m", 1:60)), dates = paste0("m", 1:60), per_year = 12),
    list(data = num, dates = NULL, per_year = 12))
  set.seed(1)
  plain <- vorlan::fit_model(num, x = "A", trfrac = 0.2, draws = 20)
  for (cs in cases) {
    set.seed(1)
    fit <- vorlan::fit_model(cs$data, x = "A", trfrac = 0.2, draws = 20)
    expect_identical(fit$dates, cs$dates)
    expect_identical(fit$periodicity$per_year, cs$per_year)
    expect_identical(fit$periodicity$assumed, !inherits(cs$dates, "Date"))
    # the printed lines wrap at the console width: read them as one text
    out <- gsub("\\s+", " ", paste(capture.output(print(fit)), collapse = " "))
    if (inherits(cs$dates, "Date")) {
      expect_match(out, sprintf("12 training \\(%s to %s\\), 48 estimation \\(%s to",
                                cs$dates[1], cs$dates[12], cs$dates[13]))
    } else {
      expect_match(out, "taken as monthly: the rows carry no dates")
    }
    # the same draws whatever carries the dates
    expect_identical(fit$results[[1]]$lambdam, plain$results[[1]]$lambdam)
  }
})

test_that("percent returns get a warning, decimal returns none", {
  d <- fit_data(60)
  expect_warning(vorlan::fit_model(d, x = "A", draws = 10),
                 NA)
  pct <- transform(d, B = 100 * B)
  expect_warning(vorlan::fit_model(pct, x = "A", draws = 10),
                 "returns of B have standard deviations above 0.5 per period: they look like percent")
})

test_that("compare_models takes a data frame with a date column", {
  d <- fit_data(80)
  # the same table and settings; only the call and the data it keeps differ
  strip <- function(cmp) `attr<-`(`attr<-`(cmp, "call", NULL), "data", NULL)
  a <- vorlan::compare_models(d, trfrac = 0.2)
  b <- vorlan::compare_models(d[-1], trfrac = 0.2)
  expect_identical(strip(a), strip(b))
  expect_identical(strip(vorlan::compare_models(`rownames<-`(as.matrix(d[-1]), format(d$date)),
                                                trfrac = 0.2)), strip(b))
})
