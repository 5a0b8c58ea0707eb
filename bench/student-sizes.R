# The Student-t samplers against their random-number floor, for every model
# of up to eight factors: the joint models (vlsimt) with kx + kw <= 8 and the
# models of the x factors alone (vlsimt0) with kx <= 8.
#
# Run after installing the package:
#   Rscript bench/student-sizes.R            # the whole grid
#   Rscript bench/student-sizes.R 3/5 6/0    # chosen sizes kx/kw (kw 0: vlsimt0)
# Prints figures only; nothing is asserted.
#
# nobs = 600 (540 estimation rows), nu = 5, burnin 200, nsim 1000: 6200 sweeps.
# The floor is the draw-only loop of bench/student.R: the same normal and
# gamma variates from R's generator, in the same order and with the same
# shapes, with nothing else done. Every size is timed three times, call and
# floor alternating; the ratio is median(call) / median(floor), and the
# generator state after the floor must be the state after the call.

bench_dir <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(if (length(bench_dir)) dirname(bench_dir[1]) else "bench", "common.R"))

source(file.path(if (length(bench_dir)) dirname(bench_dir[1]) else "bench", "student-floor.R"))

nobs <- 600; nu <- 5; trfrac <- 0.1; burnin <- 200L; nsim <- 1000L
n <- nobs - round(nobs * trfrac)
nsweep <- burnin + 5000L + nsim
d8 <- cbind(sim_factors(nobs, 1, nu = nu), sim_factors(nobs, 2, nu = nu)[, 1:2])

args <- commandArgs(TRUE)
sizes <- if (length(args)) {
  lapply(strsplit(args, "/"), as.integer)
} else {
  c(Filter(function(s) s[1] + s[2] <= 8, lapply(seq_len(64) - 1L, function(i) c(i %/% 8 + 1L, i %% 8 + 1L))),
    lapply(1:8, function(k) c(k, 0L)))
}

cat("vorlan Student-t samplers by size;", R.version.string, "\n")
cat(sprintf("nobs %d (estimation rows %d), nu %g, burnin %d, nsim %d: %d sweeps; medians of 3\n",
            nobs, n, nu, burnin, nsim, nsweep))
res <- data.frame(kx = integer(0), kw = integer(0), call = numeric(0), floor = numeric(0),
                  ratio = numeric(0))
for (sz in sizes) {
  kx <- sz[1]; kw <- sz[2]
  xs <- d8[, seq_len(kx), drop = FALSE]
  ws <- if (kw > 0) d8[, kx + seq_len(kw), drop = FALSE]
  f <- if (kw > 0) function() vlsimt(xs, ws, kx, kw, nu, trfrac, 0L, 0L, burnin, nsim) else
    function() vlsimt0(xs, kx, nu, trfrac, 0L, 0L, burnin, nsim)
  same <- TRUE
  t_s <- replicate(3, {
    set.seed(10)
    tc <- system.time(f())[["elapsed"]]
    s_call <- .Random.seed
    set.seed(10)
    tf <- system.time(drawonly(kx, kw, n, nu, kx + kw + 6, nsweep, TRUE))[["elapsed"]]
    same <<- same && identical(s_call, .Random.seed)
    c(tc, tf)
  })
  r <- median(t_s[1, ]) / median(t_s[2, ])
  res[nrow(res) + 1, ] <- list(kx, kw, median(t_s[1, ]), median(t_s[2, ]), r)
  cat(sprintf("  %-7s kx %d kw %d: call %.3f s   floor %.3f s   ratio %.2f%s\n",
              if (kw > 0) "vlsimt" else "vlsimt0", kx, kw, median(t_s[1, ]), median(t_s[2, ]), r,
              if (same) "" else "   (stream differs from the floor's)"))
}
cat(sprintf("ratio over %d sizes: median %.2f, max %.2f (kx %d kw %d)\n", nrow(res),
            median(res$ratio), max(res$ratio), res$kx[which.max(res$ratio)],
            res$kw[which.max(res$ratio)]))
