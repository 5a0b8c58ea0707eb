# A table of representative calls of the registered routines (the 36, the
# Gaussian scans whole, walked and streamed, the split columns, the through-time
# scan, the search chains, Gaussian and Student-t, the merge of the chains'
# models, their table and its ranking, and the predictive draws), each run from
# a fixed seed: the value (or the error message and class), the warnings and
# the generator state after the call are recorded. Used to show that a change of the sources keeps every value,
# message and random stream.
#
#   R_LIBS=<lib> Rscript tools/call-table.R save   out.rds
#   R_LIBS=<lib> Rscript tools/call-table.R compare out.rds   # bitwise, identical()
#
# compare prints one line per call that differs and exits with status 1 if any.

suppressPackageStartupMessages(library(vorlan))

call_data <- function() {
  set.seed(20240601)
  n <- 60L
  x2 <- matrix(0.005 + 0.04 * rt(2 * n, 5), n, 2)
  w2 <- x2 %*% matrix(c(0.4, -0.2, 0.1, 0.3), 2) + matrix(0.02 * rt(2 * n, 5), n, 2)
  P2 <- matrix(c(2, 0.5, 0.5, 1), 2)
  tr <- 1:12
  pg <- makedataandpriorgtr(x2[tr, ], w2[tr, ], 2L, 2L, 12L, 4)
  pg0 <- makedataandpriorgtr(x2[tr, ], x2[tr, ], 2L, 0L, 12L, 4)
  pt <- makedataandpriortr(x2[tr, ], w2[tr, ], 2L, 2L, 12L, 4, 5)
  pt0 <- makedataandpriortr(x2[tr, ], x2[tr, ], 2L, 0L, 12L, 4, 5)
  list(n = n, x = x2, w = w2, xe = x2[-tr, ], we = w2[-tr, ], x1 = x2[, 1, drop = FALSE],
       P = P2, pg = pg, pg0 = pg0, pt = pt, pt0 = pt0,
       lamd = matrix(c(0.01, 0.02, 0.00, 0.01), 2, 2),
       omxinvd = rbind(c(400, 10, 300), c(500, 0, 450)))
}

# Inputs of the predictive draws: n draws of kx x and kw w factors, Student-t
# weights, draw 6 with uneven pivots in both blocks (the library's factor) and,
# if `bad`, a w matrix that is not positive definite at that draw.
predict_inputs <- function(n, kx, kw, bad = 0) {
  set.seed(77 + kx + 10 * kw)
  vechs <- function(k, s) {
    if (k == 0) return(matrix(0, n, 0))
    do.call(rbind, lapply(seq_len(n), function(d)
      c(vech_(crossprod(matrix(rnorm(4 * k * k), 4 * k)) * s))))
  }
  P <- vechs(kx, 50)
  P[6, 1] <- P[6, 1] * 1e14
  Om <- vechs(kw, 1e-4)
  if (kw) Om[6, 1] <- Om[6, 1] * 1e14
  if (bad) Om[bad, 1] <- -1
  list(lam = matrix(rnorm(n * kx, sd = 0.01), n), P = P, tau = rgamma(n, 2, 2),
       G = matrix(rnorm(n * kx * kw, sd = 0.3), n), Om = Om, kx = kx, kw = kw)
}
# Pieces of two chains (the first with two) for the compiled table of a search,
# models of three factors in one word; and its ranking's input.
table_pieces <- function() {
  piece <- function(words, logmarg, state)
    list(words = matrix(as.integer(words)), logmarg = logmarg,
         kx = as.integer(c(1, 1, 2, 1, 2, 2, 3)[words]), state = as.integer(state))
  list(piece(c(1, 3, 5), c(-1.5, 0.25, 2), c(1, 2, 2, 3)), piece(c(5, 7), c(2, 1), c(2, 1, 1)),
       piece(c(7, 2), c(1, -3), c(2, 1, 2)))
}
ranked_input <- function(repeated = FALSE) {
  m <- vorlan:::search_table(table_pieces(), c(1, 2, 1), 2L, c(0, -1, -2))
  ord <- order(m$prob, m$visits, decreasing = TRUE)
  if (repeated) ord[2] <- ord[1]
  list(first = m$first, state = m$state, order = ord, kx = m$kx[ord], prob = m$prob[ord])
}

predict_on <- function(a) vorlan:::predict_draws(a$lam, a$P, a$tau, a$G, a$Om, a$kx, a$kw)

# name = quoted call; every call is evaluated with the data list `d` in scope.
call_table <- function() {
  q <- function(...) as.list(substitute(list(...)))[-1]
  q(
    BpLS = BpLS(d$w, cbind(1, d$x)),
    BpLS_bad = BpLS(matrix(1, 3, 1), matrix(1, 4, 1)),
    SigmainvLS = SigmainvLS(d$w, d$x, BpLS(d$w, d$x)),
    SigmainvLS_sing = SigmainvLS(cbind(1:4, 2), matrix(1, 4, 1), matrix(c(2.5, 2), 1)),
    loglik = loglik(d$w, d$x, BpLS(d$w, d$x), d$P),
    predictfacret = predictfacret(d$P, d$lamd, d$omxinvd, 0.001, 2L),
    predictfacret_chol = predictfacret(diag(2), matrix(0, 2, 2), rbind(c(1, 0, 1), c(1, 2, 1)),
                                       0, 2L),
    predictfacret_0rows = predictfacret(matrix(0, 0, 2), d$lamd, d$omxinvd, 0.001, 2L),
    makeOmega = makeOmega(d$P, matrix(c(0.3, -0.2, 0.1, 0.4), 2), d$P, 2L, 2L),
    makeOmega_big = makeOmega(diag(2), matrix(0, 1, 2), diag(1), .Machine$integer.max, 1L),
    makeOmega_NA = makeOmega(diag(2), matrix(0, 1, 2), diag(1), NA, 1L),
    loglikt = loglikt(d$x, colMeans(d$x), solve(cov(d$x)), d$w, t(BpLS(d$w, d$x)),
                      solve(cov(d$w)), 5, 2L, 2L, d$n),
    loglikt_nobs = loglikt(d$x, colMeans(d$x), solve(cov(d$x)), d$w, t(BpLS(d$w, d$x)),
                           solve(cov(d$w)), 5, 2L, 2L, d$n + 1L),
    loglikxt = loglikxt(d$x, colMeans(d$x), solve(cov(d$x)), 5, 2L, d$n),
    loglikxt_neg = loglikxt(d$x, colMeans(d$x), solve(cov(d$x)), 5, 2L, -1L),
    margvl = margvl(d$x, d$w, 2L, 2L, 0.2, 0L, 0L),
    margvl_flat = margvl(d$x, d$w, 2L, 2L, 0.2, 1L, 1L),
    margvl0 = margvl0(d$x, 2L, 0.2, 0L, 0L),
    margvl0_NA = margvl0(d$x, NA, 0.25, 0L, 0L),
    margvl0_flat = margvl0(d$x, 2L, 0.2, 1L, 0L),
    vlsimg = vlsimg(d$x, d$w, 2L, 2L, 0.2, 0L, 0L, 200L),
    vlsimg_flat = vlsimg(d$x, d$w, 2L, 2L, 0.2, 1L, 0L, 50L),
    vlsimg_nsim0 = vlsimg(d$x, d$w, 2L, 2L, 0.2, 0L, 0L, 0L),
    vlsimg0 = vlsimg0(d$x, 2L, 0.2, 0L, 1L, 200L),
    vlsimt = vlsimt(d$x, d$w, 2L, 2L, 5, 0.2, 0L, 0L, 20L, 30L),
    vlsimt_flat = vlsimt(d$x1, d$w[, 1, drop = FALSE], 1L, 1L, 6, 0.25, 1L, 1L, 0L, 25L),
    vlsimt_neg = vlsimt(d$x, d$w, 2L, 2L, 5, 0.2, 0L, 0L, 20L, -1L),
    vlsimt0 = vlsimt0(d$x, 2L, 5, 0.2, 0L, 0L, 20L, 30L),
    makedataandpriorgtr = makedataandpriorgtr(d$x[1:12, ], d$w[1:12, ], 2L, 2L, 12L, 4),
    makedataandpriortr = makedataandpriortr(d$x[1:12, ], d$w[1:12, ], 2L, 2L, 12L, 4, 5),
    makedataandpriortr_neg = makedataandpriortr(d$x[1:12, ], matrix(0, 12, 0), -1L, 0L, 12L,
                                                4, 5),
    vlsimt1 = with(d$pt, vlsimt1(d$xe, d$we, 2L, 2L, 5, rho0_, Q0_, kappa, lam0_, Qx0_, Qg0_,
                                 Qwdotx0_, 12L, 0L, lampriorm, bpriorm, Omxpriorm, 10L, 25L)),
    vlsimxt1 = with(d$pt0, vlsimxt1(d$xe, 2L, 5, rho0_, Q0_, kappa, lam0_, Qx0_, Qg0_,
                                    Qwdotx0_, 12L, 0L, lampriorm, bpriorm, Omxpriorm, 10L, 25L)),
    vlsimxt1_kx0 = with(d$pt0, vlsimxt1(d$xe, 0L, 5, rho0_, Q0_, kappa, lam0_, Qx0_, Qg0_,
                                        Qwdotx0_, 12L, 0L, lampriorm, bpriorm, Omxpriorm, 1L,
                                        2L)),
    margvl1 = with(d$pg, margvl1(d$xe, d$we, 2L, 2L, rho0_, Q0_, kappa, lam0_, Qx0_, Qg0_,
                                 Qwdotx0_, 12L, 0L)),
    margvlx1 = with(d$pg0, margvlx1(d$xe, d$we, 2L, rho0_, Q0_, kappa, lam0_, Qx0_, Qg0_,
                                    Qwdotx0_, 12L, 0L)),
    margvlx1_flat = with(d$pg0, margvlx1(d$xe, d$we, 2L, rho0_, Q0_, kappa, lam0_, Qx0_, Qg0_,
                                         Qwdotx0_, 12L, 1L)),
    margvlx1_NaN = with(d$pg0, margvlx1(d$xe, d$we, NaN, rho0_, Q0_, kappa, lam0_, Qx0_, Qg0_,
                                        Qwdotx0_, 12L, 0L)),
    margvlx1_100 = with(d$pg0, margvlx1(d$xe, d$we, 100L, rho0_, Q0_, kappa, lam0_, Qx0_, Qg0_,
                                        Qwdotx0_, 12L, 0L)),
    Vorlantmle = Vorlantmle(d$x[1:30, ], d$w[1:30, ], 2L, 2L, 5),
    Vorlantmle_w0 = Vorlantmle(d$x[1:20, ], matrix(0, 20, 0), 2L, 0L, 5),
    logmargc = logmargc(matrix(colMeans(d$x)), d$x, 2L),
    hessianp = hessianp(matrix(colMeans(d$x)), d$x, 2L),
    negHinv = negHinv(matrix(colMeans(d$x)), d$x, 2L),
    makelamprior = makelamprior(d$x, 2L, 2L, d$n, 4),
    makelamprior_neg = makelamprior(d$x, 2L, 2L, -3L, 4),
    sampletheprior = sampletheprior(d$x, d$w, 2L, 2L, 5, 0.2),
    sampletheprior0 = sampletheprior0(d$x, 2L, 5, 0.2),
    vech_ = vech_(d$P),
    vech_big = vech_(matrix(0, 100000, 1)),
    xpnd = xpnd(c(1, 2, 3, 4, 5, 6)),
    xpnd_empty = xpnd(numeric(0)),
    sqrtmat = sqrtmat(d$P),
    riwish = riwish(7, d$P),
    riwish_sing = riwish(3, matrix(0, 2, 2)),
    diwish = diwish(d$P, 6, diag(2)),
    rmvn0 = rmvn0(d$P),
    dmvn0 = dmvn0(c(0.3, -1.2), d$P),
    dmvn0_char = dmvn0(1:2, "a"),
    dmvn1 = dmvn1(c(0.3, -1.2), c(0, 1), d$P),
    dmvn2 = dmvn2(c(0.3, -1.2), c(0, 1), chol(d$P)),
    multigamma = multigamma(3.5, 3),
    multigamma_inf = multigamma(2, Inf),
    scan_margvl = vorlan:::scan_margvl(cbind(d$x, d$w), numeric(0), numeric(0), 1L, 0.2, 0L, 0L),
    scan_margvl_list = vorlan:::scan_margvl(cbind(d$x, d$w), c(1, 3, 2, 4), c(2, 2), 0L, 0.2,
                                            1L, 1L),
    scan_margvl_bad = vorlan:::scan_margvl(cbind(d$x, d$w), c(3, 1), 2, 0L, 0.2, 0L, 0L),
    predict_draws = vorlan:::predict_draws(rbind(c(0.01, 0.02), c(0, 0.01)),
                                           rbind(c(vech_(d$P)), 2 * c(vech_(d$P))), c(1, 0.5),
                                           rbind(c(0.3, -0.1), c(0.2, 0.4)),
                                           cbind(c(0.5, 0.8)), 2L, 1L),
    predict_draws_bad = vorlan:::predict_draws(matrix(0, 2, 2), matrix(1, 2, 2), c(1, 1),
                                               matrix(0, 0, 0), matrix(0, 0, 0), 2L, 0L),
    evaluate_margvl = vorlan:::evaluate_margvl(cbind(d$x, d$w), numeric(0), numeric(0), 1L, 12L,
                                               0L, 40L, 60L, numeric(4), 0L, 41L, 0L),
    evaluate_margvl_list = vorlan:::evaluate_margvl(cbind(d$x, d$w), c(1, 3, 2, 4), c(2, 2), 0L,
                                                    12L, 20L, 40L, 50L, c(0, -1, -2, -3), 1L,
                                                    41L, 1L),
    evaluate_margvl_bad = vorlan:::evaluate_margvl(cbind(d$x, d$w), numeric(0), numeric(0), 1L,
                                                   12L, 0L, 10L, 60L, numeric(4), 0L, 41L, 0L),
    search_chain = vorlan:::search_chain(cbind(d$x, d$w), c(1, 0, 1, 0), c(0, -1, -1, 0), 500L,
                                         0.2, 0L, 0L),
    search_chain_bad = vorlan:::search_chain(cbind(d$x, d$w), numeric(4), numeric(4), 5L, 0.2,
                                             0L, 0L),
    scan_stream = vorlan:::scan_stream(cbind(d$x, d$w), 1, 16, 5L, c(0, -1, -1, 0), 0.2, 0L,
                                       0L, 0L),
    scan_stream_curv = vorlan:::scan_stream(cbind(d$x, d$w), 3, 12, 20L, numeric(4), 0.2, 0L,
                                            1L, 1L),
    scan_stream_bad = vorlan:::scan_stream(cbind(d$x, d$w), 1, 17, 5L, numeric(4), 0.2, 0L, 0L, 0L),
    search_sums = vorlan:::search_sums(c(1, 2, 2, 3, 1, 3, 3, 2, 1), c(5, 4), rep(1, 9),
                                       cbind(c(1, 3, 6)), c(1, 2, 2), 4L, 2L),
    search_sums_bad = vorlan:::search_sums(c(1, 2), 2, c(1, 1), cbind(c(1, 16)), c(1, 1), 4L,
                                           1L),
    predict_draws_k15 = predict_on(predict_inputs(37, 1, 5)),
    predict_draws_k33 = predict_on(predict_inputs(37, 3, 3)),
    predict_draws_k81 = predict_on(predict_inputs(37, 8, 1)),
    predict_draws_k92 = predict_on(predict_inputs(37, 9, 2)),
    predict_draws_k60 = predict_on(predict_inputs(37, 6, 0)),
    predict_draws_nonpd = predict_on(predict_inputs(37, 2, 4, bad = 13)),
    search_student_chain = vorlan:::search_student_chain(cbind(d$x, d$w), c(1, 0, 1, 0),
                                                         c(0, -1, -1, 0), c(4, 6, 10),
                                                         log(c(0.2, 0.3, 0.5)), 300L, 7L, 0.2,
                                                         0L, numeric(0), 2L, 0L),
    search_student_chain_bad = vorlan:::search_student_chain(cbind(d$x, d$w), c(1, 0, 1, 0),
                                                             numeric(4), c(5, Inf), c(0, 0),
                                                             10L, 5L, 0.2, 0L, numeric(0), 1L,
                                                             0L),
    search_student_draws = vorlan:::search_student_draws(cbind(d$x, d$w), c(0, 1, 1, 0), 5,
                                                         0.2, 0L, 40L),
    search_student_draws_bad = vorlan:::search_student_draws(cbind(d$x, d$w), numeric(4), 5,
                                                             0.2, 0L, 40L),
    scan_walk = vorlan:::scan_walk(cbind(d$x, d$w), 0.2, 0L, 0L),
    scan_walk_flat = vorlan:::scan_walk(cbind(d$x, d$w), 0.2, 1L, 1L),
    scan_walk_bad = vorlan:::scan_walk(matrix(0, 3, 32), 0.5, 0L, 0L),
    split_names = vorlan:::split_names(c(1, 6, 15, 2^52 + 1), c(letters, LETTERS)[1:53]),
    split_names_bad = vorlan:::split_names(16, c("a", "b", "c", "d")),
    split_check = vorlan:::split_check(list("a", c("a", "b")), list(c("b", "c"), "c"),
                                       c("a", "b", "c")),
    split_check_bad = vorlan:::split_check(list("a", 1), list(c("b", "c"), "c"), c("a", "b", "c")),
    search_merge = vorlan:::search_merge(cbind(c(3, 5, 5, 3, 9), c(0, 1, 1, 0, 2)),
                                         c(1, 1, 1, 1, 0), c(2, 3), c(1, 2, 2, 1, 1, 2),
                                         c(2, 4), c(1, 2)),
    search_merge_bad = vorlan:::search_merge(cbind(c(3, 5)), c(1, 0), 2, c(1, 2), 2, 1),
    search_student_chain_record = vorlan:::search_student_chain(cbind(d$x, d$w), c(1, 0, 1, 0),
                                                                c(0, -1, -1, 0), c(4, 6, 10),
                                                                log(c(0.2, 0.3, 0.5)), 300L, 7L,
                                                                0.2, 0L, numeric(0), 2L, 0L,
                                                                c(7, 70, 280), 0L),
    search_student_chain_fixed = vorlan:::search_student_chain(cbind(d$x, d$w), c(1, 0, 1, 0),
                                                               numeric(4), c(4, 6, 10),
                                                               log(c(0.2, 0.3, 0.5)), 40L, 1L,
                                                               0.2, 0L, numeric(0), 2L, 0L,
                                                               c(10, 20, 40), 1L),
    search_table = vorlan:::search_table(table_pieces(), c(1, 2, 1), 2L, c(0, -1, -2)),
    search_table_bad = vorlan:::search_table(table_pieces()[1], 2, 0L, numeric(3)),
    search_ranked = vorlan:::search_ranked(table_pieces(), ranked_input(), c(1, 2, 1), 3L),
    search_ranked_bad = vorlan:::search_ranked(table_pieces(), ranked_input(repeated = TRUE),
                                               c(1, 2, 1), 3L)
  )
}

# The record of one call: value or error, warnings, seed after.
run_call <- function(expr, d, seed) {
  set.seed(seed)
  warn <- character(0)
  out <- withCallingHandlers(
    tryCatch(list(value = eval(expr, list(d = d))),
             error = function(e) list(error = conditionMessage(e), class = class(e))),
    warning = function(w) {
      warn <<- c(warn, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  out$warnings <- warn
  out$seed <- get(".Random.seed", envir = globalenv())
  out
}

run_table <- function() {
  d <- call_data()
  tab <- call_table()
  res <- Map(function(e, i) run_call(e, d, 1000L + i), tab, seq_along(tab))
  names(res) <- names(tab)
  res
}

if (sys.nframe() == 0L && !interactive()) {
  a <- commandArgs(trailingOnly = TRUE)
  if (length(a) != 2L || !a[1] %in% c("save", "compare"))
    stop("usage: Rscript tools/call-table.R save|compare file.rds")
  res <- run_table()
  routines <- sub("^_vorlan_", "", names(getDLLRegisteredRoutines("vorlan")$.Call))
  covered <- unique(sub("_[^_]*$", "", names(res)))
  missing <- setdiff(routines, c(names(res), covered))
  if (length(missing)) stop("routines without a call: ", paste(missing, collapse = ", "))
  if (a[1] == "save") {
    saveRDS(res, a[2])
    cat(sprintf("%d calls of %d routines saved to %s\n", length(res), length(routines), a[2]))
  } else {
    ref <- readRDS(a[2])
    nm <- union(names(ref), names(res))
    same <- vapply(nm, function(k) identical(ref[[k]], res[[k]]), TRUE)
    for (k in nm[!same]) {
      show <- function(r) if (is.null(r)) "(absent)" else if (!is.null(r$error))
        paste0("error: ", r$error) else "value"
      cat(sprintf("differs: %-24s before %s | now %s\n", k, show(ref[[k]]), show(res[[k]])))
    }
    cat(sprintf("%d of %d calls identical\n", sum(same), length(nm)))
    quit(status = if (all(same)) 0 else 1)
  }
}
