# The README's R code runs as a user would run it: every block in one fresh
# R process, in an empty folder (the blocks write checkpoints and plots where
# they run), in the order of the README.

readme_blocks <- function(path) {
  lines <- readLines(path, warn = FALSE, encoding = "UTF-8")
  open <- which(lines == "```r")
  close <- which(lines == "```")
  lapply(open, function(o) {
    e <- close[close > o][1L]
    lines[seq_len(e - o - 1L) + o]
  })
}

test_that("every R block of the README runs without an error", {
  readme <- file.path(testthat::test_path(), "..", "..", "README.md")
  skip_if_not(file.exists(readme), "README.md is not beside the tests (a built package)")
  blocks <- readme_blocks(readme)
  expect_gte(length(blocks), 5L)
  dir <- tempfile("readme-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  files <- file.path(dir, sprintf("block-%d.R", seq_along(blocks)))
  Map(writeLines, blocks, files)
  # each block reports an error as a line of its own and the run goes on
  writeLines(c(
    sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
    sprintf(paste0("tryCatch({source('%s', local = globalenv()); cat('block %d done\\n')}, ",
                   "error = function(e) cat('block %d failed:', conditionMessage(e), '\\n'))"),
            basename(files), seq_along(files), seq_along(files)),
    "future::plan('sequential')"), file.path(dir, "run.R"))
  old <- setwd(dir)
  on.exit(setwd(old), add = TRUE)
  out <- system2(file.path(R.home("bin"), "Rscript"), "run.R", stdout = TRUE, stderr = TRUE)
  status <- grep("^block [0-9]+ (done|failed)", out, value = TRUE)
  expect_identical(status, sprintf("block %d done", seq_along(blocks)))
})
