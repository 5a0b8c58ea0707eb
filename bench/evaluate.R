# The models through time: all splits over 500 evaluation dates with the
# running estimation moments, against one scan per date (a pass over the
# rows and a new set of moments each date).
#
# Run after installing the package:  Rscript bench/evaluate.R
# Prints figures only; nothing is asserted.
#
# 1. The six bundled factors, 63 models, the last 500 of 652 months as
#    evaluation dates, one core: evaluate_models() against a scan per date
#    (each date's rows with trfrac = ntr / t); worst |difference| of logmarg.
# 2. Twelve factors (the bundled six and six simulated), 4095 models over the
#    same 500 dates: every model's series kept, and only the top 10 per date;
#    one core and two multisession workers.
# 3. Student-t models by simulation: the cost per (model, month).

bench_dir <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(if (length(bench_dir)) dirname(bench_dir[1]) else "bench", "common.R"))

nobs <- nrow(factors)
start <- nobs - 499L
future::plan(future::sequential)

cat("1. six bundled factors, 63 models, 500 dates, one core\n")
m1 <- measure(function() evaluate_models(factors, start = start))
ev <- m1$value
ntr <- ev$settings$ntr
Z <- as.matrix(factors[, -1])
per_date <- function(dates) lapply(dates, function(t)
  vorlan:::gaussian_scan(Z[1:t, ], NULL, ntr / t)$logmarg)
m0 <- measure(function() per_date(start:nobs))
diff <- max(abs(do.call(cbind, m0$value) - ev$logmarg))
cat(sprintf("   evaluate_models: %.3f s (%.1f us per model and date, with the predictive pass)\n",
            m1$time, 1e6 * m1$time / (63 * 500)))
cat(sprintf("   one scan per date: %.3f s (log ML only); ratio %.2f\n", m0$time, m0$time / m1$time))
cat(sprintf("   worst |logmarg difference|: %.2e\n", diff))

cat("\n2. twelve factors, 4095 models, 500 dates\n")
d12 <- data.frame(date = factors$date, factor_set(6, 12))
m2 <- measure(function() evaluate_models(d12, start = start))
m3 <- measure(function() evaluate_models(d12, start = start, top = 10))
cat(sprintf("   one core, all series kept: %.1f s (%.1f us per model and date), object %.0f MB\n",
            m2$time, 1e6 * m2$time / (4095 * 500), m2$size))
cat(sprintf("   one core, top 10 per date: %.1f s, object %.1f MB\n", m3$time, m3$size))
future::plan(future::multisession, workers = 2)
invisible(evaluate_models(factors, start = nobs - 10L))  # start the workers
m4 <- measure(function() evaluate_models(d12, start = start, top = 10))
future::plan(future::sequential)
cat(sprintf("   two workers, top 10 per date: %.1f s; speed-up %.2f; identical to one core: %s\n",
            m4$time, m3$time / m4$time, identical(m4$value, m3$value)))

cat("\n3. Student-t (nu = 5, burnin = 1000, nsim = 5000), six bundled factors,\n")
cat("   two models over the last 5 months, one core\n")
set.seed(1)
m5 <- measure(function()
  evaluate_models(factors, models = list(c("MKT", "RMW", "CMA", "MOM"), c("MKT", "SMB", "HML")),
                  start = nobs - 4L, family = "t", nu = 5))
cat(sprintf("   %.1f s: %.2f s per (model, month), two sampler runs of 11000 sweeps each\n",
            m5$time, m5$time / 10))
cat(sprintf("   NSE of the log predictive densities: %.3f to %.3f\n",
            min(m5$value$lpd_nse, na.rm = TRUE), max(m5$value$lpd_nse, na.rm = TRUE)))
