# The Gaussian engine through time: the models of a scan compared at every
# date of a range, with their one-month predictions, in one compiled call.

# Thin entry point to the compiled routine (not exported): the columns of Z,
# the models as for scan_margvl(), the training rows, the rolling window
# (0: expanding), the dates from..to (rows, 1-based), the log prior weight of
# a model of each size, the number of top models kept (0: all), the first
# out-of-sample row and the diagonal-prior flag.
evaluate_margvl <- function(Z, xpos, nx, allsplits, ntr, window, from, to, logsize, top,
                            oosfrom, diagprior)
  .Call(`_vorlan_evaluate_margvl`, Z, xpos, nx, allsplits, ntr, window, from, to, logsize,
        top, oosfrom, diagprior)
