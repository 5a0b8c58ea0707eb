# Re-selection dates of the Student-t models: the Student-t search of the rows
# up to a date, its loadings and predictive densities from the parameters its
# chains draw at their updates of tau.

# The updates of a chain of `steps` steps, `moves` split moves apart (a
# chain's first update follows its step `moves`), that end a kept step:
# evenly thinned so that `chains` chains keep at most `draws` of them.
kept_updates <- function(steps, burnin, moves, chains, draws) {
  g <- as.double(moves) * seq_len(steps %/% moves)
  g <- g[g > burnin]
  thin <- max(1, ceiling(chains * length(g) / draws))
  g[seq_len(length(g) %/% thin) * thin]
}

# Every date must keep an update of each chain (the last date has the most
# rows, so the most moves by default).
check_student_updates <- function(steps, burnin, moves, k, nest, grid) {
  m <- if (is.null(moves)) default_moves(k, nest, sum(grid$prior > 0)) else moves
  if (!length(kept_updates(steps, burnin, m, 1L, 1L)))
    stop(sprintf(paste0("A chain of %d steps with a burn-in of %d keeps no update of its ",
                        "parameters at %d split moves between updates (the last date): raise ",
                        "`steps` to at least %.0f, or lower `moves` or `burnin`."),
                 steps, burnin, m, (floor(burnin / m) + 1) * m), call. = FALSE)
  invisible(m)
}

# The Student-t search of the rows Zt of a date, as search_models(family = "t")
# runs it, with the parameters drawn at the kept updates.
student_search_at <- function(Zt, settings) {
  k <- ncol(Zt)
  trfrac <- settings$ntr / nrow(Zt)
  split <- training_split(nrow(Zt), trfrac, k)
  hint <- collinearity_hint(Zt, split$ntr)
  if (nzchar(hint)) stop(trimws(hint), call. = FALSE)
  prior <- check_model_prior(settings$model_prior, k)
  ss <- list(factors = colnames(Zt), steps = settings$steps, burnin = settings$burnin,
             chains = settings$chains, model_prior = prior$name, trfrac = trfrac,
             diagprior = settings$diagprior, nobs = nrow(Zt), ntr = split$ntr,
             nest = split$nest, data_md5 = data_fingerprint(Zt))
  search_student(Zt, settings$steps, settings$chains, settings$burnin, prior, trfrac,
                 settings$diagprior, split, settings$nu, settings$nu_prior, settings$moves, ss,
                 record = function(moves)
                   kept_updates(settings$steps, settings$burnin, moves, settings$chains,
                                settings$draws))
}

# The Student-t search at the date t: factor probabilities and size from the
# visits, the loadings averaged over the recorded draws of the parameters and
# the model average's predictive densities of the months t + 1..e from them.
t_reselect_date <- function(Z, t, e, settings, log_size) {
  fac <- colnames(Z)
  s <- search_up_to(Z, t, settings)
  d <- s$draws
  b <- do.call(cbind, lapply(d, `[[`, "b"))
  span <- s$settings$moves
  kept <- lapply(s$trace, after_burnin, settings$burnin)
  sm <- summary(s, n = reselect_top)
  models <- data.frame(model = sm$models$model, kx = sm$models$kx, logmarg = NA_real_,
                       freq = sm$models$freq, mcse = sm$models$mcse, prob = sm$models$freq)
  models$x <- search_x(s, seq_len(nrow(models)))
  on <- s$nu$prior > 0
  list(method = "search", xprob = s$factors$prob_x, xprob_mcse = s$factors$mcse,
       b_average = rowMeans(b),
       b_mcse = vapply(seq_along(fac), function(j)
         chain_estimate(lapply(d, function(x) x$b[j, ]))$mcse, 0),
       size = sum(s$factors$prob_x),
       size_mcse = chain_estimate(lapply(kept, function(tr) s$models$kx[tr]), span = span)$mcse,
       nmodels = nrow(s$models), draws = ncol(b), acceptance = mean(s$chains$acceptance),
       max_rhat = sm$max_rhat, models = models, top_x = models$x[[1L]],
       lpd = draws_lpd(Z, t, e, d), nu_mean = sum(s$nu$nu * s$nu$prob),
       nuindex = which.max(s$nu$prob[on]))
}

# The top model and the benchmarks at the date t: each by the Student-t chain
# held at its split (the updates of its parameters, tau and nu alone, from all
# latent precisions 1 and the search's most visited nu), `draws` updates kept
# after a quarter as many. Their mean loadings (k x models) and the predictive
# densities of the months t + 1..e (models x months).
student_models_at <- function(Z, t, e, xs, settings, nuindex) {
  fac <- colnames(Z)
  k <- length(fac)
  Zt <- Z[seq_len(t), , drop = FALSE]
  on <- settings$nu_prior > 0
  n <- settings$draws
  burn <- max(10L, n %/% 4L)
  fits <- lapply(xs, function(x) {
    r <- search_student_chain(Zt, as.numeric(fac %in% x), numeric(k), settings$nu[on],
                              log(settings$nu_prior[on]), burn + n, 1L, settings$ntr / t,
                              as.integer(settings$diagprior), numeric(0), nuindex, 0L,
                              as.double(burn + seq_len(n)), 1L)
    if (r$interrupted || r$done < burn + n) date_interrupted()
    list(b = rowMeans(r$draws$b), lpd = draws_lpd(Z, t, e, list(r$draws)))
  })
  list(b = matrix(vapply(fits, `[[`, numeric(k), "b"), nrow = k),
       lpd = do.call(rbind, lapply(fits, function(f) matrix(f$lpd, nrow = 1L))))
}

# The log predictive densities of the months t + 1..e from draws of the
# parameters (model, mu, Omega, nu) given the rows 1..t: the mean over the
# draws of the multivariate t density of row s, the posterior predictive
# density of row s given the rows up to t. (Weighting the draws by their
# likelihood of the rows t + 1..s - 1, to bring the posterior up to s - 1,
# leaves the weight on one draw within a few months of many factors.)
draws_lpd <- function(Z, t, e, draws) {
  if (e <= t) return(numeric(0))
  col <- function(nm) do.call(cbind, lapply(draws, `[[`, nm))
  L <- t_row_logdens(Z[(t + 1L):e, , drop = FALSE], col("mu"), col("omega"),
                     unlist(lapply(draws, `[[`, "nu")))
  col_log_sum_exp(L) - log(nrow(L))
}

# draws x rows: the multivariate t log density of every row of Y (rows x K)
# under every draw (mu: K x draws, omega: K^2 x draws, nu: draws).
t_row_logdens <- function(Y, mu, omega, nu) {
  K <- ncol(Y)
  out <- vapply(seq_along(nu), function(i) {
    R <- chol(matrix(omega[, i], K))
    q <- colSums(backsolve(R, t(Y) - mu[, i], transpose = TRUE)^2)
    lgamma((nu[i] + K) / 2) - lgamma(nu[i] / 2) - K / 2 * log(nu[i] * pi) -
      sum(log(diag(R))) - (nu[i] + K) / 2 * log1p(q / nu[i])
  }, numeric(nrow(Y)))
  matrix(out, nrow = length(nu), byrow = TRUE)
}
