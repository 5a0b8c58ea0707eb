#' Compare linear factor models by their marginal likelihoods
#'
#' Takes the returns of a set of factors and ranks the linear factor models
#' that split them into x factors and w factors by their log marginal
#' likelihoods, with the posterior probability of each model under a prior
#' over the models (equal odds by default). This is the scan of the model space: all `2^k - 1` splits of k
#' factors, or a given list of models, Gaussian or Student-t, for one or
#' several degrees of freedom, on one core or many.
#'
#' In a model the x factors have a location and a covariance (or scale) matrix
#' of their own, and the w factors are explained by the x factors of the same
#' period through a regression without intercept. A model whose w set is empty
#' treats all factors as x factors. Every model is a model of all the columns
#' of `data`, so their marginal likelihoods describe the same observations and
#' can be compared.
#'
#' For the comparison to be valid, every model must see the same rows, the
#' same training sample and the same prior construction. The function
#' therefore uses all rows of `data` (which must be complete) for every model,
#' the same `trfrac` (the first `round(nrow(data) * trfrac)` rows are the
#' training sample from which each model's conjugate prior is built, the
#' remaining rows are the estimation rows whose marginal likelihood is
#' reported), and passes each model's columns to the fitting routine with its
#' x factors first and its w factors after.
#'
#' With `family = "gaussian"` the log marginal likelihoods are exact, computed
#' in closed form as by [margvl()] (models with w factors) and [margvl0()]
#' (the model with x factors only); no random numbers are used.
#'
#' **Whole and streamed scans.** All splits of up to 15 factors (32767
#' models) come back whole: one row per model. All splits of 16 to 53 factors
#' are streamed: the compiled engine evaluates the models in chunks of their
#' bit masks, dispatched through \pkg{future.apply} under the plan in force
#' (up to 21 factors, about half a second on one core, in the session under
#' any plan: there the futures would cost more than they save),
#' keeps only the best `top` of them and the sums over all models that give
#' every posterior probability, and R never builds the list of all models.
#' The rows are then the `top` best models; their `prob` is the posterior
#' probability over all `2^k - 1` models (so the column sums to less than
#' 1), and the probability that each factor is an x factor and the posterior
#' of the number of x factors come from all models (see
#' [summary()][summary.vorlan_comparison]). The chunks are merged in the
#' order of their masks, so the result is the same on any plan. Both scans
#' visit the splits in Gray-code order, so that neighbours differ by one
#' factor and the Cholesky factors of a split follow from those of its
#' neighbour by a rank-one change: a split has the same log marginal
#' likelihood in both, within 1e-9 of the value with its factors formed
#' afresh. Every Gaussian scan and
#' the search set kappa of the location prior to the value its
#' finite-difference curvature approximates, `trratio / (ntr - kw)` with
#' `trratio = (1 - trfrac) / trfrac`, `ntr` training rows and `kw` w factors,
#' wherever the differences' steps (a tenth of each training mean) are small
#' against the factors' spread, and take the finite differences otherwise.
#' The time grows as `2^k`: under a microsecond a model, so 20 factors take
#' a fraction of a second on one core and 30 factors minutes. The attribute
#' `scan` says which scan was done: `"whole"`, `"streamed"` or `"list"`.
#'
#' With `family = "t"` the factors are multivariate Student-t with `nu` degrees
#' of freedom and the log marginal likelihoods are simulated by the Gibbs
#' samplers [vlsimt()] and [vlsimt0()]; the table then also reports their
#' numerical standard errors. Each Student-t model runs `burnin + 5000 + draws`
#' sweeps. `nu` may hold several values: every (model, nu) pair is scanned,
#' with equal prior weights, and [summary()][summary.vorlan_comparison] gives
#' the posterior of `nu` and the models' probabilities with `nu` integrated
#' out; `Inf` adds the Gaussian models (exact, with standard error 0).
#'
#' **Random streams.** Every simulated (model, nu) pair has its own
#' L'Ecuyer-CMRG substream. They are consecutive substreams, in the order of
#' the table's models (and of `nu` within a model), of one seed made from a
#' single draw of the session's generator; so [set.seed()] reproduces the scan,
#' and its results do not depend on the order in which models are run, on how
#' they are chunked, or on the parallel backend.
#'
#' **Parallel and cluster runs.** The simulated models are dispatched through
#' \pkg{future.apply} under the [future::plan()] in force: sequential (the
#' default), `multisession` or `multicore` on one machine, `cluster` for PSOCK
#' workers on other machines, or a \pkg{future.batchtools} plan for Slurm, SGE,
#' PBS or LSF clusters. vorlan must be installed where the workers run.
#'
#' **Progress.** The scan reports each finished model through \pkg{progressr};
#' wrap the call in [progressr::with_progress()] (or call
#' `progressr::handlers(global = TRUE)` once) to see it, with elapsed time and
#' time left under handlers that show them (for example
#' `progressr::handlers("progress")`). Under `Rscript` and in batch jobs
#' \pkg{progressr} is off (R is not interactive): set
#' `options(progressr.enable = TRUE)` as well, and a handler that writes to
#' the log, such as `progressr::handlers("txtprogressbar")`.
#'
#' **Prior over models.** `model_prior = "equal"` gives every model the same
#' prior probability; `"beta-binomial"` makes every number of x factors equally
#' likely a priori and the models with the same number equally likely (the
#' beta-binomial prior with a = b = 1 on the number of x factors), which does
#' not favour models with about half of the factors as x factors, as equal
#' odds do; a vector of non-negative weights, one per model of `models`, gives
#' a prior of its own. The column `logprior` holds each model's log prior
#' probability; the values of `nu` share a model's prior equally. The log
#' marginal likelihoods, and Bayes factors, do not depend on the prior.
#'
#' **Argument order.** The arguments follow the order of [fit_model()]: the
#' data, the models, then `family`, `nu`, `trfrac`, the prior and the sweeps.
#' A call written for the earlier order (`data, models, trfrac, family, nu,
#' burnin, nsim, ...` by position) is recognised by the number in the place of
#' `family` and run in that order with a warning; `nsim`, the earlier name of
#' `draws`, works with a deprecation warning.
#'
#' **Checkpoints.** With `checkpoint` set to a folder, every finished Student-t
#' model is written there as it arrives, by the worker that ran it (each file is
#' written under a temporary name, read back and renamed, so a killed write
#' leaves no broken file). When a scan is stopped (Ctrl-C, a dead worker, a killed job),
#' calling `compare_models()` again with the same arguments and the same folder
#' runs only the missing models and returns the table of the uninterrupted
#' scan: the random streams are those recorded in the folder by the scan that
#' started it. A folder made by a scan of other data, models or settings is
#' refused. The folder's manifest is created exclusively, so of two scans
#' started at once on one folder only one records its streams (the other
#' uses them), and each model file carries the identity of its scan: files of
#' another scan are run again, with a warning. A folder that cannot be written
#' to is refused before the scan starts; a write that fails during the scan
#' (a full disk) gives one warning at the end, and the table is returned
#' complete. Temporaries of killed writes older than ten minutes are removed
#' when a folder is opened. On a cluster, give a folder on a file system that the workers share
#' (otherwise the models are stored only when the scan ends). Gaussian models
#' are exact and fast and are not stored, except in a streamed scan (all
#' splits of more than 15 factors), where each finished chunk of splits (at
#' most 64 chunks) is stored the same way and a stopped scan resumes from the
#' chunks it finished, with the same result.
#'
#' **Interrupts.** Ctrl-C stops the scan. Under a `multisession`, `cluster`
#' or `multicore` plan the workers the plan started on this machine, still
#' busy with the interrupted models, are stopped (a `multisession` or
#' `cluster` plan is set again, with fresh workers), so that calling again
#' (with a checkpoint: resuming) starts at once. Workers of a cluster object
#' you made yourself, and jobs of a scheduler, are left to you.
#'
#' **Data.** Returns that look like percent (standard deviations above 0.5
#' per period) get a warning. A factor that does not vary in the training
#' rows, from which every model's prior is built, is refused; so is a factor
#' that does not vary in the estimation rows when it is an x factor of some
#' model (a constant w factor is a valid model: its regression has no
#' intercept, so give `models` that keep it a w factor). All splits are
#' scanned for at most 30 factors.
#'
#' @param data A numeric matrix or data frame of factor returns: one row per
#'   period, one column per factor, no missing values. Column names are used as
#'   factor names (`F1`, `F2`, ... when there are none). Drop non-numeric
#'   columns, such as a date column, first.
#' @param models `NULL` (the default) for every split of the factors into a
#'   non-empty x set and a w set (possibly empty): `2^k - 1` models for k
#'   factors. Otherwise a list of models, each a character vector of column
#'   names (or a vector of column numbers) giving that model's x factors; its w
#'   factors are the other columns of `data`.
#' @param trfrac Fraction of the rows used as training sample, strictly between
#'   0 and 1; the training and the estimation samples must each have more rows
#'   than there are factors.
#' @param family `"gaussian"` (closed form) or `"t"` (Student-t, simulated).
#' @param nu Degrees of freedom of the Student-t models: one number greater
#'   than 2, or several distinct ones (`Inf` for the Gaussian models). Only
#'   for `family = "t"`: with `family = "gaussian"` it is an error.
#' @param burnin Number of discarded sweeps of each Student-t sampler before the
#'   5000 sweeps that locate the posterior means. Only for `family = "t"` (a
#'   warning otherwise).
#' @param draws Number of kept sweeps of each Student-t sampler, used to
#'   estimate the posterior ordinate; at least 21; and the draws of the fits of
#'   `fits`. With `family = "gaussian"` and `fits = 0` it has no effect (a
#'   warning).
#' @param model_prior The prior probabilities of the models: `"equal"` (the
#'   default), `"beta-binomial"` (uniform on the number of x factors), or a
#'   vector of non-negative weights, one per model (in the order of `models`;
#'   when `models` is `NULL`, in the order of the bit masks 1 to `2^k - 1` of
#'   the splits, bit j set when column j + 1 is an x factor). Weights are
#'   normalised to sum to 1.
#' @param nsim Deprecated: the earlier name of `draws`.
#' @param diagprior `TRUE` to build each prior from the variances of the
#'   training sample only (a diagonal prior scale), `FALSE` (the default) to use
#'   its full covariance matrix.
#' @param checkpoint `NULL` (the default), or the path of a folder (created
#'   when missing) where the finished Student-t models, or the finished chunks
#'   of a streamed scan, are stored and from which an interrupted scan
#'   resumes. For `family = "t"` and streamed scans (a warning otherwise).
#' @param top Number of best models kept by a streamed scan (all splits of
#'   more than 15 factors), from 1 to `.Machine$integer.max`; the default
#'   1000. Not used otherwise.
#' @param fits Number of top models handed back as fitted objects
#'   ([top_fits()], with `draws` draws and `burnin`), in the attribute
#'   `"fits"`; 0 (the default) for none.
#' @return A data frame of class `"vorlan_comparison"`, one row per model (per
#'   (model, nu) pair when `family = "t"`), ranked by decreasing log marginal
#'   likelihood, with columns
#'   \describe{
#'     \item{x}{a list column: the names of the x factors of each model;}
#'     \item{w}{a list column: the names of its w factors (`character(0)`
#'       when there are none);}
#'     \item{kx, kw}{the numbers of x and w factors;}
#'     \item{nu}{(`family = "t"` only) the degrees of freedom, `Inf` for a
#'       Gaussian model;}
#'     \item{logmarg}{the natural log of the marginal likelihood: the density
#'       of the estimation rows of all factors given the training rows (the
#'       same observations for every row of the table); differences are log
#'       Bayes factors;}
#'     \item{margnse}{(`family = "t"` only) the numerical standard error of a
#'       simulated `logmarg`, 0 for the exact Gaussian rows;}
#'     \item{logprior}{the log prior probability of the model (see
#'       `model_prior`);}
#'     \item{prob}{the posterior probability of the row: proportional to
#'       `exp(logmarg + logprior)`, normalised over all rows of the
#'       comparison (a subset of its rows keeps these values).}
#'   }
#'   The attributes `factors` (all factor names), `family`, `trfrac`, `nobs`,
#'   `ntr` (training rows), `nest` (estimation rows), `diagprior`,
#'   `model_prior` (`"equal"`, `"beta-binomial"` or `"user"`), `call` (for
#'   [update()]), `data` (a reference to `data`, for [top_fits()]),
#'   `scan_rows`, `scan` (`"whole"`, `"list"` or `"streamed"`) and, for the
#'   Student-t family, `nu`, `burnin` and `draws` record the settings. A
#'   streamed scan keeps the `top` best models as rows, ranked by posterior
#'   probability, and has the attributes `nmodels` (the number of models
#'   evaluated), `logsum` (the log of the sum over all models of their
#'   marginal likelihoods times their prior weights), `prob_x` (named: the
#'   posterior probability that each factor is an x factor) and `prob_size`
#'   (the posterior probability of 1, ..., k x factors). See
#'   [summary.vorlan_comparison()], [plot.vorlan_comparison()] and
#'   [as.data.frame.vorlan_comparison()] for what to do with it.
#' @seealso [summary.vorlan_comparison()] for factor probabilities and Bayes
#'   factors, [margvl()], [vlsimt()], [factors].
#' @examples
#' # all 63 splits of the six bundled factors, Gaussian closed form
#' cmp <- compare_models(factors[, -1])
#' print(cmp, n = 10)
#' summary(cmp)
#'
#' # all 131071 splits of 17 factors of the factor zoo, streamed: the best
#' # 100 models are kept, with probabilities over all models
#' zoo <- compare_models(factor_zoo[, 2:18], trfrac = 0.2, top = 100)
#' summary(zoo, n = 5)
#'
#' # a few chosen models: x factors named, the rest are w factors
#' compare_models(factors[, -1],
#'                models = list(c("MKT", "SMB", "HML", "RMW", "CMA", "MOM"),
#'                              c("MKT", "SMB", "RMW", "CMA", "MOM"),
#'                              c("MKT", "SMB", "HML", "MOM")))
#'
#' # Student-t models of three factors, two values of nu and the Gaussian
#' # models (short runs to keep the example quick), on two local workers
#' set.seed(1)
#' old <- future::plan(future::multisession, workers = 2)
#' tcmp <- compare_models(factors[1:240, c("MKT", "HML", "CMA")], family = "t",
#'                        nu = c(5, 10, Inf), burnin = 100, draws = 100,
#'                        checkpoint = file.path(tempdir(), "scan-example"))
#' future::plan(old)
#' summary(tcmp)
#' @export
compare_models <- function(data, models = NULL, family = c("gaussian", "t"), nu = 5,
                           trfrac = 0.1, diagprior = FALSE, draws = 5000, burnin = 1000,
                           checkpoint = NULL, fits = 0, model_prior = "equal", top = 1000,
                           nsim) {
  if (is.numeric(family) || (!missing(nu) && is.character(nu)))
    return(compare_models_by_old_order(sys.call(), parent.frame()))
  if (!missing(nsim)) draws <- deprecated_arg(nsim, "nsim", "draws", !missing(draws))
  call <- match.call()
  family <- check_choice(family, c("gaussian", "t"), "family")
  if (!is_count(fits) || fits < 0)
    stop("`fits` must be a whole number, 0 or more.", call. = FALSE)
  Z <- factor_matrix(data)
  fac <- colnames(Z)
  k <- length(fac)
  nobs <- nrow(Z)

  split <- training_split(nobs, trfrac, k)
  check_flag(diagprior, "diagprior")

  if (family == "t") {
    nu <- check_nu_grid(nu)
    burnin <- check_sweeps(burnin, "burnin", 0L)
    draws <- check_sweeps(draws, "draws", nse_lags + 1L)
    check_sweep_total(burnin, draws, "draws")
    checkpoint <- check_checkpoint(checkpoint)
  } else {
    streamed <- is.null(models) && k > scan_whole_max
    given <- c(nu = !missing(nu) && !identical(nu, Inf), burnin = !missing(burnin),
               draws = !missing(draws) && fits == 0,
               checkpoint = !is.null(checkpoint) && !streamed)
    check_unused_gaussian(names(given)[given], "compare_models()",
                          c(draws = if (fits == 0) "`draws` sets the draws of the top fits (`fits` > 0)",
                            checkpoint = paste0("`checkpoint` also serves streamed scans (all ",
                                                "splits of more than ", scan_whole_max,
                                                " factors)")))
    if (fits > 0) draws <- check_sweeps(draws, "draws", 2L)
    nu <- Inf
    checkpoint <- if (streamed) check_checkpoint(checkpoint)
  }
  nsim <- draws

  check_units(Z)
  check_scale(Z)
  if (is.null(models) && k > scan_whole_max) {
    if (family == "t")
      stop(sprintf(paste0("All splits of %d factors are %.0f models, each simulated under ",
                          "`family = \"t\"`: scan at most %d factors whole, or give the models ",
                          "in `models` (for example the best Gaussian ones)."),
                   k, 2^k - 1, scan_whole_max), call. = FALSE)
    check_x_variation(Z, split$ntr, seq_len(k),
                      advice = "Drop it from `data`, or give `models` that keep it a w factor.")
    prior <- check_model_prior(model_prior, k)
    cmp <- streamed_comparison(Z, trfrac, diagprior, top, prior$log_size,
                               extra = list(model_prior = prior$name, call = call, data = data,
                                            data_md5 = data_fingerprint(Z)),
                               checkpoint = checkpoint)
    if (fits > 0) attr(cmp, "fits") <- top_fits(cmp, data, fits, draws = draws, burnin = burnin)
    return(cmp)
  }
  if (is.null(models)) check_all_splits(k)
  if (is.null(models) && family == "gaussian") {
    check_x_variation(Z, split$ntr, seq_len(k),
                      advice = "Drop it from `data`, or give `models` that keep it a w factor.")
    cmp <- whole_comparison(Z, trfrac, diagprior, model_prior, split, call, data)
    if (fits > 0) attr(cmp, "fits") <- top_fits(cmp, data, fits, draws = draws, burnin = burnin)
    return(cmp)
  }
  xnames <- if (is.null(models)) all_x_sets(fac) else model_x_sets(models, fac)
  xsets <- position_sets(xnames, fac)
  check_x_variation(Z, split$ntr, if (is.null(models)) seq_len(k) else unique(unlist(xsets)),
                    advice = if (is.null(models))
                      "Drop it from `data`, or give `models` that keep it a w factor."
                    else "Give `models` that keep it a w factor, or drop it from `data`.")
  if (family == "t")
    check_draw_store(lengths(xsets), k - lengths(xsets), nsim, 1L, "t", arg = "draws")
  prior <- check_model_prior(model_prior, k, lengths(xsets))

  scan <- tryCatch(
    scan_models(Z, xsets, nu, trfrac, diagprior, burnin, nsim, checkpoint,
                allsplits = is.null(models)),
    error = function(e) stop_with_data_hint(e, Z, split$ntr))
  if (!identical(scan$ntr, split$ntr) || !identical(scan$nest, split$nest))
    stop(sprintf("Internal error: the models used %s training rows and %s estimation rows, expected %d and %d.",
                 paste(scan$ntr, collapse = "/"), paste(scan$nest, collapse = "/"),
                 split$ntr, split$nest), call. = FALSE)

  tasks <- scan$tasks
  tab <- data.frame(kx = lengths(xsets)[tasks$model])
  tab$x <- xnames[tasks$model]
  tab$w <- complement_sets(tab$x, fac)
  tab$kw <- k - tab$kx
  if (family == "t") tab$nu <- tasks$nu
  tab$logmarg <- tasks$logmarg
  if (family == "t") tab$margnse <- tasks$margnse
  tab$logprior <- prior$log_model[tasks$model]

  settings <- list(factors = fac, family = family, trfrac = trfrac, nobs = nobs,
                   ntr = split$ntr, nest = split$nest, diagprior = diagprior,
                   model_prior = prior$name, call = call, data = data,
                   data_md5 = data_fingerprint(Z), scan = if (is.null(models)) "whole" else "list")
  if (family == "t") settings <- c(settings, list(nu = nu, burnin = burnin, draws = draws))
  cmp <- new_vorlan_comparison(tab, settings)
  if (fits > 0) attr(cmp, "fits") <- top_fits(cmp, data, fits, draws = draws, burnin = burnin)
  cmp
}

# The comparison of all 2^k - 1 splits of the columns of Z, one row per
# split: the values in mask order from the compiled walk, the probabilities
# over them in that order, the rows ranked by decreasing log marginal
# likelihood (ties in mask order) and the x and w names formed from the
# ranked masks, as new_vorlan_comparison() ranks a table of all splits.
whole_comparison <- function(Z, trfrac, diagprior, model_prior, split, call, data) {
  k <- ncol(Z)
  kx <- split_sizes(k)
  prior <- check_model_prior(model_prior, k, kx)
  g <- tryCatch(gaussian_scan(Z, NULL, trfrac, diagprior = diagprior, walk = TRUE),
                error = function(e) stop_with_data_hint(e, Z, split$ntr))
  if (!identical(g$ntr, split$ntr) || !identical(g$nest, split$nest))
    stop(sprintf("Internal error: the models used %s training rows and %s estimation rows, expected %d and %d.",
                 g$ntr, g$nest, split$ntr, split$nest), call. = FALSE)
  settings <- list(factors = colnames(Z), family = "gaussian", trfrac = trfrac,
                   nobs = nrow(Z), ntr = split$ntr, nest = split$nest, diagprior = diagprior,
                   model_prior = prior$name, call = call, data = data,
                   data_md5 = data_fingerprint(Z), scan = "whole")
  new_vorlan_comparison(ranked_splits(g$logmarg, prior$log_model, kx, colnames(Z)), settings)
}

# The table of all splits of the factors fac from their values in mask order
# (logmarg, log prior log_model, kx x factors): the probabilities formed in
# mask order, the rows ranked by decreasing logmarg (ties in mask order).
ranked_splits <- function(logmarg, log_model, kx, fac) {
  prob <- model_probs(logmarg + log_model)
  o <- order(logmarg, decreasing = TRUE, na.last = TRUE)
  sets <- split_names(o, fac)
  kxo <- kx[o]
  columns_frame(list(x = sets$x, w = sets$w, kx = kxo, kw = length(fac) - kxo,
                     logmarg = logmarg[o], logprior = log_model[o], prob = prob[o]), length(o))
}

# A data frame of n rows from a list of columns of n elements, without the
# checks and copies of data.frame() (tables of a million rows).
columns_frame <- function(cols, n) {
  attr(cols, "row.names") <- .set_row_names(n)
  class(cols) <- "data.frame"
  cols
}

# The numbers of x factors of the splits of k factors in mask order (masks 1
# to 2^k - 1): mask 2^(j-1) holds one, the masks above it one more than the
# masks below it.
split_sizes <- function(k) {
  n <- integer(0)
  for (j in seq_len(k)) n <- c(n, 1L, n + 1L)
  n
}

# A comparison from its table (x, w, kx, kw, [nu], logmarg, [margnse],
# [logprior]) and settings: the rows ranked, the probabilities added. A
# table that brings its probabilities (a streamed scan's kept rows, with
# their probabilities over all models; all splits ranked by
# whole_comparison()) brings its rows ranked.
new_vorlan_comparison <- function(tab, settings) {
  ranked <- !is.null(tab$prob)
  cols <- c("x", "w", "kx", "kw", if (!is.null(tab$nu)) "nu", "logmarg",
            if (!is.null(tab$margnse)) "margnse", if (!is.null(tab$logprior)) "logprior",
            if (ranked) "prob")
  if (!identical(names(tab), cols)) tab <- tab[, cols, drop = FALSE]
  if (!ranked) {
    tab$prob <- model_probs(tab$logmarg + if (is.null(tab$logprior)) 0 else tab$logprior)
    tab <- tab[order(tab$logmarg, decreasing = TRUE, na.last = TRUE), , drop = FALSE]
  }
  n <- nrow(tab)
  attr(tab, "row.names") <- .set_row_names(n)
  settings$scan_rows <- n
  for (nm in names(settings)) attr(tab, nm) <- settings[[nm]]
  class(tab) <- c("vorlan_comparison", "data.frame")
  validate_vorlan_comparison(tab)
}

validate_vorlan_comparison <- function(x) {
  need <- c("x", "w", "kx", "kw", "logmarg", "prob")
  miss <- setdiff(need, names(x))
  if (length(miss))
    stop(sprintf("A comparison needs the columns %s.", paste(miss, collapse = ", ")),
         call. = FALSE)
  fac <- attr(x, "factors")
  # the columns named exactly (as checked above), without `$`'s method
  xs <- .subset2(x, "x")
  ws <- .subset2(x, "w")
  sets <- if (is.list(xs) && is.list(ws))
    split_check(xs, ws, if (is.null(fac)) character(0) else fac)
  if (is.null(sets) || !sets$names)
    stop("The x and w columns of a comparison must be lists of factor names.", call. = FALSE)
  if (!identical(lengths(xs), as.integer(.subset2(x, "kx"))) ||
      !identical(lengths(ws), as.integer(.subset2(x, "kw"))))
    stop("The kx and kw columns of a comparison must count its x and w factors.", call. = FALSE)
  if (!is.null(fac) && nrow(x) && !sets$splits)
    stop("Every model of a comparison must split all of its factors into x and w.", call. = FALSE)
  p <- .subset2(x, "prob")
  if (anyNA(p)) p <- p[!is.na(p)]
  if (identical(attr(x, "scan", exact = TRUE), "streamed")) {
    # the kept models of a streamed scan: probabilities over all models
    if (any(p < 0) || sum(p) > 1 + 1e-8)
      stop("The probabilities of the kept models of a streamed comparison must sum to at most 1.",
           call. = FALSE)
    px <- attr(x, "prob_x")
    ps <- attr(x, "prob_size")
    if (!is.numeric(attr(x, "nmodels")) || attr(x, "nmodels") < nrow(x) ||
        !identical(names(px), fac) || any(px < 0 | px > 1 + 1e-8) ||
        length(ps) != length(fac) || any(ps < 0) || abs(sum(ps) - 1) > 1e-8)
      stop(paste0("A streamed comparison needs the number of its models and the posterior ",
                  "probabilities of its factors and of its model sizes."), call. = FALSE)
  } else if (length(p) && (any(p < 0) || abs(sum(p) - 1) > 1e-8)) {
    stop("The probabilities of a comparison must sum to 1.", call. = FALSE)
  }
  x
}

# Posterior model probabilities under equal prior odds, computed from the log
# marginal likelihoods without overflow: exp(l - max l) / sum. Missing values
# stay missing and get no probability.
model_probs <- function(l) {
  # no missing values (a search's million models): no copies of the subset
  if (length(l) && !anyNA(l)) {
    top <- max(l)
    if (!is.finite(top)) return(rep(NA_real_, length(l)))
    e <- exp(l - top)
    return(e / sum(e))
  }
  p <- rep(NA_real_, length(l))
  ok <- !is.na(l)
  if (!any(ok)) return(p)
  top <- max(l[ok])
  if (!is.finite(top)) return(p)
  e <- exp(l[ok] - top)
  p[ok] <- e / sum(e)
  p
}
