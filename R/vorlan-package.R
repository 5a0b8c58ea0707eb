#' vorlan: Bayesian estimation and comparison of linear factor models
#'
#' The package estimates and compares linear factor models of asset-pricing
#' factor returns. The factors are split into x factors, with location `lam`
#' and covariance (or scale) matrix `Omx`, and w factors, regressed on the x
#' factors of the same period without intercept through the coefficients
#' `Gamma` and the conditional covariance `Omwdotx`. Every model has a Gaussian
#' form and a multivariate Student-t form with fixed degrees of freedom `nu`,
#' and each also exists for the x factors alone. The prior is conjugate and
#' built from a training sample at the start of the data.
#'
#' Main entry points:
#' \itemize{
#'   \item [fit_model()]: fits one model and returns its posterior draws and
#'     log marginal likelihood as an object with print, summary, coef,
#'     predict, plot and draws methods.
#'   \item [compare_models()]: ranks every split of a set of factors into x and
#'     w factors by log marginal likelihood, with posterior model
#'     probabilities.
#'   \item [margvl()], [margvl0()]: closed-form log marginal likelihoods of the
#'     Gaussian models.
#'   \item [vlsimg()], [vlsimg0()]: exact posterior sampling of the Gaussian
#'     models; [vlsimt()], [vlsimt0()]: Gibbs sampling of the Student-t models
#'     with simulated log marginal likelihoods.
#'   \item [Vorlantmle()]: Monte Carlo EM maximum likelihood of the Student-t
#'     model; [predictfacret()]: predictive simulation of returns.
#'   \item [factors]: monthly returns of six factors (Fama and French's five
#'     and momentum), July 1963 to October 2017; [riskfree]: the risk-free
#'     rate of the same months.
#' }
#'
#' All random numbers come from R's generator, so [set.seed()] reproduces
#' every call. The numerical work is done in C++ with 'Rcpp' and
#' 'RcppArmadillo'.
#'
#' @keywords internal
#' @useDynLib vorlan, .registration = TRUE
#' @importFrom Rcpp evalCpp
#' @importFrom stats getCall logLik nobs
"_PACKAGE"
