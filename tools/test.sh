#!/bin/sh
# Installs vorlan with what its tests need, runs the tests in tests/testthat
# against the installed package and ends with the line
#   N passed, N failed
# (counted in test blocks). Exits non-zero when a test failed. knitr,
# rmarkdown, pandoc and qpdf are installed too: R CMD build and check
# (tools/check.sh) build and check the vignette with them.
set -e
cd "$(dirname "$0")/.."
sh tools/install.sh testthat posterior future batchtools future.batchtools knitr rmarkdown loo bayesplot
Rscript tools/run-tests.R
