# Demonstration: which split of six factors into x factors and w factors is
# best supported by the data? Uses the bundled monthly returns of six factors
# (July 1963 to October 2017) and the Gaussian closed-form marginal likelihood,
# for all 63 models.
#
#   Rscript tools/demo.R

library(vorlan)

returns <- factors[, -1]   # drop the date column
cat(sprintf("Data: %d months (%s to %s) of %s\n\n", nrow(factors),
            format(min(factors$date), "%Y-%m"), format(max(factors$date), "%Y-%m"),
            paste(names(returns), collapse = ", ")))

cmp <- compare_models(returns, trfrac = 0.1, family = "gaussian")
print(cmp, n = nrow(cmp))

# Posterior probability that each factor is an x factor, summed over models,
# and the best models with their log Bayes factors against the best.
print(summary(cmp, n = 5))
