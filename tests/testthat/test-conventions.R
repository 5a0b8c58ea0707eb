# The conventions of Bayesian R packages on fits and comparisons: draws
# arrays, pointwise log likelihood, logLik/nobs/update, the prior over models,
# and arguments that would be ignored.

# the printed output of an object as one line, runs of spaces as one
printed <- function(x) gsub("\\s+", " ", paste(capture.output(print(x)), collapse = " "))

# log density of one period of (x, w) from the joint location and scale,
# written from the definition of the multivariate normal and Student-t
ld_joint <- function(z, fit, v) {
  kx <- length(fit$x); kw <- length(fit$w)
  pick <- function(b) unname(v[startsWith(names(v), paste0(b, "["))])
  lam <- pick("lam"); Omx <- xpnd_r(pick("Omx"))
  if (kw) {
    G <- matrix(pick("Gamma"), kx, kw, byrow = TRUE)
    Om <- rbind(cbind(Omx, Omx %*% G), cbind(t(G) %*% Omx, t(G) %*% Omx %*% G + xpnd_r(pick("Omwdotx"))))
    mu <- c(lam, drop(t(G) %*% lam))
  } else {
    Om <- Omx; mu <- lam
  }
  if (fit$family == "gaussian") return(ldmvn(z, mu, Om))
  k <- length(mu); nu <- fit$settings$nu
  d <- z - mu
  lgamma((nu + k) / 2) - lgamma(nu / 2) - k / 2 * log(nu * pi) - ld(Om) / 2 -
    (nu + k) / 2 * log(1 + sum(d * solve(Om, d)) / nu)
}

test_that("log_lik is the density of each estimation period given each draw", {
  for (nm in fit_names) {
    fit <- fit_case(nm)
    ll <- log_lik(fit)
    est <- fit$rows$estimation
    expect_identical(dim(ll), c(nrow(fit$draws), length(est)))
    expect_identical(colnames(ll), as.character(fit$dates[est]))
    for (d in c(1L, nrow(ll))) for (t in c(1L, 17L, length(est)))
      expect_equal(unname(ll[d, t]), ld_joint(fit$data[est[t], ], fit, fit$draws[d, ]), tolerance = 1e-10,
                   label = sprintf("%s draw %d period %d", nm, d, t))
  }
  # the library's own Student-t log likelihood of all periods at one draw
  fit <- fit_case("t_joint")
  v <- fit$draws[5, ]
  pick <- function(b) unname(v[startsWith(names(v), paste0(b, "["))])
  X <- fit$data[fit$rows$estimation, 1:2]; W <- fit$data[fit$rows$estimation, 3:4]
  expect_equal(sum(log_lik(fit)[5, ]),
               loglikt(X, pick("lam"), solve(xpnd(pick("Omx"))), W,
                       t(matrix(pick("Gamma"), 2, 2, byrow = TRUE)),
                       solve(xpnd(pick("Omwdotx"))), fit$settings$nu, 2L, 2L, nrow(X)))
})

test_that("logLik is at the posterior mean with the parameter count; nobs the estimation rows", {
  for (nm in c("g_joint", "g_x", "t_joint")) {
    fit <- fit_case(nm)
    cf <- coef(fit)
    v <- c(setNames(cf$lam, sprintf("lam[%s]", fit$x)), setNames(vech_r(cf$Omx), rep("Omx[", 3)))
    if (length(fit$w))
      v <- c(v, setNames(as.vector(t(cf$Gamma)), rep("Gamma[", 4)),
             setNames(vech_r(cf$Omwdotx), rep("Omwdotx[", 3)))
    est <- fit$rows$estimation
    l <- logLik(fit)
    expect_s3_class(l, "logLik")
    expect_equal(as.numeric(l), sum(vapply(est, function(t) ld_joint(fit$data[t, ], fit, v), 0)))
    kx <- length(fit$x); kw <- length(fit$w)
    expect_identical(attr(l, "df"), kx + kx * (kx + 1) / 2 + kx * kw + kw * (kw + 1) / 2)
    expect_identical(nobs(fit), length(est))
    expect_identical(attr(l, "nobs"), length(est))
    expect_equal(AIC(fit), -2 * as.numeric(l) + 2 * attr(l, "df"))
  }
})

test_that("as.array is draws x chains x variables as posterior's, and bayesplot takes it", {
  for (nm in c("g_joint", "t_chains")) {
    fit <- fit_case(nm)
    a <- as.array(fit)
    expect_identical(dim(a), c(fit$settings$draws, fit$settings$chains, ncol(fit$draws)))
    expect_identical(unname(a[, fit$settings$chains, "lam[A]"]),
                     fit$draws[fit$chain == fit$settings$chains, "lam[A]"])
    skip_if_not_installed("posterior")
    expect_identical(a, unclass(posterior::as_draws_array(fit)))
  }
  skip_if_not_installed("bayesplot")
  p <- bayesplot::mcmc_trace(as.array(fit_case("t_chains")), pars = "b[A]")
  expect_s3_class(p, "ggplot")
  expect_identical(sort(unique(as.character(p$data$chain))), c("1", "2"))
})

test_that("loo() of a fit is PSIS-LOO of its pointwise log likelihood", {
  skip_if_not_installed("loo")
  for (nm in c("g_x", "t_chains")) {
    fit <- fit_case(nm)
    l <- suppressWarnings(loo::loo(fit))
    expect_s3_class(l, "psis_loo")
    expect_identical(dim(l$pointwise)[1], nobs(fit))
    # elpd_loo never exceeds the log pointwise predictive density
    lpd <- sum(apply(log_lik(fit), 2, function(v) max(v) + log(mean(exp(v - max(v))))))
    expect_equal(l$estimates["elpd_loo", "Estimate"] + l$estimates["p_loo", "Estimate"], lpd)
    expect_lt(l$estimates["elpd_loo", "Estimate"], lpd)
  }
})

test_that("update() reruns the stored call of a fit and of a comparison", {
  d <- fit_data()
  set.seed(11)
  f1 <- vorlan::fit_model(d, x = "A", draws = 300)
  set.seed(12)
  f2 <- update(f1, draws = 200)
  set.seed(12)
  expect_identical(f2$draws, vorlan::fit_model(d, x = "A", draws = 200)$draws)
  cmp <- compare_models(d[-1], trfrac = 0.2)
  cmp2 <- update(cmp, model_prior = "beta-binomial")
  expect_identical(cmp2$logmarg, cmp$logmarg)
  expect_identical(attr(cmp2, "model_prior"), "beta-binomial")
  ev <- evaluate_models(d, models = list("A", c("A", "B")), trfrac = 0.2, start = 100)
  ev2 <- update(ev, start = 110)
  expect_identical(ev2$settings$start, 110L)
  expect_equal(ev2$xprob, ev$xprob[ev$rows >= 110, , drop = FALSE], ignore_attr = TRUE)
  expect_identical(update(ev, start = 110, evaluate = FALSE)[[1]], quote(evaluate_models))
})

test_that("the prior over models: equal odds, beta-binomial on the number of x factors, weights", {
  Z <- fit_data()[-1]
  eq <- compare_models(Z, trfrac = 0.2)
  bb <- compare_models(Z, trfrac = 0.2, model_prior = "beta-binomial")
  k <- 4
  post <- function(lw) { p <- exp(lw - max(lw)); p / sum(p) }
  expect_equal(eq$prob, post(eq$logmarg))
  # p(model) = 1 / (k * choose(k, kx)): every size equally likely
  expect_equal(bb$prob, post(bb$logmarg - log(k * choose(k, bb$kx))))
  expect_equal(exp(bb$logprior), 1 / (k * choose(k, bb$kx)))
  expect_equal(as.vector(tapply(exp(bb$logprior), bb$kx, sum)), rep(1 / k, k))
  models <- list("A", c("A", "B"), c("A", "B", "C"))
  wt <- compare_models(Z, models = models, trfrac = 0.2, model_prior = c(1, 2, 0))
  i <- match(vapply(wt$x, paste, "", collapse = ""), c("A", "AB", "ABC"))
  expect_equal(wt$prob, post(wt$logmarg + log(c(1, 2, 0)[i])))
  expect_identical(wt$prob[i == 3], 0)
  expect_match(printed(bb), "beta-binomial prior on the number of x factors")
  expect_match(printed(summary(wt)), "user prior weights per model")
  expect_match(printed(summary(eq)), "equal prior odds")
  # summary: models ranked by posterior probability under the prior
  s <- summary(bb, n = 3)
  expect_equal(s$models$prob, sort(bb$prob, decreasing = TRUE)[1:3])
  for (bad in list("uniform", c(1, 2), c(-1, 1, 1), c(0, 0, 0), NA_real_))
    expect_error(compare_models(Z, models = models, trfrac = 0.2, model_prior = bad),
                 "`model_prior`")
})

test_that("print and summary of a subset say which normalisation each uses", {
  cmp <- compare_models(fit_data()[-1], trfrac = 0.2)
  sub <- cmp[2:5, ]
  held <- sum(cmp$prob[2:5])
  expect_match(printed(sub),
               sprintf("normalised over all 15 rows of the comparison \\(these 4 hold %.3f", held))
  s <- summary(sub)
  expect_equal(s$models$prob, cmp$prob[2:5] / held)
  expect_match(printed(s), "A subset: 4 of the 15 rows .* renormalised over it")
  expect_null(summary(cmp[order(cmp$kx), ])$subset)
})

test_that("tables print each column in one format; many w factors print as a count", {
  set.seed(3)
  Z <- matrix(rnorm(200 * 7, 0.005, 0.03), 200, 7, dimnames = list(NULL, LETTERS[1:7]))
  cmp <- compare_models(Z, models = list("A", c("A", "B"), LETTERS[1:7]), trfrac = 0.2)
  out <- capture.output(print(cmp))
  rows <- grep("^[0-9] ", out, value = TRUE)
  expect_true(all(grepl(" ([0-9]\\.[0-9]{3}|<0\\.001) *$", rows)))
  expect_false(any(grepl("e-", out)))
  expect_match(rows, "^[0-9] A +6 w factors", all = FALSE)
  expect_match(capture.output(summary(cmp)), "^ A \\| 6 w factors", all = FALSE)
  set.seed(1)
  fit <- vorlan::fit_model(Z, x = "A", draws = 20)
  expect_match(capture.output(print(fit)), "x = \\{A\\}, w = 6 factors", all = FALSE)
})

test_that("printed header lines wrap at the console width", {
  fit <- fit_case("t_chains")
  cmp <- compare_models(fit_data()[-1], family = "t", nu = c(5, Inf), trfrac = 0.2,
                        models = list("A"), draws = 25, burnin = 0)
  old <- options(width = 50)
  on.exit(options(old))
  for (out in list(capture.output(print(fit)), capture.output(print(summary(fit))),
                   capture.output(print(cmp)), capture.output(print(summary(cmp))))) {
    head <- out[seq_len(grep("^(Draws|Models):", out)[1])]
    expect_lte(max(nchar(head)), 50)
    expect_gt(length(grep("^  ", head)), 0)
  }
  expect_match(paste(capture.output(print(fit)), collapse = " "),
               "Rows: 150 in all: 30 training \\(1990-01-01 to +1992-06-01\\), +120 estimation")
})

test_that("a posterior of nu piled on the end of the grid says so", {
  mk <- function(nu, lm) vorlan:::new_vorlan_comparison(
    data.frame(kx = 1L, x = I(rep(list("A"), length(nu))), w = I(rep(list("B"), length(nu))),
               kw = 1L, nu = nu, logmarg = lm, margnse = 0),
    list(factors = c("A", "B"), family = "t", nu = nu))
  low <- mk(c(4, 6, 10, Inf), c(10, 5, 2, 0))
  expect_match(printed(low),
               "piles on the smallest value of the grid \\(nu = 4.*Widen the grid")
  expect_match(summary(low)$nu_note, "for example nu = c\\(2.5, 3, 4, 6, 10, Inf\\)")
  high <- mk(c(4, 6, 10), c(0, 5, 10))
  expect_match(summary(high)$nu_note, "largest value of the grid \\(nu = 10.*c\\(4, 6, 10, 20, Inf\\)")
  expect_null(summary(mk(c(4, 6, 10, Inf), c(0, 5, 10, 12)))$nu_note)
  expect_null(summary(mk(c(4, 6, 10), c(0, 5, 0)))$nu_note)
})

test_that("the Slurm template ships with the package", {
  tmpl <- system.file("templates", "batchtools.slurm.tmpl", package = "vorlan")
  expect_true(nzchar(tmpl))
  expect_match(readLines(tmpl), "batchtools::doJobCollection", all = FALSE)
})

test_that("top_fits reuses the comparison's data", {
  d <- fit_data()
  cmp <- compare_models(d, trfrac = 0.2)
  set.seed(5); a <- top_fits(cmp, n = 2, draws = 50)
  set.seed(5); b <- top_fits(cmp, d, n = 2, draws = 50)
  expect_identical(lapply(a, `[[`, "draws"), lapply(b, `[[`, "draws"))
  expect_identical(a[[1]]$dates, d$date)
  bare <- `attr<-`(cmp, "data", NULL)
  expect_error(top_fits(bare), "`data` is needed: this comparison does not carry the data")
})

test_that("one argument order and one name for the kept draws, with the old ones still working", {
  Z <- fit_data(120)[-1]
  set.seed(7)
  new <- compare_models(Z, models = list("A", c("A", "B")), family = "t", nu = 5,
                        trfrac = 0.2, draws = 25, burnin = 5)
  set.seed(7)
  expect_warning(old <- compare_models(Z, list("A", c("A", "B")), 0.2, "t", 5, 5, 25),
                 "earlier order, so it was matched to that order")
  set.seed(7)
  expect_warning(ren <- compare_models(Z, models = list("A", c("A", "B")), family = "t",
                                       nu = 5, trfrac = 0.2, nsim = 25, burnin = 5),
                 "`nsim` is deprecated: use `draws`")
  for (o in list(old, ren)) expect_identical(o$logmarg, new$logmarg)
  expect_identical(attr(new, "draws"), 25L)
  expect_error(compare_models(Z, nsim = 25, draws = 25), "Give `draws` only")
  # one message for a bad family
  msg <- "`family` must be one of \"gaussian\", \"t\"."
  expect_error(compare_models(Z, family = "student"), msg, fixed = TRUE)
  expect_error(vorlan::fit_model(Z, x = "A", family = "student"), msg, fixed = TRUE)
})

test_that("settings without effect under the Gaussian family are refused or warned", {
  Z <- fit_data(120)[-1]
  cases <- list(
    list(quote(compare_models(Z, nu = 4)), "error", "`nu` has no effect with family = \"gaussian\""),
    list(quote(vorlan::fit_model(Z, x = "A", nu = 4)), "error", "set family = \"t\""),
    list(quote(compare_models(Z, burnin = 10)), "warning", "`burnin` has no effect"),
    list(quote(compare_models(Z, draws = 10, checkpoint = tempfile())), "warning",
         "`draws`, `checkpoint` have no effect .* sets the draws of the top fits"),
    list(quote(vorlan::fit_model(Z, x = "A", burnin = 10, draws = 10)), "warning",
         "`burnin` has no effect"),
    list(quote(compare_models(Z, draws = 10, fits = 1)), "none", NA),
    list(quote(compare_models(Z, nu = Inf)), "none", NA))
  for (cs in cases) {
    run <- function() eval(cs[[1]])
    switch(cs[[2]],
           error = expect_error(run(), cs[[3]], fixed = !grepl("\\.\\*", cs[[3]])),
           warning = expect_warning(run(), cs[[3]]),
           none = expect_no_condition(run()))
  }
})

test_that("methods refuse arguments they would ignore", {
  fit <- fit_case("g_joint")
  cmp <- compare_models(fit_data()[-1], trfrac = 0.2)
  cases <- list(
    list(function() predict(fit, newdata = fit_data()), "has no argument `newdata`: the model has no covariates"),
    list(function() predict(fit, h = 12), "has no argument `h`: predict\\(\\) simulates one period ahead"),
    list(function() summary(fit, digits = 2), "summary\\(\\) does not use `digits`"),
    list(function() coef(fit, 1), "coef\\(\\) does not use an unnamed argument"),
    list(function() print(fit, n = 3), "print\\(\\) does not use `n`"),
    list(function() log_lik(fit, draws = 1), "log_lik\\(\\) does not use `draws`"),
    list(function() logLik(fit, REML = TRUE), "logLik\\(\\) does not use `REML`"),
    list(function() as.array(fit, chains = 2), "as.array\\(\\) does not use `chains`"),
    list(function() summary(cmp, digits = 2), "summary\\(\\) does not use `digits`"),
    list(function() print(cmp, nrow = 2), "print\\(\\) does not use `nrow`"),
    list(function() print(summary(cmp), n = 2), "print\\(\\) does not use `n`"))
  for (cs in cases) expect_error(cs[[1]](), cs[[2]])
})

test_that("summaries turn into long data frames", {
  fit <- fit_case("g_joint")
  s <- summary(fit)
  d <- as.data.frame(s)
  expect_identical(d$variable, rownames(s$table))
  expect_equal(d$mean, unname(s$table$mean))
  cmp <- compare_models(fit_data()[-1], trfrac = 0.2)
  m <- as.data.frame(summary(cmp, n = 4))
  expect_identical(m$model, summary(cmp, n = 4)$models$model)
  expect_equal(sum(as.data.frame(summary(cmp, n = 15))$prob), 1)
})

test_that("predictive draws equal the per-draw algebra written in R, from the same stream", {
  # the draws: predictfacret() for the x factors over all draws, then per
  # draw w = Gamma' x + z' chol(Omwdotx) / sqrt(tau)
  reference <- function(fit) {
    kx <- length(fit$x); kw <- length(fit$w)
    D <- fit$draws
    blk <- function(b) D[, startsWith(colnames(D), paste0(b, "[")), drop = FALSE]
    P <- do.call(rbind, lapply(fit$results, `[[`, "omxinvm"))
    tau <- if (fit$family == "t") rgamma(nrow(D), fit$settings$nu / 2, fit$settings$nu / 2)
           else rep(1, nrow(D))
    X <- predictfacret(diag(kx), unname(blk("lam")), P * tau, 0, kx)
    if (!kw) return(X)
    W <- t(vapply(seq_len(nrow(D)), function(d) {
      e <- drop(rnorm(kw) %*% chol(xpnd_r(blk("Omwdotx")[d, ]))) / sqrt(tau[d])
      drop(X[d, ] %*% matrix(blk("Gamma")[d, ], kx, kw, byrow = TRUE)) + e
    }, numeric(kw)))
    cbind(X, W)
  }
  for (nm in fit_names) {
    fit <- fit_case(nm)
    set.seed(21)
    p <- predict(fit)$draws
    after <- seed_now()
    set.seed(21)
    r <- reference(fit)
    expect_equal(unname(p), unname(r), tolerance = 1e-12, label = nm)
    expect_identical(after, seed_now(), label = nm)
  }
  expect_error(vorlan:::predict_draws(matrix(0, 2, 2), matrix(1, 2, 2), c(1, 1), matrix(0, 0, 0),
                                      matrix(0, 0, 0), 2L, 0L), "do not match kx")
  # draws four at a time with a tail of three, one whose factor the small
  # kernel leaves to the library (uneven pivots), and a matrix that is not
  # positive definite
  n <- 1003; kx <- 2; kw <- 3
  set.seed(5)
  lam <- matrix(rnorm(n * kx, sd = 0.01), n)
  P <- matrix(rep(vech_r(solve(crossprod(matrix(rnorm(20 * kx), 20)) / 20)), each = n), n)
  G <- matrix(rnorm(n * kx * kw, sd = 0.3), n)
  Om <- t(replicate(n, vech_r(crossprod(matrix(rnorm(10 * kw), 10)) / 10)))
  Om[6, 1] <- Om[6, 1] * 1e12
  tau <- rgamma(n, 2.5, 2.5)
  set.seed(22)
  y <- vorlan:::predict_draws(lam, P, tau, G, Om, kx, kw)
  set.seed(22)
  X <- predictfacret(diag(kx), lam, P * tau, 0, kx)
  W <- t(vapply(seq_len(n), function(d)
    drop(X[d, ] %*% matrix(G[d, ], kx, kw, byrow = TRUE)) +
      drop(rnorm(kw) %*% chol(xpnd_r(Om[d, ]))) / sqrt(tau[d]), numeric(kw)))
  expect_equal(y, cbind(X, W), tolerance = 1e-12)
  Om[1001, 1] <- -1
  expect_error(vorlan:::predict_draws(lam, P, tau, G, Om, kx, kw), "chol\\(\\): decomposition failed")
})

test_that("predictive draws in lane groups have the draw-by-draw bits and stream", {
  m <- internal()
  # 45 draws: groups of 4 and 8 with a tail; draw 6 has uneven pivots in both
  # blocks (its group goes draw by draw through the library's factor); blocks
  # of one to eight factors take lanes, nine do not
  n <- 45
  vechs <- function(k, s) {
    if (k == 0) return(matrix(0, n, 0))
    do.call(rbind, lapply(seq_len(n), function(d)
      vech_r(crossprod(matrix(rnorm(4 * k * k), 4 * k)) * s)))
  }
  inputs <- function(kx, kw) {
    set.seed(kx + 10 * kw)
    P <- vechs(kx, 50)
    P[6, 1] <- P[6, 1] * 1e14
    Om <- vechs(kw, 1e-4)
    if (kw) Om[6, 1] <- Om[6, 1] * 1e14
    list(lam = matrix(rnorm(n * kx, sd = 0.01), n), P = P, tau = rgamma(n, 2, 2),
         G = matrix(rnorm(n * kx * kw, sd = 0.3), n), Om = Om)
  }
  run <- function(a, kx, kw, lanes) {
    set.seed(3)
    r <- tryCatch(m$t_predict_draws_lanes(a$lam, a$P, a$tau, a$G, a$Om, kx, kw, lanes),
                  error = conditionMessage)
    list(r = r, seed = seed_now())
  }
  sizes <- rbind(c(1, 5), c(3, 3), c(6, 0), c(8, 8), c(1, 1), c(9, 1), c(2, 9), c(4, 7))
  for (i in seq_len(nrow(sizes))) {
    kx <- sizes[i, 1]; kw <- sizes[i, 2]
    a <- inputs(kx, kw)
    one <- run(a, kx, kw, 2L)
    expect_true(all(is.finite(one$r)))
    expect_identical(run(a, kx, kw, 0L), one, label = paste(kx, kw, "widest"))
    expect_identical(run(a, kx, kw, 3L), one, label = paste(kx, kw, "AVX2"))
    expect_identical(run(a, kx, kw, 1L), one, label = paste(kx, kw, "baseline"))
  }
  # a w matrix that is not positive definite inside a group: the same error
  # after the same draws
  a <- inputs(2, 4)
  a$Om[13, 1] <- -1
  one <- run(a, 2, 4, 2L)
  expect_match(one$r, "chol\\(\\): decomposition failed")
  for (lanes in c(0L, 3L, 1L)) expect_identical(run(a, 2, 4, lanes), one)
})
