# The out-of-sample re-selections that vignettes/factor-zoo.Rmd reports in
# "Out of sample, in real time", too long to run while the vignette builds:
# the 70 factors of factor_zoo re-selected every 24 months from January 1996
# with the rows up to each date, two chains of 50000 steps a date, trfrac =
# 0.2, against the market, the three classic factors and the six of
# `factors`; once by the Gaussian search (about a minute and a quarter on two
# workers), stored in inst/extdata/reselect-results.rds, and once by the
# Student-t search with nu = 5 (about a minute), stored in
# inst/extdata/reselect-student.rds.
#
# Run from the package root, with the package installed:
#   Rscript data-raw/reselect-results.R [workers] [gaussian|t]
# (both families when the second argument is missing). A result does not
# depend on the number of workers: every date draws from its own
# L'Ecuyer-CMRG substream of the seed set below.
library(vorlan)

args <- commandArgs(TRUE)
workers <- if (length(args)) as.integer(args[1]) else 2L
families <- if (length(args) >= 2) args[2] else c("gaussian", "t")
bench <- list(CAPM = "MKT", FF3 = c("MKT", "SMB", "HML"),
              FF6 = c("MKT", "SMB", "HML", "RMW", "CMA", "MOM"))
store <- c(gaussian = "reselect-results.rds", t = "reselect-student.rds")
future::plan(future::multisession, workers = workers)
dir.create("inst/extdata", showWarnings = FALSE, recursive = TRUE)
for (family in families) {
  own <- if (family == "t") list(family = "t", nu = 5) else list(select = "search")
  set.seed(1996)
  elapsed <- system.time(
    re <- do.call(reselect_models, c(list(factor_zoo, start = as.Date("1996-01-01"), every = 24,
                                          benchmarks = bench, steps = 50000, chains = 2,
                                          draws = 1000, trfrac = 0.2), own))
  )[["elapsed"]]
  res <- list(reselection = re, seed = 1996L, elapsed = elapsed, workers = workers,
              vorlan = as.character(utils::packageVersion("vorlan")))
  saveRDS(res, file.path("inst/extdata", store[[family]]), compress = "xz")
  cat(sprintf("%s: %.1f s on %d workers\n", family, elapsed, workers))
  print(summary(re))
}
future::plan(future::sequential)
