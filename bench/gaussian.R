# Timing and memory of the Gaussian routines.
#
# Run after installing the package:  Rscript bench/gaussian.R
# Prints figures only; nothing is asserted.
#
# 1. vlsimg and vlsimg0 on monthly-size data (nobs = 600, kx = kw = 3,
#    nsim = 20000), against a plain C++ loop that draws from R's generator the
#    normals and gammas such a call takes, in the same order and shapes: per
#    draw a Wishart of order kx (Bartlett: kx(kx-1)/2 normals, kx gammas), 2 kx
#    normals, and for vlsimg a Wishart of order kw and kx kw normals. The
#    ratio of call time to that draw-only time is the sampler's overhead.
# 2. margvl over all 62 splits of 6 factors into non-empty x and w sets.
# 3. margvl and vlsimg on daily-size data (nobs = 15000, kx = kw = 3): time and
#    peak memory against the size of the data.

# the shared helpers sit beside this script
bench_dir <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(if (length(bench_dir)) dirname(bench_dir[1]) else "bench", "common.R"))

report <- function(label, m, data_mb) {
  cat(sprintf("%-34s %9.3f s  peak RSS %8.1f MiB (start %7.1f, +%8.1f)  R heap max %7.1f MiB  result %7.2f MiB  data %6.2f MiB\n",
              label, m$time, m$hwm, m$rss0, m$hwm - m$rss0, m$rmax, m$size, data_mb))
}

cat("vorlan Gaussian benchmarks;", R.version.string, "\n")
cat("BLAS/LAPACK:", extSoftVersion()[["BLAS"]], "\n\n")

# ---- 1. vlsimg and vlsimg0, nobs = 600, kx = kw = 3, nsim = 20000 ------------
Rcpp::cppFunction('
double drawonly_g(int kx, int kw, int n, double rho0, int nsim) {
  Rcpp::RNGScope scope;
  double acc = 0.0;
  auto wish = [&](int p, double v) {
    for (int i = 0; i < p; ++i) {
      for (int j = 0; j < i; ++j) acc += norm_rand();
      acc += R::rgamma((v - i) * 0.5, 2.0);
    }
  };
  for (int s = 0; s < nsim; ++s) {
    wish(kx, rho0 - kw + n);
    for (int j = 0; j < 2 * kx; ++j) acc += norm_rand();
    if (kw > 0) {
      wish(kw, n + rho0);
      for (int j = 0; j < kx * kw; ++j) acc += norm_rand();
    }
  }
  return acc;
}')
d <- sim_factors(600, 1)
x <- d[, 1:3]; w <- d[, 4:6]
data_mb <- as.numeric(object.size(d)) / 2^20
n <- 600 - round(600 * 0.1)
# the calls are short: the median of three timings of each
for (r in list(list(label = "vlsimg", kw = 3L, f = function() vlsimg(x, w, 3L, 3L, 0.1, 0L, 0L, 20000L)),
               list(label = "vlsimg0", kw = 0L, f = function() vlsimg0(x, 3L, 0.1, 0L, 0L, 20000L)))) {
  set.seed(2)
  m <- measure(r$f)
  s_call <- .Random.seed
  m$time <- median(c(m$time, replicate(2, { set.seed(2); system.time(r$f())[["elapsed"]] })))
  t_draw <- median(replicate(3, {
    set.seed(2)
    system.time(drawonly_g(3L, r$kw, n, 6 + 3 + r$kw, 20000L))[["elapsed"]]
  }))
  report(sprintf("%s n=600 nsim=20000", r$label), m, data_mb)
  cat(sprintf("  draws only %.3f s   ratio %.2f (same stream: %s); per draw %.2f us; logmarg %.4f\n\n",
              t_draw, m$time / t_draw, identical(s_call, .Random.seed), 1e6 * m$time / 20000,
              m$value$logmarg))
}

# ---- 2. margvl over all proper splits of 6 factors --------------------------
splits <- Filter(function(s) length(s) > 0 && length(s) < 6,
                 unlist(lapply(1:5, function(k) combn(6, k, simplify = FALSE)), recursive = FALSE))
stopifnot(length(splits) == 62)
lml <- numeric(length(splits))
m <- measure(function() {
  for (i in seq_along(splits)) {
    s <- splits[[i]]
    lml[i] <<- margvl(d[, s, drop = FALSE], d[, -s, drop = FALSE], length(s), 6L - length(s),
                     0.1, 0L, 0L)$logmarg
  }
  lml
})
report("margvl, 62 splits, n=600", m, data_mb)
best <- order(lml, decreasing = TRUE)[1:3]
cat(sprintf("  per call: %.3f ms; best splits (x set): %s\n\n", 1e3 * m$time / 62,
            paste(vapply(best, function(i) sprintf("{%s} %.3f", paste(splits[[i]], collapse = ","), lml[i]),
                         ""), collapse = "; ")))

# ---- 3. daily-size data ------------------------------------------------------
dd <- sim_factors(15000, 3, sdv = 0.01)
xd <- dd[, 1:3]; wd <- dd[, 4:6]
data_mb <- as.numeric(object.size(dd)) / 2^20
nest <- 15000 - round(15000 * 0.1)
cat(sprintf("daily data: 15000 x 6 (%.2f MiB); estimation rows %d; an n x n double matrix of them is %.0f MiB\n",
            data_mb, nest, nest^2 * 8 / 2^20))
m <- measure(function() margvl(xd, wd, 3L, 3L, 0.1, 0L, 0L))
report("margvl n=15000", m, data_mb)
nsim_d <- 20000L
set.seed(4)
m <- measure(function() vlsimg(xd, wd, 3L, 3L, 0.1, 0L, 0L, nsim_d))
report(sprintf("vlsimg n=15000 nsim=%d", nsim_d), m, data_mb)
cat(sprintf("  per sweep: %.2f us\n", 1e6 * m$time / nsim_d))
