# Thin R entry points to the compiled routines.
#
# Each function below passes its arguments unchanged to the registered
# routine of the same name. Conversion of the arguments (matrices, column
# vectors, integers and doubles) and every check happen in the compiled code;
# failures come back as R errors carrying the message of the operation that
# failed. Routines that draw random numbers use R's generator, so
# set.seed() reproduces them.

# ---------------------------------------------------------------------------
# Least squares

#' Least-squares coefficients of a multivariate regression
#'
#' Most users want [fit_model()], which estimates the regression of the w
#' factors on the x factors; this least-squares helper is one of its building
#' blocks.
#'
#' Computes the least-squares coefficient matrix \eqn{B = (X'X)^{-1} X'Y} of
#' the responses `Y` on the regressors `X` by a square linear solve (no
#' rank-revealing fallback). No intercept is added: include a column of ones in
#' `X` to fit one.
#'
#' @param Y Numeric matrix, n x m: responses, one row per period.
#' @param X Numeric matrix, n x k: regressors, one row per period.
#' @return A k x m matrix; column j holds the coefficients of response j. When
#'   \eqn{X'X} is singular the call fails with "matrix multiplication: problem
#'   with matrix inverse; suggest to use solve() instead".
#' @family least squares
#' @examples
#' set.seed(1)
#' X <- cbind(1, rnorm(50))
#' Y <- X %*% matrix(c(0.5, 2, -1, 0.3), 2, 2) + matrix(rnorm(100, sd = 0.1), 50, 2)
#' B <- BpLS(Y, X)
#' B
#' all.equal(B, qr.solve(X, Y), check.attributes = FALSE)
#' @export
BpLS <- function(Y, X) .Call(`_vorlan_BpLS`, Y, X)

#' Residual precision of a multivariate least-squares fit
#'
#' Most users want [fit_model()], which estimates the regression of the w
#' factors on the x factors; this least-squares helper is one of its building
#' blocks.
#'
#' Forms the residuals \eqn{E = Y - XB}, their covariance \eqn{E'E/n} with the
#' maximum-likelihood divisor n (the number of rows), and returns the inverse
#' of that covariance, exactly symmetrised.
#'
#' @param Y Numeric matrix, n x m: responses.
#' @param X Numeric matrix, n x k: regressors.
#' @param B Numeric matrix, k x m: coefficients, for example from [BpLS()].
#' @return The m x m symmetric residual precision matrix. A singular residual
#'   covariance fails with "inv(): matrix is singular".
#' @family least squares
#' @examples
#' set.seed(2)
#' Y <- matrix(rnorm(80), 40, 2)
#' iota <- matrix(1, 40, 1)
#' B1 <- BpLS(Y, iota)            # the column means, as a 1 x 2 row
#' P <- SigmainvLS(Y, iota, B1)
#' # the inverse of the divisor-n sample covariance
#' all.equal(P, solve(cov(Y) * 39 / 40))
#' @export
SigmainvLS <- function(Y, X, B) .Call(`_vorlan_SigmainvLS`, Y, X, B)

# ---------------------------------------------------------------------------
# Likelihoods and the joint scale matrix

#' Gaussian log-likelihood of a multivariate regression
#'
#' Most users want [fit_model()] or [compare_models()]; this likelihood piece
#' is one of their building blocks.
#'
#' Evaluates \eqn{\sum_t \log N(y_t; B'x_t, P^{-1})} over the rows \eqn{y_t} of
#' `Y` and \eqn{x_t} of `X`: every period's response vector is normal with mean
#' \eqn{B'x_t} and precision matrix `P`.
#'
#' @param Y Numeric matrix, T x k: responses, one row per period.
#' @param X Numeric matrix, T x m: regressors.
#' @param B Numeric matrix, m x k: coefficients.
#' @param P Numeric matrix, k x k: precision (inverse covariance) of the errors.
#' @return The log-likelihood, a single number.
#' @family likelihoods
#' @examples
#' set.seed(3)
#' X <- cbind(1, rnorm(30))
#' Y <- X %*% c(0.1, 0.5) + rnorm(30, sd = 0.2)
#' B <- BpLS(Y, X)
#' loglik(Y, X, B, matrix(1 / 0.04))
#' # the same sum of univariate normal log densities
#' sum(dnorm(Y, X %*% B, 0.2, log = TRUE))
#' @export
loglik <- function(Y, X, B, P) .Call(`_vorlan_loglik`, Y, X, B, P)

#' Joint scale matrix of the x and w factors from the two precisions
#'
#' Most users want [fit_model()] or [compare_models()]; this likelihood piece
#' is one of their building blocks.
#'
#' Builds the (kx + kw) x (kx + kw) scale (covariance) matrix of the stacked
#' period vector (x, w) from the precision `Omxinv` of the x factors, the
#' coefficients `Gampt` of w on x and the conditional precision `Omwdotxinv`
#' of w given x. With \eqn{\Omega_x} the inverse of `Omxinv`, \eqn{C} =
#' `Gampt` \eqn{\Omega_x} and \eqn{\Omega_{w\cdot x}} the inverse of
#' `Omwdotxinv`, the blocks are \eqn{\Omega_x} (top left), \eqn{C} (bottom
#' left), \eqn{C'} (top right) and \eqn{C} `Omxinv` \eqn{C' +
#' \Omega_{w\cdot x}} (bottom right).
#'
#' @param Omxinv Numeric matrix, kx x kx: precision of the x factors.
#' @param Gampt Numeric matrix, kw x kx: coefficients of the w factors on the x
#'   factors, one row per w factor (the transpose of the kx x kw `Gamp`).
#' @param Omwdotxinv Numeric matrix, kw x kw: precision of w given x.
#' @param kx Integer: number of x factors (at least 1).
#' @param kw Integer: number of w factors (at least 1).
#' @return The joint scale matrix, (kx + kw) x (kx + kw).
#' @family likelihoods
#' @examples
#' Omx <- matrix(c(0.002, 0.0005, 0.0005, 0.001), 2, 2)
#' Gampt <- matrix(c(0.3, -0.2), 1, 2)
#' Omwdotx <- matrix(0.0004)
#' Om <- makeOmega(solve(Omx), Gampt, solve(Omwdotx), 2, 1)
#' Om
#' # the covariance of (x, w) when w = Gamp'x + e
#' A <- rbind(diag(2), Gampt)
#' all.equal(Om, A %*% Omx %*% t(A) + diag(c(0, 0, 0.0004)))
#' @export
makeOmega <- function(Omxinv, Gampt, Omwdotxinv, kx, kw)
  .Call(`_vorlan_makeOmega`, Omxinv, Gampt, Omwdotxinv, kx, kw)

#' Student-t log-likelihood of the joint factor model
#'
#' Most users want [fit_model()] or [compare_models()]; this likelihood piece
#' is one of their building blocks.
#'
#' Each period's stacked vector of x and w factor returns is multivariate
#' Student-t with `nu` degrees of freedom, location (`lam`, `Gampt` `lam`) and
#' the joint scale matrix of [makeOmega()]. Returns the sum of the log
#' densities over the first `nobs` periods.
#'
#' @param xdat Numeric matrix, nobs x kx: x factor returns, one row per period.
#' @param lam Numeric vector (or one-column matrix) of length kx: location of
#'   the x factors.
#' @param Omxinv Numeric matrix, kx x kx: inverse scale matrix of the x factors.
#' @param wdat Numeric matrix, nobs x kw: w factor returns, same periods.
#' @param Gampt Numeric matrix, kw x kx: coefficients of w on x (transposed).
#' @param Omwdotxinv Numeric matrix, kw x kw: inverse scale matrix of w given x.
#' @param nu Degrees of freedom.
#' @param kx Integer: number of x factors.
#' @param kw Integer: number of w factors.
#' @param nobs Integer: number of periods summed (the first `nobs` rows);
#'   0 gives 0, more than the rows of the data fails.
#' @return The log-likelihood, a single number.
#' @family likelihoods
#' @examples
#' set.seed(4)
#' x <- matrix(rnorm(60, 0.005, 0.04), 30, 2)
#' w <- x %*% c(0.4, -0.1) + rnorm(30, 0, 0.02)
#' loglikt(x, colMeans(x), solve(cov(x)), w, matrix(c(0.4, -0.1), 1, 2),
#'         matrix(1 / 0.0004), 5, 2, 1, 30)
#' @export
loglikt <- function(xdat, lam, Omxinv, wdat, Gampt, Omwdotxinv, nu, kx, kw, nobs)
  .Call(`_vorlan_loglikt`, xdat, lam, Omxinv, wdat, Gampt, Omwdotxinv, nu, kx, kw, nobs)

#' Student-t log-likelihood of the x factors alone
#'
#' Most users want [fit_model()] or [compare_models()]; this likelihood piece
#' is one of their building blocks.
#'
#' Each row of `xdat` is multivariate Student-t with `nu` degrees of freedom,
#' location `lam` and scale matrix the inverse of `Omxinv`; returns the sum of
#' the log densities over the rows.
#'
#' @param xdat Numeric matrix, nobs x kx: x factor returns.
#' @param lam Numeric vector of length kx: location.
#' @param Omxinv Numeric matrix, kx x kx: inverse scale matrix.
#' @param nu Degrees of freedom.
#' @param kx Integer: number of x factors.
#' @param nobs Integer: number of rows of `xdat`.
#' @return The log-likelihood, a single number.
#' @family likelihoods
#' @examples
#' set.seed(5)
#' x <- matrix(0.005 + 0.04 * rt(40, 5), 40, 1)
#' s <- 0.04
#' loglikxt(x, 0.005, matrix(1 / s^2), 5, 1, 40)
#' # the same from the univariate t density
#' sum(dt((x - 0.005) / s, 5, log = TRUE) - log(s))
#' @export
loglikxt <- function(xdat, lam, Omxinv, nu, kx, nobs)
  .Call(`_vorlan_loglikxt`, xdat, lam, Omxinv, nu, kx, nobs)

# ---------------------------------------------------------------------------
# Gaussian marginal likelihood

#' Closed-form log marginal likelihood of the joint Gaussian factor model
#'
#' Most users want [compare_models()], which computes this log marginal
#' likelihood for every split of the factors on the same rows and ranks the
#' models.
#'
#' The x factors are normal with mean `lam` and covariance `Omx`; the w factors
#' given the x factors of the same period are normal with mean `Gamp`' x and
#' covariance `Omwdotx` (no intercept). The first `round(nobs * trfrac)` rows
#' form a training sample from which a conjugate prior is built (an
#' inverse-Wishart prior on the joint covariance of (x, w) with `kx + kw + 6`
#' degrees of freedom and prior mean the training covariance, and `lam` given
#' `Omx` normal around the training means); the remaining rows are the
#' estimation rows. The log marginal likelihood of the estimation rows is
#' computed without sampling from the identity log likelihood + log prior
#' ordinates - log posterior ordinates, evaluated at the least-squares point.
#'
#' Models fitted to the same data with the same `trfrac` but with the factors
#' split differently into x and w describe the same rows and can be compared by
#' their `logmarg`; see [compare_models()].
#'
#' @param xdat Numeric matrix, nobs x kx: x factor returns, one row per period.
#' @param wdat Numeric matrix, nobs x kw: w factor returns, same periods.
#' @param kx Integer: number of x factors (columns of `xdat`).
#' @param kw Integer: number of w factors (columns of `wdat`, at least 1; the
#'   model without w factors is [margvl0()]).
#' @param trfrac Fraction of the rows used as training sample, in (0, 1).
#' @param flatprior Integer: 0 for the training-sample prior; 1 replaces it by
#'   the flat (improper) prior; any other nonzero value keeps the prior
#'   hyperparameters but uses the flat prior's ordinates.
#' @param diagprior Integer: nonzero builds the prior from the diagonal of the
#'   training covariance, 0 from the full matrix.
#' @return A named list: `loglikx`, `loglikw` (log likelihoods of the x rows and
#'   of the w rows given x at the evaluation point), `logmarg` (the log marginal
#'   likelihood), `kappa`, `lam0_`, `rho0_`, `Q0_`, `Qwdotx0_` (the prior
#'   hyperparameters), `prioromx`, `pdfomx`, `priorlam`, `pdflam`, `prioromwx`,
#'   `pdfomwx`, `priorgamp`, `pdfgamp` (log prior and posterior ordinates of each
#'   block), `nt` (training rows), `n` (estimation rows), `X` and `W` (the
#'   estimation rows of x and w).
#' @family marginal likelihood
#' @examples
#' set.seed(6)
#' x <- matrix(rnorm(240, 0.005, 0.04), 120, 2)
#' w <- x %*% c(0.5, 0.2) + rnorm(120, 0, 0.02)
#' m <- margvl(x, w, 2, 1, 0.2, 0, 0)
#' m$logmarg
#' c(m$nt, m$n)
#' @export
margvl <- function(xdat, wdat, kx, kw, trfrac, flatprior, diagprior)
  .Call(`_vorlan_margvl`, xdat, wdat, kx, kw, trfrac, flatprior, diagprior)

#' Closed-form log marginal likelihood of the Gaussian model of x alone
#'
#' Most users want [compare_models()], which computes this log marginal
#' likelihood for every split of the factors on the same rows and ranks the
#' models.
#'
#' The x factors are normal with mean `lam` and covariance `Omx`, with the
#' conjugate training-sample prior built from the first `round(nobs * trfrac)`
#' rows (an inverse-Wishart prior with `kx + 6` degrees of freedom on `Omx`,
#' `lam` given `Omx` normal). Returns the log marginal likelihood of the
#' estimation rows, computed in closed form at the sample mean and covariance.
#'
#' @inheritParams margvl
#' @param xdat Numeric matrix, nobs x kx: factor returns, one row per period.
#' @return A named list: `loglikx`, `logmarg`, `kappa`, `lam0_`, `rho0_`, `Q0_`,
#'   `Qwdotx0_` (0 x 0), `prioromx`, `pdfomx`, `priorlam`, `pdflam`, `nt`, `n`,
#'   `X` (estimation rows) and `W` (0 x 0).
#' @family marginal likelihood
#' @examples
#' set.seed(7)
#' x <- matrix(rnorm(300, 0.005, 0.04), 100, 3)
#' m <- margvl0(x, 3, 0.2, 0, 0)
#' m$logmarg
#' # the identity behind it
#' with(m, loglikx + priorlam + prioromx - (pdfomx + pdflam))
#' @export
margvl0 <- function(xdat, kx, trfrac, flatprior, diagprior)
  .Call(`_vorlan_margvl0`, xdat, kx, trfrac, flatprior, diagprior)

#' Closed-form log marginal likelihood of the joint Gaussian model, prior given
#'
#' Most users want [compare_models()]; this form takes a prior supplied by the
#' caller instead of the training-sample prior.
#'
#' As [margvl()], but the data are taken whole as estimation rows and the prior
#' hyperparameters are supplied by the caller, for example from
#' [makedataandpriorgtr()] applied to separate training rows.
#'
#' @param xdat Numeric matrix, n x kx: estimation rows of the x factors.
#' @param wdat Numeric matrix, n x kw: estimation rows of the w factors.
#' @param kx,kw Integers: numbers of x and w factors.
#' @param rho0 Prior degrees of freedom of the joint covariance.
#' @param Q0 Numeric matrix, (kx + kw) x (kx + kw): prior scale of the joint
#'   covariance (only returned).
#' @param kappa Prior covariance multiplier of `lam` (`lam` given `Omx` has
#'   covariance `kappa * Omx`).
#' @param lam0 Numeric vector of length kx: prior mean of `lam`.
#' @param Qx0 Numeric matrix, kx x kx: prior scale of `Omx`.
#' @param Qg0 Numeric matrix, kw x kx: w-by-x block of `Q0`.
#' @param Qwdotx0 Numeric matrix, kw x kw: prior scale of `Omwdotx`.
#' @param ntr Integer: number of training rows behind the prior (only returned).
#' @param flatprior Integer, as in [margvl()].
#' @return The named list of [margvl()]; `nt` is `ntr`, `X` and `W` are `xdat`
#'   and `wdat`.
#' @family marginal likelihood
#' @examples
#' set.seed(8)
#' x <- matrix(rnorm(240, 0.005, 0.04), 120, 2)
#' w <- x %*% c(0.5, 0.2) + rnorm(120, 0, 0.02)
#' tr <- 1:24
#' p <- makedataandpriorgtr(x[tr, ], w[tr, , drop = FALSE], 2, 1, 24, 96 / 24)
#' m1 <- margvl1(x[-tr, ], w[-tr, , drop = FALSE], 2, 1, p$rho0_, p$Q0_, p$kappa,
#'               p$lam0_, p$Qx0_, p$Qg0_, p$Qwdotx0_, 24, 0)
#' m1$logmarg
#' margvl(x, w, 2, 1, 0.2, 0, 0)$logmarg
#' @export
margvl1 <- function(xdat, wdat, kx, kw, rho0, Q0, kappa, lam0, Qx0, Qg0, Qwdotx0, ntr, flatprior)
  .Call(`_vorlan_margvl1`, xdat, wdat, kx, kw, rho0, Q0, kappa, lam0, Qx0, Qg0, Qwdotx0,
        ntr, flatprior)

#' Closed-form log marginal likelihood of the Gaussian model of x alone, prior given
#'
#' Most users want [compare_models()]; this form takes a prior supplied by the
#' caller instead of the training-sample prior.
#'
#' As [margvl0()], but the data are taken whole as estimation rows and the prior
#' hyperparameters are supplied by the caller.
#'
#' @inheritParams margvl1
#' @param xdat Numeric matrix, n x kx: estimation rows of the factors.
#' @param wdat Numeric matrix of any shape; not used, only returned as `W`.
#' @param kx Integer: number of factors.
#' @param Qg0 Numeric matrix; not used (zeroed under the flat prior).
#' @param Qwdotx0 Numeric matrix; only returned.
#' @param Q0 Numeric matrix; only returned.
#' @return The named list of [margvl0()]; `nt` is `ntr`, `X` is `xdat` and `W`
#'   is `wdat`.
#' @family marginal likelihood
#' @examples
#' set.seed(9)
#' x <- matrix(rnorm(200, 0.005, 0.04), 100, 2)
#' tr <- 1:20
#' p <- makedataandpriorgtr(x[tr, ], x[tr, ], 2, 0, 20, 80 / 20)
#' m <- margvlx1(x[-tr, ], matrix(0, 0, 0), 2, p$rho0_, p$Q0_, p$kappa, p$lam0_,
#'               p$Qx0_, p$Qg0_, p$Qwdotx0_, 20, 0)
#' m$logmarg
#' @export
margvlx1 <- function(xdat, wdat, kx, rho0, Q0, kappa, lam0, Qx0, Qg0, Qwdotx0, ntr, flatprior)
  .Call(`_vorlan_margvlx1`, xdat, wdat, kx, rho0, Q0, kappa, lam0, Qx0, Qg0, Qwdotx0,
        ntr, flatprior)

# ---------------------------------------------------------------------------
# Posterior samplers

#' Exact posterior sampler of the joint Gaussian factor model
#'
#' Most users want [fit_model()], which calls this sampler and returns named
#' draws with summary, predict and plot methods.
#'
#' Draws `nsim` independent samples from the posterior of the joint Gaussian
#' model (x normal with mean `lam` and covariance `Omx`; w given x normal with
#' mean `Gamp`' x and covariance `Omwdotx`) under the conjugate training-sample
#' prior built from the first `round(nobs * trfrac)` rows. Each draw gives the
#' stochastic discount factor loadings \eqn{b = \Omega_x^{-1}\lambda} and the
#' discount factor \eqn{m_t = 1 - (x_t - \lambda)'b} for every period (training
#' rows included), and for one simulated factor return. The log marginal
#' likelihood is evaluated at the posterior means (the star values).
#'
#' @inheritParams margvl
#' @param nsim Integer: number of posterior draws (all stored).
#' @return A named list: the draws, one row per draw, `omxm`, `omxinvm` (vech of
#'   `Omx` and its inverse, see [vech_()]), `lambdam` (`lam`), `bmold` (`b`),
#'   `omwxm`, `omwxinvm` (vech of `Omwdotx` and its inverse), `gammam` (`Gamp`
#'   read row by row); `sdf`, `sdfsd` (mean and standard deviation over the draws
#'   of the discount factor of each period); the prior `kappa`, `lam0_`, `rho0_`,
#'   `Q0_`, `Qwdotx0_`; the log prior ordinates `prioromx`, `priorlam`,
#'   `prioromwx`, `priorgamp`; `pdf` (log posterior ordinate), `loglik`,
#'   `logmarg`; `nt`, `n`, `X`, `W` (training and estimation rows); the star
#'   values `lamst`, `omxinvst` and `Omst` (joint covariance); and `psdfls`, a
#'   list with the mean `psdf` and standard deviation `psdfsd` of the simulated
#'   discount factor.
#' @family samplers
#' @examples
#' set.seed(10)
#' x <- matrix(rnorm(200, 0.005, 0.04), 100, 2)
#' w <- x %*% c(0.5, 0.2) + rnorm(100, 0, 0.02)
#' fit <- vlsimg(x, w, 2, 1, 0.2, 0, 0, 200)
#' fit$logmarg
#' colMeans(fit$lambdam)
#' dim(fit$gammam)
#' @export
vlsimg <- function(xdat, wdat, kx, kw, trfrac, flatprior, diagprior, nsim)
  .Call(`_vorlan_vlsimg`, xdat, wdat, kx, kw, trfrac, flatprior, diagprior, nsim)

#' Exact posterior sampler of the Gaussian model of x alone
#'
#' Most users want [fit_model()], which calls this sampler and returns named
#' draws with summary, predict and plot methods.
#'
#' As [vlsimg()] for the model of the x factors alone (x normal with mean `lam`
#' and covariance `Omx`), with the training-sample prior built without w
#' factors.
#'
#' @inheritParams vlsimg
#' @param xdat Numeric matrix, nobs x kx: factor returns, one row per period.
#' @return A named list: `omxm`, `omxinvm`, `lambdam`, `bmold` (draws, one row
#'   per draw), `sdf`, `sdfsd`, `kappa`, `lam0_`, `rho0_`, `Q0_`, `Qwdotx0_`
#'   (0 x 0), `prioromx`, `priorlam`, `pdf`, `loglik`, `logmarg`, `nt`, `n`,
#'   `X`, `W` (0 x 0), `lamst`, `Omst` (star covariance) and `psdfls`.
#' @family samplers
#' @examples
#' set.seed(11)
#' x <- matrix(rnorm(200, 0.005, 0.04), 100, 2)
#' fit <- vlsimg0(x, 2, 0.2, 0, 0, 200)
#' fit$logmarg
#' # close to the closed form
#' margvl0(x, 2, 0.2, 0, 0)$logmarg
#' @export
vlsimg0 <- function(xdat, kx, trfrac, flatprior, diagprior, nsim)
  .Call(`_vorlan_vlsimg0`, xdat, kx, trfrac, flatprior, diagprior, nsim)

#' Gibbs sampler of the joint Student-t factor model
#'
#' Most users want [fit_model()] with `family = "t"` for one model, or
#' [compare_models()] for many; both call this sampler.
#'
#' Each period's stacked vector of x and w factor returns is multivariate
#' Student-t with fixed degrees of freedom `nu`, written as a scale mixture of
#' normals with one latent precision per period. The conjugate prior is built
#' from a training sample (the first `round(nobs * trfrac)` rows, with the
#' training covariance turned into a t scale) and 5000 draws are taken from the
#' prior of (`lam`, `Omx`). A first pass of `burnin + 5000` sweeps gives the
#' posterior means used as star values; a second pass of `nsim` sweeps gives
#' the returned draws and the Monte Carlo estimate of the posterior ordinate,
#' from which the log marginal likelihood and its numerical standard error
#' (Newey-West, 20 lags) follow.
#'
#' @inheritParams vlsimg
#' @param nu Degrees of freedom of the Student-t model (greater than 2).
#' @param flatprior Integer: 1 replaces the training-sample prior by the flat
#'   prior; any nonzero value makes the prior ordinates take the flat form.
#' @param burnin Integer: sweeps of the first pass before the 5000 that form the
#'   star values.
#' @param nsim Integer: sweeps of the second pass, whose draws are returned; at
#'   least 21.
#' @return A named list of 34 entries: `loglik`, `nu`, `logmarg`, `margnse`
#'   (numerical standard error of `logmarg`), `kappa`, `lam0_`, `rho0_`, `Q0_`,
#'   `Qwdotx0_`, `prioromx`, `priorlam`, `pdf`, `prioromwx`, `priorgamp`, `nt`,
#'   `n`, `X`, `W`, the second-pass draws (one row per draw) `omxm`, `omxinvm`,
#'   `lamm`, `bmold` (\eqn{\Sigma^{-1}\lambda} with \eqn{\Sigma} the covariance
#'   of x), `bm` (\eqn{\Sigma^{-1/2}\lambda}), `omwxm`, `omwxinvm`, `gamm`; the
#'   star values `lamst`, `omxinvst`, `Omst`; the prior draws `lampriorm`,
#'   `bpriorm`, `Omxpriorm` (one column per draw); `pdfnum` (log likelihood plus
#'   log prior ordinates) and `pdfden` (equal to `pdf`).
#' @family samplers
#' @examples
#' set.seed(12)
#' x <- matrix(0.005 + 0.04 * rt(80, 5), 80, 1)
#' w <- 0.5 * x + 0.02 * rt(80, 5)
#' fit <- vlsimt(x, w, 1, 1, 5, 0.2, 0, 0, 100, 50)
#' c(fit$logmarg, fit$margnse)
#' dim(fit$lamm)
#' @export
vlsimt <- function(xdat, wdat, kx, kw, nu, trfrac, flatprior, diagprior, burnin, nsim)
  .Call(`_vorlan_vlsimt`, xdat, wdat, kx, kw, nu, trfrac, flatprior, diagprior, burnin, nsim)

#' Gibbs sampler of the Student-t model of x alone
#'
#' Most users want [fit_model()] with `family = "t"` for one model, or
#' [compare_models()] for many; both call this sampler.
#'
#' As [vlsimt()] for the model of the x factors alone: each row of the x
#' factor returns is multivariate Student-t with `nu` degrees of freedom,
#' location `lam` and scale matrix `Omx`.
#'
#' @inheritParams vlsimt
#' @param xdat Numeric matrix, nobs x kx: factor returns, one row per period.
#' @return A named list of 25 entries: `loglik`, `logmarg`, `nu`, `margnse`,
#'   `kappa`, `lam0_`, `rho0_`, `Q0_`, `Qwdotx0_` (0 x 0), `prioromx`,
#'   `priorlam`, `pdf`, `nt`, `n`, `X`, `W` (0 x 0), the draws `omxm`,
#'   `omxinvm`, `lamm`, `bmold`, `bm` (one row per draw), `Omst` (star scale
#'   matrix) and the prior draws `lampriorm`, `bpriorm`, `Omxpriorm`.
#' @family samplers
#' @examples
#' set.seed(13)
#' x <- matrix(0.005 + 0.04 * rt(160, 5), 80, 2)
#' fit <- vlsimt0(x, 2, 5, 0.2, 0, 0, 100, 50)
#' c(fit$logmarg, fit$margnse)
#' @export
vlsimt0 <- function(xdat, kx, nu, trfrac, flatprior, diagprior, burnin, nsim)
  .Call(`_vorlan_vlsimt0`, xdat, kx, nu, trfrac, flatprior, diagprior, burnin, nsim)

#' Gibbs sampler of the joint Student-t factor model, prior given
#'
#' Most users want [fit_model()] with `family = "t"`; this form takes a prior
#' supplied by the caller instead of the training-sample prior.
#'
#' As [vlsimt()], but all rows of the data are estimation rows and the prior
#' hyperparameters (and the prior draws, which are only returned) are supplied
#' by the caller, for example from [makedataandpriortr()] applied to separate
#' training rows.
#'
#' @inheritParams vlsimt
#' @inheritParams margvl1
#' @param xdat Numeric matrix, n x kx: estimation rows of the x factors.
#' @param wdat Numeric matrix, n x kw: estimation rows of the w factors.
#' @param Q0 Numeric matrix, (kx + kw) x (kx + kw): prior scale of the joint
#'   scale matrix.
#' @param lampriorm,bpriorm,Omxpriorm Numeric matrices of prior draws; only
#'   returned.
#' @return The list of [vlsimt()] without `bmold` (33 entries); `bm` holds
#'   \eqn{\Sigma^{-1}\lambda} for each draw.
#' @family samplers
#' @examples
#' set.seed(14)
#' x <- matrix(0.005 + 0.04 * rt(80, 5), 80, 1)
#' w <- 0.5 * x + 0.02 * rt(80, 5)
#' tr <- 1:16
#' p <- makedataandpriortr(x[tr, , drop = FALSE], w[tr, , drop = FALSE],
#'                         1, 1, 16, 64 / 16, 5)
#' fit <- vlsimt1(x[-tr, , drop = FALSE], w[-tr, , drop = FALSE], 1, 1, 5,
#'                p$rho0_, p$Q0_, p$kappa, p$lam0_, p$Qx0_, p$Qg0_, p$Qwdotx0_,
#'                16, 0, p$lampriorm, p$bpriorm, p$Omxpriorm, 100, 50)
#' c(fit$logmarg, fit$margnse)
#' @export
vlsimt1 <- function(xdat, wdat, kx, kw, nu, rho0, Q0, kappa, lam0, Qx0, Qg0, Qwdotx0, ntr,
                    flatprior, lampriorm, bpriorm, Omxpriorm, burnin, nsim)
  .Call(`_vorlan_vlsimt1`, xdat, wdat, kx, kw, nu, rho0, Q0, kappa, lam0, Qx0, Qg0, Qwdotx0,
        ntr, flatprior, lampriorm, bpriorm, Omxpriorm, burnin, nsim)

#' Gibbs sampler of the Student-t model of x alone, prior given
#'
#' Most users want [fit_model()] with `family = "t"`; this form takes a prior
#' supplied by the caller instead of the training-sample prior.
#'
#' As [vlsimt0()], but all rows of `xdat` are estimation rows and the prior
#' hyperparameters are supplied by the caller.
#'
#' @inheritParams vlsimt1
#' @param xdat Numeric matrix, n x kx: estimation rows of the factors.
#' @param Q0 Numeric matrix; only returned.
#' @param Qg0 Numeric matrix; not used (zeroed under the flat prior).
#' @param Qwdotx0 Numeric matrix; only returned.
#' @return The list of [vlsimt0()] without `W` and `bmold` (23 entries); `bm`
#'   holds \eqn{\Sigma^{-1}\lambda} for each draw.
#' @family samplers
#' @examples
#' set.seed(15)
#' x <- matrix(0.005 + 0.04 * rt(160, 5), 80, 2)
#' tr <- 1:16
#' p <- makedataandpriortr(x[tr, ], x[tr, ], 2, 0, 16, 64 / 16, 5)
#' fit <- vlsimxt1(x[-tr, ], 2, 5, p$rho0_, p$Q0_, p$kappa, p$lam0_, p$Qx0_,
#'                 p$Qg0_, p$Qwdotx0_, 16, 0, p$lampriorm, p$bpriorm,
#'                 p$Omxpriorm, 100, 50)
#' c(fit$logmarg, fit$margnse)
#' @export
vlsimxt1 <- function(xdat, kx, nu, rho0, Q0, kappa, lam0, Qx0, Qg0, Qwdotx0, ntr, flatprior,
                     lampriorm, bpriorm, Omxpriorm, burnin, nsim)
  .Call(`_vorlan_vlsimxt1`, xdat, kx, nu, rho0, Q0, kappa, lam0, Qx0, Qg0, Qwdotx0, ntr,
        flatprior, lampriorm, bpriorm, Omxpriorm, burnin, nsim)

# ---------------------------------------------------------------------------
# Training-sample priors

#' Conjugate prior of the Gaussian factor model from training rows
#'
#' Most users want [fit_model()] or [compare_models()]; they build this
#' training-sample prior themselves from `trfrac`.
#'
#' Treats `xdat` and `wdat` as the training rows and builds the prior
#' hyperparameter set: `rho0 = kx + kw + 6` degrees of freedom and scale
#' `Q0 = 5 * cov([xdat wdat])` (so that the prior mean of the joint covariance
#' is the training covariance), its blocks `Qx0`, `Qg0` and
#' `Qwdotx0 = Qww - Qg0 Qx0^{-1} Qg0'`, and the location prior (mean `lam0`, the
#' training means, and covariance multiplier `kappa`, see [makelamprior()]).
#'
#' @param xdat Numeric matrix, ntr x kx: training rows of the x factors.
#' @param wdat Numeric matrix, ntr x kw: training rows of the w factors (not
#'   read when `kw` is 0).
#' @param kx,kw Integers: numbers of x and w factors; `kw = 0` for no w block.
#' @param ntr Integer: number of rows of `xdat`.
#' @param trratio Multiplier of the location prior, usually
#'   `(1 - trfrac) / trfrac`, the ratio of estimation rows to training rows.
#' @return A named list: `rho0_`, `Q0_`, `Qx0_`, `Qg0_`, `Qwdotx0_` (0 x 0 when
#'   `kw` is 0), `kappa`, `lam0_` (kx x 1).
#' @family priors
#' @examples
#' set.seed(16)
#' z <- matrix(rnorm(60, 0, 0.04), 20, 3)
#' p <- makedataandpriorgtr(z[, 1:2], z[, 3, drop = FALSE], 2, 1, 20, 4)
#' p$rho0_
#' all.equal(p$Q0_, 5 * cov(z))
#' @export
makedataandpriorgtr <- function(xdat, wdat, kx, kw, ntr, trratio)
  .Call(`_vorlan_makedataandpriorgtr`, xdat, wdat, kx, kw, ntr, trratio)

#' Conjugate prior of the Student-t factor model from training rows, with prior draws
#'
#' Most users want [fit_model()] or [compare_models()]; they build this
#' training-sample prior themselves from `trfrac`.
#'
#' As [makedataandpriorgtr()], with the training covariance rescaled to the
#' scale matrix of a Student-t with `nu` degrees of freedom (multiplied by
#' `(nu - 2) / nu`), followed by 5000 draws of `Omx` (inverse Wishart), `lam`
#' given `Omx` (normal) and `b = Omx^{-1} lam` from the prior.
#'
#' @inheritParams makedataandpriorgtr
#' @param nu Degrees of freedom (greater than 2).
#' @return A named list: `rho0_`, `Q0_`, `Qx0_`, `Qg0_`, `Qwdotx0_`, `kappa`,
#'   `lam0_`, and the prior draws `lampriorm` (kx x 5000), `bpriorm` (kx x
#'   5000) and `Omxpriorm` (vech of `Omx`, kx(kx+1)/2 x 5000), one column per
#'   draw.
#' @family priors
#' @examples
#' set.seed(17)
#' z <- matrix(rnorm(60, 0, 0.04), 20, 3)
#' p <- makedataandpriortr(z[, 1:2], z[, 3, drop = FALSE], 2, 1, 20, 4, 5)
#' all.equal(p$Q0_, 5 * cov(z) * 3 / 5)
#' rowMeans(p$lampriorm)
#' @export
makedataandpriortr <- function(xdat, wdat, kx, kw, ntr, trratio, nu)
  .Call(`_vorlan_makedataandpriortr`, xdat, wdat, kx, kw, ntr, trratio, nu)

#' Location prior from the curvature of the concentrated likelihood
#'
#' Most users want [fit_model()] or [compare_models()]; they build this
#' training-sample prior themselves from `trfrac`.
#'
#' Computes the prior mean of the location of the x factors (the column means
#' of `xdat`) and the multiplier `kappa` of its prior covariance
#' (`lam` given `Omx` has covariance `kappa * Omx`): the ratio of the
#' curvature-based variance of each mean (from [negHinv()]) to the sample
#' variance of its series, averaged over `kx` series and multiplied by
#' `trratio`.
#'
#' @param xdat Numeric matrix, nobs x k: training rows of the x factors.
#' @param dfadj Integer passed to [negHinv()]; the training-sample priors use
#'   `kx + kw`.
#' @param kx Integer: number of series averaged (the number of x factors).
#' @param nobs Integer: number of rows of `xdat`.
#' @param trratio Multiplier of the average ratio.
#' @return A named list: `lamx0_` (k x 1, the column means) and `kappa`.
#' @family priors
#' @examples
#' set.seed(18)
#' x <- matrix(rnorm(60, 0.005, 0.04), 30, 2)
#' p <- makelamprior(x, 2, 2, 30, 4)
#' p$kappa
#' # close to trratio / (nobs + k - dfadj)
#' 4 / 30
#' @export
makelamprior <- function(xdat, dfadj, kx, nobs, trratio)
  .Call(`_vorlan_makelamprior`, xdat, dfadj, kx, nobs, trratio)

#' Draws from the Student-t training-sample prior
#'
#' Most users want [fit_model()] or [compare_models()]; this routine draws from
#' the training-sample prior that they use.
#'
#' Splits the data into training rows (the first `round(nobs * trfrac)`) and
#' estimation rows, builds the Student-t prior of [makedataandpriortr()] from
#' the training rows and takes 5000 draws of (`lam`, `Omx`) and of the
#' loadings `b = Omx^{-1} lam` from it, so that the prior can be inspected
#' before estimation.
#'
#' @param xdat Numeric matrix, nobs x kx: x factor returns.
#' @param wdat Numeric matrix, nobs x kw: w factor returns.
#' @param kx,kw Integers: numbers of x and w factors.
#' @param nu Degrees of freedom (greater than 2).
#' @param trfrac Training fraction, in (0, 1).
#' @return A named list: `nu`, `kappa`, `lam0_`, `rho0_`, `Q0_`, `Qwdotx0_`,
#'   `nt`, `n`, `X`, `W` (estimation rows), `lampriorm`, `bpriorm` and
#'   `Omxpriorm` (one column per prior draw).
#' @family priors
#' @examples
#' set.seed(19)
#' x <- matrix(rnorm(100, 0.005, 0.04), 50, 2)
#' w <- x %*% c(0.3, 0.3) + rnorm(50, 0, 0.02)
#' p <- sampletheprior(x, w, 2, 1, 5, 0.2)
#' c(p$nt, p$n)
#' apply(p$bpriorm, 1, quantile, c(0.05, 0.5, 0.95))
#' @export
sampletheprior <- function(xdat, wdat, kx, kw, nu, trfrac)
  .Call(`_vorlan_sampletheprior`, xdat, wdat, kx, kw, nu, trfrac)

#' Draws from the Student-t training-sample prior of x alone
#'
#' Most users want [fit_model()] or [compare_models()]; this routine draws from
#' the training-sample prior that they use.
#'
#' As [sampletheprior()] for the model of the x factors alone.
#'
#' @inheritParams sampletheprior
#' @param xdat Numeric matrix, nobs x kx: factor returns.
#' @param kx Integer: number of factors.
#' @return The named list of [sampletheprior()], with `Qwdotx0_` and `W` 0 x 0.
#' @family priors
#' @examples
#' set.seed(20)
#' x <- matrix(rnorm(100, 0.005, 0.04), 50, 2)
#' p <- sampletheprior0(x, 2, 5, 0.2)
#' rowMeans(p$lampriorm)
#' p$lam0_
#' @export
sampletheprior0 <- function(xdat, kx, nu, trfrac)
  .Call(`_vorlan_sampletheprior0`, xdat, kx, nu, trfrac)

# ---------------------------------------------------------------------------
# Curvature of the concentrated likelihood

#' Concentrated log-likelihood of a location vector
#'
#' Most users want [fit_model()] or [compare_models()]; this curvature utility
#' sets the scale of their location prior.
#'
#' With the covariance of an n-row Gaussian sample integrated out, the log
#' density of the location is, up to a constant,
#' \eqn{-\frac{1}{2}(n + k - dfadj)\log|D'D|} with \eqn{D} the rows of `xdat`
#' minus `lam`.
#'
#' @param lam Numeric matrix, k x 1: the location.
#' @param xdat Numeric matrix, n x k: data, one row per period.
#' @param dfadj Integer subtracted from n + k in the exponent.
#' @return A single number (non-finite when \eqn{D'D} is singular).
#' @family curvature
#' @examples
#' set.seed(21)
#' x <- matrix(rnorm(60), 30, 2)
#' logmargc(matrix(colMeans(x)), x, 2)
#' logmargc(matrix(c(0.5, 0.5)), x, 2)   # lower away from the means
#' @export
logmargc <- function(lam, xdat, dfadj) .Call(`_vorlan_logmargc`, lam, xdat, dfadj)

#' Numerical Hessian of the concentrated log-likelihood
#'
#' Most users want [fit_model()] or [compare_models()]; this curvature utility
#' sets the scale of their location prior.
#'
#' Richardson-extrapolated central second differences (four levels, halving
#' steps) of [logmargc()] with respect to `lam`.
#'
#' @inheritParams logmargc
#' @return The k x k Hessian, exactly symmetric.
#' @family curvature
#' @examples
#' set.seed(22)
#' x <- matrix(rnorm(60), 30, 2)
#' lam <- matrix(colMeans(x))
#' H <- hessianp(lam, x, 2)
#' # the analytic Hessian at the means: -c n (D'D)^{-1}, c = n + k - dfadj
#' D <- sweep(x, 2, colMeans(x))
#' all.equal(H, -30 * 30 * solve(crossprod(D)), tolerance = 1e-5)
#' @export
hessianp <- function(lam, xdat, dfadj) .Call(`_vorlan_hessianp`, lam, xdat, dfadj)

#' Negative inverse Hessian of the concentrated log-likelihood
#'
#' Most users want [fit_model()] or [compare_models()]; this curvature utility
#' sets the scale of their location prior.
#'
#' Minus the inverse of [hessianp()]: at the maximum, the large-sample
#' covariance of the location estimate.
#'
#' @inheritParams logmargc
#' @return The k x k matrix.
#' @family curvature
#' @examples
#' set.seed(23)
#' x <- matrix(rnorm(60), 30, 2)
#' V <- negHinv(matrix(colMeans(x)), x, 2)
#' # about the divisor-n covariance over n + k - dfadj
#' all.equal(V, cov(x) * 29 / 30 / 30, tolerance = 1e-5)
#' @export
negHinv <- function(lam, xdat, dfadj) .Call(`_vorlan_negHinv`, lam, xdat, dfadj)

# ---------------------------------------------------------------------------
# Matrix helpers

#' Half-vectorisation of a square matrix
#'
#' Most users want [coef()][coef.vorlan_fit] or
#' [as.matrix()][as.matrix.vorlan_fit] of a [fit_model()] fit, which unpack the
#' stored vech vectors into named matrices and columns.
#'
#' Returns the lower triangle of `X` read row by row: X\[1,1\]; X\[2,1\],
#' X\[2,2\]; X\[3,1\], ... For a symmetric matrix this equals the upper
#' triangle read column by column. The samplers store symmetric matrices in
#' this form, one draw per row; [xpnd()] is the inverse.
#'
#' @param X Numeric square matrix, n x n.
#' @return An n(n+1)/2 x 1 matrix.
#' @family matrix helpers
#' @examples
#' S <- matrix(c(4, 2, 1, 2, 5, 3, 1, 3, 6), 3, 3)
#' vech_(S)
#' all.equal(xpnd(vech_(S)), S)
#' @export
vech_ <- function(X) .Call(`_vorlan_vech_`, X)

#' Symmetric matrix from its half-vectorisation
#'
#' Most users want [coef()][coef.vorlan_fit] or
#' [as.matrix()][as.matrix.vorlan_fit] of a [fit_model()] fit, which unpack the
#' stored vech vectors into named matrices and columns.
#'
#' Rebuilds the symmetric matrix whose [vech_()] vector is `v`; used to turn a
#' stored draw back into a matrix.
#'
#' @param v Numeric vector of length n(n+1)/2.
#' @return The n x n symmetric matrix.
#' @family matrix helpers
#' @examples
#' xpnd(c(1, 0.5, 2, 0.1, 0.2, 3))
#' @export
xpnd <- function(v) .Call(`_vorlan_xpnd`, v)

#' Symmetric matrix square root
#'
#' Most users want [fit_model()] or [compare_models()]; this matrix utility is
#' one of their building blocks.
#'
#' Returns the symmetric square root of a symmetric positive semi-definite
#' matrix, from its eigendecomposition.
#'
#' @param X Numeric symmetric matrix.
#' @return The symmetric matrix R with R R = X.
#' @family matrix helpers
#' @examples
#' S <- matrix(c(4, 1, 1, 3), 2, 2)
#' R <- sqrtmat(S)
#' all.equal(R %*% R, S)
#' @export
sqrtmat <- function(X) .Call(`_vorlan_sqrtmat`, X)

# ---------------------------------------------------------------------------
# Random generators

#' Inverse-Wishart random matrix
#'
#' Most users want [fit_model()], whose samplers draw from this distribution,
#' or [predict()][predict.vorlan_fit] for predictive draws.
#'
#' One draw from the inverse-Wishart distribution with `v` degrees of freedom
#' and scale `S` (mean `S / (v - p - 1)`), by the Bartlett construction of the
#' Wishart draw with scale `S^{-1}` and an inversion. Uses R's random number
#' generator.
#'
#' @param v Degrees of freedom.
#' @param S Numeric p x p positive definite scale matrix.
#' @return A p x p symmetric positive definite matrix.
#' @family random generators
#' @examples
#' set.seed(24)
#' S <- diag(2)
#' draws <- replicate(2000, riwish(10, S))
#' apply(draws, 1:2, mean)   # about S / 7
#' @export
riwish <- function(v, S) .Call(`_vorlan_riwish`, v, S)

#' Multivariate normal draw given a precision matrix
#'
#' Most users want [fit_model()], whose samplers draw from this distribution,
#' or [predict()][predict.vorlan_fit] for predictive draws.
#'
#' One draw from \eqn{N(0, P^{-1})}, through the Cholesky factor of `P`. Uses
#' R's random number generator (k standard normals).
#'
#' @param P Numeric k x k positive definite precision matrix.
#' @return A k x 1 matrix.
#' @family random generators
#' @examples
#' set.seed(25)
#' P <- matrix(c(2, 0.5, 0.5, 1), 2, 2)
#' z <- replicate(5000, rmvn0(P)[, 1])
#' cov(t(z))
#' solve(P)
#' @export
rmvn0 <- function(P) .Call(`_vorlan_rmvn0`, P)

# ---------------------------------------------------------------------------
# Density ordinates and special functions

#' Log multivariate gamma function
#'
#' Most users want [fit_model()] or [compare_models()]; this density ordinate
#' is one of their building blocks.
#'
#' Computes \eqn{\log\Gamma_p(a) = \frac{p(p-1)}{4}\log\pi +
#' \sum_{j=1}^{p}\log\Gamma(a + (1-j)/2)}.
#'
#' @param a Argument of the function.
#' @param p Dimension.
#' @return A single number.
#' @family densities
#' @examples
#' multigamma(3, 2)
#' 0.5 * log(pi) + lgamma(3) + lgamma(2.5)
#' @export
multigamma <- function(a, p) .Call(`_vorlan_multigamma`, a, p)

#' Log density of a centred multivariate normal
#'
#' Most users want [fit_model()] or [compare_models()]; this density ordinate
#' is one of their building blocks.
#'
#' Evaluates \eqn{\log N(x; 0, P^{-1})} for a precision matrix `P`.
#'
#' @param x Numeric vector of length k.
#' @param P Numeric k x k positive definite precision matrix.
#' @return A single number.
#' @family densities
#' @examples
#' dmvn0(c(0, 0), diag(2))
#' -log(2 * pi)
#' @export
dmvn0 <- function(x, P) .Call(`_vorlan_dmvn0`, x, P)

#' Log density of a multivariate normal
#'
#' Most users want [fit_model()] or [compare_models()]; this density ordinate
#' is one of their building blocks.
#'
#' Evaluates \eqn{\log N(x; \mu, P^{-1})} for a precision matrix `P`.
#'
#' @param x Numeric vector of length k: the point.
#' @param mu Numeric vector of length k: the mean.
#' @param P Numeric k x k positive definite precision matrix.
#' @return A single number.
#' @family densities
#' @examples
#' dmvn1(1.5, 1, matrix(4))
#' dnorm(1.5, 1, 0.5, log = TRUE)
#' @export
dmvn1 <- function(x, mu, P) .Call(`_vorlan_dmvn1`, x, mu, P)

#' Log density of a multivariate normal given the Cholesky factor of its precision
#'
#' Most users want [fit_model()] or [compare_models()]; this density ordinate
#' is one of their building blocks.
#'
#' Evaluates \eqn{\log N(x; \mu, (R'R)^{-1})} with `R` the upper-triangular
#' Cholesky factor of the precision matrix, used as given.
#'
#' @param x Numeric vector of length k: the point.
#' @param mu Numeric vector of length k: the mean.
#' @param R Numeric k x k upper-triangular factor of the precision.
#' @return A single number.
#' @family densities
#' @examples
#' P <- matrix(c(2, 0.5, 0.5, 1), 2, 2)
#' dmvn2(c(0.3, -0.2), c(0, 0), chol(P))
#' dmvn1(c(0.3, -0.2), c(0, 0), P)
#' @export
dmvn2 <- function(x, mu, R) .Call(`_vorlan_dmvn2`, x, mu, R)

#' Log inverse-Wishart density
#'
#' Most users want [fit_model()] or [compare_models()]; this density ordinate
#' is one of their building blocks.
#'
#' Evaluates the log density of the inverse-Wishart distribution with `v`
#' degrees of freedom and scale `S` at the covariance \eqn{\Sigma = X^{-1}}:
#' the argument is the precision, the inverse of the point.
#'
#' @param X Numeric p x p precision matrix (the inverse of the point).
#' @param v Degrees of freedom.
#' @param S Numeric p x p scale matrix.
#' @return A single number.
#' @family densities
#' @examples
#' # p = 1: the inverse-gamma density with shape v/2 and scale s/2
#' sig2 <- 0.5; v <- 4; s <- 2
#' diwish(matrix(1 / sig2), v, matrix(s))
#' (v / 2) * log(s / 2) - lgamma(v / 2) - (v / 2 + 1) * log(sig2) - s / (2 * sig2)
#' @export
diwish <- function(X, v, S) .Call(`_vorlan_diwish`, X, v, S)

# ---------------------------------------------------------------------------
# Estimation and prediction

#' Maximum likelihood of the joint Student-t factor model
#'
#' Most users want [fit_model()] with `family = "t"` for the posterior of the
#' same model; this routine gives maximum-likelihood estimates.
#'
#' Estimates `lam`, `Omx`, `Gamp` and `Omwdotx` of the joint Student-t model
#' with fixed degrees of freedom `nu` by a Monte Carlo EM algorithm on its
#' scale-mixture form: 50 iterations, each drawing the latent precisions (10,
#' then 50, then 250 replications) and solving weighted least-squares problems.
#' Uses R's random number generator.
#'
#' @param xdat Numeric matrix, nobs x kx: x factor returns.
#' @param wdat Numeric matrix, nobs x kw: w factor returns.
#' @param kx,kw Integers: numbers of x and w factors.
#' @param nu Degrees of freedom, held fixed.
#' @return A named list: `lamhatp` (1 x kx), `Omxhat` (kx x kx), `Gamhatp`
#'   (kx x kw) and `Omwxhat` (kw x kw).
#' @family estimation and prediction
#' @examples
#' set.seed(26)
#' x <- matrix(0.005 + 0.04 * rt(100, 5), 100, 1)
#' w <- 0.5 * x + 0.02 * rt(100, 5)
#' est <- Vorlantmle(x, w, 1, 1, 5)
#' est$Gamhatp
#' @export
Vorlantmle <- function(xdat, wdat, kx, kw, nu) .Call(`_vorlan_Vorlantmle`, xdat, wdat, kx, kw, nu)

#' Predictive simulation of returns from stored posterior draws
#'
#' Most users want [predict()][predict.vorlan_fit] of a [fit_model()] fit,
#' which draws next period's x factor, w factor and portfolio returns.
#'
#' For each row d of `lamd`, draws a factor vector from the normal distribution
#' with mean `lamd[d, ]` and precision `xpnd(omxinvd[d, ])`, maps it through
#' `bmat` and adds independent normal noise with variance `sig2`. Uses R's
#' random number generator.
#'
#' @param bmat Numeric matrix, m x k: coefficients applied to the simulated
#'   factor vector (m returns per draw).
#' @param lamd Numeric matrix, nd x k: one location draw per row.
#' @param omxinvd Numeric matrix with at least nd rows and k(k+1)/2 columns: one
#'   precision draw per row, in [vech_()] form.
#' @param sig2 Variance of the added noise.
#' @param kx Integer: the number of factors k.
#' @return An nd x m matrix; row d holds the simulated returns for draw d.
#' @family estimation and prediction
#' @examples
#' set.seed(27)
#' x <- matrix(rnorm(200, 0.005, 0.04), 100, 2)
#' fit <- vlsimg0(x, 2, 0.2, 0, 0, 500)
#' # an equally weighted portfolio of the two factors
#' y <- predictfacret(matrix(0.5, 1, 2), fit$lambdam, fit$omxinvm, 0, 2)
#' c(mean(y), sd(y))
#' @export
predictfacret <- function(bmat, lamd, omxinvd, sig2, kx)
  .Call(`_vorlan_predictfacret`, bmat, lamd, omxinvd, sig2, kx)
