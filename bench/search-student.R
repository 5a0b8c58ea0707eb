# Cost of a step of the Student-t search against a step of the Gaussian one,
# on the 70 factors of factor_zoo (516 months, trfrac = 0.2: 103 training and
# 413 estimation rows) and on the six bundled factors.
#
# Run after installing the package:  Rscript bench/search-student.R [steps]
# Prints figures only; nothing is asserted.
#
# 1. One chain of `steps` steps (default 1e5) at 70 factors: the Gaussian
#    search, the Student-t search with nu = 5 and with a grid of seven values
#    of nu (default moves), three alternated runs each, median time per step,
#    the ratios to the Gaussian step and the time of 1e6 steps.
# 2. What an update of the parameters, tau and nu costs in split moves: the
#    compiled chain with one update after every move against none, so that the
#    default number of moves between updates can be read off.

bench_dir <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(if (length(bench_dir)) dirname(bench_dir[1]) else "bench", "common.R"))

args <- commandArgs(TRUE)
steps <- if (length(args)) as.integer(as.numeric(args[1])) else 100000L
Z <- as.matrix(factor_zoo[, -1])
grid <- c(4, 5, 6, 8, 10, 15, 30)
cat(sprintf("factor_zoo: %d months, %d factors; trfrac = 0.2; %d steps a run\n\n", nrow(Z),
            ncol(Z), steps))

set.seed(1)
invisible(search_models(Z[, 1:6], steps = 100, chains = 1, family = "t"))
runs <- list(
  gaussian = function() search_models(Z, steps = steps, chains = 1, trfrac = 0.2),
  `t, nu = 5` = function() search_models(Z, steps = steps, chains = 1, trfrac = 0.2,
                                         family = "t", nu = 5),
  `t, 7 values of nu` = function() search_models(Z, steps = steps, chains = 1, trfrac = 0.2,
                                                 family = "t", nu = grid))
times <- matrix(NA_real_, 3, length(runs), dimnames = list(NULL, names(runs)))
for (r in 1:3) for (j in seq_along(runs)) {
  set.seed(r)
  times[r, j] <- system.time(s <- runs[[j]]())[["elapsed"]]
  if (r == 1 && j > 1)
    cat(sprintf("%s: acceptance %.3f, %d updates of tau, %d models visited\n", names(runs)[j],
                s$chains$acceptance, as.integer(s$chains$updates), s$chains$models))
}
med <- apply(times, 2, stats::median)
cat("\n1 chain on one core, median of 3 alternated runs:\n")
for (j in seq_along(med))
  cat(sprintf("  %-18s %6.1f us a step (%4.2f x the Gaussian step); 1e6 steps: %4.0f s\n",
              names(med)[j], 1e6 * med[j] / steps, med[j] / med[1], med[j] / steps * 1e6))

# ---- 2. an update in split moves
chain <- function(Z, moves, n, nu, trfrac) {
  k <- ncol(Z)
  set.seed(2)
  start <- as.numeric(stats::runif(k) < 0.5)
  system.time(vorlan:::search_student_chain(Z, start, numeric(k), nu, rep(0, length(nu)), n,
                                            moves, trfrac, 0L, numeric(0), 1L, 0L))[["elapsed"]]
}
cat("\nAn update of the parameters, tau and nu, in split moves (median of 3):\n")
for (case in list(list(Z = Z, trfrac = 0.2, n = 3000L, label = "70 factors, 413 rows"),
                  list(Z = as.matrix(factors[, -1]), trfrac = 0.1, n = 100000L,
                       label = "6 factors, 587 rows"))) {
  for (nu in list(5, grid)) {
    every <- stats::median(replicate(3, chain(case$Z, 1L, case$n, nu, case$trfrac)))
    never <- stats::median(replicate(3, chain(case$Z, .Machine$integer.max, case$n, nu,
                                              case$trfrac)))
    cat(sprintf("  %s, %d value(s) of nu: a move %.1f us, an update %.0f us = %.0f moves\n",
                case$label, length(nu), 1e6 * never / case$n,
                1e6 * (every - never) / case$n, (every - never) / never))
  }
}
