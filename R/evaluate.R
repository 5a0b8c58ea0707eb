#' Evaluate factor models through time and out of sample
#'
#' Compares the Gaussian factor models of [compare_models()] at every month
#' from a first evaluation month on, each month with the data up to it: the
#' posterior probability of every model and of every factor being an x factor
#' through time, the one-month-ahead log predictive density of each model and
#' of the model average, and the out-of-sample returns of each model's
#' posterior-mean SDF portfolio and of the averaged one.
#'
#' **What is held fixed.** The training sample is the first
#' `round(nrow(data) * trfrac)` rows of the full sample, the same for every
#' model and every date; each date's prior is built from it exactly as
#' [compare_models()] builds it. The estimation window of date t is the rows
#' after the training sample up to t (`window = NULL`, expanding) or the last
#' `window` rows up to t (rolling). `kappa`, the prior covariance multiplier of
#' the location, scales with the ratio of estimation to training rows: at date
#' t it is `nest_t / ntr` (`nest_t` estimation rows at t), so the comparison
#' of date t is exactly `compare_models()` applied to the training rows and
#' the window of t, with `trfrac = ntr / (ntr + nest_t)`; at the last date of
#' an expanding window that is `compare_models(data, trfrac = ntr / nrow(data))`,
#' which is `compare_models(data, trfrac)` itself when `nrow(data) * trfrac`
#' is a whole number (otherwise the two differ only in kappa's ratio,
#' `(1 - trfrac) / trfrac` there against `nest / ntr` here). The ratio of
#' each date's own rows is the one that keeps every date a comparison that
#' `compare_models()` would make of those rows. All models of a date see the same rows and the same prior
#' construction, so their probabilities are valid posterior probabilities at
#' every date; what changes from date to date is only the evidence (and the
#' prior's `kappa` with the window's length), so a path of probabilities shows
#' how the evidence for each model accumulated.
#'
#' **Predictive densities.** The log predictive density of month t + 1 made at
#' date t is `log p(y[t+1] | window of t)` under the prior of date t: the
#' difference of the log marginal likelihoods of the window with and without
#' row t + 1, both under that prior (kappa ratio `nest_t / ntr`). The model
#' average's density weights the models' predictive densities by their
#' probabilities at date t. Sums of these over months are cumulative
#' predictive scores; their differences between two models show when one of
#' them won its lead.
#'
#' **SDF portfolios.** The posterior mean of the SDF loadings
#' \eqn{b = \Omega_x^{-1}\lambda} of a model is, in closed form,
#' \deqn{E[b \mid \mathrm{data}] = \nu_x S_x^{-1} \bar\lambda,}{E[b | data] = nux Sx^-1 lambar,}
#' with \eqn{\Omega_x \mid \mathrm{data} \sim IW(\nu_x, S_x)}{Omx | data ~ IW(nux, Sx)},
#' \eqn{\nu_x = \rho_0 - k_w + n}{nux = rho0 - kw + n},
#' \eqn{S_x = Q_{x0} + C_x + \frac{n p_0}{n + p_0} d d'}{Sx = Qx0 + Cx + n p0 / (n + p0) d d'}
#' and \eqn{\lambda \mid \Omega_x \sim N(\bar\lambda, \Omega_x / (n + p_0))}{lam | Omx ~ N(lambar, Omx / (n + p0))},
#' \eqn{\bar\lambda = (n \hat\lambda + p_0 \lambda_0) / (n + p_0)}{lambar = (n lamhat + p0 lam0) / (n + p0)},
#' where n is the number of estimation rows, \eqn{\hat\lambda}{lamhat} and
#' \eqn{C_x}{Cx} their mean and centred scatter of the x factors,
#' \eqn{\lambda_0}{lam0} the training mean, \eqn{d = \hat\lambda - \lambda_0}{d = lamhat - lam0},
#' \eqn{p_0 = 1/\kappa}{p0 = 1 / kappa}, \eqn{\rho_0 = k + 6} and
#' \eqn{Q_{x0}}{Qx0} the prior scale. The model's SDF portfolio of month t + 1
#' holds the x factors with weights `b / sum(abs(b))` (sum of absolute weights
#' 1; no volatility target) from the loadings of date t; the averaged
#' portfolio does the same with the probability-weighted mean of the models'
#' loadings (zero on a model's w factors). Out of sample, each portfolio is
#' rebalanced monthly; in sample, the weights of the last date (all rows) are
#' applied to the same months. Sharpe ratios are annualised with the
#' periodicity of the dates (monthly when there are none).
#'
#' **Missing periods.** Every step scores the row after an evaluation date as
#' the next period and holds a portfolio for one period, so a gap in the dates
#' (months missing, counted on the calendar whatever the day of the month)
#' after the first evaluation date is an error that names the dates on both
#' sides and the `start` after it; gaps before the first evaluation date lie
#' only inside the estimation windows and give a warning.
#'
#' **Speed and parallel runs.** The estimation moments move by one row a month
#' instead of a pass over the rows, so a date costs the models' own k x k
#' work. The dates are cut into chunks that run through \pkg{future.apply}
#' under the [future::plan()] in force: at most 60 dates, fewer where a date
#' costs many models (so that a chunk is about a minute of work), and with an
#' expanding window at least 16 chunks where there are 16 dates, so that a
#' short evaluation shares the workers too. The chunks depend on the dates
#' and models, not on the plan, and neither do the results. Progress is
#' reported by chunk through \pkg{progressr}. An evaluation that would take
#' more than a minute on the plan says so before it starts, with its size
#' and about how long (from the time of one date of a few of its models). No
#' random numbers are used.
#'
#' **Student-t models.** With `family = "t"` the models of the list `models`
#' are multivariate Student-t with `nu` degrees of freedom and every (model,
#' month) pair is simulated: the prior of the month (its prior draws
#' included) is built once, and the Gibbs samplers [vlsimt1()] and
#' [vlsimxt1()] under it estimate the log marginal likelihoods of the window
#' and of the window with the next row (`burnin + 5000 + draws` sweeps each),
#' whose difference is the log predictive density; numerical standard errors
#' (NSE) come with both (`margnse`, `lpd_nse`: the two runs are independent,
#' so the NSE of the difference is the root sum of squares). Every pair has
#' its own L'Ecuyer-CMRG substream of one seed drawn from the session's
#' generator, the pairs run through \pkg{future.apply} one task each, and
#' [set.seed()] reproduces the result under any plan. The SDF loadings of a
#' (model, month) pair are the mean of the sampler's draws of b on the window
#' of the month (the run without the next row); the portfolios, the averaged
#' loadings and the in-sample figures are then formed as for the Gaussian
#' family (in-sample standard deviations of the return series).
#'
#' **Interrupts.** Ctrl-C stops the evaluation and keeps what is finished: the
#' dates are run a batch at a time (one chunk of dates, or one date of the
#' Student-t models, per worker of the plan; under the sequential plan all but
#' the running one are kept), and the result over the finished dates is
#' returned with a warning that names the `start` of the rest. Its values are
#' those of an uninterrupted run on those dates (the Student-t draws included;
#' the Gaussian totals over dates, sums of chunk sums, to rounding),
#' its in-sample figures are `NA` (they need the weights of all rows), and
#' calling again with that `start` evaluates the rest (the Gaussian values
#' exactly as the uninterrupted run has them; the Student-t models with new
#' substreams of the session's seed). Under a parallel plan the batch in flight is lost and
#' the plan's workers on this machine are replaced, so the next call starts at
#' once. Interrupted before the first batch finished, the call ends with an
#' error.
#'
#' @inheritParams compare_models
#' @param family `"gaussian"` (closed form, the default) or `"t"`
#'   (Student-t, simulated; needs a list of `models`).
#' @param nu Degrees of freedom of the Student-t models, one number greater
#'   than 2. Used only when `family = "t"`.
#' @param burnin,draws Sweeps of each Student-t sampler: discarded before the
#'   5000 that locate the posterior means, and used for the posterior
#'   ordinate (at least 21). Used only when `family = "t"`.
#' @param data A data frame (or matrix) of factor returns as for
#'   [compare_models()]; a Date column (or dates as row names), strictly
#'   increasing, gives the dates of the rows.
#' @param start The first evaluation month: a `Date` (the first row on or
#'   after it), or a row number. It must leave more rows than there are
#'   factors in the estimation window after the training sample. `NULL` (the
#'   default): the first row with `10 * k` estimation rows (k factors).
#' @param window `NULL` (the default) for an expanding estimation window, or a
#'   whole number of rows for a rolling window (more than the number of
#'   factors, and no longer than the estimation rows at `start`).
#' @param model_prior The prior over models: `"equal"` (every model the same
#'   prior odds) or `"beta-binomial"` (every number of x factors equally
#'   likely, the models of one size equally likely).
#' @param top `NULL` (the default) to keep every model's series, or a whole
#'   number n to keep only the top n models of each date (by posterior
#'   probability) besides the factor probabilities, the model average and
#'   every model's totals; for large model spaces.
#' @return An object of class `"vorlan_evaluation"`: a list with
#'   \describe{
#'     \item{models}{a data frame, one row per model: `model` (label "x | w"),
#'       `x`, `w` (list columns), `kx`, `kw`, `logprior` (unnormalised log
#'       prior weight), and the totals over the out-of-sample months `score`
#'       (cumulative log predictive score), `oos_mean`, `oos_sd`,
#'       `oos_sharpe` (annualised) of its SDF portfolio and the in-sample
#'       `is_mean`, `is_sd`, `is_sharpe`;}
#'     \item{dates}{the evaluation dates (`Date`, or row numbers without
#'       dates) and `rows`, their rows;}
#'     \item{logmarg, lpd, ret}{models x dates matrices (`NULL` with `top`):
#'       log marginal likelihoods, log predictive densities of the next month
#'       and next month's SDF portfolio returns (`NA` at the last date);}
#'     \item{margnse, lpd_nse}{`family = "t"` only (otherwise `NULL`): the
#'       numerical standard errors of `logmarg` and `lpd`;}
#'     \item{top}{`NULL`, or with `top` a list of `model` (row numbers of
#'       `models`), `logmarg`, `lpd`, `ret`: top x dates matrices;}
#'     \item{average}{a data frame, one row per date: `date`, `lognorm` (log
#'       of the prior-weighted sum of the marginal likelihoods), `lpd_next`,
#'       `ret_next` of the model average;}
#'     \item{b_average, xprob}{dates x factors matrices: the averaged SDF
#'       loadings and the posterior probability of each factor being an x
#'       factor;}
#'     \item{performance}{a data frame with the out-of-sample and in-sample
#'       figures of the averaged portfolio;}
#'     \item{settings}{the arguments and the training split;}
#'     \item{call}{the call, for [update()].}
#'   }
#'   See [summary.vorlan_evaluation()] for tables and plots.
#' @seealso [compare_models()], [summary.vorlan_evaluation()].
#' @examples
#' # 7 models of four factors, expanding window from 1990 on
#' ev <- evaluate_models(factors[, c("date", "MKT", "SMB", "HML", "MOM")],
#'                       models = list("MKT", c("MKT", "SMB"), c("MKT", "SMB", "HML"),
#'                                     c("MKT", "HML"), c("MKT", "MOM"),
#'                                     c("MKT", "SMB", "HML", "MOM"),
#'                                     c("MKT", "HML", "MOM")),
#'                       start = as.Date("1990-01-01"))
#' ev
#' summary(ev, benchmark = c("MKT", "SMB", "HML"))
#' head(as.data.frame(ev))
#' plot(ev, type = "factors")
#' @export
evaluate_models <- function(data, models = NULL, trfrac = 0.1, start = NULL, window = NULL,
                            family = c("gaussian", "t"), nu = 5, burnin = 1000, draws = 5000,
                            model_prior = "equal", diagprior = FALSE, top = NULL) {
  call <- match.call()
  family <- check_choice(family, c("gaussian", "t"), "family")
  zd <- undated_factors(data)
  Z <- zd$Z
  dates <- zd$dates
  fac <- colnames(Z)
  k <- length(fac)
  nobs <- nrow(Z)
  split <- training_split(nobs, trfrac, k)
  ntr <- split$ntr
  check_flag(diagprior, "diagprior")
  mp <- check_model_prior(model_prior, k)
  from <- evaluation_start(start, dates, ntr, k, nobs)
  check_evaluation_gaps(dates, from)
  window <- rolling_window(window, from, ntr, k)
  if (!is.null(top) && (!is_count(top) || top < 1))
    stop("`top` must be NULL (keep every model) or a whole number, at least 1.", call. = FALSE)
  if (family == "t") {
    nu <- check_nu(nu)
    burnin <- check_sweeps(burnin, "burnin", 0L)
    draws <- check_sweeps(draws, "draws", nse_lags + 1L)
    check_sweep_total(burnin, draws, "draws")
    if (is.null(models))
      stop(paste0("`models` must list the models for `family = \"t\"`: every (model, month) ",
                  "pair is simulated twice."), call. = FALSE)
    if (!is.null(top))
      stop("`top` applies to the Gaussian family only; give the Student-t models in `models`.",
           call. = FALSE)
    if (diagprior)
      stop("`diagprior = TRUE` is not available for `family = \"t\"` through time.",
           call. = FALSE)
  }

  ndates <- nobs - from + 1L
  # all splits are counted, and refused, before their list exists
  if (is.null(models)) check_evaluation_size(2^k - 1, ndates, top, k)
  xnames <- if (is.null(models)) all_x_sets(fac) else model_x_sets(models, fac)
  nmod <- length(xnames)
  check_evaluation_size(nmod, ndates, top)
  if (family == "t")
    check_draw_store(lengths(xnames), k - lengths(xnames), draws, worker_count(), "t")
  check_units(Z)
  check_scale(Z)
  xcols <- if (is.null(models)) as.list(seq_len(k)) else lapply(xnames, match, table = fac)
  check_x_variation(Z, ntr, unlist(xcols))
  check_window_variation(Z, ntr, window, from, xcols, dates, ranks = family == "t")
  xy <- if (is.null(models)) list(pos = numeric(0), nx = numeric(0))
        else check_xsets(lapply(xnames, match, table = fac), k)

  if (family == "gaussian")
    announce_evaluation(Z, xy, is.null(models), nmod, ndates, ntr, window, from, mp$log_size,
                        diagprior)
  else
    announce_student(Z, xcols, ntr, window, from, nu, burnin, draws)
  res <- if (family == "gaussian")
    evaluate_chunks(Z, xy, is.null(models), ntr, window, from, mp$log_size,
                    if (is.null(top)) 0L else as.integer(top), diagprior, xnames)
  else
    evaluate_student(Z, lapply(xnames, match, table = fac), ntr, window, from, mp$log_size,
                     nu, burnin, draws, xnames)
  if (res$end < from)
    stop("The evaluation was interrupted before the first dates were finished.", call. = FALSE)
  ev <- new_vorlan_evaluation(res, Z, dates, xnames, mp, c(list(
    factors = fac, family = family, trfrac = trfrac, nobs = nobs, ntr = ntr, start = from,
    end = res$end, window = window, model_prior = mp$name, diagprior = diagprior, top = top),
    if (family == "t") list(nu = nu, burnin = burnin, draws = draws)), call)
  if (res$interrupted) interrupted_warning(dates, from, res$end, nobs)
  ev
}

# The largest number of models an evaluation keeps the totals of: its table
# of models (list columns of names) takes about half a kilobyte a model.
evaluation_max_models <- 2^20

# Refuses an evaluation of nmod models over ndates dates that is too large to
# keep: all splits of more than 20 factors (k given), or every model's series
# without `top`.
check_evaluation_size <- function(nmod, ndates, top, k = NULL) {
  if (!is.null(k) && nmod > evaluation_max_models)
    stop(sprintf(paste0("All splits of %d factors are %.0f models, more than the %.0f an ",
                        "evaluation keeps: give a list in `models` (for example the top ",
                        "models of search_models() or of a streamed compare_models())."),
                 k, nmod, evaluation_max_models), call. = FALSE)
  if (is.null(top) && as.double(nmod) * ndates > 2e7)
    stop(sprintf(paste0("%.0f models over %d dates are too many series to keep: give `top`, ",
                        "the number of top models kept at each date."), nmod, ndates),
         call. = FALSE)
  invisible(nmod)
}

# Dates per chunk of the through-time scan: at most 60, and fewer where a
# date costs many models, so that a chunk (a progress step, and what Ctrl-C
# keeps) is about a minute of work at most. The chunks never depend on the
# plan: the totals over dates are sums of chunk sums, whose rounding would.
# An expanding window's moments are built row by row from the first
# estimation row whatever the chunk, so its dates are cut into at least
# evaluation_lanes chunks, which the workers of a plan share; a rolling
# window's moments carry the rounding of their updates from the chunk's
# first date, so its chunks depend only on the models (and an interrupted run
# continued from the `start` it names meets the same chunk boundaries).
evaluation_chunk <- 60L
evaluation_chunk_work <- 2^22
evaluation_lanes <- 16L

evaluation_chunk_dates <- function(ndates, nmod, window) {
  size <- max(1, min(evaluation_chunk, evaluation_chunk_work %/% nmod))
  if (window == 0L) size <- max(1, min(size, ceiling(ndates / evaluation_lanes)))
  as.integer(size)
}

# Says how long an evaluation of nmod models over ndates dates will take
# where that is more than a minute, from the time of one date of up to 256
# of the models (all splits: masks spread over all sizes).
announce_evaluation <- function(Z, xy, allsplits, nmod, ndates, ntr, window, from, logsize,
                                diagprior) {
  if (as.double(nmod) * ndates < 2e5) return(invisible(NULL))
  k <- ncol(Z)
  pilot <- if (allsplits) {
    m <- unique(round(seq(1, 2^k - 1, length.out = min(256, nmod))))
    xs <- lapply(m, function(v) which(bitwAnd(v, 2^(seq_len(k) - 1)) > 0))
    list(pos = unlist(xs), nx = lengths(xs))
  } else {
    i <- unique(round(seq(1, nmod, length.out = min(256, nmod))))
    st <- cumsum(c(0, xy$nx))
    list(pos = unlist(lapply(i, function(j) xy$pos[st[j] + seq_len(xy$nx[j])])), nx = xy$nx[i])
  }
  # repeated until it can be timed (a twentieth of a second)
  runs <- 0
  t0 <- proc.time()[["elapsed"]]
  repeat {
    evaluate_margvl(Z, pilot$pos, pilot$nx, 0L, ntr, window, from, from, logsize, 1L,
                    from + 1L, as.integer(diagprior))
    runs <- runs + 1
    took <- proc.time()[["elapsed"]] - t0
    if (took >= 0.05 || runs >= 64) break
  }
  per <- took / (runs * length(pilot$nx))
  announce_work(sprintf("%.0f models over %d dates", nmod, ndates), per * nmod * ndates,
                paste0("Ctrl-C stops it and keeps the finished dates; to make it shorter, ",
                       "give fewer `models` or a later `start`."))
}

# The first evaluation row from `start`: a Date, a row number or NULL.
evaluation_start <- function(start, dates, ntr, k, nobs) {
  label <- function(i) if (inherits(dates, "Date")) sprintf("row %d, %s", i, format(dates[i]))
                       else sprintf("row %d", i)
  if (is.null(start)) {
    from <- min(ntr + 10L * k, nobs)
  } else if (inherits(start, "Date")) {
    if (length(start) != 1L || is.na(start))
      stop("`start` must be one Date or one row number.", call. = FALSE)
    if (!inherits(dates, "Date"))
      stop(paste0("`start` is a Date but the rows of `data` have no dates: add a Date ",
                  "column, or give `start` as a row number."), call. = FALSE)
    from <- which(dates >= start)[1L]
    if (is.na(from))
      stop(sprintf("`start` (%s) is after the last date of `data` (%s).", format(start),
                   format(dates[nobs])), call. = FALSE)
  } else if (is_count(start) && start >= 1 && start <= nobs) {
    from <- as.integer(start)
  } else {
    stop(sprintf("`start` must be NULL, one Date or one row number from 1 to %d.", nobs),
         call. = FALSE)
  }
  if (from >= nobs)
    stop(sprintf(paste0("`start` (%s) is the last row of `data`: an evaluation predicts the ",
                        "month after each date, so choose an earlier `start` (at most row %d",
                        "%s), or compare the models on all rows with compare_models()."),
                 label(from), nobs - 1L,
                 if (inherits(dates, "Date")) paste(",", format(dates[nobs - 1L])) else ""),
         call. = FALSE)
  if (from <= ntr)
    stop(sprintf(paste0("`start` (%s) is inside the training sample (the first %d rows%s): ",
                        "choose a later first evaluation month."), label(from), ntr,
                 if (inherits(dates, "Date")) paste(", up to", format(dates[ntr])) else ""),
         call. = FALSE)
  if (from - ntr <= k)
    stop(sprintf(paste0("`start` (%s) leaves %d estimation rows after the training sample, ",
                        "but the %d factors need more than %d: choose a later `start`."),
                 label(from), from - ntr, k, k), call. = FALSE)
  from
}

# The rolling window (0 for expanding): more rows than factors, within the
# estimation rows of the first date.
rolling_window <- function(window, from, ntr, k) {
  if (is.null(window)) return(0L)
  if (!is_count(window) || window <= k)
    stop(sprintf(paste0("`window` must be NULL (expanding) or a whole number of rows greater ",
                        "than the %d factors."), k), call. = FALSE)
  if (window > from - ntr)
    stop(sprintf(paste0("`window` (%d rows) is longer than the %d estimation rows at the first ",
                        "evaluation month: choose a shorter window or a later `start`."),
                 window, from - ntr), call. = FALSE)
  as.integer(window)
}

# The dates from..nobs in fixed chunks through future.apply, one progress step
# per chunk; the chunk results bound together.
evaluate_chunks <- function(Z, xy, allsplits, ntr, window, from, logsize, top, diagprior,
                            xnames) {
  nobs <- nrow(Z)
  nmod <- if (allsplits) 2^ncol(Z) - 1 else length(xy$nx)
  starts <- seq.int(from, nobs, by = evaluation_chunk_dates(nobs - from + 1L, nmod, window))
  ends <- c(starts[-1L] - 1L, nobs)
  p <- progressr::progressor(steps = length(starts))
  one <- function(i) {
    r <- evaluate_margvl(Z, xy$pos, xy$nx, as.integer(allsplits), ntr, window, starts[i],
                         ends[i], logsize, top, from + 1L, as.integer(diagprior))
    p(sprintf("dates %d to %d", starts[i], ends[i]))
    r
  }
  run <- finished_batches(length(starts), worker_count(), one)
  parts <- run$parts
  if (!length(parts)) return(list(interrupted = TRUE, end = from - 1L))
  for (r in parts) if (!is.null(r$fail_status)) {
    stop(sprintf("The model with x = {%s} could not be evaluated at row %d: %s.",
                 paste(xnames[[r$fail_model]], collapse = ", "), r$fail_date,
                 scan_failures[r$fail_status]), call. = FALSE)
  }
  bind <- function(nm) do.call(cbind, lapply(parts, `[[`, nm))
  add <- function(nm) Reduce(`+`, lapply(parts, `[[`, nm))
  last <- parts[[length(parts)]]
  list(lognorm = unlist(lapply(parts, `[[`, "lognorm")),
       lpd_avg = unlist(lapply(parts, `[[`, "lpd_avg")),
       ret_avg = unlist(lapply(parts, `[[`, "ret_avg")),
       xprob = t(bind("xprob")), b_avg = t(bind("b_avg")),
       logmarg = bind("logmarg"), lpd = bind("lpd"), ret = bind("ret"),
       top_model = bind("top_model"), top_logmarg = bind("top_logmarg"),
       top_lpd = bind("top_lpd"), top_ret = bind("top_ret"),
       sum_lpd = add("sum_lpd"), sum_ret = add("sum_ret"), sum_ret2 = add("sum_ret2"),
       npred = add("npred"), is_mean = last$is_mean, is_sd = last$is_sd,
       interrupted = run$interrupted, end = ends[length(parts)])
}

# one(i) for i = 1..n through future.apply, `batch` at a time, so that Ctrl-C
# keeps the batches that finished (under the sequential plan every task but
# the running one). Returns the finished results, a prefix of 1..n, and
# whether the run was interrupted. `seeds`, if given, are the substreams of
# the n tasks. `one` carries its data in its closure: no search for globals,
# whose cost every batch would pay again.
finished_batches <- function(n, batch, one, seeds = NULL) {
  parts <- vector("list", n)
  done <- 0L
  interrupted <- FALSE
  tryCatch(
    while (done < n) {
      idx <- seq.int(done + 1L, min(done + batch, n))
      parts[idx] <- with_worker_reset(future.apply::future_lapply(
        idx, one, future.packages = "vorlan", future.globals = FALSE,
        future.seed = if (is.null(seeds)) NULL else seeds[idx]))
      done <- idx[length(idx)]
    },
    interrupt = function(e) interrupted <<- TRUE)
  list(parts = parts[seq_len(done)], interrupted = interrupted && done < n)
}

# The warning of an interrupted evaluation: the finished dates and the `start`
# that continues it.
interrupted_warning <- function(dates, from, end, nobs) {
  at <- function(i) if (inherits(dates, "Date")) format(dates[i]) else sprintf("row %d", i)
  nxt <- if (inherits(dates, "Date")) sprintf("as.Date(\"%s\")", format(dates[end + 1L]))
         else sprintf("%d", end + 1L)
  warning(sprintf(paste0("The evaluation was interrupted: the result holds the %d finished ",
                         "dates, %s to %s (no in-sample figures). For the rest, call again ",
                         "with `start = %s`."), end - from + 1L, at(from), at(end), nxt),
          call. = FALSE)
}

# Mean, standard deviation and annualised Sharpe ratio from sums of n returns.
sharpe_from_sums <- function(s1, s2, n, per_year) {
  mu <- s1 / n
  sd <- sqrt(pmax(s2 - n * mu^2, 0) / (n - 1))
  list(mean = mu, sd = sd, sharpe = sqrt(per_year) * mu / sd)
}

new_vorlan_evaluation <- function(res, Z, dates, xnames, mp, settings, call = NULL) {
  fac <- colnames(Z)
  rows <- seq.int(settings$start, settings$end)
  per <- periodicity(dates)
  kx <- lengths(xnames)
  models <- data.frame(kx = kx, kw = length(fac) - kx)
  models$x <- xnames
  models$w <- lapply(xnames, function(x) setdiff(fac, x))
  models$model <- split_label(models$x, models$w)
  models$logprior <- mp$log_size[kx]
  n <- res$npred
  oos <- sharpe_from_sums(res$sum_ret, res$sum_ret2, n, per$per_year)
  models$score <- res$sum_lpd
  models$oos_mean <- oos$mean
  models$oos_sd <- oos$sd
  models$oos_sharpe <- oos$sharpe
  models$is_mean <- res$is_mean
  models$is_sd <- res$is_sd
  models$is_sharpe <- sqrt(per$per_year) * res$is_mean / res$is_sd
  models <- models[, c("model", "x", "w", "kx", "kw", "logprior", "score", "oos_mean",
                       "oos_sd", "oos_sharpe", "is_mean", "is_sd", "is_sharpe")]

  when <- if (inherits(dates, "Date")) dates[rows] else rows
  colnames(res$xprob) <- colnames(res$b_avg) <- fac
  ra <- res$ret_avg[!is.na(res$ret_avg)]
  if (!length(ra)) ra <- NA_real_
  bl <- res$b_avg[nrow(res$b_avg), ]  # NA for the simulated family
  wl <- bl / sum(abs(bl))
  R <- Z[seq.int(settings$start + 1L, settings$nobs), , drop = FALSE]
  # the in-sample weights are those of all rows: none for an interrupted run
  isr <- if (settings$end < settings$nobs) NA_real_ else as.vector(R %*% wl)
  perf <- data.frame(
    portfolio = "model average", score = sum(res$lpd_avg, na.rm = TRUE),
    oos_mean = mean(ra), oos_sd = stats::sd(ra),
    oos_sharpe = sqrt(per$per_year) * mean(ra) / stats::sd(ra),
    is_mean = mean(isr), is_sd = stats::sd(isr),
    is_sharpe = sqrt(per$per_year) * mean(isr) / stats::sd(isr))
  keep <- is.null(settings$top)
  ev <- list(
    models = models, dates = when, rows = rows,
    logmarg = if (keep) res$logmarg, lpd = if (keep) res$lpd, ret = if (keep) res$ret,
    margnse = res$margnse, lpd_nse = res$lpd_nse,
    top = if (!keep) list(model = res$top_model, logmarg = res$top_logmarg,
                          lpd = res$top_lpd, ret = res$top_ret),
    average = data.frame(date = when, lognorm = res$lognorm, lpd_next = res$lpd_avg,
                         ret_next = res$ret_avg),
    b_average = res$b_avg, xprob = res$xprob, performance = perf,
    settings = c(settings, list(nest = settings$nobs - settings$ntr, periodicity = per)),
    call = call)
  class(ev) <- "vorlan_evaluation"
  validate_vorlan_evaluation(ev)
}

validate_vorlan_evaluation <- function(x) {
  nd <- length(x$rows)
  nm <- nrow(x$models)
  k <- length(x$settings$factors)
  if (length(x$dates) != nd || nrow(x$average) != nd)
    stop("An evaluation needs one date and one model-average row per evaluation month.",
         call. = FALSE)
  if (!identical(dim(x$xprob), c(nd, k)) || !identical(dim(x$b_average), c(nd, k)))
    stop("An evaluation needs a dates x factors table of factor probabilities and loadings.",
         call. = FALSE)
  if (is.null(x$top)) {
    for (nmx in c("logmarg", "lpd", "ret"))
      if (!identical(dim(x[[nmx]]), c(nm, nd)))
        stop(sprintf("The `%s` table of an evaluation must be models x dates.", nmx),
             call. = FALSE)
  } else if (ncol(x$top$model) != nd || any(x$top$model < 1L | x$top$model > nm)) {
    stop("The top models of an evaluation must be rows of its model table, one column per date.",
         call. = FALSE)
  }
  p <- x$xprob
  if (any(p < -1e-12 | p > 1 + 1e-12, na.rm = TRUE))
    stop("The factor probabilities of an evaluation must lie in [0, 1].", call. = FALSE)
  x
}

# Posterior probabilities of the models `model` (rows) at the dates `cols`,
# from their log marginal likelihoods, log prior weights and the log
# normaliser of each date.
evaluation_probs <- function(x, logmarg, model, cols = seq_len(ncol(logmarg))) {
  exp(sweep(logmarg + x$models$logprior[model], 2L, x$average$lognorm[cols]))
}
