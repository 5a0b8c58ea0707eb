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
  if (!is_number(nu) || nu <= 2)
    stop("`nu` must be a single number greater than 2.", call. = FALSE)
  nu
}

# A sweep count passed to the compiled samplers as an int.
check_sweeps <- function(v, arg, min) {
  if (!is_count(v) || v < min || v > .Machine$integer.max)
    stop(sprintf("`%s` must be a single whole number from %d to %d%s.", arg, min,
                 .Machine$integer.max,
                 if ((arg == "nsim" || arg == "draws") && min > nse_lags)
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
# without dates the rows are taken as months.
periodicity <- function(dates) {
  if (!inherits(dates, "Date") || length(dates) < 2L)
    return(list(per_year = 12, label = "monthly", assumed = TRUE))
  gap <- stats::median(diff(as.numeric(dates)))
  tab <- data.frame(upto = c(3.5, 10, 45, 135, Inf), per_year = c(252, 52, 12, 4, 1),
                    label = c("daily", "weekly", "monthly", "quarterly", "annual"))
  i <- which(gap <= tab$upto)[1]
  list(per_year = tab$per_year[i], label = tab$label[i], assumed = FALSE)
}

# Returns in decimals have per-period standard deviations far below 0.5; a
# larger one is almost surely a return in percent.
check_units <- function(Z) {
  s <- apply(Z, 2, stats::sd)
  big <- colnames(Z)[is.finite(s) & s > 0.5]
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

# Every non-empty subset of the factors, each kept in the column order.
all_x_sets <- function(fac) {
  k <- length(fac)
  lapply(seq_len(2^k - 1), function(m) fac[bitwAnd(m, 2^(seq_len(k) - 1)) > 0])
}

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

# A Student-t sampler runs burnin + first_pass_sweeps + nsim sweeps, counted in
# an int.
check_sweep_total <- function(burnin, nsim) {
  total <- as.numeric(burnin) + first_pass_sweeps + as.numeric(nsim)
  if (total > .Machine$integer.max)
    stop(sprintf(paste0("`burnin` + %d + `nsim` sweeps (%.0f) exceed the largest ",
                        "count of sweeps, %d: decrease `nsim` or `burnin`."),
                 first_pass_sweeps, total, .Machine$integer.max), call. = FALSE)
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
  normalizePath(path, mustWork = TRUE)
}

# Why fitting failed, when the reason is in the data: factors that are linear
# combinations of the others in the training or the estimation rows make every
# model's moment matrices singular. Returns "" when the data are of full rank.
collinearity_hint <- function(Z, ntr) {
  dependent <- function(rows) {
    q <- qr(scale(Z[rows, , drop = FALSE], scale = FALSE), tol = 1e-10)
    if (q$rank == ncol(Z)) character(0) else colnames(Z)[q$pivot[(q$rank + 1):ncol(Z)]]
  }
  d <- unique(c(dependent(seq_len(ntr)), dependent(seq.int(ntr + 1L, nrow(Z)))))
  if (!length(d)) return("")
  sprintf(paste0(" The factors of `data` are linearly dependent (%s: a combination of ",
                 "the others in the training or estimation rows): drop such factors."),
          paste(d, collapse = ", "))
}

# The prior over models, one log weight per model size: "equal" gives every
# split the same odds; "beta-binomial" (a = b = 1) makes every number of x
# factors 1..k equally likely and the models of one size equally likely, so
# it does not favour models of about k/2 x factors. The weights are unnormalised
# log prior probabilities of one model of kx x factors, kx = 1..k.
model_prior_choices <- c("equal", "beta-binomial")

check_model_prior <- function(model_prior, k) {
  if (!is.character(model_prior) || length(model_prior) != 1L ||
      !model_prior %in% model_prior_choices)
    stop(sprintf("`model_prior` must be one of %s.",
                 paste0('"', model_prior_choices, '"', collapse = " or ")), call. = FALSE)
  log_size <- if (model_prior == "equal") numeric(k) else -lchoose(k, seq_len(k))
  list(name = model_prior, log_size = log_size)
}
