# A table of representative calls of the compiled routines, run with fixed
# seeds: every call's value (or error message and class), the console output
# it writes and the generator state after it.
#
#   Rscript tools/compare-calls.R save FILE.rds [random]      record the table
#   Rscript tools/compare-calls.R compare FILE.rds [random]   run again and compare
#
# "random" takes about 300 random calls of the samplers and the EM instead
# (sizes, degrees of freedom, priors, counts, now and then a missing value);
# many of them fail, and must fail alike.
#
# The comparison requires identical names, shapes, classes, error messages,
# console output and .Random.seed after every call, and reports the worst
# relative difference over all numeric outputs (|a - b| / max(|a|, |b|, 1e-300);
# NaN, NA and Inf must sit in the same places), and the worst difference relative
# to the largest entry of its array (normwise, which does not inflate entries
# that are sums cancelling to near zero).
# Run with R_LIBS pointing at the library that holds the build under test.

suppressPackageStartupMessages(library(vorlan))

args <- commandArgs(TRUE)
if (!length(args) %in% 2:3 || !args[1] %in% c("save", "compare"))
  stop("usage: Rscript tools/compare-calls.R save|compare FILE.rds [random]")

# ---- data ------------------------------------------------------------------
set.seed(1)
nobs <- 150
R6 <- matrix(0.3, 6, 6); diag(R6) <- 1
z <- matrix(rnorm(nobs * 6), nobs, 6) %*% chol(0.04^2 * R6)
tau <- rgamma(nobs, 2.5, rate = 2.5)
d <- sweep(z / sqrt(tau), 2, seq(0.003, 0.008, length.out = 6), "+")
x3 <- d[, 1:3]; w3 <- d[, 4:6]
x1 <- d[, 1, drop = FALSE]; w1 <- d[, 2, drop = FALSE]
x2 <- d[, 1:2]; w4 <- d[, 3:6]
set.seed(2)
d7 <- matrix(rnorm(600 * 7), 600, 7) %*% chol(0.04^2 * (matrix(0.3, 7, 7) + diag(0.7, 7))) /
  sqrt(rgamma(600, 2.5, rate = 2.5)) + 0.005
x5 <- d7[, 1:5]; w2 <- d7[, 6:7]; x3b <- d7[, 1:3]; w3b <- d7[, 4:6]
xna <- x3; xna[5, 2] <- NA
xcol <- x3; xcol[, 3] <- xcol[, 1]          # collinear columns: singular covariances
S3 <- crossprod(matrix(rnorm(15), 5, 3)) + diag(3)
P2 <- matrix(c(2, 0.5, 0.5, 1), 2)

# the training prior of the Student-t forms, for the samplers that take it
pr <- function(x, w, kx, kw, nu) {
  set.seed(7)
  ntr <- round(nrow(x) * 0.2)
  makedataandpriortr(x[1:ntr, , drop = FALSE], if (kw > 0) w[1:ntr, , drop = FALSE] else x[1:ntr, , drop = FALSE],
                     kx, kw, ntr, (1 - 0.2) / 0.2, nu)
}
p33 <- pr(x3, w3, 3L, 3L, 5)
p30 <- pr(x3, x3, 3L, 0L, 5)
est <- -(1:round(nobs * 0.2))
t1 <- function(x, w, kx, kw, nu, p, fp, b, n)
  vlsimt1(x[est, , drop = FALSE], w[est, , drop = FALSE], kx, kw, nu, p$rho0_, p$Q0_, p$kappa,
          p$lam0_, p$Qx0_, p$Qg0_, p$Qwdotx0_, round(nobs * 0.2), fp, p$lampriorm, p$bpriorm,
          p$Omxpriorm, b, n)
tx1 <- function(x, kx, nu, p, fp, b, n)
  vlsimxt1(x[est, , drop = FALSE], kx, nu, p$rho0_, p$Q0_, p$kappa, p$lam0_, p$Qx0_, p$Qg0_,
           p$Qwdotx0_, round(nobs * 0.2), fp, p$lampriorm, p$bpriorm, p$Omxpriorm, b, n)

# ---- the calls -----------------------------------------------------------------
calls <- list(
  vlsimt_33 = quote(vlsimt(x3, w3, 3L, 3L, 5, 0.2, 0L, 0L, 50L, 300L)),
  vlsimt_33_diag = quote(vlsimt(x3, w3, 3L, 3L, 7, 0.2, 0L, 1L, 20L, 100L)),
  vlsimt_33_flat = quote(vlsimt(x3, w3, 3L, 3L, 5, 0.2, 1L, 0L, 20L, 100L)),
  vlsimt_11 = quote(vlsimt(x1, w1, 1L, 1L, 4, 0.2, 0L, 0L, 20L, 100L)),
  vlsimt_24 = quote(vlsimt(x2, w4, 2L, 4L, 6, 0.2, 0L, 0L, 20L, 100L)),
  vlsimt_nu_lt2 = quote(vlsimt(x3, w3, 3L, 3L, 1.5, 0.2, 0L, 0L, 10L, 50L)),
  vlsimt_nsim0 = quote(vlsimt(x2, w1, 2L, 1L, 5, 0.2, 0L, 0L, 5L, 0L)),
  vlsimt_nsim_neg = quote(vlsimt(x3, w3, 3L, 3L, 5, 0.2, 0L, 0L, 5L, -1L)),
  vlsimt_burn_neg = quote(vlsimt(x2, w1, 2L, 1L, 5, 0.2, 0L, 0L, -3L, 30L)),
  vlsimt_na = quote(vlsimt(xna, w3, 3L, 3L, 5, 0.2, 0L, 0L, 5L, 20L)),
  vlsimt_col = quote(vlsimt(xcol, w3, 3L, 3L, 5, 0.2, 0L, 0L, 5L, 20L)),
  vlsimt_kxbad = quote(vlsimt(x3, w3, 2L, 3L, 5, 0.2, 0L, 0L, 5L, 20L)),
  vlsimt_52 = quote(vlsimt(x5, w2, 5L, 2L, 6, 0.1, 0L, 0L, 20L, 200L)),
  vlsimt_bench = quote(vlsimt(x3b, w3b, 3L, 3L, 5, 0.1, 0L, 0L, 200L, 1000L)),
  vlsimt0_5 = quote(vlsimt0(x5, 5L, 6, 0.1, 0L, 0L, 20L, 200L)),
  vlsimt0_bench = quote(vlsimt0(x3b, 3L, 5, 0.1, 0L, 0L, 200L, 1000L)),
  vlsimt0_3 = quote(vlsimt0(x3, 3L, 5, 0.2, 0L, 0L, 50L, 300L)),
  vlsimt0_1 = quote(vlsimt0(x1, 1L, 4, 0.2, 0L, 1L, 20L, 100L)),
  vlsimt0_flat = quote(vlsimt0(x2, 2L, 5, 0.2, 1L, 0L, 20L, 100L)),
  vlsimt0_nu_lt2 = quote(vlsimt0(x2, 2L, 1.8, 0.2, 0L, 0L, 10L, 30L)),
  vlsimt0_na = quote(vlsimt0(xna, 3L, 5, 0.2, 0L, 0L, 5L, 20L)),
  vlsimt0_col = quote(vlsimt0(xcol, 3L, 5, 0.2, 0L, 0L, 5L, 20L)),
  vlsimt1_33 = quote(t1(x3, w3, 3L, 3L, 5, p33, 0L, 30L, 200L)),
  vlsimt1_flat = quote(t1(x3, w3, 3L, 3L, 5, p33, 1L, 10L, 50L)),
  vlsimxt1_3 = quote(tx1(x3, 3L, 5, p30, 0L, 30L, 200L)),
  vlsimxt1_flat = quote(tx1(x3, 3L, 5, p30, 1L, 10L, 50L)),
  vlsimxt1_kx0 = quote(tx1(x3, 0L, 5, p30, 0L, 10L, 50L)),
  vlsimg_33 = quote(vlsimg(x3, w3, 3L, 3L, 0.2, 0L, 0L, 2000L)),
  vlsimg_33_diag = quote(vlsimg(x3, w3, 3L, 3L, 0.2, 0L, 1L, 500L)),
  vlsimg_33_flat = quote(vlsimg(x3, w3, 3L, 3L, 0.2, 1L, 0L, 500L)),
  vlsimg_11 = quote(vlsimg(x1, w1, 1L, 1L, 0.2, 0L, 0L, 500L)),
  vlsimg_24 = quote(vlsimg(x2, w4, 2L, 4L, 0.25, 0L, 0L, 500L)),
  vlsimg_nsim0 = quote(vlsimg(x3, w3, 3L, 3L, 0.2, 0L, 0L, 0L)),
  vlsimg_na = quote(vlsimg(xna, w3, 3L, 3L, 0.2, 0L, 0L, 10L)),
  vlsimg_col = quote(vlsimg(xcol, w3, 3L, 3L, 0.2, 0L, 0L, 10L)),
  vlsimg_52 = quote(vlsimg(x5, w2, 5L, 2L, 0.1, 0L, 0L, 3000L)),
  vlsimg_bench = quote(vlsimg(x3b, w3b, 3L, 3L, 0.1, 0L, 0L, 20000L)),
  vlsimg0_5 = quote(vlsimg0(x5, 5L, 0.1, 0L, 0L, 3000L)),
  vlsimg0_3 = quote(vlsimg0(x3, 3L, 0.2, 0L, 0L, 2000L)),
  vlsimg0_1 = quote(vlsimg0(x1, 1L, 0.2, 0L, 1L, 500L)),
  vlsimg0_flat = quote(vlsimg0(x2, 2L, 0.2, 1L, 0L, 500L)),
  vlsimg0_na = quote(vlsimg0(xna, 3L, 0.2, 0L, 0L, 10L)),
  vlsimg0_col = quote(vlsimg0(xcol, 3L, 0.2, 0L, 0L, 10L)),
  margvl_33 = quote(margvl(x3, w3, 3L, 3L, 0.2, 0L, 0L)),
  margvl_flat = quote(margvl(x3, w3, 3L, 3L, 0.2, 1L, 1L)),
  margvl0_3 = quote(margvl0(x3, 3L, 0.2, 0L, 0L)),
  margvl1_33 = quote(margvl1(x3[est, ], w3[est, ], 3L, 3L, p33$rho0_, p33$Q0_, p33$kappa,
                             p33$lam0_, p33$Qx0_, p33$Qg0_, p33$Qwdotx0_, 30L, 0L)),
  margvlx1_3 = quote(margvlx1(x3[est, ], w3[est, ], 3L, p30$rho0_, p30$Q0_, p30$kappa,
                              p30$lam0_, p30$Qx0_, p30$Qg0_, p30$Qwdotx0_, 30L, 0L)),
  Vorlantmle_33 = quote(Vorlantmle(x3, w3, 3L, 3L, 5)),
  Vorlantmle_bench = quote(Vorlantmle(x3b, w3b, 3L, 3L, 5)),
  Vorlantmle_24 = quote(Vorlantmle(x2, w4, 2L, 4L, 8)),
  Vorlantmle_11 = quote(Vorlantmle(x1, w1, 1L, 1L, 4)),
  Vorlantmle_na = quote(Vorlantmle(xna, w3, 3L, 3L, 5)),
  Vorlantmle_col = quote(Vorlantmle(xcol, w3, 3L, 3L, 5)),
  makedataandpriorgtr = quote(makedataandpriorgtr(x3[1:30, ], w3[1:30, ], 3L, 3L, 30L, 4)),
  makedataandpriortr = quote(makedataandpriortr(x3[1:30, ], w3[1:30, ], 3L, 3L, 30L, 4, 5)),
  makedataandpriortr_0 = quote(makedataandpriortr(x3[1:30, ], x3[1:30, ], 3L, 0L, 30L, 4, 5)),
  makelamprior = quote(makelamprior(x3[1:30, ], 6L, 3L, 30L, 4)),
  sampletheprior = quote(sampletheprior(x3, w3, 3L, 3L, 5, 0.2)),
  sampletheprior0 = quote(sampletheprior0(x3, 3L, 5, 0.2)),
  sampletheprior_col = quote(sampletheprior(xcol, w3, 3L, 3L, 5, 0.2)),
  predictfacret = quote(predictfacret(matrix(c(1, 0.5, -0.2, 0.3, 1, 0.1), 2), matrix(rnorm(60), 20),
                                      t(sapply(1:20, function(i) vech_(S3 * i / 10))), 0.01, 3L)),
  predictfacret_bad = quote(predictfacret(diag(3), matrix(0, 2, 3), matrix(-1, 2, 6), 1, 3L)),
  riwish = quote(riwish(8, S3)),
  riwish_bad = quote(riwish(2, S3)),
  riwish_sing = quote(riwish(8, matrix(1, 3, 3))),
  rmvn0 = quote(rmvn0(S3)),
  rmvn0_bad = quote(rmvn0(-S3)),
  diwish = quote(diwish(solve(S3), 9, S3)),
  dmvn0 = quote(dmvn0(c(0.1, -0.3), P2)),
  dmvn1 = quote(dmvn1(c(0.1, -0.3), c(0, 1), P2)),
  dmvn2 = quote(dmvn2(c(0.1, -0.3), c(0, 1), chol(P2))),
  multigamma = quote(multigamma(4.5, 3)),
  sqrtmat = quote(sqrtmat(S3)),
  vech_xpnd = quote(xpnd(vech_(S3))),
  makeOmega = quote(makeOmega(P2, matrix(c(0.1, 0.2, 0.3, 0.4), 2), diag(2), 2L, 2L)),
  loglikt = quote(loglikt(x2, c(0.01, 0.02), solve(cov(x2)), w1, matrix(c(0.2, 0.1), 1),
                          matrix(1 / var(w1[, 1])), 5, 2L, 1L, nobs)),
  loglikxt = quote(loglikxt(x2, c(0.01, 0.02), solve(cov(x2)), 5, 2L, nobs)),
  loglik = quote(loglik(x2, cbind(1, w1), matrix(0.01, 2, 2), solve(cov(x2)))),
  BpLS = quote(BpLS(x3, cbind(1, w3))),
  SigmainvLS = quote(SigmainvLS(x3, cbind(1, w3), BpLS(x3, cbind(1, w3)))),
  logmargc = quote(logmargc(matrix(colMeans(x2)), x2, 3L)),
  hessianp = quote(hessianp(matrix(colMeans(x2)), x2, 3L)),
  negHinv = quote(negHinv(matrix(colMeans(x2)), x2, 3L))
)

random_calls <- function() {
  set.seed(99)
  calls <- list()
  for (i in 1:70) {
    kx <- sample(1:5, 1); kw <- sample(1:4, 1)
    nobs <- sample(c(60, 150, 600), 1)
    z <- matrix(rnorm(nobs * (kx + kw)), nobs) %*% chol(0.04^2 * (matrix(runif(1, 0, 0.6), kx + kw, kx + kw) + diag(1, kx + kw)))
    z <- z / sqrt(rgamma(nobs, 2.5, rate = 2.5)) + runif(1, -0.01, 0.02)
    if (runif(1) < 0.05) z[sample(length(z), 1)] <- NA
    X <- z[, 1:kx, drop = FALSE]; W <- z[, kx + 1:kw, drop = FALSE]
    nu <- sample(c(3, 5, 8, 30, 1.5), 1); fp <- sample(c(0L, 0L, 1L, 2L), 1); dp <- sample(0:1, 1)
    tr <- sample(c(0.1, 0.2, 0.3), 1); b <- sample(c(0L, 10L, 30L), 1); ns <- sample(c(1L, 20L, 100L), 1)
    calls[[sprintf("t%02d", i)]] <- bquote(vlsimt(.(X), .(W), .(kx), .(kw), .(nu), .(tr), .(fp), .(dp), .(b), .(ns)))
    calls[[sprintf("t0%02d", i)]] <- bquote(vlsimt0(.(X), .(kx), .(nu), .(tr), .(fp), .(dp), .(b), .(ns)))
    calls[[sprintf("g%02d", i)]] <- bquote(vlsimg(.(X), .(W), .(kx), .(kw), .(tr), .(fp), .(dp), .(ns * 10L)))
    calls[[sprintf("g0%02d", i)]] <- bquote(vlsimg0(.(X), .(kx), .(tr), .(fp), .(dp), .(ns * 10L)))
    if (i %% 5 == 0) calls[[sprintf("em%02d", i)]] <- bquote(Vorlantmle(.(X), .(W), .(kx), .(kw), .(nu)))
  }
  calls
}

if (length(args) == 3L && args[3] == "random") calls <- random_calls()

run_call <- function(cl) {
  set.seed(20240)
  out <- character()
  val <- NULL
  err <- NULL
  warn <- character()
  con <- textConnection("out", "w", local = TRUE)
  sink(con, type = "message")
  sink(con, type = "output")
  val <- tryCatch(withCallingHandlers(eval(cl, globalenv()),
                                      warning = function(w) {
                                        warn <<- c(warn, conditionMessage(w))
                                        invokeRestart("muffleWarning")
                                      }),
                  error = function(e) {
                    err <<- list(message = conditionMessage(e), class = class(e))
                    NULL
                  })
  sink(type = "output")
  sink(type = "message")
  close(con)
  list(value = val, error = err, warnings = warn, console = out,
       seed = get(".Random.seed", envir = globalenv()))
}

t0 <- Sys.time()
table <- lapply(calls, run_call)
elapsed <- as.numeric(difftime(Sys.time(), t0, units = "secs"))

# CALL_TABLE_KEEP=FILE.rds keeps the table of a comparison run too
if (args[1] == "compare" && nzchar(Sys.getenv("CALL_TABLE_KEEP")))
  saveRDS(table, Sys.getenv("CALL_TABLE_KEEP"))
if (args[1] == "save") {
  saveRDS(table, args[2])
  cat(sprintf("saved %d calls to %s (%.1f s)\n", length(table), args[2], elapsed))
  quit(status = 0)
}

# ---- comparison ----------------------------------------------------------------
ref <- readRDS(args[2])
stopifnot(identical(names(ref), names(table)))

worst <- 0
worst_at <- ""
worstn <- 0
worstn_at <- ""
per_output <- list()
problems <- character()
numdiff <- function(a, b, where) {
  if (!identical(attributes(a), attributes(b)) && !(is.numeric(a) && is.numeric(b) &&
      identical(dim(a), dim(b)) && identical(names(a), names(b))))
    return(problems <<- c(problems, paste(where, ": attributes differ")))
  if (is.list(a)) {
    if (length(a) != length(b)) return(problems <<- c(problems, paste(where, ": lengths differ")))
    for (i in seq_along(a)) numdiff(a[[i]], b[[i]], paste0(where, "$", names(a)[i]))
    return(invisible())
  }
  if (!identical(typeof(a), typeof(b)) || length(a) != length(b))
    return(problems <<- c(problems, paste(where, ": type or length differs")))
  if (!is.numeric(a)) {
    if (!identical(a, b)) problems <<- c(problems, paste(where, ": differs"))
    return(invisible())
  }
  fa <- is.finite(a); fb <- is.finite(b)
  if (!identical(fa, fb) || !identical(a[!fa], b[!fb]))
    return(problems <<- c(problems, paste(where, ": non-finite entries differ")))
  if (any(fa)) {
    r <- abs(a[fa] - b[fb]) / pmax(abs(a[fa]), abs(b[fb]), 1e-300)
    m <- max(r)
    per_output[[where]] <<- c(rel = m, norm = max(abs(a[fa] - b[fb])) / max(abs(a[fa]), abs(b[fb]), 1e-300))
    if (m > worst) {
      worst <<- m
      worst_at <<- where
    }
    mn <- max(abs(a[fa] - b[fb])) / max(abs(a[fa]), abs(b[fb]), 1e-300)
    if (mn > worstn) {
      worstn <<- mn
      worstn_at <<- where
    }
  }
}

for (nm in names(ref)) {
  a <- ref[[nm]]; b <- table[[nm]]
  if (!identical(a$seed, b$seed)) problems <- c(problems, paste(nm, ": .Random.seed differs"))
  if (!identical(a$error, b$error))
    problems <- c(problems, sprintf("%s: error differs: %s | %s", nm,
                                    format(a$error$message), format(b$error$message)))
  if (!identical(a$warnings, b$warnings)) problems <- c(problems, paste(nm, ": warnings differ"))
  if (!identical(a$console, b$console)) problems <- c(problems, paste(nm, ": console output differs"))
  numdiff(a$value, b$value, nm)
}

cat(sprintf("%d calls compared (%.1f s); worst relative difference %.3g%s; normwise %.3g%s\n",
            length(ref), elapsed, worst, if (nzchar(worst_at)) paste0(" at ", worst_at) else "",
            worstn, if (nzchar(worstn_at)) paste0(" at ", worstn_at) else ""))
po <- do.call(rbind, per_output)
if (length(po)) {
  cat("largest differences (elementwise, normwise):\n")
  top <- head(order(po[, "rel"], decreasing = TRUE), 8)
  cat(sprintf("  %-28s %9.3g %9.3g\n", rownames(po)[top], po[top, "rel"], po[top, "norm"]), sep = "")
}
if (length(problems)) {
  cat("PROBLEMS:\n", paste0("  ", problems, "\n"), sep = "")
  quit(status = 1)
}
cat("identical seeds, errors, warnings and console output\n")
