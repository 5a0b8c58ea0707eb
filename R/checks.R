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
                 if (arg == "nsim" || arg == "draws")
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
  ntr <- as.integer(floor(nobs * trfrac + 0.5))
  nest <- nobs - ntr
  if (ntr <= k)
    stop(sprintf(paste0("The training sample has %d rows (%d rows times trfrac = %g) ",
                        "but needs more rows than the %d factors: increase `trfrac` ",
                        "or supply more rows."), ntr, nobs, trfrac, k), call. = FALSE)
  if (nest <= k)
    stop(sprintf(paste0("The estimation sample has %d rows but needs more rows than ",
                        "the %d factors: decrease `trfrac` or supply more rows."),
                 nest, k), call. = FALSE)
  list(ntr = ntr, nest = nest)
}

# The factor returns as a complete double matrix with unique column names.
factor_matrix <- function(data) {
  if (is.data.frame(data)) {
    num <- vapply(data, is.numeric, logical(1))
    if (!all(num))
      stop(sprintf(paste0("All columns of `data` must be numeric factor returns; ",
                          "not numeric: %s. Drop such columns first ",
                          "(for example `factors[, -1]` drops the date)."),
                   paste(names(data)[!num], collapse = ", ")), call. = FALSE)
    Z <- as.matrix(data)
  } else if (is.matrix(data) && is.numeric(data)) {
    Z <- data
  } else {
    stop("`data` must be a numeric matrix or a data frame of factor returns, one column per factor.",
         call. = FALSE)
  }
  if (ncol(Z) < 1L) stop("`data` has no columns.", call. = FALSE)
  if (anyNA(Z) || !all(is.finite(Z)))
    stop(paste0("`data` must not contain missing or non-finite values: every model ",
                "must be fitted to the same rows."), call. = FALSE)
  storage.mode(Z) <- "double"
  nm <- colnames(Z)
  if (is.null(nm)) nm <- paste0("F", seq_len(ncol(Z)))
  if (any(is.na(nm) | nm == ""))
    stop("Every column of `data` must have a name (or none may have one).", call. = FALSE)
  if (anyDuplicated(nm))
    stop(sprintf("Column names of `data` must be unique; repeated: %s.",
                 paste(unique(nm[duplicated(nm)]), collapse = ", ")), call. = FALSE)
  dimnames(Z) <- list(NULL, nm)
  Z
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
  sets <- lapply(seq_along(models), function(i) {
    m <- models[[i]]
    if (is.numeric(m)) {
      if (anyNA(m) || any(m != round(m)) || any(m < 1 | m > length(fac)))
        stop(sprintf("Model %d: column numbers must be whole numbers from 1 to %d.",
                     i, length(fac)), call. = FALSE)
      m <- fac[m]
    } else if (!is.character(m)) {
      stop(sprintf("Model %d must be a character vector of column names or a vector of column numbers.", i),
           call. = FALSE)
    }
    if (length(m) == 0L)
      stop(sprintf("Model %d has no x factors; every model needs at least one.", i),
           call. = FALSE)
    bad <- setdiff(m, fac)
    if (length(bad))
      stop(sprintf("Model %d names factors that are not columns of `data`: %s.",
                   i, paste(bad, collapse = ", ")), call. = FALSE)
    if (anyDuplicated(m))
      stop(sprintf("Model %d names a factor more than once.", i), call. = FALSE)
    fac[fac %in% m]
  })
  keys <- vapply(sets, paste, "", collapse = "\r")
  if (anyDuplicated(keys))
    stop(sprintf("`models` lists the same model more than once (model %d).",
                 which(duplicated(keys))[1]), call. = FALSE)
  sets
}

is_number <- function(v) is.numeric(v) && length(v) == 1L && !is.na(v) && is.finite(v)

is_count <- function(v) is_number(v) && v == round(v)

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
