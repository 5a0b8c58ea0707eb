# Checkpoints of Student-t scans: a scan killed part way, or with lost or
# broken model files, resumes to the table of the uninterrupted scan; a
# checkpoint of another scan is refused.

ck_data <- function() as.matrix(factors[1:120, c("MKT", "HML", "CMA")])

ck_scan <- function(seed, checkpoint = NULL, data = ck_data(), nu = c(5, 9), nsim = 30,
                    burnin = 20, models = NULL) {
  set.seed(seed)
  compare_models(data, models = models, family = "t", nu = nu, burnin = burnin,
                 draws = nsim, checkpoint = checkpoint)
}

model_files <- function(dir) list.files(dir, pattern = "^model-[0-9]+\\.rds$", full.names = TRUE)

test_that("a scan killed part way resumes to the table of the uninterrupted scan", {
  skip_on_os("windows")
  dir <- tempfile("ck-killed-")
  zfile <- tempfile(fileext = ".rds")
  saveRDS(ck_data(), zfile)
  script <- tempfile(fileext = ".R")
  writeLines(c(sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
               "library(vorlan)",
               sprintf("Z <- readRDS('%s')", zfile),
               "set.seed(5)",
               sprintf("compare_models(Z, family = 't', nu = 5, burnin = 10000, draws = 30, checkpoint = '%s')",
                       dir)), script)
  pid <- as.integer(system(sprintf("'%s' '%s' > /dev/null 2>&1 & echo $!",
                                   file.path(R.home("bin"), "Rscript"), script), intern = TRUE))
  t0 <- Sys.time()
  while (length(model_files(dir)) < 2L && Sys.time() - t0 < 120) Sys.sleep(0.02)
  tools::pskill(pid, tools::SIGKILL)
  Sys.sleep(0.3)
  done <- length(model_files(dir))
  expect_gte(done, 2L)
  expect_lt(done, 7L)
  # every stored model is a complete file
  for (f in model_files(dir)) expect_true(is.list(readRDS(f)))

  expect_message(res <- ck_scan(5, dir, nu = 5, burnin = 10000),
                 sprintf("%d of 7 simulated models done, %d to run", done, 7L - done))
  expect_identical(res, ck_scan(5, nu = 5, burnin = 10000))
  expect_length(model_files(dir), 7L)
})

test_that("a scan whose worker dies fails clearly and resumes from what the others stored", {
  skip_on_os("windows")
  dir <- tempfile("ck-dead-")
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  pids <- unlist(future.apply::future_lapply(1:2, function(i) Sys.getpid()))
  # a watcher kills one worker once two models are stored
  system(sprintf(paste0("sh -c 'i=0; while [ $(ls %s 2>/dev/null | grep -c model-) -lt 2 ] ",
                        "&& [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done; kill -9 %d' ",
                        "> /dev/null 2>&1 &"), dir, pids[1]))
  expect_error(ck_scan(5, dir, nu = 5, burnin = 10000), class = "FutureError")
  future::plan(future::sequential)
  expect_gte(length(model_files(dir)), 2L)
  # (the surviving worker may still be storing the rest of its chunk)
  expect_message(res <- ck_scan(5, dir, nu = 5, burnin = 10000),
                 "[2-7] of 7 simulated models done")
  expect_identical(res, ck_scan(5, nu = 5, burnin = 10000))
})

test_that("lost, broken and half-written model files are run again; a complete checkpoint runs nothing", {
  ref <- ck_scan(6, nu = 5)
  dir <- tempfile("ck-")
  expect_identical(ck_scan(6, dir, nu = 5), ref)
  files <- model_files(dir)
  expect_length(files, 7L)
  unlink(files[c(2, 3, 7)])
  writeBin(as.raw(1:10), files[5])                       # a broken file
  file.copy(files[1], file.path(dir, ".part-x1.rds"))    # a write that never finished
  # another session seed: the streams recorded in the checkpoint are used
  expect_message(res <- ck_scan(77, dir, nu = 5), "3 of 7 simulated models done, 4 to run")
  expect_identical(res, ref)
  expect_message(again <- ck_scan(6, dir, nu = 5), "7 of 7 simulated models done, 0 to run")
  expect_identical(again, ref)
})

test_that("a checkpoint of other data, models or settings is refused", {
  dir <- tempfile("ck-")
  ck_scan(1, dir, models = list("MKT", c("MKT", "HML")))
  Z2 <- ck_data(); Z2[3, 2] <- Z2[3, 2] + 1e-9
  cases <- list(
    list(list(data = Z2), "other data"),
    list(list(nsim = 31), "other draws;"),
    list(list(burnin = 21), "other burnin"),
    list(list(nu = c(5, 10)), "other nu"),
    list(list(models = list("MKT", "HML")), "other models"))
  for (cs in cases) {
    args <- list(seed = 1, checkpoint = dir, models = list("MKT", c("MKT", "HML")))
    args[names(cs[[1]])] <- cs[[1]]
    expect_error(do.call(ck_scan, args), cs[[2]])
  }
  expect_error(ck_scan(1, dir, models = list("MKT", c("MKT", "HML")), nsim = 31),
               "Give this scan another `checkpoint` folder, or delete that one")
  # the message speaks of the argument, `draws`, not of the stored field
  msg <- tryCatch(ck_scan(1, dir, models = list("MKT", c("MKT", "HML")), nsim = 31),
                  error = conditionMessage)
  expect_no_match(msg, "nsim")
  # model files without a manifest
  bare <- tempfile("ck-bare-")
  dir.create(bare)
  file.copy(model_files(dir)[1], bare)
  expect_error(ck_scan(1, bare), "holds model files but no manifest")
})

test_that("two scans opening one folder at once share one manifest and one seed", {
  skip_on_os("windows")
  fp <- list(data = "d", nu = 5)
  for (i in 1:15) {
    dir <- tempfile("ck-race-")
    dir.create(dir)
    go <- Sys.time() + 0.3
    open_at_go <- function(seed) parallel::mcparallel({
      while (Sys.time() < go) NULL
      vorlan:::checkpoint_open(dir, fp, seed)
    })
    jobs <- list(open_at_go(c(407L, 1:6)), open_at_go(c(407L, 11:16)))
    res <- parallel::mccollect(jobs, wait = TRUE)
    expect_identical(res[[1]], res[[2]])
    expect_identical(res[[1]]$seed, readRDS(file.path(dir, "manifest.rds"))$seed)
  }
})

test_that("model files of another scan are not resumed", {
  ref <- ck_scan(1, nu = 5)
  a <- tempfile("ck-a-")
  b <- tempfile("ck-b-")
  ck_scan(1, a, nu = 5)
  ck_scan(2, b, nu = 5)     # same settings, other streams
  # a mixed folder: three files of a replaced by those of b
  file.copy(model_files(b)[c(1, 4, 6)], a, overwrite = TRUE)
  expect_warning(expect_message(res <- ck_scan(3, a, nu = 5), "4 of 7 simulated models done"),
                 "3 model files .* were written by another scan")
  expect_identical(res, ref)
  expect_silent(again <- suppressMessages(ck_scan(3, a, nu = 5)))
  expect_identical(again, ref)
})

# Evaluates `code` with the checkpoint writer replaced by f.
with_writer <- function(f, code) {
  old <- get("write_rds", envir = asNamespace("vorlan"))
  utils::assignInNamespace("write_rds", f, "vorlan")
  on.exit(utils::assignInNamespace("write_rds", old, "vorlan"))
  code
}

test_that("failed writes (a full disk) warn, and the scan's result is still returned", {
  future::plan(future::sequential)
  ref <- ck_scan(4, nu = 5)
  # the manifest is written, then the model files come out empty or
  # truncated, as saveRDS() leaves them on a full disk without an error
  full <- function(obj, file) {
    if (is.null(obj$task)) saveRDS(obj, file)
    else if (obj$task %% 2) file.create(file)
    else writeBin(as.raw(1:3), file)
  }
  dir <- tempfile("ck-full-")
  with_writer(full, {
    expect_warning(res <- ck_scan(4, dir, nu = 5),
                   "7 of 7 finished models could not be written to the checkpoint folder")
    expect_identical(res, ref)
    expect_length(model_files(dir), 0L)
    expect_length(list.files(dir, all.files = TRUE, pattern = "^\\.part-"), 0L)
  })
  # with room again, the folder resumes (nothing was stored, so all are run)
  expect_silent(res <- ck_scan(5, dir, nu = 5))
  expect_identical(res, ref)
  expect_length(model_files(dir), 7L)
  # a manifest that cannot be written: no checkpoint, the same result
  dir2 <- tempfile("ck-full-")
  with_writer(function(obj, file) file.create(file), {
    expect_warning(res <- ck_scan(4, dir2, nu = 5), "manifest .* could not be written")
    expect_identical(res, ref)
  })
  expect_length(list.files(dir2, all.files = TRUE, no.. = TRUE), 0L)
})

test_that("a folder that cannot be written to is refused up front, naming `checkpoint`", {
  ro <- tempfile("ck-ro-")
  dir.create(ro)
  Sys.chmod(ro, "0555")
  on.exit(Sys.chmod(ro, "0755"), add = TRUE)
  # (permissions do not bind root; a /proc folder does)
  if (file.create(file.path(ro, "probe"), showWarnings = FALSE)) {
    skip_if_not(dir.exists("/proc/self"), "no read-only folder to test with")
    ro <- "/proc/self"
  }
  set.seed(9)
  before <- seed_now()
  expect_error(compare_models(ck_data(), family = "t", nu = 5, burnin = 20, draws = 30,
                              checkpoint = ro),
               "The `checkpoint` folder .* cannot be written to: give a folder")
  expect_identical(seed_now(), before)
})

test_that("stale temporaries of killed writes are cleaned when a folder is opened", {
  dir <- tempfile("ck-")
  ref <- ck_scan(6, dir, nu = 5)
  old <- file.path(dir, c(".part-1a2b.rds", ".part-3c4d.rds"))
  fresh <- file.path(dir, ".part-5e6f.rds")   # may be a write in progress
  for (f in c(old, fresh)) writeBin(as.raw(1:10), f)
  Sys.setFileTime(old, Sys.time() - 3600)
  expect_message(res <- ck_scan(6, dir, nu = 5), "7 of 7 simulated models done")
  expect_identical(res, ref)
  expect_false(any(file.exists(old)))
  expect_true(file.exists(fresh))
})

test_that("the fingerprints are the MD5 of the version-2 serialisation", {
  f <- tempfile()
  on.exit(unlink(f))
  for (obj in list(as.matrix(factors[1:50, -1]), list(a = 1, b = "x", c = list(NULL)))) {
    writeBin(serialize(obj, NULL, version = 2L), f)
    expect_identical(vorlan:::md5_of(obj), unname(tools::md5sum(f)))
  }
})
