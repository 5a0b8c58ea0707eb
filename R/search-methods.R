# Methods of searches ("vorlan_search"): print, summary, plot, as.data.frame,
# top_fits and the Student-t confirmation of the top models.

# The x factors of models (rows of the search's models table) as name vectors.
search_x <- function(object, rows = seq_len(nrow(object$models)))
  search_sets(object, rows)$x

# The x and w factors of the models `rows` of a search, in the order of the
# factors, a block of models at a time (a million models of 70 factors hold
# 70 million bits).
search_sets <- function(object, rows = seq_len(nrow(object$models)), block = 65536L) {
  fac <- object$settings$factors
  x <- w <- vector("list", length(rows))
  for (lo in seq_len(ceiling(length(rows) / block))) {
    at <- ((lo - 1L) * block + 1L):min(length(rows), lo * block)
    bits <- t(word_bits(object$masks[rows[at], , drop = FALSE], length(fac)))
    x[at] <- names_by_column(bits, fac)
    w[at] <- names_by_column(!bits, fac)
  }
  list(x = x, w = w)
}

# For each column of a factors x models logical matrix, the names of the
# factors it marks.
names_by_column <- function(bits, fac) {
  on <- which(bits) - 1L
  k <- length(fac)
  # the column of each name as a factor made directly (factor() would turn
  # millions of codes into strings)
  column <- structure(on %/% k + 1L, levels = as.character(seq_len(ncol(bits))),
                      class = "factor")
  unname(split(fac[on %% k + 1L], column))
}

# "MKT SMB | HML CMA", or with more than `wmax` w factors "MKT SMB | 66 w
# factors": a model of many factors is named by its x factors.
compact_label <- function(x, w, wmax = 6L) {
  if (!length(x)) return(character(0))
  nw <- lengths(w)
  wl <- rep("-", length(w))
  many <- nw > wmax
  wl[many] <- sprintf("%d w factors", nw[many])
  few <- nw > 0L & !many
  wl[few] <- vapply(w[few], paste, "", collapse = " ")
  paste(vapply(x, paste, "", collapse = " "), "|", wl)
}

search_labels <- function(object, rows) {
  sets <- search_sets(object, rows)
  compact_label(sets$x, sets$w)
}

#' Summaries, plots and tables of a search of the model space
#'
#' `summary()` of a search made by [search_models()] gives its top models
#' with their visit frequencies, Monte Carlo standard errors (MCSE) and
#' probabilities renormalised over the visited models; each factor's
#' probability of being an x factor with MCSE and R-hat; the posterior of the
#' number of x factors; the chains' diagnostics; the estimated posterior mass
#' of the visited models; and the settings. Where that mass is below 0.9,
#' print and summary say that the chains saw a small part of the posterior,
#' and label the renormalised probabilities `prob | visited` (they hold given
#' the visited models): the visit frequencies with their MCSE are then the
#' estimates to read. `plot()` draws the factors' x probabilities, sorted,
#' with intervals of two MCSE, and the traces of the log marginal likelihoods
#' of the chains.
#' `as.data.frame()` returns the visited models with their x and w factors as
#' list columns. A model with more than six w factors is printed as its x
#' factors and the number of its w factors.
#'
#' @param object,x A `"vorlan_search"` from [search_models()] (for
#'   `print.summary.vorlan_search()`, its summary).
#' @param n Number of top models kept (summary) or printed (print); for
#'   `plot()`, the number of factors drawn (most probable first); for
#'   `as.data.frame()`, the number of top models returned (`NULL`, the
#'   default: all visited models, a few seconds for a million of them).
#' @param digits Significant digits of the printed probabilities.
#' @param which For `plot()`: `"factors"`, `"trace"` or both (the default).
#'   The factors' visit frequencies are drawn on the logit scale (0.001 and
#'   0.999 as visible as 0.5), the top `n` of them (with +- 2 MCSE); the
#'   traces of up to eight chains in colours that can be told apart.
#' @param ... Not used.
#' @return `summary()`: an object of class `"summary.vorlan_search"`, a list
#'   with `models` (the top `n` models: `model` label, `kx`, `kw`, `logmarg`,
#'   `logBF` against the best, `freq`, `mcse` of `freq`, `prob`),
#'   `factors`, `size` and `chains` (as in the search), `nmodels` (visited
#'   models), `mass` (the estimated posterior mass of the visited models, as
#'   in the search), `max_rhat` and `settings`. `plot()`: the summary, invisibly.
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
#' as.data.frame(s, n = 3)
#' @name summary.vorlan_search
NULL

#' @rdname summary.vorlan_search
#' @export
summary.vorlan_search <- function(object, n = 10, ...) {
  if (!is_count(n) || n < 1)
    stop("`n` must be a whole number, at least 1.", call. = FALSE)
  m <- object$models
  top <- seq_len(min(n, nrow(m)))
  student <- search_family(object) == "t"
  mcse <- top_mcse(object, top)
  models <- if (student)
    data.frame(model = search_labels(object, top), kx = m$kx[top], kw = m$kw[top],
               freq = m$freq[top], mcse = mcse)
  else
    data.frame(model = search_labels(object, top), kx = m$kx[top], kw = m$kw[top],
               logmarg = m$logmarg[top], logBF = m$logmarg[top] - m$logmarg[1],
               freq = m$freq[top], mcse = mcse, prob = m$prob[top])
  structure(list(models = models, factors = object$factors, size = object$size,
                 nu = if (student) object$nu, chains = object$chains, nmodels = nrow(m),
                 mass = object$mass,
                 max_rhat = largest_rhat(object$factors$rhat),
                 settings = object$settings),
            class = "summary.vorlan_search")
}

# The MCSE of the visit frequencies of the models `rows`.
top_mcse <- function(object, rows) {
  burn <- object$settings$burnin
  kept <- lapply(object$trace, after_burnin, burn)
  visit_estimate(kept, rows, nrow(object$models), span = search_span(object))$mcse
}

# Below this estimated mass of the visited models, the renormalised
# probabilities are shown as conditional on the visited models and the
# visit frequencies lead.
search_small_mass <- 0.9

small_mass <- function(mass) !isTRUE(mass$estimate >= search_small_mass)

mass_lines <- function(mass, digits = 3) {
  if (is.null(mass) || is.na(mass$estimate))
    return("Posterior mass of the visited models: not estimated (too few kept steps)")
  c(sprintf("Posterior mass of the visited models: about %s (MCSE %s)",
            signif(mass$estimate, digits), signif(mass$mcse, 2)),
    if (small_mass(mass))
      c("  The chains saw a small part of the posterior: read the visit frequencies",
        "  (freq, with MCSE); the renormalised probabilities (prob | visited) hold",
        "  only given the visited models."))
}

# The first lines of a printed search: its family (and nu) and its method.
search_title <- function(s) {
  if (!identical(s$family, "t"))
    return(c("Search of the model space by Metropolis-Hastings",
             "(Gaussian, exact log marginal likelihoods)"))
  c(sprintf("Search of the model space, Student-t with %s:",
            if (length(s$nu) == 1L) sprintf("nu = %g", s$nu)
            else sprintf("nu on the grid %s", paste(s$nu, collapse = ", "))),
    sprintf("chains on the splits, the latent precisions and nu (%d split moves per update)",
            s$moves))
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
  cat(paste0(search_title(x$settings), "\n"), sep = "")
  cat(paste0(search_settings_lines(x$settings), "\n"), sep = "")
  cat(sprintf("Visited models: %d\n", x$nmodels))
  if (search_family(x) != "t") cat(paste0(mass_lines(x$mass, digits), "\n"), sep = "")
  cat("\n")
  fmt <- function(v) trimws(formatC(v, digits = digits, format = "g"))
  small <- small_mass(x$mass)
  pname <- if (small) "prob | visited" else "prob"
  m <- x$models
  if (student) {
    cat(sprintf(paste0("Top %d models (x factors | w factors) by visit frequency (mcse),\n",
                       "nu integrated out\n"), nrow(m)))
    print(data.frame(model = m$model, freq = sprintf("%s (%s)", fmt(m$freq), fmt(m$mcse))),
          right = FALSE, row.names = FALSE)
  } else {
    cat(sprintf(paste0("Top %d models (x factors | w factors): freq = visit frequency (mcse),\n",
                       "%s = renormalised over the visited models\n"), nrow(m), pname))
    tab <- data.frame(model = m$model, logBF = sprintf("%.3f", m$logBF),
                      freq = sprintf("%s (%s)", fmt(m$freq), fmt(m$mcse)), prob = fmt(m$prob))
    names(tab)[4] <- pname
    print(tab, right = FALSE, row.names = FALSE)
  }
  cat("\nProbability that each factor is an x factor (visit frequency):\n")
  f <- x$factors[order(x$factors$prob_x, decreasing = TRUE), ]
  tab <- data.frame(factor = f$factor, prob_x = round(f$prob_x, digits),
                    mcse = round(f$mcse, digits), rhat = round(f$rhat, 3))
  if (!student) {
    tab$visited <- round(f$prob_x_visited, digits)
    names(tab)[5] <- if (small) "prob | visited" else "visited"
  }
  print(tab, row.names = FALSE)
  cat("\nNumber of x factors (visit frequency):\n")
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
    tab <- data.frame(kx = sz$kx, freq = round(sz$freq, digits), mcse = round(sz$mcse, digits),
                      prob = round(sz$prob, digits))
    names(tab)[4] <- pname
    print(tab, row.names = FALSE)
  }
  cat("\nChains:\n")
  ch <- x$chains
  ch$acceptance <- round(ch$acceptance, 3)
  print(ch, row.names = FALSE)
  cat(sprintf("Largest split R-hat of the factor indicators: %s\n",
              if (is.na(x$max_rhat)) "not available (too few kept steps)"
              else sprintf("%.3f", x$max_rhat)))
  invisible(x)
}

# The largest R-hat of the factor indicators; NA when none could be computed
# (too few kept steps), not the -Inf of an empty max().
largest_rhat <- function(rhat)
  if (all(is.na(rhat))) NA_real_ else max(rhat, na.rm = TRUE)

#' @rdname summary.vorlan_search
#' @export
print.vorlan_search <- function(x, n = 10, digits = 3, ...) {
  cat(paste0(search_title(x$settings), "\n"), sep = "")
  cat(paste0(search_settings_lines(x$settings), "\n"), sep = "")
  m <- x$models
  cat(sprintf("Visited models: %d; acceptance %s\n", nrow(m),
              paste(sprintf("%.3f", x$chains$acceptance), collapse = ", ")))
  if (search_family(x) != "t") cat(paste0(mass_lines(x$mass, digits), "\n"), sep = "")
  cat("\n")
  top <- seq_len(min(n, nrow(m)))
  fmt <- function(v) trimws(formatC(v, digits = digits, format = "g"))
  if (search_family(x) == "t") {
    print(data.frame(model = search_labels(x, top), kx = m$kx[top],
                     "freq (mcse)" = sprintf("%s (%s)", fmt(m$freq[top]), fmt(top_mcse(x, top))),
                     check.names = FALSE), right = FALSE)
  } else {
    tab <- data.frame(model = search_labels(x, top), kx = m$kx[top],
                      logmarg = sprintf("%.3f", m$logmarg[top]),
                      freq = sprintf("%s (%s)", fmt(m$freq[top]), fmt(top_mcse(x, top))),
                      prob = fmt(m$prob[top]))
    names(tab)[4:5] <- c("freq (mcse)", if (small_mass(x$mass)) "prob | visited" else "prob")
    print(tab, right = FALSE)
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
as.data.frame.vorlan_search <- function(x, row.names = NULL, optional = FALSE, n = NULL, ...) {
  m <- x$models
  if (!is.null(n) && (!is_count(n) || n < 1))
    stop("`n` must be NULL (all visited models) or a whole number, at least 1.", call. = FALSE)
  rows <- seq_len(if (is.null(n)) nrow(m) else min(n, nrow(m)))
  sets <- search_sets(x, rows)
  d <- data.frame(model = compact_label(sets$x, sets$w))
  d$x <- sets$x
  d$w <- sets$w
  for (nm in intersect(c("kx", "kw", "logmarg", "logprior", "visits", "freq", "prob"), names(m)))
    d[[nm]] <- m[[nm]][rows]
  d
}

#' @rdname summary.vorlan_search
#' @export
plot.vorlan_search <- function(x, which = c("factors", "trace", "nu"), n = 30, ...) {
  student <- search_family(x) == "t"
  which <- if (missing(which)) c("factors", "trace", if (student && nrow(x$nu) > 1L) "nu")
           else match.arg(which, several.ok = TRUE)
  if ("nu" %in% which && !student)
    stop("`which = \"nu\"` needs a Student-t search (family = \"t\").", call. = FALSE)
  if (!is_count(n) || n < 1)
    stop("`n` must be a whole number, at least 1.", call. = FALSE)
  s <- summary(x)
  op <- graphics::par(mfrow = c(1L, length(which)), mar = c(4, 4, 3, 1))
  on.exit(graphics::par(op))
  if ("factors" %in% which) {
    f <- s$factors
    prob_dots(f$prob_x, f$factor,
              if (student) sprintf("Factor is an x factor (Student-t, %s)", nu_label(x$settings$nu))
              else "Factor is an x factor", n = n, mcse = f$mcse,
              xlab = "visit frequency (logit scale), +- 2 MCSE")
  }
  if ("trace" %in% which)
    search_trace_plot(x, if (student) x$logml_trace
                         else lapply(x$trace, function(t) x$models$logmarg[t]),
                      if (student) "log marginal likelihood given tau" else "log marginal likelihood")
  if ("nu" %in% which) search_trace_plot(x, x$nu_trace, "nu")
  invisible(s)
}

# A series along the chains (the log marginal likelihood, or nu; at most
# about 4000 points a chain, every t-th step), up to eight chains in colours
# told apart.
search_trace_plot <- function(x, series, ylab) {
  shown <- seq_len(min(length(series), max_paths))
  steps <- max(lengths(series))
  thin <- max(1L, steps %/% 4000L)
  at <- lapply(series[shown], function(t) seq(1L, length(t), by = thin))
  lm <- Map(function(t, a) t[a], series[shown], at)
  cols <- path_colours(length(shown))
  op <- graphics::par(mar = c(4, 5.5, 3, 1))
  on.exit(graphics::par(op))
  graphics::plot(NA, xlim = c(1, steps), ylim = range(unlist(lm)), xlab = "step", ylab = "",
                 las = 1, cex.axis = 0.8,
                 main = if (length(series) > length(shown))
                   sprintf("Traces (the first %d of %d chains)", length(shown), length(series))
                 else "Traces")
  graphics::title(ylab = ylab, line = 4.5)
  for (i in seq_along(lm)) graphics::lines(at[[i]], lm[[i]], col = cols[i])
  graphics::abline(v = x$settings$burnin, lty = 2)
  graphics::legend("bottomright", legend = paste("chain", shown), col = cols, lty = 1,
                   cex = 0.7, bty = "n")
}

# The top n models of a search as a comparison (ranked by their renormalised
# probabilities), so the comparison's tools apply to them.
search_comparison <- function(object, n) {
  if (!is_count(n) || n < 1)
    stop("`n` must be a whole number of at least 1.", call. = FALSE)
  rows <- seq_len(min(n, nrow(object$models)))
  s <- object$settings
  tab <- data.frame(kx = object$models$kx[rows])
  sets <- search_sets(object, rows)
  tab$x <- sets$x
  tab$w <- sets$w
  tab$kw <- object$models$kw[rows]
  if (search_family(object) == "t") {
    # ranked by visit frequency; fitted at the most probable nu
    tab$nu <- object$nu$nu[which.max(object$nu$prob)]
    tab$logmarg <- log(object$models$freq[rows])
    return(new_vorlan_comparison(tab, list(factors = s$factors, family = "t", trfrac = s$trfrac,
                                           nobs = s$nobs, ntr = s$ntr, nest = s$nest,
                                           diagprior = s$diagprior, data_md5 = s$data_md5)))
  }
  tab$logmarg <- object$models$logmarg[rows] + object$models$logprior[rows]
  new_vorlan_comparison(tab, list(factors = s$factors, family = "gaussian", trfrac = s$trfrac,
                                  nobs = s$nobs, ntr = s$ntr, nest = s$nest,
                                  diagprior = s$diagprior, data_md5 = s$data_md5))
}

#' @rdname top_fits
#' @export
top_fits.vorlan_search <- function(comparison, data, n = 1, draws = 5000, burnin = 1000, ...) {
  data <- search_data(comparison, data)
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
  s <- search$settings
  if (missing(nu) && search_family(search) == "t") nu <- s$nu
  data <- search_data(search, data)
  compare_models(data, models = cmp$x, trfrac = s$trfrac, family = "t", nu = nu,
                 burnin = burnin, draws = draws, diagprior = s$diagprior, checkpoint = checkpoint)
}

# The data of a search: given, and its own (a search keeps only a
# fingerprint of its data, see result_data()).
search_data <- function(search, data) {
  if (missing(data) || is.null(data))
    stop(paste0("`data` is needed: give the data the search was run on (a search keeps ",
                "only a fingerprint of its data, to refuse others)."), call. = FALSE)
  s <- search$settings
  result_data(data, NULL, s$data_md5, s$factors, s$nobs, "search")
}

# "nu = 5" or "nu in {4, 5, 8}"
nu_label <- function(nu)
  if (length(nu) == 1L) sprintf("nu = %g", nu) else sprintf("nu in {%s}", paste(nu, collapse = ", "))
