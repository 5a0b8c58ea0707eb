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

  if (!is_number(trfrac) || trfrac <= 0 || trfrac >= 1)
    stop("`trfrac` must be a single number strictly between 0 and 1.", call. = FALSE)
  # the compiled routines split with round(), halves away from zero
  ntr <- as.integer(floor(nobs * trfrac + 0.5))
  nest <- nobs - ntr
  if (ntr <= k)
    stop(sprintf(paste0("The training sample has %d rows (%d rows times trfrac = %g) ",
                        "but needs more rows than the %d factors: increase `trfrac` ",
                        "or supply more rows."), ntr, nobs, trfrac, k), call. = FALSE)
  if (nest <= k)
    stop(sprintf(paste0("The estimation sample has %d rows but needs more rows than ",
                        "the %d factors: decrease `trfrac` or supply more rows."),
                 nest, k), call. = FALSE)
  if (!is.logical(diagprior) || length(diagprior) != 1L || is.na(diagprior))
    stop("`diagprior` must be TRUE or FALSE.", call. = FALSE)
  dp <- as.integer(diagprior)

  if (family == "t") {
    if (!is_number(nu) || nu <= 2)
      stop("`nu` must be a single number greater than 2.", call. = FALSE)
    if (!is_count(burnin) || burnin < 0)
      stop("`burnin` must be a single whole number, 0 or more.", call. = FALSE)
    if (!is_count(nsim) || nsim < 21)
      stop(paste0("`nsim` must be a single whole number of at least 21 ",
                  "(its numerical standard error uses 20 lags)."), call. = FALSE)
    burnin <- as.integer(burnin)
    nsim <- as.integer(nsim)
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

# The factor returns as a complete double matrix with unique column names.
factor_matrix <- function(data) {
  if (is.data.frame(data)) {
    num <- vapply(data, is.numeric, logical(1))
    if (!all(num))
      stop(sprintf(paste0("All columns of `data` must be numeric factor returns; ",
                          "not numeric: %s. Drop such columns first ",
                          "(for example `factors[, -1]` drops the date)."),
                   paste(names(data)[!num], collapse = ", ")), call. = FALSE)
    Z <- as.matrix(data)
  } else if (is.matrix(data) && is.numeric(data)) {
    Z <- data
  } else {
    stop("`data` must be a numeric matrix or a data frame of factor returns, one column per factor.",
         call. = FALSE)
  }
  if (ncol(Z) < 1L) stop("`data` has no columns.", call. = FALSE)
  if (anyNA(Z) || !all(is.finite(Z)))
    stop(paste0("`data` must not contain missing or non-finite values: every model ",
                "must be fitted to the same rows."), call. = FALSE)
  storage.mode(Z) <- "double"
  nm <- colnames(Z)
  if (is.null(nm)) nm <- paste0("F", seq_len(ncol(Z)))
  if (any(is.na(nm) | nm == ""))
    stop("Every column of `data` must have a name (or none may have one).", call. = FALSE)
  if (anyDuplicated(nm))
    stop(sprintf("Column names of `data` must be unique; repeated: %s.",
                 paste(unique(nm[duplicated(nm)]), collapse = ", ")), call. = FALSE)
  dimnames(Z) <- list(NULL, nm)
  Z
}

# Every non-empty subset of the factors, each kept in the column order.
all_x_sets <- function(fac) {
  k <- length(fac)
  lapply(seq_len(2^k - 1), function(m) fac[bitwAnd(m, 2^(seq_len(k) - 1)) > 0])
}

# The x sets of user-given models, as column names in the column order.
model_x_sets <- function(models, fac) {
  if (!is.list(models) || length(models) == 0L)
    stop(paste0("`models` must be NULL or a non-empty list; each element names ",
                "the x factors of one model."), call. = FALSE)
  sets <- lapply(seq_along(models), function(i) {
    m <- models[[i]]
    if (is.numeric(m)) {
      if (anyNA(m) || any(m != round(m)) || any(m < 1 | m > length(fac)))
        stop(sprintf("Model %d: column numbers must be whole numbers from 1 to %d.",
                     i, length(fac)), call. = FALSE)
      m <- fac[m]
    } else if (!is.character(m)) {
      stop(sprintf("Model %d must be a character vector of column names or a vector of column numbers.", i),
           call. = FALSE)
    }
    if (length(m) == 0L)
      stop(sprintf("Model %d has no x factors; every model needs at least one.", i),
           call. = FALSE)
    bad <- setdiff(m, fac)
    if (length(bad))
      stop(sprintf("Model %d names factors that are not columns of `data`: %s.",
                   i, paste(bad, collapse = ", ")), call. = FALSE)
    if (anyDuplicated(m))
      stop(sprintf("Model %d names a factor more than once.", i), call. = FALSE)
    fac[fac %in% m]
  })
  keys <- vapply(sets, paste, "", collapse = "\r")
  if (anyDuplicated(keys))
    stop(sprintf("`models` lists the same model more than once (model %d).",
                 which(duplicated(keys))[1]), call. = FALSE)
  sets
}

is_number <- function(v) is.numeric(v) && length(v) == 1L && !is.na(v) && is.finite(v)

is_count <- function(v) is_number(v) && v == round(v)
