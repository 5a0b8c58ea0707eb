# Likelihood of a fit: the log density of each estimation period given each
# draw (for PSIS-LOO), the log likelihood at the posterior mean and the
# number of periods it covers.

#' Pointwise log likelihood, log likelihood and number of observations of a fit
#'
#' The likelihood of a [fit_model()] fit is that of its estimation rows (the
#' training rows build the prior). Given the parameters, each period `t` of
#' the model's factors has the log density
#' `log p(x_t | lam, Omx) + log p(w_t | x_t, Gamma, Omwdotx)`: for the Gaussian
#' model `x_t ~ N(lam, Omx)` and `w_t | x_t ~ N(Gamma' x_t, Omwdotx)`; for the
#' Student-t model the joint vector `(x_t, w_t)` is multivariate Student-t
#' with `nu` degrees of freedom, location `(lam, Gamma' lam)` and the scale
#' matrix whose blocks are `Omx`, `Omx Gamma` and `Gamma' Omx Gamma + Omwdotx`
#' (one latent precision per period scales both blocks).
#'
#' `log_lik()` evaluates it at every posterior draw: a matrix with one row per
#' draw (chains stacked, as in [as.matrix()][vorlan_fit-draws]) and one column
#' per estimation period, the input of \pkg{loo}'s PSIS-LOO. `loo()` on a fit
#' (registered when \pkg{loo} is loaded) passes it to `loo::loo()` with the
#' relative efficiencies of the chains (1 for the independent Gaussian
#' draws). `logLik()` is the log likelihood at the posterior means of the
#' parameters ([coef()][vorlan_fit-methods]) with `df` the number of free
#' parameters (`nu` is fixed); `nobs()` is the number of estimation periods.
#'
#' @param object,x A `"vorlan_fit"` object.
#' @param r_eff Relative effective sample sizes of the columns of `log_lik()`
#'   for `loo::loo()`; `NULL` computes them from the chains.
#' @param ... Not used (`loo()`: passed to `loo::loo()`).
#' @return `log_lik()`: a numeric matrix, draws x estimation periods, named by
#'   the dates of the periods when the rows have them. `logLik()`: an object
#'   of class `"logLik"` with attributes `df` and `nobs`. `nobs()`: an
#'   integer. `loo()`: a `"psis_loo"` object of \pkg{loo}.
#' @examples
#' set.seed(1)
#' fit <- fit_model(factors, x = c("MKT", "RMW", "CMA", "MOM"), draws = 1000)
#' ll <- log_lik(fit)
#' dim(ll)
#' logLik(fit)
#' nobs(fit)
#' if (requireNamespace("loo", quietly = TRUE)) loo::loo(fit)
#' @name vorlan_fit-loglik
NULL

#' @rdname vorlan_fit-loglik
#' @export
log_lik <- function(object, ...) UseMethod("log_lik")

#' @rdname vorlan_fit-loglik
#' @export
log_lik.vorlan_fit <- function(object, ...) {
  check_dots(..., method = "log_lik()")
  D <- object$draws
  ll <- matrix(0, nrow(D), length(object$rows$estimation))
  for (d in seq_len(nrow(D))) ll[d, ] <- period_loglik(object, par_of_draw(object, D[d, ]))
  colnames(ll) <- period_names(object)
  ll
}

#' @rdname vorlan_fit-loglik
#' @export
logLik.vorlan_fit <- function(object, ...) {
  check_dots(..., method = "logLik()")
  cf <- coef.vorlan_fit(object)
  kx <- length(object$x); kw <- length(object$w)
  val <- sum(period_loglik(object, list(lam = cf$lam, Omx = cf$Omx, Gamma = cf$Gamma,
                                        Omwdotx = cf$Omwdotx)))
  structure(val, df = kx + kx * (kx + 1) / 2 + kx * kw + kw * (kw + 1) / 2,
            nobs = nobs.vorlan_fit(object), class = "logLik")
}

#' @rdname vorlan_fit-loglik
#' @export
nobs.vorlan_fit <- function(object, ...) {
  check_dots(..., method = "nobs()")
  length(object$rows$estimation)
}

#' @rdname vorlan_fit-loglik
#' @aliases loo.vorlan_fit
loo.vorlan_fit <- function(x, ..., r_eff = NULL) {
  ll <- log_lik.vorlan_fit(x)
  if (is.null(r_eff))
    r_eff <- if (x$family == "gaussian") rep(1, ncol(ll))
             else loo::relative_eff(exp(ll), chain_id = x$chain)
  loo::loo(ll, r_eff = r_eff, ...)
}

# The parameters of one row of the draws as matrices.
par_of_draw <- function(fit, v) {
  kx <- length(fit$x); kw <- length(fit$w)
  pick <- function(block) unname(v[startsWith(names(v), paste0(block, "["))])
  p <- list(lam = pick("lam"), Omx = xpnd(pick("Omx")))
  if (kw) {
    p$Gamma <- matrix(pick("Gamma"), kx, kw, byrow = TRUE)
    p$Omwdotx <- xpnd(pick("Omwdotx"))
  }
  p
}

# Log density of every estimation period given one parameter set, through
# the factorisation p(x_t) p(w_t | x_t): Mahalanobis terms from the Cholesky
# factors of Omx and Omwdotx, log|Omega| = log|Omx| + log|Omwdotx|.
period_loglik <- function(fit, p) {
  Z <- fit$data[fit$rows$estimation, , drop = FALSE]
  kx <- length(fit$x); kw <- length(fit$w)
  X <- Z[, seq_len(kx), drop = FALSE]
  quad <- function(E, S) {
    R <- chol(S)
    list(q = colSums(backsolve(R, t(E), transpose = TRUE)^2), logdet = 2 * sum(log(diag(R))))
  }
  a <- quad(sweep(X, 2, p$lam), p$Omx)
  q <- a$q; logdet <- a$logdet
  if (kw) {
    b <- quad(Z[, kx + seq_len(kw), drop = FALSE] - X %*% p$Gamma, p$Omwdotx)
    q <- q + b$q; logdet <- logdet + b$logdet
  }
  k <- kx + kw
  if (fit$family == "gaussian")
    return(-0.5 * (k * log(2 * pi) + logdet + q))
  nu <- fit$settings$nu
  lgamma((nu + k) / 2) - lgamma(nu / 2) - 0.5 * (k * log(nu * pi) + logdet) -
    (nu + k) / 2 * log1p(q / nu)
}

# Labels of the estimation periods: their dates, or their row numbers.
period_names <- function(fit) {
  i <- fit$rows$estimation
  if (is.null(fit$dates)) as.character(i) else as.character(fit$dates[i])
}
