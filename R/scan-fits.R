#' Fitted objects of the best models of a comparison
#'
#' Fits the top `n` models of a comparison with [fit_model()] on the data of
#' the comparison, with its `trfrac`, `diagprior` and, for a Student-t row, its
#' `nu` (a row with `nu = Inf` is fitted as the Gaussian model). This goes from
#' the ranking straight to the posterior of the winner. `compare_models(...,
#' fits = n)` calls it and keeps the result in the attribute `"fits"`.
#'
#' @param comparison A `"vorlan_comparison"` from [compare_models()], or a
#'   `"vorlan_search"` from [search_models()] (its models ranked by their
#'   probabilities renormalised over the visited models; a Student-t search's
#'   by their visit frequencies, fitted at its most probable `nu`).
#' @param data The data the comparison was computed from (the same rows and
#'   factor columns; a `date` column may be present). May be left out for a
#'   comparison made by [compare_models()], which keeps a reference to its
#'   `data` (shared with the caller's object, not a copy, until either is
#'   modified).
#' @param n Number of top models to fit.
#' @param draws,burnin Posterior draws of each fit and, for Student-t fits,
#'   the discarded sweeps before them (see [fit_model()]).
#' @param ... Not used.
#' @return A list of `n` `"vorlan_fit"` objects, best model first, named by
#'   their splits (`"x factors | w factors"`, with `nu` for Student-t rows).
#'   Student-t fits draw from the session's random-number generator.
#'   Student-t fits report progress as [fit_model()] does (under `Rscript`,
#'   set `options(progressr.enable = TRUE)` and a handler to see it).
#' @seealso [compare_models()], [fit_model()].
#' @examples
#' cmp <- compare_models(factors[, c("MKT", "SMB", "HML", "MOM")])
#' set.seed(1)
#' best <- top_fits(cmp, n = 2, draws = 500)
#' names(best)
#' best[[1]]
#' @export
top_fits <- function(comparison, ...) UseMethod("top_fits")

#' @rdname top_fits
#' @export
top_fits.default <- function(comparison, ...)
  stop("`comparison` must be a result of compare_models() or search_models().", call. = FALSE)

#' @rdname top_fits
#' @export
top_fits.vorlan_comparison <- function(comparison, data, n = 1, draws = 5000, burnin = 1000,
                                       ...) {
  if (!inherits(comparison, "vorlan_comparison"))
    stop("`comparison` must be a result of compare_models().", call. = FALSE)
  if (!is_count(n) || n < 1)
    stop("`n` must be a whole number of at least 1.", call. = FALSE)
  data <- comparison_data(comparison, if (!missing(data)) data)
  rows <- seq_len(min(n, nrow(comparison)))
  nu <- if (is.null(comparison$nu)) rep(Inf, nrow(comparison)) else comparison$nu
  fits <- lapply(rows, function(i) {
    xi <- comparison$x[[i]]
    trfrac <- attr(comparison, "trfrac")
    diagprior <- attr(comparison, "diagprior")
    if (is.infinite(nu[i]))
      fit_model(data, x = xi, trfrac = trfrac, diagprior = diagprior, draws = draws)
    else
      fit_model(data, x = xi, family = "t", nu = nu[i], trfrac = trfrac,
                diagprior = diagprior, draws = draws, burnin = burnin)
  })
  names(fits) <- paste0(split_label(comparison$x[rows], comparison$w[rows]),
                        ifelse(is.infinite(nu[rows]), "", sprintf(" (nu = %g)", nu[rows])))
  fits
}

# The data of a comparison (see result_data()); matched exactly, since "data"
# would otherwise match the attribute "data_md5" of a comparison without data.
comparison_data <- function(comparison, data)
  result_data(data, attr(comparison, "data", exact = TRUE), attr(comparison, "data_md5"),
              attr(comparison, "factors"), attr(comparison, "nobs"), "comparison")
