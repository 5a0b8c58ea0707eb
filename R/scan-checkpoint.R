# Checkpoints of a Student-t scan: a folder with a manifest (what was scanned,
# how, from which random seed) and one small file per finished (model, nu)
# task. Every file is written to a temporary name in the same folder and then
# renamed, so a killed write leaves no broken file behind.

manifest_file <- function(dir) file.path(dir, "manifest.rds")

checkpoint_file <- function(dir, t) file.path(dir, sprintf("model-%07d.rds", t))

save_atomic <- function(obj, path) {
  tmp <- tempfile(".part-", tmpdir = dirname(path), fileext = ".rds")
  on.exit(if (file.exists(tmp)) unlink(tmp))
  saveRDS(obj, tmp)
  if (!file.rename(tmp, path))
    stop(sprintf("Could not write the checkpoint file %s: check the folder's permissions and free space.",
                 path), call. = FALSE)
  invisible(path)
}

# MD5 of an R object, through its serialisation.
md5_of <- function(obj) {
  f <- tempfile()
  on.exit(unlink(f))
  writeBin(serialize(obj, NULL, version = 2L), f)
  unname(tools::md5sum(f))
}

# What fixes the results of a scan, besides its random seed.
scan_fingerprint <- function(Z, xsets, nu, trfrac, diagprior, burnin, nsim) {
  list(data = md5_of(Z),
       models = md5_of(lapply(xsets, function(ix) colnames(Z)[ix])),
       nu = as.numeric(nu), trfrac = as.numeric(trfrac), diagprior = isTRUE(diagprior),
       burnin = as.integer(burnin), nsim = as.integer(nsim),
       version = as.character(utils::packageVersion("vorlan")))
}

# Opens (or starts) the checkpoint in `dir`. A new checkpoint records the
# fingerprint and the scan's seed; an existing one must have the same
# fingerprint, and its seed is used so that the resumed scan draws the streams
# of the interrupted one.
checkpoint_open <- function(dir, fingerprint, seed) {
  mf <- manifest_file(dir)
  if (!file.exists(mf)) {
    if (length(list.files(dir, pattern = "^model-[0-9]+\\.rds$")))
      stop(sprintf(paste0("The checkpoint folder %s holds model files but no manifest, ",
                          "so what they were computed from is unknown: use another folder."),
                   dir), call. = FALSE)
    save_atomic(list(fingerprint = fingerprint, seed = seed), mf)
    return(list(seed = seed))
  }
  m <- tryCatch(readRDS(mf), error = function(e) NULL)
  if (!is.list(m) || !is.list(m$fingerprint) || !is.integer(m$seed))
    stop(sprintf("The checkpoint manifest %s cannot be read: use another folder.", mf),
         call. = FALSE)
  keys <- union(names(fingerprint), names(m$fingerprint))
  diff <- keys[!vapply(keys, function(k) identical(fingerprint[[k]], m$fingerprint[[k]]), TRUE)]
  if (length(diff))
    stop(sprintf(paste0("The checkpoint in %s was made by a scan with other %s; ",
                        "it cannot be resumed by this one. Give this scan another ",
                        "`checkpoint` folder, or delete that one to start afresh."),
                 dir, paste(diff, collapse = ", ")), call. = FALSE)
  list(seed = m$seed)
}

checkpoint_save <- function(dir, t, xnames, nu, r) {
  save_atomic(c(list(task = t, x = xnames, nu = nu), r), checkpoint_file(dir, t))
}

# The finished tasks among `sim` found in `dir`, named by task number. A file
# that cannot be read or does not describe its task is ignored (that task is
# run again).
checkpoint_load <- function(dir, tasks, sim, fac, xsets) {
  done <- list()
  found <- list.files(dir, pattern = "^model-[0-9]+\\.rds$")
  found <- as.integer(sub("^model-([0-9]+)\\.rds$", "\\1", found))
  for (t in intersect(sim, found)) {
    f <- checkpoint_file(dir, t)
    r <- tryCatch(readRDS(f), error = function(e) NULL)
    ok <- is.list(r) && identical(r$task, t) &&
      identical(r$x, fac[xsets[[tasks$model[t]]]]) && identical(r$nu, tasks$nu[t]) &&
      is.numeric(r$logmarg) && length(r$logmarg) == 1L &&
      is.numeric(r$margnse) && length(r$margnse) == 1L
    if (ok) done[[as.character(t)]] <- r[c("logmarg", "margnse", "ntr", "nest")]
  }
  done
}
