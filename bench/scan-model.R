# Time of one model of the vignette's Student-t scan: the six bundled factors
# (652 months), trfrac = 0.1, burnin = 1000, draws = 5000 (11 000 sweeps per
# model), one core.
#
# Run after installing the package:  Rscript bench/scan-model.R
# Prints figures only; nothing is asserted.
#
# Four models of 1, 3, 5 and 6 x factors at nu = 4, each the better of two
# runs; their mean is the per-model time the vignette quotes, and 504 times
# it (63 models x 8 finite values of nu; the Gaussian ones are free) its
# one-core scan time.
suppressPackageStartupMessages(library(vorlan))

Z <- as.matrix(factors[, -1])
models <- list("MKT", c("MKT", "RMW", "MOM"), c("MKT", "HML", "RMW", "CMA", "MOM"),
               colnames(Z))
one <- function(x) {
  min(vapply(1:2, function(i) system.time({
    set.seed(i)
    compare_models(Z, models = list(x), family = "t", nu = 4, burnin = 1000, draws = 5000)
  })[["elapsed"]], 0))
}
t <- vapply(models, one, 0)
for (i in seq_along(models))
  cat(sprintf("kx = %d (%s): %.2f s\n", length(models[[i]]),
              paste(models[[i]], collapse = " "), t[i]))
cat(sprintf("mean per model: %.2f s; 63 models x 8 finite nu on one core: %.1f min\n",
            mean(t), 63 * 8 * mean(t) / 60))
