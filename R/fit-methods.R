# Methods of "vorlan_fit": print, summary, coef, vcov, confint, fitted,
# residuals, predict and plot.

check_probs <- function(probs) {
  if (!is.numeric(probs) || !length(probs) || anyNA(probs) || any(probs < 0 | probs > 1))
    stop("`probs` must be probabilities between 0 and 1.", call. = FALSE)
  probs
}

# f of each column of the draws D (those of `cols`), then of each vector of
# `extra`: one column of the result per column. The columns are taken one at
# a time, so a long store of draws is never copied whole.
column_apply <- function(D, f, extra = list(), cols = seq_len(ncol(D))) {
  nd <- length(cols)
  out <- do.call(cbind, lapply(seq_len(nd + length(extra)), function(j)
    f(if (j <= nd) D[, cols[j]] else extra[[j - nd]])))
  colnames(out) <- c(colnames(D)[cols], names(extra))
  out
}

# Mean, sd and quantiles of each column of a draw matrix and of each vector
# of `extra`, one row per column.
draw_summary <- function(D, probs, extra = list()) {
  tab <- t(column_apply(D, function(v)
    c(.colMeans(v, length(v), 1L), stats::sd(v), stats::quantile(v, probs, names = FALSE)),
    extra))
  colnames(tab) <- c("mean", "sd", paste0(signif(100 * probs, 4), "%"))
  tab
}

# Draws of one group of variables ("lam", "b", ...) as a matrix.
draw_block <- function(fit, block) {
  D <- fit$draws
  D[, startsWith(colnames(D), paste0(block, "[")), drop = FALSE]
}

# The maximum Sharpe ratio attainable with the x factors, per draw:
# sqrt(lam' Sigma^-1 lam) = sqrt(lam' b), Sigma the covariance of the x factors.
sharpe_draws <- function(fit) {
  sqrt(pmax(rowSums(draw_block(fit, "lam") * draw_block(fit, "b")), 0))
}

fmt_dates <- function(d, i) {
  if (is.null(d)) return("")
  sprintf(" (%s to %s)", format(d[i[1]]), format(d[i[length(i)]]))
}

model_label <- function(fit) {
  sprintf("x = {%s}, w = %s", paste(fit$x, collapse = ", "),
          if (length(fit$w) > 4L) sprintf("%d factors", length(fit$w))
          else sprintf("{%s}", paste(fit$w, collapse = ", ")))
}

family_label <- function(fit) {
  s <- fit$settings
  sprintf("%s, %s prior%s",
          if (fit$family == "t") sprintf("Student-t (nu = %g)", s$nu) else "Gaussian",
          if (s$prior == "flat") "flat" else "training-sample",
          if (isTRUE(s$diagprior)) " (diagonal scale)" else "")
}

logmarg_label <- function(fit) {
  if (fit$family == "gaussian")
    return(sprintf("%.3f (exact)", fit$logmarg))
  sprintf("%.3f (NSE %.3f)%s", fit$logmarg, fit$margnse,
          if (fit$settings$chains > 1) paste0("\n  combined: ", fit$logmarg_method) else "")
}

rows_label <- function(fit) {
  r <- fit$rows
  sprintf("%d in all: %d training%s, %d estimation%s", nrow(fit$data),
          length(r$training), fmt_dates(fit$dates, r$training),
          length(r$estimation), fmt_dates(fit$dates, r$estimation))
}

# Text cut into lines of at most `width` characters: a longer line is wrapped
# at spaces, its continuation indented two spaces beyond the line's own.
wrap_text <- function(s, width = getOption("width")) {
  lines <- strsplit(s, "\n", fixed = TRUE)[[1L]]
  out <- unlist(lapply(lines, function(l) {
    if (nchar(l) <= width) return(l)
    ind <- nchar(sub("^( *).*$", "\\1", l))
    strwrap(l, width = width, indent = ind, exdent = ind + 2L)
  }))
  paste0(paste(out, collapse = "\n"), if (endsWith(s, "\n")) "\n" else "")
}

header_lines <- function(model, family, rows, logmarg) {
  sprintf("Linear factor model: %s\nFamily: %s\nRows: %s\nLog marginal likelihood: %s\n",
          model, family, rows, logmarg)
}

period_label <- function(fit) {
  p <- fit$periodicity
  if (p$assumed) "per period (taken as monthly: the rows carry no dates)"
  else sprintf("per period (%s data)", p$label)
}

# The gaps in the dates of a fit's rows as a note of its printed output
# ("" without gaps); fits made before gaps were recorded have none.
gap_note <- function(fit) {
  p <- fit$periodicity
  if (is.null(p$gaps) || !nrow(p$gaps)) return("")
  sprintf(paste0("Note: %s; the Sharpe ratios and predict() take every row as the return ",
                 "of one %s.\n"), gap_text(p), period_units[[p$label]][2])
}

# The warning of a method of a fit that takes the rows as consecutive
# periods; `what` says what it computes ("%s" stands for the period's name).
warn_fit_gaps <- function(fit, what) {
  p <- fit$periodicity
  u <- period_units[[p$label]][2]
  check_consecutive(p, sprintf(paste0(
    "%s, from a posterior that takes every row as the return of one %s: missing %ss ",
    "are just left out, but a row after a gap that holds the return over the whole ",
    "gap is not one %s's return."), sprintf(what, u), u, u, u),
    "If there are such rows, drop them from `data` (or fill the gap with the missing periods' returns) and fit again.",
    rows = "The rows of the fit")
}

#' Print, summarise and extract a fitted factor model
#'
#' `print()` shows the model, the family and prior, the rows and their dates,
#' the log marginal likelihood (with its numerical standard error and how the
#' chains were combined for Student-t fits), the posterior means and standard
#' deviations of the location `lam` and of the SDF loadings `b`, and the
#' maximum Sharpe ratio of the x factors, per period and annualised.
#' `summary()` gives every variable's posterior mean, standard deviation and
#' quantiles; for Student-t fits also the bulk and tail effective sample sizes,
#' the Monte Carlo standard error of the mean and, with several chains, R-hat,
#' computed by the \pkg{posterior} package when it is installed. `coef()` gives
#' the posterior means as named vectors and matrices.
#'
#' The maximum Sharpe ratio of a draw is `sqrt(lam' Sigma^-1 lam)`, `Sigma` the
#' covariance matrix of the x factors (`nu / (nu - 2)` times the scale matrix
#' `Omx` for Student-t); it is annualised by `sqrt(p)`, `p` the periods per year
#' inferred from the dates (12 for monthly data; monthly is assumed, and said,
#' when the rows carry no dates).
#' When the dates skip periods, `print()` adds a note and `summary()` warns,
#' naming the dates on both sides of each gap (see `periodicity` in
#' [fit_model()]).
#'
#' @param x,object A `"vorlan_fit"` object (a `"summary.vorlan_fit"` object for
#'   its print method).
#' @param digits Significant digits printed.
#' @param probs Probabilities of the posterior quantiles.
#' @param ... Not used: any argument here is an error that names it.
#' @return `print()` returns its argument invisibly. `summary()` returns an
#'   object of class `"summary.vorlan_fit"`, a list with
#'   \describe{
#'     \item{table}{a data frame with one row per variable (named as the
#'       columns of the draws: `lam[f]`, `Omx[f,g]`, `b[f]`, `Gamma[f,v]`,
#'       `Omwdotx[v,u]`), then `SR`, the maximum Sharpe ratio per period, and
#'       `SR_annual`, the same times `sqrt(per_year)`; its columns are the
#'       posterior `mean`, `sd` and the quantiles (named `"2.5%"`, `"50%"`,
#'       ... after `probs`), and for Student-t fits with \pkg{posterior}
#'       installed `ess_bulk`, `ess_tail`, `mcse_mean` and, with several
#'       chains, `rhat`. Values are in the units of the data: `lam` and its
#'       quantiles are mean returns per period (0.005 is 0.5% a month for
#'       monthly decimal returns);}
#'     \item{diagnostics}{`"posterior"` (the diagnostic columns are there),
#'       `"none"` (Gaussian fits: the draws are independent) or
#'       `"unavailable"` (\pkg{posterior} is not installed);}
#'     \item{model, family, rows, logmarg, per_year, period, ndraws, chains}{
#'       the labels and numbers printed in the header.}
#'   }
#'   `coef()` returns the posterior means as a list: `lam` and `b` (named
#'   vectors over the x factors), `Omx` (kx x kx, named) and, with w factors,
#'   `Gamma` (kx x kw, x factors in rows, w factors in columns: column v holds
#'   the coefficients of the regression of w factor v on the x factors) and
#'   `Omwdotx` (kw x kw). For Student-t fits `Omx` and `Omwdotx` are scale
#'   matrices, `(nu - 2) / nu` times the covariances.
#' @examples
#' set.seed(1)
#' fit <- fit_model(factors, x = c("MKT", "SMB", "HML"), draws = 1000)
#' print(fit)
#' summary(fit)
#' coef(fit)$Gamma
#' @name vorlan_fit-methods
NULL

#' @rdname vorlan_fit-methods
#' @export
print.vorlan_fit <- function(x, digits = 3, ...) {
  check_dots(..., method = "print()")
  cat(wrap_text(header_lines(model_label(x), family_label(x), rows_label(x),
                             logmarg_label(x))))
  s <- x$settings
  cat(wrap_text(sprintf("Draws: %d%s\n", nrow(x$draws),
              if (x$family == "t")
                sprintf(" (%d chain%s of %d, after %d + %d sweeps each)", s$chains,
                        if (s$chains > 1) "s" else "", s$draws, s$burnin, first_pass_sweeps)
              else " (exact, independent)")))
  lam <- draw_block(x, "lam"); b <- draw_block(x, "b")
  tab <- data.frame(lam = colMeans(lam), sd = apply(lam, 2, stats::sd),
                    b = colMeans(b), sd = apply(b, 2, stats::sd),
                    row.names = x$x, check.names = FALSE)
  cat(wrap_text("\nPosterior means and sds of the location lam and the SDF loadings b:\n"))
  print(signif(tab, digits))
  sr <- sharpe_draws(x)
  a <- sqrt(x$periodicity$per_year)
  cat(wrap_text(sprintf("\nMaximum Sharpe ratio of the x factors: %s (sd %s) %s;\n  annualised (x sqrt(%g)): %s (sd %s)\n",
              signif(mean(sr), digits), signif(stats::sd(sr), digits), period_label(x),
              x$periodicity$per_year, signif(a * mean(sr), digits),
              signif(a * stats::sd(sr), digits))))
  cat(wrap_text(gap_note(x)))
  invisible(x)
}

#' @rdname vorlan_fit-methods
#' @export
summary.vorlan_fit <- function(object, probs = c(0.025, 0.5, 0.975), ...) {
  check_dots(..., method = "summary()")
  check_probs(probs)
  warn_fit_gaps(object, sprintf("SR_annual annualises (times sqrt(%g)) the Sharpe ratio of one %%s",
                                object$periodicity$per_year))
  sr <- sharpe_draws(object)
  D <- object$draws
  extra <- list(SR = sr, SR_annual = sqrt(object$periodicity$per_year) * sr)
  tab <- data.frame(draw_summary(D, probs, extra), check.names = FALSE)
  diag <- if (object$family == "gaussian") "none"
          else if (requireNamespace("posterior", quietly = TRUE)) "posterior"
          else "unavailable"
  if (diag == "posterior") {
    ch <- object$settings$chains
    per <- function(f) column_apply(D, function(v) f(matrix(v, ncol = ch)), extra)[1, ]
    tab$ess_bulk <- per(posterior::ess_bulk)
    tab$ess_tail <- per(posterior::ess_tail)
    tab$mcse_mean <- per(posterior::mcse_mean)
    if (ch > 1L) tab$rhat <- per(posterior::rhat)
  }
  structure(list(table = tab, diagnostics = diag, model = model_label(object),
                 family = family_label(object), rows = rows_label(object),
                 logmarg = logmarg_label(object), per_year = object$periodicity$per_year,
                 period = period_label(object), ndraws = nrow(D),
                 chains = object$settings$chains),
            class = "summary.vorlan_fit")
}

#' @rdname vorlan_fit-methods
#' @export
print.summary.vorlan_fit <- function(x, digits = 3, ...) {
  check_dots(..., method = "print()")
  cat(wrap_text(header_lines(x$model, x$family, x$rows, x$logmarg)))
  cat(sprintf("Draws: %d in %d chain%s\n\n", x$ndraws, x$chains, if (x$chains > 1) "s" else ""))
  tab <- x$table
  for (nm in intersect(c("ess_bulk", "ess_tail"), names(tab))) tab[[nm]] <- round(tab[[nm]])
  print(signif(tab, digits))
  cat(wrap_text(sprintf("\nSR: maximum Sharpe ratio of the x factors %s; SR_annual: times sqrt(%g).\n",
                        x$period, x$per_year)))
  if (x$diagnostics == "unavailable")
    cat(wrap_text("Effective sample sizes, MCSE and R-hat need the 'posterior' package, which is not installed.\n"))
  else if (x$diagnostics == "posterior")
    cat(wrap_text(sprintf("ess_bulk, ess_tail, mcse_mean%s computed by the 'posterior' package.\n",
                          if (x$chains > 1) " and rhat" else "")))
  invisible(x)
}

#' @rdname vorlan_fit-methods
#' @param row.names,optional Not used.
#' @details `as.data.frame()` of a summary gives its table in long form, one
#'   row per variable with the variable's name in the first column,
#'   `variable` (the form of `broom`'s `tidy()`, without depending on
#'   \pkg{broom}).
#' @export
as.data.frame.summary.vorlan_fit <- function(x, row.names = NULL, optional = FALSE, ...) {
  data.frame(variable = rownames(x$table), x$table, row.names = NULL, check.names = FALSE)
}

#' @rdname vorlan_fit-methods
#' @export
coef.vorlan_fit <- function(object, ...) {
  check_dots(..., method = "coef()")
  pick <- function(block) colMeans(draw_block(object, block))
  sym <- function(v, f) {
    S <- xpnd(unname(v))
    dimnames(S) <- list(f, f)
    S
  }
  out <- list(lam = stats::setNames(unname(pick("lam")), object$x),
              Omx = sym(pick("Omx"), object$x),
              b = stats::setNames(unname(pick("b")), object$x))
  if (length(object$w)) {
    out$Gamma <- matrix(unname(pick("Gamma")), length(object$x), length(object$w),
                        byrow = TRUE, dimnames = list(object$x, object$w))
    out$Omwdotx <- sym(pick("Omwdotx"), object$w)
  }
  out
}

#' Posterior covariance, credible intervals, fitted values and residuals
#'
#' `vcov()` gives the posterior covariance matrix of the named parameters of a
#' fit, the variables of [as.matrix()][as.matrix.vorlan_fit]: `lam[f]`,
#' `Omx[f,g]`, `b[f]` and, with w factors, `Gamma[f,v]` and `Omwdotx[v,u]`
#' (the sample covariance of the draws, divisor N - 1, all chains pooled).
#' `confint()` gives equal-tailed posterior credible intervals: the
#' `(1 - level) / 2` and `(1 + level) / 2` quantiles of each parameter's
#' draws (R's default quantile rule); they are Bayesian intervals, not
#' frequentist confidence intervals.
#'
#' `fitted()` and `residuals()` are at the posterior mean of the parameters,
#' over the estimation rows (the rows of the likelihood; the training rows
#' only build the prior). The model says the x factors are independent draws
#' with mean `lam`, so the fitted value of an x factor is its posterior-mean
#' location `lam[f]`, the same at every date, and its residual is the return
#' less that mean. A w factor is the regression `w_t = Gamma' x_t + e_t`
#' (without intercept), so its fitted value is `Gamma' x_t` at the posterior
#' mean of `Gamma` and the same date's x returns, which is also the posterior
#' mean of `Gamma' x_t`, and its residual is `e_t` at that mean. For
#' Student-t fits the same formulas hold with the Student-t location and
#' regression coefficients.
#'
#' @param object A `"vorlan_fit"` object.
#' @param parm The parameters: `NULL` (all), names as in
#'   [as.matrix()][as.matrix.vorlan_fit] (`"lam[MKT]"`), names of blocks
#'   (`"lam"`, `"Omx"`, `"b"`, `"Gamma"`, `"Omwdotx"`), or column numbers of
#'   `as.matrix(object)`.
#' @param level Probability of each interval, strictly between 0 and 1.
#' @param ... Not used: any argument here is an error that names it.
#' @return `vcov()`: a symmetric matrix with the parameter names as row and
#'   column names. `confint()`: a matrix with one row per parameter and two
#'   columns named by their probabilities (`"2.5%"`, `"97.5%"`).
#'   `fitted()` and `residuals()`: a matrix with one row per estimation row
#'   (named by the dates, when the rows have them) and one column per factor
#'   of the model, x factors first, in the units of the data; `fitted(object)
#'   + residuals(object)` gives the estimation rows of the data.
#' @examples
#' set.seed(1)
#' fit <- fit_model(factors, x = c("MKT", "SMB", "HML"), draws = 1000)
#' vcov(fit)[c("b[MKT]", "b[SMB]"), c("b[MKT]", "b[SMB]")]
#' confint(fit, "b")
#' confint(fit, c("lam[MKT]", "Gamma[MKT,MOM]"), level = 0.9)
#' head(fitted(fit))
#' head(residuals(fit))
#' @name vorlan_fit-moments
NULL

#' @rdname vorlan_fit-moments
#' @export
vcov.vorlan_fit <- function(object, ...) {
  check_dots(..., method = "vcov()")
  stats::cov(object$draws)
}

#' @rdname vorlan_fit-moments
#' @export
confint.vorlan_fit <- function(object, parm = NULL, level = 0.95, ...) {
  check_dots(..., method = "confint()")
  if (!is_number(level) || level <= 0 || level >= 1)
    stop("`level` must be a single number strictly between 0 and 1 (0.95 for 95% intervals).",
         call. = FALSE)
  p <- c((1 - level) / 2, (1 + level) / 2)
  ci <- t(column_apply(object$draws, function(v) stats::quantile(v, probs = p, names = FALSE),
                       cols = match(fit_parameters(object, parm), colnames(object$draws))))
  colnames(ci) <- paste0(signif(100 * p, 4), "%")
  ci
}

# The columns of the draws that `parm` names: variable names, block names or
# column numbers.
fit_parameters <- function(fit, parm) {
  nm <- colnames(fit$draws)
  if (is.null(parm)) return(nm)
  block <- sub("\\[.*$", "", nm)
  if (is.numeric(parm) && length(parm) && !anyNA(parm) && all(parm == round(parm)) &&
      all(parm >= 1 & parm <= length(nm)))
    return(nm[parm])
  if (is.character(parm) && length(parm) && !anyNA(parm)) {
    bad <- parm[!parm %in% c(nm, block)]
    if (!length(bad)) return(nm[nm %in% parm | block %in% parm])
    stop(sprintf(paste0("`parm` names no parameter of the fit: %s. Give names as in ",
                        "as.matrix(fit) (such as \"%s\"), blocks (%s) or column numbers ",
                        "from 1 to %d."), paste(bad, collapse = ", "), nm[1],
                 paste0("\"", unique(block), "\"", collapse = ", "), length(nm)),
         call. = FALSE)
  }
  stop(sprintf(paste0("`parm` must be NULL (all parameters), parameter or block names, ",
                      "or column numbers of as.matrix(fit) from 1 to %d."), length(nm)),
       call. = FALSE)
}

# Fitted returns of the estimation rows at the posterior mean: lam for the x
# factors, Gamma' x_t for the w factors.
fit_means <- function(fit) {
  cf <- coef.vorlan_fit(fit)
  rows <- fit$rows$estimation
  X <- fit$data[rows, fit$x, drop = FALSE]
  Fx <- matrix(cf$lam, length(rows), length(fit$x), byrow = TRUE)
  out <- cbind(Fx, if (length(fit$w)) X %*% cf$Gamma)
  dimnames(out) <- list(if (inherits(fit$dates, "Date")) format(fit$dates[rows]),
                        c(fit$x, fit$w))
  out
}

#' @rdname vorlan_fit-moments
#' @export
fitted.vorlan_fit <- function(object, ...) {
  check_dots(..., method = "fitted()")
  fit_means(object)
}

#' @rdname vorlan_fit-moments
#' @export
residuals.vorlan_fit <- function(object, ...) {
  check_dots(..., method = "residuals()")
  Fm <- fit_means(object)
  R <- object$data[object$rows$estimation, colnames(Fm), drop = FALSE] - Fm
  dimnames(R) <- dimnames(Fm)
  R
}

# The compiled predictive draws (thin entry point, not exported).
predict_draws <- function(lamd, omxinvd, tau, gamd, omwd, kx, kw)
  .Call(`_vorlan_predict_draws`, lamd, omxinvd, tau, gamd, omwd, kx, kw)

#' Predictive draws of next period's factor and portfolio returns
#'
#' For each posterior draw, simulates one return vector of the model's factors
#' for the next period: the x factors through [predictfacret()] from the
#' draw's location and precision (for Student-t fits the precision is first
#' multiplied by a latent precision `tau ~ Gamma(nu/2, rate nu/2)`, which makes
#' the draw Student-t), then the w factors from their regression on the drawn
#' x factors, `w = Gamma' x + e` with `e` normal with covariance `Omwdotx` (over
#' `tau` for Student-t). Portfolios are given by a weight matrix. Uses R's
#' random number generator, so [set.seed()] reproduces the draws.
#'
#' The draws are of the one period after the last row, from a posterior that
#' takes every row as the return of one period. When the dates of the fit's
#' rows skip periods, `predict()` warns, naming the dates on both sides of
#' each gap: missing periods are just left out of the posterior, but a row
#' after a gap that holds the return over the whole gap is not one period's
#' return and should be dropped.
#'
#' @param object A `"vorlan_fit"` object.
#' @param weights `NULL`, or portfolio weights: a matrix with one row per
#'   factor of the model (row names matched to the factor names, otherwise in
#'   the order x factors then w factors) and one column per portfolio, or a
#'   named vector for one portfolio. Column names name the portfolios
#'   (`P1`, `P2`, ... when there are none).
#' @param probs Probabilities of the quantiles in the summary.
#' @param ... Not used: any argument here is an error that names it.
#' @return An object of class `"vorlan_prediction"`, a list with
#'   \describe{
#'     \item{draws}{a matrix of predictive draws of next period's returns, in
#'       the units of the data (decimals per period for [factors]): one row
#'       per posterior draw, one column per factor (x factors, then w
#'       factors) and then one per portfolio, named by the columns of
#'       `weights`;}
#'     \item{summary}{a matrix with one row per column of `draws` and the
#'       columns `mean`, `sd` and the quantiles at `probs` (named `"2.5%"`,
#'       ...);}
#'     \item{probs, family}{the probabilities of the quantiles and the family
#'       of the fit.}
#'   }
#'   Its print method shows the summary and returns the object invisibly.
#' @examples
#' set.seed(1)
#' fit <- fit_model(factors, x = c("MKT", "SMB", "HML"), draws = 1000)
#' w <- cbind(equal = rep(1 / 6, 6), market = c(1, 0, 0, 0, 0, 0))
#' rownames(w) <- c(fit$x, fit$w)
#' pred <- predict(fit, weights = w)
#' pred
#' dim(pred$draws)
#' @export
predict.vorlan_fit <- function(object, weights = NULL, probs = c(0.025, 0.5, 0.975), ...) {
  check_dots(..., method = "predict()", why = c(
    newdata = paste("the model has no covariates; predict() simulates next period's returns",
                    "of the model's factors from the posterior draws of the fit."),
    h = "predict() simulates one period ahead (the returns are independent across periods given the parameters; a sum of h periods needs h draws per parameter draw)."))
  check_probs(probs)
  fac <- c(object$x, object$w)
  Wt <- portfolio_weights(weights, fac)
  warn_fit_gaps(object, "predict() draws the return of the %s after the last row")
  kx <- length(object$x); kw <- length(object$w)
  lam <- draw_block(object, "lam")
  P <- do.call(rbind, lapply(object$results, `[[`, "omxinvm"))
  nd <- nrow(lam)
  tau <- if (object$family == "t") {
    nu <- object$settings$nu
    stats::rgamma(nd, shape = nu / 2, rate = nu / 2)
  } else rep(1, nd)
  none <- matrix(0, 0, 0)
  Y <- predict_draws(unname(lam), P, tau,
                     if (kw) unname(draw_block(object, "Gamma")) else none,
                     if (kw) unname(draw_block(object, "Omwdotx")) else none, kx, kw)
  colnames(Y) <- fac
  if (!is.null(Wt)) Y <- cbind(Y, Y %*% Wt)
  structure(list(draws = Y,
                 summary = draw_summary(Y, probs),
                 probs = probs, family = object$family),
            class = "vorlan_prediction")
}

# Portfolio weights as a k x m matrix in the order of the factors.
portfolio_weights <- function(weights, fac) {
  if (is.null(weights)) return(NULL)
  if (is.numeric(weights) && is.null(dim(weights))) {
    weights <- matrix(weights, ncol = 1L, dimnames = list(names(weights), NULL))
  }
  if (!is.matrix(weights) || !is.numeric(weights) || anyNA(weights) ||
      !all(is.finite(weights)) || ncol(weights) < 1L)
    stop(paste0("`weights` must be a numeric matrix with one row per factor and one ",
                "column per portfolio (or a numeric vector for one portfolio), ",
                "without missing values."), call. = FALSE)
  if (!is.null(rownames(weights))) {
    if (!setequal(rownames(weights), fac) || anyDuplicated(rownames(weights)))
      stop(sprintf("The row names of `weights` must be the factors of the model, once each: %s.",
                   paste(fac, collapse = ", ")), call. = FALSE)
    weights <- weights[fac, , drop = FALSE]
  } else if (nrow(weights) != length(fac)) {
    stop(sprintf("`weights` has %d rows but the model has %d factors (%s).",
                 nrow(weights), length(fac), paste(fac, collapse = ", ")), call. = FALSE)
  }
  if (is.null(colnames(weights))) colnames(weights) <- paste0("P", seq_len(ncol(weights)))
  if (any(colnames(weights) %in% fac) || anyDuplicated(colnames(weights)))
    stop("The portfolio names (column names of `weights`) must be unique and differ from the factor names.",
         call. = FALSE)
  rownames(weights) <- fac
  weights
}

#' @rdname predict.vorlan_fit
#' @param x A `"vorlan_prediction"` object.
#' @param digits Significant digits printed.
#' @export
print.vorlan_prediction <- function(x, digits = 3, ...) {
  check_dots(..., method = "print()")
  cat(sprintf("Predictive draws of next period's returns (%s model): %d draws\n\n",
              if (x$family == "t") "Student-t" else "Gaussian", nrow(x$draws)))
  print(signif(x$summary, digits))
  invisible(x)
}

#' Plot a fitted factor model
#'
#' Draws the posterior mean of the stochastic discount factor
#' `m_t = 1 - (x_t - lam)' b` through time with a pointwise band (the
#' posterior mean plus and minus `qnorm((1 + level) / 2)` posterior standard
#' deviations), dates on the axis when the rows have them, and a dashed line
#' where the estimation rows begin; and the posterior densities of the SDF
#' loadings `b`, one panel per x factor. Base graphics.
#'
#' @param x A `"vorlan_fit"` object.
#' @param which `"sdf"`, `"loadings"` or both (one figure).
#' @param level Coverage of the band.
#' @param ... Further graphical parameters passed to the SDF plot.
#' @return `x`, invisibly.
#' @examples
#' set.seed(1)
#' fit <- fit_model(factors, x = c("MKT", "SMB", "HML"), draws = 1000)
#' plot(fit)
#' plot(fit, which = "loadings")
#' @export
plot.vorlan_fit <- function(x, which = c("sdf", "loadings"), level = 0.95, ...) {
  if (!is.character(which) || !length(which) || !all(which %in% c("sdf", "loadings")))
    stop("`which` must be \"sdf\", \"loadings\" or both.", call. = FALSE)
  if (!is_number(level) || level <= 0 || level >= 1)
    stop("`level` must be a single number strictly between 0 and 1.", call. = FALSE)
  kx <- length(x$x)
  if (all(c("sdf", "loadings") %in% which)) {
    nc <- min(kx, 3L)
    nr <- ceiling(kx / nc)
    m <- rbind(rep(1L, nc), matrix(c(seq_len(kx) + 1L, rep(0L, nr * nc - kx)), nr, nc,
                                   byrow = TRUE))
    old <- graphics::par(no.readonly = TRUE)
    on.exit(graphics::par(old))
    graphics::layout(m, heights = c(1.3, rep(1, nr)))
  } else if ("loadings" %in% which) {
    old <- graphics::par(mfrow = grDevices::n2mfrow(kx))
    on.exit(graphics::par(old))
  }
  if ("sdf" %in% which) plot_sdf(x, level, ...)
  if ("loadings" %in% which) plot_loadings(x)
  invisible(x)
}

# Posterior mean and sd of m_t for every row from the moments of the draws:
# m_t = 1 + c - x_t' b with c = lam' b, so its variance is
# x_t' V_b x_t - 2 x_t' cov(b, c) + var(c) (moments with divisor N).
sdf_path <- function(fit) {
  lam <- draw_block(fit, "lam"); b <- draw_block(fit, "b")
  cc <- rowSums(lam * b)
  N <- nrow(b)
  mb <- colMeans(b); mc <- mean(cc)
  Bc <- sweep(b, 2, mb); ccc <- cc - mc
  Vb <- crossprod(Bc) / N
  cbc <- drop(crossprod(Bc, ccc)) / N
  X <- fit$data[, fit$x, drop = FALSE]
  v <- rowSums((X %*% Vb) * X) - 2 * drop(X %*% cbc) + sum(ccc^2) / N
  list(mean = drop(1 + mc - X %*% mb), sd = sqrt(pmax(v, 0)))
}

plot_sdf <- function(fit, level, ...) {
  s <- sdf_path(fit)
  z <- stats::qnorm((1 + level) / 2)
  t <- if (inherits(fit$dates, "Date")) fit$dates else seq_along(s$mean)
  lo <- s$mean - z * s$sd; hi <- s$mean + z * s$sd
  graphics::plot(t, s$mean, type = "n", ylim = range(lo, hi),
                 xlab = if (inherits(t, "Date")) "" else "period",
                 ylab = "SDF m_t", main = sprintf("Posterior mean of the SDF, %g%% band",
                                                  100 * level), ...)
  graphics::polygon(c(t, rev(t)), c(lo, rev(hi)), col = grDevices::adjustcolor("grey60", 0.5),
                    border = NA)
  graphics::lines(t, s$mean)
  graphics::abline(h = 1, col = "grey40", lty = 3)
  graphics::abline(v = t[fit$rows$estimation[1]], lty = 2)
}

plot_loadings <- function(fit) {
  b <- draw_block(fit, "b")
  for (j in seq_len(ncol(b))) {
    d <- stats::density(b[, j])
    graphics::plot(d, main = colnames(b)[j], xlab = "SDF loading", ylab = "posterior density")
    graphics::abline(v = 0, col = "grey40", lty = 3)
  }
}
