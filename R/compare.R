#' Compare linear factor models by their marginal likelihoods
#'
#' Takes the returns of a set of factors and ranks the linear factor models
#' that split them into x factors and w factors by their log marginal
#' likelihoods, with the posterior probability of each model under equal prior
#' odds.
#'
#' In a model the x factors have a location and a covariance (or scale) matrix
#' of their own, and the w factors are explained by the x factors of the same
#' period through a regression without intercept. A model whose w set is empty
#' treats all factors as x factors. Every model is a model of all the columns
#' of `data`, so their marginal likelihoods describe the same observations and
#' can be compared.
#'
#' For the comparison to be valid, every model must see the same rows, the
#' same training sample and the same prior construction. The function
#' therefore uses all rows of `data` (which must be complete) for every model,
#' the same `trfrac` (the first `round(nrow(data) * trfrac)` rows are the
#' training sample from which each model's conjugate prior is built, the
#' remaining rows are the estimation rows whose marginal likelihood is
#' reported), and passes each model's columns to the fitting routine with its
#' x factors first and its w factors after.
#'
#' With `family = "gaussian"` the log marginal likelihoods are exact, computed
#' in closed form by [margvl()] (models with w factors) and [margvl0()] (the
#' model with x factors only); no random numbers are used. With
#' `family = "t"` the factors are multivariate Student-t with `nu` degrees of
#' freedom and the log marginal likelihoods are simulated by the Gibbs samplers
#' [vlsimt()] and [vlsimt0()]; the table then also reports their numerical
#' standard errors, and [set.seed()] makes the result reproducible. Each
#' Student-t model runs `burnin + 5000 + nsim` sweeps.
#'
#' @param data A numeric matrix or data frame of factor returns: one row per
#'   period, one column per factor, no missing values. Column names are used as
#'   factor names (`F1`, `F2`, ... when there are none). Drop non-numeric
#'   columns, such as a date column, first.
#' @param models `NULL` (the default) for every split of the factors into a
#'   non-empty x set and a w set (possibly empty): `2^k - 1` models for k
#'   factors. Otherwise a list of models, each a character vector of column
#'   names (or a vector of column numbers) giving that model's x factors; its w
#'   factors are the other columns of `data`.
#' @param trfrac Fraction of the rows used as training sample, strictly between
#'   0 and 1; the training and the estimation samples must each have more rows
#'   than there are factors.
#' @param family `"gaussian"` (closed form) or `"t"` (Student-t, simulated).
#' @param nu Degrees of freedom of the Student-t models, greater than 2.
#'   Used only when `family = "t"`.
#' @param burnin Number of discarded sweeps of each Student-t sampler before the
#'   5000 sweeps that locate the posterior means. Used only when
#'   `family = "t"`.
#' @param nsim Number of sweeps of each Student-t sampler used to estimate the
#'   posterior ordinate; at least 21. Used only when `family = "t"`.
#' @param diagprior `TRUE` to build each prior from the variances of the
#'   training sample only (a diagonal prior scale), `FALSE` (the default) to use
#'   its full covariance matrix.
#' @return A data frame of class `"vorlan_comparison"`, one row per model,
#'   ranked by decreasing log marginal likelihood, with columns
#'   \describe{
#'     \item{x}{the x factors, separated by commas;}
#'     \item{w}{the w factors, separated by commas (`""` when there are none);}
#'     \item{kx, kw}{the numbers of x and w factors;}
#'     \item{logmarg}{the log marginal likelihood;}
#'     \item{margnse}{(`family = "t"` only) its numerical standard error;}
#'     \item{prob}{the posterior model probability under equal prior odds,
#'       `exp(logmarg - max(logmarg)) / sum(exp(logmarg - max(logmarg)))`.}
#'   }
#'   The attributes `family`, `trfrac`, `nobs`, `ntr` (training rows), `nest`
#'   (estimation rows), `diagprior` and, for the Student-t family, `nu`,
#'   `burnin` and `nsim` record the settings.
#' @seealso [margvl()], [vlsimt()], [factors].
#' @examples
#' # all 63 splits of the six bundled factors, Gaussian closed form
#' cmp <- compare_models(factors[, -1])
#' print(cmp, n = 10)
#'
#' # a few chosen models: x factors named, the rest are w factors
#' compare_models(factors[, -1],
#'                models = list(c("MKT", "SMB", "HML", "RMW", "CMA", "MOM"),
#'                              c("MKT", "SMB", "RMW", "CMA", "MOM"),
#'                              c("MKT", "SMB", "HML", "MOM")))
#'
#' # Student-t models of three factors (short runs to keep the example quick)
#' set.seed(1)
#' compare_models(factors[1:240, c("MKT", "HML", "CMA")], family = "t",
#'                nu = 5, burnin = 100, nsim = 100)
#' @export
compare_models <- function(data, models = NULL, trfrac = 0.1,
                           family = c("gaussian", "t"), nu = 5,
                           burnin = 1000, nsim = 5000, diagprior = FALSE) {
  family <- match.arg(family)
  Z <- factor_matrix(data)
  fac <- colnames(Z)
  k <- length(fac)
  nobs <- nrow(Z)

  split <- training_split(nobs, trfrac, k)
  ntr <- split$ntr
  nest <- split$nest
  dp <- as.integer(check_flag(diagprior, "diagprior"))

  if (family == "t") {
    check_nu(nu)
    burnin <- check_sweeps(burnin, "burnin", 0L)
    nsim <- check_sweeps(nsim, "nsim", nse_lags + 1L)
  }

  xsets <- if (is.null(models)) all_x_sets(fac) else model_x_sets(models, fac)

  fits <- lapply(xsets, function(xn) {
    wn <- setdiff(fac, xn)
    kx <- length(xn)
    kw <- length(wn)
    xdat <- Z[, xn, drop = FALSE]
    wdat <- Z[, wn, drop = FALSE]
    res <- tryCatch(
      if (family == "gaussian") {
        if (kw == 0L) margvl0(xdat, kx, trfrac, 0L, dp)
        else margvl(xdat, wdat, kx, kw, trfrac, 0L, dp)
      } else {
        if (kw == 0L) vlsimt0(xdat, kx, nu, trfrac, 0L, dp, burnin, nsim)
        else vlsimt(xdat, wdat, kx, kw, nu, trfrac, 0L, dp, burnin, nsim)
      },
      error = function(e)
        stop(sprintf("Fitting the model with x = {%s} failed: %s",
                     paste(xn, collapse = ", "), conditionMessage(e)), call. = FALSE))
    if (res$nt != ntr || res$n != nest)
      stop(sprintf("Internal error: the model with x = {%s} used %d training rows and %d estimation rows, expected %d and %d.",
                   paste(xn, collapse = ", "), res$nt, res$n, ntr, nest), call. = FALSE)
    list(x = paste(xn, collapse = ", "), w = paste(wn, collapse = ", "),
         kx = kx, kw = kw, logmarg = res$logmarg,
         margnse = if (family == "t") res$margnse else NA_real_)
  })

  out <- data.frame(
    x = vapply(fits, `[[`, "", "x"),
    w = vapply(fits, `[[`, "", "w"),
    kx = vapply(fits, `[[`, 0L, "kx"),
    kw = vapply(fits, `[[`, 0L, "kw"),
    logmarg = vapply(fits, `[[`, 0, "logmarg"),
    stringsAsFactors = FALSE
  )
  if (family == "t") out$margnse <- vapply(fits, `[[`, 0, "margnse")
  out$prob <- model_probs(out$logmarg)
  out <- out[order(out$logmarg, decreasing = TRUE, na.last = TRUE), , drop = FALSE]
  rownames(out) <- NULL

  attr(out, "family") <- family
  attr(out, "trfrac") <- trfrac
  attr(out, "nobs") <- nobs
  attr(out, "ntr") <- ntr
  attr(out, "nest") <- nest
  attr(out, "diagprior") <- diagprior
  if (family == "t") {
    attr(out, "nu") <- nu
    attr(out, "burnin") <- burnin
    attr(out, "nsim") <- nsim
  }
  class(out) <- c("vorlan_comparison", "data.frame")
  out
}

#' @rdname compare_models
#' @param x A `"vorlan_comparison"` object.
#' @param n Maximum number of models printed (the best ones).
#' @param digits Significant digits of the printed probabilities.
#' @param ... Not used.
#' @export
print.vorlan_comparison <- function(x, n = 20, digits = 3, ...) {
  fam <- attr(x, "family")
  cat("Comparison of linear factor models by log marginal likelihood\n")
  if (!is.null(fam)) {
    cat(sprintf("Family: %s\n", if (fam == "t")
      sprintf("Student-t with nu = %g (simulated: burnin = %d, nsim = %d)",
              attr(x, "nu"), attr(x, "burnin"), attr(x, "nsim"))
      else "Gaussian (closed form)"))
    cat(sprintf("Rows: %d (%d training, %d estimation; trfrac = %g)\n",
                attr(x, "nobs"), attr(x, "ntr"), attr(x, "nest"), attr(x, "trfrac")))
  }
  cat(sprintf("Models: %d; prob = posterior probability under equal prior odds\n\n",
              nrow(x)))
  tab <- as.data.frame(x)
  shown <- seq_len(min(n, nrow(tab)))
  tab <- tab[shown, , drop = FALSE]
  tab$w[tab$w == ""] <- "-"
  tab$logmarg <- sprintf("%.3f", tab$logmarg)
  if (!is.null(tab$margnse)) tab$margnse <- sprintf("%.3f", tab$margnse)
  tab$prob <- trimws(formatC(tab$prob, digits = digits, format = "g"))
  print(tab, right = FALSE)
  if (nrow(x) > length(shown))
    cat(sprintf("... and %d more models\n", nrow(x) - length(shown)))
  invisible(x)
}

# Posterior model probabilities under equal prior odds, computed from the log
# marginal likelihoods without overflow: exp(l - max l) / sum. Missing values
# stay missing and get no probability.
model_probs <- function(l) {
  p <- rep(NA_real_, length(l))
  ok <- !is.na(l)
  if (!any(ok)) return(p)
  top <- max(l[ok])
  if (!is.finite(top)) return(p)
  e <- exp(l[ok] - top)
  p[ok] <- e / sum(e)
  p
}
