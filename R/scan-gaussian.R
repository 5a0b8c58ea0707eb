# Log marginal likelihoods of many Gaussian models of the same data.
#
# Z: double matrix, one column per factor (named). xsets: list of increasing
# integer vectors, the x-column positions of each model; its w factors are the
# other columns in column order. Every model sees the same rows and the same
# training split. Returns list(logmarg = one value per model, ntr, nest).
gaussian_scan <- function(Z, xsets, trfrac, flatprior = FALSE, diagprior = FALSE) {
  fp <- as.integer(flatprior)
  dp <- as.integer(diagprior)
  k <- ncol(Z)
  ntr <- nest <- NA_integer_
  logmarg <- vapply(xsets, function(ix) {
    iw <- setdiff(seq_len(k), ix)
    res <- if (length(iw) == 0L)
      margvl0(Z[, ix, drop = FALSE], length(ix), trfrac, fp, dp)
    else
      margvl(Z[, ix, drop = FALSE], Z[, iw, drop = FALSE], length(ix), length(iw),
             trfrac, fp, dp)
    ntr <<- as.integer(res$nt)
    nest <<- as.integer(res$n)
    res$logmarg
  }, numeric(1))
  list(logmarg = logmarg, ntr = ntr, nest = nest)
}
