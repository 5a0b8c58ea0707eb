# Random-number streams of the parallel work: L'Ecuyer-CMRG streams made from
# the session's generator.

# An L'Ecuyer-CMRG seed made from one draw of the session's generator, which
# otherwise keeps its kind and state.
lecuyer_seed <- function() {
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) stats::runif(1)
  seed0 <- sample.int(.Machine$integer.max, 1L)
  session <- get(".Random.seed", envir = globalenv())
  kind <- RNGkind()
  on.exit({
    suppressWarnings(RNGkind(kind[1], kind[2], kind[3]))
    assign(".Random.seed", session, envir = globalenv())
  })
  RNGkind("L'Ecuyer-CMRG")
  set.seed(seed0)
  get(".Random.seed", envir = globalenv())
}

# n consecutive streams (or substreams) starting at `seed`: the streams of
# the chains or of the simulated tasks of a scan in their order, so that a
# task's draws do not depend on which worker runs it, in which chunk or after
# which other task.
lecuyer_streams <- function(seed, n, advance = parallel::nextRNGStream) {
  out <- vector("list", n)
  for (i in seq_len(n)) {
    out[[i]] <- seed
    seed <- advance(seed)
  }
  out
}

substreams <- function(seed, n) lecuyer_streams(seed, n, parallel::nextRNGSubStream)

# Evaluates `expr` and leaves the session's generator as it was: dispatching
# futures may draw from it.
with_session_seed <- function(expr) {
  env <- globalenv()
  if (exists(".Random.seed", envir = env, inherits = FALSE)) {
    session <- get(".Random.seed", envir = env)
    on.exit(assign(".Random.seed", session, envir = env))
  } else {
    on.exit(if (exists(".Random.seed", envir = env, inherits = FALSE))
      rm(".Random.seed", envir = env))
  }
  expr
}
