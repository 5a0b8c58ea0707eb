# Four chains of the search on the 70 factors of factor_zoo (trfrac = 0.2):
# sequential against four multisession workers.
#
# Run after installing the package:  Rscript bench/search-parallel.R [steps] [pairs]
# (defaults 250000 steps a chain, 3 pairs). Prints figures only.
#
# The runs alternate (sequential, then parallel) `pairs` times, as this
# machine's cores are shared and their speed drifts; the median ratio of the
# pairs is the speed-up (4 is linear). For the floor of the machine itself,
# the compiled chains alone run one after the other and in four forked
# processes at once. The main session's share of a parallel run is the time
# it spends outside the wait for the workers: receiving the pieces, building
# the table of the visited models and the estimates (its own processor time,
# which the workers' does not enter). The chains' rounds are then timed alone,
# without that table, in both plans.

suppressPackageStartupMessages(library(vorlan))
args <- commandArgs(TRUE)
steps <- if (length(args) >= 1) as.integer(as.numeric(args[1])) else 250000L
pairs <- if (length(args) >= 2) as.integer(args[2]) else 3L
Z <- as.matrix(factor_zoo[, -1])
cat(sprintf("factor_zoo: %d months, %d factors; 4 chains of %d steps\n", nrow(Z), ncol(Z), steps))

four <- function() {
  set.seed(2)
  search_models(Z, steps = steps, chains = 4, trfrac = 0.2)
}
# the one-off loading of namespaces is not counted
set.seed(1)
invisible(search_models(Z[, 1:6], steps = 2000, chains = 1))
whole <- vapply(seq_len(pairs), function(rep) {
  future::plan(future::sequential)
  seq_t <- system.time(a <- four())[["elapsed"]]
  future::plan(future::multisession, workers = 4)
  invisible(future.apply::future_lapply(1:4, function(i) loadNamespace("vorlan")))
  par <- system.time(b <- four())
  par_t <- par[["elapsed"]]
  future::plan(future::sequential)
  cat(sprintf(paste0("sequential %.2f s, 4 multisession workers %.2f s (the session busy ",
                     "%.2f s of them): speed-up %.2f; %d models; identical results: %s\n"),
              seq_t, par_t, par[["user.self"]] + par[["sys.self"]], seq_t / par_t,
              nrow(a$models), identical(a, b)))
  c(seq_t, par_t)
}, numeric(2))
cat(sprintf("median speed-up on 4 workers: %.2f (4 is linear; the goal is at least 3.3)\n",
            stats::median(whole[1, ] / whole[2, ])))

# The chains' rounds alone (run_search_chains(): the pieces sent, run and
# received, but not the table of the visited models or the estimates, which
# the session builds after the chains in either plan).
prior <- vorlan:::check_model_prior("equal", ncol(Z))
ntr <- vorlan:::training_split(nrow(Z), 0.2, ncol(Z))$ntr
rounds <- function() {
  set.seed(2)
  system.time(vorlan:::run_search_chains(Z, steps, 4L, prior$log_size, 0.2, FALSE, ntr,
                                         steps %/% 10L))[["elapsed"]]
}
round_t <- vapply(seq_len(pairs), function(rep) {
  future::plan(future::sequential)
  t1 <- rounds()
  future::plan(future::multisession, workers = 4)
  invisible(future.apply::future_lapply(1:4, function(i) loadNamespace("vorlan")))
  t2 <- rounds()
  future::plan(future::sequential)
  cat(sprintf("the chains' rounds alone: sequential %.2f s, 4 multisession workers %.2f s\n", t1, t2))
  c(t1, t2)
}, numeric(2))
cat(sprintf("median speed-up of the rounds on 4 workers: %.2f\n",
            stats::median(round_t[1, ] / round_t[2, ])))
# What the session does after the rounds is serial in both plans: with the
# rounds' median times Rs and Rp and that work T, the whole call's speed-up
# is (Rs + T) / (Rp + T), and 3.3 needs T below (Rs - 3.3 Rp) / 2.3.
med <- apply(round_t, 1, stats::median)
tail_t <- apply(whole, 1, stats::median) - med
cat(sprintf(paste0("the session's work after the rounds (whole call less rounds, medians): ",
                   "sequential %.2f s, parallel %.2f s; a whole-call speed-up of 3.3 would ",
                   "need it under %.3f s\n"), tail_t[1], tail_t[2], (med[1] - 3.3 * med[2]) / 2.3))

# the machine's floor: the compiled chains alone, without rounds or tables
chain <- function(i) {
  set.seed(i)
  vorlan:::search_chain(Z, as.numeric(seq_len(70) %% 2 == 0), numeric(70), steps, 0.2, 0L, 0L)$done
}
floor_r <- vapply(seq_len(pairs), function(rep) {
  t1 <- system.time(for (i in 1:4) chain(i))[["elapsed"]]
  t2 <- system.time(parallel::mclapply(1:4, chain, mc.cores = 4))[["elapsed"]]
  cat(sprintf("compiled chains alone: one after the other %.2f s, four processes at once %.2f s\n",
              t1, t2))
  t1 / t2
}, 0)
cat(sprintf("the machine's floor, four chains in four processes at once: median speed-up %.2f\n",
            stats::median(floor_r)))
