# The out-of-sample re-selection that vignettes/factor-zoo.Rmd reports in
# "Out of sample, in real time", too long to run while the vignette builds
# (about a minute and a quarter on two workers): the 70 factors of factor_zoo
# re-selected every 24 months from January 1996 with the rows up to each
# date, two chains of 50000 steps a date, trfrac = 0.2, against the market,
# the three classic factors and the six of `factors`. Stored in
# inst/extdata/reselect-results.rds.
#
# Run from the package root, with the package installed:
#   Rscript data-raw/reselect-results.R [workers]
# The result does not depend on the number of workers: every date draws from
# its own L'Ecuyer-CMRG substream of the seed set below.
library(vorlan)

args <- commandArgs(TRUE)
workers <- if (length(args)) as.integer(args[1]) else 2L
future::plan(future::multisession, workers = workers)
bench <- list(CAPM = "MKT", FF3 = c("MKT", "SMB", "HML"),
              FF6 = c("MKT", "SMB", "HML", "RMW", "CMA", "MOM"))
set.seed(1996)
elapsed <- system.time(
  re <- reselect_models(factor_zoo, start = as.Date("1996-01-01"), every = 24,
                        benchmarks = bench, select = "search", steps = 50000, chains = 2,
                        draws = 1000, trfrac = 0.2)
)[["elapsed"]]
future::plan(future::sequential)
res <- list(reselection = re, seed = 1996L, elapsed = elapsed, workers = workers,
            vorlan = as.character(utils::packageVersion("vorlan")))
dir.create("inst/extdata", showWarnings = FALSE, recursive = TRUE)
saveRDS(res, "inst/extdata/reselect-results.rds", compress = "xz")
cat(sprintf("%.1f s on %d workers\n", elapsed, workers))
print(summary(re))
