# Methods of comparisons ("vorlan_comparison"): print, summary, plot and
# as.data.frame.

# "MKT SMB | HML CMA": the x factors, a bar, the w factors ("-" for none;
# their number when there are more than w_names_max).
split_label <- function(x, w) {
  vapply(seq_along(x), function(i)
    paste(paste(x[[i]], collapse = " "), "|", w_text(w[[i]], " ")), "")
}

w_names_max <- 8L

w_text <- function(w, sep) {
  if (!length(w)) "-"
  else if (length(w) > w_names_max) sprintf("%d w factors", length(w))
  else paste(w, collapse = sep)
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
#' settings. `plot()` draws bars of the top models' and of the factors'
#' probabilities. `as.data.frame()` returns the table with the x and w factors
#' of each model as list columns of names, and a printed label.
#'
#' When the comparison covers several values of `nu`, each with the same prior
#' weight, a model's marginal likelihood is the mean over `nu` of its
#' marginal likelihoods (so `nu` is integrated out), the models' probabilities
#' and Bayes factors are those of the integrated values, and the posterior
#' probability of each `nu` is the sum of the probabilities of its (model, nu)
#' pairs. The probability that a factor is an x factor is the sum of the
#' probabilities of the models in which it is one.
#'
#' A streamed comparison (all splits of more than 15 factors, see
#' [compare_models()]) keeps only its best models: their probabilities are
#' over all models, and the factor and model-size probabilities are the sums
#' over all models made by the engine, not sums over the kept rows.
#'
#' @param object,x A `"vorlan_comparison"` object from [compare_models()] (for
#'   `print.summary.vorlan_comparison()`, its summary).
#' @param n Number of top models kept (summary, plot) or printed (print).
#' @param digits Significant digits of the printed probabilities.
#' @param ... Not used.
#' @return `summary()`: an object of class `"summary.vorlan_comparison"`, a
#'   list with
#'   \describe{
#'     \item{models}{a data frame of the top `n` models: `model` (label),
#'       `x`, `w` (list columns), `kx`, `kw`, `logmarg` (log marginal
#'       likelihood, `nu` integrated out), `logBF` (log Bayes factor against
#'       the best model, 0 for the best) and `prob` (posterior probability);}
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
  if (!is_count(n) || n < 1)
    stop("`n` must be a whole number, at least 1.", call. = FALSE)
  fac <- comparison_factors(object)
  key <- split_label(object$x, object$w)
  keys <- unique(key)
  first <- match(keys, key)

  # the models with nu integrated out (equal prior weights of the nu values)
  lm <- vapply(keys, function(k) log_mean_exp(object$logmarg[key == k]), 0, USE.NAMES = FALSE)
  # the kept models of a streamed scan have their probabilities over all models
  streamed <- identical(attr(object, "scan"), "streamed")
  prob <- if (streamed) object$prob[first] else model_probs(lm)
  ord <- order(lm, decreasing = TRUE, na.last = TRUE)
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

  nus <- NULL
  if (!is.null(object$nu) && length(unique(object$nu)) > 1L) {
    v <- sort(unique(object$nu))
    nus <- data.frame(
      nu = v,
      logmarg = vapply(v, function(a) log_mean_exp(object$logmarg[object$nu == a]), 0),
      prob = vapply(v, function(a) sum(object$prob[object$nu == a], na.rm = TRUE), 0))
  }

  settings <- attributes(object)[intersect(
    c("family", "nu", "trfrac", "nobs", "ntr", "nest", "diagprior", "burnin", "nsim", "scan"),
    names(attributes(object)))]
  structure(list(models = models, factors = factors, size = size, nu = nus,
                 nmodels = if (streamed) attr(object, "nmodels") else length(keys),
                 kept = length(keys), settings = settings),
            class = "summary.vorlan_comparison")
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
      sprintf("Student-t with nu = %s (simulated: burnin = %d, nsim = %d%s)",
              paste(s$nu, collapse = ", "), s$burnin, s$nsim,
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
  cat("Comparison of linear factor models by log marginal likelihood\n")
  cat(paste0(settings_lines(x$settings), "\n"), sep = "")
  cat(sprintf("Models: %s%s; equal prior odds\n", models_line(x$nmodels, x$settings$scan, x$kept),
              if (!is.null(x$nu)) sprintf(", each with %d values of nu integrated out", nrow(x$nu))
              else ""))
  if (identical(x$settings$scan, "streamed"))
    cat("Probabilities over all models; factor and size probabilities from all models\n")
  cat("\n")
  m <- x$models
  tab <- data.frame(model = m$model, logmarg = sprintf("%.3f", m$logmarg),
                    logBF = sprintf("%.3f", m$logBF),
                    prob = trimws(formatC(m$prob, digits = digits, format = "g")))
  cat(sprintf("Top %d models (x factors | w factors), log Bayes factor against the best:\n",
              nrow(m)))
  print(tab, right = FALSE, row.names = FALSE)
  cat("\nPosterior probability that each factor is an x factor:\n")
  print(stats::setNames(round(x$factors$prob_x, digits), x$factors$factor))
  if (!is.null(x$size)) {
    cat("\nPosterior of the number of x factors:\n")
    print(stats::setNames(round(x$size$prob, digits), x$size$kx))
  }
  if (!is.null(x$nu)) {
    cat("\nPosterior of nu (Inf: Gaussian):\n")
    print(stats::setNames(round(x$nu$prob, digits), format(x$nu$nu)))
  }
  invisible(x)
}

#' @rdname summary.vorlan_comparison
#' @export
print.vorlan_comparison <- function(x, n = 20, digits = 3, ...) {
  cat("Comparison of linear factor models by log marginal likelihood\n")
  cat(paste0(settings_lines(attributes(x)), "\n"), sep = "")
  cat(sprintf("Models: %s; prob = posterior probability under equal prior odds\n\n",
              models_line(attr(x, "nmodels") %||% nrow(x), attr(x, "scan"), nrow(x))))
  shown <- seq_len(min(n, nrow(x)))
  tab <- data.frame(x = vapply(x$x[shown], paste, "", collapse = ", "),
                    w = vapply(x$w[shown], w_text, "", sep = ", "),
                    kx = x$kx[shown], kw = x$kw[shown])
  if (!is.null(x$nu)) tab$nu <- format(x$nu[shown])
  tab$logmarg <- sprintf("%.3f", x$logmarg[shown])
  if (!is.null(x$margnse)) tab$margnse <- sprintf("%.3f", x$margnse[shown])
  tab$prob <- trimws(formatC(x$prob[shown], digits = digits, format = "g"))
  print(tab, right = FALSE)
  if (nrow(x) > length(shown))
    cat(sprintf("... and %d more %smodels\n", nrow(x) - length(shown),
                if (identical(attr(x, "scan"), "streamed")) "kept " else ""))
  invisible(x)
}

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
plot.vorlan_comparison <- function(x, n = 10, ...) {
  s <- summary(x, n = n)
  panels <- if (is.null(s$nu)) 2L else 3L
  op <- graphics::par(mfrow = c(1L, panels), mar = c(4, 1, 3, 1), oma = c(0, 0, 0, 0))
  on.exit(graphics::par(op))
  bars <- function(p, labels, main) {
    b <- graphics::barplot(rev(p), horiz = TRUE, xlim = c(0, 1), names.arg = NA,
                           main = main, xlab = "posterior probability", col = "grey75",
                           border = NA)
    graphics::text(0.01, b, rev(labels), adj = c(0, 0.5), cex = 0.75)
  }
  bars(s$models$prob, s$models$model, sprintf("Top %d models (x | w)", nrow(s$models)))
  bars(s$factors$prob_x, s$factors$factor, "Factor is an x factor")
  if (!is.null(s$nu))
    bars(s$nu$prob, paste("nu =", format(s$nu$nu)), "Degrees of freedom")
  invisible(s)
}
