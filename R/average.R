#' Model averaging over the top models of a comparison
#'
#' Draws from the model-averaged posterior of the SDF loadings and of the
#' maximum Sharpe ratio, and from the model-averaged predictive distribution
#' of next period's factor returns and of given portfolios: a mixture of the
#' top `n` Gaussian models of a comparison with weights proportional to their
#' posterior probabilities (renormalised over the `n` models). Each model
#' contributes a number of exact posterior draws ([fit_model()]) proportional
#' to its weight (largest remainders, so the counts sum to `draws`), and one
#' predictive draw per posterior draw ([predict.vorlan_fit()]).
#'
#' When the dates of `data` skip periods, the average warns once, naming the
#' dates on both sides of each gap (the predictive draws are of one period).
#'
#' The SDF loadings `b` of a model are zero on its w factors, so the averaged
#' loadings of a factor mix a point mass at zero (the models where it is a w
#' factor) with the draws of the models where it is an x factor. The maximum
#' Sharpe ratio of a draw is `sqrt(lam' b)`, that of the model's x factors.
#'
#' **Random streams.** Every model has its own L'Ecuyer-CMRG substream, the
#' substreams of one seed made from a single draw of the session's generator,
#' in the order of the comparison's ranking; the models run through
#' \pkg{future.apply} under the [future::plan()] in force, so [set.seed()]
#' reproduces the draws whatever the plan.
#'
#' @param comparison A Gaussian `"vorlan_comparison"` from [compare_models()].
#' @param data The data of the comparison (the same rows, factors and
#'   returns; a date column may be present). `NULL` (the default): the data
#'   the comparison keeps. Data of other values are refused.
#' @param n Number of top models averaged.
#' @param draws Total number of draws of the mixture.
#' @param weights `NULL`, or portfolio weights over all factors of the data
#'   as for [predict.vorlan_fit()]: a matrix with one row per factor (row
#'   names matched to the factors) and one column per portfolio.
#' @return An object of class `"vorlan_average"`, a list with `models` (a data
#'   frame of the averaged models: `model`, `x`, `prob` (in the comparison),
#'   `weight` (renormalised) and `draws`), `b` (draws x factors, zeros on
#'   w factors), `sharpe` (maximum Sharpe ratio per draw, per period),
#'   `predictive` (draws x (factors and portfolios): next period's returns),
#'   `model` (the row of `models` of each draw) and `settings`. Its
#'   `summary()` gives the mean, sd and quantiles of each quantity and the
#'   posterior probability that each factor's loading is nonzero.
#' @seealso [compare_models()], [fit_model()], [evaluate_models()].
#' @examples
#' fac <- factors[, c("date", "MKT", "SMB", "HML", "MOM")]
#' cmp <- compare_models(fac[, -1])
#' set.seed(1)
#' avg <- average_models(cmp, fac, n = 3, draws = 2000,
#'                       weights = cbind(equal = c(MKT = 0.25, SMB = 0.25, HML = 0.25,
#'                                                 MOM = 0.25)))
#' avg
#' summary(avg)$b
#' @export
average_models <- function(comparison, data = NULL, n = 5, draws = 5000, weights = NULL) {
  if (!inherits(comparison, "vorlan_comparison"))
    stop("`comparison` must be a result of compare_models().", call. = FALSE)
  if (!identical(attr(comparison, "family"), "gaussian"))
    stop(paste0("`comparison` must be a Gaussian comparison: model averaging draws exact ",
                "posterior draws of the Gaussian models."), call. = FALSE)
  if (!is_count(n) || n < 1)
    stop("`n` must be a whole number, at least 1.", call. = FALSE)
  draws <- check_sweeps(draws, "draws", 2L)
  data <- comparison_data(comparison, if (!missing(data)) data)
  Z <- factor_matrix(data)
  fac <- attr(comparison, "factors")
  Wt <- portfolio_weights(weights, fac)
  rows <- seq_len(min(n, nrow(comparison)))
  w <- comparison$prob[rows] / sum(comparison$prob[rows])
  counts <- largest_remainders(w, draws)
  check_consecutive(periodicity(attr(Z, "dates")), paste0(
    "The predictive draws are of the period after the last row, from posteriors that take ",
    "every row as the return of one period: missing periods are just left out, but a row ",
    "after a gap that holds the return over the whole gap is not one period's return."),
    "If there are such rows, drop them from `data` and compare again.")
  seeds <- substreams(lecuyer_seed(), length(rows))
  session <- get(".Random.seed", envir = globalenv())
  on.exit(assign(".Random.seed", session, envir = globalenv()))
  one <- function(i) {
    if (counts[i] == 0L) return(NULL)
    fit <- fit_model(data, x = comparison$x[[i]], trfrac = attr(comparison, "trfrac"),
                     diagprior = attr(comparison, "diagprior"), draws = max(counts[i], 2L))
    keep <- seq_len(counts[i])
    wi <- if (!is.null(Wt)) Wt[c(fit$x, fit$w), , drop = FALSE]
    pred <- muffle_gap_warnings(stats::predict(fit, weights = wi))$draws[keep, , drop = FALSE]
    b <- matrix(0, length(keep), length(fac), dimnames = list(NULL, fac))
    b[, fit$x] <- draw_block(fit, "b")[keep, , drop = FALSE]
    list(b = b, sharpe = sharpe_draws(fit)[keep],
         predictive = pred[, c(fac, colnames(Wt)), drop = FALSE])
  }
  parts <- with_worker_reset(future.apply::future_lapply(
    rows, one, future.seed = seeds, future.packages = "vorlan"))
  stack <- function(nm) do.call(rbind, lapply(parts, `[[`, nm))
  models <- data.frame(model = split_label(comparison$x[rows], comparison$w[rows]),
                       prob = comparison$prob[rows], weight = w, draws = counts)
  models$x <- comparison$x[rows]
  out <- list(models = models, b = stack("b"),
              sharpe = unlist(lapply(parts, `[[`, "sharpe")),
              predictive = stack("predictive"), model = rep(rows, counts),
              settings = list(factors = fac, trfrac = attr(comparison, "trfrac"),
                              draws = draws, n = length(rows),
                              periodicity = periodicity(attr(Z, "dates"))))
  class(out) <- "vorlan_average"
  validate_vorlan_average(out)
}

# Whole counts proportional to the weights w that sum to `total`.
largest_remainders <- function(w, total) {
  raw <- w * total
  out <- floor(raw)
  short <- total - sum(out)
  if (short > 0) {
    extra <- order(raw - out, decreasing = TRUE)[seq_len(short)]
    out[extra] <- out[extra] + 1
  }
  as.integer(out)
}

validate_vorlan_average <- function(x) {
  nd <- x$settings$draws
  if (sum(x$models$draws) != nd || nrow(x$b) != nd || length(x$sharpe) != nd ||
      nrow(x$predictive) != nd || length(x$model) != nd)
    stop("A model average needs one row of every draw table per draw.", call. = FALSE)
  if (abs(sum(x$models$weight) - 1) > 1e-12)
    stop("The weights of a model average must sum to 1.", call. = FALSE)
  x
}

#' @rdname average_models
#' @param object,x A `"vorlan_average"` (for the print method of the summary,
#'   its summary).
#' @param probs Probabilities of the quantiles.
#' @param digits Significant digits printed.
#' @param ... Not used.
#' @export
summary.vorlan_average <- function(object, probs = c(0.025, 0.5, 0.975), ...) {
  check_probs(probs)
  fac <- object$settings$factors
  nz <- vapply(fac, function(f)
    sum(object$models$weight[vapply(object$models$x, function(s) f %in% s, TRUE)]), 0)
  b <- cbind(draw_summary(object$b, probs), prob_nonzero = nz)
  structure(list(models = object$models[c("model", "prob", "weight", "draws")], b = b,
                 sharpe = draw_summary(cbind(sharpe = object$sharpe), probs),
                 predictive = draw_summary(object$predictive, probs),
                 settings = object$settings),
            class = "summary.vorlan_average")
}

#' @rdname average_models
#' @export
print.summary.vorlan_average <- function(x, digits = 3, ...) {
  cat(sprintf("Model average of the top %d Gaussian models: %d draws\n\n", x$settings$n,
              x$settings$draws))
  m <- x$models
  m$prob <- signif(m$prob, digits)
  m$weight <- signif(m$weight, digits)
  print(m, row.names = FALSE)
  cat("\nSDF loadings b (zero where a factor is a w factor):\n")
  print(signif(x$b, digits))
  cat(sprintf("\nMaximum Sharpe ratio per period (%s):\n", x$settings$periodicity$label))
  print(signif(x$sharpe, digits))
  cat("\nPredictive distribution of next period's returns:\n")
  print(signif(x$predictive, digits))
  invisible(x)
}

#' @rdname average_models
#' @export
print.vorlan_average <- function(x, digits = 3, ...) {
  print(summary(x), digits = digits)
  invisible(x)
}
