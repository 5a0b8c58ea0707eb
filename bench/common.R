# Measurement helpers and simulated data shared by the benchmark scripts.
# Sourced by them; loads the installed package.

suppressPackageStartupMessages(library(vorlan))

# ---- measurement helpers ---------------------------------------------------
status_mb <- function(field) {
  l <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  if (!length(l)) return(NA_real_)
  as.numeric(gsub("[^0-9]", "", l)) / 1024
}
# Writing 5 to clear_refs resets the peak resident size (VmHWM) on Linux.
reset_peak <- function() invisible(try(writeLines("5", "/proc/self/clear_refs"), silent = TRUE))

# Give freed heap memory back to the system first, so that the peak of a call
# is not hidden by pages left resident by earlier work.
Rcpp::cppFunction("int trim_heap() { return malloc_trim(0); }", includes = "#include <malloc.h>")
measure <- function(f) {
  invisible(gc(reset = TRUE))
  invisible(trim_heap())
  reset_peak()
  rss0 <- status_mb("VmRSS")
  t <- system.time(val <- f())[["elapsed"]]
  g <- gc()
  list(value = val, time = t, rss0 = rss0, hwm = status_mb("VmHWM"),
       rmax = sum(g[, 6]), size = as.numeric(object.size(val)) / 2^20)
}

# ---- data: six monthly factors, multivariate t with nu degrees of freedom ---
sim_factors <- function(nobs, seed, sdv = 0.04, nu = 5) {
  set.seed(seed)
  R <- matrix(0.25, 6, 6); diag(R) <- 1
  Sig <- sdv^2 * R * (nu - 2) / nu
  z <- matrix(rnorm(nobs * 6), nobs, 6) %*% chol(Sig)
  tau <- rgamma(nobs, nu / 2, rate = nu / 2)
  sweep(z / sqrt(tau), 2, seq(0.003, 0.008, length.out = 6), "+")
}

# The bundled factors and m simulated ones: each loads on the market with
# its own noise, at the scale of monthly factor returns (a double matrix).
factor_set <- function(m, seed) {
  Z <- as.matrix(factors[, -1])
  set.seed(seed)
  beta <- runif(m, -0.3, 0.5)
  S <- outer(Z[, "MKT"], beta) +
    matrix(rnorm(nrow(Z) * m, 0.003, 0.025), nrow(Z), m)
  colnames(S) <- sprintf("S%02d", seq_len(m))
  Z <- cbind(Z, S)
  storage.mode(Z) <- "double"
  Z
}

# ---- the same figure from an earlier build ---------------------------------
# A benchmark compares with an earlier build of the package when the
# environment variable VORLAN_BEFORE_LIB names the library that holds it
# (for instance `R CMD INSTALL -l <dir> .` from a checkout of the main
# branch). in_build() runs `code` in a child Rscript with that library first
# on the path and returns the numbers of the last line it prints.
before_lib <- function() {
  l <- Sys.getenv("VORLAN_BEFORE_LIB")
  if (nzchar(l)) l else NULL
}
in_build <- function(lib, code) {
  f <- tempfile(fileext = ".R")
  on.exit(unlink(f))
  writeLines(c("suppressPackageStartupMessages(library(vorlan))", code), f)
  out <- system2(file.path(R.home("bin"), "Rscript"), f, stdout = TRUE,
                 env = paste0("R_LIBS=", lib))
  as.numeric(strsplit(trimws(out[length(out)]), " +")[[1]])
}
