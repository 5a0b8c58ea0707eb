# Timing and memory of the Student-t samplers against the cost of their
# random draws alone.
#
# Run after installing the package:  Rscript bench/student.R
# Prints figures only; nothing is asserted.
#
# vlsimt and vlsimt0 run on nobs = 600, kx = kw = 3, nu = 5, trfrac = 0.1,
# burnin = 1000, nsim = 5000. A plain C++ loop, compiled here, draws from R's
# generator exactly the normal and gamma variates such a call takes, in the
# same order and with the same gamma shapes:
#   prior: 5000 x (Wishart of order kx: kx(kx-1)/2 normals + kx gammas; kx normals)
#   sweeps: (burnin + 5000 + nsim) x (n gammas; Wishart kx; kx normals;
#           Wishart kw; kx*kw normals), n = estimation rows.
# The ratio of the call time to that draw-only time is the sampler's overhead;
# times are medians of three runs.
# Vorlantmle (nobs = 600, same data) is measured the same way: its E-steps draw
# nobs gammas per replication, 10 x 10 + 10 x 50 + 30 x 250 replications.

# the shared helpers sit beside this script
bench_dir <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(if (length(bench_dir)) dirname(bench_dir[1]) else "bench", "common.R"))

source(file.path(if (length(bench_dir)) dirname(bench_dir[1]) else "bench", "student-floor.R"))

Rcpp::cppFunction('
double drawonly_em(int k, int nobs, double nu) {
  Rcpp::RNGScope scope;
  double acc = 0.0;
  const double shape = (k + nu) * 0.5;
  for (int it = 0; it < 50; ++it) {
    const int R = it < 10 ? 10 : (it < 20 ? 50 : 250);
    for (int j = 0; j < R; ++j)
      for (int t = 0; t < nobs; ++t) acc += R::rgamma(shape, 2.0);
  }
  return acc;
}')

nobs <- 600; kx <- 3L; kw <- 3L; nu <- 5; trfrac <- 0.1; burnin <- 1000L; nsim <- 5000L
d <- sim_factors(nobs, 1, nu = nu)
x <- d[, 1:3]; w <- d[, 4:6]
n <- nobs - round(nobs * trfrac)
nsweep <- burnin + 5000L + nsim

cat("vorlan Student-t benchmarks;", R.version.string, "\n")
cat(sprintf("nobs %d (estimation rows %d), kx %d, kw %d, nu %g, burnin %d, nsim %d: %d sweeps\n",
            nobs, n, kx, kw, nu, burnin, nsim, nsweep))
cat(sprintf("R session baseline: VmRSS %.1f MiB\n\n", status_mb("VmRSS")))

runs <- list(
  list(label = "vlsimt", kw = kw, rho0 = kx + kw + 6,
       f = function() vlsimt(x, w, kx, kw, nu, trfrac, 0L, 0L, burnin, nsim)),
  list(label = "vlsimt0", kw = 0L, rho0 = kx + 6,
       f = function() vlsimt0(x, kx, nu, trfrac, 0L, 0L, burnin, nsim)))

for (r in runs) {
  ndraw_n <- 5000 * (kx * (kx - 1) / 2 + kx) +
    nsweep * (kx * (kx - 1) / 2 + kx + r$kw * (r$kw - 1) / 2 + kx * r$kw)
  ndraw_g <- 5000 * kx + nsweep * (n + kx + r$kw)
  set.seed(10)
  m <- measure(r$f)
  s_call <- .Random.seed
  # medians of three timings, call and draws alternating, against machine load
  t_call <- m$time
  t_draw <- numeric(0)
  for (rep in 1:3) {
    set.seed(10)
    t_draw <- c(t_draw, system.time(drawonly(kx, r$kw, n, nu, r$rho0, nsweep, TRUE))[["elapsed"]])
    same <- identical(s_call, .Random.seed)
    if (rep < 3) t_call <- c(t_call, { set.seed(10); system.time(r$f())[["elapsed"]] })
  }
  m$time <- median(t_call)
  t_draw <- median(t_draw)
  cat(sprintf("%-8s call %8.3f s   draws only %8.3f s   ratio %6.2f   (%.3g normals, %.3g gammas; same stream: %s)\n",
              r$label, m$time, t_draw, m$time / t_draw, ndraw_n, ndraw_g, same))
  cat(sprintf("         per sweep %.2f us; logmarg %.4f (nse %.4f)\n",
              1e6 * m$time / nsweep, m$value$logmarg, m$value$margnse))
  cat(sprintf("         peak RSS %.1f MiB (start %.1f, +%.1f); R heap max %.1f MiB; result list %.2f MiB; start + result %.1f MiB\n\n",
              m$hwm, m$rss0, m$hwm - m$rss0, m$rmax, m$size, m$rss0 + m$size))
}

# The ratio by model size, up to eight factors (shorter chains: burnin 200,
# nsim 1000; medians of three runs, call and draws alternating). Every size
# of up to eight factors: bench/student-sizes.R.
d8 <- cbind(d, sim_factors(nobs, 2, nu = nu)[, 1:2])
nsweep_s <- 200L + 5000L + 1000L
cat("ratio by model size (burnin 200, nsim 1000):\n")
sizes <- list(c(1, 0), c(3, 3), c(4, 4), c(1, 5), c(5, 1), c(6, 0), c(1, 7), c(2, 6),
              c(3, 5), c(5, 3), c(6, 2), c(7, 1), c(8, 0))
for (sz in sizes) {
  kxs <- sz[1]; kws <- sz[2]
  xs <- d8[, seq_len(kxs), drop = FALSE]
  ws <- if (kws > 0) d8[, kxs + seq_len(kws), drop = FALSE]
  f <- if (kws > 0) function() vlsimt(xs, ws, kxs, kws, nu, trfrac, 0L, 0L, 200L, 1000L) else
    function() vlsimt0(xs, kxs, nu, trfrac, 0L, 0L, 200L, 1000L)
  t_s <- replicate(3, c(
    { set.seed(10); system.time(f())[["elapsed"]] },
    { set.seed(10); system.time(drawonly(kxs, kws, n, nu, kxs + kws + 6, nsweep_s, TRUE))[["elapsed"]] }))
  cat(sprintf("  kx %d kw %d: call %.3f s   draws only %.3f s   ratio %.2f\n",
              kxs, kws, median(t_s[1, ]), median(t_s[2, ]), median(t_s[1, ]) / median(t_s[2, ])))
}
cat("\n")

set.seed(10)
m <- measure(function() Vorlantmle(x, w, kx, kw, nu))
s_call <- .Random.seed
m$time <- median(c(m$time, replicate(2, { set.seed(10); system.time(Vorlantmle(x, w, kx, kw, nu))[["elapsed"]] })))
t_draw <- median(replicate(3, { set.seed(10); system.time(drawonly_em(kx + kw, nobs, nu))[["elapsed"]] }))
cat(sprintf("%-8s call %8.3f s   draws only %8.3f s   ratio %6.2f   (%.3g gammas; same stream: %s)\n",
            "Vorlantmle", m$time, t_draw, m$time / t_draw, 8100 * nobs, identical(s_call, .Random.seed)))
