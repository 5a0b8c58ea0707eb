# The streamed scan of all splits: the whole compare_models() call on 2^20
# splits of 20 factors and 2^22 of 22 on one core and on two workers, the
# engine against the whole-table engine, the whole-table call of 12 factors
# against the 2^20 call per model, and 2^24 splits of 24 factors on four workers (two where the
# machine has fewer cores). With VORLAN_BEFORE_LIB set (a library holding an
# earlier build, see common.R), the one-core calls of 20 and 12 factors are
# also timed in that build, alternated with this one.
#
# Run after installing the package:  Rscript bench/scan-stream.R [--no-24]
# Prints figures and ratios measured in this run; nothing is asserted.
#
# Data: the six bundled factors and simulated ones loading on the market
# (as in bench/scan.R), 652 months, trfrac = 0.1.

bench_dir <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(if (length(bench_dir)) dirname(bench_dir[1]) else "bench", "common.R"))

# peak resident size of the worker processes, read before they are stopped
workers_hwm <- function() {
  n <- future::nbrOfWorkers()
  v <- future.apply::future_sapply(seq_len(n), function(i)
    c(Sys.getpid(), as.numeric(gsub("[^0-9]", "", grep("^VmHWM:", readLines("/proc/self/status"),
                                                      value = TRUE))) / 1024),
    future.scheduling = Inf)
  v[2, !duplicated(v[1, ])]
}

cat("vorlan streamed scan benchmark;", R.version.string, "\n")
cat("cores:", parallel::detectCores(), "; load average at start:",
    readLines("/proc/loadavg"), "\n")

Z20 <- factor_set(14, 2)
k <- ncol(Z20)
nm <- 2^k - 1
cat(sprintf("20 factors, %d months, %d models, top 1000 kept\n", nrow(Z20), nm))

# the engines alone, one core: the whole-table engine (every split factored
# afresh, every value kept), the streamed one in mask order (the same
# arithmetic) and the streamed one's Gray-code walk (factors moved by
# rank-one changes), one chunk
t_whole <- system.time(w <- vorlan:::scan_margvl(Z20, numeric(0), numeric(0), 1L, 0.1, 0L, 0L))[[3]]
t_walk <- system.time(wk <- vorlan:::scan_walk(Z20, 0.1, 0L, 0L))[[3]]
t_fd <- system.time(s1 <- vorlan:::scan_stream(Z20, 1, 2^k, 1000L, numeric(k), 0.1, 0L, 0L, 1L))[[3]]
t_cf <- system.time(s0 <- vorlan:::scan_stream(Z20, 1, 2^k, 1000L, numeric(k), 0.1, 0L, 0L, 0L))[[3]]
cat(sprintf("  whole-table engine             : %6.2f s (%5.2f us a model)\n", t_whole, 1e6 * t_whole / nm))
cat(sprintf("  streamed, in mask order        : %6.2f s (%5.2f us a model)\n", t_fd, 1e6 * t_fd / nm))
cat(sprintf("  streamed, Gray-code walk       : %6.2f s (%5.2f us a model)  %.2f x the whole-table engine\n",
            t_cf, 1e6 * t_cf / nm, t_whole / t_cf))
cat(sprintf("  whole-table walk, every value kept: %6.2f s (%5.2f us a model)\n", t_walk,
            1e6 * t_walk / nm))
cat(sprintf("  worst |logmarg| difference of the walk on the top 1000: %.2e; same ranking: %s\n",
            max(abs(s0$logmarg - w$logmarg[s0$mask])), identical(s0$mask, s1$mask)))
cat(sprintf("  the kept walk equals the streamed walk on the top 1000: %s\n",
            identical(wk$logmarg[s0$mask], s0$logmarg)))

# the whole call, one core and two workers, alternated three times (the
# speed of this machine's cores drifts: the ratio is the median of the pairs):
# 2^20 splits, which run in the session under any plan, and 2^22, which the
# two workers share
start_workers <- function(n) {
  future::plan(future::multisession, workers = n)
  invisible(future.apply::future_lapply(seq_len(n), function(i) loadNamespace("vorlan")))
}
Z22 <- factor_set(16, 2)
for (Z in list(Z20, Z22)) {
  cat(sprintf("%d factors%s:\n", ncol(Z),
              if (2^ncol(Z) - 1 <= vorlan:::stream_local_max)
                " (few enough splits to run in the session under any plan)" else ""))
  pairs <- lapply(1:3, function(rep) {
    future::plan(future::sequential)
    m1 <- measure(function() compare_models(Z, trfrac = 0.1))
    start_workers(2)
    m2 <- measure(function() compare_models(Z, trfrac = 0.1))
    stopifnot(identical(m2$value$x, m1$value$x), identical(m2$value$logmarg, m1$value$logmarg),
              max(abs(m2$value$prob - m1$value$prob)) < 1e-12)
    cat(sprintf(paste0("  compare_models(): sequential %5.2f s (peak RSS +%.1f MiB, result %.2f ",
                       "MiB), 2 workers %5.2f s: %.2f x linear; same result\n"),
                m1$time, m1$hwm - m1$rss0, m1$size, m2$time, m2$time / (m1$time / 2)))
    c(m1$time, m2$time)
  })
  r <- vapply(pairs, function(p) p[2] / (p[1] / 2), 0)
  cat(sprintf("  2 workers against one core: median %.2f x linear (1 = 2 x faster; runs %s)\n",
              stats::median(r), paste(sprintf("%.2f", r), collapse = ", ")))
}
# What two cores of this machine give on the work of 22 factors, without
# future: the engine on the two halves of the masks in two forked processes
# at once, against the same halves one after the other (1 = 2 x faster).
half <- function(h) vorlan:::scan_stream(Z22, if (h == 1) 1 else 2^21,
                                         if (h == 1) 2^21 else 2^22, 1000L, numeric(22),
                                         0.1, 0L, 0L, 0L)
floor_r <- vapply(1:3, function(rep) {
  t1 <- system.time(for (h in 1:2) half(h))[[3]]
  t2 <- system.time(parallel::mclapply(1:2, half, mc.cores = 2))[[3]]
  t2 / (t1 / 2)
}, 0)
cat(sprintf(paste0("  the machine's own floor, the engine's halves in two processes at once: ",
                   "median %.2f x linear (runs %s)\n"),
            stats::median(floor_r), paste(sprintf("%.2f", floor_r), collapse = ", ")))

# The whole-table call of 12 of these factors against the 2^20 call, per
# model, one core (the 12-factor call timed over 20 calls, the median of five
# such; the 13-factor one over 10); alternated three times, and so in the
# earlier build
future::plan(future::sequential)
Z12 <- Z20[, 1:12]
code12 <- c(sprintf("Z <- readRDS('%s')", f20 <- tempfile(fileext = ".rds")),
            "invisible(compare_models(Z[, 1:5], trfrac = 0.1))",
            "t12 <- median(sapply(1:5, function(i) system.time(for (j in 1:20) compare_models(Z[, 1:12], trfrac = 0.1))[[3]] / 20))",
            "t13 <- median(sapply(1:5, function(i) system.time(for (j in 1:10) compare_models(Z[, 1:13], trfrac = 0.1))[[3]] / 10))",
            "t20 <- system.time(compare_models(Z, trfrac = 0.1))[[3]]",
            "cat(1e6 * t12 / (2^12 - 1), 1e6 * t20 / (2^20 - 1), t20, 1e6 * (t13 - t12) / 2^12)")
saveRDS(Z20, f20)
lib <- before_lib()
runs <- lapply(1:3, function(rep) list(after = in_build(.libPaths()[1], code12),
                                        before = if (!is.null(lib)) in_build(lib, code12)))
after <- do.call(rbind, lapply(runs, `[[`, "after"))
cat(sprintf(paste0("\ncompare_models() on one core, medians of three runs: 12 factors %.2f us a model, ",
                   "20 factors %.2f us a model (%.2f s the call); 12 against 20: %.2f\n"),
            stats::median(after[, 1]), stats::median(after[, 2]), stats::median(after[, 3]),
            stats::median(after[, 1] / after[, 2])))
# what each further model of a whole table costs, beyond the fixed cost of a
# call (its checks, the data's fingerprint, the result's frame): the 4096
# models 13 factors add to 12
cat(sprintf(paste0("  a further model of the whole table (13 factors less 12): %.2f us, against ",
                   "%.2f us a model of the 2^20 call: %.2f; the fixed cost of a call %.2f ms\n"),
            stats::median(after[, 4]), stats::median(after[, 2]),
            stats::median(after[, 4] / after[, 2]),
            stats::median(1e-3 * (after[, 1] * (2^12 - 1) - after[, 4] * (2^12 - 1)))))
if (!is.null(lib)) {
  before <- do.call(rbind, lapply(runs, `[[`, "before"))
  cat(sprintf(paste0("  the earlier build: 12 factors %.2f us a model, 20 factors %.2f us a model ",
                     "(%.2f s the call); 12 against 20: %.2f\n"),
              stats::median(before[, 1]), stats::median(before[, 2]), stats::median(before[, 3]),
              stats::median(before[, 1] / before[, 2])))
}

if (!("--no-24" %in% commandArgs(TRUE))) {
  nw <- min(4L, parallel::detectCores())
  start_workers(nw)
  Z24 <- factor_set(18, 3)
  m3 <- measure(function() compare_models(Z24, trfrac = 0.1))
  hwm <- workers_hwm()
  cat(sprintf("\n24 factors, %d models, %d workers: %.1f s (%.2f us a model and worker)\n",
              2^24 - 1, nw, m3$time, nw * 1e6 * m3$time / (2^24 - 1)))
  cat(sprintf("  peak RSS: main +%.1f MiB (%.1f MiB in all); workers %s MiB\n",
              m3$hwm - m3$rss0, m3$hwm, paste(sprintf("%.1f", hwm), collapse = ", ")))
  print(summary(m3$value, n = 3))
}
future::plan(future::sequential)
