# Checkpoints of a Student-t scan: a folder with a manifest (what was scanned,
# how, from which random seed) and one small file per finished (model, nu)
# task, which carries the identity of its scan. (A streamed Gaussian scan
# keeps one file per finished chunk of masks the same way: R/scan-stream.R.) Every file is written to a
# temporary name in the same folder, read back and then renamed, so a killed
# or failed write leaves no broken file behind.

manifest_file <- function(dir) file.path(dir, "manifest.rds")

checkpoint_file <- function(dir, t) file.path(dir, sprintf("model-%07d.rds", t))

# Temporaries older than this (seconds) belong to no running write.
stale_part_age <- 600

part_file <- function(dir) tempfile(".part-", tmpdir = dir, fileext = ".rds")

write_rds <- function(obj, file) saveRDS(obj, file)

# write_rds() to `tmp`, read back: TRUE when the file holds `obj` (a full disk
# can leave an empty or a truncated file without an error).
write_verified <- function(obj, tmp) {
  ok <- tryCatch({
    write_rds(obj, tmp)
    TRUE
  }, error = function(e) FALSE, warning = function(w) FALSE)
  ok && isTRUE(file.size(tmp) > 0) &&
    identical(tryCatch(readRDS(tmp), error = function(e) NULL), obj)
}

# Writes obj to path through a verified temporary; FALSE when it could not.
save_atomic <- function(obj, path) {
  tmp <- part_file(dirname(path))
  on.exit(if (file.exists(tmp)) unlink(tmp))
  write_verified(obj, tmp) && file.rename(tmp, path)
}

# Creates path with obj only if no file of that name exists, atomically: the
# verified temporary is hard-linked to it (link() fails on an existing
# name, also on network file systems). Where links are not supported it is
# renamed; the scan identity in every model file still keeps two scans apart.
# Returns "created", "exists" or "failed".
create_exclusive <- function(obj, path) {
  tmp <- part_file(dirname(path))
  on.exit(if (file.exists(tmp)) unlink(tmp))
  if (!write_verified(obj, tmp)) return("failed")
  if (suppressWarnings(file.link(tmp, path))) return("created")
  if (file.exists(path)) return("exists")
  if (file.rename(tmp, path)) "created" else "failed"
}

# MD5 of an R object, through its serialisation (written straight to the
# file: the same bytes as serialize(obj, NULL), without the copy in memory).
md5_of <- function(obj) {
  f <- tempfile()
  on.exit(unlink(f))
  con <- file(f, "wb")
  tryCatch(serialize(obj, con, version = 2L), finally = close(con))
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

# The entries of a fingerprint in the words of the arguments that set them
# (the stored names stay, so that older checkpoints still open).
fingerprint_label <- function(keys) {
  words <- c(nsim = "draws", curvature = "rule for the prior's kappa",
             chunks = "division of the splits into chunks", version = "version of vorlan")
  ifelse(keys %in% names(words), words[keys], keys)
}

# Hidden temporaries left by killed writes (older than stale_part_age).
clean_stale_parts <- function(dir) {
  parts <- list.files(dir, pattern = "^\\.part-.*\\.rds$", all.files = TRUE, full.names = TRUE)
  age <- as.numeric(difftime(Sys.time(), file.mtime(parts), units = "secs"))
  unlink(parts[!is.na(age) & age > stale_part_age])
}

# Opens (or starts) the checkpoint in `dir`. A new checkpoint records the
# fingerprint and the scan's seed, created exclusively so that of two scans
# started at once on one folder only one writes it; an existing one must have
# the same fingerprint, and its seed is used so that the resumed scan draws
# the streams of the interrupted one. Returns the seed and the scan's
# identity (carried by its model files), or NULL with a warning when the
# manifest cannot be written (the scan then runs without a checkpoint).
checkpoint_open <- function(dir, fingerprint, seed) {
  clean_stale_parts(dir)
  mf <- manifest_file(dir)
  if (!file.exists(mf)) {
    if (length(list.files(dir, pattern = "^(model|chunk|date)-[0-9]+\\.rds$")))
      stop(sprintf(paste0("The checkpoint folder %s holds model files but no manifest, ",
                          "so what they were computed from is unknown: use another folder."),
                   dir), call. = FALSE)
    made <- create_exclusive(list(fingerprint = fingerprint, seed = seed), mf)
    if (made == "failed") {
      warning(sprintf(paste0("The checkpoint manifest %s could not be written (is the disk ",
                             "full?): the scan runs without a checkpoint."), mf), call. = FALSE)
      return(NULL)
    }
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
                 dir, paste(fingerprint_label(diff), collapse = ", ")), call. = FALSE)
  list(dir = dir, seed = m$seed, id = md5_of(m))
}

# Stores task t; FALSE when the write failed.
checkpoint_save <- function(ck, t, xnames, nu, r) {
  save_atomic(c(list(scan = ck$id, task = t, x = xnames, nu = nu), r),
              checkpoint_file(ck$dir, t))
}

# The finished tasks among `sim` found in the checkpoint, named by task
# number. A file that cannot be read or does not describe its task is
# ignored (that task is run again); files of another scan (another
# manifest) are ignored with a warning.
checkpoint_load <- function(ck, tasks, sim, fac, xsets) {
  checkpoint_read(ck, sim, "model", checkpoint_file, function(r, t) {
    ok <- identical(r$task, t) &&
      identical(r$x, fac[xsets[[tasks$model[t]]]]) && identical(r$nu, tasks$nu[t]) &&
      is.numeric(r$logmarg) && length(r$logmarg) == 1L &&
      is.numeric(r$margnse) && length(r$margnse) == 1L
    if (ok) r[c("logmarg", "margnse", "ntr", "nest")]
  })
}

# The pieces (tasks or chunks) among `ids` found in the checkpoint as files
# "<kind>-<id>.rds", named by id: those of this scan that keep(r, id) turns
# into a result (NULL: the piece is run again). Unreadable files are
# ignored; files of another scan are ignored with one warning.
checkpoint_read <- function(ck, ids, kind, file_of, keep) {
  done <- list()
  foreign <- 0L
  pattern <- sprintf("^%s-([0-9]+)\\.rds$", kind)
  found <- list.files(ck$dir, pattern = pattern)
  for (i in intersect(ids, as.integer(sub(pattern, "\\1", found)))) {
    r <- tryCatch(readRDS(file_of(ck$dir, i)), error = function(e) NULL)
    if (!is.list(r)) next
    if (!identical(r$scan, ck$id)) {
      foreign <- foreign + 1L
      next
    }
    v <- keep(r, i)
    if (!is.null(v)) done[[as.character(i)]] <- v
  }
  if (foreign)
    warning(sprintf(paste0("%d %s files in the checkpoint folder %s were written by ",
                           "another scan (not the one its manifest records): they are ",
                           "run again."), foreign, kind, ck$dir), call. = FALSE)
  done
}

# The finished pieces the workers could not store (a folder they do not
# share, a full disk), named by id in `new`, are stored from here by
# save(id, r) (TRUE when written); those that still fail are counted in one
# warning, and the scan's result is returned all the same. `what`: the
# pieces in the message ("models", "chunks").
store_unstored_pieces <- function(ck, new, save, what) {
  failed <- 0L
  for (nm in names(new)) {
    r <- new[[nm]]
    if (isTRUE(r$stored)) next
    r$stored <- NULL
    if (!save(as.integer(nm), r)) failed <- failed + 1L
  }
  if (failed)
    warning(sprintf(paste0("%d of %d finished %s could not be written to the checkpoint ",
                           "folder %s (is the disk full?): the results are complete, but ",
                           "resuming from that folder would run them again."),
                    failed, length(new), what, ck$dir), call. = FALSE)
  invisible(failed)
}
