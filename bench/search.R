# Cost of the sampler over the model space on the 70 factors of factor_zoo
# (516 months, trfrac = 0.2: 103 training and 413 estimation rows).
#
# Run after installing the package:  Rscript bench/search.R [steps]
# Prints figures only; nothing is asserted.
#
# 1. One chain of `steps` steps (default 2e5) on one core: time, cost per
#    step, share of steps that met a new model (the others are hash lookups),
#    acceptance, and the time of 1e6 steps at that rate.
# 2. The cost of one model's log marginal likelihood on 70 factors by its
#    number of x factors (the compiled scan of a model list, 200 models, each
#    factored afresh). Then the chain (x-block factors moved by rank-one
#    changes from model to model) against that scan on the models of one
#    chain: time per model of each, their ratio, and the largest difference.
# 3. Two chains of steps / 2 each: sequential against two multisession
#    workers (the ratio of the times; 2 is linear), three alternated pairs.
# 4. With VORLAN_BEFORE_LIB set (a library holding an earlier build, see
#    common.R): the cost a step of the compiled chain and of the whole
#    search_models() call (one chain of 1e5 steps) in that build and in this
#    one, three alternated pairs, and the largest difference of the chain's
#    log marginal likelihoods by the models' sizes.

bench_dir <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(if (length(bench_dir)) dirname(bench_dir[1]) else "bench", "common.R"))

args <- commandArgs(TRUE)
steps <- if (length(args)) as.integer(as.numeric(args[1])) else 200000L
Z <- as.matrix(factor_zoo[, -1])
cat(sprintf("factor_zoo: %d months, %d factors; trfrac = 0.2\n\n", nrow(Z), ncol(Z)))

# ---- 1. one chain on one core (after a short search, so that the one-off
# loading of the plan's machinery is not counted as steps)
set.seed(1)
invisible(search_models(Z[, 1:6], steps = 100, chains = 1))
set.seed(1)
m <- measure(function() search_models(Z, steps = steps, chains = 1, trfrac = 0.2))
s <- m$value
new_share <- s$chains$models / s$chains$steps
cat(sprintf(paste0("1 chain, %d steps: %.1f s (%.1f us a step); %d models evaluated ",
                   "(%.0f%% of the steps), acceptance %.3f, peak RSS %.0f MB\n"),
            steps, m$time, 1e6 * m$time / steps, s$chains$models, 100 * new_share,
            s$chains$acceptance, m$hwm))
cat(sprintf("   1e6 steps at this rate: %.0f s (the target is 60 s)\n", m$time / steps * 1e6))
kx <- s$models$kx[unlist(s$trace)]
cat(sprintf("   x factors along the chain: median %d, range %d-%d\n\n",
            as.integer(stats::median(kx)), min(kx), max(kx)))

# ---- 2. one model by its size
cat("Cost of one model on 70 factors by its number of x factors (200 models each):\n")
for (kx in c(3, 10, 20, 30, 45, 60)) {
  set.seed(kx)
  xs <- lapply(1:200, function(i) sort(sample.int(70, kx)))
  t <- system.time(vorlan:::gaussian_scan(Z, xs, 0.2))[["elapsed"]]
  cat(sprintf("   kx = %2d: %6.0f us a model\n", kx, 1e6 * t / 200))
}
# the chain's rule on the models it meets, against the scan of the same models
set.seed(3)
tc <- system.time(r <- vorlan:::search_chain(Z, as.numeric(seq_len(70) %% 2 == 0), numeric(70),
                                             5000L, 0.2, 0L, 0L))[["elapsed"]]
xs <- lapply(seq_len(nrow(r$words)), function(i)
  which(bitwAnd(r$words[i, (0:69) %/% 24 + 1], 2^((0:69) %% 24)) > 0))
ts <- system.time(ref <- vorlan:::gaussian_scan(Z, xs, 0.2))[["elapsed"]]
cat(sprintf(paste0("The chain's rule on its %d models (median kx %d): %.0f us a model against ",
                   "%.0f us for the scan of the same models (%.1f times faster); ",
                   "largest difference %.1e\n\n"),
            length(xs), as.integer(stats::median(r$kx)), 1e6 * tc / length(xs),
            1e6 * ts / length(xs), ts / tc, max(abs(r$logmarg - ref$logmarg))))

# ---- 3. two chains, sequential and on two workers, alternated three times
# (the speed of this machine's cores drifts: the median of the pairs)
half <- steps %/% 2L
two <- function() {
  set.seed(2)
  search_models(Z, steps = half, chains = 2, trfrac = 0.2)
}
ratios <- vapply(1:3, function(rep) {
  future::plan(future::sequential)
  seq_t <- system.time(a <- two())[["elapsed"]]
  future::plan(future::multisession, workers = 2)
  invisible(future.apply::future_lapply(1:2, function(i) loadNamespace("vorlan")))
  par_t <- system.time(b <- two())[["elapsed"]]
  future::plan(future::sequential)
  cat(sprintf(paste0("2 chains of %d steps: sequential %.1f s, 2 multisession workers %.1f s; ",
                     "speed-up %.2f (2 is linear); identical results: %s\n"),
              half, seq_t, par_t, seq_t / par_t, identical(a, b)))
  seq_t / par_t
}, 0)
cat(sprintf("median speed-up on 2 workers: %.2f (2 is linear)\n", stats::median(ratios)))
# what two cores of this machine give on this very work, without future: the
# compiled chain of `half` steps twice, one after the other and in two forked
# processes at once
chain <- function(i) {
  set.seed(i)
  vorlan:::search_chain(Z, as.numeric(seq_len(70) %% 2 == 0), numeric(70), half, 0.2, 0L, 0L)$done
}
floor_r <- vapply(1:3, function(rep) {
  t1 <- system.time(for (i in 1:2) chain(i))[["elapsed"]]
  t2 <- system.time(parallel::mclapply(1:2, chain, mc.cores = 2))[["elapsed"]]
  t1 / t2
}, 0)
cat(sprintf("the machine's own floor, two chains in two processes at once: median speed-up %.2f (runs %s)\n",
            stats::median(floor_r), paste(sprintf("%.2f", floor_r), collapse = ", ")))

# ---- 4. this build against an earlier one, the same chain
lib <- before_lib()
if (!is.null(lib)) {
  n4 <- 100000L
  code <- c("Z <- as.matrix(factor_zoo[, -1])", "set.seed(3)",
            sprintf(paste0("t <- system.time(r <- vorlan:::search_chain(Z, as.numeric(seq_len(70) %%%% 2 == 0), ",
                           "numeric(70), %dL, 0.2, 0L, 0L))[[3]]"), n4),
            "saveRDS(r, OUT)",
            sprintf("set.seed(1); t2 <- system.time(search_models(Z, steps = %dL, chains = 1, trfrac = 0.2))[[3]]", n4),
            sprintf("cat(1e6 * t / %d, 1e6 * t2 / %d, '\\n')", n4, n4))
  out <- tempfile(fileext = ".rds")
  pairs <- t(vapply(1:3, function(rep) {
    b <- in_build(lib, c(sprintf("OUT <- '%s'", out), code))
    a <- in_build(.libPaths()[1], c("OUT <- tempfile()", code))
    c(before = b, after = a)
  }, c(before = 0, before_call = 0, after = 0, after_call = 0)))
  r0 <- readRDS(out)
  set.seed(3)
  r1 <- vorlan:::search_chain(Z, as.numeric(seq_len(70) %% 2 == 0), numeric(70), n4, 0.2, 0L, 0L)
  cat(sprintf(paste0("\nThe compiled chain, %d steps on 70 factors: %.1f us a step before, %.2f us ",
                     "after (medians of three alternated runs: %s | %s); %.1f times faster\n"),
              n4, stats::median(pairs[, 1]), stats::median(pairs[, 3]),
              paste(sprintf("%.1f", pairs[, 1]), collapse = ", "),
              paste(sprintf("%.2f", pairs[, 3]), collapse = ", "),
              stats::median(pairs[, 1]) / stats::median(pairs[, 3])))
  cat(sprintf(paste0("  search_models(), one chain of %d steps: %.1f us a step before, %.2f us after ",
                     "(%.1f times faster)\n"), n4, stats::median(pairs[, 2]),
              stats::median(pairs[, 4]), stats::median(pairs[, 2]) / stats::median(pairs[, 4])))
  same <- identical(r0$words, r1$words) && identical(r0$state, r1$state)
  d <- abs(r0$logmarg - r1$logmarg)
  bins <- cut(r1$kx, c(0, 20, 30, 40, 70))
  cat(sprintf("  same path: %s; largest |logmarg difference| %.1e, by x factors: %s\n", same,
              max(d, na.rm = TRUE),
              paste(sprintf("%s %.1e", levels(bins), tapply(d, bins, max)), collapse = ", ")))
}
