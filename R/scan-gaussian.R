# The Gaussian scan engine: log marginal likelihoods of many splits of the
# same factors in one compiled call.

# Thin entry point to the compiled scan (not exported): the columns of Z, the
# concatenated 1-based x positions of the models and their counts, or
# allsplits = 1L for all 2^K - 1 splits.
scan_margvl <- function(Z, xpos, nx, allsplits, trfrac, flatprior, diagprior)
  .Call(`_vorlan_scan_margvl`, Z, xpos, nx, allsplits, trfrac, flatprior, diagprior)

# Thin entry point to the compiled scan of all splits by the Gray-code walk
# (not exported): every value in mask order, as scan_margvl with allsplits.
scan_walk <- function(Z, trfrac, flatprior, diagprior)
  .Call(`_vorlan_scan_walk`, Z, trfrac, flatprior, diagprior)

# Why the compiled scan could not evaluate a model, by its status code (8:
# x positions that are not increasing, reported as a bad argument).
scan_failures <- c(
  "the training-sample covariance of its x factors is singular",
  paste("the finite-difference curvature of the location prior gives no positive kappa",
        "(the means are large against the spread of the training rows)"),
  "the prior scale of its w factors given its x factors is singular",
  "the estimation-sample covariance of its x factors is singular",
  "the cross products of its x factors are singular (collinear x factors)",
  paste("the residual covariance of its w factors given its x factors is singular",
        "(a w factor is an exact combination of the x factors)"),
  "a posterior scale matrix is not positive definite"
)

#' Log marginal likelihoods of many Gaussian factor models at once
#'
#' Every model splits the k columns of `Z` into x factors and w factors and is
#' fitted to the same rows with the same training sample, prior and
#' `diagprior` rule as [margvl()] (models with w factors) and [margvl0()] (all
#' factors x); the values are theirs. The moments of all k factors are formed
#' once and each model does only work of the order of its own blocks, so a
#' scan of all splits of 20 factors takes seconds.
#'
#' @param Z Double matrix of factor returns, one column per factor (named).
#' @param xsets `NULL` for all `2^k - 1` splits, in the order of the bit masks
#'   1 to `2^k - 1` (bit j, counted from 0, set: column j + 1 is an x factor);
#'   otherwise a list of integer vectors, the increasing column positions of
#'   each model's x factors. The w factors are the other columns, in column
#'   order.
#' @param trfrac Training fraction, as in [margvl()].
#' @param flatprior,diagprior `TRUE` or `FALSE`: the flat prior (`flatprior =
#'   1` of [margvl()]) and the diagonal training covariance.
#' @param walk For all splits: `TRUE` to visit them in Gray-code order, each
#'   split's factors moved from its neighbour's by a rank-one change (within
#'   1e-9 of the values factored afresh, and those of a streamed scan bit for
#'   bit); `FALSE` to factor every split afresh.
#' @return A list: `logmarg`, one log marginal likelihood per model (in the
#'   order of `xsets`); `ntr` and `nest`, the training and estimation rows.
#' @noRd
gaussian_scan <- function(Z, xsets, trfrac, flatprior = FALSE, diagprior = FALSE,
                          walk = FALSE) {
  check_scan_data(Z)
  k <- ncol(Z)
  training_split(nrow(Z), trfrac, k)
  fp <- as.integer(check_flag(flatprior, "flatprior"))
  dp <- as.integer(check_flag(diagprior, "diagprior"))
  if (is.null(xsets)) {
    check_all_splits(k, "`xsets`")
    res <- if (isTRUE(walk)) scan_walk(Z, trfrac, fp, dp)
    # a split that fails is reported as the scan in mask order reports it
    if (!isTRUE(walk) || !all(res$status == 0L))
      res <- scan_margvl(Z, numeric(0), numeric(0), 1L, trfrac, fp, dp)
  } else {
    m <- check_xsets(xsets, k)
    res <- scan_margvl(Z, m$pos, m$nx, 0L, trfrac, fp, dp)
  }
  if (!all(res$status == 0L)) {
    bad <- which(res$status != 0L)
    unsorted <- which(res$status == 8L)
    if (length(unsorted)) bad_xset(unsorted[1L], k)
    first <- bad[1L]
    xs <- if (is.null(xsets)) which(bitwAnd(first, bitwShiftL(1L, seq_len(k) - 1L)) != 0L)
          else xsets[[first]]
    stop(sprintf("%d of %d models could not be evaluated; the first, with x = {%s}: %s.",
                 length(bad), length(res$status), paste(factor_names(Z)[xs], collapse = ", "),
                 scan_failures[res$status[first]]), call. = FALSE)
  }
  list(logmarg = res$logmarg, ntr = res$ntr, nest = res$nest)
}

factor_names <- function(Z) {
  nm <- colnames(Z)
  if (is.null(nm)) paste0("F", seq_len(ncol(Z))) else nm
}

check_scan_data <- function(Z) {
  if (!is.matrix(Z) || !is.double(Z) || ncol(Z) < 1L)
    stop("`Z` must be a double matrix of factor returns with at least one column.",
         call. = FALSE)
  if (!all(is.finite(Z)))
    stop("`Z` must not contain missing or non-finite values.", call. = FALSE)
  invisible(Z)
}

# The concatenated x positions and the x counts of the models in xsets, as
# doubles for the compiled scan: each model a non-empty vector of whole
# column positions in 1..k, checked on the concatenated positions without
# temporaries of their length (a list of a million models stays cheap). The
# compiled scan marks the models whose positions do not increase.
check_xsets <- function(xsets, k) {
  if (!is.list(xsets))
    stop("`xsets` must be NULL (all splits) or a list of column positions, one vector per model.",
         call. = FALSE)
  nx <- lengths(xsets)
  ok_type <- vapply(xsets, is.numeric, TRUE)
  if (!all(ok_type)) bad_xset(which(!ok_type)[1L], k)
  if (any(nx == 0L)) bad_xset(which(nx == 0L)[1L], k)
  pos <- unlist(xsets, use.names = FALSE)
  if (!length(pos)) return(list(pos = numeric(0), nx = numeric(0)))
  model_of <- function(j) findInterval(j - 1, cumsum(as.double(nx))) + 1L
  if (anyNA(pos) || min(pos) < 1 || max(pos) > k || (is.double(pos) && any(pos != round(pos))))
    bad_xset(model_of(which(is.na(pos) | pos < 1 | pos > k | pos != round(pos))[1L]), k)
  list(pos = as.double(pos), nx = as.double(nx))
}

bad_xset <- function(i, k)
  stop(sprintf(paste0("`xsets[[%d]]` must be a non-empty increasing vector of column ",
                      "positions from 1 to %d."), i, k), call. = FALSE)

# Thin entry point to the compiled streamed scan (not exported): the splits
# with masks lo .. hi - 1, the ntop best kept, log prior weights per model
# size; curvature 0 (the Gray-code walk of the rank-one engine) or 1 (the
# arithmetic of scan_margvl, bit for bit).
scan_stream <- function(Z, lo, hi, ntop, logprior, trfrac, flatprior, diagprior, curvature)
  .Call(`_vorlan_scan_stream`, Z, lo, hi, ntop, logprior, trfrac, flatprior, diagprior,
        curvature)
