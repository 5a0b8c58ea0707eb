# The sampler over the model space: Metropolis-Hastings chains over the splits
# of the factors, on the exact Gaussian log marginal likelihoods.

# Thin entry point to the compiled chain (not exported).
search_chain <- function(Z, start, logprior, steps, trfrac, flatprior, diagprior)
  .Call(`_vorlan_search_chain`, Z, start, logprior, steps, trfrac, flatprior, diagprior)

# Thin entry point to the compiled sums of the indicator series (not exported).
search_sums <- function(trace, lengths, weight, words, kx, k)
  .Call(`_vorlan_search_sums`, trace, lengths, weight, words, kx, k)

# The largest number of factors the chain's masks hold.
search_max_k <- 128L

#' Search the space of factor models with Metropolis-Hastings chains
#'
#' For more factors than [compare_models()] can scan whole, `search_models()`
#' samples the splits of the factors into x and w factors from their posterior
#' probabilities by Metropolis-Hastings chains. Every model the chains visit
#' is evaluated exactly, by the closed-form Gaussian log marginal likelihood
#' of [compare_models()] and [margvl()], and kept. The result therefore holds
#' two estimates of every posterior quantity: the chains' visit frequencies
#' (after `burnin` steps), with Monte Carlo standard errors, and the
#' probabilities renormalised over the visited models, which are exact when
#' the chains have visited every model of appreciable probability.
#'
#' A step proposes, with probability 1/2, to move one factor drawn at random
#' from x to w or from w to x, and otherwise to swap a random x factor with a
#' random w factor. The proposal is symmetric, so a model is accepted with
#' probability `min(1, p(M' | data) / p(M | data))`; a model without x factors
#' or one that cannot be evaluated is rejected. Revisited models are looked up,
#' not recomputed.
#'
#' **Model prior.** `"equal"` gives every split the same prior odds, as
#' [compare_models()] does; it favours models of about k/2 x factors, of which
#' there are most. `"beta-binomial"` makes every number of x factors from 1 to
#' k equally likely a priori and the models of one size equally likely.
#'
#' **Diagnostics.** The Monte Carlo standard errors (MCSE) are batch-means
#' estimates from each chain (about the square root of its length batches;
#' fewer for a Student-t search, see below),
#' pooled over the chains; R-hat is the split-chain potential scale reduction
#' factor of each factor's x indicator (chains cut to the shortest). Values
#' above 1.01, or a trace of log marginal likelihoods (see
#' [plot.vorlan_search()]) that has not settled, ask for more `steps`.
#'
#' **Random streams and parallel runs.** Chain i runs on the i-th
#' L'Ecuyer-CMRG substream of one seed made from a single draw of the
#' session's generator, and starts from a split drawn on that substream
#' (every split with x factors equally likely). So [set.seed()] reproduces the
#' search, and the chains do not depend on the [future::plan()] under which
#' \pkg{future.apply} runs them. A chain runs in segments of 10000 steps,
#' each continuing from where the last stopped on the same stream (so the
#' path is that of one run), and reports each segment through
#' \pkg{progressr}.
#'
#' **Interrupts.** A chain checks for Ctrl-C every 4096 steps. The chains
#' advance in rounds of a few seconds, each round one future per chain that
#' continues from the chain's last split and generator state, so the length of
#' a round never changes a path. On Ctrl-C, `search_models()` returns every
#' step of the rounds that were finished, with a warning: run in the session
#' (the sequential plan) the interrupted chain also keeps the steps of its
#' last round up to the interrupt; under a parallel plan the round in flight
#' is lost and the plan's workers are replaced, so the next call starts at
#' once.
#'
#' **Memory.** Each step stores the row of its model (4 bytes), and each
#' visited model its split and score: 10^6 steps over 70 factors, nearly all
#' at new models, take a few hundred MB (about 360 bytes a step measured). A
#' search whose steps would not fit in the machine's memory is refused before
#' it starts, with the largest `steps` that fits.
#'
#' **Student-t models.** With `family = "t"` the factors are multivariate
#' Student-t with `nu` degrees of freedom, one value or a grid with prior
#' weights `nu_prior` (equal by default), under the prior of the Student-t
#' samplers ([vlsimt()]: the training prior with its scale times
#' `(nu - 2) / nu`). The chains then run on the joint posterior of the split,
#' the latent precisions `tau` of the estimation months (the scale mixture of
#' normals behind the Student-t model) and `nu`. Given `tau` every split has a
#' closed-form marginal likelihood, that of the Gaussian scan engine on the
#' `tau`-weighted estimation rows, so the split moves are those of the
#' Gaussian search, with the parameters integrated out. After every `moves`
#' split moves the chain draws the current split's parameters given `tau` (the
#' conjugate draws of [vlsimt()] on the weighted rows), then, with a grid,
#' `nu` given them with `tau` integrated out and Metropolis-Hastings moves of
#' `nu` to a neighbouring value together with the scale of the parameters'
#' covariance (which keep `nu / (nu - 2)` times it), then `tau` given them,
#' then `nu` from its conditional given the split and `tau`. The
#' visit frequencies of splits and of `nu` are their posterior probabilities
#' (there are no exact model scores to renormalise). An update of `tau` and
#' `nu` is a pass over the n x K estimation rows (and, with a grid of G values
#' of `nu`, G log determinants of K x K matrices), where a split move is a
#' few rank-one solves. The default `moves` is `K (n + G K) / 60` (at least
#' 10): at 70 factors and 413 rows about the number of split moves that cost
#' one update (measured: 610 with one `nu`, 700 to 850 with seven), so that the
#' updates take about half of a step's time and a step costs less than twice
#' a step of the Gaussian search; at a few factors, where steps are cheap,
#' fewer (59 at 6 factors, where an update costs about 270 moves). Fewer `moves` update `tau` and
#' `nu` more often for the same steps, at a higher cost a step: `nu` mixes
#' slowly on long series (see its R-hat). The MCSE of a Student-t search take
#' `floor(sqrt(steps / moves))` batches a chain, so that every batch spans
#' several updates of `tau`. `nu = Inf`
#' cannot sit in the grid (its latent precisions are all 1, so a chain could
#' never move between it and a finite `nu`): search the Gaussian model with
#' `family = "gaussian"`, and re-score the top splits of either search with
#' [confirm_student()].
#'
#' @param data A numeric matrix or data frame of factor returns, one column
#'   per factor, no missing values (a Date column gives the dates of the
#'   rows), as for [compare_models()].
#' @param steps Number of steps of each chain, a whole number up to
#'   `.Machine$integer.max`.
#' @param chains Number of chains, from 1 to 1000.
#' @param burnin Number of first steps of each chain left out of the visit
#'   frequencies and their diagnostics (the models they visit are kept);
#'   `NULL` (the default) for a tenth of `steps`.
#' @param model_prior `"equal"` (the default) or `"beta-binomial"`: the prior
#'   over models, see Details.
#' @param trfrac,diagprior Training fraction and diagonal prior scale, as in
#'   [compare_models()]; the training and the estimation samples must each
#'   have more rows than there are factors.
#' @param family `"gaussian"` (the default) or `"t"` (Student-t models, see
#'   Details).
#' @param nu For `family = "t"`: the degrees of freedom, a number greater than
#'   2 or a grid of such numbers (no `Inf`).
#' @param nu_prior For `family = "t"`: prior weights of the values of `nu`, one
#'   per value (normalised); `NULL` for equal weights.
#' @param moves For `family = "t"`: split moves between two updates of the
#'   latent precisions and `nu`; `NULL` for the default, about the number of
#'   moves that cost one update (see Details).
#' @return An object of class `"vorlan_search"`, a list with
#'   \describe{
#'     \item{models}{a data frame of the visited models, most probable first:
#'       `kx`, `kw`, `logmarg` (exact), `logprior` (the log prior weight of the
#'       model), `visits` and `freq` (visits after burn-in and their share),
#'       `prob` (the posterior probability renormalised over the visited
#'       models) and `key` (the split as hexadecimal digits);}
#'     \item{masks}{an integer matrix, one row per model: bit b of column c
#'       set when factor 24 (c - 1) + b + 1 is an x factor;}
#'     \item{trace}{a list with one integer vector per chain: the row of
#'       `models` after every step;}
#'     \item{factors}{a data frame: `factor`, `prob_x` (visit frequency of
#'       being an x factor), `mcse`, `rhat`, `prob_x_visited` (renormalised
#'       over the visited models);}
#'     \item{size}{a data frame: `kx`, `freq`, `mcse`, `prob` (renormalised),
#'       the posterior of the number of x factors;}
#'     \item{chains}{a data frame of the chains: steps done, acceptance rate,
#'       proposals that could not be evaluated, distinct models, whether the
#'       chain was interrupted;}
#'     \item{settings}{`factors`, `steps`, `burnin`, `chains`, `model_prior`,
#'       `trfrac`, `diagprior`, `nobs`, `ntr`, `nest`.}
#'   }
#'   A Student-t search has no exact scores: `models` has no `logmarg`, its
#'   `prob` is the visit frequency and its rows are ranked by visits;
#'   `factors` has no `prob_x_visited` and `size` no `prob`. It also holds
#'   `nu` (a data frame: `nu`, `prior`, `prob` the posterior visit frequency,
#'   `mcse`, `rhat`), `nu_trace` and `logml_trace` (per chain, the value of
#'   `nu` and the log marginal likelihood of the current split given `tau`,
#'   up to a term common to all splits, after every step), and `family`,
#'   `nu`, `nu_prior`, `moves` in `settings`; `chains` counts the `updates`
#'   of `tau`.
#'   See [summary.vorlan_search()], [plot.vorlan_search()],
#'   [as.data.frame.vorlan_search()], [top_fits()] and [confirm_student()].
#' @seealso [compare_models()] for the exhaustive scan, [factor_zoo].
#' @examples
#' set.seed(1)
#' s <- search_models(factors[, -1], steps = 2000, chains = 2)
#' s
#' summary(s)
#'
#' # 20 factors of the zoo, a beta-binomial prior on the number of x factors
#' set.seed(2)
#' zoo <- search_models(factor_zoo[, 2:21], steps = 5000, chains = 2,
#'                      model_prior = "beta-binomial", trfrac = 0.2)
#' head(as.data.frame(zoo), 3)
#'
#' # Student-t models with nu on a grid
#' set.seed(3)
#' st <- search_models(factors[, -1], steps = 20000, chains = 2, family = "t",
#'                     nu = c(4, 5, 8))
#' st$nu
#' @export
search_models <- function(data, steps = 10000, chains = 4, burnin = NULL,
                          model_prior = "equal", trfrac = 0.1, diagprior = FALSE,
                          family = c("gaussian", "t"), nu = 5, nu_prior = NULL, moves = NULL) {
  family <- check_choice(family, c("gaussian", "t"), "family")
  if (family == "gaussian") {
    given <- c(nu = !missing(nu), nu_prior = !is.null(nu_prior), moves = !is.null(moves))
    if (any(given))
      stop(sprintf(paste0("%s %s for the Student-t search: set family = \"t\", or drop %s."),
                   paste0("`", names(given)[given], "`", collapse = ", "),
                   if (sum(given) > 1L) "are" else "is",
                   if (sum(given) > 1L) "them" else "it"), call. = FALSE)
  }
  Z <- factor_matrix(data)
  fac <- colnames(Z)
  k <- length(fac)
  if (k > search_max_k)
    stop(sprintf(paste0("`data` has %d factors; the search holds at most %d: choose a ",
                        "subset of the factors."), k, search_max_k), call. = FALSE)
  steps <- check_sweeps(steps, "steps", 1L)
  if (!is_count(chains) || chains < 1 || chains > 1000)
    stop("`chains` must be a single whole number from 1 to 1000.", call. = FALSE)
  chains <- as.integer(chains)
  check_search_store(steps, chains)
  burnin <- if (is.null(burnin)) steps %/% 10L else check_sweeps(burnin, "burnin", 0L)
  if (burnin >= steps)
    stop(sprintf("`burnin` (%d) must be smaller than `steps` (%d).", burnin, steps),
         call. = FALSE)
  prior <- check_model_prior(model_prior, k)
  check_search_trfrac(nrow(Z), trfrac, k)
  split <- training_split(nrow(Z), trfrac, k)
  check_flag(diagprior, "diagprior")
  check_units(Z)
  check_scale(Z)
  check_x_variation(Z, split$ntr, seq_len(k),
                    advice = "Drop it from `data`: the search moves every factor into the x set.")
  # every model holds all factors: dependent factors make all of them singular
  hint <- collinearity_hint(Z, split$ntr)
  if (nzchar(hint)) stop(trimws(hint), call. = FALSE)

  settings <- list(factors = fac, steps = steps, burnin = burnin, chains = chains,
                   model_prior = prior$name, trfrac = trfrac, diagprior = diagprior,
                   nobs = nrow(Z), ntr = split$ntr, nest = split$nest)
  if (family == "t")
    return(search_student(Z, steps, chains, burnin, prior, trfrac, diagprior, split, nu,
                          nu_prior, moves, settings))
  runs <- run_search_chains(Z, steps, chains, prior$log_size, trfrac, diagprior, split$ntr)
  obj <- new_vorlan_search(runs, prior$log_size, settings)
  stopped <- obj$chains$interrupted | obj$chains$steps < steps
  if (any(stopped))
    warning(sprintf(paste0("The search was interrupted: %d of %d chains finished; the ",
                           "result holds the %d steps done."), sum(!stopped), chains,
                    sum(obj$chains$steps)), call. = FALSE)
  obj
}

# The smallest training fraction whose training sample has more rows than the
# k factors (round half away from zero), and an error naming it.
smallest_trfrac <- function(nobs, k) ceiling((k + 0.5) / nobs * 1000) / 1000

check_search_trfrac <- function(nobs, trfrac, k) {
  if (is_number(trfrac) && trfrac > 0 && trfrac < 1 && floor(nobs * trfrac + 0.5) <= k) {
    lo <- smallest_trfrac(nobs, k)
    stop(sprintf(paste0("The training sample has %d rows (%d rows times trfrac = %g) but ",
                        "needs more rows than the %d factors: set `trfrac` to at least %g%s."),
                 as.integer(floor(nobs * trfrac + 0.5)), nobs, trfrac, k, lo,
                 if (lo < 1 && floor(nobs * (1 - lo) + 0.5) <= k) " (and supply more rows)" else ""),
         call. = FALSE)
  }
  invisible(trfrac)
}

# Steps of one call of the compiled chain: a chain runs as consecutive calls,
# each from the state where the last one stopped, on the same stream, so its
# path is that of one call; between calls it reports its progress.
search_segment <- 10000L

# The chains advance in rounds: each round is one future per unfinished chain,
# run from the chain's last split and generator state, so a Ctrl-C under any
# plan loses at most the round in flight. Rounds last about this many seconds
# (their length never changes a path: it only decides what an interrupt loses).
search_round_seconds <- 2

# Runs the chains through future.apply, chain i on the i-th substream, round
# by round. Returns one run per chain: its segments, steps, acceptances and
# whether it was interrupted.
run_search_chains <- function(Z, steps, chains, logprior, trfrac, diagprior, ntr) {
  seeds <- substreams(lecuyer_seed(), chains)
  # the session's generator moves by the one draw of the seed only
  session <- get(".Random.seed", envir = globalenv())
  on.exit(assign(".Random.seed", session, envir = globalenv()))
  p <- progressr::progressor(steps = chains * ceiling(steps / search_segment))
  runs <- lapply(seq_len(chains), function(i)
    list(segments = list(), done = 0L, accepted = 0L, failed = 0L, interrupted = FALSE,
         start = NULL, seed = seeds[[i]]))
  per_round <- 1L
  stopped <- FALSE
  tryCatch(
    while (!stopped) {
      open <- which(vapply(runs, function(r) r$done < steps && !r$interrupted, TRUE))
      if (!length(open)) break
      t0 <- proc.time()[[3]]
      from <- lapply(runs, function(r) list(start = r$start, done = r$done))
      one <- search_round_task(Z, steps, per_round, logprior, trfrac, diagprior, ntr, from, p)
      out <- with_worker_reset(future.apply::future_lapply(
        open, one, future.seed = lapply(runs[open], `[[`, "seed"), future.packages = "vorlan",
        future.globals = FALSE))
      for (j in seq_along(open)) runs[[open[j]]] <- append_piece(runs[[open[j]]], out[[j]])
      # sequentially, a chain stopped by Ctrl-C ends the search
      stopped <- any(vapply(out, `[[`, FALSE, "interrupted"))
      per_round <- round_segments(per_round, proc.time()[[3]] - t0)
    },
    interrupt = function(e) NULL)
  lapply(runs, function(r) {
    r$interrupted <- r$interrupted || r$done < steps
    r
  })
}

# The task of one round: chain i from its last split (none yet: a random
# start) for at most `per_round` segments; the generator's state at the end
# goes back with the result. The closure carries its data (no search for
# globals in every round).
search_round_task <- function(Z, steps, per_round, logprior, trfrac, diagprior, ntr, from, p) {
  chains <- length(from)
  force(p)
  # in the session, a chain stopped by Ctrl-C skips the later chains' pieces
  flag <- new.env()
  flag$stopped <- FALSE
  function(i) {
    tick <- function(done)
      p(message = sprintf("chain %d of %d: %d of %d steps", i, chains, done, steps))
    r <- if (flag$stopped) {
      list(segments = list(), done = 0L, interrupted = FALSE, start = from[[i]]$start,
           accepted = 0L, failed = 0L)
    } else {
      search_piece(Z, from[[i]]$start, from[[i]]$done, steps, per_round, logprior, trfrac,
                   diagprior, ntr, tick)
    }
    flag$stopped <- flag$stopped || r$interrupted
    r$seed <- get(".Random.seed", envir = globalenv())
    r
  }
}

# A chain's run with the piece of a round appended.
append_piece <- function(run, piece) {
  run$segments <- c(run$segments, piece$segments)
  run$done <- run$done + piece$done
  run$accepted <- run$accepted + piece$accepted
  run$failed <- run$failed + piece$failed
  run$interrupted <- piece$interrupted
  run$start <- piece$start
  run$seed <- piece$seed
  run
}

# Segments per chain in the next round, so that a round lasts about
# search_round_seconds.
round_segments <- function(per_round, seconds) {
  if (!is.finite(seconds) || seconds <= 0) return(per_round * 2L)
  as.integer(max(1, min(per_round * 4, floor(per_round * search_round_seconds / seconds))))
}

# Whether each of the k factors is an x factor of models held as rows of
# 24-bit words (bits 24c..24c+23 in column c + 1): one row per model.
word_bits <- function(words, k) {
  words <- matrix(words, ncol = (k + 23L) %/% 24L)
  matrix(vapply(seq_len(k), function(j)
    bitwAnd(words[, (j - 1L) %/% 24L + 1L], bitwShiftL(1L, (j - 1L) %% 24L)) != 0L,
    logical(nrow(words))), nrow(words))
}

# The split where a segment ended (its start when it took no step): that of
# its last model.
segment_end <- function(seg, start, k) {
  if (seg$done < 1L) return(start)
  as.numeric(word_bits(seg$words[seg$state[seg$done], ], k))
}

# Up to `nseg` segments of one chain that has done `done` steps and stands at
# the split `start`; with no start yet, from a random split (each factor an x
# factor with probability 1/2, the empty x set redrawn), a start that cannot
# be evaluated being redrawn a few times before the data are blamed. Returns
# the segments, their steps, whether Ctrl-C stopped them and the split where
# the next piece starts.
search_piece <- function(Z, start, done, steps, nseg, logprior, trfrac, diagprior, ntr,
                         tick = function(done) NULL) {
  k <- ncol(Z)
  run <- function(start, n) search_chain(Z, start, logprior, n, trfrac, 0L, as.integer(diagprior))
  segments <- list()
  total <- done
  interrupted <- FALSE
  add <- function(seg) {
    segments[[length(segments) + 1L]] <<- seg
    total <<- total + seg$done
    interrupted <<- seg$interrupted
    start <<- segment_end(seg, start, k)
    tick(total)
  }
  if (is.null(start)) add(random_start(Z, steps, ntr, run))
  # a Ctrl-C between two segments ends the piece as one inside a segment does
  tryCatch(
    while (total < steps && !interrupted && length(segments) < nseg)
      add(run(start, min(steps - total, search_segment))),
    interrupt = function(e) interrupted <<- TRUE)
  list(segments = segments, done = total - done, interrupted = interrupted, start = start,
       accepted = sum(vapply(segments, `[[`, 0L, "accepted")),
       failed = sum(vapply(segments, `[[`, 0L, "failed")))
}

# The first segment of a chain, from a random split.
random_start <- function(Z, steps, ntr, run) {
  k <- ncol(Z)
  for (attempt in 1:20) {
    start <- as.numeric(stats::runif(k) < 0.5)
    if (!any(start == 1)) next
    first <- tryCatch(run(start, min(steps, search_segment)), error = identity)
    if (!inherits(first, "error")) return(first)
    if (!grepl("starting model cannot be evaluated", conditionMessage(first), fixed = TRUE))
      stop(first)
  }
  stop(paste0("No random starting model of the search could be evaluated.",
              collinearity_hint(Z, ntr)), call. = FALSE)
}

# A search from its chains: the visited models of all chains in one table
# (most probable first), the traces as rows of that table, and the estimates.
new_vorlan_search <- function(runs, logprior, settings) {
  runs <- Filter(function(r) !is.null(r) && r$done > 0L, runs)
  if (!length(runs))
    stop("The search was interrupted before any chain had taken a step.", call. = FALSE)
  k <- length(settings$factors)
  segs <- unlist(lapply(runs, `[[`, "segments"), recursive = FALSE)
  ok <- lapply(segs, function(g) g$status == 0L)
  key <- unlist(Map(function(g, o) g$key[o], segs, ok), use.names = FALSE)
  first <- !duplicated(key)
  pick <- function(field) unlist(Map(function(g, o) g[[field]][o], segs, ok), use.names = FALSE)[first]
  masks <- do.call(rbind, Map(function(g, o) g$words[o, , drop = FALSE], segs, ok))[first, , drop = FALSE]
  tab <- data.frame(kx = pick("kx"), logmarg = pick("logmarg"))
  key <- key[first]
  tab$kw <- k - tab$kx
  tab$logprior <- logprior[tab$kx]
  # every segment's models as rows of the table, matched at once
  row <- match(unlist(lapply(segs, `[[`, "key"), use.names = FALSE), key)
  ends <- cumsum(vapply(segs, function(g) length(g$key), 0L))
  seg_rows <- Map(function(e, g) row[e - length(g$key) + seq_along(g$key)][g$state], ends, segs)
  per_run <- rep(seq_along(runs), vapply(runs, function(r) length(r$segments), 0L))
  trace <- lapply(split(seg_rows, factor(per_run, levels = seq_along(runs))),
                  function(r) unlist(r, use.names = FALSE))
  names(trace) <- NULL
  kept <- lapply(trace, function(t) t[-seq_len(min(settings$burnin, length(t)))])
  tab$visits <- tabulate(unlist(kept), nbins = nrow(tab))
  # NA when no chain has passed its burn-in (an early interrupt)
  tab$freq <- tab$visits / if (sum(tab$visits)) sum(tab$visits) else NA_real_
  tab$prob <- model_probs(tab$logmarg + tab$logprior)
  tab$key <- key
  ord <- order(tab$prob, tab$visits, decreasing = TRUE)
  tab <- tab[ord, c("kx", "kw", "logmarg", "logprior", "visits", "freq", "prob", "key")]
  rownames(tab) <- NULL
  rank <- order(ord)
  trace <- lapply(trace, function(t) rank[t])
  kept <- lapply(kept, function(t) rank[t])
  masks <- masks[ord, , drop = FALSE]

  est <- indicator_estimates(kept, masks, tab$kx, k)
  # the probabilities renormalised over the visited models, summed by factor and size
  visited <- search_sums(as.double(seq_len(nrow(tab))), nrow(tab), tab$prob, masks,
                         as.double(tab$kx), k)$total
  factors <- data.frame(factor = settings$factors, prob_x = est$mean[seq_len(k)],
                        mcse = est$mcse[seq_len(k)], rhat = est$rhat[seq_len(k)],
                        prob_x_visited = visited[seq_len(k)])
  size <- data.frame(kx = seq_len(k), freq = est$mean[k + seq_len(k)],
                     mcse = est$mcse[k + seq_len(k)], prob = visited[k + seq_len(k)])
  chain_tab <- data.frame(
    chain = seq_along(runs), steps = vapply(runs, `[[`, 0L, "done"),
    acceptance = vapply(runs, function(r) r$accepted / r$done, 0),
    failed = vapply(runs, `[[`, 0L, "failed"),
    models = vapply(runs, function(r)
      length(unique(unlist(lapply(r$segments, function(g) g$key[g$status == 0L])))), 0L),
    interrupted = vapply(runs, `[[`, FALSE, "interrupted"))
  obj <- structure(list(models = tab, masks = masks, trace = trace, factors = factors,
                        size = size, chains = chain_tab, settings = settings),
                   class = "vorlan_search")
  validate_vorlan_search(obj)
}

validate_vorlan_search <- function(x) {
  bad <- function(msg) stop(sprintf("Not a valid vorlan_search: %s.", msg), call. = FALSE)
  need <- c("models", "masks", "trace", "factors", "size", "chains", "settings")
  if (!is.list(x) || !all(need %in% names(x))) bad(paste("it needs", paste(need, collapse = ", ")))
  m <- x$models
  k <- length(x$settings$factors)
  if (!is.data.frame(m) || nrow(m) < 1L) bad("no visited models")
  if (!is.matrix(x$masks) || nrow(x$masks) != nrow(m)) bad("one mask row per model is needed")
  if (!identical(as.integer(m$kx + m$kw), rep(k, nrow(m))) || any(m$kx < 1L))
    bad("every model splits all factors with at least one x factor")
  if (identical(x$settings$family, "t")) {
    if (!is.data.frame(x$nu) || (!anyNA(x$nu$prob) && abs(sum(x$nu$prob) - 1) > 1e-8) ||
        length(x$nu_trace) != length(x$trace) || length(x$logml_trace) != length(x$trace) ||
        !identical(lengths(x$nu_trace), lengths(x$trace)))
      bad("a Student-t search needs the posterior of nu and traces of nu and of the log marginal likelihood given tau, one per step")
  } else if (anyNA(m$logmarg)) {
    bad("a visited model has no log marginal likelihood")
  }
  if ((!anyNA(m$prob) && abs(sum(m$prob) - 1) > 1e-8) || (!anyNA(m$freq) && abs(sum(m$freq) - 1) > 1e-8))
    bad("the probabilities and the frequencies must each sum to 1")
  tr <- unlist(x$trace)
  if (anyNA(tr) || any(tr < 1L | tr > nrow(m))) bad("the traces must be rows of the models")
  if (nrow(x$factors) != k || nrow(x$size) != k) bad("one row per factor and per model size")
  x
}

# Mean of a quantity over the chains' kept steps and its batch-means Monte
# Carlo standard error: a chain of n steps is cut into floor(sqrt(n)) batches,
# the variance of its mean is that of the batch means over their number, and
# the chains' means are pooled with weights n.
# Estimates of the 2k indicator series of the kept traces (factor j an x
# factor, j = 1..k; the model of m x factors, m = 1..k) from their compiled
# sums: pooled means, batch-means MCSE and split R-hat, as chain_estimate()
# and split_rhat() define them (for 0/1 series the sums give the variances).
indicator_estimates <- function(kept, masks, kx, k) {
  kept <- kept[lengths(kept) > 0L]
  Q <- 2L * k
  if (!length(kept)) return(list(mean = rep(NA_real_, Q), mcse = rep(NA_real_, Q),
                                 rhat = rep(NA_real_, Q)))
  n <- lengths(kept)
  st <- search_sums(as.double(unlist(kept)), as.double(n), rep(1, sum(n)), masks, as.double(kx), k)
  last <- cumsum(st$batches)
  var_mean <- vapply(seq_along(n), function(c) {
    if (st$batches[c] < 2) return(rep(NA_real_, Q))
    bm <- st$batch[last[c] - st$batches[c] + seq_len(st$batches[c]), , drop = FALSE] / st$size[c]
    col_var(bm) / st$batches[c]
  }, numeric(Q))
  est <- pooled_estimate(n, st$total / n, t(var_mean))
  h <- st$half
  m <- st$halves / h
  est$rhat <- rhat_from_halves(m, h / (h - 1) * m * (1 - m), h)
  est
}

# Column variances (divisor rows - 1).
col_var <- function(X) colSums(sweep(X, 2L, colMeans(X))^2) / (nrow(X) - 1L)

# Pooled mean over chains and its MCSE from each chain's length n, mean and
# batch-means variance of its mean (rows: chains; columns: quantities).
pooled_estimate <- function(n, means, var_mean) {
  N <- sum(n)
  list(mean = colSums(n * means) / N, mcse = sqrt(colSums(n^2 * var_mean)) / N)
}

# The Monte Carlo estimate of a mean from several chains: the chains'
# values pooled, and the MCSE from each chain's batch means (floor(sqrt(n))
# batches), combined with the chains' lengths as weights.
# `span`: steps over which the series cannot decorrelate (the Student-t
# search's split moves between updates of tau): floor(sqrt(n / span)) batches.
chain_estimate <- function(series, span = 1) {
  series <- series[lengths(series) > 0L]
  if (!length(series)) return(list(mean = NA_real_, mcse = NA_real_))
  n <- lengths(series)
  est <- pooled_estimate(n, matrix(vapply(series, mean, 0)),
                         matrix(vapply(series, batch_var_mean, 0, span = span)))
  list(mean = est$mean, mcse = est$mcse)
}

batch_var_mean <- function(s, span = 1) {
  a <- floor(sqrt(length(s) / span))
  if (a < 2) return(NA_real_)
  b <- length(s) %/% a
  bm <- colMeans(matrix(s[seq_len(a * b)], b, a))
  stats::var(bm) / a
}

# Split-chain R-hat: each chain cut to the shortest and halved; the potential
# scale reduction of the 2m halves. A quantity constant over all steps gives 1
# (all halves agree), one constant within halves that differ gives Inf.
split_rhat <- function(series) {
  n <- min(lengths(series)) %/% 2L
  if (n < 2L) return(NA_real_)
  halves <- do.call(cbind, lapply(series, function(s) cbind(s[seq_len(n)], s[n + seq_len(n)])))
  rhat_from_halves(matrix(colMeans(halves), ncol = 1L), matrix(apply(halves, 2, stats::var)), n)
}

# R-hat of each quantity (column) from the means and variances of the 2m
# halves (rows) of n steps.
rhat_from_halves <- function(means, vars, n) {
  if (n < 2L) return(rep(NA_real_, ncol(means)))
  W <- colMeans(vars)
  B <- n * col_var(means)
  ifelse(W == 0, ifelse(B == 0, 1, Inf), sqrt(((n - 1) / n * W + B / n) / W))
}
