# Long runs in child R processes: Ctrl-C (SIGINT) stops a sampler, the EM or
# a streamed scan promptly and leaves the process usable, and forked workers run after a
# sampler has run in the parent.

interrupt_data <- function() {
  set.seed(41)
  x <- matrix(0.005 + 0.04 * rt(1200, 5), 400, 3)
  tr <- 1:40
  list(x = x[, 1:2], w = x[, 3, drop = FALSE],
       pt = vorlan::makedataandpriortr(x[tr, 1:2], x[tr, 3, drop = FALSE], 2L, 1L, 40L, 9, 5),
       pt0 = vorlan::makedataandpriortr(x[tr, 1:2], x[tr, 1:2], 2L, 0L, 40L, 9, 5),
       big = matrix(0.005 + 0.04 * rt(60000, 5), 20000, 3),
       long = matrix(0.005 + 0.04 * rt(1200000, 5), 400000, 3),
       z24 = matrix(0.005 + 0.04 * rt(7200, 5), 300, 24,
                    dimnames = list(NULL, sprintf("F%02d", 1:24))))
}

# resident size of this process in MB (NA where /proc is not available)
rss_mb <- function() {
  f <- "/proc/self/status"
  if (!file.exists(f)) return(NA_real_)
  as.numeric(gsub("[^0-9]", "", grep("^VmRSS:", readLines(f), value = TRUE))) / 1024
}

# Runs `expr` three times in a forked child and sends it SIGINT each time once
# it has been running for `after` seconds. Returns the child's report: whether
# the calls were interrupted, the delay from the last signal to its handler,
# the growth of the resident size over the last call and a small call made
# afterwards. Stores that were not released could not be reused by the next
# call, whose stores would add to the size; stores that were released are
# reused once the allocator's heap has settled (after the first two calls). A child
# that does not answer within `limit` seconds is killed.
interrupt_child <- function(expr, after = 0.5, limit = 10) {
  started <- c(tempfile(), tempfile(), tempfile())
  ex <- substitute(expr)
  env <- parent.frame()
  job <- parallel::mcparallel({
    run <- function(i) {
      file.create(started[i])
      tryCatch({
        eval(ex, env)
        "finished"
      }, interrupt = function(e) "interrupted")
    }
    first <- c(run(1), run(2))
    rss0 <- rss_mb()
    res <- run(3)
    caught <- Sys.time()
    grown <- rss_mb() - rss0
    set.seed(3)
    list(res = if (all(first == res)) res else paste(c(first, res), collapse = " "), caught = caught,
         grown = grown, after = vorlan::rmvn0(diag(2)))
  }, silent = TRUE)
  for (f in started) {
    for (i in 1:400) if (file.exists(f)) break else Sys.sleep(0.025)
    Sys.sleep(after)
    sent <- Sys.time()
    tools::pskill(job$pid, tools::SIGINT)
  }
  out <- parallel::mccollect(job, wait = FALSE, timeout = limit)
  if (is.null(out)) {
    tools::pskill(job$pid, tools::SIGKILL)
    parallel::mccollect(job, wait = TRUE)
    return(list(res = "no answer", delay = Inf))
  }
  # let the child end and be reaped before the next one starts
  for (i in 1:100) if (isTRUE(tools::pskill(job$pid, 0L))) Sys.sleep(0.02) else break
  r <- out[[1]]
  if (inherits(r, "try-error")) return(list(res = as.character(r), delay = Inf))
  r$delay <- as.numeric(difftime(r$caught, sent, units = "secs"))
  r
}

test_that("SIGINT stops the samplers, the EM and the streamed scan within a moment and R stays usable", {
  skip_on_os("windows")
  d <- interrupt_data()
  set.seed(3)
  after <- vorlan::rmvn0(diag(2))
  long <- 100000000L
  runs <- list(
    vlsimt = quote(vorlan::vlsimt(d$x, d$w, 2L, 1L, 5, 0.1, 0L, 0L, long, 25L)),
    vlsimt0 = quote(vorlan::vlsimt0(d$x, 2L, 5, 0.1, 0L, 0L, long, 25L)),
    vlsimt1 = quote(with(d$pt, vorlan::vlsimt1(d$x, d$w, 2L, 1L, 5, rho0_, Q0_, kappa, lam0_,
                                               Qx0_, Qg0_, Qwdotx0_, 40L, 0L, lampriorm,
                                               bpriorm, Omxpriorm, long, 25L))),
    vlsimxt1 = quote(with(d$pt0, vorlan::vlsimxt1(d$x, 2L, 5, rho0_, Q0_, kappa, lam0_, Qx0_,
                                                  Qg0_, Qwdotx0_, 40L, 0L, lampriorm, bpriorm,
                                                  Omxpriorm, long, 25L))),
    # nsim = 1e6 takes well under a second: these are signalled early (below)
    vlsimg = quote(vorlan::vlsimg(d$x, d$w, 2L, 1L, 0.1, 0L, 0L, 1000000L)),
    vlsimg0 = quote(vorlan::vlsimg0(d$x, 2L, 0.1, 0L, 0L, 1000000L)),
    Vorlantmle = quote(vorlan::Vorlantmle(d$big[, 1:2], d$big[, 3, drop = FALSE], 2L, 1L, 5)),
    # the E-step looks for Ctrl-C at a rate of draws, not of replications of
    # all rows: signalled once the iterations of 50 replications of 400 000
    # rows have begun (1 s each), answered within a fraction of one (below)
    Vorlantmle_long = quote(vorlan::Vorlantmle(d$long[, 1:2], d$long[, 3, drop = FALSE], 2L,
                                               1L, 5)),
    # 2^31 terms of log-gamma take more than a minute
    multigamma = quote(vorlan::multigamma(30, 2147483647)),
    # all splits of 24 factors take seconds: the engine and the streamed scan
    scan_stream = quote(vorlan:::scan_stream(d$z24, 1, 2^24, 1000L, numeric(24), 0.2, 0L, 0L,
                                             0L)),
    compare_models = quote(vorlan::compare_models(d$z24, trfrac = 0.2)))
  for (r in names(runs)) {
    wait <- switch(r, vlsimg = , vlsimg0 = 0.1, Vorlantmle_long = 2.5, 0.5)
    out <- interrupt_child(eval(runs[[r]]), after = wait)
    expect_identical(out$res, "interrupted", label = r)
    expect_lt(out$delay, if (r == "Vorlantmle_long") 0.25 else 2, label = r)
    if (nzchar(Sys.getenv("VORLAN_SHOW_DELAYS")))
      message(sprintf("%s: %.3f s, %+.1f MB", r, out$delay, out$grown))
    expect_identical(out$after, after, label = r)
    # the stores of the interrupted call are released (vlsimg: 110 MB of them);
    # not under AddressSanitizer, whose allocator holds freed memory back
    if (!is.na(out$grown) && !grepl("asan", Sys.getenv("LD_PRELOAD")))
      expect_lt(out$grown, 40, label = r)
  }
})

test_that("forked workers finish after a Student-t sampler ran in the parent", {
  skip_on_os("windows")
  # in a child R process, so that a hang ends at the timeout instead of blocking
  script <- tempfile(fileext = ".R")
  writeLines(c(
    "set.seed(7)",
    "x <- matrix(0.005 + 0.04 * rt(600, 5), 200, 3)",
    "run <- function() vorlan::vlsimt(x[, 1:2], x[, 3, drop = FALSE], 2L, 1L, 5, 0.2, 0L, 0L,",
    "                                 0L, 400L)$logmarg",
    "parent <- run()",
    "kids <- parallel::mclapply(1:2, function(i) run(), mc.cores = 2)",
    "cat(if (is.finite(parent) && all(vapply(kids, is.finite, NA))) 'finished' else 'failed',",
    "    '\\n')"), script)
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE,
                                  stderr = TRUE, timeout = 60,
                                  env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":"))))
  expect_null(attr(out, "status"))
  expect_identical(trimws(out[length(out)]), "finished")
})

# A child R that starts a long parallel `kind` ("scan" or "fit") on two
# workers of `plan`, is interrupted once it runs (the whole group or the
# child only: interrupted_child()) and reports the next, short call: its
# time and whether it equals a sequential run.
interrupt_plan_child <- function(kind, group, plan) {
  r <- interrupted_child(c(
    sprintf("future::plan(future::%s, workers = 2)", plan),
    "Z <- as.matrix(factors[1:120, c('MKT', 'HML', 'CMA')])",
    "run <- function(burnin) if (KIND == 'fit')",
    "  fit_model(Z, x = 1:2, family = 't', burnin = burnin, draws = 30, chains = 2)$logmarg else",
    "  compare_models(Z, models = list('MKT', 'HML', c('MKT', 'CMA')), family = 't', nu = 5,",
    "                 burnin = burnin, draws = 30)",
    sprintf("KIND <- '%s'", kind),
    "invisible(future.apply::future_lapply(1:2, identity))",
    "file.create(STARTED)",
    "first <- tryCatch({ run(3e6); 'finished' }, interrupt = function(e) 'interrupted')",
    "t0 <- Sys.time()",
    "set.seed(1); again <- run(20)",
    "secs <- as.numeric(difftime(Sys.time(), t0, units = 'secs'))",
    "future::plan(future::sequential)",
    "set.seed(1); ref <- run(20)",
    "cat(first, identical(again, ref), secs, '\\n')"), group = group)
  list(report = strsplit(trimws(r$out[length(r$out)]), " ")[[1]], left = r$left)
}

test_that("Ctrl-C into parallel work leaves no busy worker: calling again resumes at once", {
  skip_without_process_groups()
  cases <- list(list("scan", TRUE, "multisession"), list("fit", FALSE, "multisession"),
                list("fit", FALSE, "multicore"))
  for (cs in cases) {
    out <- interrupt_plan_child(cs[[1]], cs[[2]], cs[[3]])
    label <- paste(cs[[1]], cs[[3]], if (cs[[2]]) "(terminal)" else "(session only)")
    expect_identical(out$report[1:2], c("interrupted", "TRUE"), label = label)
    # the interrupted call had more than a minute of work left on its workers
    expect_lt(as.numeric(out$report[3]), 10, label = label)
    expect_identical(out$left, 0L, label = label)
  }
})
