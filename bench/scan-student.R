# Wall time of a Student-t scan on one and on two workers.
#
# Run after installing the package:  Rscript bench/scan-student.R
# Prints figures only; nothing is asserted.
#
# 12 models of four of the bundled factors (728 months), nu = 5, burnin = 1000,
# draws = 1000 (each model runs 7000 sweeps), timed under plan(sequential) and
# under two forked (multicore) and two multisession workers; each table is
# checked to be identical to the sequential one. Times are the better of two
# runs.
suppressPackageStartupMessages({
  library(vorlan)
  library(future)
})

Z <- as.matrix(factors[, c("MKT", "SMB", "HML", "MOM")])
models <- vorlan:::all_x_sets(colnames(Z))[1:12]
scan <- function() {
  set.seed(7)
  compare_models(Z, models = models, family = "t", nu = 5, burnin = 1000, draws = 1000)
}
timed <- function(strategy, ...) {
  plan(strategy, ...)
  on.exit(plan(sequential))
  tab <- NULL
  if (!identical(strategy, sequential)) invisible(future.apply::future_lapply(1:2, identity))
  # the better of two runs, against noise from other work on the machine
  t <- min(vapply(1:2, function(i) system.time(tab <<- scan())[["elapsed"]], 0))
  list(time = t, tab = tab)
}

one <- timed(sequential)
fork2 <- timed(multicore, workers = 2)
sess2 <- timed(multisession, workers = 2)

cat(sprintf("Student-t scan of %d models (%d rows, burnin = 1000, nsim = 1000), %d cores available\n",
            length(models), nrow(Z), parallelly::availableCores()))
cat(sprintf("  1 worker (sequential):    %6.2f s\n", one$time))
cat(sprintf("  2 workers (multicore):    %6.2f s   speed-up %.2f   identical table: %s\n",
            fork2$time, one$time / fork2$time, identical(fork2$tab, one$tab)))
cat(sprintf("  2 workers (multisession): %6.2f s   speed-up %.2f   identical table: %s\n",
            sess2$time, one$time / sess2$time, identical(sess2$tab, one$tab)))
