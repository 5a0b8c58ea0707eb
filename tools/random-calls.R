# Random-call pass over the registered routines (the 36, the Gaussian scans,
# the split columns, the search's table and the predictive draws): every
# argument of a valid call (the valid calls of tools/call-table.R) is replaced
# in turn by edge values of its kind (NA, NaN, infinite and out-of-range
# counts, empty and misshapen matrices, missing and foreign names, nested
# lists), and then random mixtures of such replacements are tried. Each call
# must end in a value or an R error condition; a crash, a sanitizer report or a
# hang is a fault. A negative or NA count of factors, or a count that disagrees
# with the matrix it describes, must not give a value. Run from the package
# root (tools/sanitize.sh runs it under the sanitizers):
#
#   R_LIBS=<lib> Rscript tools/random-calls.R [rounds]

suppressPackageStartupMessages(library(vorlan))
source(file.path("tools", "call-table.R"))

d <- call_data()
pg <- d$pg; pg0 <- d$pg0; pt <- d$pt; pt0 <- d$pt0
valid <- list(
  BpLS = list(d$w, cbind(1, d$x)),
  SigmainvLS = list(d$w, d$x, BpLS(d$w, d$x)),
  loglik = list(d$w, d$x, BpLS(d$w, d$x), d$P),
  predictfacret = list(d$P, d$lamd, d$omxinvd, 0.001, 2L),
  makeOmega = list(d$P, matrix(c(0.3, -0.2, 0.1, 0.4), 2), d$P, 2L, 2L),
  loglikt = list(d$x, colMeans(d$x), solve(cov(d$x)), d$w, t(BpLS(d$w, d$x)),
                 solve(cov(d$w)), 5, 2L, 2L, d$n),
  loglikxt = list(d$x, colMeans(d$x), solve(cov(d$x)), 5, 2L, d$n),
  margvl = list(d$x, d$w, 2L, 2L, 0.2, 0L, 0L),
  margvl0 = list(d$x, 2L, 0.2, 0L, 0L),
  vlsimg = list(d$x, d$w, 2L, 2L, 0.2, 0L, 0L, 30L),
  vlsimg0 = list(d$x, 2L, 0.2, 0L, 0L, 30L),
  vlsimt = list(d$x, d$w, 2L, 2L, 5, 0.2, 0L, 0L, -4990L, 21L),
  vlsimt0 = list(d$x, 2L, 5, 0.2, 0L, 0L, -4990L, 21L),
  makedataandpriorgtr = list(d$x[1:12, ], d$w[1:12, ], 2L, 2L, 12L, 4),
  makedataandpriortr = list(d$x[1:12, ], d$w[1:12, ], 2L, 2L, 12L, 4, 5),
  vlsimt1 = list(d$xe, d$we, 2L, 2L, 5, pt$rho0_, pt$Q0_, pt$kappa, pt$lam0_, pt$Qx0_, pt$Qg0_,
                 pt$Qwdotx0_, 12L, 0L, pt$lampriorm, pt$bpriorm, pt$Omxpriorm, -4990L, 21L),
  vlsimxt1 = list(d$xe, 2L, 5, pt0$rho0_, pt0$Q0_, pt0$kappa, pt0$lam0_, pt0$Qx0_, pt0$Qg0_,
                  pt0$Qwdotx0_, 12L, 0L, pt0$lampriorm, pt0$bpriorm, pt0$Omxpriorm, -4990L,
                  21L),
  margvl1 = list(d$xe, d$we, 2L, 2L, pg$rho0_, pg$Q0_, pg$kappa, pg$lam0_, pg$Qx0_, pg$Qg0_,
                 pg$Qwdotx0_, 12L, 0L),
  margvlx1 = list(d$xe, d$we, 2L, pg0$rho0_, pg0$Q0_, pg0$kappa, pg0$lam0_, pg0$Qx0_, pg0$Qg0_,
                  pg0$Qwdotx0_, 12L, 0L),
  Vorlantmle = list(d$x[1:20, ], d$w[1:20, ], 2L, 2L, 5),
  logmargc = list(matrix(colMeans(d$x)), d$x, 2L),
  hessianp = list(matrix(colMeans(d$x)), d$x, 2L),
  negHinv = list(matrix(colMeans(d$x)), d$x, 2L),
  makelamprior = list(d$x, 2L, 2L, d$n, 4),
  sampletheprior = list(d$x, d$w, 2L, 2L, 5, 0.2),
  sampletheprior0 = list(d$x, 2L, 5, 0.2),
  vech_ = list(d$P),
  xpnd = list(c(1, 2, 3, 4, 5, 6)),
  sqrtmat = list(d$P),
  riwish = list(7, d$P),
  diwish = list(d$P, 6, diag(2)),
  rmvn0 = list(d$P),
  dmvn0 = list(c(0.3, -1.2), d$P),
  dmvn1 = list(c(0.3, -1.2), c(0, 1), d$P),
  dmvn2 = list(c(0.3, -1.2), c(0, 1), chol(d$P)),
  multigamma = list(3.5, 3),
  scan_margvl = list(cbind(d$x, d$w), numeric(0), numeric(0), 1L, 0.2, 0L, 0L),
  # 11 draws: lane groups of the predictive draws with a tail
  predict_draws = with(predict_inputs(11, 2, 3), list(lam, P, tau, G, Om, 2L, 3L)),
  evaluate_margvl = list(cbind(d$x, d$w), numeric(0), numeric(0), 1L, 12L, 0L, 40L, 60L,
                         numeric(4), 0L, 41L, 0L),
  search_chain = list(cbind(d$x, d$w), c(1, 0, 1, 0), c(0, -1, -1, 0), 200L, 0.2, 0L, 0L),
  scan_stream = list(cbind(d$x, d$w), 1, 16, 5L, c(0, -1, -1, 0), 0.2, 0L, 0L, 0L),
  search_sums = list(c(1, 2, 2, 3, 1, 3), c(4, 2), rep(1, 6), cbind(c(1, 3, 6)), c(1, 2, 2), 4L,
                     2L),
  search_merge = list(cbind(c(3, 5, 5, 3, 9), c(0, 1, 1, 0, 2)), c(1, 1, 1, 1, 0), c(2, 3),
                      c(1, 2, 2, 1, 1, 2), c(2, 4), c(1, 2)),
  # 50 split moves with an update of tau and nu every 10, on a grid of two nu,
  # the draws of two updates recorded
  search_student_chain = list(cbind(d$x, d$w), c(1, 0, 1, 0), c(0, -1, -1, 0), c(4, 6),
                              log(c(0.5, 0.5)), 50L, 10L, 0.2, 0L, numeric(0), 1L, 0L,
                              c(10, 30), 0L),
  search_student_draws = list(cbind(d$x, d$w), c(1, 0, 1, 0), 5, 0.2, 0L, 20L),
  scan_walk = list(cbind(d$x, d$w), 0.2, 0L, 0L),
  split_names = list(c(1, 6, 15), c("a", "b", "c", "d")),
  split_check = list(list("a", c("a", "b")), list(c("b", "c"), "c"), c("a", "b", "c")),
  search_table = list(table_pieces(), c(1, 2, 1), 2L, c(0, -1, -2)),
  search_ranked = list(table_pieces(), ranked_input(), c(1, 2, 1), 3L)
)

# Argument kinds by position from the routine table; "it" is an int that
# counts sweeps or draws (never given values that ask for a vast amount of work).
source(file.path("R", "routine-table.R"))
routines <- read_routines(file.path("inst", "routines.txt"))
stopifnot(setequal(names(routines), names(valid)))
kinds <- lapply(routines, function(r) ifelse(r$args %in% c("burnin", "nsim", "steps", "sweeps", "moves"), "it", r$kinds))

imax <- .Machine$integer.max
edges <- function(kind, a) suppressWarnings(switch(kind,
  int = list(NA_integer_, NA_real_, NaN, Inf, -Inf, -1L, 0L, 1L, a + 1L, a - 1L, 100L, imax,
             -imax, 2^31, -2^31, 1e10, 2.9),
  it = list(NA_integer_, NaN, Inf, -Inf, -1L, 0L, 1L, 20L, -5000L, 2^31, 1e10),
  dbl = list(NA_real_, NaN, Inf, -Inf, 0, -1, 1e308, -1e-300, 0.5, 2),
  col = list(numeric(0), NA_real_, c(a, 0), a[-1], rep(Inf, length(a)), rep(NaN, length(a))),
  chr = list(character(0), NA_character_, c(a, NA), rev(a), a[-1], "", 1:3, NULL,
             list(a), rep(a, 30)),
  list = list(list(), list(NULL), list(1), list(NA_character_), a[-1], rev(a),
              list(list("a")), NULL, 1:3, rep(a, 3)),
  mat = c(list(matrix(0, 0, 0), a[0, , drop = FALSE], a[, 0, drop = FALSE], t(a), cbind(a, 1),
             rbind(a, 0), matrix(0, nrow(a), ncol(a)), as.vector(a), diag(3)),
           if (length(a)) list(a[1, , drop = FALSE], replace(a, 1, NA), replace(a, 1, Inf)))))

# the counts of a routine that must equal a dimension of one of its arguments:
# list(count position, matrix position, dimension (1 rows, 2 columns))
described <- list(
  margvl = list(c(3, 1, 2), c(4, 2, 2)), margvl0 = list(c(2, 1, 2)),
  margvl1 = list(c(3, 1, 2), c(4, 2, 2)), margvlx1 = list(c(3, 1, 2)),
  vlsimg = list(c(3, 1, 2), c(4, 2, 2)), vlsimg0 = list(c(2, 1, 2)),
  vlsimt = list(c(3, 1, 2), c(4, 2, 2)), vlsimt0 = list(c(2, 1, 2)),
  vlsimt1 = list(c(3, 1, 2), c(4, 2, 2)), vlsimxt1 = list(c(2, 1, 2)),
  Vorlantmle = list(c(3, 1, 2), c(4, 2, 2)), makeOmega = list(c(4, 1, 1), c(5, 3, 1)),
  loglikxt = list(c(6, 1, 1)))

# routines whose kx is no count of factors: a free divisor (makelamprior), not read
# (predictfacret)
free_counts <- c("makelamprior", "predictfacret")

# one call; "value", "error", or a fault: a value from a negative or NA count
# of factors, or from a count that disagrees with the matrix it describes
try_call <- function(r, args) {
  f <- get(r, envir = asNamespace("vorlan"))
  res <- tryCatch({
    suppressWarnings(utils::capture.output(v <- do.call(f, args), type = "message"))
    "value"
  }, error = function(e) "error")
  if (res == "value" && !r %in% free_counts) for (j in which(routines[[r]]$args %in% c("kx", "kw"))) {
    n <- suppressWarnings(as.integer(args[[j]]))
    if (is.na(n) || n < 0L) return("negative or NA factor count")
  }
  if (res == "value") for (cm in described[[r]]) {
    n <- suppressWarnings(as.integer(args[[cm[1]]]))
    m <- args[[cm[2]]]
    if (is.matrix(m) && !is.na(n) && n != dim(m)[cm[3]]) return("mismatch")
  }
  res
}

rounds <- if (length(commandArgs(TRUE))) as.integer(commandArgs(TRUE)[1]) else 3L
set.seed(20240611)
tally <- c(value = 0L, error = 0L)
faults <- character(0)
# a fault is shown by the arguments that differ from the valid call
note <- function(r, args, res) {
  if (res %in% names(tally)) return(tally[res] <<- tally[res] + 1L)
  base <- valid[[r]]
  js <- which(!vapply(seq_along(args), function(j) identical(args[[j]], base[[j]]), NA))
  shown <- vapply(js, function(j) {
    a <- args[[j]]
    v <- if (length(a) > 4) paste0("<", paste(dim(a) %||% length(a), collapse = "x"), ">")
         else paste(deparse(a), collapse = "")
    sprintf("arg %d = %s", j, v)
  }, "")
  faults <<- c(faults, sprintf("%s: %s with %s", r, res, paste(shown, collapse = ", ")))
}
`%||%` <- function(a, b) if (is.null(a)) b else a
verbose <- nzchar(Sys.getenv("VORLAN_RANDOM_VERBOSE"))
for (r in names(valid)) {
  if (verbose) message(r, " ", format(Sys.time(), "%H:%M:%S"))
  base <- valid[[r]]
  k <- kinds[[r]]
  stopifnot(length(k) == length(base), length(formals(get(r, envir = asNamespace("vorlan")))) == length(k))
  # one argument at a time
  for (j in seq_along(base)) for (e in edges(k[j], base[[j]])) {
    if (verbose) message("  arg ", j, ": ", paste(deparse(e), collapse = "")[1])
    args <- base
    args[j] <- list(e)
    note(r, args, try_call(r, args))
  }
  # random mixtures of two to four replaced arguments
  for (i in seq_len(rounds * 10L)) {
    args <- base
    js <- sample(seq_along(base), min(length(base), sample(2:4, 1)))
    for (j in js) args[j] <- list(sample(edges(k[j], base[[j]]), 1)[[1]])
    note(r, args, try_call(r, args))
  }
}
cat(sprintf("random calls: %d values, %d errors, %d faults\n", tally["value"], tally["error"],
            length(faults)))
if (length(faults)) {
  writeLines(faults)
  quit(status = 1)
}
