#' Model averaging over the top models of a comparison or the models of a search
#'
#' Draws from the model-averaged posterior of the SDF loadings and of the
#' maximum Sharpe ratio, and from the model-averaged predictive distribution
#' of next period's factor returns and of given portfolios: a mixture of
#' Gaussian models with weights proportional to their posterior
#' probabilities. For a comparison, the top `n` models, weighted by their
#' posterior probabilities renormalised over the `n` models. For a search
#' ([search_models()]), the sampled models, weighted by their visit
#' frequencies (`by = "visits"`, the default: every factor's probability of
#' a nonzero loading is then its x-factor probability of the search) or by
#' their probabilities renormalised over the visited models (`by =
#' "probability"`, conditional on the visited models); `n` keeps only the top
#' `n` of them. Each model contributes a number of exact posterior draws
#' ([fit_model()]) proportional to its weight, and one predictive draw per
#' posterior draw ([predict.vorlan_fit()]). The counts of a comparison are
#' largest remainders, so they sum to `draws`; those of a search, which may
#' hold more models than draws, are systematic resampling from one uniform
#' draw (each model gets the whole part of its share of `draws` or one
#' more, in expectation its share), so only the models drawn are fitted.
#'
#' The print and the summary state how much posterior mass the averaged
#' models hold: the sum of their posterior probabilities in a comparison (of
#' all splits, or of the listed models), and for a search the estimated mass
#' of the visited models (see [search_models()]) times the averaged models'
#' share of their renormalised probabilities.
#'
#' When the dates of `data` skip periods, the average warns once, naming the
#' dates on both sides of each gap (the predictive draws are of one period).
#'
#' The SDF loadings `b` of a model are zero on its w factors, so the averaged
#' loadings of a factor mix a point mass at zero (the models where it is a w
#' factor) with the draws of the models where it is an x factor. The maximum
#' Sharpe ratio of a draw is `sqrt(lam' b)`, that of the model's x factors.
#'
#' **Random streams.** Every model has its own L'Ecuyer-CMRG substream, the
#' substreams of one seed made from a single draw of the session's generator,
#' in the order of the comparison's ranking (for a search, of the models
#' drawn, most heavily weighted first, after one more draw for the
#' resampling); the models run through \pkg{future.apply} under the
#' [future::plan()] in force, so [set.seed()] reproduces the draws whatever
#' the plan.
#'
#' @param comparison A Gaussian `"vorlan_comparison"` from [compare_models()],
#'   or a `"vorlan_search"` from [search_models()].
#' @param data The data of the comparison or search (the same rows, factors
#'   and returns; a date column may be present). For a comparison `NULL` (the
#'   default) takes the data it keeps; a search keeps only a fingerprint, so
#'   its data must be given. Data of other values are refused.
#' @param n Number of top models averaged; for a search `NULL` (the
#'   default) averages all its sampled models.
#' @param draws Total number of draws of the mixture.
#' @param weights `NULL`, or portfolio weights over all factors of the data
#'   as for [predict.vorlan_fit()]: a matrix with one row per factor (row
#'   names matched to the factors) and one column per portfolio.
#' @param by For a search: `"visits"` (the models visited after burn-in,
#'   weighted by their visit frequencies) or `"probability"` (all visited
#'   models, weighted by their probabilities renormalised over them).
#' @return An object of class `"vorlan_average"`, a list with `models` (a data
#'   frame of the averaged models that have draws: `model`, `x`, `prob` (in
#'   the comparison; for a search the visit frequency or the renormalised
#'   probability), `weight` (in the average) and `draws`), `b` (draws x
#'   factors, zeros on w factors), `sharpe` (maximum Sharpe ratio per draw,
#'   per period), `predictive` (draws x (factors and portfolios): next
#'   period's returns), `model` (the row of `models` of each draw),
#'   `prob_nonzero` (each factor's posterior probability of a nonzero loading:
#'   the weight of the averaged models where it is an x factor), `mass` (the
#'   posterior mass of the averaged models, with its MCSE for a search), `call`
#'   and `settings`. Its `summary()` gives the mean, sd and quantiles of each
#'   quantity and `prob_nonzero`; `as.data.frame()` gives one row per draw
#'   (`draw`, `model`, `b[...]`, `sharpe`, `pred[...]`); `plot()` draws the
#'   models' weights, the loadings (mean and 95% interval, with the
#'   probability of a nonzero loading) and the draws of the maximum Sharpe
#'   ratio.
#' @seealso [compare_models()], [search_models()], [fit_model()],
#'   [evaluate_models()].
#' @examples
#' fac <- factors[, c("date", "MKT", "SMB", "HML", "MOM")]
#' cmp <- compare_models(fac[, -1])
#' set.seed(1)
#' avg <- average_models(cmp, fac, n = 3, draws = 2000,
#'                       weights = cbind(equal = c(MKT = 0.25, SMB = 0.25, HML = 0.25,
#'                                                 MOM = 0.25)))
#' avg
#' summary(avg)$b
#' head(as.data.frame(avg), 3)
#' plot(avg)
#'
#' # the models sampled by a search, by their visit frequencies
#' set.seed(2)
#' s <- search_models(fac[, -1], steps = 2000, chains = 2)
#' sa <- average_models(s, fac, draws = 1000)
#' cbind(summary(sa)$b[, "prob_nonzero"], s$factors$prob_x)
#' @export
average_models <- function(comparison, data = NULL, ...) UseMethod("average_models")

#' @rdname average_models
#' @export
average_models.default <- function(comparison, data = NULL, ...)
  stop("`comparison` must be a result of compare_models() or search_models().", call. = FALSE)

#' @rdname average_models
#' @export
average_models.vorlan_comparison <- function(comparison, data = NULL, n = 5, draws = 5000,
                                             weights = NULL, ...) {
  check_dots(..., method = "average_models()")
  call <- match.call()
  if (!identical(attr(comparison, "family"), "gaussian"))
    stop(paste0("`comparison` must be a Gaussian comparison: model averaging draws exact ",
                "posterior draws of the Gaussian models."), call. = FALSE)
  if (!is_count(n) || n < 1)
    stop("`n` must be a whole number, at least 1.", call. = FALSE)
  draws <- check_sweeps(draws, "draws", 2L)
  data <- comparison_data(comparison, if (!missing(data)) data)
  fac <- attr(comparison, "factors")
  rows <- seq_len(min(n, nrow(comparison)))
  w <- comparison$prob[rows] / sum(comparison$prob[rows])
  streamed <- identical(attr(comparison, "scan"), "streamed")
  mass <- list(estimate = sum(comparison$prob[rows]), mcse = 0,
               of = if (identical(attr(comparison, "scan"), "list")) "the compared models"
                    else "all splits")
  mixture_average(data, comparison$x[rows], split_label(comparison$x[rows], comparison$w[rows]),
                  comparison$prob[rows], w, largest_remainders(w, draws), weights,
                  prob_nonzero(comparison$x[rows], w, fac), mass, call,
                  list(factors = fac, trfrac = attr(comparison, "trfrac"),
                       diagprior = attr(comparison, "diagprior"), draws = draws,
                       n = length(rows), source = "comparison",
                       by = "posterior probability renormalised over the averaged models"))
}

#' @rdname average_models
#' @export
average_models.vorlan_search <- function(comparison, data = NULL, n = NULL, draws = 5000,
                                         weights = NULL, by = c("visits", "probability"), ...) {
  check_dots(..., method = "average_models()")
  call <- match.call()
  by <- check_choice(by, c("visits", "probability"), "by")
  if (!is.null(n) && (!is_count(n) || n < 1))
    stop("`n` must be NULL (all sampled models) or a whole number, at least 1.", call. = FALSE)
  draws <- check_sweeps(draws, "draws", 2L)
  data <- search_data(comparison, data)
  m <- comparison$models
  basis <- if (by == "visits") m$freq else m$prob
  if (anyNA(basis) || !any(basis > 0))
    stop(paste0("The search has no visits after its burn-in to weight the models by: ",
                "use `by = \"probability\"`, or search again."), call. = FALSE)
  rows <- order(basis, m$prob, decreasing = TRUE)[seq_len(sum(basis > 0))]
  if (!is.null(n)) rows <- rows[seq_len(min(n, length(rows)))]
  w <- basis[rows] / sum(basis[rows])
  counts <- systematic_counts(w, draws, stats::runif(1))
  fac <- comparison$settings$factors
  k <- length(fac)
  # the weights summed by factor over all averaged models, in compiled code
  nz <- search_sums(as.double(seq_along(rows)), length(rows), w, comparison$masks[rows, , drop = FALSE],
                    as.double(m$kx[rows]), k, length(rows))$total[seq_len(k)]
  # the visited models hold about mass$estimate; the averaged ones their share of it
  share <- sum(m$prob[rows])
  mass <- list(estimate = comparison$mass$estimate * share, mcse = comparison$mass$mcse * share,
               of = "all splits")
  drawn <- which(counts > 0L)
  sets <- search_sets(comparison, rows[drawn])
  xs <- sets$x
  mixture_average(data, xs, compact_label(xs, sets$w),
                  basis[rows[drawn]], w[drawn], counts[drawn], weights,
                  stats::setNames(nz, fac), mass, call,
                  list(factors = fac, trfrac = comparison$settings$trfrac,
                       diagprior = comparison$settings$diagprior, draws = draws,
                       n = length(rows), source = "search",
                       by = if (by == "visits") "visit frequency"
                            else "posterior probability renormalised over the visited models"))
}

# The mixture: `counts[i]` exact posterior draws of the model of x factors
# xs[[i]] (its own substream), with their predictive draws.
mixture_average <- function(data, xs, labels, prob, w, counts, weights, nz, mass, call,
                            settings) {
  Z <- factor_matrix(data)
  fac <- settings$factors
  Wt <- portfolio_weights(weights, fac)
  check_consecutive(periodicity(attr(Z, "dates")), paste0(
    "The predictive draws are of the period after the last row, from posteriors that take ",
    "every row as the return of one period: missing periods are just left out, but a row ",
    "after a gap that holds the return over the whole gap is not one period's return."),
    "If there are such rows, drop them from `data` and compare again.")
  rows <- seq_along(xs)
  seeds <- substreams(lecuyer_seed(), length(rows))
  session <- get(".Random.seed", envir = globalenv())
  on.exit(assign(".Random.seed", session, envir = globalenv()))
  trfrac <- settings$trfrac
  diagprior <- settings$diagprior
  one <- function(i) {
    if (counts[i] == 0L) return(NULL)
    fit <- fit_model(data, x = xs[[i]], trfrac = trfrac, diagprior = diagprior,
                     draws = max(counts[i], 2L))
    keep <- seq_len(counts[i])
    wi <- if (!is.null(Wt)) Wt[c(fit$x, fit$w), , drop = FALSE]
    pred <- muffle_gap_warnings(stats::predict(fit, weights = wi))$draws[keep, , drop = FALSE]
    b <- matrix(0, length(keep), length(fac), dimnames = list(NULL, fac))
    b[, fit$x] <- draw_block(fit, "b")[keep, , drop = FALSE]
    list(b = b, sharpe = sharpe_draws(fit)[keep],
         predictive = pred[, c(fac, colnames(Wt)), drop = FALSE])
  }
  parts <- with_worker_reset(future.apply::future_lapply(
    rows, one, future.seed = seeds, future.packages = "vorlan"))
  stack <- function(nm) do.call(rbind, lapply(parts, `[[`, nm))
  models <- data.frame(model = labels, prob = prob, weight = w, draws = counts)
  models$x <- xs
  out <- list(models = models, b = stack("b"),
              sharpe = unlist(lapply(parts, `[[`, "sharpe")),
              predictive = stack("predictive"), model = rep(rows, counts),
              prob_nonzero = nz, mass = mass, call = call,
              settings = c(settings, list(periodicity = periodicity(attr(Z, "dates")))))
  class(out) <- "vorlan_average"
  validate_vorlan_average(out)
}

# Each factor's probability of a nonzero loading: the weight of the models
# (x factor sets xs, weights w) where it is an x factor.
prob_nonzero <- function(xs, w, fac) {
  nz <- tapply(rep(w, lengths(xs)), factor(unlist(xs), levels = fac), sum)
  stats::setNames(ifelse(is.na(nz), 0, nz), fac)
}

# Systematic resampling: whole counts summing to `total`, model i getting
# floor(w_i total) or one more, in expectation w_i total, from one uniform u.
systematic_counts <- function(w, total, u) {
  edges <- c(0, cumsum(w) * total)
  edges[length(edges)] <- total
  as.integer(diff(pmin(floor(edges + 1 - u), total)))
}

# Whole counts proportional to the weights w that sum to `total`.
largest_remainders <- function(w, total) {
  raw <- w * total
  out <- floor(raw)
  short <- total - sum(out)
  if (short > 0) {
    extra <- order(raw - out, decreasing = TRUE)[seq_len(short)]
    out[extra] <- out[extra] + 1
  }
  as.integer(out)
}

validate_vorlan_average <- function(x) {
  nd <- x$settings$draws
  if (sum(x$models$draws) != nd || nrow(x$b) != nd || length(x$sharpe) != nd ||
      nrow(x$predictive) != nd || length(x$model) != nd)
    stop("A model average needs one row of every draw table per draw.", call. = FALSE)
  # a search's averaged models without draws are not listed
  tot <- sum(x$models$weight)
  if (tot > 1 + 1e-12 || (identical(x$settings$source, "comparison") && abs(tot - 1) > 1e-12))
    stop("The weights of a model average must sum to 1.", call. = FALSE)
  # (sums of up to a million models' weights in double, hence the tolerance)
  if (length(x$prob_nonzero) != length(x$settings$factors) || anyNA(x$prob_nonzero) ||
      any(x$prob_nonzero < -1e-8 | x$prob_nonzero > 1 + 1e-8))
    stop("A model average needs each factor's probability of a nonzero loading.", call. = FALSE)
  x
}

#' @rdname average_models
#' @param object,x A `"vorlan_average"` (for the print method of the summary,
#'   its summary).
#' @param probs Probabilities of the quantiles.
#' @param digits Significant digits printed.
#' @param ... Not used.
#' @export
summary.vorlan_average <- function(object, probs = c(0.025, 0.5, 0.975), ...) {
  check_probs(probs)
  b <- cbind(draw_summary(object$b, probs), prob_nonzero = object$prob_nonzero)
  structure(list(models = object$models[c("model", "prob", "weight", "draws")], b = b,
                 sharpe = draw_summary(cbind(sharpe = object$sharpe), probs),
                 predictive = draw_summary(object$predictive, probs),
                 mass = object$mass, settings = object$settings),
            class = "summary.vorlan_average")
}

# The first lines of the print of an average: what was averaged and the mass
# the averaged models hold.
average_lines <- function(s, mass, digits = 3) {
  what <- if (identical(s$source, "search"))
    sprintf("Model average of %d models of a search, weighted by %s: %d draws", s$n, s$by, s$draws)
  else sprintf("Model average of the top %d Gaussian models: %d draws", s$n, s$draws)
  held <- if (identical(s$source, "search"))
    sprintf("The averaged models hold about %s of the posterior mass (MCSE %s, estimated by the search)",
            signif(mass$estimate, digits), signif(mass$mcse, 2))
  else sprintf("The averaged models hold %s of the posterior mass of %s", signif(mass$estimate, digits),
               mass$of)
  # lines that fit a code box
  c(strwrap(what, 80, exdent = 2), strwrap(held, 80, exdent = 2))
}

#' @rdname average_models
#' @export
print.summary.vorlan_average <- function(x, digits = 3, ...) {
  cat(paste0(average_lines(x$settings, x$mass, digits), "\n"), sep = "")
  cat("\n")
  m <- x$models
  shown <- seq_len(min(nrow(m), 20L))
  m <- m[shown, , drop = FALSE]
  m$prob <- signif(m$prob, digits)
  m$weight <- signif(m$weight, digits)
  print(m, row.names = FALSE, right = FALSE)
  if (nrow(x$models) > length(shown))
    cat(sprintf("... and %d more models with draws\n", nrow(x$models) - length(shown)))
  cat("\nSDF loadings b (zero where a factor is a w factor):\n")
  print(signif(x$b, digits))
  cat(sprintf("\nMaximum Sharpe ratio per period (%s):\n", x$settings$periodicity$label))
  print(signif(x$sharpe, digits))
  cat("\nPredictive distribution of next period's returns:\n")
  print(signif(x$predictive, digits))
  invisible(x)
}

#' @rdname average_models
#' @export
print.vorlan_average <- function(x, digits = 3, ...) {
  print(summary(x), digits = digits)
  invisible(x)
}

#' @rdname average_models
#' @param row.names,optional Not used (the rows are the draws).
#' @export
as.data.frame.vorlan_average <- function(x, row.names = NULL, optional = FALSE, ...) {
  b <- x$b
  colnames(b) <- paste0("b[", colnames(b), "]")
  p <- x$predictive
  colnames(p) <- paste0("pred[", colnames(p), "]")
  data.frame(draw = seq_along(x$model), model = x$models$model[x$model], b,
             sharpe = x$sharpe, p, check.names = FALSE)
}

#' @rdname average_models
#' @export
plot.vorlan_average <- function(x, ...) {
  check_dots(..., method = "plot()")
  s <- summary(x)
  op <- graphics::par(mar = c(4, 1, 3, 1))
  on.exit(graphics::par(op))
  graphics::layout(matrix(1:3, 1L), widths = c(1.5, 1.2, 1))
  on.exit(graphics::layout(1L), add = TRUE)
  prob_dots(x$models$weight, x$models$model, "Weights of the averaged models", n = 20,
            xlab = "weight (logit scale)")
  average_loadings_plot(s$b)
  graphics::par(mar = c(4, 4, 3, 1))
  graphics::hist(x$sharpe, breaks = 40, col = "grey80", border = "white", main = "Maximum Sharpe ratio",
                 xlab = sprintf("per period (%s)", x$settings$periodicity$label), ylab = "draws")
  invisible(s)
}

# Averaged loadings: mean and 95% interval of the draws of each factor (zeros
# included), most probably nonzero first, with that probability.
average_loadings_plot <- function(b) {
  b <- b[order(b[, "prob_nonzero"], decreasing = TRUE), , drop = FALSE]
  b <- b[seq_len(min(nrow(b), 30L)), , drop = FALSE]
  y <- rev(seq_len(nrow(b)))
  lab <- sprintf("%s (%s)", rownames(b), trimws(formatC(b[, "prob_nonzero"], digits = 2, format = "g")))
  width <- max(graphics::strwidth(lab, units = "inches", cex = 0.7))
  op <- graphics::par(mar = c(4, 1.5 + width / graphics::par("csi"), 3, 1))
  on.exit(graphics::par(op))
  lo <- b[, "2.5%"]
  hi <- b[, "97.5%"]
  graphics::plot(b[, "mean"], y, xlim = range(lo, hi, 0), ylim = c(0.5, nrow(b) + 0.5),
                 pch = 19, cex = 0.7, yaxt = "n", ylab = "", xlab = "b: mean and 95% interval",
                 main = "SDF loadings (P nonzero)")
  graphics::abline(v = 0, col = "grey70")
  graphics::segments(lo, y, hi, y)
  graphics::axis(2, at = y, labels = lab, las = 1, cex.axis = 0.7, tick = FALSE)
}
