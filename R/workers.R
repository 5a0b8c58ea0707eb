# Parallel work stopped by Ctrl-C. The interrupt ends the wait of this
# session, but the plan's workers go on evaluating the interrupted futures
# (or, after a terminal's Ctrl-C, which reaches them too, hold a broken
# exchange with this session): the next parallel call would wait for them or
# hang. So on an interrupt the workers that the plan started on this machine
# are stopped and the plan is set again, which starts fresh ones: calling
# again resumes at once.

# Evaluates expr (parallel work under the current plan); on an interrupt the
# plan's workers are replaced before the interrupt goes on.
with_worker_reset <- function(expr) {
  withCallingHandlers(expr, interrupt = function(e) reset_workers())
}

# The workers of a multisession or cluster plan that the plan made itself
# (not a cluster object of the user's, which is left alone). future keeps
# them in its cluster registry; NULL when there are none or they cannot be
# found.
plan_workers <- function(strategy) {
  if (!inherits(strategy, "cluster") || inherits(formals(strategy)$workers, "cluster"))
    return(NULL)
  reg <- tryCatch(get("ClusterRegistry", envir = asNamespace("future")),
                  error = function(e) NULL)
  cl <- if (is.function(reg)) environment(reg)$cluster
  if (inherits(cl, "cluster")) cl else NULL
}

# The registry in which future keeps the running futures of a multicore
# plan: a function of the action ("list", "reset"), or NULL.
fork_registry <- function(strategy) {
  if (!inherits(strategy, "multicore")) return(NULL)
  ns <- asNamespace("future")
  tryCatch({
    reg <- get("FutureRegistry", envir = ns)
    where <- sprintf("multicore-%s", get("session_uuid", envir = ns)())
    function(action) reg(where, action = action, earlySignal = FALSE)
  }, error = function(e) NULL)
}

# Stops the forked workers of a multicore plan (they keep running the
# interrupted futures, and the next call would wait for them), reaps them and
# lets future forget them.
stop_forks <- function(registry) {
  pids <- unlist(lapply(registry("list"), function(f) f$job$pid))
  if (!length(pids)) return(invisible(FALSE))
  for (pid in pids) tools::pskill(pid, tools::SIGTERM)
  suppressWarnings(parallel::mccollect(pids, wait = TRUE))
  registry("reset")
  invisible(TRUE)
}

# Stops the local workers of the plan: a multisession or cluster plan is set
# again, which starts fresh workers; forked workers are stopped and reaped.
# Sequential plans have no workers, and scheduler plans start new jobs for
# every call.
reset_workers <- function() {
  stack <- future::plan("list")
  cl <- plan_workers(stack[[1]])
  forks <- fork_registry(stack[[1]])
  if (is.null(cl) && is.null(forks)) return(invisible(FALSE))
  tryCatch({
    if (!is.null(forks)) stop_forks(forks)
    for (node in cl) if (parallelly::isLocalhostNode(node)) parallelly::killNode(node)
    if (!is.null(cl)) suppressWarnings(future::plan(stack))
  }, error = function(e) NULL, interrupt = function(e) NULL)
  invisible(TRUE)
}

# Work that takes more than a minute on the current plan is announced before
# it starts: what it is, about how long, and `advice` (what Ctrl-C keeps, what
# to do instead). `seconds`: the estimated time on one core.
announce_work <- function(what, seconds, advice) {
  workers <- worker_count()
  wall <- seconds / workers
  if (!is.finite(wall) || wall < 60) return(invisible(wall))
  message(sprintf("%s: about %s on the %d worker%s of the current plan. %s", what,
                  duration_words(wall), workers, if (workers > 1) "s" else "", advice))
  invisible(wall)
}

# A duration in seconds in the largest unit that keeps it above 1.
duration_words <- function(s) {
  units <- c(second = 1, minute = 60, hour = 3600, day = 86400, year = 365.25 * 86400)
  u <- max(which(s >= units), 1L)
  v <- s / units[[u]]
  sprintf("%s %s%s", format(signif(v, 2), big.mark = ",", scientific = FALSE), names(units)[u],
          if (signif(v, 2) == 1) "" else "s")
}

# The workers of the plan in force (1 where the plan does not say).
worker_count <- function() {
  w <- future::nbrOfWorkers()
  if (is.finite(w) && w >= 1) as.integer(w) else 1L
}
