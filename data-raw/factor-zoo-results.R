# The results that vignettes/factor-zoo.Rmd reports, too long to compute while
# the vignette builds (several CPU minutes):
#   1. the search over the splits of the 70 factors of factor_zoo (four
#      chains of 250000 steps, trfrac = 0.2);
#   2. on the first 16 factors, the exhaustive scan of all 65535 splits and a
#      search (four chains of 20000 steps);
#   3. the Student-t check of the three most probable models of the search,
#      nu = 5, 10 and Inf (the Gaussian models).
# They are stored, summarised, in inst/extdata/factor-zoo-results.rds.
#
# Run from the package root, with the package installed:
#   Rscript data-raw/factor-zoo-results.R [workers]
# The results do not depend on the number of workers: every chain and every
# Student-t (model, nu) pair draws from its own L'Ecuyer-CMRG substream of the
# seeds set below.
library(vorlan)

args <- commandArgs(TRUE)
workers <- if (length(args)) as.integer(args[1]) else max(1L, parallelly::availableCores(omit = 1L))
future::plan(future::multisession, workers = workers)
zoo <- factor_zoo[, -1]

# what the vignette shows of a search: its summary, the thinned traces of the
# log marginal likelihoods and the first 2000 steps of each chain in full (a
# test reruns them)
keep_search <- function(s, thin = 100L) {
  lm <- lapply(s$trace, function(t) s$models$logmarg[t])
  list(summary = summary(s, n = 20),
       trace = lapply(lm, function(v) v[seq(1L, length(v), by = thin)]), thin = thin,
       head = lapply(lm, function(v) v[seq_len(min(2000L, length(v)))]),
       top_x = vorlan:::search_x(s, 1:20))
}

set.seed(1974)
t_zoo <- system.time(
  zoo_search <- search_models(zoo, steps = 250000, chains = 4, trfrac = 0.2)
)[["elapsed"]]

zoo16 <- zoo[, 1:16]
t_scan16 <- system.time(scan16 <- compare_models(zoo16, trfrac = 0.2))[["elapsed"]]
set.seed(1616)
t_search16 <- system.time(
  search16 <- search_models(zoo16, steps = 20000, chains = 4, trfrac = 0.2)
)[["elapsed"]]

set.seed(2016)
t_student <- system.time(
  student <- confirm_student(zoo_search, zoo, n = 3, nu = c(5, 10, Inf),
                             burnin = 1000, draws = 5000)
)[["elapsed"]]
future::plan(future::sequential)

res <- list(
  zoo = keep_search(zoo_search), seeds = c(zoo = 1974L, search16 = 1616L, student = 2016L),
  scan16 = list(factors = summary(scan16)$factors, models = summary(scan16, n = 10)$models,
                size = stats::aggregate(prob ~ kx, data = as.data.frame(scan16), FUN = sum)),
  search16 = keep_search(search16),
  student = student,
  elapsed = c(zoo = t_zoo, scan16 = t_scan16, search16 = t_search16, student = t_student),
  workers = workers, vorlan = as.character(utils::packageVersion("vorlan")))
dir.create("inst/extdata", showWarnings = FALSE, recursive = TRUE)
saveRDS(res, "inst/extdata/factor-zoo-results.rds", compress = "xz")
print(res$elapsed)
print(res$zoo$summary, digits = 3)
