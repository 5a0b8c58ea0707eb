# The scan of a model space: the log marginal likelihood of every
# (model, nu) pair of the same data. Gaussian pairs (nu = Inf) are exact and
# computed together; Student-t pairs are simulated one per task, each from its
# own random stream, dispatched through future.apply under the user's plan().

# The tasks of a scan, model-major: task t is model `model[t]` with `nu[t]`.
scan_tasks <- function(nmodels, nu) {
  data.frame(model = rep(seq_len(nmodels), each = length(nu)),
             nu = rep(nu, times = nmodels))
}

# One Student-t model: its log marginal likelihood, numerical standard error
# and sample sizes (the stored draws are dropped on the worker).
student_model <- function(Z, ix, nu, trfrac, diagprior, burnin, nsim) {
  iw <- setdiff(seq_len(ncol(Z)), ix)
  dp <- as.integer(diagprior)
  res <- tryCatch(
    if (length(iw) == 0L)
      vlsimt0(Z[, ix, drop = FALSE], length(ix), nu, trfrac, 0L, dp, burnin, nsim)
    else
      vlsimt(Z[, ix, drop = FALSE], Z[, iw, drop = FALSE], length(ix), length(iw),
             nu, trfrac, 0L, dp, burnin, nsim),
    error = function(e)
      stop(sprintf("Fitting the model with x = {%s} and nu = %g failed: %s",
                   paste(colnames(Z)[ix], collapse = ", "), nu, conditionMessage(e)),
           call. = FALSE))
  list(logmarg = res$logmarg, margnse = res$margnse,
       ntr = as.integer(res$nt), nest = as.integer(res$n))
}

# Simulated task t on a worker: the model, stored in the checkpoint folder
# when the worker can reach it (`stored` says whether the write succeeded),
# and one progress step.
student_task <- function(t, tasks, Z, xsets, trfrac, diagprior, burnin, nsim, ck, p) {
  ix <- xsets[[tasks$model[t]]]
  r <- student_model(Z, ix, tasks$nu[t], trfrac, diagprior, burnin, nsim)
  r$stored <- !is.null(ck) && dir.exists(ck$dir) &&
    checkpoint_save(ck, t, colnames(Z)[ix], tasks$nu[t], r)
  p(sprintf("x = {%s}, nu = %g", paste(colnames(Z)[ix], collapse = ", "), tasks$nu[t]))
  r
}

# Runs the simulated tasks `todo` (rows of `tasks`), each with its own seed,
# through future.apply under the current plan.
run_student_tasks <- function(todo, tasks, seeds, Z, xsets, trfrac, diagprior,
                              burnin, nsim, ck) {
  if (length(todo) == 0L) return(list())
  res <- with_session_seed({
    p <- progressr::progressor(steps = length(todo))
    with_worker_reset(future.apply::future_lapply(
      todo, student_task, tasks = tasks, Z = Z, xsets = xsets, trfrac = trfrac,
      diagprior = diagprior, burnin = burnin, nsim = nsim, ck = ck, p = p,
      future.seed = seeds[todo], future.packages = "vorlan"))
  })
  names(res) <- as.character(todo)
  res
}

# The scan itself. xsets: x-column positions of each model; nu: Inf for the
# Gaussian models, finite values for Student-t ones. Returns the tasks with
# their logmarg, margnse and the sample sizes. allsplits: xsets are all the
# splits in the order of all_x_sets(), which the compiled scan forms itself
# (by the Gray-code walk, as for the Gaussian comparison of all splits).
scan_models <- function(Z, xsets, nu, trfrac, diagprior, burnin, nsim, checkpoint = NULL,
                        allsplits = FALSE) {
  tasks <- scan_tasks(length(xsets), nu)
  tasks$logmarg <- NA_real_
  tasks$margnse <- NA_real_
  ntr <- nest <- integer(0)

  gauss <- which(is.infinite(tasks$nu))
  if (length(gauss)) {
    g <- gaussian_scan(Z, if (allsplits) NULL else xsets, trfrac, flatprior = FALSE,
                       diagprior = diagprior, walk = allsplits)
    tasks$logmarg[gauss] <- g$logmarg[tasks$model[gauss]]
    tasks$margnse[gauss] <- 0
    ntr <- c(ntr, g$ntr)
    nest <- c(nest, g$nest)
  }

  sim <- which(is.finite(tasks$nu))
  if (length(sim)) {
    seed <- lecuyer_seed()
    done <- list()
    ck <- NULL
    if (!is.null(checkpoint)) {
      fp <- scan_fingerprint(Z, xsets, nu, trfrac, diagprior, burnin, nsim)
      ck <- checkpoint_open(checkpoint, fp, seed)
      if (!is.null(ck)) {
        seed <- ck$seed
        done <- checkpoint_load(ck, tasks, sim, colnames(Z), xsets)
      }
      if (length(done))
        message(sprintf("Resuming from the checkpoint in %s: %d of %d simulated models done, %d to run.",
                        checkpoint, length(done), length(sim), length(sim) - length(done)))
    }
    seeds <- vector("list", nrow(tasks))
    seeds[sim] <- substreams(seed, length(sim))
    todo <- setdiff(sim, as.integer(names(done)))
    announce_student_scan(Z, xsets, tasks, todo, trfrac, diagprior, burnin, nsim)
    new <- run_student_tasks(todo, tasks, seeds, Z, xsets, trfrac, diagprior,
                             burnin, nsim, ck)
    if (!is.null(ck)) store_unstored(ck, new, tasks, colnames(Z), xsets)
    new <- lapply(new, function(r) r[names(r) != "stored"])
    all <- c(done, new)
    idx <- as.integer(names(all))
    tasks$logmarg[idx] <- vapply(all, function(r) as.numeric(r$logmarg), 0)
    tasks$margnse[idx] <- vapply(all, function(r) as.numeric(r$margnse), 0)
    ntr <- c(ntr, vapply(all, function(r) r$ntr, 0L))
    nest <- c(nest, vapply(all, function(r) r$nest, 0L))
  }

  list(tasks = tasks, ntr = unique(ntr), nest = unique(nest))
}

# Says how long the simulated tasks `todo` will take where that is more than a
# minute, from one run of their largest model with no burn-in and the fewest
# draws (5021 sweeps), whose draws leave the session's stream alone.
announce_student_scan <- function(Z, xsets, tasks, todo, trfrac, diagprior, burnin, nsim) {
  sweeps <- burnin + first_pass_sweeps + nsim
  if (length(todo) * as.double(sweeps) < 1e6) return(invisible(NULL))
  t <- todo[which.max(lengths(xsets)[tasks$model[todo]])]
  t0 <- proc.time()[["elapsed"]]
  with_session_seed(student_model(Z, xsets[[tasks$model[t]]], tasks$nu[t], trfrac, diagprior,
                                  0L, nse_lags + 1L))
  per_sweep <- (proc.time()[["elapsed"]] - t0) / (first_pass_sweeps + nse_lags + 1L)
  announce_work(sprintf("%d simulated Student-t models", length(todo)),
                per_sweep * sweeps * length(todo),
                paste0("Ctrl-C stops it (with a `checkpoint` folder the same call resumes); ",
                       "to make it shorter, give fewer `models`, `nu` values or `draws`."))
}

# The models the workers could not store, stored from here.
store_unstored <- function(ck, new, tasks, fac, xsets) {
  store_unstored_pieces(ck, new, function(t, r)
    checkpoint_save(ck, t, fac[xsets[[tasks$model[t]]]], tasks$nu[t], r), "models")
}
