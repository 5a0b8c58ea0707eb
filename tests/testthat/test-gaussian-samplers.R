# Exact posterior samplers of the Gaussian models (joint and x only).

# Fixture (helper-fixtures.R): nobs, kx, kw, k, xdat, wdat, trfrac, ntr, nest,
# xest, west, Ztr, ix, iw and lam0 in this file's environment.
list2env(gauss_fixture(303, L = matrix(c(0.9, 0.3, 0, 0.6), 2), mu = c(0.6, 0.4),
                       G = matrix(c(0.5, -0.2, 0.1, 0.7, -0.4, 0.3), 2, 3), sdw = 0.5),
         environment())
# sum over the rows of D of log N(d_t; 0, P^-1)
llrows <- function(D, P) {
  -nrow(D) * ncol(D) / 2 * log(2 * pi) + nrow(D) / 2 * ld(P) - sum((D %*% P) * D) / 2
}
prior_Q0 <- function(diagprior) {
  if (diagprior) 5 * diag(apply(Ztr, 2, var)) else 5 * cov(Ztr)
}
# conjugate posterior of the joint model under the proper prior (diagprior = 0)
# on the estimation rows, for the location multiplier kappa
joint_post <- function(kappa) {
  Q0 <- prior_Q0(FALSE); rho0 <- k + 6
  Qx0 <- Q0[ix, ix]; Qg0 <- Q0[iw, ix]
  x <- x_post(xest, lam0, 1 / kappa, Qx0)
  g <- reg_post(west, xest, Qx0, solve(Qx0, t(Qg0)), Q0[iw, iw] - Qg0 %*% solve(Qx0, t(Qg0)))
  list(k0 = 1 / kappa, mlam = x$mean, Sx = x$S, dfx = rho0 - kw + nest,
       An = g$An, Gn = g$Gn, Sw = g$Sn, dfw = rho0 + nest)
}

joint_keys <- c("omxm", "omxinvm", "lambdam", "bmold", "sdf", "sdfsd", "omwxm", "omwxinvm",
                "gammam", "kappa", "lam0_", "rho0_", "Q0_", "Qwdotx0_", "prioromx", "priorlam",
                "prioromwx", "priorgamp", "pdf", "loglik", "logmarg", "nt", "n", "X", "W",
                "lamst", "omxinvst", "Omst", "psdfls")
x_keys <- c("omxm", "omxinvm", "lambdam", "bmold", "sdf", "sdfsd", "kappa", "lam0_", "rho0_",
            "Q0_", "Qwdotx0_", "prioromx", "priorlam", "pdf", "loglik", "logmarg", "nt", "n",
            "X", "W", "lamst", "Omst", "psdfls")

expect_dims <- function(r, shapes) {
  for (nm in names(shapes)) expect_identical(dim(r[[nm]]), as.integer(shapes[[nm]]), label = nm)
}
# each check: the mean over the draws of q against its expectation, in standard errors
expect_draw_means <- function(checks) {
  for (nm in names(checks)) {
    q <- checks[[nm]][[1]]
    z <- (colMeans(q) - checks[[nm]][[2]]) / (apply(q, 2, sd) / sqrt(nrow(q)))
    expect_lt(max(abs(z)), 4.5, label = nm)
  }
}

# SDF m_t = 1 - (x_t - lam)' b over all rows, averaged over the stored draws
expect_sdf <- function(r, xdat) {
  M <- sapply(seq_len(nrow(r$lambdam)), function(i) {
    1 - (xdat - matrix(r$lambdam[i, ], nrow(xdat), ncol(xdat), byrow = TRUE)) %*% r$bmold[i, ]
  })
  M <- matrix(M, nrow(xdat))
  expect_equal(r$sdf, matrix(rowMeans(M)), tolerance = 1e-10)
  expect_equal(r$sdfsd, matrix(sqrt(pmax(rowMeans(M^2) - rowMeans(M)^2, 0))),
               tolerance = 1e-6)
}

test_that("vlsimg returns the draws, the prior and the star values in its list", {
  set.seed(1)
  r <- vorlan::vlsimg(xdat, wdat, kx, kw, trfrac, 0L, 0L, 50L)
  expect_named(r, joint_keys)
  shapes <- list(omxm = c(50, 3), omxinvm = c(50, 3), lambdam = c(50, kx), bmold = c(50, kx),
                 sdf = c(nobs, 1), sdfsd = c(nobs, 1), omwxm = c(50, 6), omwxinvm = c(50, 6),
                 gammam = c(50, kx * kw), lam0_ = c(kx, 1), Q0_ = c(k, k),
                 Qwdotx0_ = c(kw, kw), X = c(nest, kx), W = c(nest, kw), lamst = c(kx, 1),
                 omxinvst = c(kx, kx), Omst = c(k, k))
  expect_dims(r, shapes)
  for (nm in c("kappa", "rho0_", "prioromx", "priorlam", "prioromwx", "priorgamp", "pdf",
               "loglik", "logmarg")) {
    expect_true(is.double(r[[nm]]) && length(r[[nm]]) == 1 && is.null(dim(r[[nm]])), label = nm)
  }
  expect_identical(r$nt, ntr)
  expect_identical(r$n, nest)
  expect_named(r$psdfls, c("psdf", "psdfsd"))
  expect_identical(r$X, xest)
  expect_identical(r$W, west)
  expect_identical(r$rho0_, k + 6)
  expect_equal(r$Q0_, prior_Q0(FALSE), tolerance = 1e-12)
  Q0 <- r$Q0_
  expect_equal(r$Qwdotx0_, Q0[iw, iw] - Q0[iw, ix] %*% solve(Q0[ix, ix], Q0[ix, iw]),
               tolerance = 1e-10)
  expect_equal(r$lam0_, matrix(lam0), tolerance = 1e-14)
  expect_equal(r$kappa, ((1 - trfrac) / trfrac) / (ntr - kw), tolerance = 1e-6)

  # stores: precisions are the inverses of the covariance draws, b = Omx^-1 lam
  for (i in c(1, 50)) {
    Oi <- xpnd_r(r$omxinvm[i, ])
    expect_equal(Oi, solve(xpnd_r(r$omxm[i, ])), tolerance = 1e-9)
    expect_equal(r$bmold[i, ], as.vector(Oi %*% r$lambdam[i, ]), tolerance = 1e-9)
    expect_equal(xpnd_r(r$omwxinvm[i, ]), solve(xpnd_r(r$omwxm[i, ])), tolerance = 1e-9)
  }
  expect_sdf(r, xdat)

  # star values are the draw means; Omst is the joint covariance built from them
  expect_equal(r$lamst, matrix(colMeans(r$lambdam)), tolerance = 1e-12)
  expect_equal(r$omxinvst, xpnd_r(colMeans(r$omxinvm)), tolerance = 1e-12)
  Omxbar <- xpnd_r(colMeans(r$omxm)); Omwbar <- xpnd_r(colMeans(r$omwxm))
  gamst <- matrix(colMeans(r$gammam), kx, kw, byrow = TRUE)
  C <- t(gamst) %*% Omxbar
  expect_equal(r$Omst, rbind(cbind(Omxbar, t(C)), cbind(C, C %*% r$omxinvst %*% t(C) + Omwbar)),
               tolerance = 1e-10)
  expect_identical(r$Omst[iw, iw], t(r$Omst[iw, iw]))
  omwxinvst <- xpnd_r(colMeans(r$omwxinvm))
  expect_equal(r$loglik,
               llrows(xest - matrix(r$lamst, nest, kx, byrow = TRUE), r$omxinvst) +
                 llrows(west - xest %*% gamst, omwxinvst), tolerance = 1e-10)

  # same seed, same list; another seed changes the draws only
  set.seed(1)
  expect_identical(vorlan::vlsimg(xdat, wdat, kx, kw, trfrac, 0L, 0L, 50L), r)
  set.seed(2)
  r2 <- vorlan::vlsimg(xdat, wdat, kx, kw, trfrac, 0L, 0L, 50L)
  expect_false(isTRUE(all.equal(r2$lambdam, r$lambdam)))
  fixed <- c("kappa", "lam0_", "rho0_", "Q0_", "Qwdotx0_", "nt", "n", "X", "W")
  expect_identical(r2[fixed], r[fixed])

  # a single sweep: the star values are that draw and the spreads are zero
  r1 <- vorlan::vlsimg(xdat, wdat, kx, kw, trfrac, 0L, 0L, 1L)
  expect_identical(dim(r1$omxm), c(1L, 3L))
  expect_equal(r1$lamst, matrix(r1$lambdam[1, ]))
  expect_equal(r1$omxinvst, xpnd_r(r1$omxinvm[1, ]))
  expect_identical(r1$sdfsd, matrix(0, nobs, 1))
  expect_identical(r1$psdfls$psdfsd, 0)
})

test_that("vlsimg draws have the closed-form posterior moments", {
  N <- 10000L
  set.seed(11)
  r <- vorlan::vlsimg(xdat, wdat, kx, kw, trfrac, 0L, 0L, N)
  p <- joint_post(r$kappa)
  EOmx <- p$Sx / (p$dfx - kx - 1)
  EOmw <- p$Sw / (p$dfw - kw - 1)
  gam <- t(apply(r$gammam, 1, function(g) as.vector(matrix(g, kx, kw, byrow = TRUE))))
  expect_draw_means(list(
    lam = list(r$lambdam, p$mlam),
    lamvar = list(sweep(r$lambdam, 2, p$mlam)^2, diag(EOmx) / (nest + p$k0)),
    omx = list(r$omxm, vech_r(EOmx)),
    omxinv = list(r$omxinvm, vech_r(p$dfx * solve(p$Sx))),
    gamp = list(gam, as.vector(p$Gn)),
    gampvar = list(sweep(gam, 2, as.vector(p$Gn))^2,
                   as.vector(outer(diag(solve(p$An)), diag(EOmw)))),
    omwx = list(r$omwxm, vech_r(EOmw)),
    omwxinv = list(r$omwxinvm, vech_r(p$dfw * solve(p$Sw)))))
  # s = 1 - b'z with z ~ N(0, Omx): mean 1, variance E[lam' Omx^-1 lam]
  vs <- mean(rowSums(r$lambdam * r$bmold))
  expect_lt(abs(r$psdfls$psdf - 1) / (r$psdfls$psdfsd / sqrt(N)), 4.5)
  expect_equal(r$psdfls$psdfsd^2, vs, tolerance = 0.1)
})

test_that("vlsimg log marginal likelihood equals the conjugate evidence", {
  for (dp in 0:1) {
    set.seed(12)
    r <- vorlan::vlsimg(xdat, wdat, kx, kw, trfrac, 0L, dp, 300L)
    Q0 <- prior_Q0(dp)
    expect_equal(r$Q0_, Q0, tolerance = 1e-12)
    Qx0 <- Q0[ix, ix]; Qg0 <- Q0[iw, ix]
    ev <- ev_x(xest, lam0, r$kappa, k + 6 - kw, Qx0) +
      ev_w(west, xest, Qx0, Qg0, k + 6, Q0[iw, iw] - Qg0 %*% solve(Qx0, t(Qg0)))
    expect_equal(r$logmarg, ev, tolerance = 1e-8)
    expect_equal(r$logmarg, r$loglik + r$priorlam + r$prioromx + r$prioromwx + r$priorgamp -
                   r$pdf, tolerance = 1e-12)
  }
  set.seed(12)
  r0 <- vorlan::vlsimg0(xdat, kx, trfrac, 0L, 0L, 300L)
  expect_equal(r0$logmarg, ev_x(xest, lam0, r0$kappa, kx + 6, 5 * cov(xdat[1:ntr, ])),
               tolerance = 1e-8)
  set.seed(12)
  r0d <- vorlan::vlsimg0(xdat, kx, trfrac, 0L, 1L, 300L)
  expect_equal(r0d$Q0_, 5 * diag(apply(xdat[1:ntr, ], 2, var)), tolerance = 1e-12)
  expect_equal(r0d$logmarg, ev_x(xest, lam0, r0d$kappa, kx + 6, r0d$Q0_), tolerance = 1e-8)
})

test_that("flatprior = 1 uses least-squares star values and the improper-prior evidence", {
  set.seed(13)
  r <- vorlan::vlsimg(xdat, wdat, kx, kw, trfrac, 1L, 0L, 40L)
  expect_identical(r$rho0_, 0)
  expect_identical(r$Q0_, matrix(0, k, k))
  expect_identical(r$Qwdotx0_, matrix(0, kw, kw))
  expect_identical(r$priorgamp, 0)
  expect_equal(r$kappa, ((1 - trfrac) / trfrac) / (ntr - kw), tolerance = 1e-6)
  expect_equal(r$lam0_, matrix(lam0), tolerance = 1e-14)
  expect_equal(r$lamst, matrix(colMeans(xest)), tolerance = 1e-12)
  expect_equal(r$omxinvst, solve(covn(xest)), tolerance = 1e-10)
  ev <- ev_x(xest, lam0, r$kappa, S0 = NULL, v = nest - kw) + ev_w(west, xest, NULL)
  expect_equal(r$logmarg, ev, tolerance = 1e-8)
  set.seed(14)
  r2 <- vorlan::vlsimg(xdat, wdat, kx, kw, trfrac, 1L, 0L, 40L)
  keep <- c("loglik", "pdf", "prioromx", "priorlam", "prioromwx", "logmarg", "lamst",
            "omxinvst", "Omst")
  expect_equal(r2[keep], r[keep], tolerance = 1e-12)

  set.seed(13)
  x <- vorlan::vlsimg0(xdat, kx, trfrac, 1L, 0L, 40L)
  expect_identical(x$rho0_, 0)
  expect_identical(x$Q0_, matrix(0, kx, kx))
  expect_equal(x$lamst, matrix(colMeans(xest)), tolerance = 1e-12)
  expect_equal(x$Omst, covn(xest), tolerance = 1e-10)
  expect_equal(x$logmarg, ev_x(xest, lam0, x$kappa, S0 = NULL, v = nest), tolerance = 1e-8)
})

test_that("flatprior = 2 keeps the prior and the draws but takes the flat prior ordinates", {
  set.seed(15)
  a <- vorlan::vlsimg(xdat, wdat, kx, kw, trfrac, 0L, 0L, 200L)
  set.seed(15)
  b <- vorlan::vlsimg(xdat, wdat, kx, kw, trfrac, 2L, 0L, 200L)
  same <- c("omxm", "lambdam", "gammam", "omwxm", "rho0_", "Q0_", "Qwdotx0_", "pdf", "loglik",
            "priorlam", "lamst", "omxinvst", "Omst")
  expect_identical(b[same], a[same])
  Omxbar <- xpnd_r(colMeans(b$omxm)); Omwbar <- xpnd_r(colMeans(b$omwxm))
  expect_equal(b$prioromx, -0.5 * (kx - kw + 1) * log(det(Omxbar)), tolerance = 1e-10)
  expect_equal(b$prioromwx, -0.5 * (k + 1) * log(det(Omwbar)), tolerance = 1e-10)
  expect_identical(b$priorgamp, 0)
  expect_equal(b$logmarg, b$loglik + b$priorlam + b$prioromx + b$prioromwx - b$pdf,
               tolerance = 1e-12)

  set.seed(15)
  a0 <- vorlan::vlsimg0(xdat, kx, trfrac, 0L, 0L, 200L)
  set.seed(15)
  b0 <- vorlan::vlsimg0(xdat, kx, trfrac, 2L, 0L, 200L)
  expect_identical(b0[c("omxm", "pdf", "loglik", "priorlam", "Q0_")],
                   a0[c("omxm", "pdf", "loglik", "priorlam", "Q0_")])
  expect_equal(b0$prioromx, -0.5 * (kx + 1) * log(det(xpnd_r(colMeans(b0$omxm)))),
               tolerance = 1e-10)
  expect_equal(b0$logmarg, b0$loglik + b0$priorlam + b0$prioromx - b0$pdf, tolerance = 1e-12)
})

test_that("vlsimg0 returns the x-only list with draws of the x posterior", {
  N <- 8000L
  set.seed(16)
  r <- vorlan::vlsimg0(xdat, kx, trfrac, 0L, 0L, N)
  expect_named(r, x_keys)
  shapes <- list(omxm = c(N, 3), omxinvm = c(N, 3), lambdam = c(N, kx), bmold = c(N, kx),
                 sdf = c(nobs, 1), sdfsd = c(nobs, 1), lam0_ = c(kx, 1), Q0_ = c(kx, kx),
                 Qwdotx0_ = c(0, 0), X = c(nest, kx), W = c(0, 0), lamst = c(kx, 1),
                 Omst = c(kx, kx))
  expect_dims(r, shapes)
  expect_identical(r$nt, ntr)
  expect_identical(r$n, nest)
  expect_named(r$psdfls, c("psdf", "psdfsd"))
  expect_identical(r$rho0_, kx + 6)
  expect_equal(r$Q0_, 5 * cov(xdat[1:ntr, ]), tolerance = 1e-12)
  expect_identical(r$X, xest)
  # the x-only prior: kappa from the training rows with no w factors
  expect_equal(r$kappa, ((1 - trfrac) / trfrac) / ntr, tolerance = 1e-6)
  expect_equal(r$Omst, xpnd_r(colMeans(r$omxm)), tolerance = 1e-12)
  expect_equal(r$lamst, matrix(colMeans(r$lambdam)), tolerance = 1e-12)
  expect_sdf(r, xdat)

  # posterior moments with Omx ~ IW(rho0 + n, S)
  p <- x_post(xest, lam0, 1 / r$kappa, r$Q0_)
  expect_draw_means(list(lam = list(r$lambdam, p$mean),
                         omx = list(r$omxm, vech_r(p$S / (kx + 6 + nest - kx - 1)))))
  expect_lt(abs(r$psdfls$psdf - 1) / (r$psdfls$psdfsd / sqrt(N)), 4.5)
})

test_that("each sweep takes the host draws of its blocks, in order", {
  nsim <- 7L
  cases <- list(
    list(f = function(fp) vorlan::vlsimg(xdat, wdat, kx, kw, trfrac, fp, 0L, nsim), fp = 0L,
         sweep = function() {
           wish_draws(kx, k + 6 - kw + nest); rnorm(2 * kx)
           wish_draws(kw, k + 6 + nest); rnorm(kx * kw)
         }),
    list(f = function(fp) vorlan::vlsimg(xdat, wdat, kx, kw, trfrac, fp, 0L, nsim), fp = 1L,
         sweep = function() {
           wish_draws(kx, nest - kw); rnorm(2 * kx); wish_draws(kw, nest); rnorm(kx * kw)
         }),
    list(f = function(fp) vorlan::vlsimg0(xdat, kx, trfrac, fp, 0L, nsim), fp = 0L,
         sweep = function() { wish_draws(kx, kx + 6 + nest); rnorm(2 * kx) }),
    list(f = function(fp) vorlan::vlsimg0(xdat, kx, trfrac, fp, 0L, nsim), fp = 1L,
         sweep = function() { wish_draws(kx, nest); rnorm(2 * kx) }))
  for (cs in cases) {
    set.seed(21)
    invisible(cs$f(cs$fp))
    after <- .Random.seed
    set.seed(21)
    for (i in seq_len(nsim)) cs$sweep()
    expect_identical(.Random.seed, after)
  }
})

test_that("vlsimg sweeps replay as Omx, lam, z, Omwdotx, Gamp from the host stream", {
  set.seed(23)
  r <- vorlan::vlsimg(xdat, wdat, kx, kw, trfrac, 0L, 0L, 3L)
  p <- joint_post(r$kappa)
  set.seed(23)
  s <- numeric(3)
  for (i in 1:3) {  # the first draw forms the fixed factors the later ones use
    Omxinv <- rwish_r(p$dfx, solve(p$Sx))
    lam <- p$mlam + backsolve(chol((nest + p$k0) * Omxinv), rnorm(kx))
    s[i] <- 1 - sum((Omxinv %*% lam) * backsolve(chol(Omxinv), rnorm(kx)))
    Omwinv <- rwish_r(p$dfw, solve(p$Sw))
    G <- p$Gn + t(chol(solve(p$An))) %*% matrix(rnorm(kx * kw), kx, kw) %*% chol(solve(Omwinv))
    expect_equal(xpnd_r(r$omxinvm[i, ]), Omxinv, tolerance = 1e-8)
    expect_equal(r$lambdam[i, ], lam, tolerance = 1e-8)
    expect_equal(xpnd_r(r$omwxinvm[i, ]), Omwinv, tolerance = 1e-8)
    expect_equal(matrix(r$gammam[i, ], kx, kw, byrow = TRUE), G, tolerance = 1e-8)
  }
  expect_equal(r$psdfls$psdf, mean(s), tolerance = 1e-8)
})

test_that("nsim < 1 is an error raised before any draw", {
  for (ns in c(0L, -3L)) {
    set.seed(22)
    before <- .Random.seed
    expect_error(vorlan::vlsimg(xdat, wdat, kx, kw, trfrac, 0L, 0L, ns))
    expect_identical(.Random.seed, before)
    expect_error(vorlan::vlsimg0(xdat, kx, trfrac, 0L, 0L, ns))
    expect_identical(.Random.seed, before)
  }
})
