# The Student-t re-selection that vignettes/factor-zoo.Rmd reports in "Out of
# sample, in real time", next to the Gaussian one of
# data-raw/reselect-results.R and with its settings: the 70 factors of
# factor_zoo re-selected every 24 months from January 1996 by the Student-t
# search (nu = 5) of the rows up to each date, two chains of 50000 steps,
# trfrac = 0.2, the same three benchmarks (about a minute and a quarter on
# two workers). Stored in inst/extdata/reselect-student.rds.
#
# Run from the package root, with the package installed:
#   Rscript data-raw/reselect-student.R [workers]
# The result does not depend on the number of workers.
library(vorlan)

args <- commandArgs(TRUE)
workers <- if (length(args)) as.integer(args[1]) else 2L
future::plan(future::multisession, workers = workers)
bench <- list(CAPM = "MKT", FF3 = c("MKT", "SMB", "HML"),
              FF6 = c("MKT", "SMB", "HML", "RMW", "CMA", "MOM"))
set.seed(1996)
elapsed <- system.time(
  re <- reselect_models(factor_zoo, start = as.Date("1996-01-01"), every = 24,
                        benchmarks = bench, family = "t", nu = 5, steps = 50000, chains = 2,
                        draws = 1000, trfrac = 0.2)
)[["elapsed"]]
future::plan(future::sequential)
res <- list(reselection = re, seed = 1996L, elapsed = elapsed, workers = workers,
            vorlan = as.character(utils::packageVersion("vorlan")))
dir.create("inst/extdata", showWarnings = FALSE, recursive = TRUE)
saveRDS(res, "inst/extdata/reselect-student.rds", compress = "xz")
cat(sprintf("%.1f s on %d workers\n", elapsed, workers))
print(summary(re))
