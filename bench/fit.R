# Cost of the user layer of one model: fit_model() against its routine, the
# methods, and Student-t chains under a sequential and a multisession plan.
#
# Run after installing the package:  Rscript bench/fit.R
# Prints figures and ratios measured in this run; nothing is asserted.

bench_dir <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(if (length(bench_dir)) dirname(bench_dir[1]) else "bench", "common.R"))

el <- function(f) system.time(f())[["elapsed"]]
cat("vorlan fit_model benchmarks;", R.version.string, "\n\n")

d <- sim_factors(600, 1)
colnames(d) <- c("A", "B", "C", "D", "E", "F")
x <- d[, 1:3]; w <- d[, 4:6]

# ---- 1. the layer's overhead over the routine --------------------------------
tg_r <- el(function() vlsimg(x, w, 3L, 3L, 0.1, 0L, 0L, 20000L))
tg_f <- el(function() fit_model(d, x = 1:3, draws = 20000))
cat(sprintf("Gaussian, nobs = 600, kx = kw = 3, 20000 draws: routine %.3f s, fit_model %.3f s (ratio %.2f)\n",
            tg_r, tg_f, tg_f / tg_r))
tt_r <- el(function() vlsimt(x, w, 3L, 3L, 5, 0.1, 0L, 0L, 1000L, 5000L))
tt_f <- el(function() fit_model(d, x = 1:3, family = "t", draws = 5000))
cat(sprintf("Student-t, same data, burnin 1000, 5000 draws: routine %.3f s, fit_model %.3f s (ratio %.2f)\n\n",
            tt_r, tt_f, tt_f / tt_r))

# ---- 2. the methods on the Student-t fit -----------------------------------
fit <- fit_model(d, x = 1:3, family = "t", draws = 5000)
for (m in list(list("summary (with posterior diagnostics)", function() summary(fit)),
               list("coef", function() coef(fit)),
               list("predict (6 factors, 5000 draws)", function() predict(fit)),
               list("as_draws_df", function() posterior::as_draws_df(fit)),
               list("plot to a PNG file", function() {
                 f <- tempfile(fileext = ".png"); grDevices::png(f); plot(fit)
                 grDevices::dev.off(); unlink(f)
               })))
  cat(sprintf("%-40s %7.3f s\n", m[[1]], el(m[[2]])))

# ---- 2b. predict() against its random-number floor ----------------------------
# predict() draws, per posterior draw, 2 kx normals for the x factors (the
# predictive routine's layout) and kw for the w noise (and a gamma for
# Student-t fits): the floor is R drawing those variates alone. The per-draw
# algebra in R (the earlier implementation) is timed for comparison.
predict_r <- function(fit) {
  kx <- length(fit$x); kw <- length(fit$w)
  D <- fit$draws
  blk <- function(b) D[, startsWith(colnames(D), paste0(b, "[")), drop = FALSE]
  P <- do.call(rbind, lapply(fit$results, `[[`, "omxinvm"))
  X <- predictfacret(diag(kx), unname(blk("lam")), P, 0, kx)
  G <- blk("Gamma"); Om <- blk("Omwdotx")
  W <- matrix(0, nrow(D), kw)
  for (d in seq_len(nrow(D)))
    W[d, ] <- drop(X[d, ] %*% matrix(G[d, ], kx, kw, byrow = TRUE)) +
      drop(stats::rnorm(kw) %*% chol(xpnd(Om[d, ])))
  cbind(X, W)
}
# the best of three runs of n calls, per call
best <- function(f, n = 20) min(vapply(1:3, function(i) el(function() for (j in 1:n) f()), 0)) / n
blk <- function(fit, b) unname(vorlan:::draw_block(fit, b))
none <- matrix(0, 0, 0)
# Routine and floor alternate, three times; the ratio is the median of the
# three pairs. Blocks of up to eight factors take their draws in lane groups;
# the nine x factors of the last size do not (the draw-by-draw code).
d9 <- cbind(d, sim_factors(600, 2)[, 1:5])
colnames(d9) <- LETTERS[1:11]
for (k in list(c(3, 3), c(1, 5), c(6, 0), c(4, 7), c(9, 2))) {
  gfit <- fit_model(d9[, seq_len(sum(k))], x = seq_len(k[1]), draws = 20000)
  lam <- blk(gfit, "lam"); P <- gfit$results[[1]]$omxinvm; tau <- rep(1, 20000)
  G <- if (k[2]) blk(gfit, "Gamma") else none; O <- if (k[2]) blk(gfit, "Omwdotx") else none
  pairs <- replicate(3, c(best(function() vorlan:::predict_draws(lam, P, tau, G, O, k[1], k[2])),
                          best(function() stats::rnorm(20000 * (2 * k[1] + k[2])))))
  ratio <- stats::median(pairs[1, ] / pairs[2, ])
  tp <- best(function() predict(gfit))
  tr <- if (k[2] && k[1] + k[2] <= 6) best(function() predict_r(gfit), 2) else NA
  cat(sprintf(paste0("predict, Gaussian, kx = %d, kw = %d, 20000 draws: routine %.4f s, floor %.4f s ",
                     "(ratio %.2f, runs %s); predict() %.4f s; per-draw R algebra %s\n"),
              k[1], k[2], stats::median(pairs[1, ]), stats::median(pairs[2, ]), ratio,
              paste(sprintf("%.2f", pairs[1, ] / pairs[2, ]), collapse = " "), tp,
              if (is.na(tr)) "-" else sprintf("%.4f s (%.1fx predict())", tr, tr / tp)))
}
ttp <- best(function() predict(fit))
ttfl <- best(function() { stats::rgamma(5000, 2.5, 2.5); stats::rnorm(5000 * 9) })
cat(sprintf("predict(), Student-t, kx = kw = 3, 5000 draws: %.4f s; floor %.4f s (ratio %.2f)\n",
            ttp, ttfl, ttp / ttfl))

# ---- 3. four chains: sequential against four workers -------------------------
future::plan("sequential")
ts <- el(function() fit_model(d, x = 1:3, family = "t", draws = 5000, chains = 4))
future::plan("multisession", workers = 4)
invisible(fit_model(d, x = 1:3, family = "t", draws = 100, burnin = 0, chains = 4))  # start workers
tm <- el(function() fit_model(d, x = 1:3, family = "t", draws = 5000, chains = 4))
future::plan("sequential")
cat(sprintf("\n4 Student-t chains: sequential %.3f s, multisession (4 workers) %.3f s (speed-up %.2f)\n",
            ts, tm, ts / tm))
