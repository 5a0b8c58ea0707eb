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
    list(list(nsim = 31), "other nsim"),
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
  # model files without a manifest
  bare <- tempfile("ck-bare-")
  dir.create(bare)
  file.copy(model_files(dir)[1], bare)
  expect_error(ck_scan(1, bare), "holds model files but no manifest")
})
