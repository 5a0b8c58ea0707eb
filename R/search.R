# The sampler over the model space: Metropolis-Hastings chains over the splits
# of the factors, on the exact Gaussian log marginal likelihoods.

# Thin entry point to the compiled chain (not exported).
search_chain <- function(Z, start, logprior, steps, trfrac, flatprior, diagprior)
  .Call(`_vorlan_search_chain`, Z, start, logprior, steps, trfrac, flatprior, diagprior)

# Thin entry point to the compiled sums of the indicator series (not exported).
search_sums <- function(trace, lengths, weight, words, kx, k, size)
  .Call(`_vorlan_search_sums`, trace, lengths, weight, words, kx, k, size)

# Thin entry point to the compiled merge of blocks of models and steps into
# one table of distinct models (not exported).
search_merge <- function(words, keep, sizes, state, steps, group)
  .Call(`_vorlan_search_merge`, words, keep, sizes, state, steps, group)

# Thin entry points to the compiled table of the chains' pieces and its
# ranking (not exported).
search_table <- function(pieces, group, burnin, logprior)
  .Call(`_vorlan_search_table`, pieces, group, burnin, logprior)
search_ranked <- function(pieces, table, group, k)
  .Call(`_vorlan_search_ranked`, pieces, table, group, k)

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
#' **Diagnostics.** The Monte Carlo standard error (MCSE) of a visit
#' frequency accounts for the autocorrelation of its indicator series at
#' every lag: the kept steps of each chain are cut into batches (about 1000
#' in the longest chain; for a Student-t search at least the split moves
#' between two updates of tau, see below), and the MCSE of the mean of the
#' batch means is that
#' of the \pkg{posterior} package ([posterior::mcse_mean()], its effective
#' sample size pooled over the chains; each chain's own, pooled with weights
#' of their lengths, when an interrupt left them unequal). Against the
#' exhaustive scan of 16 and 18 factors of [factor_zoo] the errors of the
#' factor probabilities divided by these MCSE have a standard deviation near
#' 1 (see `bench/search-calibration.R` in the sources). R-hat is the split-chain
#' potential scale reduction factor of each factor's x indicator (chains cut
#' to the shortest). Values above 1.01, or a trace of log marginal
#' likelihoods (see [plot.vorlan_search()]) that has not settled, ask for
#' more `steps`.
#'
#' **The mass the chains saw.** The probabilities renormalised over the
#' visited models are exact only when the visited models hold nearly all the
#' posterior mass. That mass is estimated as George and McCulloch do: the
#' models visited in the first half of every chain's kept steps have a visit
#' frequency in the second halves that estimates their posterior
#' probability, and a share of the renormalised probabilities that is that
#' probability divided by the mass of all visited models; the ratio of the two
#' estimates the mass (with its MCSE, `mass`). Below 0.9, [print()] and
#' [summary()][summary.vorlan_search()] say so, lead with the visit
#' frequencies and label the renormalised probabilities as conditional on
#' the visited models.
#'
#' **Random streams and parallel runs.** Chain i runs on the i-th
#' L'Ecuyer-CMRG substream of one seed made from a single draw of the
#' session's generator, and starts from a split drawn on that substream
#' (every split with x factors equally likely). So [set.seed()] reproduces the
#' search, and the chains do not depend on the [future::plan()] under which
#' \pkg{future} runs them. A chain runs in segments of 10000 steps,
#' each continuing from where the last stopped on the same stream (so the
#' path is that of one run), and reports each segment through
#' \pkg{progressr}.
#'
#' **Interrupts.** A chain checks for Ctrl-C every 4096 steps. The chains
#' advance in pieces of a few seconds, each piece one future that continues
#' a chain from its last split and generator state (a chain's next piece is
#' sent as soon as its last one is back, so no chain waits for another), and
#' the length of a piece never changes a path. On Ctrl-C, `search_models()`
#' returns every step of the pieces that were finished, with a warning: run
#' in the session (the sequential plan) the interrupted chain also keeps the
#' steps of its last piece up to the interrupt; under a parallel plan the
#' pieces in flight are lost and the plan's workers are replaced, so the next
#' call starts at once.
#'
#' **Memory.** Each step stores the row of its model (4 bytes), and each
#' visited model its split and score: 10^6 steps over 70 factors, nearly all
#' at new models, take about 200 MB while the result is made and 60 MB in it
#' (measured); a Student-t search, which keeps more of every step, up to
#' about 400 bytes a step. A search whose steps would not fit in the
#' machine's memory at 400 bytes a step is refused before it starts, with
#' the largest `steps` that fits.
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
#'       models); the splits are the rows of `masks`;}
#'     \item{masks}{an integer matrix, one row per model: bit b of column c
#'       set when factor 24 (c - 1) + b + 1 is an x factor;}
#'     \item{trace}{a list with one integer vector per chain: the row of
#'       `models` after every step;}
#'     \item{factors}{a data frame: `factor`, `prob_x` (visit frequency of
#'       being an x factor), `mcse`, `rhat`, `prob_x_visited` (renormalised
#'       over the visited models);}
#'     \item{size}{a data frame: `kx`, `freq`, `mcse`, `prob` (renormalised),
#'       the posterior of the number of x factors;}
#'     \item{chains}{a data frame of the chains that took a step: `chain` (its
#'       number, which fixes its random stream; a chain interrupted before its
#'       first step is left out and the others keep their numbers), steps done,
#'       acceptance rate, proposals that could not be evaluated, distinct
#'       models, whether the chain was interrupted;}
#'     \item{mass}{the estimated posterior mass of the visited models (see
#'       Details): `estimate`, `mcse`, `share` (the renormalised probability
#'       of the models of the first halves) and `models` (their number);}
#'     \item{settings}{`factors`, `steps`, `burnin`, `chains`, `model_prior`,
#'       `trfrac`, `diagprior`, `nobs`, `ntr`, `nest`, `data_md5` (a
#'       fingerprint of the data);}
#'     \item{call}{the call, for [update()].}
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
  call <- match.call()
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
                   nobs = nrow(Z), ntr = split$ntr, nest = split$nest,
                   data_md5 = data_fingerprint(Z))
  if (family == "t")
    return(search_student(Z, steps, chains, burnin, prior, trfrac, diagprior, split, nu,
                          nu_prior, moves, settings, call))
  runs <- run_search_chains(Z, steps, chains, prior$log_size, trfrac, diagprior, split$ntr,
                            burnin)
  obj <- new_vorlan_search(runs, prior$log_size, settings, call)
  warn_interrupted_search(obj, steps, chains)
}

# A search whose chains did not all finish their steps, returned with a
# warning that says how much of it was done.
warn_interrupted_search <- function(obj, steps, chains) {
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
  # too few rows for any trfrac: training_split() says so
  if (nobs < 2 * k + 2) return(invisible(trfrac))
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

# The chains advance in pieces: each piece is one future that continues a
# chain from its last split and generator state, and a chain's next piece is
# sent as soon as its last one is back, so no chain waits for the others. A
# Ctrl-C under any plan loses at most the pieces in flight. A piece runs
# segments for about this many seconds, a chain's first piece for a quarter
# of it, so that an early Ctrl-C finds every chain begun (a piece's length
# never changes a path: it only decides what an interrupt loses; every piece
# costs the plan a round trip).
search_round_seconds <- 2

# Runs the chains through futures, chain i on the i-th substream, piece by
# piece. Returns one run per chain: its pieces (see piece_table()), steps,
# acceptances and whether it was interrupted. The pieces sum the indicator
# series of their steps after `burnin` in the batches of a chain that is not
# interrupted.
run_search_chains <- function(Z, steps, chains, logprior, trfrac, diagprior, ntr, burnin = 0L) {
  batch <- list(burnin = burnin, size = batch_size(steps - burnin))
  runs <- new_chain_runs(chains, "pieces")
  # the session's generator moves by the one draw of the seed only
  session <- get(".Random.seed", envir = globalenv())
  on.exit(assign(".Random.seed", session, envir = globalenv()))
  p <- progressr::progressor(steps = chains * ceiling(steps / search_segment))
  flight <- vector("list", chains)
  stopped <- FALSE
  launch <- function(i) {
    seconds <- search_round_seconds / if (runs[[i]]$done) 1 else 4
    task <- search_piece_task(Z, steps, seconds, logprior, trfrac, diagprior, ntr,
                              runs[[i]]$start, runs[[i]]$done, p, i, chains, batch)
    # the task travels inside the future's expression, sent without waiting
    # for the worker (a global is exported by a call that waits for its reply)
    flight[[i]] <<- future::future(as.call(list(task)), substitute = FALSE, globals = FALSE,
                                   packages = "vorlan", seed = runs[[i]]$seed)
  }
  # the pieces that are back: appended, and their chains sent on
  collect <- function() {
    back <- FALSE
    for (i in which(!vapply(flight, is.null, TRUE))) {
      # timeout 0: a cluster future otherwise waits up to 10 ms on its worker,
      # which would delay the launches and the pieces of the other chains
      if (!future::resolved(flight[[i]], timeout = 0)) next
      out <- future::value(flight[[i]])
      flight[i] <<- list(NULL)
      runs[[i]] <<- append_piece(runs[[i]], out)
      # sequentially, a chain stopped by Ctrl-C ends the search
      stopped <<- stopped || out$interrupted
      if (!stopped && runs[[i]]$done < steps) launch(i)
      back <- TRUE
    }
    back
  }
  tryCatch(with_worker_reset({
    for (i in seq_len(chains)) {
      if (stopped) break
      launch(i)
      collect()
    }
    while (any(!vapply(flight, is.null, TRUE)))
      if (!collect()) Sys.sleep(0.005)
  }), interrupt = function(e) NULL)
  lapply(runs, function(r) {
    r$interrupted <- r$interrupted || r$done < steps
    r
  })
}

# The runs of `chains` chains before their first piece, chain i on the i-th
# L'Ecuyer-CMRG substream of one seed drawn from the session's generator;
# `store` names the list that collects what the chain sends back.
new_chain_runs <- function(chains, store) {
  Map(function(seed, i)
    stats::setNames(list(list(), 0L, 0L, 0L, FALSE, NULL, seed, i),
                    c(store, "done", "accepted", "failed", "interrupted", "start", "seed", "chain")),
    substreams(lecuyer_seed(), chains), seq_len(chains))
}

# The task of one piece of chain i: from its split `start` after `done`
# steps (none yet: a random start) for about `seconds`; the
# generator's state at the end and the seconds it took go back with the
# result. Every argument is forced here: an unforced promise would carry the
# caller's frame, with every piece's results, to the workers.
search_piece_task <- function(Z, steps, seconds, logprior, trfrac, diagprior, ntr, start, done, p,
                              i, chains, batch) {
  list(Z, steps, seconds, logprior, trfrac, diagprior, ntr, start, done, p, i, chains, batch)
  function() {
    t0 <- proc.time()[[3]]
    tick <- function(d)
      p(message = sprintf("chain %d of %d: %d of %d steps", i, chains, d, steps))
    r <- search_piece(Z, start, done, steps, seconds, logprior, trfrac, diagprior, ntr, tick,
                      batch)
    r$seed <- get(".Random.seed", envir = globalenv())
    r$seconds <- proc.time()[[3]] - t0
    r
  }
}

# A chain's run with a piece appended.
append_piece <- function(run, piece) {
  if (!is.null(piece$piece)) run$pieces <- c(run$pieces, list(piece$piece))
  run$done <- run$done + piece$done
  run$accepted <- run$accepted + piece$accepted
  run$failed <- run$failed + piece$failed
  run$interrupted <- piece$interrupted
  run$start <- piece$start
  run$seed <- piece$seed
  run
}

# Segments of the next round of chains (the Student-t search), so that a round
# lasts about search_round_seconds: at once from the last round's pace (every
# round costs the plan a round trip), but at most 64 times its segments,
# whose time may be too short to tell.
round_segments <- function(per_round, seconds) {
  if (!is.finite(seconds) || seconds <= 0) return(per_round * 2L)
  as.integer(max(1, min(per_round * 64, floor(per_round * search_round_seconds / seconds))))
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

# Segments of one chain for about `seconds` (at least one), the chain having
# done `done` steps and standing at the split `start`; with no start yet,
# from a random split (each factor an x
# factor with probability 1/2, the empty x set redrawn), a start that cannot
# be evaluated being redrawn a few times before the data are blamed. Returns
# the piece (its models and steps, see piece_table()), its steps, whether
# Ctrl-C stopped it and the split where the next piece starts.
search_piece <- function(Z, start, done, steps, seconds, logprior, trfrac, diagprior, ntr,
                         tick = function(done) NULL, batch = list(burnin = 0L, size = 1L)) {
  k <- ncol(Z)
  t0 <- proc.time()[[3]]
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
    while (total < steps && !interrupted &&
           (!length(segments) || proc.time()[[3]] - t0 < seconds))
      add(run(start, min(steps - total, search_segment))),
    interrupt = function(e) interrupted <<- TRUE)
  list(piece = piece_table(segments, done, batch, k), done = total - done,
       interrupted = interrupted,
       start = start, accepted = sum(vapply(segments, `[[`, 0L, "accepted")),
       failed = sum(vapply(segments, `[[`, 0L, "failed")))
}

# The segments of a piece as what the search keeps of them: each evaluable
# model once (words, logmarg, kx), the piece's steps as rows of that table
# and the sums of their indicator series (piece_batches()). Made where the
# chain ran, so a piece sends back no more than this (no key strings: they
# cost the session more to receive than numbers).
piece_table <- function(segments, done, batch, k) {
  if (!length(segments)) return(NULL)
  words <- do.call(rbind, lapply(segments, `[[`, "words"))
  state <- lapply(segments, `[[`, "state")
  # a model's status is the same at every visit: failed ones are never states
  keep <- unlist(lapply(segments, function(g) as.numeric(g$status == 0L)), use.names = FALSE)
  # a segment's models are distinct; one met again in a later segment is kept once
  m <- search_merge(words, keep, vapply(segments, function(g) nrow(g$words), 0),
                    unlist(state, use.names = FALSE), lengths(state), rep(1, length(segments)))
  col <- function(field) unlist(lapply(segments, `[[`, field), use.names = FALSE)[m$first]
  piece <- list(words = words[m$first, , drop = FALSE], logmarg = col("logmarg"), kx = col("kx"),
                state = m$state)
  c(piece, piece_batches(piece, done, batch, k))
}

# The sums of the indicator series (see search_sums()) over the steps of a
# piece after the burn-in of its chain, which has taken `done` steps before
# it, cut as the chain's kept steps are cut into batches of batch$size:
# "sums", one row per batch the piece reaches into (the first and the last
# possibly in part), "batch", the chain's batch of its first row (from 0),
# and the batch "size". The session adds the pieces' rows of a batch, which
# are counts and so add exactly in any order.
piece_batches <- function(piece, done, batch, k) {
  n <- length(piece$state)
  skip <- min(n, max(0, batch$burnin - done))
  if (skip == n) return(list(sums = NULL, batch = 0, size = batch$size))
  at <- done + skip - batch$burnin
  lead <- min(n - skip, batch$size - at %% batch$size)
  st <- search_sums(piece$state[(skip + 1):n], c(lead, n - skip - lead), rep(1, n - skip),
                    piece$words, piece$kx, k, batch$size)
  list(sums = st$batch, batch = at %/% batch$size, size = batch$size)
}

# A chain's batch sums from those of its pieces (NULL unless every piece cut
# its steps into batches of `size`): n kept steps in ceiling(n / size) rows.
run_batches <- function(run, n, size, Q) {
  out <- matrix(0, ceiling(n / size), Q)
  for (g in run$pieces) {
    if (!identical(g$size, size)) return(NULL)
    if (is.null(g$sums)) next
    rows <- g$batch + seq_len(nrow(g$sums))
    out[rows, ] <- out[rows, , drop = FALSE] + g$sums
  }
  out
}

# The steps of a trace after the first `burnin` (all of them for no burn-in).
after_burnin <- function(t, burnin) t[seq_along(t) > burnin]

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
new_vorlan_search <- function(runs, logprior, settings, call = NULL) {
  runs <- Filter(function(r) !is.null(r) && r$done > 0L, runs)
  if (!length(runs))
    stop("The search was interrupted before any chain had taken a step.", call. = FALSE)
  k <- length(settings$factors)
  pieces <- unlist(lapply(runs, `[[`, "pieces"), recursive = FALSE)
  per_run <- rep(seq_along(runs), vapply(runs, function(r) length(r$pieces), 0L))
  # the pieces' models merged by their words, in the order of first occurrence
  m <- search_table(pieces, per_run, settings$burnin, logprior)
  ord <- order(m$prob, m$visits, decreasing = TRUE)
  kx <- m$kx[ord]
  visits <- m$visits[ord]
  # NA when no chain has passed its burn-in (an early interrupt)
  tab <- columns_frame(list(kx = kx, kw = k - kx, logmarg = m$logmarg[ord],
                           logprior = logprior[kx], visits = visits,
                           freq = visits / if (sum(visits)) sum(visits) else NA_real_,
                           prob = m$prob[ord]), length(ord))
  # the probabilities renormalised over the visited models, summed by factor
  # and size ("visited"), with the masks and traces in the table's order
  ranked <- search_ranked(pieces, list(first = m$first, state = m$state, order = ord, kx = kx,
                                       prob = tab$prob), per_run, k)
  trace <- ranked$trace
  kept <- lapply(trace, after_burnin, settings$burnin)
  masks <- ranked$masks
  visited <- ranked$visited

  est <- indicator_estimates(kept, masks, tab$kx, k, sums = search_run_batches(runs, kept, k))
  factors <- data.frame(factor = settings$factors, prob_x = est$mean[seq_len(k)],
                        mcse = est$mcse[seq_len(k)], rhat = est$rhat[seq_len(k)],
                        prob_x_visited = visited[seq_len(k)])
  size <- data.frame(kx = seq_len(k), freq = est$mean[k + seq_len(k)],
                     mcse = est$mcse[k + seq_len(k)], prob = visited[k + seq_len(k)])
  chain_tab <- data.frame(
    chain = vapply(runs, `[[`, 0L, "chain"), steps = vapply(runs, `[[`, 0L, "done"),
    acceptance = vapply(runs, function(r) r$accepted / r$done, 0),
    failed = vapply(runs, `[[`, 0L, "failed"),
    models = m$models,
    interrupted = vapply(runs, `[[`, FALSE, "interrupted"))
  obj <- structure(list(models = tab, masks = masks, trace = trace, factors = factors,
                        size = size, chains = chain_tab, mass = visited_mass(kept, tab$prob),
                        settings = settings, call = call),
                   class = "vorlan_search")
  validate_vorlan_search(obj)
}

# The chains' batch sums from their pieces, for indicator_estimates(): NULL
# when the batches differ from those the pieces cut (after an interrupt).
search_run_batches <- function(runs, kept, k) {
  on <- lengths(kept) > 0L
  if (!any(on)) return(NULL)
  size <- batch_size(lengths(kept)[on])
  sums <- Map(function(r, t) run_batches(r, length(t), size, 2L * k), runs[on], kept[on])
  if (any(vapply(sums, is.null, TRUE))) return(NULL)
  list(size = size, batches = sums)
}

validate_vorlan_search <- function(x) {
  bad <- function(msg) stop(sprintf("Not a valid vorlan_search: %s.", msg), call. = FALSE)
  need <- c("models", "masks", "trace", "factors", "size", "chains", "settings")
  if (!is.list(x) || !all(need %in% names(x))) bad(paste("it needs", paste(need, collapse = ", ")))
  m <- x$models
  k <- length(x$settings$factors)
  if (!is.data.frame(m) || nrow(m) < 1L) bad("no visited models")
  if (!is.matrix(x$masks) || nrow(x$masks) != nrow(m)) bad("one mask row per model is needed")
  # (ranges, not element-wise comparisons: a search holds a million models)
  size <- m$kx + m$kw
  if (anyNA(size) || any(range(size) != k) || min(m$kx) < 1L)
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
  rows <- function(t) is.numeric(t) && !anyNA(t) && (!length(t) || (min(t) >= 1L && max(t) <= nrow(m)))
  if (!is.list(x$trace) || !all(vapply(x$trace, rows, TRUE))) bad("the traces must be rows of the models")
  if (nrow(x$factors) != k || nrow(x$size) != k) bad("one row per factor and per model size")
  x
}

# Monte Carlo standard errors from batch means. The kept steps of a chain are
# cut into batches of `size` steps, the longest chain into about
# search_batches of them; the batch means keep the autocorrelation of the
# series at every lag beyond a batch in their own autocorrelation, which the
# effective sample size of the posterior package (Geyer's initial monotone
# sequence, pooled over the chains) takes into account.
search_batches <- 1000L
# `span`: steps over which a series cannot decorrelate (the split moves of a
# Student-t search between two updates of tau), the least batch.
batch_size <- function(n, span = 1)
  max(1L, as.integer(span), as.integer(ceiling(max(n, 1) / search_batches)))

# Estimates of the 2k indicator series of the kept traces (factor j an x
# factor, j = 1..k; the model of m x factors, m = 1..k) from their compiled
# batch sums: pooled means, their MCSE and split R-hat, as chain_estimate()
# and split_rhat() define them (for 0/1 series the means give the variances).
# `sums`: the batch sums of the chains with kept steps, already made (see
# search_run_batches()), used when their batch size is this one.
indicator_estimates <- function(kept, masks, kx, k, span = 1, sums = NULL) {
  kept <- kept[lengths(kept) > 0L]
  Q <- 2L * k
  if (!length(kept)) return(list(mean = rep(NA_real_, Q), mcse = rep(NA_real_, Q),
                                 rhat = rep(NA_real_, Q)))
  n <- lengths(kept)
  size <- batch_size(n, span)
  if (is.null(sums) || !identical(sums$size, size)) {
    st <- search_sums(unlist(kept), n, rep(1, sum(n)), masks, kx, k, size)
    first <- cumsum(c(0, st$batches))
    batches <- lapply(seq_along(n), function(c) st$batch[first[c] + seq_len(st$batches[c]), , drop = FALSE])
  } else {
    batches <- sums$batches
  }
  # counts: their sums are exact in any order
  total <- Reduce(`+`, lapply(batches, colSums))
  # the complete batches of each chain, as means
  bm <- lapply(seq_along(n), function(c) batches[[c]][seq_len(n[c] %/% size), , drop = FALSE] / size)
  list(mean = total / sum(n), mcse = batch_mcse(bm, n), rhat = batch_rhat(bm, size))
}

# The MCSE of the pooled mean of each quantity (column) from the chains'
# batch means (one matrix a chain) and lengths n. Chains with equal numbers
# of batches (the usual case) give the multi-chain MCSE of the posterior
# package, which also sees chains that disagree; after an interrupt each
# chain's own MCSE, pooled with weights n. NA when a chain has fewer than 4
# batches; 0 for a quantity constant over all steps.
batch_mcse <- function(bm, n) {
  B <- vapply(bm, nrow, 0L)
  Q <- ncol(bm[[1]])
  if (any(B < 4L)) return(rep(NA_real_, Q))
  if (all(B == B[1]))
    return(vapply(seq_len(Q), function(q) mcse_mean_of(vapply(bm, function(m) m[, q], numeric(B[1]))), 0))
  per <- vapply(bm, function(m) vapply(seq_len(Q), function(q) mcse_mean_of(m[, q, drop = FALSE]), 0),
                numeric(Q))
  sqrt(colSums(t(matrix(per, Q))^2 * n^2)) / sum(n)
}

# posterior's MCSE of the mean of draws (iterations x chains); 0 for constant
# draws. Its cap of the effective sample size of anticorrelated draws (a
# larger MCSE) is taken without its warning.
mcse_mean_of <- function(M) {
  if (all(M == M[1])) return(0)
  withCallingHandlers(posterior::mcse_mean(M), warning = function(w)
    if (grepl("ESS has been capped", conditionMessage(w), fixed = TRUE))
      invokeRestart("muffleWarning"))
}

# Split R-hat of 0/1 series from their batch means: the chains cut to the
# shortest whole number of batches and halved.
batch_rhat <- function(bm, size) {
  hb <- min(vapply(bm, nrow, 0L)) %/% 2L
  Q <- ncol(bm[[1]])
  h <- hb * size
  if (h < 2L) return(rep(NA_real_, Q))
  m <- do.call(rbind, lapply(bm, function(b)
    rbind(colMeans(b[seq_len(hb), , drop = FALSE]), colMeans(b[hb + seq_len(hb), , drop = FALSE]))))
  rhat_from_halves(m, h / (h - 1) * m * (1 - m), h)
}

# Column variances (divisor rows - 1).
col_var <- function(X) colSums(sweep(X, 2L, colMeans(X))^2) / (nrow(X) - 1L)

# The Monte Carlo estimate of a mean from several chains: the chains' values
# pooled, and its MCSE from the means of the chains' batches (batch_size()).
chain_estimate <- function(series, span = 1) {
  series <- series[lengths(series) > 0L]
  if (!length(series)) return(list(mean = NA_real_, mcse = NA_real_))
  n <- lengths(series)
  size <- batch_size(n, span)
  bm <- lapply(series, function(s) {
    B <- length(s) %/% size
    matrix(colMeans(matrix(s[seq_len(B * size)], size, B)), ncol = 1L)
  })
  list(mean = sum(vapply(series, sum, 0)) / sum(n), mcse = batch_mcse(bm, n))
}

# Batch means (as chain_estimate() cuts the chains) of the indicator series of
# groups of models: column j of a chain's matrix holds the share of the
# batch's steps at models of group j (group: one entry per model, 0 for none).
group_batches <- function(kept, group, ngroup, span = 1) {
  size <- batch_size(lengths(kept), span)
  lapply(kept, function(t) {
    B <- length(t) %/% size
    g <- group[t[seq_len(B * size)]]
    on <- which(g > 0L)
    matrix(tabulate((on - 1L) %/% size + 1L + (g[on] - 1L) * B, B * ngroup), B, ngroup) / size
  })
}

# Visit frequencies of the models `rows` over the kept steps and their MCSE.
visit_estimate <- function(kept, rows, nmodels, span = 1) {
  kept <- kept[lengths(kept) > 0L]
  if (!length(kept) || !length(rows))
    return(list(mean = rep(NA_real_, length(rows)), mcse = rep(NA_real_, length(rows))))
  group <- integer(nmodels)
  group[rows] <- seq_along(rows)
  n <- lengths(kept)
  visits <- tabulate(unlist(lapply(kept, function(t) group[t]), use.names = FALSE), length(rows))
  list(mean = visits / sum(n),
       mcse = batch_mcse(group_batches(kept, group, length(rows), span), n))
}

# The posterior mass of the visited models, by the estimator of George and
# McCulloch: a set A of visited models has the visit frequency P(A) and the
# renormalised probability P(A) / P(visited), so their ratio estimates
# P(visited). A is the set of models visited in the first half of every
# chain's kept steps and its frequency is counted in the second halves, so
# that A is not chosen by the steps that measure it.
visited_mass <- function(kept, prob) {
  kept <- kept[lengths(kept) >= 2L]
  none <- list(estimate = NA_real_, mcse = NA_real_, share = NA_real_, models = 0L)
  if (!length(kept)) return(none)
  h <- lengths(kept) %/% 2L
  inA <- logical(length(prob))
  inA[unlist(Map(function(t, m) t[seq_len(m)], kept, h), use.names = FALSE)] <- TRUE
  second <- Map(function(t, m) t[-seq_len(m)], kept, h)
  freq <- sum(vapply(second, function(t) sum(inA[t]), 0)) / sum(lengths(second))
  share <- sum(prob[inA])
  list(estimate = freq / share,
       mcse = batch_mcse(group_batches(second, as.integer(inA), 1L), lengths(second)) / share,
       share = share, models = sum(inA))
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
