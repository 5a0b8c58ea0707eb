# The Student-t search: chains on the joint posterior of the split, the latent
# precisions and nu, scored by the Gaussian engine on tau-weighted rows.

# Thin entry point to the compiled chain (not exported).
search_student_chain <- function(Z, start, logprior, nu, lognuprior, steps, moves, trfrac,
                                 diagprior, tau0, nuindex, phase, record = numeric(0),
                                 fixed = 0L)
  .Call(`_vorlan_search_student_chain`, Z, start, logprior, nu, lognuprior, steps, moves,
        trfrac, diagprior, tau0, nuindex, phase, record, fixed)

# Split moves between two updates of the parameters, tau and nu, by default:
# K (n + G K) / 60 for K factors, n estimation rows and G values of nu. An
# update (the parameters' draws, n latent precisions, the weighted cross
# products of the n x K rows, with a grid the G log determinants of K x K
# matrices) grows as n K^2 + G K^3 and a split move (rank-one solves) as K^2
# with a fixed overhead. At 70 factors and 413 rows an update costs about
# 610 (one nu) and 700-850 (seven) split moves (bench/search-student.R), and the
# rule gives 560 and 1050: the updates take about half of a step, which
# costs under twice a Gaussian step. At 6 factors (587 rows) it gives 59
# where an update costs about 270 moves: tau and nu are updated more often
# there, at steps of about 1 us.
default_moves <- function(k, nest, G) as.integer(max(10, round(k * (nest + G * k) / 60)))

# The grid of nu of the Student-t search and its prior weights.
check_search_nu <- function(nu, nu_prior) {
  if (!is.numeric(nu) || !length(nu) || anyNA(nu))
    stop("`nu` must be a number greater than 2 or a vector of such numbers (a grid).",
         call. = FALSE)
  if (any(is.infinite(nu)))
    stop(paste0("`nu` = Inf (the Gaussian model) cannot sit in the grid of a Student-t ",
                "search: its latent precisions are all 1, so a chain could never move ",
                "between it and a finite nu. Search the Gaussian model with ",
                "search_models(data) (family = \"gaussian\") and compare the two searches' ",
                "top models with confirm_student()."), call. = FALSE)
  if (any(nu <= 2))
    stop(sprintf(paste0("`nu` must be greater than 2 (got %g): the Student-t prior scale is ",
                        "the training covariance times (nu - 2) / nu, which needs a finite ",
                        "variance."), min(nu)), call. = FALSE)
  if (anyDuplicated(nu))
    stop(sprintf("`nu` lists the value %g more than once.", nu[duplicated(nu)][1]),
         call. = FALSE)
  if (is.null(nu_prior)) nu_prior <- rep(1, length(nu))
  if (!is.numeric(nu_prior) || length(nu_prior) != length(nu) || anyNA(nu_prior) ||
      any(nu_prior < 0) || !any(nu_prior > 0) || any(!is.finite(nu_prior)))
    stop(sprintf(paste0("`nu_prior` must hold %d non-negative finite weights, one per value ",
                        "of `nu`, not all zero."), length(nu)), call. = FALSE)
  ord <- order(nu)
  list(nu = as.numeric(nu[ord]), prior = nu_prior[ord] / sum(nu_prior))
}

# The Student-t search behind search_models(family = "t"), after the shared
# checks: chains, then the result. With `record` (a function of `moves` giving
# the steps of every chain whose updates are kept) the result also holds
# `draws`, the parameters drawn at those updates (see student_draws()).
search_student <- function(Z, steps, chains, burnin, prior, trfrac, diagprior, split, nu,
                           nu_prior, moves, settings, call = NULL, record = NULL) {
  grid <- check_search_nu(nu, nu_prior)
  k <- ncol(Z)
  moves <- if (is.null(moves)) default_moves(k, split$nest, sum(grid$prior > 0))
           else check_sweeps(moves, "moves", 1L)
  # nu values of zero prior weight are left out of the chain
  keep <- grid$prior > 0
  lognu <- log(grid$prior[keep])
  steps_kept <- if (!is.null(record)) record(moves) else numeric(0)
  runs <- run_student_chains(Z, steps, chains, prior$log_size, grid$nu[keep], lognu, moves,
                             trfrac, diagprior, split$ntr, steps_kept)
  settings <- c(settings, list(family = "t", nu = grid$nu, nu_prior = grid$prior,
                               moves = moves))
  obj <- new_vorlan_search_t(runs, prior$log_size, settings, grid$nu[keep], call)
  if (!is.null(record)) obj$draws <- student_draws(runs, obj$trace)
  warn_interrupted_search(obj, steps, chains)
}

# The recorded parameters of each chain's runs, one list a chain: `b`, `mu`
# (factors x draws), `omega` (K^2 x draws), `nu`, `step` (the chain's step of
# the update) and `model` (the row of the search's models at that step).
student_draws <- function(runs, trace) {
  runs <- Filter(function(r) !is.null(r) && r$done > 0L, runs)
  Map(function(r, tr) {
    off <- cumsum(c(0, vapply(r$segments, `[[`, 0L, "done")))
    d <- lapply(seq_along(r$segments), function(i) {
      g <- r$segments[[i]]$draws
      if (!is.null(g)) g$step <- g$step + off[i]
      g
    })
    d <- Filter(Negate(is.null), d)
    col <- function(nm) do.call(cbind, lapply(d, `[[`, nm))
    step <- unlist(lapply(d, `[[`, "step"))
    list(b = col("b"), mu = col("mu"), omega = col("omega"),
         nu = unlist(lapply(d, `[[`, "nu")), step = step, model = tr[step])
  }, runs, trace)
}

# The chains in rounds through future.apply, chain i on the i-th substream, as
# run_search_chains() runs the Gaussian ones; a chain's state between pieces is
# its split, tau, the position of nu and the moves since the last update.
run_student_chains <- function(Z, steps, chains, logprior, nu, lognu, moves, trfrac,
                               diagprior, ntr, record = numeric(0)) {
  runs <- new_chain_runs(chains, "segments")
  session <- get(".Random.seed", envir = globalenv())
  on.exit(assign(".Random.seed", session, envir = globalenv()))
  p <- progressr::progressor(steps = chains * ceiling(steps / search_segment))
  per_round <- 1L
  stopped <- FALSE
  # a piece of n steps after `from` records the steps of `record` it holds
  run <- function(st, n, from)
    search_student_chain(Z, st$split, logprior, nu, lognu, n, moves, trfrac,
                         as.integer(diagprior), st$tau, st$nuindex, st$phase,
                         record[record > from & record <= from + n] - from)
  tryCatch(
    while (!stopped) {
      open <- which(vapply(runs, function(r) r$done < steps && !r$interrupted, TRUE))
      if (!length(open)) break
      t0 <- proc.time()[[3]]
      from <- lapply(runs, function(r) list(start = r$start, done = r$done))
      one <- student_round_task(Z, steps, per_round, run, length(nu), ntr, from, p)
      out <- with_worker_reset(future.apply::future_lapply(
        open, one, future.seed = lapply(runs[open], `[[`, "seed"), future.packages = "vorlan",
        future.globals = FALSE))
      for (j in seq_along(open))
        runs[[open[j]]] <- append_student_piece(runs[[open[j]]], out[[j]])
      stopped <- any(vapply(out, `[[`, FALSE, "interrupted"))
      per_round <- round_segments(per_round, proc.time()[[3]] - t0)
    },
    interrupt = function(e) NULL)
  lapply(runs, function(r) {
    r$interrupted <- r$interrupted || r$done < steps
    r
  })
}

# A Student-t chain's run with a piece appended: its segments kept whole
# (their models, nu and log marginal likelihoods given tau).
append_student_piece <- function(run, piece) {
  run <- append_piece(run, piece[names(piece) != "segments"])
  run$segments <- c(run$segments, piece$segments)
  run
}

student_round_task <- function(Z, steps, per_round, run, G, ntr, from, p) {
  chains <- length(from)
  force(p)
  force(run)
  flag <- new.env()
  flag$stopped <- FALSE
  function(i) {
    tick <- function(done)
      p(message = sprintf("chain %d of %d: %d of %d steps", i, chains, done, steps))
    r <- if (flag$stopped) {
      list(segments = list(), done = 0L, interrupted = FALSE, start = from[[i]]$start,
           accepted = 0L, failed = 0L)
    } else {
      student_piece(Z, from[[i]]$start, from[[i]]$done, steps, per_round, run, G, ntr, tick)
    }
    flag$stopped <- flag$stopped || r$interrupted
    r$seed <- get(".Random.seed", envir = globalenv())
    r
  }
}

# Up to `nseg` segments of one chain from its state `st` (NULL: a random split,
# each factor an x factor with probability 1/2, and a random value of nu, all
# latent precisions 1).
student_piece <- function(Z, st, done, steps, nseg, run, G, ntr, tick = function(done) NULL) {
  k <- ncol(Z)
  segments <- list()
  total <- done
  interrupted <- FALSE
  add <- function(seg) {
    st <<- list(split = segment_end(seg, st$split, k), tau = seg$tau, nuindex = seg$nuindex,
                phase = seg$phase)
    seg$tau <- NULL
    segments[[length(segments) + 1L]] <<- seg
    total <<- total + seg$done
    interrupted <<- seg$interrupted
    tick(total)
  }
  if (is.null(st)) {
    nuindex <- if (G > 1L) sample.int(G, 1L) else 1L
    add(random_start(Z, steps, ntr, function(split, n)
      run(list(split = split, tau = numeric(0), nuindex = nuindex, phase = 0L), n, 0L)))
  }
  tryCatch(
    while (total < steps && !interrupted && length(segments) < nseg)
      add(run(st, min(steps - total, search_segment), total)),
    interrupt = function(e) interrupted <<- TRUE)
  list(segments = segments, done = total - done, interrupted = interrupted, start = st,
       accepted = sum(vapply(segments, `[[`, 0L, "accepted")),
       failed = sum(vapply(segments, `[[`, 0L, "failed")))
}

# A Student-t search from its chains: the visited models ranked by their visit
# frequencies, the traces of the models, of nu and of the log marginal
# likelihood given tau, and the estimates with their MCSE and split R-hat.
new_vorlan_search_t <- function(runs, logprior, settings, nu, call = NULL) {
  runs <- Filter(function(r) !is.null(r) && r$done > 0L, runs)
  if (!length(runs))
    stop("The search was interrupted before any chain had taken a step.", call. = FALSE)
  k <- length(settings$factors)
  segs <- unlist(lapply(runs, `[[`, "segments"), recursive = FALSE)
  per_run <- factor(rep(seq_along(runs), vapply(runs, function(r) length(r$segments), 0L)),
                    levels = seq_along(runs))
  words <- do.call(rbind, lapply(segs, `[[`, "words"))
  states <- lapply(segs, `[[`, "state")
  # the segments' models merged by their words, in the order of first occurrence
  m <- search_merge(words, numeric(0), vapply(segs, function(g) nrow(g$words), 0),
                    unlist(states, use.names = FALSE), lengths(states), as.integer(per_run))
  masks <- words[m$first, , drop = FALSE]
  tab <- data.frame(kx = unlist(lapply(segs, `[[`, "kx"), use.names = FALSE)[m$first])
  ukey <- unlist(lapply(segs, `[[`, "key"), use.names = FALSE)[m$first]
  tab$kw <- k - tab$kx
  tab$logprior <- logprior[tab$kx]
  ends <- cumsum(lengths(states))
  seg_rows <- Map(function(e, n) m$state[e - n + seq_len(n)], ends, lengths(states))
  by_run <- function(x) {
    out <- lapply(split(x, per_run), function(r) unlist(r, use.names = FALSE))
    names(out) <- NULL
    out
  }
  trace <- by_run(seg_rows)
  nu_trace <- lapply(by_run(lapply(segs, `[[`, "nu")), function(j) nu[j])
  logml_trace <- by_run(lapply(segs, `[[`, "logml"))
  drop_burn <- function(t) after_burnin(t, settings$burnin)
  kept <- lapply(trace, drop_burn)
  tab$visits <- tabulate(unlist(kept), nbins = nrow(tab))
  tab$freq <- tab$visits / if (sum(tab$visits)) sum(tab$visits) else NA_real_
  tab$prob <- tab$freq
  tab$key <- ukey
  ord <- order(tab$visits, decreasing = TRUE)
  tab <- tab[ord, , drop = FALSE]
  rownames(tab) <- NULL
  rank <- order(ord)
  trace <- lapply(trace, function(t) rank[t])
  kept <- lapply(kept, function(t) rank[t])
  masks <- masks[ord, , drop = FALSE]

  # batches of at least the split moves between two updates of tau
  est <- indicator_estimates(kept, masks, tab$kx, k, span = settings$moves)
  factors <- data.frame(factor = settings$factors, prob_x = est$mean[seq_len(k)],
                        mcse = est$mcse[seq_len(k)], rhat = est$rhat[seq_len(k)])
  size <- data.frame(kx = seq_len(k), freq = est$mean[k + seq_len(k)],
                     mcse = est$mcse[k + seq_len(k)])
  nu_kept <- lapply(nu_trace, drop_burn)
  nu_est <- lapply(settings$nu, function(v) {
    ind <- lapply(nu_kept, function(s) as.numeric(s == v))
    e <- chain_estimate(ind, span = settings$moves)
    c(prob = e$mean, mcse = e$mcse,
      rhat = if (length(settings$nu) > 1L) split_rhat(ind) else NA_real_)
  })
  nu_tab <- data.frame(nu = settings$nu, prior = settings$nu_prior,
                       prob = vapply(nu_est, `[[`, 0, "prob"),
                       mcse = vapply(nu_est, `[[`, 0, "mcse"),
                       rhat = vapply(nu_est, `[[`, 0, "rhat"))
  chain_tab <- data.frame(
    chain = vapply(runs, `[[`, 0L, "chain"), steps = vapply(runs, `[[`, 0L, "done"),
    acceptance = vapply(runs, function(r) r$accepted / r$done, 0),
    failed = vapply(runs, `[[`, 0L, "failed"),
    models = m$models,
    updates = vapply(runs, function(r) sum(vapply(r$segments, `[[`, 0L, "updates")), 0),
    interrupted = vapply(runs, `[[`, FALSE, "interrupted"))
  obj <- structure(list(models = tab, masks = masks, trace = trace, nu_trace = nu_trace,
                        logml_trace = logml_trace, factors = factors, size = size, nu = nu_tab,
                        chains = chain_tab, settings = settings, call = call),
                   class = "vorlan_search")
  validate_vorlan_search(obj)
}

# The family of a search ("gaussian" for searches made before it was recorded).
search_family <- function(x) if (is.null(x$settings$family)) "gaussian" else x$settings$family

# Steps over which a search's series cannot decorrelate: the split moves
# between two updates of tau (1 for the Gaussian search).
search_span <- function(x) if (search_family(x) == "t") x$settings$moves else 1

# Thin entry point to the chain's parameter draws of one split (not exported).
search_student_draws <- function(Z, split, nu, trfrac, diagprior, sweeps)
  .Call(`_vorlan_search_student_draws`, Z, split, nu, trfrac, diagprior, sweeps)
