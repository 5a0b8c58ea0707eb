# Student-t models through time, by simulation. Every (model, date) pair is
# one task on its own L'Ecuyer-CMRG substream: the training-sample prior of
# the date (kappa ratio nest / ntr, prior draws included) is built once, and
# the Gibbs sampler under that prior estimates the log marginal likelihood of
# the window of the date and of the window with the next row; their
# difference is the log predictive density of the next month.

# One (model, date) task: log marginal likelihoods of the window of row t and
# of the window with row t + 1 (NA at the last row), with their NSEs.
student_date <- function(Z, ix, t, ntr, window, nu, burnin, draws) {
  iw <- setdiff(seq_len(ncol(Z)), ix)
  kx <- length(ix)
  kw <- length(iw)
  first <- if (window > 0L) t - window + 1L else ntr + 1L
  tr <- seq_len(ntr)
  p <- makedataandpriortr(Z[tr, ix, drop = FALSE], Z[tr, if (kw) iw else ix, drop = FALSE],
                          kx, kw, ntr, (t - first + 1) / ntr, nu)
  run <- function(rows) {
    X <- Z[rows, ix, drop = FALSE]
    r <- if (kw == 0L)
      vlsimxt1(X, kx, nu, p$rho0_, p$Q0_, p$kappa, p$lam0_, p$Qx0_, p$Qg0_, p$Qwdotx0_, ntr,
               0L, p$lampriorm, p$bpriorm, p$Omxpriorm, burnin, draws)
    else
      vlsimt1(X, Z[rows, iw, drop = FALSE], kx, kw, nu, p$rho0_, p$Q0_, p$kappa, p$lam0_,
              p$Qx0_, p$Qg0_, p$Qwdotx0_, ntr, 0L, p$lampriorm, p$bpriorm, p$Omxpriorm,
              burnin, draws)
    c(r$logmarg, r$margnse)
  }
  now <- run(first:t)
  nxt <- if (t < nrow(Z)) run(first:(t + 1L)) else c(NA_real_, NA_real_)
  c(logmarg = now[1], margnse = now[2], lpd = nxt[1] - now[1],
    lpd_nse = sqrt(now[2]^2 + nxt[2]^2))
}

# All (model, date) tasks through future.apply, date-major, one substream
# each; the result in the layout of the Gaussian engine's (no SDF portfolios).
evaluate_student <- function(Z, xsets, ntr, window, from, logsize, nu, burnin, draws, xnames) {
  nobs <- nrow(Z)
  dates <- seq.int(from, nobs)
  nmod <- length(xsets)
  tasks <- expand.grid(model = seq_len(nmod), date = dates)
  seeds <- substreams(lecuyer_seed(), nrow(tasks))
  session <- get(".Random.seed", envir = globalenv())
  on.exit(assign(".Random.seed", session, envir = globalenv()))
  p <- progressr::progressor(steps = nrow(tasks))
  one <- function(i) {
    m <- tasks$model[i]
    t <- tasks$date[i]
    r <- tryCatch(student_date(Z, xsets[[m]], t, ntr, window, nu, burnin, draws),
                  error = function(e)
                    stop(sprintf("The model with x = {%s} could not be evaluated at row %d: %s",
                                 paste(xnames[[m]], collapse = ", "), t, conditionMessage(e)),
                         call. = FALSE))
    p(sprintf("x = {%s}, row %d", paste(xnames[[m]], collapse = ", "), t))
    r
  }
  # whole dates per batch, about two tasks per worker
  run <- finished_batches(nrow(tasks), nmod * ceiling(2 * worker_count() / nmod), one, seeds)
  out <- run$parts
  dates <- dates[seq_len(length(out) %/% nmod)]
  if (!length(dates)) return(list(interrupted = TRUE, end = from - 1L))
  tab <- function(nm) matrix(vapply(out, `[[`, 0, nm), nmod, length(dates))
  lm <- tab("logmarg")
  lpd <- tab("lpd")
  kx <- lengths(xsets)
  post <- lm + logsize[kx]
  lognorm <- apply(post, 2L, log_sum_exp)
  pr <- exp(sweep(post, 2L, lognorm))
  k <- ncol(Z)
  inx <- vapply(seq_len(k), function(j) vapply(xsets, function(s) j %in% s, TRUE), logical(nmod))
  inx <- matrix(inx, nmod, k)
  na_dates <- matrix(NA_real_, length(dates), k)
  list(lognorm = lognorm,
       lpd_avg = vapply(seq_along(dates), function(d)
         if (anyNA(lpd[, d])) NA_real_ else log_sum_exp(log(pr[, d]) + lpd[, d]), 0),
       ret_avg = rep(NA_real_, length(dates)),
       xprob = t(pr) %*% inx, b_avg = na_dates,
       logmarg = lm, lpd = lpd, ret = matrix(NA_real_, nmod, length(dates)),
       margnse = tab("margnse"), lpd_nse = tab("lpd_nse"),
       sum_lpd = rowSums(lpd, na.rm = TRUE), sum_ret = rep(NA_real_, nmod),
       sum_ret2 = rep(NA_real_, nmod), npred = sum(dates < nobs),
       is_mean = rep(NA_real_, nmod), is_sd = rep(NA_real_, nmod),
       interrupted = run$interrupted, end = dates[length(dates)])
}

log_sum_exp <- function(l) {
  top <- max(l)
  top + log(sum(exp(l - top)))
}
