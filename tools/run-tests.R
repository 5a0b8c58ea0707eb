# Runs tests/testthat against the installed vorlan package (run from the
# package root). The internal-function tests compile the sources in src/, so
# the repository layout (src/ beside tests/) must be kept.
#
# Counts are of test blocks: a block fails when one of its expectations fails
# or it stops with an error; a skipped block is neither passed nor failed.

if (!dir.exists(file.path("tests", "testthat")))
  stop("run this script from the package root (tests/testthat not found)")

# Run every test file even after many failures (the progress reporter would
# otherwise stop after ten).
options(testthat.progress.max_fails = Inf)

res <- tryCatch(
  testthat::test_dir(file.path("tests", "testthat"), package = "vorlan",
                     load_package = "installed",
                     reporter = testthat::ProgressReporter$new(show_praise = FALSE),
                     stop_on_failure = FALSE),
  error = function(e) {
    message("The test run stopped: ", conditionMessage(e))
    NULL
  })

if (is.null(res)) {
  cat("0 passed, 1 failed\n")
  quit(status = 1)
}

df <- as.data.frame(res)
if (nrow(df) == 0L) {
  message("No tests were run.")
  cat("0 passed, 0 failed\n")
  quit(status = 1)
}

failed <- df$failed > 0 | df$error
skipped <- !failed & df$skipped
passed <- !failed & !skipped

if (any(failed)) {
  cat("\nFailed test blocks:\n")
  cat(sprintf("  %s: %s\n", df$file[failed], df$test[failed]), sep = "")
}
if (any(skipped)) cat(sprintf("%d skipped\n", sum(skipped)))
cat(sprintf("%d passed, %d failed\n", sum(passed), sum(failed)))
quit(status = if (any(failed)) 1 else 0)
