# Methods of comparisons ("vorlan_comparison"): print, summary, plot and
# as.data.frame.

# "MKT SMB | HML CMA": the x factors, a bar, the w factors ("-" for none;
# their number when there are more than `max_w`).
split_label <- function(x, w, max_w = 4L) {
  vapply(seq_along(x), function(i)
    paste(paste(x[[i]], collapse = " "), "|", factor_set(w[[i]], " ", max_w)), "")
}

# A set of factor names for printing: "-" when empty, "<n> w factors" when long.
factor_set <- function(f, sep = ", ", max_w = 4L) {
  if (!length(f)) "-"
  else if (length(f) > max_w) sprintf("%d w factors", length(f))
  else paste(f, collapse = sep)
}

# Probabilities in one fixed format per column: `digits` decimals, and
# "<0.001" (for digits = 3) for positive values that round to zero.
format_prob <- function(p, digits) {
  out <- formatC(p, format = "f", digits = digits)
  tiny <- !is.na(p) & p > 0 & p < 0.5 * 10^-digits
  out[tiny] <- paste0("<", formatC(10^-digits, format = "f", digits = digits))
  out[is.na(p)] <- "NA"
  out
}

comparison_factors <- function(object) {
  fac <- attr(object, "factors")
  if (is.null(fac) && nrow(object)) fac <- c(object$x[[1]], object$w[[1]])
  fac
}

# log(mean(exp(l))) over the non-missing l, without overflow.
log_mean_exp <- function(l) {
  l <- l[!is.na(l)]
  if (!length(l)) return(NA_real_)
  top <- max(l)
  if (!is.finite(top)) return(top)
  top + log(mean(exp(l - top)))
}

#' Summaries, plots and tables of a comparison of factor models
#'
#' `summary()` of a comparison made by [compare_models()] gives the top models
#' with their posterior probabilities and log Bayes factors against the best
#' model, the posterior probability that each factor is an x factor, the
#' posterior of the degrees of freedom when several were scanned, and the
#' settings. `plot()` draws dot charts of the top models' and of the factors'
#' probabilities on the logit scale, where 0.001, 0.01 and 0.9 are all
#' visible (the 30 most probable factors, the rest summarised).
#' `as.data.frame()` returns the table with the x and w factors
#' of each model as list columns of names, and a printed label.
#'
#' When the comparison covers several values of `nu`, each with the same prior
#' weight, a model's marginal likelihood is the mean over `nu` of its
#' marginal likelihoods (so `nu` is integrated out), the models' probabilities
#' and Bayes factors are those of the integrated values, and the posterior
#' probability of each `nu` is the sum of the probabilities of its (model, nu)
#' pairs. The probability that a factor is an x factor is the sum of the
#' probabilities of the models in which it is one. When the posterior of `nu`
#' has its mode, with probability 0.5 or more, at the smallest value of the
#' grid (or at the largest when the grid has no `Inf`), `print()` and
#' `summary()` say so and suggest values that widen the grid.
#'
#' The probabilities are those of the comparison's prior over the models
#' (`model_prior` of [compare_models()]), which the printed header names. A
#' subset of the rows of a comparison (`cmp[i, ]`) keeps the `prob` column of
#' the whole comparison, and `print()` says so and how much probability the
#' subset holds; `summary()` of a subset renormalises over its models, and
#' says so too.
#'
#' `as.data.frame()` of a summary is its table of top models (one row per
#' model); for the summary of a fit, one row per variable with a `variable`
#' column. These long tables are what `broom`'s `tidy()` would return; the
#' package does not depend on \pkg{broom}, whose `glance()` has no natural
#' one-row counterpart for a comparison of many models.
#'
#' A streamed comparison (all splits of more than 15 factors, see
#' [compare_models()]) keeps only its best models: their probabilities are
#' over all models, and the factor and model-size probabilities are the sums
#' over all models made by the engine, not sums over the kept rows.
#'
#' @param object,x A `"vorlan_comparison"` object from [compare_models()] (for
#'   `print.summary.vorlan_comparison()`, its summary).
#' @param n Number of top models kept (summary, plot) or printed (print; as
#'   for [head()], a negative `n` prints all but the last `-n` models and `Inf`
#'   all of them).
#' @param digits Decimals of the printed probabilities (one fixed format per
#'   column; positive values that round to zero print as `<0.001`).
#' @param ... Not used.
#' @return `summary()`: an object of class `"summary.vorlan_comparison"`, a
#'   list with
#'   \describe{
#'     \item{models}{a data frame of the top `n` models: `model` (label),
#'       `x`, `w` (list columns), `kx`, `kw`, `logmarg` (log marginal
#'       likelihood, `nu` integrated out), `logBF` (log Bayes factor against
#'       the first model, the one of highest posterior probability: the best
#'       by marginal likelihood under equal prior odds) and `prob` (posterior
#'       probability, under the comparison's prior over models);}
#'     \item{factors}{a data frame with, for each factor, `prob_x`, the
#'       posterior probability that it is an x factor;}
#'     \item{size}{a data frame of `kx` = 1, ..., k and `prob`, the posterior
#'       probability of a model with `kx` x factors;}
#'     \item{nu}{`NULL`, or when several `nu` were scanned a data frame of
#'       `nu`, `logmarg` (log of the mean marginal likelihood over the models)
#'       and `prob` (posterior probability of `nu`);}
#'     \item{nmodels}{the number of models;}
#'     \item{kept}{the number of models in the comparison (of a streamed
#'       scan: the best models kept, fewer than `nmodels`);}
#'     \item{settings}{the settings of the comparison.}
#'   }
#'   `plot()`: the summary, invisibly. `as.data.frame()`: a data frame with
#'   columns `model` (a label "x factors | w factors"), `x` and `w` (list
#'   columns of factor names) and the other columns of the comparison.
#'   `print()`: its argument, invisibly.
#' @seealso [compare_models()].
#' @examples
#' cmp <- compare_models(factors[, -1])
#' s <- summary(cmp, n = 5)
#' s
#' s$factors
#' plot(cmp, n = 8)
#' d <- as.data.frame(cmp)
#' head(d)
#' d$x[[1]]    # the x factors of the best model
#' @name summary.vorlan_comparison
NULL

#' @rdname summary.vorlan_comparison
#' @export
summary.vorlan_comparison <- function(object, n = 10, ...) {
  check_dots(..., method = "summary()")
  if (!is_count(n) || n < 1)
    stop("`n` must be a whole number, at least 1.", call. = FALSE)
  fac <- comparison_factors(object)
  key <- split_label(object$x, object$w)
  keys <- unique(key)
  first <- match(keys, key)

  # the models with nu integrated out (equal prior weights of the nu values),
  # weighted by their prior and normalised over the models present
  lm <- vapply(keys, function(k) log_mean_exp(object$logmarg[key == k]), 0, USE.NAMES = FALSE)
  lp <- if (is.null(object$logprior)) numeric(length(keys)) else object$logprior[first]
  # the kept models of a streamed scan have their probabilities over all models
  streamed <- identical(attr(object, "scan", exact = TRUE), "streamed")
  prob <- if (streamed) object$prob[first] else model_probs(lm + lp)
  ord <- if (streamed) order(-prob) else order(lm + lp, decreasing = TRUE, na.last = TRUE)
  best <- lm[ord[1]]
  top <- ord[seq_len(min(n, length(ord)))]
  models <- data.frame(model = keys[top], kx = object$kx[first[top]],
                       kw = object$kw[first[top]], logmarg = lm[top],
                       logBF = lm[top] - best, prob = prob[top])
  models$x <- object$x[first[top]]
  models$w <- object$w[first[top]]
  models <- models[, c("model", "x", "w", "kx", "kw", "logmarg", "logBF", "prob")]

  # a streamed scan has the sums over all models from the engine; a table
  # has all models
  inx <- if (streamed) attr(object, "prob_x")[fac] else vapply(fac, function(f)
    sum(prob[vapply(object$x[first], function(s) f %in% s, TRUE)], na.rm = TRUE), 0)
  factors <- data.frame(factor = fac, prob_x = unname(inx))
  kx <- object$kx[first]
  size <- data.frame(kx = seq_along(fac), prob = if (streamed) attr(object, "prob_size")
                     else vapply(seq_along(fac), function(j) sum(prob[kx == j], na.rm = TRUE), 0))

  nus <- nu_posterior(object, key, lp[match(key, keys)])

  settings <- attributes(object)[intersect(
    c("family", "nu", "trfrac", "nobs", "ntr", "nest", "diagprior", "burnin", "draws",
      "nsim", "model_prior", "scan"),
    names(attributes(object)))]
  structure(list(models = models, factors = factors, size = size, nu = nus,
                 nmodels = if (streamed) attr(object, "nmodels") else length(keys),
                 kept = length(keys), settings = settings,
                 subset = subset_info(object), nu_note = nu_edge_note(nus)),
            class = "summary.vorlan_comparison")
}

# The posterior of nu when several values were scanned: each (model, nu) row
# has the prior of its model spread evenly over that model's nu values.
nu_posterior <- function(object, key = split_label(object$x, object$w), lp = NULL) {
  if (is.null(object$nu) || length(unique(object$nu)) < 2L) return(NULL)
  if (is.null(lp)) lp <- if (is.null(object$logprior)) 0 else object$logprior
  rowp <- model_probs(object$logmarg + lp - log(as.vector(table(key)[key])))
  v <- sort(unique(object$nu))
  data.frame(
    nu = v,
    logmarg = vapply(v, function(a) log_mean_exp(object$logmarg[object$nu == a]), 0),
    prob = vapply(v, function(a) sum(rowp[object$nu == a], na.rm = TRUE), 0))
}

# A posterior of nu whose mode is an end of the grid says that the grid is too
# narrow on that side (Inf, the Gaussian limit, is a natural end).
nu_edge_note <- function(nus, at_least = 0.5) {
  if (is.null(nus)) return(NULL)
  fin <- nus[is.finite(nus$nu), , drop = FALSE]
  if (nrow(fin) < 1L) return(NULL)
  mode <- nus$nu[which.max(nus$prob)]
  pm <- max(nus$prob)
  if (pm < at_least) return(NULL)
  if (mode == min(nus$nu) && is.finite(mode))
    sprintf(paste0("The posterior of nu piles on the smallest value of the grid (nu = %g, ",
                   "probability %.3f): the data may want heavier tails. Widen the grid ",
                   "below it, for example nu = c(%s, %s)."), mode, pm,
            paste(signif(2 + (mode - 2) * c(0.25, 0.5), 2), collapse = ", "),
            paste(nus$nu, collapse = ", "))
  else if (mode == max(fin$nu) && !any(is.infinite(nus$nu)) && nrow(fin) == nrow(nus))
    sprintf(paste0("The posterior of nu piles on the largest value of the grid (nu = %g, ",
                   "probability %.3f): the data may want lighter tails. Widen the grid ",
                   "above it, for example nu = c(%s, %g, Inf) (Inf: the Gaussian models)."),
            mode, pm, paste(nus$nu, collapse = ", "), 2 * mode)
  else NULL
}

# A subset of the rows of a comparison: how many rows the comparison had and
# how much of its probability the subset holds. NULL for a whole comparison.
subset_info <- function(object) {
  all <- attr(object, "scan_rows")
  if (is.null(all) || nrow(object) >= all) return(NULL)
  list(rows = nrow(object), of = all, held = sum(object$prob, na.rm = TRUE))
}

# How many models, and how the scan of all splits was done.
models_line <- function(nmodels, scan, kept) {
  switch(if (is.null(scan)) "" else scan,
         whole = sprintf("%.0f (all splits, whole table)", nmodels),
         streamed = sprintf("%.0f (all splits, streamed: the best %d kept)", nmodels, kept),
         sprintf("%.0f", nmodels))
}

`%||%` <- function(a, b) if (is.null(a)) b else a

settings_lines <- function(s) {
  fam <- s$family
  out <- character(0)
  if (!is.null(fam))
    out <- sprintf("Family: %s", if (fam == "t")
      sprintf("Student-t with nu = %s (simulated%s%s)", paste(s$nu, collapse = ", "),
              if (is.null(s$burnin)) ""
              else sprintf(": burnin = %d, draws = %d", s$burnin, s$draws %||% s$nsim),
              if (any(is.infinite(s$nu))) "; nu = Inf: Gaussian closed form" else "")
      else "Gaussian (closed form)")
  if (!is.null(s$nobs))
    out <- c(out, sprintf("Rows: %d (%d training, %d estimation; trfrac = %g)%s",
                          s$nobs, s$ntr, s$nest, s$trfrac,
                          if (isTRUE(s$diagprior)) "; diagonal prior scale" else ""))
  out
}

#' @rdname summary.vorlan_comparison
#' @export
print.summary.vorlan_comparison <- function(x, digits = 3, ...) {
  check_dots(..., method = "print()")
  cat(wrap_text(paste0(c("Comparison of linear factor models by log marginal likelihood",
                         settings_lines(x$settings)), "\n", collapse = "")))
  cat(wrap_text(sprintf("Models: %s%s; %s\n", models_line(x$nmodels, x$settings$scan, x$kept),
              if (!is.null(x$nu)) sprintf(", each with %d values of nu integrated out", nrow(x$nu))
              else "", model_prior_label(x$settings$model_prior))))
  if (identical(x$settings$scan, "streamed"))
    cat("Probabilities over all models; factor and size probabilities from all models\n")
  if (!is.null(x$subset))
    cat(wrap_text(sprintf(paste0("A subset: %d of the %d rows of the comparison (holding probability ",
                       "%s); the probabilities below are renormalised over it.\n"),
                x$subset$rows, x$subset$of, format_prob(x$subset$held, digits))))
  cat("\n")
  m <- x$models
  tab <- data.frame(model = m$model, logmarg = sprintf("%.3f", m$logmarg),
                    logBF = sprintf("%.3f", m$logBF), prob = format_prob(m$prob, digits))
  cat(sprintf("Top %d models (x factors | w factors), log Bayes factor against the %s:\n",
              nrow(m), if (is.null(x$settings$model_prior) || x$settings$model_prior == "equal")
                         "best" else "top model"))
  print(tab, right = FALSE, row.names = FALSE)
  cat("\nPosterior probability that each factor is an x factor:\n")
  print(stats::setNames(format_prob(x$factors$prob_x, digits), x$factors$factor),
        quote = FALSE)
  if (!is.null(x$size)) {
    cat("\nPosterior of the number of x factors:\n")
    print(stats::setNames(format_prob(x$size$prob, digits), x$size$kx), quote = FALSE)
  }
  if (!is.null(x$nu)) {
    cat("\nPosterior of nu (Inf: Gaussian):\n")
    print(stats::setNames(format_prob(x$nu$prob, digits), format(x$nu$nu)), quote = FALSE)
  }
  if (!is.null(x$nu_note)) cat("\n", paste(strwrap(x$nu_note), collapse = "\n"), "\n", sep = "")
  invisible(x)
}

#' @rdname summary.vorlan_comparison
#' @export
print.vorlan_comparison <- function(x, n = 20, digits = 3, ...) {
  check_dots(..., method = "print()")
  shown <- head_rows(nrow(x), n)
  cat(wrap_text(paste0(c("Comparison of linear factor models by log marginal likelihood",
                         settings_lines(attributes(x))), "\n", collapse = "")))
  sub <- subset_info(x)
  cat(wrap_text(sprintf("Models: %s; prob = posterior probability under %s%s\n\n",
              models_line(attr(x, "nmodels") %||% nrow(x), attr(x, "scan", exact = TRUE), nrow(x)),
              model_prior_label(attr(x, "model_prior")),
              if (is.null(sub)) ""
              else sprintf(paste0(", normalised over all %d rows of the comparison (these %d ",
                                  "hold %s; summary() renormalises over them)"),
                           sub$of, sub$rows, format_prob(sub$held, digits)))))
  tab <- data.frame(x = vapply(x$x[shown], paste, "", collapse = ", "),
                    w = vapply(x$w[shown], factor_set, ""),
                    kx = x$kx[shown], kw = x$kw[shown])
  if (!is.null(x$nu)) tab$nu <- format(x$nu[shown])
  tab$logmarg <- sprintf("%.3f", x$logmarg[shown])
  if (!is.null(x$margnse)) tab$margnse <- sprintf("%.3f", x$margnse[shown])
  tab$prob <- format_prob(x$prob[shown], digits)
  print(tab, right = FALSE)
  if (nrow(x) > length(shown))
    cat(sprintf("... and %d more %smodels\n", nrow(x) - length(shown),
                if (identical(attr(x, "scan", exact = TRUE), "streamed")) "kept " else ""))
  note <- if (is.null(sub)) nu_edge_note(nu_posterior(x))
  if (!is.null(note)) cat(paste(strwrap(note), collapse = "\n"), "\n", sep = "")
  invisible(x)
}

# The rows 1..n of N that head(, n) keeps: a negative n keeps all but the last
# -n rows, Inf all of them.
head_rows <- function(N, n) {
  if (!is.numeric(n) || length(n) != 1L || is.na(n) || (is.finite(n) && n != round(n)))
    stop(paste0("`n` must be a single whole number of rows: Inf for all, a negative ",
                "number to leave out that many of the last rows (as head() does)."),
         call. = FALSE)
  seq_len(if (n >= 0) min(n, N) else max(N + n, 0))
}

#' @rdname summary.vorlan_comparison
#' @export
getCall.vorlan_comparison <- function(x, ...) attr(x, "call")

#' @rdname summary.vorlan_comparison
#' @param i,j Rows and columns, as for a data frame: a subset that keeps the
#'   columns of a comparison stays one (with its settings); any other subset is
#'   a plain data frame.
#' @export
`[.vorlan_comparison` <- function(x, i, j, ...) {
  out <- NextMethod()
  if (!is.data.frame(out)) return(out)
  if (!all(c("x", "w", "kx", "kw", "logmarg", "prob") %in% names(out)))
    return(structure(out, class = "data.frame"))
  keep <- setdiff(names(attributes(x)), c("names", "row.names", "class"))
  for (nm in keep) attr(out, nm) <- attr(x, nm)
  out
}

#' @rdname summary.vorlan_comparison
#' @param row.names,optional Not used (the rows are numbered by rank).
#' @export
as.data.frame.vorlan_comparison <- function(x, row.names = NULL, optional = FALSE, ...) {
  d <- data.frame(model = split_label(x$x, x$w))
  for (nm in names(x)) d[[nm]] <- x[[nm]]
  d
}

#' @rdname summary.vorlan_comparison
#' @export
as.data.frame.summary.vorlan_comparison <- function(x, row.names = NULL, optional = FALSE, ...) {
  m <- x$models
  rownames(m) <- NULL
  m
}

#' @rdname summary.vorlan_comparison
#' @export
plot.vorlan_comparison <- function(x, n = 10, ...) {
  check_dots(..., method = "plot()")
  s <- summary(x, n = n)
  panels <- if (is.null(s$nu)) 2L else 3L
  op <- graphics::par(mar = c(4, 1, 3, 1), oma = c(0, 0, 0, 0))
  on.exit(graphics::par(op))
  # the models' long labels get the widest panel
  graphics::layout(matrix(seq_len(panels), 1L), widths = c(1.7, 1, 0.8)[seq_len(panels)])
  on.exit(graphics::layout(1L), add = TRUE)
  prob_dots(s$models$prob, s$models$model, sprintf("Top %d models (x | w)", nrow(s$models)))
  prob_dots(s$factors$prob_x, s$factors$factor, "Factor is an x factor", n = 30)
  if (!is.null(s$nu))
    prob_dots(s$nu$prob, paste("nu =", format(s$nu$nu)), "Degrees of freedom")
  invisible(s)
}
