# Calibration of the search's Monte Carlo standard errors against the exact
# posterior of the exhaustive scan, on 16 and 18 factors of factor_zoo
# (trfrac = 0.2, equal model prior).
#
# Run after installing the package:
#   Rscript bench/search-calibration.R [steps] [seeds] [chains]
# (defaults 1e5 steps, 20 seeds, 4 chains). Prints figures only.
#
# For every seed a search of `chains` chains; for every factor whose x
# probability is not 0 or 1 over the kept steps, z = (visit frequency - exact
# probability) / MCSE. An honest MCSE gives sd(z) near 1 and about 95% of |z|
# within 2. The same for the posterior of the number of x factors (sizes with
# exact probability above 0.01), and for the estimate of the posterior mass
# of the visited models against their exact mass.

bench_dir <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
suppressPackageStartupMessages(library(vorlan))
args <- commandArgs(TRUE)
steps <- if (length(args) >= 1) as.numeric(args[1]) else 1e5
seeds <- if (length(args) >= 2) as.integer(args[2]) else 20L
chains <- if (length(args) >= 3) as.integer(args[3]) else 4L

summarise <- function(z, what) {
  z <- z[is.finite(z)]
  cat(sprintf("  %-22s n = %4d  sd(z) = %.3f  |z| < 2: %.3f  |z| < 1: %.3f  mean(z) = %+.3f\n",
              what, length(z), stats::sd(z), mean(abs(z) < 2), mean(abs(z) < 1), mean(z)))
}

for (K in c(16L, 18L)) {
  Z <- as.matrix(factor_zoo[, 2:(K + 1)])
  t0 <- proc.time()[[3]]
  cmp <- compare_models(Z, trfrac = 0.2)
  exact_x <- attr(cmp, "prob_x")
  exact_size <- attr(cmp, "prob_size")
  logsum <- attr(cmp, "logsum")
  cat(sprintf("%d factors: exhaustive scan of %d models in %.1f s; %g steps x %d chains, %d seeds\n",
              K, attr(cmp, "nmodels"), proc.time()[[3]] - t0, steps, chains, seeds))
  zx <- zs <- zm <- numeric(0)
  errm <- numeric(0)
  t0 <- proc.time()[[3]]
  for (seed in seq_len(seeds)) {
    set.seed(seed)
    s <- search_models(Z, steps = steps, chains = chains, trfrac = 0.2)
    f <- s$factors
    ok <- f$mcse > 0
    zx <- c(zx, ((f$prob_x - exact_x) / f$mcse)[ok])
    big <- exact_size > 0.01 & s$size$mcse > 0
    zs <- c(zs, ((s$size$freq - exact_size) / s$size$mcse)[big])
    mass <- sum(exp(s$models$logmarg + s$models$logprior - logsum))
    zm <- c(zm, (s$mass$estimate - mass) / s$mass$mcse)
    errm <- c(errm, s$mass$estimate - mass)
  }
  cat(sprintf("  searches: %.1f s\n", proc.time()[[3]] - t0))
  summarise(zx, "factor probabilities")
  summarise(zs, "numbers of x factors")
  summarise(zm, "mass of visited models")
  cat(sprintf("  mass of visited models: largest |error| %.4f, mean error %+.4f\n\n",
              max(abs(errm)), mean(errm)))
}
