# Cost of re-selecting the 70 factors of factor_zoo through time: a
# re-selection date every 24 months from January 1996 (11 dates, 251
# out-of-sample months), each date a search of 2 chains of 5 x 10^4 steps
# (10^5 steps a date), trfrac = 0.2, the averaged loadings and predictive
# densities over 1000 drawn steps, three benchmarks.
#
# Run after installing the package:  Rscript bench/reselect.R [reps]
# Prints figures only; nothing is asserted. The target: at most 4 minutes on
# 2 workers.
#
# 1. The whole re-selection on 2 multisession workers (median of `reps`
#    runs, default 1), and the share of it spent by one date's search and by
#    its averaging (the date of 2006, timed alone on one core).
# 2. The result does not depend on the plan: the same seed on 2 workers and
#    sequentially (only with reps > 1, as it doubles the time).
# 3. The same re-selection of Student-t models (nu = 5) on 2 workers, and one
#    of its dates (2006) on one core: the search, the chains held at the top
#    model's and the benchmarks' splits, and the effective sample sizes of
#    the predictive densities' weights. `Rscript bench/reselect.R 1 t` runs
#    part 3 alone.
#
# Measured on this machine (15 cores shared with other work), 2 January 2027:
# 73.2 s, then 73.7 and 74.7 s (`Rscript bench/reselect.R 2`) on 2 workers,
# median 74 s against the 240 s target; sequentially 137.6 s (2 workers 1.85
# times faster), with identical results. One date (2006-01, 385 rows) on one
# core: the search 4.2 s, the loadings and 24 months of predictive densities
# of its 1000 drawn models 8.2 s (the engine's full algebra, about 170 us a
# model and month); about 99000 models visited a date.
# Student-t (nu = 5), same settings, 2 January 2027 (`Rscript bench/reselect.R
# 1 t`, while the test suite ran): 75.8 s on 2 workers, about the Gaussian
# run's time. 162 to 332 kept updates a date (the chains update tau every
# 400-560 split moves), about 37000 models visited a date, acceptance
# 0.34-0.40, max R-hat 1.06. One date (2006-01) on one core: the search with
# its draws' loadings and densities 2.3 s, the chains held at the top model
# and the 3 benchmarks (1250 updates each, about 2 ms an update) 10.7 s. The
# importance weights of the predictive densities fall to one draw within a
# few months of 70 factors (effective sample size 218 in the first month of a
# date, median 1.24 later): 11 to 14 of the 251 months have a density, so
# the scores are NA.

bench_dir <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(if (length(bench_dir)) dirname(bench_dir[1]) else "bench", "common.R"))

args <- commandArgs(TRUE)
reps <- if (length(args)) as.integer(args[1]) else 1L
t_only <- length(args) > 1L && args[2] == "t"
bench <- list(CAPM = "MKT", FF3 = c("MKT", "SMB", "HML"),
              FF6 = c("MKT", "SMB", "HML", "RMW", "CMA", "MOM"))
run <- function() {
  set.seed(1996)
  reselect_models(factor_zoo, start = as.Date("1996-01-01"), every = 24, benchmarks = bench,
                  select = "search", steps = 50000, chains = 2, draws = 1000, trfrac = 0.2)
}
cat(sprintf("factor_zoo: %d months, %d factors; machine: %d cores\n\n", nrow(factor_zoo),
            ncol(factor_zoo) - 1L, parallel::detectCores()))
if (!t_only) {

future::plan(future::multisession, workers = 2)
invisible(future.apply::future_lapply(1:2, function(i) loadNamespace("vorlan")))
times <- numeric(reps)
for (i in seq_len(reps)) {
  times[i] <- system.time(re <- run())[["elapsed"]]
  cat(sprintf("run %d on 2 workers: %.1f s\n", i, times[i]))
}
cat(sprintf(paste0("Re-selection of 70 factors, %d dates of 2 x 50000 steps, on 2 workers: ",
                   "median %.1f s (%.2f min; target 4 min)\n"), nrow(re$reselections),
            stats::median(times), stats::median(times) / 60))
r <- re$reselections
cat(sprintf("   visited models a date: median %.0f; drawn steps a date: %d; acceptance %.2f-%.2f\n",
            stats::median(r$nmodels), r$draws[1], min(r$acceptance), max(r$acceptance)))

# one date alone, sequentially: the search and the averaging
future::plan(future::sequential)
Z <- as.matrix(factor_zoo[, -1])
t <- which(factor_zoo$date == as.Date("2006-01-01"))
set.seed(2006)
ts <- system.time(s <- search_models(Z[1:t, ], steps = 50000, chains = 2, trfrac = 103 / t))[["elapsed"]]
kept <- lapply(s$trace, function(tr) tr[-seq_len(5000)])
thin <- ceiling(sum(lengths(kept)) / 1000)
u <- unique(unlist(lapply(kept, function(tr) tr[seq_len(length(tr) %/% thin) * thin])))
xs <- vorlan:::search_x(s, u)
set <- list(ntr = 103L, diagprior = FALSE)
ta <- system.time(vorlan:::models_at(Z, t, t + 24L, xs, set, numeric(70)))[["elapsed"]]
cat(sprintf(paste0("One date (2006-01, %d rows) on one core: search %.1f s, loadings and 24 ",
                   "months of predictive densities of its %d drawn models %.1f s\n"),
            t, ts, length(u), ta))

print(summary(re)$portfolios[, c("label", "sharpe", "sharpe_se", "score")], digits = 3)

if (reps > 1) {
  future::plan(future::sequential)
  tq <- system.time(rq <- run())[["elapsed"]]
  cat(sprintf("Sequential: %.1f s (speed-up of 2 workers %.2f); identical results: %s\n",
              tq, tq / stats::median(times), identical(rq, re)))
}
}

# 3. Student-t models
future::plan(future::multisession, workers = 2)
invisible(future.apply::future_lapply(1:2, function(i) loadNamespace("vorlan")))
set.seed(1996)
tt <- system.time(rt <- reselect_models(
  factor_zoo, start = as.Date("1996-01-01"), every = 24, benchmarks = bench, family = "t",
  nu = 5, steps = 50000, chains = 2, draws = 1000, trfrac = 0.2))[["elapsed"]]
r <- rt$reselections
cat(sprintf(paste0("\nStudent-t (nu = 5) re-selection of 70 factors, %d dates of 2 x 50000 ",
                   "steps, on 2 workers: %.1f s (%.2f min)\n"), nrow(r), tt, tt / 60))
cat(sprintf(paste0("   kept updates a date: %d-%d; visited models a date: median %.0f; ",
                   "acceptance %.2f-%.2f; max R-hat %.2f\n"), min(r$draws), max(r$draws),
            stats::median(r$nmodels), min(r$acceptance), max(r$acceptance), max(r$max_rhat)))
print(summary(rt)$portfolios[, c("label", "sharpe", "sharpe_se", "score")], digits = 3)

future::plan(future::sequential)
Z <- as.matrix(factor_zoo[, -1])
t <- which(factor_zoo$date == as.Date("2006-01-01"))
set.seed(2006)
st <- rt$settings
tsd <- system.time(sel <- vorlan:::t_reselect_date(Z, t, t + 24L, st, numeric(70)))[["elapsed"]]
tfx <- system.time(own <- vorlan:::student_models_at(Z, t, t + 24L, c(list(sel$top_x), bench),
                                                    st, sel$nuindex))[["elapsed"]]
cat(sprintf(paste0("One Student-t date (2006-01, %d rows) on one core: search and its %d ",
                   "draws' loadings and densities %.1f s; the chains held at the top model ",
                   "and %d benchmarks (%d updates each) %.1f s\n"),
            t, sel$draws, tsd, length(bench), st$draws + st$draws %/% 4L, tfx))
