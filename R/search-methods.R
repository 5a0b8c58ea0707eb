# Methods of searches ("vorlan_search"): print, summary, plot, as.data.frame,
# top_fits and the Student-t confirmation of the top models.

# The x factors of models (rows of the search's models table) as name vectors.
search_x <- function(object, rows = seq_len(nrow(object$models))) {
  fac <- object$settings$factors
  bits <- word_bits(object$masks[rows, , drop = FALSE], length(fac))
  lapply(seq_len(nrow(bits)), function(i) fac[bits[i, ]])
}

# "MKT SMB | HML CMA", or with more than `wmax` w factors "MKT SMB | 66 w
# factors": a model of many factors is named by its x factors.
compact_label <- function(x, w, wmax = 6L) {
  vapply(seq_along(x), function(i) {
    nw <- length(w[[i]])
    paste(paste(x[[i]], collapse = " "), "|",
          if (nw == 0L) "-" else if (nw > wmax) sprintf("%d w factors", nw)
          else paste(w[[i]], collapse = " "))
  }, "")
}

search_labels <- function(object, rows) {
  x <- search_x(object, rows)
  compact_label(x, lapply(x, function(s) setdiff(object$settings$factors, s)))
}

#' Summaries, plots and tables of a search of the model space
#'
#' `summary()` of a search made by [search_models()] gives its top models
#' with their visit frequencies, Monte Carlo standard errors (MCSE) and
#' probabilities renormalised over the visited models; each factor's
#' probability of being an x factor with MCSE and R-hat; the posterior of the
#' number of x factors; the chains' diagnostics; and the settings. `plot()`
#' draws the factors' x probabilities, sorted, with intervals of two MCSE,
#' and the traces of the log marginal likelihoods of the chains.
#' `as.data.frame()` returns the visited models with their x and w factors as
#' list columns. A model with more than six w factors is printed as its x
#' factors and the number of its w factors.
#'
#' @param object,x A `"vorlan_search"` from [search_models()] (for
#'   `print.summary.vorlan_search()`, its summary).
#' @param n Number of top models kept (summary) or printed (print).
#' @param digits Significant digits of the printed probabilities.
#' @param which For `plot()`: `"factors"`, `"trace"` or both (the default).
#' @param ... Not used.
#' @return `summary()`: an object of class `"summary.vorlan_search"`, a list
#'   with `models` (the top `n` models: `model` label, `kx`, `kw`, `logmarg`,
#'   `logBF` against the best, `freq`, `mcse` of `freq`, `prob`),
#'   `factors`, `size` and `chains` (as in the search), `nmodels` (visited
#'   models), `max_rhat` and `settings`. `plot()`: the summary, invisibly.
#'   `as.data.frame()`: a data frame with columns `model`, `x`, `w` (list
#'   columns of factor names), `kx`, `kw`, `logmarg`, `logprior`, `visits`,
#'   `freq` and `prob`. `print()`: its argument, invisibly.
#' @seealso [search_models()].
#' @examples
#' set.seed(1)
#' s <- search_models(factors[, -1], steps = 2000, chains = 2)
#' summary(s, n = 5)
#' plot(s)
#' d <- as.data.frame(s)
#' d$x[[1]]    # the x factors of the most probable model
#' @name summary.vorlan_search
NULL

#' @rdname summary.vorlan_search
#' @export
summary.vorlan_search <- function(object, n = 10, ...) {
  if (!is_count(n) || n < 1)
    stop("`n` must be a whole number, at least 1.", call. = FALSE)
  m <- object$models
  top <- seq_len(min(n, nrow(m)))
  burn <- object$settings$burnin
  kept <- lapply(object$trace, function(t) t[-seq_len(min(burn, length(t)))])
  mcse <- vapply(top, function(i)
    chain_estimate(lapply(kept, function(t) as.numeric(t == i)), span = search_span(object))$mcse,
    0)
  student <- search_family(object) == "t"
  models <- if (student)
    data.frame(model = search_labels(object, top), kx = m$kx[top], kw = m$kw[top],
               freq = m$freq[top], mcse = mcse)
  else
    data.frame(model = search_labels(object, top), kx = m$kx[top], kw = m$kw[top],
               logmarg = m$logmarg[top], logBF = m$logmarg[top] - m$logmarg[1],
               freq = m$freq[top], mcse = mcse, prob = m$prob[top])
  structure(list(models = models, factors = object$factors, size = object$size,
                 nu = if (student) object$nu, chains = object$chains, nmodels = nrow(m),
                 max_rhat = suppressWarnings(max(object$factors$rhat, na.rm = TRUE)),
                 settings = object$settings),
            class = "summary.vorlan_search")
}

# The first line of a printed search: its family (and nu) and its method.
search_title <- function(s) {
  if (!identical(s$family, "t"))
    return("Search of the model space by Metropolis-Hastings (Gaussian, exact log marginal likelihoods)")
  sprintf(paste0("Search of the model space, Student-t with %s: chains on the splits, the ",
                 "latent precisions and nu (%d split moves per update of tau and nu)"),
          if (length(s$nu) == 1L) sprintf("nu = %g", s$nu)
          else sprintf("nu on the grid %s", paste(s$nu, collapse = ", ")), s$moves)
}

search_settings_lines <- function(s) {
  c(sprintf("Chains: %d of %d steps (burn-in %d); model prior: %s",
            s$chains, s$steps, s$burnin,
            if (s$model_prior == "equal") "equal odds of all splits"
            else "beta-binomial on the number of x factors"),
    sprintf("Factors: %d; rows: %d (%d training, %d estimation; trfrac = %g)%s",
            length(s$factors), s$nobs, s$ntr, s$nest, s$trfrac,
            if (isTRUE(s$diagprior)) "; diagonal prior scale" else ""))
}

#' @rdname summary.vorlan_search
#' @export
print.summary.vorlan_search <- function(x, digits = 3, ...) {
  student <- identical(x$settings$family, "t")
  cat(search_title(x$settings), "\n", sep = "")
  cat(paste0(search_settings_lines(x$settings), "\n"), sep = "")
  cat(sprintf("Visited models: %d\n\n", x$nmodels))
  fmt <- function(v) trimws(formatC(v, digits = digits, format = "g"))
  m <- x$models
  if (student) {
    cat(sprintf(paste0("Top %d models (x factors | w factors) by visit frequency (mcse), ",
                       "nu integrated out\n"), nrow(m)))
    print(data.frame(model = m$model, freq = sprintf("%s (%s)", fmt(m$freq), fmt(m$mcse))),
          right = FALSE, row.names = FALSE)
  } else {
    cat(sprintf(paste0("Top %d models (x factors | w factors): freq = visit frequency (mcse), ",
                       "prob = renormalised over the visited models\n"), nrow(m)))
    print(data.frame(model = m$model, logBF = sprintf("%.3f", m$logBF),
                     freq = sprintf("%s (%s)", fmt(m$freq), fmt(m$mcse)), prob = fmt(m$prob)),
          right = FALSE, row.names = FALSE)
  }
  cat("\nProbability that each factor is an x factor, most probable first:\n")
  f <- x$factors[order(x$factors$prob_x, decreasing = TRUE), ]
  ftab <- data.frame(factor = f$factor, prob_x = round(f$prob_x, digits),
                     mcse = round(f$mcse, digits), rhat = round(f$rhat, 3))
  if (!student) ftab$visited <- round(f$prob_x_visited, digits)
  print(ftab, row.names = FALSE)
  cat("\nNumber of x factors:\n")
  if (student) {
    sz <- x$size[x$size$freq > 0, ]
    print(data.frame(kx = sz$kx, freq = round(sz$freq, digits), mcse = round(sz$mcse, digits)),
          row.names = FALSE)
    cat("\nPosterior of nu (visit frequency, mcse, split R-hat):\n")
    print(data.frame(nu = x$nu$nu, prior = round(x$nu$prior, digits),
                     prob = round(x$nu$prob, digits), mcse = round(x$nu$mcse, digits),
                     rhat = round(x$nu$rhat, 3)), row.names = FALSE)
    note <- if (nrow(x$nu) > 1L && !anyNA(x$nu$prob)) nu_edge_note(x$nu)
    if (!is.null(note)) cat(strwrap(note), sep = "\n")
  } else {
    sz <- x$size[x$size$freq > 0 | x$size$prob > 1e-3, ]
    print(data.frame(kx = sz$kx, freq = round(sz$freq, digits), mcse = round(sz$mcse, digits),
                     prob = round(sz$prob, digits)), row.names = FALSE)
  }
  cat("\nChains:\n")
  ch <- x$chains
  ch$acceptance <- round(ch$acceptance, 3)
  print(ch, row.names = FALSE)
  cat(sprintf("Largest split R-hat of the factor indicators: %.3f\n", x$max_rhat))
  invisible(x)
}

#' @rdname summary.vorlan_search
#' @export
print.vorlan_search <- function(x, n = 10, digits = 3, ...) {
  cat(search_title(x$settings), "\n", sep = "")
  cat(paste0(search_settings_lines(x$settings), "\n"), sep = "")
  m <- x$models
  cat(sprintf("Visited models: %d; acceptance %s\n\n", nrow(m),
              paste(sprintf("%.3f", x$chains$acceptance), collapse = ", ")))
  top <- seq_len(min(n, nrow(m)))
  fmt <- function(v) trimws(formatC(v, digits = digits, format = "g"))
  if (search_family(x) == "t") {
    print(data.frame(model = search_labels(x, top), kx = m$kx[top], freq = fmt(m$freq[top])),
          right = FALSE)
  } else {
    print(data.frame(model = search_labels(x, top), kx = m$kx[top],
                     logmarg = sprintf("%.3f", m$logmarg[top]), freq = fmt(m$freq[top]),
                     prob = fmt(m$prob[top])),
          right = FALSE)
  }
  if (nrow(m) > length(top)) cat(sprintf("... and %d more models\n", nrow(m) - length(top)))
  if (search_family(x) == "t" && nrow(x$nu) > 1L)
    cat(sprintf("Posterior of nu: %s\n",
                paste(sprintf("%g: %s", x$nu$nu, fmt(x$nu$prob)), collapse = ", ")))
  invisible(x)
}

#' @rdname summary.vorlan_search
#' @param row.names,optional Not used (the rows are numbered by rank).
#' @export
as.data.frame.vorlan_search <- function(x, row.names = NULL, optional = FALSE, ...) {
  m <- x$models
  xs <- search_x(x)
  ws <- lapply(xs, function(s) setdiff(x$settings$factors, s))
  d <- data.frame(model = compact_label(xs, ws))
  d$x <- xs
  d$w <- ws
  for (nm in intersect(c("kx", "kw", "logmarg", "logprior", "visits", "freq", "prob"), names(m)))
    d[[nm]] <- m[[nm]]
  d
}

#' @rdname summary.vorlan_search
#' @export
plot.vorlan_search <- function(x, which = c("factors", "trace", "nu"), ...) {
  student <- search_family(x) == "t"
  which <- if (missing(which)) c("factors", "trace", if (student && nrow(x$nu) > 1L) "nu")
           else match.arg(which, several.ok = TRUE)
  if ("nu" %in% which && !student)
    stop("`which = \"nu\"` needs a Student-t search (family = \"t\").", call. = FALSE)
  s <- summary(x)
  op <- graphics::par(mfrow = c(1L, length(which)), mar = c(4, 4, 3, 1))
  on.exit(graphics::par(op))
  if ("factors" %in% which) {
    f <- s$factors[order(s$factors$prob_x), ]
    y <- seq_len(nrow(f))
    lo <- pmax(0, f$prob_x - 2 * f$mcse)
    hi <- pmin(1, f$prob_x + 2 * f$mcse)
    graphics::plot(f$prob_x, y, xlim = c(0, 1), pch = 19, cex = 0.6, yaxt = "n",
                   xlab = "probability of being an x factor (+- 2 MCSE)", ylab = "",
                   main = if (student) sprintf("Factors (Student-t, %s)", nu_label(x$settings$nu))
                          else "Factors (Gaussian)")
    graphics::segments(lo, y, hi, y)
    graphics::axis(2, at = y, labels = f$factor, las = 1, cex.axis = if (nrow(f) > 20) 0.5 else 0.8)
  }
  trace_plot <- function(series, ylab, main) {
    graphics::plot(NA, xlim = c(1, max(lengths(series))), ylim = range(unlist(series)),
                   xlab = "step", ylab = ylab, main = main)
    for (i in seq_along(series)) graphics::lines(seq_along(series[[i]]), series[[i]], col = i)
    graphics::abline(v = x$settings$burnin, lty = 2)
  }
  if ("trace" %in% which) {
    if (student)
      trace_plot(x$logml_trace, "log marginal likelihood given tau", "Traces")
    else
      trace_plot(lapply(x$trace, function(t) x$models$logmarg[t]), "log marginal likelihood",
                 "Traces")
  }
  if ("nu" %in% which) trace_plot(x$nu_trace, "nu", "Traces of nu")
  invisible(s)
}

# The top n models of a search as a comparison (ranked by their renormalised
# probabilities), so the comparison's tools apply to them.
search_comparison <- function(object, n) {
  if (!is_count(n) || n < 1)
    stop("`n` must be a whole number of at least 1.", call. = FALSE)
  rows <- seq_len(min(n, nrow(object$models)))
  s <- object$settings
  tab <- data.frame(kx = object$models$kx[rows])
  tab$x <- search_x(object, rows)
  tab$w <- lapply(tab$x, function(xn) setdiff(s$factors, xn))
  tab$kw <- object$models$kw[rows]
  if (search_family(object) == "t") {
    # ranked by visit frequency; fitted at the most probable nu
    tab$nu <- object$nu$nu[which.max(object$nu$prob)]
    tab$logmarg <- log(object$models$freq[rows])
    return(new_vorlan_comparison(tab, list(factors = s$factors, family = "t", trfrac = s$trfrac,
                                           nobs = s$nobs, ntr = s$ntr, nest = s$nest,
                                           diagprior = s$diagprior)))
  }
  tab$logmarg <- object$models$logmarg[rows] + object$models$logprior[rows]
  new_vorlan_comparison(tab, list(factors = s$factors, family = "gaussian", trfrac = s$trfrac,
                                  nobs = s$nobs, ntr = s$ntr, nest = s$nest,
                                  diagprior = s$diagprior))
}

#' @rdname top_fits
#' @export
top_fits.vorlan_search <- function(comparison, data, n = 1, draws = 5000, burnin = 1000, ...) {
  fits <- top_fits(search_comparison(comparison, n), data, n = n, draws = draws,
                   burnin = burnin)
  x <- lapply(fits, `[[`, "x")
  names(fits) <- compact_label(x, lapply(fits, `[[`, "w"))
  fits
}

#' Student-t check of the top models of a search
#'
#' Re-scores the top `n` models of a [search_models()] run as
#' multivariate Student-t models over a grid of degrees of freedom, by the
#' Student-t scan of a list of models of [compare_models()] (simulated log
#' marginal likelihoods with numerical standard errors, every (model, nu)
#' pair on its own random substream, under the [future::plan()] in force).
#' `Inf` in `nu` keeps the exact Gaussian models in the comparison. It tells
#' whether the models the Gaussian search prefers stay ahead once the fat
#' tails of the returns are modelled. For a Student-t search (`family = "t"`)
#' the top models are those of the highest visit frequencies, `nu` is the
#' search's grid unless given, and the result gives each split's simulated
#' log marginal likelihood, which the search does not compute.
#'
#' @param search A `"vorlan_search"` from [search_models()].
#' @param data The data of the search.
#' @param n Number of top models (by their renormalised probabilities; by
#'   their visit frequencies for a Student-t search).
#' @param nu,burnin,draws,checkpoint As in [compare_models()] with
#'   `family = "t"`.
#' @return A `"vorlan_comparison"` of the `n` models and the values of `nu`
#'   (see [compare_models()]).
#' @seealso [search_models()], [compare_models()].
#' @examples
#' set.seed(1)
#' s <- search_models(factors[, c("MKT", "SMB", "HML", "MOM")], steps = 1000, chains = 1)
#' tcmp <- confirm_student(s, factors[, c("MKT", "SMB", "HML", "MOM")], n = 2,
#'                         nu = c(5, Inf), burnin = 100, draws = 100)
#' summary(tcmp)
#' @export
confirm_student <- function(search, data, n = 5, nu = c(5, 10, Inf), burnin = 1000,
                            draws = 5000, checkpoint = NULL) {
  if (!inherits(search, "vorlan_search"))
    stop("`search` must be a result of search_models().", call. = FALSE)
  cmp <- search_comparison(search, n)
  Z <- factor_matrix(data)
  s <- search$settings
  if (missing(nu) && search_family(search) == "t") nu <- s$nu
  if (!identical(colnames(Z), s$factors) || nrow(Z) != s$nobs)
    stop(sprintf("`data` must be the data of the search: %d rows of its %d factors.",
                 s$nobs, length(s$factors)), call. = FALSE)
  compare_models(data, models = cmp$x, trfrac = s$trfrac, family = "t", nu = nu,
                 burnin = burnin, draws = draws, diagprior = s$diagprior, checkpoint = checkpoint)
}

# "nu = 5" or "nu in {4, 5, 8}"
nu_label <- function(nu)
  if (length(nu) == 1L) sprintf("nu = %g", nu) else sprintf("nu in {%s}", paste(nu, collapse = ", "))
