# The Student-t search of the 70 factors of factor_zoo that
# vignettes/factor-zoo.Rmd reports beside the Gaussian search of
# data-raw/factor-zoo-results.R: four chains of 10^6 steps, trfrac = 0.2,
# nu on the grid 2.5, 3, 3.5, 4, 5, 6, 8, 10 with equal prior weights (the posterior
# of nu piles on 4, the smallest value, on the grid 4 to 30). Stored,
# summarised, in inst/extdata/factor-zoo-student.rds. The chains update tau
# and nu every 100 split moves (moves = 100, where the default would be about
# 1100): nu mixes slowly on 413 months and gets 10^4 updates a chain.
#
# Run from the package root, with the package installed:
#   Rscript data-raw/factor-zoo-student.R [workers]
# The result does not depend on the number of workers: every chain draws from
# its own L'Ecuyer-CMRG substream of the seed set below.
library(vorlan)

args <- commandArgs(TRUE)
workers <- if (length(args)) as.integer(args[1]) else min(4L, max(1L, parallelly::availableCores(omit = 1L)))
future::plan(future::multisession, workers = workers)
zoo <- factor_zoo[, -1]
grid <- c(2.5, 3, 3.5, 4, 5, 6, 8, 10)

set.seed(2023)
elapsed <- system.time(
  tsearch <- search_models(zoo, steps = 1e6, chains = 4, trfrac = 0.2, family = "t",
                           nu = grid, moves = 100)
)[["elapsed"]]
future::plan(future::sequential)

# what the vignette shows: the summary, thinned traces of nu and of the log
# marginal likelihood given tau, and the first 2000 steps of every chain in
# full (a test reruns them)
thin <- 1000L
every <- function(v) v[seq(1L, length(v), by = thin)]
first <- function(v) v[seq_len(min(2000L, length(v)))]
res <- list(
  summary = summary(tsearch, n = 20), top_x = vorlan:::search_x(tsearch, 1:20),
  nu_trace = lapply(tsearch$nu_trace, every), logml_trace = lapply(tsearch$logml_trace, every),
  thin = thin, head = list(nu = lapply(tsearch$nu_trace, first),
                           logml = lapply(tsearch$logml_trace, first)),
  seed = 2023L, elapsed = elapsed, workers = workers,
  vorlan = as.character(utils::packageVersion("vorlan")))
dir.create("inst/extdata", showWarnings = FALSE, recursive = TRUE)
saveRDS(res, "inst/extdata/factor-zoo-student.rds", compress = "xz")
cat(sprintf("%.0f s on %d workers\n", elapsed, workers))
print(res$summary, digits = 3)
