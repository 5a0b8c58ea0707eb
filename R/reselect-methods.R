# Methods of re-selections through time ("vorlan_reselection"): print,
# summary, plot and as.data.frame; the Sharpe ratios and their tests.

# The Newey-West lag of the long-run covariance of n months without one
# given: floor(4 (n / 100)^(2/9)).
hac_lag <- function(n) as.integer(floor(4 * (n / 100)^(2 / 9)))

# The Sharpe ratios mean / sd of the columns of R (months x portfolios) and
# the delta-method covariance of their estimates: SR = f(mu, gamma) =
# mu / sqrt(gamma - mu^2) with gamma the second moment, whose Jacobian
# d SR / d mu = gamma / sd^3, d SR / d gamma = -mu / (2 sd^3) is evaluated at
# the sample mean and sd; the covariance of the sample moments is the
# long-run covariance of (r - mu, r^2 - gamma) over the months (Newey-West
# weights 1 - l / (lag + 1), "hac") or their covariance alone ("iid"), over n.
sharpe_covariance <- function(R, se = "hac", lag = NULL) {
  n <- nrow(R)
  P <- ncol(R)
  mu <- colMeans(R)
  s <- apply(R, 2L, stats::sd)
  g <- s^2 + mu^2
  Y <- cbind(sweep(R, 2L, mu), sweep(R^2, 2L, colMeans(R^2)))
  if (se == "iid") {
    lag <- 0L
    V <- crossprod(Y) / n^2
  } else {
    if (is.null(lag)) lag <- hac_lag(n)
    V <- sandwich::lrvar(Y, type = "Newey-West", prewhite = FALSE, adjust = FALSE, lag = lag)
  }
  G <- cbind(diag(g / s^3, P), diag(-mu / (2 * s^3), P))
  C <- G %*% V %*% t(G)
  dimnames(C) <- list(colnames(R), colnames(R))
  list(sharpe = mu / s, cov = C, lag = as.integer(lag))
}

# "Gaussian", or "Student-t, nu = 5" ("nu on a grid of 3 values").
reselection_family <- function(s) {
  if (!identical(s$family, "t")) return("Gaussian")
  on <- s$nu[s$nu_prior > 0]
  if (length(on) == 1L) sprintf("Student-t, nu = %g", on)
  else sprintf("Student-t, nu on a grid of %d values", length(on))
}

portfolio_labels <- function(port)
  ifelse(port == "average", "model average", ifelse(port == "top", "top model", port))

#' Summaries, plots and tables of a re-selection through time
#'
#' `summary()` of a re-selection made by [reselect_models()] gives the
#' out-of-sample mean, volatility and annualised Sharpe ratio of every SDF
#' portfolio (the model average, the top model and the benchmarks) with its
#' standard error, the cumulative log predictive score, and the test of the
#' difference of two Sharpe ratios of the model average and the top model
#' against each benchmark (and against each other); and the factors'
#' probabilities through the dates. `plot()` draws the cumulative returns of
#' the portfolios (`"returns"`) or the factor probabilities through the
#' re-selection dates as a heat map (`"factors"`). `as.data.frame()` gives a
#' long table: one row per date and factor, per date, per month or per date
#' and top model.
#'
#' **The test of two Sharpe ratios.** The Sharpe ratio of a portfolio is
#' `mean / sd` of its monthly out-of-sample returns (times the square root of
#' the periods per year, annualised). Two portfolios' returns of the same
#' months are correlated, so the standard error of the difference of their
#' Sharpe ratios comes from the delta method on the joint sample moments of
#' both series: with \eqn{\mu_i}{mu_i}, \eqn{\gamma_i}{gamma_i} the first and
#' second moments of series i and \eqn{SR_i = \mu_i / \sqrt{\gamma_i -
#' \mu_i^2}}{SR_i = mu_i / sqrt(gamma_i - mu_i^2)}, the gradient of
#' \eqn{SR_1 - SR_2}{SR_1 - SR_2} in \eqn{(\mu_1, \mu_2, \gamma_1,
#' \gamma_2)}{(mu_1, mu_2, gamma_1, gamma_2)} is \eqn{(\gamma_1/\sigma_1^3,
#' -\gamma_2/\sigma_2^3, -\mu_1/(2\sigma_1^3), \mu_2/(2\sigma_2^3))}{(gamma_1
#' / sd_1^3, -gamma_2 / sd_2^3, -mu_1 / (2 sd_1^3), mu_2 / (2 sd_2^3))}, and
#' the variance of the difference is its quadratic form in the covariance of
#' the sample moments (evaluated at the sample means and standard
#' deviations). With `se = "hac"` (the default) that covariance is the
#' Newey-West long-run covariance of \eqn{(r_t - \mu, r_t^2 - \gamma)}{(r_t -
#' mu, r_t^2 - gamma)} (Bartlett weights \eqn{1 - l/(L+1)}{1 - l / (L + 1)},
#' computed by [sandwich::lrvar()]), robust to the autocorrelation and the
#' changing volatility of monthly returns; with `se = "iid"` it is the
#' covariance of the months alone (serially independent returns). The
#' statistic is asymptotically standard normal under equal Sharpe ratios;
#' the p-value is two-sided. A portfolio's own standard error is the same
#' delta method for one series.
#'
#' @param object,x A `"vorlan_reselection"` from [reselect_models()] (for
#'   `print.summary.vorlan_reselection()`, its summary).
#' @param se `"hac"` (the default) or `"iid"`: the covariance of the sample
#'   moments behind the standard errors; see Details.
#' @param lag The Newey-West lag L for `se = "hac"`: `NULL` (the default) for
#'   `floor(4 * (n / 100)^(2/9))` with n months, or a whole number, 0 or more.
#' @param type What `plot()` draws: `"returns"` or `"factors"`.
#' @param volatility `NULL` (the default) to plot the returns as they are, or
#'   an annualised volatility (for example 0.1) to which every portfolio's
#'   returns are scaled for the plot (by their standard deviation over the
#'   months shown: a display, after the fact, that leaves the Sharpe ratios
#'   as they are).
#' @param what The rows of `as.data.frame()`: `"factors"` (date and factor),
#'   `"dates"`, `"months"` or `"models"` (date and top model).
#' @param n Number of factors printed (the most probable on average).
#' @param digits Significant digits printed.
#' @param ... Not used.
#' @return `summary()`: an object of class `"summary.vorlan_reselection"`, a
#'   list with `portfolios` (a data frame: `portfolio`, `label`, `months`,
#'   `mean`, `sd`, `sharpe` and `sharpe_se` (annualised), `score` (the sum of
#'   the log predictive densities)), `tests` (`portfolio`, `benchmark`,
#'   `sharpe_diff`, `se`, `z`, `p_value`, `score_diff`), `factors`
#'   (`factor`, `prob_first`, `prob_last`, `prob_mean` over the dates,
#'   `mcse_max`), `reselections`, `se`, `lag` and `settings`.
#'   `as.data.frame()`: with `what = "factors"` the columns `date`, `row`,
#'   `factor`, `prob`, `prob_mcse`, `b_average_mcse` and one `b_<portfolio>`
#'   column of loadings per portfolio; `"dates"` the table `reselections`;
#'   `"months"` the columns `date`, `row`, `reselection_date` and
#'   `ret_<portfolio>`, `lpd_<portfolio>`; `"models"` the columns `date`,
#'   `row`, `rank` and the top models' `model`, `x`, `kx`, `logmarg`,
#'   `freq`, `mcse`, `prob`. `plot()`: the plotted matrix, invisibly.
#'   `print()`: its argument, invisibly.
#' @seealso [reselect_models()].
#' @examples
#' re <- reselect_models(factors[, c("date", "MKT", "SMB", "HML", "MOM")],
#'                       start = as.Date("1995-01-01"), every = 36,
#'                       benchmarks = list(CAPM = "MKT"))
#' s <- summary(re)
#' s$tests
#' summary(re, se = "iid")$portfolios
#' plot(re, type = "factors")
#' head(as.data.frame(re, what = "months"))
#' @name summary.vorlan_reselection
NULL

#' @rdname summary.vorlan_reselection
#' @export
summary.vorlan_reselection <- function(object, se = c("hac", "iid"), lag = NULL, ...) {
  se <- check_choice(se, c("hac", "iid"), "se")
  if (!is.null(lag) && (!is_count(lag) || lag < 0))
    stop("`lag` must be NULL (the default rule) or a whole number, 0 or more.", call. = FALSE)
  R <- object$returns
  port <- colnames(R)
  nm <- nrow(R)
  a <- sqrt(object$settings$periodicity$per_year)
  if (nm >= 3L) {
    sc <- sharpe_covariance(R, se, lag)
  } else {
    sc <- list(sharpe = rep(NA_real_, length(port)),
               cov = matrix(NA_real_, length(port), length(port)), lag = NA_integer_)
  }
  score <- colSums(object$lpd)
  portfolios <- data.frame(portfolio = port, label = portfolio_labels(port), months = nm,
                           mean = colMeans(R), sd = apply(R, 2L, stats::sd),
                           sharpe = a * sc$sharpe, sharpe_se = a * sqrt(diag(sc$cov)),
                           score = score)
  rownames(portfolios) <- NULL
  pairs <- rbind(expand.grid(b = setdiff(port, c("average", "top")), p = c("average", "top"),
                             stringsAsFactors = FALSE)[, c("p", "b")],
                 data.frame(p = "average", b = "top"))
  tests <- do.call(rbind, lapply(seq_len(nrow(pairs)), function(i) {
    p <- match(pairs$p[i], port)
    b <- match(pairs$b[i], port)
    v <- sc$cov[p, p] + sc$cov[b, b] - 2 * sc$cov[p, b]
    d <- a * (sc$sharpe[p] - sc$sharpe[b])
    s <- a * sqrt(v)
    z <- if (is.finite(s) && s > 0) d / s else NA_real_
    data.frame(portfolio = port[p], benchmark = port[b], sharpe_diff = d, se = s, z = z,
               p_value = 2 * stats::pnorm(-abs(z)), score_diff = score[p] - score[b])
  }))
  rownames(tests) <- NULL
  xp <- object$xprob
  nd <- nrow(xp)
  mc <- object$xprob_mcse
  factors <- data.frame(factor = colnames(xp), prob_first = xp[1L, ], prob_last = xp[nd, ],
                        prob_mean = colMeans(xp),
                        mcse_max = if (all(is.na(mc))) NA_real_
                                   else apply(mc, 2L, max, na.rm = TRUE))
  rownames(factors) <- NULL
  structure(list(portfolios = portfolios, tests = tests, factors = factors,
                 reselections = object$reselections, months = object$months[c(1L, max(nm, 1L)), "date"],
                 se = se, lag = sc$lag, settings = object$settings),
            class = "summary.vorlan_reselection")
}

reselection_lines <- function(s, r, nm, first_last) {
  when <- function(v) format(v)
  c(sprintf("Rows: %d (%d training; trfrac = %g), expanding estimation window; %s",
            s$nobs, s$ntr, s$trfrac, model_prior_label(s$model_prior)),
    sprintf("Re-selection dates: %d, %s to %s, every %d rows%s", nrow(r), when(r$date[1L]),
            when(r$date[nrow(r)]), s$every,
            if (isTRUE(s$interrupted)) sprintf(" (interrupted: %d planned)", length(s$rows))
            else ""),
    if (s$method == "scan")
      sprintf("Selection: all %.0f splits scanned at every date", 2^length(s$factors) - 1)
    else if (identical(s$family, "t"))
      sprintf(paste0("Selection: the Student-t search, %d chains of %d steps a date (burn-in ",
                     "%d); loadings and predictive densities from the parameters drawn at ",
                     "at most %d kept updates of tau, the densities those of the date's posterior"),
              s$chains, s$steps, s$burnin, s$draws)
    else sprintf(paste0("Selection: %d chains of %d steps a date (burn-in %d); loadings and ",
                        "predictive densities averaged over at most %d drawn steps"),
                 s$chains, s$steps, s$burnin, s$draws),
    if (nm) sprintf("Out-of-sample months: %d, %s to %s", nm, when(first_last[1L]),
                    when(first_last[2L])) else "Out-of-sample months: none")
}

#' @rdname summary.vorlan_reselection
#' @export
print.summary.vorlan_reselection <- function(x, digits = 3, n = 10, ...) {
  s <- x$settings
  cat(sprintf("Factor models re-selected through time (%s, out of sample)\n",
              reselection_family(s)))
  cat(paste0(reselection_lines(s, x$reselections, x$portfolios$months[1L], x$months), "\n"),
      sep = "")
  f <- function(v) ifelse(is.na(v), "-", trimws(formatC(v, digits = digits, format = "g")))
  p <- x$portfolios
  cat(sprintf(paste0("\nSDF portfolios (weights b / sum|b| held between re-selection dates): ",
                     "annualised Sharpe ratios with %s standard errors; score: cumulative ",
                     "log predictive score\n"),
              if (x$se == "hac") sprintf("Newey-West (lag %d)", x$lag) else "iid"))
  print(data.frame(portfolio = p$label, mean = f(p$mean), sd = f(p$sd), sharpe = f(p$sharpe),
                   se = f(p$sharpe_se), score = sprintf("%.2f", p$score)),
        right = FALSE, row.names = FALSE)
  tt <- x$tests
  if (nrow(tt)) {
    cat("\nDifferences of Sharpe ratios (delta method, two correlated series) and of scores:\n")
    print(data.frame(portfolio = portfolio_labels(tt$portfolio),
                     against = portfolio_labels(tt$benchmark), diff = f(tt$sharpe_diff),
                     se = f(tt$se), z = f(tt$z), p_value = f(tt$p_value),
                     score_diff = sprintf("%.2f", tt$score_diff)),
          right = FALSE, row.names = FALSE)
  }
  fa <- x$factors[order(x$factors$prob_mean, decreasing = TRUE), ]
  fa <- fa[seq_len(min(n, nrow(fa))), ]
  cat(sprintf("\nProbability of being an x factor through the dates (%d most probable on average):\n",
              nrow(fa)))
  print(data.frame(factor = fa$factor, first = round(fa$prob_first, digits),
                   last = round(fa$prob_last, digits), mean = round(fa$prob_mean, digits),
                   mcse_max = round(fa$mcse_max, digits)), row.names = FALSE)
  r <- x$reselections
  cat(paste0("\nTop model of each date (kx: its x factors; size: the posterior mean number ",
             "of x factors):\n"))
  top <- ifelse(nchar(r$top) > 60, paste0(substr(r$top, 1, 56), " ..."), r$top)
  print(data.frame(date = format(r$date), method = r$method, kx = r$top_kx, top = top,
                   size = round(r$size, 1)), right = FALSE, row.names = FALSE)
  invisible(x)
}

#' @rdname summary.vorlan_reselection
#' @export
print.vorlan_reselection <- function(x, digits = 3, ...) {
  print(summary(x), digits = digits, n = 5)
  invisible(x)
}

#' @rdname summary.vorlan_reselection
#' @param row.names,optional Not used.
#' @export
as.data.frame.vorlan_reselection <- function(x, row.names = NULL, optional = FALSE,
                                             what = c("factors", "dates", "months", "models"),
                                             ...) {
  what <- check_choice(what, c("factors", "dates", "months", "models"), "what")
  r <- x$reselections
  nd <- nrow(r)
  fac <- x$settings$factors
  if (what == "dates") return(r)
  if (what == "factors") {
    d <- rep(seq_len(nd), times = length(fac))
    out <- data.frame(date = r$date[d], row = r$row[d], factor = rep(fac, each = nd),
                      prob = as.vector(x$xprob), prob_mcse = as.vector(x$xprob_mcse),
                      b_average_mcse = as.vector(x$loadings_mcse))
    for (p in dimnames(x$loadings)[[3L]])
      out[[paste0("b_", p)]] <- as.vector(x$loadings[, , p])
    out <- out[order(out$row, match(out$factor, fac)), , drop = FALSE]
    rownames(out) <- NULL
    return(out)
  }
  if (what == "months") {
    m <- x$months
    out <- data.frame(date = m$date, row = m$row, reselection_date = r$date[m$reselection])
    for (p in colnames(x$returns)) out[[paste0("ret_", p)]] <- x$returns[, p]
    for (p in colnames(x$lpd)) out[[paste0("lpd_", p)]] <- x$lpd[, p]
    return(out)
  }
  parts <- lapply(seq_len(nd), function(j) {
    m <- x$top_models[[j]]
    out <- data.frame(date = rep(r$date[j], nrow(m)), row = r$row[j], rank = seq_len(nrow(m)),
                      model = m$model)
    out$x <- m$x
    cbind(out, m[c("kx", "logmarg", "freq", "mcse", "prob")])
  })
  out <- do.call(rbind, parts)
  rownames(out) <- NULL
  out
}

#' @rdname summary.vorlan_reselection
#' @export
plot.vorlan_reselection <- function(x, type = c("returns", "factors"), volatility = NULL, ...) {
  type <- check_choice(type, c("returns", "factors"), "type")
  if (!is.null(volatility) && (!is_number(volatility) || volatility <= 0))
    stop("`volatility` must be NULL (the returns as they are) or one positive number.",
         call. = FALSE)
  r <- x$reselections
  if (type == "returns") {
    R <- x$returns
    if (!nrow(R))
      stop("The re-selection has no out-of-sample months to plot: choose an earlier `start`.",
           call. = FALSE)
    a <- sqrt(x$settings$periodicity$per_year)
    if (!is.null(volatility) && nrow(R) > 1L)
      R <- sweep(R, 2L, volatility / (a * apply(R, 2L, stats::sd)), "*")
    y <- apply(1 + R, 2L, cumprod)
    if (nrow(R) == 1L) y <- matrix(y, 1L, dimnames = list(NULL, colnames(R)))
    when <- x$months$date
    # the average and the top model in bold solid lines, the benchmarks dashed;
    # the pale yellow comes last, thin lines of it barely show
    cols <- if (ncol(y) <= max_paths) path_colours(max_paths)[c(1:4, 6:8, 5)][seq_len(ncol(y))]
            else grDevices::hcl.colors(ncol(y), "Dark 3")
    lty <- c(1, 1, rep_len(2:6, ncol(y) - 2L))
    lwd <- c(2.5, 2, rep(1.5, ncol(y) - 2L))
    graphics::matplot(when, y, type = "l", lty = lty, lwd = lwd,
                      col = cols, log = "y", xlab = "", ylab = "value of 1 invested (log scale)",
                      main = if (is.null(volatility)) "SDF portfolios out of sample"
                             else sprintf("SDF portfolios out of sample (%g%% volatility)",
                                          100 * volatility),
                      xaxt = if (inherits(when, "Date")) "n" else "s")
    if (inherits(when, "Date")) graphics::axis.Date(1, when)
    graphics::abline(v = r$date, lty = 3, col = "grey60")
    graphics::legend("topleft", legend = portfolio_labels(colnames(y)), col = cols, lty = lty,
                     lwd = lwd, cex = 0.75, box.col = NA,
                     bg = grDevices::adjustcolor("white", 0.8))
    return(invisible(y))
  }
  p <- x$xprob
  ord <- order(colMeans(p))  # the most probable on average at the top
  z <- p[, ord, drop = FALSE]
  k <- ncol(z)
  cols <- grDevices::hcl.colors(50, "YlGnBu", rev = TRUE)
  op <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(op))
  graphics::layout(matrix(1:2, 1L), widths = c(6, 1))
  graphics::par(mar = c(5, if (k > 20) 6 else 5, 3, 1))
  graphics::image(seq_len(nrow(z)), seq_len(k), z, zlim = c(0, 1), col = cols, axes = FALSE,
                  xlab = "", ylab = "", main = "Probability of being an x factor")
  lab <- if (inherits(r$date, "Date")) format(r$date, "%Y-%m") else as.character(r$date)
  graphics::axis(1, at = seq_len(nrow(z)), labels = lab, cex.axis = 0.7, las = 2,
                 tick = FALSE)
  graphics::axis(2, at = seq_len(k), labels = colnames(z), las = 1, tick = FALSE,
                 cex.axis = if (k > 40) 0.45 else if (k > 20) 0.6 else 0.8)
  graphics::box()
  graphics::par(mar = c(5, 1, 3, 3))
  key <- seq(0, 1, length.out = 51)
  graphics::image(1, key[-1] - 0.01, matrix(key[-1], 1L), col = cols, axes = FALSE,
                  xlab = "", ylab = "")
  graphics::axis(4, at = seq(0, 1, 0.25), las = 1, cex.axis = 0.7)
  graphics::box()
  invisible(z)
}
