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

# ---- 3. four chains: sequential against four workers -------------------------
future::plan("sequential")
ts <- el(function() fit_model(d, x = 1:3, family = "t", draws = 5000, chains = 4))
future::plan("multisession", workers = 4)
invisible(fit_model(d, x = 1:3, family = "t", draws = 100, burnin = 0, chains = 4))  # start workers
tm <- el(function() fit_model(d, x = 1:3, family = "t", draws = 5000, chains = 4))
future::plan("sequential")
cat(sprintf("\n4 Student-t chains: sequential %.3f s, multisession (4 workers) %.3f s (speed-up %.2f)\n",
            ts, tm, ts / tm))
