#' Re-select the factor models through time, out of sample
#'
#' Chooses the models again at a re-selection date every `every` months from
#' `start` on, each time with the rows up to that date only, and holds the
#' SDF portfolios formed at a date until the next one: an out-of-sample
#' record of factor selection as it would have run in real time. At each date
#' the models are selected over all splits of the factors, by the exhaustive
#' scan of [evaluate_models()] where it is affordable and by the
#' Metropolis-Hastings chains of [search_models()] beyond; the model
#' average's posterior-mean SDF loadings and those of the top model are
#' formed from that date's selection, as are those of benchmark models named
#' in `benchmarks`.
#'
#' **The data of a date.** The training sample is the first
#' `round(nrow(data) * trfrac)` rows, the same at every date (so a date's
#' prior is built from the same rows whatever the date); the estimation rows
#' of date t are the rows after it up to t, an expanding window. The
#' selection of date t is therefore [compare_models()] (or [search_models()])
#' on the rows `1..t` with `trfrac = ntr / t`, exactly as
#' [evaluate_models()] compares its models at t. Nothing later than t enters
#' a result dated t: the loadings and factor probabilities of t use the rows
#' up to t; the return of month s > t uses the loadings of the last
#' re-selection date before s and the returns of month s; the predictive
#' density of month s uses the rows up to s - 1 and scores row s.
#'
#' **Scan or search.** `select = "auto"` scans all `2^k - 1` splits when
#' there are at most `steps * chains` of them (and at most 20 factors), and
#' searches otherwise. A scanned date has exact posterior probabilities; its
#' averaged loadings are the probability-weighted mean of every model's
#' posterior-mean loadings (zero on a model's w factors), as in
#' [evaluate_models()]. A searched date runs `chains` chains of `steps` steps;
#' its factor probabilities are the chains' visit frequencies after
#' `burnin`, with their Monte Carlo standard errors (MCSE); its averaged
#' loadings are the mean of the posterior-mean loadings `E[b | M, data]` of
#' the models `M` at `draws` evenly spaced kept steps (at most), an estimate
#' of `E[b | data]` whose MCSE (batch means of the chains, pooled) comes with
#' it. (Renormalised over the visited models, the probabilities of a search
#' of many factors do not estimate the posterior: the visited models hold a
#' tiny share of its mass.) The top model of a searched date is the visited
#' model of highest posterior probability.
#'
#' **Portfolios.** The SDF portfolio of a set of loadings b holds the factors
#' with weights `b / sum(abs(b))`, formed at a re-selection date and held
#' unchanged for the months up to the next one; its return in month s is
#' that of those weights over the factors of month s. The portfolios are
#' `"average"` (the model average), `"top"` (the top model) and one per
#' benchmark: the model whose x factors the benchmark names (the other
#' factors its w factors), estimated at each date on the same rows.
#'
#' **Predictive densities.** The log predictive density of month s is that
#' of the model average chosen at the last re-selection date t < s, with its
#' model probabilities brought up to month s - 1 by Bayes' rule:
#' \deqn{\log p(y_s \mid y_{1..s-1}) = \log \sum_M p(M \mid y_{1..s-1})\, p(y_s \mid M, y_{1..s-1}).}{log p(y_s | y_1..s-1) = log sum_M p(M | y_1..s-1) p(y_s | M, y_1..s-1).}
#' A scanned date sums over all models (as [evaluate_models()] does). A
#' searched date sums over the drawn models, each weighted by its number of
#' draws times `exp(logmarg_M(s - 1) - logmarg_M(t))`, the importance weight
#' that takes the draws of `p(M | y_1..t)` to `p(M | y_1..s-1)`. The top
#' model's and each benchmark's densities are those of the model alone.
#' Their sums over the months are cumulative log predictive scores.
#'
#' **Student-t models.** With `family = "t"` every date runs the Student-t
#' search of [search_models()] (`family = "t"`, with `nu`, `nu_prior` and
#' `moves` as there) on the rows up to it; `select` must then be `"auto"` or
#' `"search"` (a Student-t scan would simulate every model at every date).
#' The factor probabilities and the model size come with their MCSE from the
#' chains' visits, as on a Gaussian searched date. The chains update the
#' parameters of their current split, `tau` and `nu` after every `moves` split
#' moves; the parameters drawn at the updates that end a kept step (at most
#' `draws` of them, evenly spaced over every chain) are recorded, without
#' changing the chains' draws. Their SDF loadings `b = Sigma_x^-1 lam` (with
#' `Sigma_x = nu / (nu - 2) Omx`, zero on the w factors of the draw's split)
#' are averaged into the model average's loadings, an estimate of
#' `E[b | data]` with a batch-means MCSE over the chains, where a Gaussian
#' date averages each drawn model's exact `E[b | M, data]`. The top model (the
#' most visited) and each benchmark are estimated by the same chain held at
#' their split: `draws` updates of the parameters, `tau` and `nu`, after a
#' quarter as many (at least 10), from all `tau` equal to 1 and the search's
#' most visited `nu`; their loadings are the mean of b over those draws. (A
#' chain held at a split costs about one update a step, a pass over the
#' estimation rows: about 2 ms at 70 factors and 385 rows.) The predictive
#' density of month s is that of the posterior of the last re-selection date
#' t, held with the portfolios: the mean over the recorded draws of (split,
#' parameters, `nu`) of date t of the multivariate t density of row s. It
#' uses nothing after t, but not the months `t + 1..s - 1` either, where a
#' Gaussian date brings its models up to month `s - 1`: the importance weights
#' that would take the draws of date t to the posterior of `s - 1` fall on
#' one draw within a few months of many factors (each month's likelihood of K
#' factors separates the draws). For month `t + 1` the two agree.
#' `reselections` also holds `nu`, its posterior mean at the date.
#'
#' **Random streams and parallel runs.** Every re-selection date runs on its
#' own L'Ecuyer-CMRG substream of one seed made from a single draw of the
#' session's generator (its chains on substreams of a seed drawn from the
#' date's stream), and the dates run through \pkg{future.apply} under the
#' [future::plan()] in force, one date a future, so [set.seed()] reproduces
#' the result under any plan. Scanned dates draw no random numbers. Progress
#' is reported by date through \pkg{progressr}.
#'
#' **Interrupts and checkpoints.** The dates run a batch at a time, one date
#' per worker of the plan. Ctrl-C stops the run and returns the finished
#' leading dates (under the sequential plan all but the running one) and
#' their months with a warning. With `checkpoint`, a folder, each finished
#' date is written there (by the worker that ran it) and a call with the same
#' arguments and folder resumes from it, on the substreams of the first run,
#' so the resumed result is the uninterrupted one.
#'
#' @param data A data frame (or matrix) of factor returns as for
#'   [compare_models()]; a Date column (or dates as row names), strictly
#'   increasing, gives the dates of the rows.
#' @param start The first re-selection date: a `Date` (the first row on or
#'   after it) or a row number, as for [evaluate_models()]; `NULL` (the
#'   default): the first row with `10 * k` estimation rows (k factors).
#' @param every Rows (months, for monthly data) from one re-selection date
#'   to the next: a whole number, at least 1.
#' @param benchmarks `NULL` (none), a character vector of the x factors of
#'   one benchmark model, or a list of them; the names of the list name the
#'   benchmarks (unnamed ones are named by their factors).
#' @param select `"auto"` (the default), `"scan"` (all splits, at most 20
#'   factors) or `"search"`: how each date selects; see Details.
#' @param steps,chains,burnin Steps of each chain, the number of chains and
#'   the first steps of each chain left out of the estimates (`NULL`: a tenth
#'   of `steps`), as for [search_models()]. `steps * chains` also decides
#'   `select = "auto"`.
#' @param draws The largest number of kept steps of a search whose models
#'   give the averaged loadings and predictive densities (evenly spaced over
#'   the kept steps of every chain): a whole number, at least 1.
#' @param trfrac,model_prior,diagprior As for [evaluate_models()]; `trfrac`
#'   fixes the training rows of every date.
#' @param family `"gaussian"` (the default) or `"t"` (Student-t models, see
#'   Details).
#' @param nu,nu_prior,moves For `family = "t"`: the degrees of freedom (a
#'   number greater than 2 or a grid, no `Inf`), their prior weights and the
#'   split moves between two updates of the latent precisions, as for
#'   [search_models()] (`moves = NULL`: its default at each date's rows).
#' @param checkpoint `NULL` (the default), or the path of a folder (created
#'   when missing) that keeps the finished dates and from which an
#'   interrupted run resumes.
#' @return An object of class `"vorlan_reselection"`, a list with
#'   \describe{
#'     \item{reselections}{a data frame, one row per re-selection date:
#'       `date`, `row`, `method` (`"scan"` or `"search"`), `months` (held
#'       until the next date), `nmodels` (models scanned, or visited by the
#'       search), `draws` (kept steps averaged; `NA` for a scan), `top` (the
#'       top model, "x | w"), `top_kx`, `size` and `size_mcse` (posterior
#'       mean number of x factors and its MCSE, `NA` for a scan),
#'       `acceptance` and `max_rhat` of the chains (`NA` for a scan);}
#'     \item{xprob, xprob_mcse}{dates x factors: the posterior probability
#'       that each factor is an x factor and its MCSE (`NA` where exact);}
#'     \item{loadings}{dates x factors x portfolios: the SDF loadings b of
#'       each portfolio at each date (zero on w factors);}
#'     \item{loadings_mcse}{dates x factors: the MCSE of the averaged
#'       loadings (`NA` where exact);}
#'     \item{top_models}{one data frame per date: its five most probable
#'       models (`model`, `x`, `kx`, `logmarg`, `freq`, `mcse`, `prob`; for
#'       a search `prob` is renormalised over the visited models);}
#'     \item{months}{a data frame, one row per out-of-sample month: `date`,
#'       `row` and `reselection` (the row of `reselections` whose portfolios
#'       it holds);}
#'     \item{returns, lpd}{months x portfolios: the returns of the SDF
#'       portfolios and the one-month log predictive densities;}
#'     \item{benchmarks}{the x factors of each benchmark, named;}
#'     \item{settings}{the arguments, the training split, the seed of the
#'       substreams and whether the run was interrupted.}
#'   }
#'   See [summary.vorlan_reselection()] for the out-of-sample Sharpe ratios
#'   and their tests, plots and tables.
#' @seealso [evaluate_models()] for a fixed list of models through time,
#'   [search_models()], [compare_models()].
#' @examples
#' # four factors, all 15 splits scanned every five years from 1990 on
#' re <- reselect_models(factors[, c("date", "MKT", "SMB", "HML", "MOM")],
#'                       start = as.Date("1990-01-01"), every = 60,
#'                       benchmarks = list(CAPM = "MKT", FF3 = c("MKT", "SMB", "HML")))
#' re
#' summary(re)
#' plot(re)
#' plot(re, type = "factors")
#'
#' # the six factors searched (two short chains a date) every ten years
#' set.seed(1)
#' rs <- reselect_models(factors, start = as.Date("1990-01-01"), every = 120,
#'                       select = "search", steps = 2000, chains = 2,
#'                       benchmarks = list(CAPM = "MKT"))
#' head(as.data.frame(rs))
#'
#' # Student-t models (nu = 5), one short search a decade
#' set.seed(2)
#' rt <- reselect_models(factors[, c("date", "MKT", "SMB", "HML", "MOM")],
#'                       start = as.Date("1990-01-01"), every = 120, family = "t",
#'                       steps = 2000, chains = 2, draws = 200,
#'                       benchmarks = list(CAPM = "MKT"))
#' rt$reselections
#' @export
reselect_models <- function(data, start = NULL, every = 12, benchmarks = NULL,
                            select = c("auto", "scan", "search"), steps = 10000, chains = 2,
                            burnin = NULL, draws = 1000, trfrac = 0.1, model_prior = "equal",
                            diagprior = FALSE, family = c("gaussian", "t"), nu = 5,
                            nu_prior = NULL, moves = NULL, checkpoint = NULL) {
  family <- check_choice(family, c("gaussian", "t"), "family")
  grid <- NULL
  if (family == "gaussian") {
    given <- c(nu = !missing(nu), nu_prior = !is.null(nu_prior), moves = !is.null(moves))
    if (any(given))
      stop(sprintf(paste0("%s %s for the Student-t re-selection: set family = \"t\", or ",
                          "drop %s."),
                   paste0("`", names(given)[given], "`", collapse = ", "),
                   if (sum(given) > 1L) "are" else "is",
                   if (sum(given) > 1L) "them" else "it"), call. = FALSE)
  } else {
    if (is.numeric(nu) && any(is.infinite(nu)))
      stop(paste0("`nu` = Inf (the Gaussian model) cannot sit in the grid of the Student-t ",
                  "search of a date: re-select the Gaussian model with ",
                  "`family = \"gaussian\"`."), call. = FALSE)
    grid <- check_search_nu(nu, nu_prior)
    if (!is.null(moves)) moves <- check_sweeps(moves, "moves", 1L)
  }
  select <- check_choice(select, c("auto", "scan", "search"), "select")
  if (family == "t" && select == "scan")
    stop(paste0("`select = \"scan\"` is Gaussian only: a Student-t scan would simulate every ",
                "model at every date. Use `select = \"search\"` (or \"auto\"), the ",
                "Student-t search of each date."), call. = FALSE)
  zd <- undated_factors(data)
  Z <- zd$Z
  dates <- zd$dates
  fac <- colnames(Z)
  k <- length(fac)
  nobs <- nrow(Z)
  ntr <- training_split(nobs, trfrac, k)$ntr
  check_flag(diagprior, "diagprior")
  mp <- check_model_prior(model_prior, k)
  from <- evaluation_start(start, dates, ntr, k, nobs)
  every <- check_every(every)
  steps <- check_sweeps(steps, "steps", 1L)
  if (!is_count(chains) || chains < 1 || chains > 1000)
    stop("`chains` must be a single whole number from 1 to 1000.", call. = FALSE)
  chains <- as.integer(chains)
  burnin <- if (is.null(burnin)) steps %/% 10L else check_sweeps(burnin, "burnin", 0L)
  if (burnin >= steps)
    stop(sprintf("`burnin` (%d) must be smaller than `steps` (%d).", burnin, steps),
         call. = FALSE)
  draws <- check_sweeps(draws, "draws", 1L)
  method <- if (family == "t") reselection_method("search", k, steps, chains)
            else reselection_method(select, k, steps, chains)
  if (method == "search") check_search_store(steps, chains)
  if (family == "t") check_student_updates(steps, burnin, moves, k, nobs - ntr, grid)
  bench <- check_benchmarks(benchmarks, fac)
  checkpoint <- check_checkpoint(checkpoint)
  check_units(Z)
  check_scale(Z)
  check_x_variation(Z, ntr, seq_len(k),
                    advice = "Drop it from `data`: every factor is an x factor of some model.")
  check_window_variation(Z, ntr, 0L, from, as.list(seq_len(k)), dates)
  hint <- collinearity_hint(Z[seq_len(from), , drop = FALSE], ntr)
  if (nzchar(hint)) stop(trimws(hint), call. = FALSE)

  rows <- seq.int(from, nobs, by = every)
  ends <- c(rows[-1L], nobs)
  settings <- list(factors = fac, trfrac = trfrac, nobs = nobs, ntr = ntr, start = from,
                   every = every, rows = rows, method = method, steps = steps, chains = chains,
                   burnin = burnin, draws = draws, model_prior = mp$name, diagprior = diagprior,
                   family = family, periodicity = periodicity(dates),
                   data_md5 = data_fingerprint(Z))
  if (family == "t")
    settings[c("nu", "nu_prior", "moves")] <- list(grid$nu, grid$prior, moves)
  run <- run_reselections(Z, rows, ends, settings, mp$log_size, bench, checkpoint)
  settings$seed <- run$seed
  nd <- length(run$parts)
  settings$interrupted <- nd < length(rows)
  if (!nd)
    stop("The re-selection was interrupted before the first date was finished.", call. = FALSE)
  out <- new_vorlan_reselection(run$parts, rows[seq_len(nd)], ends[seq_len(nd)], dates, bench,
                                settings)
  if (settings$interrupted) reselection_warning(dates, rows, nd, !is.null(checkpoint))
  out
}

# The largest number of factors whose splits a date scans whole.
reselect_scan_max <- 20L

# Models kept per scanned date in its table of top models.
reselect_top <- 5L

# "scan" or "search" for k factors.
reselection_method <- function(select, k, steps, chains) {
  if (select == "scan" && k > reselect_scan_max)
    stop(sprintf(paste0("`select = \"scan\"` scans all %.0f splits of the %d factors at every ",
                        "date, but at most %d factors are scanned whole: use ",
                        "`select = \"search\"` (or \"auto\")."), 2^k - 1, k, reselect_scan_max),
         call. = FALSE)
  if (select == "search" && k > search_max_k)
    stop(sprintf(paste0("`data` has %d factors; the search holds at most %d: choose a ",
                        "subset of the factors."), k, search_max_k), call. = FALSE)
  if (select != "auto") return(select)
  if (k <= reselect_scan_max && 2^k - 1 <= as.double(steps) * chains) "scan" else "search"
}

check_every <- function(every) {
  if (!is_count(every) || every < 1 || every > .Machine$integer.max)
    stop(paste0("`every` must be a whole number of rows (months, for monthly data) from one ",
                "re-selection date to the next, at least 1."), call. = FALSE)
  as.integer(every)
}

# The benchmark models as a named list of x sets (names of the columns).
check_benchmarks <- function(benchmarks, fac) {
  if (is.null(benchmarks)) return(list())
  if (is.character(benchmarks)) benchmarks <- list(benchmarks)
  if (!is.list(benchmarks) || !length(benchmarks))
    stop(paste0("`benchmarks` must be NULL, the x factors of one model (a character vector) ",
                "or a list of them, for example list(CAPM = \"MKT\")."), call. = FALSE)
  nm <- names(benchmarks)
  if (is.null(nm)) nm <- rep("", length(benchmarks))
  out <- lapply(seq_along(benchmarks), function(i)
    check_x_set(benchmarks[[i]], fac,
                sprintf("`benchmarks[[%d]]`%s", i,
                        if (nzchar(nm[i])) sprintf(" (%s)", nm[i]) else "")))
  nm[!nzchar(nm)] <- vapply(out[!nzchar(nm)], paste, "", collapse = " ")
  if (anyDuplicated(nm) || any(nm %in% c("average", "top")))
    stop(paste0("The names of `benchmarks` must be unique and neither \"average\" nor \"top\" ",
                "(the model average's and the top model's portfolios): rename them."),
         call. = FALSE)
  stats::setNames(out, nm)
}

# ---- the dates: through future.apply, with substreams and a checkpoint

date_file <- function(dir, j) file.path(dir, sprintf("date-%05d.rds", j))

# What fixes the results of the dates, besides the seed.
reselection_fingerprint <- function(Z, settings, log_size, bench) {
  list(data = md5_of(Z), reselection = md5_of(c(
    settings[c("trfrac", "ntr", "rows", "method", "steps", "chains", "burnin", "draws",
               "diagprior")], list(log_size = as.numeric(log_size), benchmarks = bench),
    if (identical(settings$family, "t")) settings[c("family", "nu", "nu_prior", "moves")])),
    version = as.character(utils::packageVersion("vorlan")))
}

# Runs the dates not yet in the checkpoint, a batch of one date per worker at
# a time. Returns the finished leading dates (a prefix of the dates) and the
# seed of the substreams.
run_reselections <- function(Z, rows, ends, settings, log_size, bench, checkpoint) {
  n <- length(rows)
  search <- settings$method == "search"
  seed <- if (search) lecuyer_seed() else integer(0)
  ck <- NULL
  done <- list()
  if (!is.null(checkpoint)) {
    ck <- checkpoint_open(checkpoint, reselection_fingerprint(Z, settings, log_size, bench), seed)
    if (!is.null(ck)) {
      seed <- ck$seed
      done <- checkpoint_read(ck, seq_len(n), "date", date_file, function(r, j)
        if (identical(r$task, j) && identical(r$row, rows[j]) && is.list(r$result)) r$result)
      if (length(done))
        message(sprintf("Resuming from the checkpoint in %s: %d of %d dates done, %d to run.",
                        checkpoint, length(done), n, n - length(done)))
    }
  }
  todo <- setdiff(seq_len(n), as.integer(names(done)))
  seeds <- if (search) substreams(seed, n)
  new <- list()
  if (length(todo)) {
    run <- with_session_seed({
      p <- progressr::progressor(steps = length(todo))
      one <- reselection_task(Z, rows, ends, todo, settings, log_size, bench, ck, p)
      finished_batches(length(todo), worker_count(), one, seeds = seeds[todo])
    })
    new <- stats::setNames(run$parts, todo[seq_along(run$parts)])
    if (!is.null(ck))
      store_unstored_pieces(ck, new, function(j, r) save_date(ck, j, rows[j], r), "dates")
  }
  parts <- c(done, new)
  parts <- lapply(parts, function(r) r[names(r) != "stored"])
  have <- seq_len(n) %in% as.integer(names(parts))
  lead <- if (all(have)) n else which(!have)[1L] - 1L
  list(parts = unname(parts[as.character(seq_len(lead))]), seed = seed)
}

save_date <- function(ck, j, row, r)
  save_atomic(list(scan = ck$id, task = j, row = row, result = r), date_file(ck$dir, j))

# The task of the i-th date to run (date todo[i]); its closure carries the data.
reselection_task <- function(Z, rows, ends, todo, settings, log_size, bench, ck, p) {
  force(p)
  function(i) {
    j <- todo[i]
    r <- reselect_date(Z, rows[j], ends[j], settings, log_size, bench)
    if (!is.null(ck)) r$stored <- save_date(ck, j, rows[j], r)
    p(sprintf("re-selection date %d of %d (row %d)", j, length(rows), rows[j]))
    r
  }
}

# ---- one date

# The selection of the date at row t (the rows 1..t), its portfolios held
# over the months t + 1..e, and the predictive densities of those months.
reselect_date <- function(Z, t, e, settings, log_size, bench) {
  student <- identical(settings$family, "t")
  sel <- if (student) t_reselect_date(Z, t, e, settings, log_size)
         else if (settings$method == "scan") scan_date(Z, t, e, settings, log_size)
         else search_date(Z, t, e, settings, log_size)
  fac <- colnames(Z)
  # the top model and the benchmarks, estimated on the same rows
  xs <- c(list(sel$top_x), bench)
  own <- if (student) student_models_at(Z, t, e, xs, settings, sel$nuindex)
         else models_at(Z, t, e, xs, settings, log_size)
  b <- cbind(average = sel$b_average, own$b)
  colnames(b) <- c("average", "top", names(bench))
  rownames(b) <- fac
  months <- seq_len(e - t) + t
  w <- sweep(b, 2L, colSums(abs(b)), "/")
  ret <- Z[months, , drop = FALSE] %*% w
  lpd <- cbind(matrix(sel$lpd, ncol = 1L), t(own$lpd))
  colnames(lpd) <- colnames(ret) <- colnames(b)
  out <- c(sel[c("method", "xprob", "xprob_mcse", "b_mcse", "size", "size_mcse", "nmodels",
                 "draws", "acceptance", "max_rhat", "models")],
           list(row = t, top_x = sel$top_x, loadings = b, returns = ret, lpd = lpd))
  if (student) out$nu_mean <- sel$nu_mean
  out
}

# The engine's models xs (x sets, names) at the date t on the rows 1..t: their
# loadings (k x models); and the log marginal likelihoods and predictive
# densities of the months t + 1..e (models x months), or NULL when e = t.
models_at <- function(Z, t, e, xs, settings, log_size) {
  fac <- colnames(Z)
  xy <- check_xsets(lapply(xs, match, table = fac), length(fac))
  run <- function(last, to) {
    r <- evaluate_margvl(Z[seq_len(last), , drop = FALSE], xy$pos, xy$nx, 0L, settings$ntr, 0L,
                         t, to, log_size, 0L, t, as.integer(settings$diagprior))
    engine_failure(r, function(m) xs[[m]])
    r
  }
  now <- run(t, t)
  ahead <- if (e > t) run(e, e - 1L)
  list(b = now$b_last, logmarg = if (!is.null(ahead)) ahead$logmarg,
       lpd = if (!is.null(ahead)) ahead$lpd else matrix(0, length(xs), 0L))
}

# Stops with the model and the row the engine could not evaluate.
engine_failure <- function(r, x_of) {
  if (is.null(r$fail_status)) return(invisible(r))
  stop(sprintf("The model with x = {%s} could not be evaluated at row %d: %s.",
               paste(x_of(r$fail_model), collapse = ", "), r$fail_date,
               scan_failures[r$fail_status]), call. = FALSE)
}

# All splits at the date t: exact probabilities and averaged loadings, the
# model average's predictive densities of the months t + 1..e.
scan_date <- function(Z, t, e, settings, log_size) {
  fac <- colnames(Z)
  k <- length(fac)
  last <- max(e, t)
  r <- evaluate_margvl(Z[seq_len(last), , drop = FALSE], numeric(0), numeric(0), 1L,
                       settings$ntr, 0L, t, if (e > t) e - 1L else t, log_size, reselect_top, t,
                       as.integer(settings$diagprior))
  engine_failure(r, function(m) mask_factors(m, fac))
  masks <- r$top_model[, 1L]
  x <- lapply(masks, mask_factors, fac = fac)
  kx <- lengths(x)
  models <- data.frame(model = compact_label(x, lapply(x, function(s) setdiff(fac, s))), kx = kx,
                       logmarg = r$top_logmarg[, 1L], freq = NA_real_, mcse = NA_real_,
                       prob = exp(r$top_logmarg[, 1L] + log_size[kx] - r$lognorm[1L]))
  models$x <- x
  xprob <- r$xprob[, 1L]
  list(method = "scan", xprob = xprob, xprob_mcse = rep(NA_real_, k), b_average = r$b_avg[, 1L],
       b_mcse = rep(NA_real_, k), size = sum(xprob), size_mcse = NA_real_, nmodels = 2^k - 1,
       draws = NA_integer_, acceptance = NA_real_, max_rhat = NA_real_, models = models,
       top_x = x[[1L]], lpd = r$lpd_avg[seq_len(e - t)])
}

# The chains at the date t; the loadings and the predictive densities averaged
# over the models of the drawn steps.
search_date <- function(Z, t, e, settings, log_size) {
  fac <- colnames(Z)
  s <- search_up_to(Z, t, settings)
  burn <- settings$burnin
  kept <- lapply(s$trace, after_burnin, burn)
  thin <- max(1L, ceiling(sum(lengths(kept)) / settings$draws))
  drawn <- lapply(kept, function(tr) tr[seq_len(length(tr) %/% thin) * thin])
  u <- unique(unlist(drawn))
  count <- tabulate(match(unlist(drawn), u), length(u))
  d <- models_at(Z, t, e, search_x(s, u), settings, log_size)
  b_average <- drop(d$b %*% count) / sum(count)
  b_mcse <- vapply(seq_along(fac), function(j)
    chain_estimate(lapply(drawn, function(v) d$b[j, match(v, u)]))$mcse, 0)
  sm <- summary(s, n = reselect_top)
  models <- sm$models[c("model", "kx", "logmarg", "freq", "mcse", "prob")]
  models$x <- search_x(s, seq_len(nrow(models)))
  list(method = "search", xprob = s$factors$prob_x, xprob_mcse = s$factors$mcse,
       b_average = b_average, b_mcse = b_mcse, size = sum(s$factors$prob_x),
       size_mcse = chain_estimate(lapply(kept, function(tr) s$models$kx[tr]))$mcse,
       nmodels = nrow(s$models), draws = sum(count), acceptance = mean(s$chains$acceptance),
       max_rhat = sm$max_rhat, models = models, top_x = models$x[[1L]],
       lpd = if (e > t) drawn_lpd(log(count), d$logmarg, d$lpd) else numeric(0))
}

# The model average's log predictive density of each month from draws of
# p(M | rows 1..t) with log weights lw: at month s the draws are reweighted
# by exp(logmarg(s - 1) - logmarg(t)) (logmarg: models x dates t..e - 1).
drawn_lpd <- function(lw, logmarg, lpd) {
  a <- lw + (logmarg - logmarg[, 1L])
  col_log_sum_exp(a + lpd) - col_log_sum_exp(a)
}

col_log_sum_exp <- function(A) {
  top <- apply(A, 2L, max)
  top + log(colSums(exp(sweep(A, 2L, top))))
}

# The search of the rows 1..t, on the training rows of every date.
search_up_to <- function(Z, t, settings) {
  s <- date_search(Z[seq_len(t), , drop = FALSE], settings)
  if (!identical(s$settings$ntr, settings$ntr))
    stop(sprintf("Internal error: the search of row %d used %d training rows, expected %d.",
                 t, s$settings$ntr, settings$ntr), call. = FALSE)
  s
}

# search_models() on the rows of one date. A Ctrl-C that the search caught
# (it returns the finished steps with a warning) ends the re-selection as an
# interrupt: a date is never built from part of its steps. The warning on
# returns in percent was given once for all dates.
date_search <- function(Zt, settings) {
  stopped <- date_interrupted
  s <- tryCatch(withCallingHandlers(
    if (identical(settings$family, "t")) student_search_at(Zt, settings)
    else search_models(Zt, steps = settings$steps, chains = settings$chains,
                       burnin = settings$burnin, model_prior = settings$model_prior,
                       trfrac = settings$ntr / nrow(Zt), diagprior = settings$diagprior),
    warning = function(w) if (startsWith(conditionMessage(w), "The search was interrupted") ||
                              startsWith(conditionMessage(w), "The returns of "))
      invokeRestart("muffleWarning")),
    error = function(e) if (grepl("interrupted before any chain", conditionMessage(e),
                                  fixed = TRUE)) NULL else stop(e))
  if (is.null(s) || any(s$chains$interrupted | s$chains$steps < settings$steps)) stopped()
  s
}

# The Ctrl-C of a date's compiled chain seen as an interrupt of the run.
date_interrupted <- function() {
  signalCondition(structure(class = c("interrupt", "condition"),
                            list(message = "interrupted", call = NULL)))
  stop("The search of a re-selection date was interrupted.", call. = FALSE)
}

# ---- the result

new_vorlan_reselection <- function(parts, rows, ends, dates, bench, settings) {
  fac <- settings$factors
  port <- c("average", "top", names(bench))
  when <- function(i) if (inherits(dates, "Date")) dates[i] else i
  nd <- length(parts)
  field <- function(nm) vapply(parts, function(p) as.double(p[[nm]]), 0)
  by_date <- function(nm) {
    m <- do.call(rbind, lapply(parts, `[[`, nm))
    dimnames(m) <- list(NULL, fac)
    m
  }
  loadings <- array(NA_real_, c(nd, length(fac), length(port)), dimnames = list(NULL, fac, port))
  for (j in seq_len(nd)) loadings[j, , ] <- parts[[j]]$loadings
  top_x <- lapply(parts, `[[`, "top_x")
  resel <- data.frame(
    date = when(rows), row = rows, method = vapply(parts, `[[`, "", "method"),
    months = ends - rows, nmodels = field("nmodels"), draws = as.integer(field("draws")),
    top = compact_label(top_x, lapply(top_x, function(x) setdiff(fac, x))),
    top_kx = lengths(top_x), size = field("size"), size_mcse = field("size_mcse"),
    acceptance = field("acceptance"), max_rhat = field("max_rhat"))
  student <- identical(settings$family, "t")
  if (student) resel$nu <- field("nu_mean")
  mrow <- unlist(lapply(parts, function(p) p$row + seq_len(nrow(p$returns))))
  stack <- function(nm) {
    m <- do.call(rbind, lapply(parts, `[[`, nm))
    dimnames(m) <- list(NULL, port)
    m
  }
  out <- list(
    reselections = resel, xprob = by_date("xprob"), xprob_mcse = by_date("xprob_mcse"),
    loadings = loadings, loadings_mcse = by_date("b_mcse"),
    top_models = lapply(parts, `[[`, "models"),
    months = data.frame(date = when(mrow), row = mrow,
                        reselection = rep(seq_len(nd), ends - rows)),
    returns = stack("returns"), lpd = stack("lpd"), benchmarks = bench,
    settings = c(settings, list(end = rows[nd])))
  class(out) <- "vorlan_reselection"
  validate_vorlan_reselection(out)
}

validate_vorlan_reselection <- function(x) {
  bad <- function(msg) stop(sprintf("Not a valid vorlan_reselection: %s.", msg), call. = FALSE)
  nd <- nrow(x$reselections)
  k <- length(x$settings$factors)
  np <- 2L + length(x$benchmarks)
  if (!nd) bad("it has no re-selection dates")
  for (nm in c("xprob", "xprob_mcse", "loadings_mcse"))
    if (!identical(dim(x[[nm]]), c(nd, k))) bad(sprintf("`%s` must be dates x factors", nm))
  if (!identical(dim(x$loadings), c(nd, k, np))) bad("`loadings` must be dates x factors x portfolios")
  nm <- nrow(x$months)
  if (!identical(dim(x$returns), c(nm, np)) || !identical(dim(x$lpd), c(nm, np)))
    bad("`returns` and `lpd` must be months x portfolios")
  if (nm != sum(x$reselections$months) ||
      any(x$months$row <= x$reselections$row[x$months$reselection]))
    bad("every month must follow the re-selection date whose portfolios it holds")
  p <- x$xprob
  if (anyNA(p) || any(p < -1e-12 | p > 1 + 1e-12)) bad("the factor probabilities must lie in [0, 1]")
  if (anyNA(x$returns)) bad("the out-of-sample returns must not be missing")
  x
}

# The warning of an interrupted re-selection: the finished dates and how to
# run the rest.
reselection_warning <- function(dates, rows, nd, checkpointed) {
  at <- function(i) if (inherits(dates, "Date")) format(dates[i]) else sprintf("row %d", i)
  nxt <- if (inherits(dates, "Date")) sprintf("as.Date(\"%s\")", format(dates[rows[nd + 1L]]))
         else sprintf("%d", rows[nd + 1L])
  warning(sprintf(paste0("The re-selection was interrupted: the result holds the %d finished ",
                         "dates, %s to %s, and the months they hold. %s"), nd, at(rows[1L]),
                  at(rows[nd]),
                  if (checkpointed) "Call again with the same `checkpoint` to run the rest."
                  else sprintf(paste0("For the rest, call again with `start = %s`, or give a ",
                                      "`checkpoint` folder to resume a run."), nxt)),
          call. = FALSE)
}
