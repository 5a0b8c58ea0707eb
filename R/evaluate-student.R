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
    # posterior-mean SDF loadings: the mean of the sampler's draws of b
    list(lm = c(r$logmarg, r$margnse), b = colMeans(r$bm))
  }
  now <- run(first:t)
  nxt <- if (t < nrow(Z)) run(first:(t + 1L))$lm else c(NA_real_, NA_real_)
  # next month's return of the SDF portfolio of the posterior-mean loadings
  ret <- if (t < nrow(Z)) sum(now$b / sum(abs(now$b)) * Z[t + 1L, ix]) else NA_real_
  c(logmarg = now$lm[1], margnse = now$lm[2], lpd = nxt[1] - now$lm[1],
    lpd_nse = sqrt(now$lm[2]^2 + nxt[2]^2), ret = ret, b = now$b)
}

# Says how long the (model, date) tasks will take where that is more than a
# minute: each task is two sampler runs of burnin + 5000 + draws sweeps, timed
# by one run of the largest model at the last date with no burn-in and the
# fewest draws (5021 sweeps), whose draws leave the session's stream alone.
announce_student <- function(Z, xsets, ntr, window, from, nu, burnin, draws) {
  dates <- nrow(Z) - from + 1L
  sweeps <- burnin + first_pass_sweeps + draws
  if (as.double(length(xsets)) * dates * 2 * sweeps < 2e6) return(invisible(NULL))
  big <- xsets[[which.max(lengths(xsets))]]
  t0 <- proc.time()[["elapsed"]]
  with_session_seed(student_date(Z, big, nrow(Z), ntr, window, nu, 0L, nse_lags + 1L))
  per_sweep <- (proc.time()[["elapsed"]] - t0) / (first_pass_sweeps + nse_lags + 1L)
  announce_work(sprintf("%d Student-t models over %d dates (%.0f sampler runs)", length(xsets),
                        dates, 2 * length(xsets) * dates), per_sweep * 2 * sweeps *
                  length(xsets) * dates,
                paste0("Ctrl-C stops it and keeps the finished dates; to make it shorter, ",
                       "give fewer `models`, a later `start` or fewer `draws`."))
}

# All (model, date) tasks through future.apply, date-major, one substream
# each; the result in the layout of the Gaussian engine's.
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
  ret <- tab("ret")
  # b_avg: dates x factors, the probability-weighted loadings (0 on w factors)
  b_avg <- matrix(0, length(dates), k)
  for (i in seq_along(out)) {
    m <- tasks$model[i]
    d <- tasks$date[i] - from + 1L
    b_avg[d, xsets[[m]]] <- b_avg[d, xsets[[m]]] + pr[m, d] * out[[i]][-(1:5)]
  }
  nxt <- dates < nobs
  ret_avg <- rep(NA_real_, length(dates))
  ret_avg[nxt] <- rowSums(b_avg[nxt, , drop = FALSE] / rowSums(abs(b_avg[nxt, , drop = FALSE])) *
                            Z[dates[nxt] + 1L, , drop = FALSE])
  # in sample: the loadings of the last date (all rows) over the predicted months
  is_ret <- if (dates[length(dates)] == nobs && any(nxt)) {
    last <- which(tasks$date == nobs)
    vapply(seq_len(nmod), function(m) {
      b <- out[[last[m]]][-(1:5)]
      Z[dates[nxt] + 1L, xsets[[m]], drop = FALSE] %*% (b / sum(abs(b)))
    }, numeric(sum(nxt)))
  } else numeric(0)
  is_ret <- matrix(is_ret, ncol = nmod)
  list(lognorm = lognorm,
       lpd_avg = vapply(seq_along(dates), function(d)
         if (anyNA(lpd[, d])) NA_real_ else log_sum_exp(log(pr[, d]) + lpd[, d]), 0),
       ret_avg = ret_avg,
       xprob = t(pr) %*% inx, b_avg = b_avg,
       logmarg = lm, lpd = lpd, ret = ret,
       margnse = tab("margnse"), lpd_nse = tab("lpd_nse"),
       sum_lpd = rowSums(lpd, na.rm = TRUE), sum_ret = rowSums(ret, na.rm = TRUE),
       sum_ret2 = rowSums(ret^2, na.rm = TRUE), npred = sum(nxt),
       is_mean = if (nrow(is_ret)) colMeans(is_ret) else rep(NA_real_, nmod),
       is_sd = if (nrow(is_ret)) apply(is_ret, 2L, stats::sd) else rep(NA_real_, nmod),
       interrupted = run$interrupted, end = dates[length(dates)])
}

log_sum_exp <- function(l) {
  top <- max(l)
  top + log(sum(exp(l - top)))
}
