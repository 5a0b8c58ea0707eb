# The Student-t scan that vignettes/vorlan.Rmd reports: all 63 splits of the
# six bundled factors, each with nine values of nu (Inf: the Gaussian models).
# It takes about 12 CPU minutes, too long for a vignette, so the vignette
# reads the stored result, inst/extdata/vignette-tscan.rds.
#
# Run from the package root, with the package installed:
#   Rscript data-raw/vignette-results.R [workers]
# The table does not depend on the number of workers: every (model, nu) pair
# draws from its own L'Ecuyer-CMRG substream of the seed set below.
library(vorlan)

args <- commandArgs(TRUE)
workers <- if (length(args)) as.integer(args[1]) else max(1L, parallelly::availableCores(omit = 1L))
future::plan(future::multisession, workers = workers)

nu_grid <- c(3, 3.5, 4, 4.5, 5, 6, 8, 12, Inf)
set.seed(2017)
elapsed <- system.time(
  tscan <- compare_models(factors[, -1], family = "t", nu = nu_grid,
                          burnin = 1000, draws = 5000)
)[["elapsed"]]
future::plan(future::sequential)

res <- list(scan = tscan, seed = 2017L, workers = workers, elapsed = elapsed,
            vorlan = as.character(utils::packageVersion("vorlan")))
dir.create("inst/extdata", showWarnings = FALSE, recursive = TRUE)
saveRDS(res, "inst/extdata/vignette-tscan.rds", compress = "xz")
cat(sprintf("%d (model, nu) pairs in %.0f s on %d workers\n", nrow(tscan), elapsed, workers))
print(summary(tscan, n = 5))
