# A small Student-t scan run through a Slurm cluster (future.batchtools'
# batchtools_slurm plan), compared with the same scan run sequentially.
#
#   Rscript tools/slurm-scan.R [template]
#
# Run from the package root with vorlan installed; tools/slurm-scan.sh sets up
# a single-node Slurm on this machine and calls it.
suppressPackageStartupMessages({
  library(vorlan)
  library(future)
})
args <- commandArgs(TRUE)
template <- normalizePath(if (length(args)) args[1] else file.path("inst", "templates", "batchtools.slurm.tmpl"))
options(future.cache.path = file.path(tempdir(), "future-batchtools"))

Z <- as.matrix(factors[1:240, c("MKT", "HML", "CMA")])
scan <- function() {
  set.seed(2024)
  compare_models(Z, family = "t", nu = c(5, 10), burnin = 200, draws = 200)
}

plan(sequential)
t_seq <- system.time(ref <- scan())[["elapsed"]]

plan(future.batchtools::batchtools_slurm, template = template, workers = 3,
     resources = list(ncpus = 1, walltime = 10))
t_slurm <- system.time(got <- scan())[["elapsed"]]
plan(sequential)

cat(sprintf("Scan of %d (model, nu) pairs: sequential %.1f s, through Slurm %.1f s\n",
            nrow(ref), t_seq, t_slurm))
print(summary(got, n = 3))
same <- identical(got, ref)
cat(sprintf("\nSlurm table identical to the sequential one: %s\n", same))
if (!same) {
  print(cbind(slurm = got$logmarg, sequential = ref$logmarg))
  quit(status = 1)
}
