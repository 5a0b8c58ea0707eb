# The streamed scan of all splits: the 2^k - 1 masks are cut into chunks of
# consecutive masks, each evaluated by the compiled engine without keeping
# its models, dispatched through future.apply under the user's plan. A chunk
# returns its top list and the sums of the posterior weights exp(logmarg +
# log prior of the model size) relative to its largest weight; the chunks
# merge in the order of their masks, so the result does not depend on the
# plan, and the top list not on the chunking either.

# The largest number of factors a mask of the engine holds (the masks travel
# as doubles, exact up to 2^53).
stream_max_factors <- 53L

# Futures per worker of the plan: a second future per worker evens out the
# chunks' costs (their numbers of x factors differ) and a busy core; every
# further one costs a dispatch (about 0.1 s measured) and gains less.
stream_futures_per_worker <- 2L

# Splits a streamed scan still runs in the session under a parallel plan:
# below 2^22 splits (0.6 s on one core at 21 factors) the futures cost more
# than they save (measured: 16 factors take 0.05 s in the session and 0.3-0.5 s
# on two or four multisession workers; 22 factors 1.1 s against 0.9 and 0.75).
stream_local_max <- 2^21

# Masks per chunk: at least 4096, at most 64 chunks up to 30 factors; beyond,
# chunks of 2^24 masks (minutes of work: a progress step and a checkpoint
# each), but at most 4096 chunks, whose top lists the merge holds at once.
stream_chunk_size <- function(k) 2^max(12, min(k - 6, 24), k - 12)

# The mask ranges [lo, hi) of the chunks of all 2^k - 1 splits.
stream_chunks <- function(k, size = stream_chunk_size(k)) {
  hi <- if (size >= 2^k) 2^k else unique(c(seq(size, 2^k, by = size), 2^k))
  data.frame(lo = c(1, hi[-length(hi)]), hi = hi)
}

# The factors of a mask (bit j - 1 set: factor j is an x factor), for masks
# up to 2^53 held as doubles.
mask_factors <- function(mask, fac) fac[(mask %/% 2^(seq_along(fac) - 1)) %% 2 == 1]

# The streamed scan of all splits of the columns of Z: the `top` best models
# by posterior probability, with the normalising sum over all models, the
# posterior probability that each factor is an x factor and the posterior of
# the number of x factors. log_size: log prior weight of one model of kx x
# factors, kx = 1..k. chunk: masks per chunk; curvature 0 (the Gray-code
# walk, the factors moved by rank-one changes) or 1 (every split factored
# afresh in mask order: the arithmetic of the whole-table scan, bit for bit).
# local_max: at most this many splits left to run are run in the session.
stream_scan <- function(Z, trfrac, diagprior = FALSE, top = 1000, log_size = numeric(ncol(Z)),
                        chunk = NULL, curvature = 0L, checkpoint = NULL,
                        local_max = stream_local_max) {
  k <- ncol(Z)
  fac <- colnames(Z)
  if (k > stream_max_factors)
    stop(sprintf(paste0("All splits of %d factors cannot be scanned: the masks of the scan ",
                        "hold at most %d factors. Give a list of models in `models`, ",
                        "or scan a subset of the factors."), k, stream_max_factors), call. = FALSE)
  top <- check_top(top)
  split <- training_split(nrow(Z), trfrac, k)
  hint <- collinearity_hint(Z, split$ntr)
  if (nzchar(hint))
    stop(paste0("No split of the factors can be evaluated.", hint), call. = FALSE)
  if (!is.numeric(log_size) || length(log_size) != k || !all(is.finite(log_size)))
    stop("The log prior weights of the model sizes must be k finite numbers.", call. = FALSE)
  chunks <- stream_chunks(k, if (is.null(chunk)) stream_chunk_size(k) else chunk)
  ntop <- min(top, 2^k - 1)

  ck <- NULL
  done <- list()
  if (!is.null(checkpoint)) {
    fp <- stream_fingerprint(Z, trfrac, diagprior, ntop, log_size, curvature, chunks)
    ck <- checkpoint_open(checkpoint, fp, integer(0))
    if (!is.null(ck)) done <- stream_checkpoint_load(ck, chunks)
    if (length(done))
      message(sprintf("Resuming from the checkpoint in %s: %d of %d chunks done, %d to run.",
                      checkpoint, length(done), nrow(chunks), nrow(chunks) - length(done)))
  }
  todo <- setdiff(seq_len(nrow(chunks)), as.integer(names(done)))
  left <- sum(chunks$hi[todo] - chunks$lo[todo])
  if (length(todo))
    announce_stream(Z, left, ntop, log_size, trfrac, diagprior, curvature)
  new <- run_stream_chunks(chunks, todo, Z, trfrac, as.integer(diagprior), ntop,
                           as.double(log_size), as.integer(curvature), ck,
                           local = left <= local_max)
  if (!is.null(ck)) store_unstored_chunks(ck, new, chunks)
  parts <- unname(c(done, new)[as.character(seq_len(nrow(chunks)))])
  parts <- lapply(parts, function(p) p[names(p) != "stored"])
  failed <- which(vapply(parts, function(p) p$status != 0L, TRUE))
  if (length(failed)) {
    first <- failed[which.min(vapply(parts[failed], `[[`, 0, "failmask"))]
    p <- parts[[first]]
    stop(sprintf("The model with x = {%s} could not be evaluated: %s.",
                 paste(mask_factors(p$failmask, fac), collapse = ", "),
                 scan_failures[p$status]), call. = FALSE)
  }
  merge_stream_chunks(parts, fac, top, split)
}

# Says how long the scan of n splits will take where that is more than a
# minute, from the time of three runs of masks spread over the range (splits
# of mixed sizes), long enough to be timed (a twentieth of a second); only
# for 2^22 splits and more.
announce_stream <- function(Z, n, ntop, log_size, trfrac, diagprior, curvature) {
  k <- ncol(Z)
  if (n < 2^22) return(invisible(NULL))
  lo <- floor(2^k * c(0.3, 0.6, 0.9) / 1024) * 1024
  len <- 1024
  repeat {
    t0 <- proc.time()[["elapsed"]]
    for (l in lo) scan_stream(Z, l, l + len, 1L, as.double(log_size), trfrac, 0L,
                              as.integer(diagprior), as.integer(curvature))
    took <- proc.time()[["elapsed"]] - t0
    if (took >= 0.05 || len >= 2^18) break
    len <- len * 4
  }
  per <- took / (3 * len)
  announce_work(sprintf("Scanning all %.0f splits of %d factors", 2^k - 1, k), per * n,
                paste0("To make it shorter, sample the model space with search_models() or ",
                       "scan fewer factors; with a `checkpoint` folder, Ctrl-C keeps the ",
                       "finished chunks and the same call resumes."))
}

check_top <- function(top) {
  if (!is_count(top) || top < 1 || top > .Machine$integer.max)
    stop(sprintf("`top` must be a whole number from 1 to %d: the number of best models kept.",
                 .Machine$integer.max), call. = FALSE)
  as.integer(top)
}

# The chunks `todo` through future.apply, up to stream_futures_per_worker
# futures per worker, without random numbers (future.seed = NULL: the
# compiled routines open R's generator scope, which is no draw). The chunks
# are handed out interleaved (neighbouring chunks differ in the high bits of
# their masks, hence in their numbers of x factors and their cost). With a
# checkpoint `ck`, each finished chunk is stored by its worker at once.
# local: the chunks run in the session, in mask order, under any plan.
# Returns the results named by chunk number.
run_stream_chunks <- function(chunks, todo, Z, trfrac, diagprior, ntop, log_size, curvature,
                              ck = NULL, local = FALSE) {
  n <- length(todo)
  if (!n) return(list())
  workers <- future::nbrOfWorkers()
  lanes <- if (is.finite(workers)) min(n, stream_futures_per_worker * max(1, workers)) else n
  order <- todo[order((seq_len(n) - 1L) %% lanes, seq_len(n))]
  one <- function(i, chunks, Z, trfrac, diagprior, ntop, log_size, curvature, ck, p) {
    r <- scan_stream(Z, chunks$lo[i], chunks$hi[i], ntop, log_size, trfrac, 0L, diagprior,
                     curvature)
    if (!is.null(ck) && r$status == 0L) r$stored <- chunk_save(ck, i, chunks, r)
    p(sprintf("masks %.0f to %.0f", chunks$lo[i], chunks$hi[i] - 1))
    r
  }
  if (local) order <- todo
  parts <- with_session_seed({
    p <- progressr::progressor(steps = n)
    if (local) lapply(order, function(i)
      one(i, chunks, Z, trfrac, diagprior, ntop, log_size, curvature, ck, p))
    else with_worker_reset(future.apply::future_lapply(
      order, one, chunks = chunks, Z = Z, trfrac = trfrac, diagprior = diagprior,
      ntop = ntop, log_size = log_size, curvature = curvature, ck = ck, p = p,
      future.seed = NULL, future.scheduling = stream_futures_per_worker,
      future.packages = "vorlan"))
  })
  stats::setNames(parts, order)
}

# ---- checkpoints of a streamed scan: one file per finished chunk

chunk_file <- function(dir, i) file.path(dir, sprintf("chunk-%05d.rds", i))

# What fixes the chunks' results.
stream_fingerprint <- function(Z, trfrac, diagprior, ntop, log_size, curvature, chunks) {
  list(data = md5_of(Z), models = "all splits, streamed", trfrac = as.numeric(trfrac),
       diagprior = isTRUE(diagprior), top = as.integer(ntop),
       model_prior = md5_of(as.numeric(log_size)), curvature = as.integer(curvature),
       chunks = md5_of(chunks), version = as.character(utils::packageVersion("vorlan")))
}

# Stores chunk i with the identity of its scan and its mask range; FALSE
# when the write failed.
chunk_save <- function(ck, i, chunks, r) {
  save_atomic(c(list(scan = ck$id, chunk = i, lo = chunks$lo[i], hi = chunks$hi[i]),
                r[names(r) != "stored"]), chunk_file(ck$dir, i))
}

# The finished chunks found in the checkpoint, named by chunk number: a file
# that does not describe its chunk is ignored (the chunk is run again).
stream_checkpoint_load <- function(ck, chunks) {
  fields <- c("status", "ref", "total", "inx", "size", "count", "mask", "logmarg", "logpost")
  checkpoint_read(ck, seq_len(nrow(chunks)), "chunk", chunk_file, function(r, i) {
    if (identical(r$chunk, i) && identical(r$lo, chunks$lo[i]) && identical(r$hi, chunks$hi[i]) &&
        all(fields %in% names(r)) && identical(r$status, 0L))
      r[setdiff(names(r), c("scan", "chunk", "lo", "hi"))]
  })
}

# The finished chunks the workers could not store, stored from here (failed
# chunks are not stored).
store_unstored_chunks <- function(ck, new, chunks) {
  store_unstored_pieces(ck, Filter(function(r) r$status == 0L, new),
                        function(i, r) chunk_save(ck, i, chunks, r), "chunks")
}

# One result from the chunks: the sums rescaled to the largest weight of all
# and added in mask order, the top lists ranked together (posterior weight,
# then the lower mask).
merge_stream_chunks <- function(parts, fac, top, split) {
  ref <- max(vapply(parts, `[[`, 0, "ref"))
  f <- vapply(parts, function(p) exp(p$ref - ref), 0)
  add <- function(field) {
    s <- 0
    for (i in seq_along(parts)) s <- s + f[i] * parts[[i]][[field]]
    s
  }
  total <- add("total")
  mask <- unlist(lapply(parts, `[[`, "mask"))
  logmarg <- unlist(lapply(parts, `[[`, "logmarg"))
  logpost <- unlist(lapply(parts, `[[`, "logpost"))
  keep <- order(-logpost, mask)[seq_len(min(top, length(mask)))]
  logsum <- ref + log(total)
  list(mask = mask[keep], logmarg = logmarg[keep], prob = exp(logpost[keep] - logsum),
       logsum = logsum, prob_x = stats::setNames(add("inx") / total, fac),
       prob_size = add("size") / total,
       nmodels = sum(vapply(parts, `[[`, 0, "count")),
       ntr = split$ntr, nest = split$nest)
}

# The largest number of factors whose 2^k - 1 splits compare_models() keeps
# whole (32767 models); more are streamed.
scan_whole_max <- 15L

# The comparison of a streamed scan: the kept models as the rows of a
# comparison, with the number of models, the log normalising sum and the
# posterior probabilities of the factors and the model sizes as attributes.
streamed_comparison <- function(Z, trfrac, diagprior, top, log_size = numeric(ncol(Z)),
                                extra = list(), checkpoint = NULL) {
  s <- stream_scan(Z, trfrac, diagprior, top, log_size, checkpoint = checkpoint)
  fac <- colnames(Z)
  sets <- split_names(s$mask, fac)
  tab <- data.frame(kx = lengths(sets$x))
  tab$x <- sets$x
  tab$w <- sets$w
  tab$kw <- length(fac) - tab$kx
  tab$logmarg <- s$logmarg
  tab$prob <- s$prob
  settings <- list(factors = fac, family = "gaussian", trfrac = trfrac, nobs = nrow(Z),
                   ntr = s$ntr, nest = s$nest, diagprior = diagprior, scan = "streamed",
                   nmodels = s$nmodels, logsum = s$logsum, prob_x = s$prob_x,
                   prob_size = s$prob_size)
  new_vorlan_comparison(tab, c(settings, extra))
}
