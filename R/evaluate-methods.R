# Methods of evaluations through time ("vorlan_evaluation"): print, summary,
# plot and as.data.frame.

# The model of the x factors `benchmark` (names), as a row of the models.
benchmark_model <- function(x, benchmark) {
  if (is.null(benchmark)) return(NULL)
  fac <- x$settings$factors
  b <- check_x_set(benchmark, fac, "`benchmark`")
  i <- match(paste(b, collapse = "\r"), vapply(x$models$x, paste, "", collapse = "\r"))
  if (is.na(i))
    stop(sprintf("`benchmark` (x = {%s}) is not one of the evaluated models.",
                 paste(b, collapse = ", ")), call. = FALSE)
  i
}

# The models x dates table `what` ("logmarg", "lpd", "ret") or probabilities
# ("prob") of the models `rows`, NA where a model was not among the kept top
# models of a date.
model_series <- function(x, rows, what) {
  nd <- length(x$rows)
  if (is.null(x$top)) {
    if (what == "prob") return(evaluation_probs(x, x$logmarg[rows, , drop = FALSE], rows))
    return(x[[what]][rows, , drop = FALSE])
  }
  out <- matrix(NA_real_, length(rows), nd)
  for (d in seq_len(nd)) {
    j <- match(rows, x$top$model[, d])
    ok <- !is.na(j)
    if (!any(ok)) next
    v <- if (what == "prob") {
      exp(x$top$logmarg[j[ok], d] + x$models$logprior[rows[ok]] - x$average$lognorm[d])
    } else x$top[[what]][j[ok], d]
    out[ok, d] <- v
  }
  out
}

last_probs <- function(x) {
  nd <- length(x$rows)
  p <- rep(0, nrow(x$models))
  if (is.null(x$top)) return(drop(evaluation_probs(x, x$logmarg[, nd, drop = FALSE],
                                                   seq_len(nrow(x$models)), nd)))
  m <- x$top$model[, nd]
  p[m] <- exp(x$top$logmarg[, nd] + x$models$logprior[m] - x$average$lognorm[nd])
  p
}

#' Summaries, plots and tables of an evaluation through time
#'
#' `summary()` of an evaluation made by [evaluate_models()] ranks the models
#' by their probability at the last date and gives, for the top models and a
#' benchmark, the probability at the last date and its mean over the dates,
#' the cumulative log predictive score and its difference from the benchmark,
#' and the out-of-sample and in-sample mean, volatility and annualised Sharpe
#' ratio of their SDF portfolios, with a row for the model average; and the
#' factors' x-probabilities at the last date and on average. `plot()` draws
#' through time the factors' probabilities (`"factors"`), the top models'
#' probabilities (`"models"`), the cumulative log predictive score of the top
#' models and the average against the benchmark (`"score"`) or the
#' cumulative returns of their SDF portfolios (`"returns"`); probabilities on
#' the logit scale (0.001 and 0.9 both visible), up to eight paths in one
#' panel in colours that can be told apart, more paths (many factors) as small
#' multiples, one panel a path. `as.data.frame()`
#' is the long table: one row per date and model (per kept model with `top`).
#'
#' @param object,x A `"vorlan_evaluation"` from [evaluate_models()] (for
#'   `print.summary.vorlan_evaluation()`, its summary).
#' @param n Number of top models (by probability at the last date).
#' @param benchmark `NULL`, or the x factors (names) of an evaluated model
#'   whose cumulative predictive score the others are measured against (in
#'   `plot(type = "score")`, `NULL` takes the top model).
#' @param type What `plot()` draws: `"factors"`, `"models"`, `"score"` or
#'   `"returns"`.
#' @param digits Significant digits printed.
#' @param ... Not used.
#' @return `summary()`: an object of class `"summary.vorlan_evaluation"`, a
#'   list with `models` (a data frame: `model`, `prob_last`, `prob_mean`,
#'   `score`, `score_diff` (against the benchmark, `NA` without one),
#'   `oos_mean`, `oos_sd`, `oos_sharpe`, `is_mean`, `is_sd`, `is_sharpe`; the
#'   last row is the model average), `factors` (`factor`, `prob_last`,
#'   `prob_mean`) and `settings`. `as.data.frame()`: columns `date`, `row`,
#'   `model`, `kx`, `logmarg`, `prob`, `lpd_next` (log predictive density of
#'   the next month), `ret_next` (next month's SDF portfolio return).
#'   `plot()`: the plotted series (dates x lines), invisibly. `print()`: its
#'   argument, invisibly.
#' @seealso [evaluate_models()].
#' @examples
#' ev <- evaluate_models(factors[, c("date", "MKT", "SMB", "HML", "MOM")],
#'                       start = as.Date("1995-01-01"))
#' s <- summary(ev, n = 3, benchmark = c("MKT", "SMB", "HML"))
#' s
#' plot(ev, type = "models", n = 3)
#' plot(ev, type = "score", n = 3, benchmark = c("MKT", "SMB", "HML"))
#' plot(ev, type = "returns", n = 3)
#' d <- as.data.frame(ev)
#' head(d[d$model == s$models$model[1], ])
#' @name summary.vorlan_evaluation
NULL

#' @rdname summary.vorlan_evaluation
#' @export
summary.vorlan_evaluation <- function(object, n = 5, benchmark = NULL, ...) {
  if (!is_count(n) || n < 1)
    stop("`n` must be a whole number, at least 1.", call. = FALSE)
  bm <- benchmark_model(object, benchmark)
  pl <- last_probs(object)
  ord <- order(pl, decreasing = TRUE)
  rows <- unique(c(ord[seq_len(min(n, length(ord)))], bm))
  pm <- model_series(object, rows, "prob")
  m <- object$models[rows, , drop = FALSE]
  tab <- data.frame(model = m$model, prob_last = pl[rows],
                    prob_mean = rowSums(pm, na.rm = TRUE) / ncol(pm), score = m$score)
  perf <- c("oos_mean", "oos_sd", "oos_sharpe", "is_mean", "is_sd", "is_sharpe")
  tab <- cbind(tab, m[perf])
  avg <- cbind(data.frame(model = "(model average)", prob_last = NA_real_,
                          prob_mean = NA_real_, score = object$performance$score),
               object$performance[perf])
  tab <- rbind(tab, avg)
  tab$score_diff <- if (is.null(bm)) NA_real_ else tab$score - object$models$score[bm]
  tab <- tab[, c("model", "prob_last", "prob_mean", "score", "score_diff", perf)]
  rownames(tab) <- NULL
  nd <- nrow(object$xprob)
  factors <- data.frame(factor = object$settings$factors,
                        prob_last = unname(object$xprob[nd, ]),
                        prob_mean = unname(colMeans(object$xprob)))
  structure(list(models = tab, factors = factors, benchmark = bm,
                 settings = object$settings, dates = object$dates[c(1L, nd)],
                 nmodels = nrow(object$models)),
            class = "summary.vorlan_evaluation")
}

evaluation_lines <- function(s, dates, nmodels) {
  win <- if (s$window == 0L) "expanding estimation window"
         else sprintf("rolling estimation window of %d rows", s$window)
  c(sprintf("Rows: %d (%d training; trfrac = %g), %s%s", s$nobs, s$ntr, s$trfrac, win,
            if (isTRUE(s$diagprior)) "; diagonal prior scale" else ""),
    sprintf("Dates: %s to %s (%d evaluation months, %d predicted)", format(dates[1]),
            format(dates[2]), s$end - s$start + 1L, min(s$end, s$nobs - 1L) - s$start + 1L),
    sprintf("Models: %d; %s model prior%s", nmodels, s$model_prior,
            if (is.null(s$top)) "" else sprintf("; top %d kept at each date", s$top)))
}

#' @rdname summary.vorlan_evaluation
#' @export
print.summary.vorlan_evaluation <- function(x, digits = 3, ...) {
  s <- x$settings
  cat(sprintf("Factor models through time (%s)\n", if (identical(s$family, "t"))
    sprintf("Student-t with nu = %g, simulated: burnin = %d, draws = %d", s$nu, s$burnin, s$draws)
    else "Gaussian, closed form"))
  cat(paste0(evaluation_lines(x$settings, x$dates, x$nmodels), "\n"), sep = "")
  m <- x$models
  f <- function(v) ifelse(is.na(v), "-", trimws(formatC(v, digits = digits, format = "g")))
  tab <- data.frame(model = m$model, prob_last = f(m$prob_last), prob_mean = f(m$prob_mean),
                    score = sprintf("%.2f", m$score), vs_bench = f(m$score_diff),
                    oos_sharpe = f(m$oos_sharpe), is_sharpe = f(m$is_sharpe))
  key <- paste("Models by probability at the last date; score: cumulative log predictive",
               "score;", if (!is.null(x$benchmark)) "vs_bench: its difference from the benchmark;",
               "oos_sharpe, is_sharpe: annualised Sharpe ratios of the SDF portfolios",
               "(weights b / sum|b|), out of sample and in sample:")
  cat("\n", paste0(strwrap(key, width = getOption("width") - 2L), "\n"), sep = "")
  # the models label the rows, so a table wider than the console repeats them
  rownames(tab) <- paste0(" ", format(tab$model))
  print(tab[-1L], right = FALSE)
  cat("\nPosterior probability that each factor is an x factor (last date, mean):\n")
  print(round(stats::setNames(as.data.frame(x$factors[, -1]), c("last", "mean")),
              digits), row.names = x$factors$factor)
  invisible(x)
}

#' @rdname summary.vorlan_evaluation
#' @export
print.vorlan_evaluation <- function(x, n = 5, digits = 3, ...) {
  print(summary(x, n = n), digits = digits)
  invisible(x)
}

#' @rdname summary.vorlan_evaluation
#' @param row.names,optional Not used.
#' @export
as.data.frame.vorlan_evaluation <- function(x, row.names = NULL, optional = FALSE, ...) {
  nd <- length(x$rows)
  if (is.null(x$top)) {
    nm <- nrow(x$models)
    model <- rep(seq_len(nm), nd)
    lm <- as.vector(x$logmarg)
    lpd <- as.vector(x$lpd)
    ret <- as.vector(x$ret)
    d <- rep(seq_len(nd), each = nm)
  } else {
    model <- as.vector(x$top$model)
    lm <- as.vector(x$top$logmarg)
    lpd <- as.vector(x$top$lpd)
    ret <- as.vector(x$top$ret)
    d <- rep(seq_len(nd), each = nrow(x$top$model))
  }
  out <- data.frame(date = x$dates[d], row = x$rows[d], model = x$models$model[model],
                    kx = x$models$kx[model], logmarg = lm,
                    prob = exp(lm + x$models$logprior[model] - x$average$lognorm[d]),
                    lpd_next = lpd, ret_next = ret)
  if (!is.null(x$margnse)) {
    out$margnse <- as.vector(x$margnse)
    out$lpd_nse <- as.vector(x$lpd_nse)
    out <- out[, c("date", "row", "model", "kx", "logmarg", "margnse", "prob", "lpd_next",
                   "lpd_nse", "ret_next")]
  }
  out
}

#' @rdname summary.vorlan_evaluation
#' @export
plot.vorlan_evaluation <- function(x, type = c("factors", "models", "score", "returns"),
                                   n = 5, benchmark = NULL, ...) {
  type <- check_choice(type, c("factors", "models", "score", "returns"), "type")
  if (!is_count(n) || n < 1)
    stop("`n` must be a whole number, at least 1.", call. = FALSE)
  nd <- length(x$rows)
  rows <- order(last_probs(x), decreasing = TRUE)[seq_len(min(n, nrow(x$models)))]
  when <- x$dates
  if (type %in% c("score", "returns")) {
    if (!is.null(x$top))
      stop(paste0("`type = \"", type, "\"` needs every model's series: evaluate with ",
                  "`top = NULL`."), call. = FALSE)
    pred <- seq_len(nd - 1L)
    when <- x$dates[pred + 1L]  # the month predicted
  }
  if (type == "factors") {
    y <- x$xprob
    main <- "Factor is an x factor"
    ylab <- "posterior probability"
  } else if (type == "models") {
    y <- t(model_series(x, rows, "prob"))
    colnames(y) <- x$models$model[rows]
    main <- sprintf("Top %d models (x | w)", length(rows))
    ylab <- "posterior probability"
  } else if (type == "score") {
    bm <- benchmark_model(x, benchmark)
    if (is.null(bm)) bm <- rows[1L]
    lp <- rbind(x$lpd[rows, pred, drop = FALSE], x$average$lpd_next[pred])
    y <- apply(sweep(lp, 2L, x$lpd[bm, pred]), 1L, cumsum)
    if (length(pred) == 1L) y <- matrix(y, 1L)
    colnames(y) <- c(x$models$model[rows], "model average")
    main <- sprintf("Cumulative log predictive score\nagainst %s", x$models$model[bm])
    ylab <- "log predictive score difference"
  } else {
    r <- rbind(x$ret[rows, pred, drop = FALSE], x$average$ret_next[pred])
    y <- apply(1 + r, 1L, cumprod)
    if (length(pred) == 1L) y <- matrix(y, 1L)
    colnames(y) <- c(x$models$model[rows], "model average")
    main <- "SDF portfolios out of sample (weights b / sum|b|)"
    ylab <- "value of 1 invested"
  }
  prob <- type %in% c("factors", "models")
  draw_paths(when, y, main, if (prob) paste(ylab, "(logit scale)") else ylab, prob = prob)
  invisible(y)
}
