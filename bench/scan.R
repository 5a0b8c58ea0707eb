# Per-model cost of the Gaussian scan engine against one margvl/margvl0 call
# per model, and a scan of all 2^20 - 1 splits of 20 factors.
#
# Run after installing the package:  Rscript bench/scan.R
# Prints figures only; nothing is asserted. One core (no threads anywhere).
#
# 1. 12 factors (the six bundled ones and six simulated), 4095 models, on the
#    728 bundled months and on their last 652: margvl per model from R (the
#    loop compare_models runs) against gaussian_scan, all splits and the same
#    models given as a list; worst |difference| of logmarg.
# 2. 20 factors (the six bundled and fourteen simulated), 728 months, all
#    1048575 splits, from the bit masks and as a list: time, per-model cost
#    and peak memory.

bench_dir <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(if (length(bench_dir)) dirname(bench_dir[1]) else "bench", "common.R"))
gaussian_scan <- vorlan:::gaussian_scan

splits_of <- function(k)
  lapply(seq_len(2^k - 1), function(m) which(bitwAnd(m, bitwShiftL(1L, seq_len(k) - 1L)) != 0L))

margvl_per_model <- function(Z, xsets, trfrac) {
  k <- ncol(Z)
  vapply(xsets, function(xs) {
    ws <- setdiff(seq_len(k), xs)
    if (!length(ws)) margvl0(Z, k, trfrac, 0L, 0L)$logmarg
    else margvl(Z[, xs, drop = FALSE], Z[, ws, drop = FALSE], length(xs), length(ws),
                trfrac, 0L, 0L)$logmarg
  }, 0)
}

cat("vorlan Gaussian scan benchmark;", R.version.string, "\n")
cat("BLAS/LAPACK:", extSoftVersion()[["BLAS"]], "\n\n")

# ---- 1. 4095 models of 12 factors -------------------------------------------
Z12 <- factor_set(6, 1)
xs12 <- splits_of(12)
for (rows in list(seq_len(nrow(Z12)), (nrow(Z12) - 651):nrow(Z12))) {
  Z <- Z12[rows, ]
  t_ref <- system.time(ref <- margvl_per_model(Z, xs12, 0.1))[["elapsed"]]
  # the engine is timed over repeated calls: one call takes a few milliseconds
  reps <- 20L
  per_call <- function(f) system.time(for (i in seq_len(reps)) f())[["elapsed"]] / reps
  t_all <- per_call(function() g_all <<- gaussian_scan(Z, NULL, 0.1))
  t_list <- per_call(function() g_list <<- gaussian_scan(Z, xs12, 0.1))
  stopifnot(identical(g_all$logmarg, g_list$logmarg))
  cat(sprintf("12 factors, %d months (%d training, %d estimation), 4095 models\n",
              nrow(Z), g_all$ntr, g_all$nest))
  cat(sprintf("  margvl per model : %8.3f s  (%7.1f us a model)\n", t_ref, 1e6 * t_ref / 4095))
  cat(sprintf("  scan, all splits : %8.4f s  (%7.2f us a model)  %6.0f x faster\n",
              t_all, 1e6 * t_all / 4095, t_ref / t_all))
  cat(sprintf("  scan, list form  : %8.4f s  (%7.2f us a model)  %6.0f x faster\n",
              t_list, 1e6 * t_list / 4095, t_ref / t_list))
  worst <- which.max(abs(g_all$logmarg - ref))
  cat(sprintf("  worst |logmarg difference| against margvl/margvl0: %.2e (x = {%s})\n",
              abs(g_all$logmarg - ref)[worst], paste(colnames(Z)[xs12[[worst]]], collapse = ", ")))
  # margvl's own noise on that model: its value under reorderings of the x
  # columns, which leave the model unchanged
  set.seed(3)
  xw <- xs12[[worst]]
  again <- replicate(5, margvl_per_model(Z[, c(sample(xw), setdiff(1:12, xw))],
                                         list(seq_along(xw)), 0.1))
  cat(sprintf("  margvl on that model with its x columns reordered (5 orders): spread %.2e\n\n",
              diff(range(c(again, ref[worst])))))
}

# ---- 2. all splits of 20 factors --------------------------------------------
Z20 <- factor_set(14, 2)
data_mb <- as.numeric(object.size(Z20)) / 2^20
m <- measure(function() gaussian_scan(Z20, NULL, 0.1))
nm <- length(m$value$logmarg)
cat(sprintf("20 factors, %d months, %d models\n", nrow(Z20), nm))
cat(sprintf("  scan, all splits : %8.2f s  (%7.2f us a model)\n", m$time, 1e6 * m$time / nm))
cat(sprintf(paste0("  peak RSS %.1f MiB (%.1f at the start, +%.1f); R heap max %.1f MiB; ",
                   "result %.1f MiB; data %.2f MiB\n"),
            m$hwm, m$rss0, m$hwm - m$rss0, m$rmax, m$size, data_mb))
cat(sprintf("  best model: x = {%s}, logmarg %.3f\n",
            paste(colnames(Z20)[which(bitwAnd(which.max(m$value$logmarg),
                                              bitwShiftL(1L, 0:19)) != 0L)], collapse = ", "),
            max(m$value$logmarg)))

# the same models as a list of x positions (the form compare_models passes
# for chosen models): the list itself is the memory that grows
xs20 <- splits_of(20)
list_mb <- as.numeric(object.size(xs20)) / 2^20
m2 <- measure(function() gaussian_scan(Z20, xs20, 0.1))
stopifnot(identical(m2$value$logmarg, m$value$logmarg))
cat(sprintf("  scan, list form  : %8.2f s  (%7.2f us a model); the list of x sets is %.1f MiB\n",
            m2$time, 1e6 * m2$time / nm, list_mb))
cat(sprintf("  peak RSS %.1f MiB (%.1f at the start, +%.1f); R heap max %.1f MiB\n",
            m2$hwm, m2$rss0, m2$hwm - m2$rss0, m2$rmax))
