#' Posterior draws of a fitted factor model
#'
#' The draws of a [fit_model()] fit as a matrix, a data frame or a `posterior`
#' draws object, so that the \pkg{posterior} and \pkg{bayesplot} packages work
#' on a fit as on any other sampler's output.
#'
#' The variables are `lam[f]` (location of each x factor), `Omx[f,g]` (the
#' covariance, or Student-t scale, matrix of the x factors: each pair once, the
#' upper triangle column by column as in the samplers' vech stores), `b[f]`
#' (the SDF loadings `Sigma^-1 lam`) and, with w factors, `Gamma[f,v]` (the
#' coefficient of x factor f in the regression of w factor v) and
#' `Omwdotx[v,u]` (each pair once). Several chains are stacked in order;
#' `as.data.frame()` and the `posterior` objects carry the chain of each draw.
#'
#' The `as_draws_*()` methods need the suggested package \pkg{posterior}; they
#' are registered when it is loaded.
#'
#' @param x A `"vorlan_fit"` object.
#' @param row.names,optional Not used.
#' @param ... Not used.
#' @return `as.matrix()`: a numeric matrix, one row per draw (chains stacked),
#'   one column per variable, in the units of the data (`lam` in returns per
#'   period). `as.array()`: a numeric array of draws x chains x variables (the
#'   layout of `posterior::as_draws_array()`, which \pkg{bayesplot}'s `mcmc_*`
#'   functions take), with dimnames `iteration`, `chain` and `variable`.
#'   `as.data.frame()`: a data frame with the columns `.chain`,
#'   `.iteration` and `.draw` followed by the variables. `as_draws_df()`,
#'   `as_draws_matrix()`, `as_draws_array()`, `as_draws()`: the `posterior`
#'   objects of these draws.
#' @examples
#' set.seed(1)
#' fit <- fit_model(factors, x = c("MKT", "HML"), draws = 500)
#' head(as.matrix(fit)[, c("lam[MKT]", "Omx[MKT,HML]", "b[MKT]", "Gamma[MKT,SMB]")])
#' dim(as.array(fit))
#' if (requireNamespace("bayesplot", quietly = TRUE))
#'   bayesplot::mcmc_intervals(as.array(fit), regex_pars = "^b\\[")
#' str(as.data.frame(fit)[, 1:5])
#' if (requireNamespace("posterior", quietly = TRUE)) {
#'   d <- posterior::as_draws_df(fit)
#'   posterior::summarise_draws(posterior::subset_draws(d, variable = "b"))
#' }
#' @name vorlan_fit-draws
NULL

#' @rdname vorlan_fit-draws
#' @export
as.matrix.vorlan_fit <- function(x, ...) {
  check_dots(..., method = "as.matrix()")
  x$draws
}

#' @rdname vorlan_fit-draws
#' @export
as.array.vorlan_fit <- function(x, ...) {
  check_dots(..., method = "as.array()")
  ch <- x$settings$chains
  n <- x$settings$draws
  a <- array(x$draws, c(n, ch, ncol(x$draws)))
  dimnames(a) <- list(iteration = as.character(seq_len(n)), chain = as.character(seq_len(ch)),
                      variable = colnames(x$draws))
  a
}

#' @rdname vorlan_fit-draws
#' @export
as.data.frame.vorlan_fit <- function(x, row.names = NULL, optional = FALSE, ...) {
  it <- stats::ave(x$chain, x$chain, FUN = seq_along)
  cbind(data.frame(.chain = x$chain, .iteration = it, .draw = seq_along(x$chain)),
        as.data.frame(x$draws, optional = TRUE))
}

#' @rdname vorlan_fit-draws
#' @aliases as_draws_df.vorlan_fit
as_draws_df.vorlan_fit <- function(x, ...) {
  posterior::as_draws_df(as.data.frame.vorlan_fit(x))
}

#' @rdname vorlan_fit-draws
#' @aliases as_draws_matrix.vorlan_fit
as_draws_matrix.vorlan_fit <- function(x, ...) {
  posterior::as_draws_matrix(as_draws_df.vorlan_fit(x))
}

#' @rdname vorlan_fit-draws
#' @aliases as_draws_array.vorlan_fit
as_draws_array.vorlan_fit <- function(x, ...) {
  posterior::as_draws_array(as_draws_df.vorlan_fit(x))
}

#' @rdname vorlan_fit-draws
#' @aliases as_draws.vorlan_fit
as_draws.vorlan_fit <- function(x, ...) as_draws_df.vorlan_fit(x)
