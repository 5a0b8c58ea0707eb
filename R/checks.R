# Argument checks shared by the user layer (fit_model(), compare_models() and
# the scans). Every message names the argument and says how to fix it.

# Sweeps of the samplers' first pass (they locate the star values) and lags of
# the numerical standard error; the compiled samplers use the same counts.
first_pass_sweeps <- 5000L
nse_lags <- 20L

is_number <- function(v) is.numeric(v) && length(v) == 1L && !is.na(v) && is.finite(v)

is_count <- function(v) is_number(v) && v == round(v)

check_flag <- function(v, arg) {
  if (!is.logical(v) || length(v) != 1L || is.na(v))
    stop(sprintf("`%s` must be TRUE or FALSE.", arg), call. = FALSE)
  v
}

check_nu <- function(nu) {
  if (is.numeric(nu) && length(nu) == 1L && identical(as.numeric(nu), Inf))
    stop(paste0("`nu` must be a single number greater than 2 and finite: nu = Inf is the ",
                "Gaussian model, which family = \"gaussian\" gives exactly."), call. = FALSE)
  if (!is_number(nu) || nu <= 2)
    stop("`nu` must be a single number greater than 2.", call. = FALSE)
  nu
}

# A sweep count passed to the compiled samplers as an int.
check_sweeps <- function(v, arg, min) {
  if (!is_count(v) || v < min || v > .Machine$integer.max)
    stop(sprintf("`%s` must be a single whole number from %d to %d%s.", arg, min,
                 .Machine$integer.max,
                 if (arg == "draws" && min > nse_lags)
                   sprintf(" (its numerical standard error uses %d lags)", nse_lags)
                 else ""), call. = FALSE)
  as.integer(v)
}

# The training split of the compiled routines: the first round(nobs * trfrac)
# rows, halves rounded away from zero (C's round(), not R's), train the prior;
# both samples need more rows than the k factors of the largest model.
training_split <- function(nobs, trfrac, k) {
  if (!is_number(trfrac) || trfrac <= 0 || trfrac >= 1)
    stop("`trfrac` must be a single number strictly between 0 and 1.", call. = FALSE)
  ntr <- training_rows(nobs, trfrac)
  nest <- nobs - ntr
  if (ntr <= k || nest <= k) {
    fix <- if (nobs < 2 * k + 2)
      sprintf("no `trfrac` works: %d rows are too few, supply at least %d rows", nobs, 2 * k + 2)
    else if (ntr <= k)
      sprintf("increase `trfrac` to at least %s (the smallest value that works), or supply more rows",
              format(trfrac_bound(nobs, k + 1, up = TRUE)))
    else
      sprintf("decrease `trfrac` to at most %s (the largest value that works), or supply more rows",
              format(trfrac_bound(nobs, nobs - k - 1, up = FALSE)))
    if (ntr <= k)
      stop(sprintf(paste0("The training sample has %d rows (%d rows times trfrac = %g) ",
                          "but needs more rows than the %d factors: %s."),
                   ntr, nobs, trfrac, k, fix), call. = FALSE)
    stop(sprintf(paste0("The estimation sample has %d rows but needs more rows than ",
                        "the %d factors: %s."), nest, k, fix), call. = FALSE)
  }
  list(ntr = ntr, nest = nest)
}

training_rows <- function(nobs, trfrac) as.integer(floor(nobs * trfrac + 0.5))

# The smallest (up) or largest trfrac with three decimals that gives `rows`
# training rows or more (up), or at most `rows` (down).
trfrac_bound <- function(nobs, rows, up) {
  if (up) {
    t <- ceiling(1000 * (rows - 0.5) / nobs) / 1000
    while (training_rows(nobs, t) < rows) t <- t + 0.001
  } else {
    t <- floor(1000 * (rows + 0.5) / nobs) / 1000
    while (training_rows(nobs, t) > rows) t <- t - 0.001
  }
  round(t, 3)
}

# The factor returns as a complete double matrix with unique column names.
# A column of class Date (at most one) or the row names give the dates of the
# rows; they are kept in the attribute "dates" (a Date vector, row names that
# are not dates as a character vector, or NULL).
factor_matrix <- function(data) {
  dates <- NULL
  if (is.data.frame(data)) {
    isdate <- vapply(data, inherits, logical(1), what = "Date")
    if (sum(isdate) > 1L)
      stop(sprintf(paste0("`data` has %d Date columns (%s); keep one, the dates ",
                          "of the rows."), sum(isdate),
                   paste(names(data)[isdate], collapse = ", ")), call. = FALSE)
    if (any(isdate)) {
      dates <- data[[which(isdate)]]
      data <- data[!isdate]
    } else if (.row_names_info(data) > 0L) {
      dates <- row_dates(row.names(data))
    }
    num <- vapply(data, is.numeric, logical(1))
    if (!all(num))
      stop(sprintf(paste0("All columns of `data` must be numeric factor returns, ",
                          "besides one Date column for the dates of the rows; ",
                          "not numeric: %s. Drop such columns, or turn a date ",
                          "column into class Date with as.Date()."),
                   paste(names(data)[!num], collapse = ", ")), call. = FALSE)
    Z <- as.matrix(data)
    if (!is.numeric(Z)) storage.mode(Z) <- "double"
  } else if (is.matrix(data) && is.numeric(data)) {
    Z <- data
    if (!is.null(rownames(Z))) dates <- row_dates(rownames(Z))
  } else {
    stop("`data` must be a numeric matrix or a data frame of factor returns, one column per factor.",
         call. = FALSE)
  }
  if (ncol(Z) < 1L) stop("`data` has no columns.", call. = FALSE)
  if (anyNA(Z) || !all(is.finite(Z)))
    stop(paste0("`data` must not contain missing or non-finite values: every model ",
                "must be fitted to the same rows."), call. = FALSE)
  if (inherits(dates, "Date")) {
    if (anyNA(dates))
      stop("The dates of the rows of `data` must not be missing.", call. = FALSE)
    if (nrow(Z) > 1L && any(diff(as.numeric(dates)) <= 0))
      stop(paste0("The dates of the rows of `data` must be strictly increasing: the ",
                  "first rows form the training sample. Sort the rows by date first."),
           call. = FALSE)
  }
  storage.mode(Z) <- "double"
  nm <- colnames(Z)
  if (is.null(nm)) nm <- paste0("F", seq_len(ncol(Z)))
  if (any(is.na(nm) | nm == ""))
    stop("Every column of `data` must have a name (or none may have one).", call. = FALSE)
  if (anyDuplicated(nm))
    stop(sprintf("Column names of `data` must be unique; repeated: %s.",
                 paste(unique(nm[duplicated(nm)]), collapse = ", ")), call. = FALSE)
  dimnames(Z) <- list(NULL, nm)
  attr(Z, "dates") <- dates
  Z
}

# Row names as dates: "YYYY-MM-DD", "YYYY/MM/DD" or "YYYY-MM" (the first of the
# month); names that are not all dates stay labels.
row_dates <- function(nm) {
  for (f in c("%Y-%m-%d", "%Y/%m/%d")) {
    d <- as.Date(nm, format = f)
    if (!anyNA(d)) return(d)
  }
  d <- as.Date(paste0(nm, "-01"), format = "%Y-%m-%d")
  if (!anyNA(d) && all(grepl("^[0-9]{4}-[0-9]{2}$", nm))) return(d)
  nm
}

# Periods per year from the spacing of the dates (the median gap in days);
# without dates the rows are taken as months. `gaps` lists the places where
# consecutive rows are more than one period apart (see period_gaps()).
periodicity <- function(dates) {
  if (!inherits(dates, "Date") || length(dates) < 2L)
    return(list(per_year = 12, label = "monthly", assumed = TRUE, gaps = no_gaps()))
  gap <- stats::median(diff(as.numeric(dates)))
  tab <- data.frame(upto = c(3.5, 10, 45, 135, Inf), per_year = c(252, 52, 12, 4, 1),
                    label = c("daily", "weekly", "monthly", "quarterly", "annual"))
  i <- which(gap <= tab$upto)[1]
  list(per_year = tab$per_year[i], label = tab$label[i], assumed = FALSE,
       gaps = period_gaps(dates, tab$label[i]))
}

no_gaps <- function()
  data.frame(row = integer(0), before = as.Date(character(0)), after = as.Date(character(0)),
             missing = numeric(0))

# Rows i whose successor is more than one period later: months, quarters and
# years are counted on the calendar (any day of the month stands for its
# month, so month ends, month starts and trading days all pass); weeks and
# trading days by calendar days, with room for holidays (a weekly row may
# move a day or two, markets close for up to a week). `missing`: the periods
# skipped (about, for weeks and days).
period_gaps <- function(dates, label) {
  lt <- as.POSIXlt(dates)
  idx <- switch(label,
                monthly = 12 * lt$year + lt$mon,
                quarterly = 4 * lt$year + lt$mon %/% 3,
                annual = lt$year,
                NULL)
  if (is.null(idx)) {
    days <- diff(as.numeric(dates))
    weekly <- label == "weekly"
    i <- which(days > (if (weekly) 10 else 7))
    # weeks skipped, or the weekdays strictly between the two dates
    missing <- if (weekly) pmax(round(days[i] / 7) - 1, 1)
               else vapply(i, function(j) sum(as.POSIXlt(seq(dates[j], dates[j + 1L],
                                                             by = "day"))$wday %in% 1:5) -
                                          sum(as.POSIXlt(dates[j + 0:1])$wday %in% 1:5), 0)
  } else {
    step <- diff(idx)
    i <- which(step > 1)
    missing <- step[i] - 1
  }
  data.frame(row = i, before = dates[i], after = dates[i + 1L], missing = missing)
}

# Unit names of the periods, plural and singular.
period_units <- list(daily = c("trading days", "trading day"), weekly = c("weeks", "week"),
                     monthly = c("months", "month"), quarterly = c("quarters", "quarter"),
                     annual = c("years", "year"))

# The gaps of a periodicity in words, e.g. "12 months are missing between
# 2000-12-01 and 2002-01-01" (the first three places, and the count of the
# others).
gap_text <- function(per, gaps = per$gaps) {
  u <- period_units[[per$label]]
  about <- if (per$label %in% c("daily", "weekly")) "about " else ""
  one <- sprintf("%s%g %s %s missing between %s and %s", about, gaps$missing,
                 ifelse(gaps$missing == 1, u[2], u[1]), ifelse(gaps$missing == 1, "is", "are"),
                 format(gaps$before), format(gaps$after))
  n <- nrow(gaps)
  paste0(paste(utils::head(one, 3L), collapse = "; "),
         if (n > 3L) sprintf("; and %d more gaps", n - 3L) else "")
}

# The shared check of consecutive periods: a warning (or, with stop = TRUE,
# an error) naming the gaps of `per` (a periodicity()), followed by `why`
# (what the gap does to the result) and `fix`; `rows` names the rows. Silent
# without gaps.
check_consecutive <- function(per, why, fix, stop = FALSE, gaps = per$gaps,
                              rows = "The rows of `data`") {
  if (is.null(gaps) || !nrow(gaps)) return(invisible(per))
  msg <- sprintf("%s are not consecutive %s: %s. %s %s", rows,
                 period_units[[per$label]][1], gap_text(per, gaps), why, fix)
  if (stop) stop(msg, call. = FALSE)
  warning(structure(class = c("vorlan_gap_warning", "warning", "condition"),
                    list(message = msg, call = NULL)))
  invisible(per)
}

# expr without the gap warnings of check_consecutive() (for a door that has
# given its own).
muffle_gap_warnings <- function(expr)
  withCallingHandlers(expr, vorlan_gap_warning = function(w) invokeRestart("muffleWarning"))

# An evaluation from row `from` scores, at every date t, row t + 1 as the next
# period and holds an SDF portfolio from t to t + 1: a gap among those steps
# is an error; gaps before `from` lie only inside the estimation windows
# (one-period returns pooled, missing periods left out): a warning.
check_evaluation_gaps <- function(dates, from) {
  per <- periodicity(dates)
  g <- per$gaps
  u <- period_units[[per$label]]
  late <- g[g$row >= from, , drop = FALSE]
  if (nrow(late)) {
    last <- late[nrow(late), ]
    check_consecutive(per, sprintf(paste0(
      "evaluate_models() scores the row after each evaluation date as the next %s's ",
      "return and holds each SDF portfolio for one %s, but after %s the next row is %g ",
      "%s later."), u[2], u[2], format(last$before), last$missing + 1, u[1]),
      sprintf(paste0("Evaluate the dates after the gap (`start = as.Date(\"%s\")`), drop ",
                     "the rows after it from `data`, or fill in the missing %s."),
              format(last$after), u[1]),
      stop = TRUE, gaps = late)
  }
  check_consecutive(per, sprintf(paste0(
    "The gaps lie before the first evaluation date, inside the estimation windows, which ",
    "pool the rows as the returns of consecutive %s (the missing ones are just left out); ",
    "every evaluated step is one %s ahead."), u[1], u[2]),
    "Drop the rows before the last gap if they should not enter the windows.")
}

# Returns in decimals have per-period standard deviations far below 0.5; a
# larger one is almost surely a return in percent. A column's variance is at
# most its sum of squares over n - 1: the columns that this puts below 0.49^2
# need no standard deviation.
check_units <- function(Z) {
  open <- seq_len(ncol(Z))
  if (is.double(Z) && nrow(Z) > 1L) open <- which(!(colSums(Z * Z) / (nrow(Z) - 1) < 0.49^2))
  s <- vapply(open, function(j) stats::sd(Z[, j]), 0)
  big <- colnames(Z)[open][is.finite(s) & s > 0.5]
  if (length(big))
    warning(sprintf(paste0("The returns of %s have standard deviations above 0.5 per ",
                           "period: they look like percent. Divide them by 100 for ",
                           "decimals: the ranking of models survives a change of units, ",
                           "but the log marginal likelihoods and every parameter do not."),
                    paste(big, collapse = ", ")), call. = FALSE)
  invisible(Z)
}

# One of a set of strings; the whole default vector selects its first element.
check_choice <- function(v, choices, arg) {
  if (identical(v, choices)) return(choices[1L])
  if (!is.character(v) || length(v) != 1L || is.na(v) || !(v %in% choices))
    stop(sprintf("`%s` must be one of %s.", arg,
                 paste0("\"", choices, "\"", collapse = ", ")), call. = FALSE)
  v
}

# The largest number of factors whose 2^k - 1 splits are scanned whole (the
# list of all splits of 31 factors alone would take tens of GB).
scan_max_all <- 30L

check_all_splits <- function(k, arg = "`models`") {
  if (k > scan_max_all)
    stop(sprintf(paste0("All splits of %d factors are %.0f models: scan at most %d factors ",
                        "whole, or give the models in %s."), k, 2^k - 1, scan_max_all, arg),
         call. = FALSE)
  invisible(k)
}

# Every non-empty subset of the factors, each kept in the column order.
all_x_sets <- function(fac) {
  k <- length(fac)
  bits <- outer(seq_len(2^k - 1), 2^(seq_len(k) - 1), function(m, b) (m %/% b) %% 2 == 1)
  row_sets(bits, fac)
}

# The factors of the TRUE columns of each row of a logical matrix (one
# column per factor), in column order: one vector per row.
row_sets <- function(bits, fac) {
  rows <- structure(row(bits)[bits], levels = as.character(seq_len(nrow(bits))), class = "factor")
  unname(split(fac[col(bits)[bits]], rows))
}

# The positions in fac of the factors of each set of x: lapply(x, match, fac).
position_sets <- function(x, fac) {
  rows <- structure(rep.int(seq_along(x), lengths(x)), levels = as.character(seq_along(x)),
                    class = "factor")
  unname(split(match(unlist(x, use.names = FALSE), fac), rows))
}

# The factors of `fac` outside each of the sets `x` (all of them factors of
# fac), in the order of fac.
complement_sets <- function(x, fac) {
  inx <- matrix(FALSE, length(x), length(fac))
  inx[cbind(rep.int(seq_along(x), lengths(x)), match(unlist(x, use.names = FALSE), fac))] <- TRUE
  row_sets(!inx, fac)
}

# Thin entry points to the compiled split columns (not exported): the x and
# w names of each mask (bit j - 1 set: fac[j] is an x factor), and whether
# every element of x and w is a character vector ("names") and every row's x
# and w together name all of fac ("splits"), matched as by match().
split_names <- function(masks, fac)
  .Call(`_vorlan_split_names`, masks, fac)
split_check <- function(x, w, fac)
  .Call(`_vorlan_split_check`, x, w, fac)

# The x sets of user-given models, as column names in the column order.
model_x_sets <- function(models, fac) {
  if (!is.list(models) || length(models) == 0L)
    stop(paste0("`models` must be NULL or a non-empty list; each element names ",
                "the x factors of one model."), call. = FALSE)
  sets <- lapply(seq_along(models), function(i)
    check_x_set(models[[i]], fac, sprintf("Model %d", i)))
  keys <- vapply(sets, paste, "", collapse = "\r")
  if (anyDuplicated(keys))
    stop(sprintf("`models` lists the same model more than once (model %d).",
                 which(duplicated(keys))[1]), call. = FALSE)
  sets
}

# The x factors of one model (names or positions among the factor columns),
# as column names in the column order; `what` names the model in messages.
check_x_set <- function(m, fac, what) {
  if (is.numeric(m)) {
    if (anyNA(m) || any(m != round(m)) || any(m < 1 | m > length(fac)))
      stop(sprintf("%s: column numbers must be whole numbers from 1 to %d.",
                   what, length(fac)), call. = FALSE)
    m <- fac[m]
  } else if (!is.character(m)) {
    stop(sprintf("%s must be a character vector of column names or a vector of column numbers.", what),
         call. = FALSE)
  }
  if (length(m) == 0L)
    stop(sprintf("%s has no x factors; every model needs at least one.", what),
         call. = FALSE)
  bad <- setdiff(m, fac)
  if (length(bad))
    stop(sprintf("%s names factors that are not columns of `data`: %s.",
                 what, paste(bad, collapse = ", ")), call. = FALSE)
  if (anyDuplicated(m))
    stop(sprintf("%s names a factor more than once.", what), call. = FALSE)
  fac[fac %in% m]
}

# Chains are independent runs of the Gibbs sampler; Gaussian draws are exact
# and independent, so they need none.
check_chains <- function(chains, family) {
  if (!is_count(chains) || chains < 1 || chains > 1000)
    stop("`chains` must be a single whole number from 1 to 1000.", call. = FALSE)
  if (family == "gaussian" && chains > 1)
    stop(paste0("`chains` > 1 applies to the Student-t family only: Gaussian draws are ",
                "exact and independent. Ask for more `draws` instead."), call. = FALSE)
  as.integer(chains)
}

# Degrees of freedom of a scan: distinct numbers greater than 2, Inf standing
# for the Gaussian models.
check_nu_grid <- function(nu) {
  if (!is.numeric(nu) || length(nu) == 0L || anyNA(nu) || any(nu <= 2))
    stop(paste0("`nu` must be a number greater than 2 or a vector of such numbers ",
                "(Inf for the Gaussian models), without missing values."), call. = FALSE)
  if (anyDuplicated(nu))
    stop(sprintf("`nu` lists the value %g more than once.", nu[duplicated(nu)][1]),
         call. = FALSE)
  as.numeric(nu)
}

# A Student-t sampler runs burnin + first_pass_sweeps + draws sweeps, counted
# in an int.
check_sweep_total <- function(burnin, draws, arg = "draws") {
  total <- as.numeric(burnin) + first_pass_sweeps + as.numeric(draws)
  if (total > .Machine$integer.max)
    stop(sprintf(paste0("`burnin` + %d + `%s` sweeps (%.0f) exceed the largest ",
                        "count of sweeps, %d: decrease `%s` or `burnin`."),
                 first_pass_sweeps, arg, total, .Machine$integer.max, arg), call. = FALSE)
  invisible(total)
}

# A checkpoint folder: NULL for none, otherwise one path, created when missing.
check_checkpoint <- function(path) {
  if (is.null(path)) return(NULL)
  if (!is.character(path) || length(path) != 1L || is.na(path) || !nzchar(path))
    stop("`checkpoint` must be NULL or the path of a folder (one character string).",
         call. = FALSE)
  if (file.exists(path) && !dir.exists(path))
    stop(sprintf(paste0("`checkpoint` must name a folder, but %s is a file: ",
                        "give the path of a folder (it is created when missing)."), path),
         call. = FALSE)
  if (!dir.exists(path) && !dir.create(path, recursive = TRUE, showWarnings = FALSE))
    stop(sprintf("The `checkpoint` folder %s cannot be created: check the path and its permissions.",
                 path), call. = FALSE)
  path <- normalizePath(path, mustWork = TRUE)
  probe <- tempfile(".part-probe-", tmpdir = path)
  writable <- suppressWarnings(tryCatch(file.create(probe), error = function(e) FALSE))
  unlink(probe)
  if (!writable)
    stop(sprintf(paste0("The `checkpoint` folder %s cannot be written to: give a folder ",
                        "where you may create files, or `checkpoint = NULL`."), path),
         call. = FALSE)
  path
}

# The rows of the two samples: training rows 1..ntr, estimation rows after.
sample_rows <- function(nrow, ntr)
  list(training = seq_len(ntr), estimation = seq.int(ntr + 1L, nrow))

# Whether column j of Z takes one value in `rows`, up to the rounding of a
# constant: a spread of at most 1e-10 of the values' size (or all zero).
is_constant <- function(Z, rows, j) {
  v <- Z[rows, j]
  lo <- min(v)
  hi <- max(v)
  hi - lo <= 1e-10 * max(abs(lo), abs(hi))
}

# The columns of Z that is_constant() finds varying in `rows`, known from
# two of their values: the gap between them bounds a column's spread from
# below, as the largest size in Z bounds 1e-10 of its size from above
# (FALSE: not known, ask is_constant()). size: the largest size in Z, given
# by a caller that asks for several sets of rows.
surely_varying <- function(Z, rows, size = max(max(Z), -min(Z))) {
  if (length(rows) < 2L || !length(Z)) return(logical(ncol(Z)))
  v <- abs(Z[rows[1L], ] - Z[rows[2L], ]) > 1e-10 * size
  v & !is.na(v)
}

row_span <- function(rows) sprintf("rows %d to %d", rows[1L], rows[length(rows)])

# Factors without variation. An x factor needs variance in the training and
# the estimation rows: its covariance block is singular otherwise, and the
# marginal likelihood grows without bound (a constant has an infinite
# density). A w factor is regressed without intercept, so a constant w
# factor is a valid model of the estimation rows; but the training-sample
# prior (prior = TRUE) is built from the covariance of every factor in the
# training rows, so there every factor must vary. x: the column positions that
# are x factors in some model. Stops naming the first constant factor;
# `advice` says what to do about a constant x factor.
check_x_variation <- function(Z, ntr, x, prior = TRUE,
                              advice = "Drop it from the x factors (it may be a w factor) or from `data`.") {
  rows <- sample_rows(nrow(Z), ntr)
  nm <- colnames(Z)
  varies <- lapply(rows, surely_varying, Z = Z, size = if (length(Z)) max(max(Z), -min(Z)))
  # only the columns not known to vary are looked at, in column order
  if (prior)
    for (j in which(!varies$training)) if (is_constant(Z, rows$training, j))
      stop(sprintf(paste0("The factor %s does not vary in the training %s, from which the ",
                          "prior is built: its prior scale is singular and no marginal ",
                          "likelihood of a model with it is defined. Drop %s from `data`, ",
                          "or increase `trfrac` so that the training rows see it vary."),
                   nm[j], row_span(rows$training), nm[j]), call. = FALSE)
  sets <- if (prior) "estimation" else names(rows)
  x <- sort(unique(x))
  known <- if (prior) varies$estimation[x] else varies$training[x] & varies$estimation[x]
  for (j in x[!known]) for (s in sets)
    if (!varies[[s]][j] && is_constant(Z, rows[[s]], j))
      stop(sprintf(paste0("The factor %s does not vary in the %s %s: as an x factor its ",
                          "covariance is singular and the marginal likelihood is unbounded. %s"),
                   nm[j], s, row_span(rows[[s]]), advice), call. = FALSE)
  invisible(Z)
}

# The estimation rows of each evaluation date t = from..nrow(Z): ntr + 1 to t
# (expanding, window 0) or the last `window` rows up to t (rolling).
window_rows <- function(t, ntr, window)
  seq.int(if (window > 0L) t - window + 1L else ntr + 1L, t)

# The dates whose windows must be checked: every date of a rolling window, but
# only the first of an expanding one, whose rows every later window holds (a
# factor that varies there varies later; x factors of full rank there stay
# so, and a w factor not explained exactly there is not explained later).
checked_dates <- function(from, nobs, window)
  if (window > 0L) seq.int(from, nobs) else from

# Every model through time must be estimable in each date's window, not only
# in the whole sample: an x factor that is constant (or a combination of the
# other x factors) in a window makes that date's x covariance singular, and a
# w factor that the x factors explain exactly leaves no residual. The
# simulated family sees such windows only through rounding and returns a
# number; here they are refused naming the factor, the rows and the date.
# `xsets`: column positions of the x factors of each model; `ranks`: also
# check the dependence of each model's factors (the Gaussian engine does so
# itself).
check_window_variation <- function(Z, ntr, window, from, xsets, dates, ranks = FALSE) {
  nm <- colnames(Z)
  at <- function(t) if (inherits(dates, "Date")) sprintf("row %d, %s", t, format(dates[t]))
                    else sprintf("row %d", t)
  where <- function(rows, t)
    sprintf("estimation %s of the evaluation date %s", row_span(rows), at(t))
  for (t in checked_dates(from, nrow(Z), window)) {
    rows <- window_rows(t, ntr, window)
    for (j in sort(unique(unlist(xsets)))) if (is_constant(Z, rows, j))
      stop(sprintf(paste0("The factor %s does not vary in the %s: as an x factor its ",
                          "covariance there is singular and the marginal likelihood is ",
                          "unbounded. To evaluate it, choose a later `start` or a longer `window`; or ",
                          "give `models` without it as an x factor."), nm[j], where(rows, t)),
           call. = FALSE)
    if (ranks) for (ix in xsets) {
      d <- model_dependence(Z, rows, ix)
      if (length(d))
        stop(sprintf(paste0("The model with x = {%s} cannot be estimated in the %s: %s ",
                            "%s a combination of the others there. To evaluate it, choose ",
                            "a later `start` or a longer `window`; or drop the model from ",
                            "`models`."),
                     paste(nm[ix], collapse = ", "), where(rows, t), paste(d, collapse = ", "),
                     if (length(d) > 1L) "are" else "is"), call. = FALSE)
    }
  }
  invisible(Z)
}

# The factors that are exact linear combinations of the others in Z[rows, ]
# (centred: with an intercept), by a pivoted QR that moves them to the end.
dependent_factors <- function(Z, rows, center = TRUE) {
  M <- Z[rows, , drop = FALSE]
  if (center) M <- scale(M, scale = FALSE)
  q <- qr(M, tol = 1e-10)
  if (q$rank == ncol(M)) character(0) else colnames(Z)[q$pivot[(q$rank + 1):ncol(M)]]
}

dependence_message <- function(d)
  sprintf(paste0("The factors of `data` are linearly dependent (%s: a combination of ",
                 "the others in the training or estimation rows): drop such factors."),
          paste(d, collapse = ", "))

# Returns whose squares leave the range of doubles (or vanish in it) make
# every moment matrix overflow or underflow.
scale_hint <- function(Z) {
  # every column's largest size lies between that of its first row and that
  # of all returns
  if (length(Z) && isTRUE(max(Z) <= 1e100 && min(Z) >= -1e100 && all(abs(Z[1L, ]) >= 1e-100)))
    return("")
  m <- vapply(seq_len(ncol(Z)), function(j) max(abs(Z[, j])), 0)
  bad <- colnames(Z)[m > 1e100 | (m > 0 & m < 1e-100)]
  if (!length(bad)) return("")
  sprintf(paste0("The returns of %s are of order %s: their squares overflow or vanish in ",
                 "double precision. Rescale them (returns in decimals are of order 0.01)."),
          paste(bad, collapse = ", "), format(signif(m[colnames(Z) %in% bad][1L], 1)))
}

# Why fitting failed, when the reason is in the data: returns of absurd size,
# or factors that are linear combinations of the others in the training or the
# estimation rows, which make every model's moment matrices singular. Returns
# "" when the data are of a sane size and of full rank, else the reason
# preceded by a space.
collinearity_hint <- function(Z, ntr) {
  h <- scale_hint(Z)
  if (nzchar(h)) return(paste0(" ", h))
  rows <- sample_rows(nrow(Z), ntr)
  d <- unique(c(dependent_factors(Z, rows$training), dependent_factors(Z, rows$estimation)))
  if (!length(d)) return("")
  paste0(" ", dependence_message(d))
}

# Rethrows a fitting error e with the reason found in the data, if any; with
# `what` (the failed model) that reason replaces the compiled routine's words.
stop_with_data_hint <- function(e, Z, ntr, what = NULL) {
  hint <- collinearity_hint(Z, ntr)
  if (!nzchar(hint)) stop(e)
  msg <- if (is.null(what)) conditionMessage(e) else what
  stop(paste0(msg, if (!grepl("[.!?]$", msg)) ".", hint), call. = FALSE)
}

# Returns whose size no moment matrix survives are refused before any work.
check_scale <- function(Z) {
  h <- scale_hint(Z)
  if (nzchar(h)) stop(h, call. = FALSE)
  invisible(Z)
}

# One model (x factors at positions ix, the others w) whose blocks are
# singular in the data although every factor varies: dependent factors in the
# training rows (the full training prior's scale), dependent x factors in the
# estimation rows (the x covariance), or w factors that the x factors explain
# exactly (the regression without intercept leaves no residual). The compiled
# routines see such matrices only through rounding, and can return a number.
check_model_rank <- function(Z, ntr, ix, prior, diagprior) {
  rows <- sample_rows(nrow(Z), ntr)
  d <- character(0)
  if (prior && !diagprior) d <- dependent_factors(Z, rows$training)
  d <- c(d, model_dependence(Z, rows$estimation, ix))
  if (length(d)) stop(dependence_message(unique(d)), call. = FALSE)
  invisible(Z)
}

# The factors of the model with x factors ix that make its blocks singular in
# Z[rows, ]: x factors that are combinations of the other x factors (with an
# intercept), and w factors (or x factors) in an exact regression without
# intercept of w on x.
model_dependence <- function(Z, rows, ix) {
  d <- dependent_factors(Z[, ix, drop = FALSE], rows)
  if (length(ix) < ncol(Z)) {
    iw <- setdiff(seq_len(ncol(Z)), ix)
    dw <- dependent_factors(Z[, c(ix, iw), drop = FALSE], rows, center = FALSE)
    d <- c(d, intersect(dw, colnames(Z)[iw]), intersect(dw, colnames(Z)[ix]))
  }
  unique(d)
}

# Values of the largest matrix that the compiled samplers index (32-bit
# element counts) and the copies of the draws a fit holds at its peak (the
# compiled stores, their R copies and the table of named draws).
store_elem_limit <- 2^32 - 1
store_copies <- 3

# The memory this session may use, in bytes (NA where nothing can be read):
# the least of the physical memory, what the address-space limit of the
# process (ulimit -v) leaves beyond its present size, and the limit of its
# memory control group (cgroup v1 or v2). The attribute "what" names the
# bound, for messages.
machine_memory <- function() {
  lim <- c(memory = proc_field("/proc/meminfo", "^MemTotal:") * 1024,
           address = address_space_left(), cgroup = cgroup_memory_limit())
  lim <- lim[is.finite(lim)]
  if (!length(lim)) return(NA_real_)
  i <- which.min(lim)
  structure(max(unname(lim[i]), 0), what = switch(names(lim)[i],
    memory = "this machine's %s GB of memory",
    address = "the %s GB that the address-space limit of this R process (ulimit -v) leaves",
    cgroup = "the %s GB memory limit of this R process's control group"))
}

# The memory bound of machine_memory() m in words.
memory_words <- function(m) sprintf(attr(m, "what"), format(signif(m / 1e9, 3)))

# The first number on the line of file f that matches `pattern`, NA if none.
proc_field <- function(f, pattern) {
  l <- if (file.exists(f)) grep(pattern, readLines(f, warn = FALSE), value = TRUE)
  if (!length(l)) return(NA_real_)
  suppressWarnings(as.numeric(regmatches(l[1L], regexpr("[0-9]+", l[1L]))))
}

# The soft address-space limit less the process's present virtual size.
address_space_left <- function() {
  l <- if (file.exists("/proc/self/limits"))
    grep("^Max address space", readLines("/proc/self/limits", warn = FALSE), value = TRUE)
  if (!length(l)) return(NA_real_)
  soft <- suppressWarnings(as.numeric(strsplit(trimws(sub("^Max address space", "", l[1L])),
                                               "[[:space:]]+")[[1L]][1L]))
  if (!is.finite(soft)) return(NA_real_)  # "unlimited"
  soft - proc_field("/proc/self/status", "^VmSize:") * 1024
}

# The memory limit of the process's control group: cgroup v2 memory.max or
# v1 memory.limit_in_bytes, at its own path or the mounted root; values of
# 2^60 bytes and more are no limit.
cgroup_memory_limit <- function() {
  cg <- if (file.exists("/proc/self/cgroup")) readLines("/proc/self/cgroup", warn = FALSE)
  path <- function(re) {
    l <- grep(re, cg, value = TRUE)
    if (length(l)) sub(re, "", l[1L]) else ""
  }
  files <- c(file.path("/sys/fs/cgroup", path("^0::"), "memory.max"), "/sys/fs/cgroup/memory.max",
             file.path("/sys/fs/cgroup/memory", path("^[0-9]+:([^:]*,)?memory(,[^:]*)?:"),
                       "memory.limit_in_bytes"),
             "/sys/fs/cgroup/memory/memory.limit_in_bytes")
  v <- vapply(unique(files), function(f)
    if (file.exists(f)) suppressWarnings(as.numeric(readLines(f, n = 1L, warn = FALSE)))
    else NA_real_, 0)
  v <- v[is.finite(v) & v < 2^60]
  if (length(v)) min(v) else NA_real_
}

# The draw stores of models with kx x and kw w factors (vectors: the largest
# model decides), refused before any work when one store would hold more
# values than the samplers can index, the draws more rows than an R matrix,
# or all of them (with the 5000 sweeps of a Student-t first pass) more bytes
# than the machine's memory. `arg` names the count of draws in the message.
check_draw_store <- function(kx, kw, draws, chains, family, arg = "draws") {
  nv <- function(k) k * (k + 1) / 2
  per <- max(2 * nv(kx) + 2 * kx + 2 * nv(kw) + kx * kw + if (family == "t") kx + 1 else 0)
  widest <- max(pmax(nv(kx), nv(kw), kx * kw))
  fixed <- if (family == "t") first_pass_sweeps else 0
  mem <- machine_memory()
  limits <- c(index = floor(store_elem_limit / widest),
              rows = floor(.Machine$integer.max / chains),
              memory = if (is.finite(mem)) floor(mem / (8 * store_copies * per * chains)) - fixed
                       else Inf)
  ok <- max(min(limits), 0)
  if (draws <= ok) return(invisible(draws))
  total <- as.numeric(draws) * chains
  why <- switch(names(which.min(limits)),
    index = sprintf("one store of %.3g values, more than the %.0f one matrix of the samplers can index",
                    widest * draws, store_elem_limit),
    rows = sprintf("%.0f rows of draws, more than the %d rows of an R matrix", total,
                   .Machine$integer.max),
    memory = sprintf("%.3g GB with the copies a fit makes, more than %s",
                     8 * store_copies * per * (total + fixed * chains) / 1e9, memory_words(mem)))
  stop(sprintf("`%s` = %.0f%s would need %s: %s.", arg, draws,
               if (chains > 1) sprintf(" (times %d chains)", chains) else "", why,
               if (ok >= 2) sprintf("give `%s` at most %.0f", arg, ok)
               else "fit a model with fewer factors"),
       call. = FALSE)
}

# Bytes the session holds at most for one step of a search (its trace entry
# and, at worst, the new model it met), measured on 70 factors: about 200 for
# the Gaussian search (60 kept in the result), about 270-330 for a Student-t
# one at 36-46% new models, which extrapolates to about 380 where every step
# meets a new model.
search_step_bytes <- 400

# The steps of all chains of a search, refused before any work when what the
# session keeps of them (search_step_bytes a step) would exceed the
# machine's memory.
check_search_store <- function(steps, chains) {
  mem <- machine_memory()
  if (!is.finite(mem)) return(invisible(steps))
  ok <- floor(mem / (search_step_bytes * chains))
  if (steps <= ok) return(invisible(steps))
  stop(sprintf(paste0("`steps` = %.0f%s would keep about %.3g GB of steps and visited ",
                      "models, more than %s: give `steps` at most %.0f%s."),
               steps, if (chains > 1) sprintf(" (times %d chains)", chains) else "",
               search_step_bytes * steps * chains / 1e9, memory_words(mem), ok,
               if (chains > 1) ", or fewer `chains`" else ""), call. = FALSE)
}

# The prior over models, one log weight per model size: "equal" gives every
# split the same odds; "beta-binomial" (a = b = 1) makes every number of x
# factors 1..k equally likely and the models of one size equally likely, so
# it does not favour models of about k/2 x factors. The weights are unnormalised
# log prior probabilities of one model of kx x factors, kx = 1..k.
model_prior_choices <- c("equal", "beta-binomial")

# kx: the numbers of x factors of the models of a comparison, when it has
# them; then `model_prior` may also be a vector of weights, one per model, and
# log_model is the normalised log prior probability of each model.
check_model_prior <- function(model_prior, k, kx = NULL) {
  if (is.numeric(model_prior) && !is.null(kx)) {
    if (length(model_prior) != length(kx) || anyNA(model_prior) ||
        !all(is.finite(model_prior)) || any(model_prior < 0) || !any(model_prior > 0))
      stop(sprintf(paste0("`model_prior` as weights must be %d finite non-negative numbers, ",
                          "one per model in the order of `models`, not all zero."),
                   length(kx)), call. = FALSE)
    lw <- log(model_prior)
    return(list(name = "user", log_size = NULL, log_model = lw - log(sum(model_prior))))
  }
  if (!is.character(model_prior) || length(model_prior) != 1L ||
      !model_prior %in% model_prior_choices)
    stop(sprintf("`model_prior` must be one of %s%s.",
                 paste0('"', model_prior_choices, '"', collapse = " or "),
                 if (!is.null(kx)) ", or a vector of weights, one per model" else ""),
         call. = FALSE)
  log_size <- if (model_prior == "equal") numeric(k) else -lchoose(k, seq_len(k))
  out <- list(name = model_prior, log_size = log_size)
  if (!is.null(kx)) {
    lw <- log_size[kx]
    # equal weights (lw all 0): every term below is exact but the log
    out$log_model <- if (model_prior == "equal" && length(lw) && !anyNA(lw))
      rep(0 - log(length(lw)), length(lw))
    else lw - (max(lw) + log(sum(exp(lw - max(lw)))))
  }
  out
}

# Labels of the model priors in printed summaries.
model_prior_label <- function(name) {
  if (is.null(name) || identical(name, "equal")) return("equal prior odds")
  switch(name,
         "beta-binomial" = "beta-binomial prior on the number of x factors",
         user = "user prior weights per model",
         name)
}

# The value of an argument given under its old name, with a deprecation
# warning; both names at once are an error.
deprecated_arg <- function(value, old, new, new_given) {
  if (new_given)
    stop(sprintf("Give `%s` only: `%s` is its old name.", new, old), call. = FALSE)
  warning(sprintf("`%s` is deprecated: use `%s`, the name of the kept draws everywhere.",
                  old, new), call. = FALSE)
  value
}

# Settings of the Student-t samplers that a Gaussian run does not use: an
# error for `nu` (it asks for a different model), a warning for the others
# (the result is the one asked for; they are ignored). `note` adds when an
# ignored argument would be used.
check_unused_gaussian <- function(args, fun, note = NULL) {
  if ("nu" %in% args)
    stop(sprintf(paste0("`nu` has no effect with family = \"gaussian\" (the default of ",
                        "%s): set family = \"t\" for Student-t models, or drop `nu`."), fun),
         call. = FALSE)
  if (length(args))
    warning(sprintf(paste0("%s %s no effect with family = \"gaussian\" (exact draws or ",
                           "closed form) and %s ignored: %s to family = \"t\"%s."),
                    paste0("`", args, "`", collapse = ", "),
                    if (length(args) > 1L) "have" else "has",
                    if (length(args) > 1L) "are" else "is",
                    if (length(args) > 1L) "they apply" else "it applies",
                    unused_notes(note, args)),
            call. = FALSE)
  invisible()
}

# The notes (named by argument) of the unused arguments, each after "; ".
unused_notes <- function(note, args) {
  note <- note[intersect(names(note), args)]
  paste0(vapply(note, function(n) paste0("; ", n), ""), collapse = "")
}

# Methods refuse what they would ignore: every argument in `...` is an error
# that names it, with the reason from `why` (named by argument) when there is
# one.
check_dots <- function(..., method, why = character(0)) {
  n <- ...length()
  if (n == 0L) return(invisible())
  nm <- ...names()
  if (is.null(nm)) nm <- rep("", n)
  nm[is.na(nm)] <- ""
  first <- which(nm %in% names(why))[1L]
  if (!is.na(first))
    stop(sprintf("%s has no argument `%s`: %s", method, nm[first], why[[nm[first]]]),
         call. = FALSE)
  lab <- ifelse(nzchar(nm), sprintf("`%s`", nm), sprintf("an unnamed argument (number %d)",
                                                         seq_len(n)))
  stop(sprintf("%s does not use %s: check the names against its help page.", method,
               paste(lab, collapse = ", ")), call. = FALSE)
}

# The factor matrix of `data` without its dates, and the dates of its rows
# (NULL where there are none).
undated_factors <- function(data) {
  Z <- factor_matrix(data)
  dates <- attr(Z, "dates")
  attr(Z, "dates") <- NULL
  list(Z = Z, dates = dates)
}

# A fingerprint of the values of a factor matrix (names, shape and returns;
# not its dates), kept by comparisons and searches so that later steps can
# refuse data that are not the result's own.
data_fingerprint <- function(Z) md5_of(list(colnames(Z), dim(Z), as.vector(Z)))

# The data a later step takes of a result (`what`: "comparison", "search"):
# `data`, or when it is missing the data the result keeps; refused unless its
# factors, rows and values are the result's own. Returns the data.
result_data <- function(data, result_data, fingerprint, factors, nobs, what) {
  if (is.null(data)) {
    if (is.null(result_data))
      stop(sprintf(paste0("`data` is needed: this %s does not carry the data it was computed ",
                          "from. Give the same rows and factor columns."), what), call. = FALSE)
    data <- result_data
  }
  Z <- factor_matrix(data)
  if (!identical(colnames(Z), factors) || nrow(Z) != nobs)
    stop(sprintf("`data` must be the data of the %s: %d rows of the factors %s.", what, nobs,
                 paste(factors, collapse = ", ")), call. = FALSE)
  if (!is.null(fingerprint) && !identical(data_fingerprint(Z), fingerprint))
    stop(sprintf(paste0("`data` has the rows and factors of the %s but other returns: give ",
                        "the data the %s was computed from (its results would otherwise be ",
                        "mixed with another sample's)."), what, what), call. = FALSE)
  data
}
