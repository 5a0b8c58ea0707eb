#' Fit one linear factor model
#'
#' Fits the linear factor model that takes the columns `x` of `data` as x
#' factors and every other factor column as a w factor, with Gaussian or
#' multivariate Student-t returns, and returns its posterior draws and its log
#' marginal likelihood as a `"vorlan_fit"` object.
#'
#' The x factors have a location `lam` and a covariance (Gaussian) or scale
#' (Student-t) matrix `Omx`; the w factors are explained by the x factors of
#' the same period through `w_t = Gamma' x_t + e_t` without intercept, with
#' `e_t` of covariance (or scale) `Omwdotx`. Without w factors (`x` names every
#' factor column) the model of the x factors alone is fitted. The stochastic
#' discount factor of a draw is `m_t = 1 - (x_t - lam)' b` with loadings
#' `b = Sigma^-1 lam`, `Sigma` the covariance matrix of the x factors (`Omx`
#' for the Gaussian model, `nu / (nu - 2) * Omx` for the Student-t model).
#'
#' The first `round(nrow(data) * trfrac)` rows (halves rounded up) are the
#' training sample from which the conjugate prior is built; the remaining
#' rows are the estimation rows whose marginal likelihood is reported, as in
#' [compare_models()]: fits of different splits of the same data with the same
#' `trfrac` can be compared by their `logmarg`.
#'
#' With `family = "gaussian"` the `draws` posterior draws are exact and
#' independent ([vlsimg()], [vlsimg0()]) and the log marginal likelihood is
#' exact. With `family = "t"` the Gibbs samplers [vlsimt()] and [vlsimt0()]
#' run `burnin + 5000` sweeps to locate the posterior means, then `draws`
#' sweeps whose draws are kept and which give the simulated log marginal
#' likelihood and its numerical standard error (NSE).
#'
#' With `chains = 1` the fit calls the routine in the R session, so
#' `set.seed()` before `fit_model()` gives exactly the routine's own result
#' under the same seed. With `chains > 1` (Student-t only) the chains are
#' independent runs, each on its own L'Ecuyer-CMRG random-number stream: one
#' integer drawn from the session's generator seeds the first stream and
#' [parallel::nextRNGStream()] gives the next ones. They run through
#' [future.apply::future_lapply()] under the [future::plan()] that is set
#' (sequential by default), so the draws do not depend on the plan or the
#' number of workers. The reported log marginal likelihood is then the mean of
#' the chains' estimates weighted by their inverse squared NSEs, with NSE
#' `1 / sqrt(sum(1 / NSE_c^2))` (the chains are independent); the estimates of
#' each chain are kept as well. Gaussian draws need no chains: `chains > 1`
#' with `family = "gaussian"` is an error.
#'
#' Student-t fits report progress through \pkg{progressr}, one step per chain
#' (silent unless a handler is set, for example with
#' `progressr::handlers(global = TRUE)`). Under `Rscript` and in batch jobs
#' \pkg{progressr} is off (R is not interactive): set
#' `options(progressr.enable = TRUE)` as well, and a handler that writes to
#' the log, such as `progressr::handlers("txtprogressbar")`.
#'
#' The argument order (data, model, `family`, `nu`, `trfrac`, prior, sweeps) is
#' that of [compare_models()]; `draws` names the kept draws in both.
#'
#' Returns are expected in decimals (0.01 for 1%); a factor whose standard
#' deviation exceeds 0.5 per period looks like a percent return and gets a
#' warning, as in [compare_models()].
#'
#' **Data no model can describe** are refused before any work, with a message
#' that names the factor: an x factor that does not vary in the training or
#' the estimation rows (its covariance is singular and the marginal
#' likelihood unbounded); with the training-sample prior, any factor that does
#' not vary in the training rows (its prior scale is singular); factors that
#' are exact linear combinations of others (in the training rows under the
#' full training prior; among the x factors, or w factors that the x factors
#' explain exactly, in the estimation rows); and returns whose squares
#' overflow or vanish in double precision. A w factor that is constant in the
#' estimation rows is a valid model: its regression has no intercept. A
#' request for more draws than the machine can store (its physical memory,
#' with the copies a fit makes) is refused as well, naming `draws` and the
#' largest count that fits.
#'
#' **Interrupts.** Ctrl-C stops a fit promptly. With several chains under a
#' `multisession`, `cluster` or `multicore` plan, the workers the plan started
#' on this machine, still busy with the interrupted chains, are stopped (a
#' `multisession` or `cluster` plan is set again, with fresh workers), so the
#' next call starts at once.
#'
#' @param data A data frame or numeric matrix of factor returns, one row per
#'   period, no missing values. A column of class `Date`, or row names such as
#'   `"1963-07-01"`, give the dates of the rows (which must be increasing);
#'   every other column must be numeric and is a factor.
#' @param x The x factors: column names, or positions among the factor columns
#'   (a date column is not counted). Every other factor column is a w factor.
#' @param family `"gaussian"` (exact draws) or `"t"` (multivariate Student-t,
#'   Gibbs sampler).
#' @param nu Degrees of freedom of the Student-t model, greater than 2. Only
#'   for `family = "t"`: with `family = "gaussian"` it is an error.
#' @param trfrac Fraction of the rows that form the training sample, strictly
#'   between 0 and 1; both samples need more rows than the model has factors.
#' @param prior `"training"` for the conjugate prior built from the training
#'   sample, `"flat"` for the flat (improper) prior on the covariance blocks
#'   (the log marginal likelihood is then not a proper one).
#' @param diagprior `TRUE` to build the prior from the training variances only
#'   (a diagonal prior scale).
#' @param draws Number of posterior draws kept per chain (at least 2; for
#'   Student-t at least 21, as the NSE uses 20 lags).
#' @param burnin Student-t only (a warning otherwise): sweeps discarded before
#'   the 5000 sweeps that locate the posterior means.
#' @param chains Student-t only: number of independent chains.
#' @return An object of class `"vorlan_fit"`, a list with
#'   \describe{
#'     \item{call, family, settings}{the call, the family (`"gaussian"` or
#'       `"t"`) and a list of the settings (`nu`, `trfrac`, `prior`,
#'       `diagprior`, `draws`, `burnin`, `chains`; `nu` and `burnin` are `NA`
#'       for Gaussian fits);}
#'     \item{x, w}{the names of the x and w factors (`w` is `character(0)`
#'       without w factors);}
#'     \item{data, dates}{the factor returns of the model as given (x columns
#'       first, then w), one row per period; and the dates of the rows (`NULL`
#'       when there are none);}
#'     \item{rows}{a list of the row indices of the `training` sample and of
#'       the `estimation` rows;}
#'     \item{periodicity}{a list: `per_year` (12 for monthly data), `label`,
#'       `assumed` (`TRUE` when the rows carry no dates and monthly data
#'       are assumed) and `gaps`, a data frame of the places where the dates
#'       skip periods (`row`, the dates `before` and `after`, and the number of
#'       periods `missing`; no rows for consecutive periods). Months, quarters
#'       and years are counted on the calendar, whatever the day of the month;
#'       weeks and trading days by calendar days, with room for holidays. The
#'       fit itself does not need consecutive periods (its rows are
#'       independent given the parameters), but `print()` notes the gaps and
#'       `summary()` (the annualised Sharpe ratio) and `predict()` (next
#'       period's returns) warn of them, naming the dates on both sides;}
#'     \item{logmarg, margnse, logmarg_method}{the natural log of the
#'       marginal likelihood of the estimation rows given the training rows
#'       (the number to compare across models), its numerical standard error
#'       (`NA` for the exact Gaussian value) and a sentence saying how the
#'       chains' estimates were combined;}
#'     \item{logmarg_chains, margnse_chains}{the estimate and NSE of each
#'       chain;}
#'     \item{draws}{the posterior draws, a matrix with one row per draw
#'       (chains stacked) and one named column per variable: `lam[f]`, the
#'       mean return of x factor f per period, in the units of `data`;
#'       `Omx[f,g]`, the covariance (Student-t: scale) of x factors f and g,
#'       each pair once; `b[f]`, the SDF loading of f (per unit of return);
#'       and, with w factors, `Gamma[f,v]`, the coefficient of x factor f in
#'       the regression of w factor v, and `Omwdotx[v,u]`, the residual
#'       covariance (scale) of the w factors, each pair once;}
#'     \item{chain}{the chain of each row of `draws`;}
#'     \item{results}{the routine's own result list, one per chain (see
#'       [vlsimg()], [vlsimt()] and their x-only forms).}
#'   }
#' @seealso [compare_models()], [summary.vorlan_fit()], [predict.vorlan_fit()],
#'   [plot.vorlan_fit()], [as_draws_df.vorlan_fit()].
#' @examples
#' # Gaussian model with x = MKT, SMB, HML and w = RMW, CMA, MOM
#' set.seed(1)
#' fit <- fit_model(factors, x = c("MKT", "SMB", "HML"), draws = 1000)
#' fit
#' coef(fit)$b
#'
#' # Student-t, x factors alone, two short chains
#' set.seed(2)
#' fitt <- fit_model(factors[, c("date", "MKT", "HML")], x = c("MKT", "HML"),
#'                   family = "t", draws = 200, burnin = 100, chains = 2)
#' fitt$logmarg_chains
#' @export
fit_model <- function(data, x, family = c("gaussian", "t"), nu = 5, trfrac = 0.1,
                      prior = c("training", "flat"), diagprior = FALSE, draws = 5000,
                      burnin = 1000, chains = 1) {
  call <- match.call()
  family <- check_choice(family, c("gaussian", "t"), "family")
  prior <- check_choice(prior, c("training", "flat"), "prior")
  Z <- factor_matrix(data)
  dates <- attr(Z, "dates")
  fac <- colnames(Z)
  if (missing(x))
    stop("`x` is missing: give the x factors as column names or positions.", call. = FALSE)
  xn <- check_x_set(x, fac, "`x`")
  wn <- setdiff(fac, xn)
  Z <- Z[, c(xn, wn), drop = FALSE]
  split <- training_split(nrow(Z), trfrac, ncol(Z))
  check_flag(diagprior, "diagprior")
  chains <- check_chains(chains, family)
  if (family == "t") {
    check_nu(nu)
    burnin <- check_sweeps(burnin, "burnin", 0L)
    draws <- check_sweeps(draws, "draws", nse_lags + 1L)
  } else {
    given <- c(nu = !missing(nu) && !identical(nu, Inf), burnin = !missing(burnin))
    check_unused_gaussian(names(given)[given], "fit_model()")
    nu <- NA_real_
    burnin <- NA_integer_
    draws <- check_sweeps(draws, "draws", 2L)
  }
  check_units(Z)
  check_scale(Z)
  check_draw_store(length(xn), length(wn), draws, chains, family)
  ix <- seq_along(xn)
  check_x_variation(Z, split$ntr, ix, prior = prior == "training")
  check_model_rank(Z, split$ntr, ix, prior = prior == "training", diagprior)

  run <- chain_runner(Z, length(xn), length(wn), family, nu, trfrac,
                      flatprior = as.integer(prior == "flat"),
                      diagprior = as.integer(diagprior), burnin, draws)
  results <- tryCatch(run_chains(run, chains, family),
                      error = function(e) stop_with_data_hint(
                        e, Z, split$ntr, sprintf("The model with x = {%s} cannot be fitted to `data`",
                                                 paste(xn, collapse = ", "))))
  for (r in results)
    if (r$nt != split$ntr || r$n != split$nest)
      stop(sprintf("Internal error: the fit used %d training rows and %d estimation rows, expected %d and %d.",
                   r$nt, r$n, split$ntr, split$nest), call. = FALSE)

  lm <- vapply(results, function(r) r$logmarg, 0)
  nse <- if (family == "t") vapply(results, function(r) r$margnse, 0) else NA_real_
  comb <- combine_logmarg(lm, nse, family)
  obj <- new_vorlan_fit(
    call = call, family = family,
    settings = list(nu = nu, trfrac = trfrac, prior = prior, diagprior = diagprior,
                    draws = draws, burnin = burnin, chains = chains),
    x = xn, w = wn, data = Z, dates = dates,
    rows = list(training = seq_len(split$ntr),
                estimation = split$ntr + seq_len(split$nest)),
    periodicity = periodicity(dates),
    logmarg = comb$logmarg, margnse = comb$margnse, logmarg_method = comb$method,
    logmarg_chains = lm, margnse_chains = nse,
    draws = do.call(rbind, lapply(results, fit_draws, family = family, xn = xn, wn = wn)),
    chain = rep(seq_len(chains), each = draws),
    results = results)
  validate_vorlan_fit(obj)
}

# A function of the chain number that runs the model's routine once. Built
# here so that only what a chain needs travels to a parallel worker.
chain_runner <- function(Z, kx, kw, family, nu, trfrac, flatprior, diagprior, burnin,
                         draws) {
  force(Z)
  function(i) {
    X <- Z[, seq_len(kx), drop = FALSE]
    W <- Z[, kx + seq_len(kw), drop = FALSE]
    tryCatch(
      if (family == "gaussian") {
        if (kw == 0L) vlsimg0(X, kx, trfrac, flatprior, diagprior, draws)
        else vlsimg(X, W, kx, kw, trfrac, flatprior, diagprior, draws)
      } else {
        if (kw == 0L) vlsimt0(X, kx, nu, trfrac, flatprior, diagprior, burnin, draws)
        else vlsimt(X, W, kx, kw, nu, trfrac, flatprior, diagprior, burnin, draws)
      },
      error = function(e)
        stop(sprintf("Fitting the model with x = {%s} failed%s: %s",
                     paste(colnames(Z)[seq_len(kx)], collapse = ", "),
                     if (i > 0L) sprintf(" (chain %d)", i) else "",
                     conditionMessage(e)), call. = FALSE))
  }
}

# One chain runs in the session on its generator; several run through
# future.apply, chain i on the i-th L'Ecuyer-CMRG stream of chain_seeds().
run_chains <- function(run, chains, family) {
  if (family == "gaussian") return(list(run(0L)))
  p <- progressr::progressor(steps = chains)
  if (chains == 1L) {
    p(amount = 0, message = "sampling the chain")
    r <- run(0L)
    p(message = "chain 1 of 1 done")
    return(list(r))
  }
  seeds <- chain_seeds(chains)
  with_worker_reset(future.apply::future_lapply(seq_len(chains), function(i) {
    r <- run(i)
    p(message = sprintf("chain %d of %d done", i, chains))
    r
  }, future.seed = seeds, future.packages = "vorlan"))
}

# Seeds of `chains` consecutive L'Ecuyer-CMRG streams, the first made from one
# draw of the session's generator.
chain_seeds <- function(chains) lecuyer_streams(lecuyer_seed(), chains)

# The chains' log marginal likelihoods in one: independent estimates weighted
# by their inverse squared numerical standard errors.
combine_logmarg <- function(lm, nse, family) {
  if (family == "gaussian")
    return(list(logmarg = lm, margnse = NA_real_, method = "exact (closed form)"))
  if (length(lm) == 1L)
    return(list(logmarg = lm, margnse = nse, method = "one chain"))
  wt <- 1 / nse^2
  if (all(is.finite(wt) & wt > 0)) {
    list(logmarg = sum(wt * lm) / sum(wt), margnse = sqrt(1 / sum(wt)),
         method = sprintf(paste0("inverse-variance weighted mean of %d chains ",
                                 "(weights 1/NSE^2, NSE = 1/sqrt(sum of weights))"),
                          length(lm)))
  } else {
    list(logmarg = mean(lm), margnse = stats::sd(lm) / sqrt(length(lm)),
         method = sprintf(paste0("plain mean of %d chains (an NSE is zero or not finite; ",
                                 "NSE from the spread between chains)"), length(lm)))
  }
}

# Names of the draws: the location, each pair of Omx once (in the order of the
# vech stores: the upper triangle column by column), the loadings, then Gamma
# (the kx x kw store read row by row) and each pair of Omwdotx once.
draw_names <- function(xn, wn) {
  pairs <- function(f) unlist(lapply(seq_along(f), function(i)
    sprintf("%s,%s", f[seq_len(i)], f[i])))
  c(sprintf("lam[%s]", xn), sprintf("Omx[%s]", pairs(xn)), sprintf("b[%s]", xn),
    if (length(wn))
      c(sprintf("Gamma[%s,%s]", rep(xn, each = length(wn)), rep(wn, length(xn))),
        sprintf("Omwdotx[%s]", pairs(wn))))
}

# The named draws of one routine result, one row per draw.
fit_draws <- function(r, family, xn, wn) {
  lam <- if (family == "gaussian") r$lambdam else r$lamm
  D <- cbind(lam, r$omxm, r$bmold,
             if (length(wn)) cbind(if (family == "gaussian") r$gammam else r$gamm, r$omwxm))
  colnames(D) <- draw_names(xn, wn)
  D
}

#' @rdname fit_model
#' @param ... Components of the object (constructor), as returned by
#'   `fit_model()`.
#' @param obj An object to validate.
#' @details `new_vorlan_fit()` builds the object from its components without
#'   checks; `validate_vorlan_fit()` checks that an object has the components
#'   and the shapes described in the Value section, stops with a message
#'   naming the first fault, and returns the object.
#' @export
new_vorlan_fit <- function(...) {
  structure(list(...), class = "vorlan_fit")
}

#' @rdname fit_model
#' @export
validate_vorlan_fit <- function(obj) {
  bad <- function(msg) stop(sprintf("Not a valid vorlan_fit: %s.", msg), call. = FALSE)
  if (!inherits(obj, "vorlan_fit")) bad("the class is not \"vorlan_fit\"")
  need <- c("call", "family", "settings", "x", "w", "data", "dates", "rows", "periodicity",
            "logmarg", "margnse", "logmarg_method", "logmarg_chains", "margnse_chains",
            "draws", "chain", "results")
  miss <- setdiff(need, names(obj))
  if (length(miss)) bad(paste("missing", paste(miss, collapse = ", ")))
  if (!identical(obj$family, "gaussian") && !identical(obj$family, "t"))
    bad("`family` is not \"gaussian\" or \"t\"")
  if (!is.character(obj$x) || length(obj$x) < 1L || !is.character(obj$w) ||
      length(intersect(obj$x, obj$w)))
    bad("`x` and `w` must be disjoint sets of factor names, `x` not empty")
  if (!is.matrix(obj$data) || !identical(colnames(obj$data), c(obj$x, obj$w)))
    bad("the columns of `data` are not the x factors followed by the w factors")
  nobs <- nrow(obj$data)
  if (!is.null(obj$dates) && length(obj$dates) != nobs) bad("one date per row is needed")
  if (!identical(c(obj$rows$training, obj$rows$estimation), seq_len(nobs)))
    bad("the training and estimation rows do not split the rows in order")
  s <- obj$settings
  ch <- s$chains
  if (!is.numeric(obj$logmarg) || length(obj$logmarg) != 1L) bad("`logmarg` is not a number")
  if (length(obj$logmarg_chains) != ch || length(obj$results) != ch)
    bad("one log marginal likelihood and one routine result per chain are needed")
  if (!is.matrix(obj$draws) || !identical(colnames(obj$draws), draw_names(obj$x, obj$w)))
    bad("the draws do not have the variables of the model")
  if (nrow(obj$draws) != ch * s$draws || !identical(obj$chain, rep(seq_len(ch), each = s$draws)))
    bad("the draws must be `draws` rows per chain, chains stacked in order")
  obj
}
