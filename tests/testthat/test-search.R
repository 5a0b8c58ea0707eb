# The sampler over the model space: its log marginal likelihoods are the
# exhaustive scan's, its frequencies converge to the exact model posterior,
# its chains do not depend on the plan, and its results and methods are
# consistent.

# four weakly related factors on 60 rows: a flat posterior over the 15 models
flat4 <- function() {
  set.seed(5)
  Z <- matrix(rnorm(4 * 60, 0.01, 0.05), 60, 4, dimnames = list(NULL, paste0("F", 1:4)))
  Z[, 2] <- Z[, 2] + 0.5 * Z[, 1]
  Z
}

x_label <- function(x) vapply(x, paste, "", collapse = " ")

# the search scores a model through Schur complements of fixed K x K
# matrices: within 1e-9 of the scan (log marginal likelihoods of ~1e4)
expect_close_logmarg <- function(object, expected) {
  expect_identical(is.na(object), is.na(expected))
  ok <- !is.na(expected)
  expect_lt(max(abs(object[ok] - expected[ok]), 0), 1e-9)
}

# exact posterior probabilities of all splits under a model prior
exact_probs <- function(cmp, model_prior) {
  lp <- vorlan:::check_model_prior(model_prior, length(attr(cmp, "factors")))$log_size
  vorlan:::model_probs(cmp$logmarg + lp[cmp$kx])
}

test_that("the chain's log marginal likelihoods are those of the scan, also beyond 64 factors", {
  Z <- as.matrix(factors[, -1])
  cmp <- compare_models(Z)
  set.seed(1)
  r <- vorlan:::search_chain(Z, c(1, 0, 1, 0, 0, 1), numeric(6), 3000L, 0.1, 0L, 0L)
  x <- lapply(seq_len(nrow(r$words)), function(i) colnames(Z)[bitwAnd(r$words[i, 1], 2^(0:5)) > 0])
  expect_close_logmarg(r$logmarg, cmp$logmarg[match(x_label(x), x_label(cmp$x))])
  expect_identical(r$kx, lengths(x))
  expect_equal(length(r$state), 3000L)
  expect_true(all(r$state >= 1L & r$state <= nrow(r$words)))

  # 70 factors: models with x factors among columns 65..70 decode and score
  # as the model-list scan scores them
  set.seed(2)
  Z70 <- matrix(rnorm(70 * 200, 0.005, 0.04), 200, 70)
  set.seed(3)
  r <- vorlan:::search_chain(Z70, as.numeric(1:70 > 60), numeric(70), 300L, 0.4, 0L, 0L)
  bits <- t(vapply(seq_len(nrow(r$words)), function(i)
    bitwAnd(r$words[i, (0:69) %/% 24 + 1], 2^((0:69) %% 24)) > 0, logical(70)))
  expect_true(any(bits[, 65:70]))
  xs <- lapply(seq_len(nrow(bits)), function(i) which(bits[i, ]))
  ok <- r$status == 0L
  expect_close_logmarg(r$logmarg[ok], vorlan:::gaussian_scan(Z70, xs[ok], 0.4)$logmarg)
})

# the models a chain met, as x positions
chain_x <- function(r, K) lapply(seq_len(nrow(r$words)), function(i)
  which(bitwAnd(r$words[i, (seq_len(K) - 1) %/% 24 + 1], 2^((seq_len(K) - 1) %% 24)) > 0))

test_that("the chain's Schur-complement rule agrees with the scan on many splits of 70 and 12 factors", {
  # every model along a chain is new: its value against the full w-block algebra
  Z <- as.matrix(factor_zoo[, -1])
  cases <- list(list(cols = 1:70, trfrac = 0.2, diag = 0L, steps = 1500L),
                list(cols = 1:70, trfrac = 0.3, diag = 1L, steps = 600L),
                list(cols = 2:13, trfrac = 0.2, diag = 0L, steps = 1500L),
                list(cols = 30:41, trfrac = 0.1, diag = 1L, steps = 1500L))
  for (cs in cases) {
    Zc <- Z[, cs$cols]
    K <- ncol(Zc)
    set.seed(K + cs$diag)
    r <- vorlan:::search_chain(Zc, as.numeric(stats::runif(K) < 0.5 | seq_len(K) == 1),
                               numeric(K), cs$steps, cs$trfrac, 0L, cs$diag)
    xs <- chain_x(r, K)
    expect_gt(length(xs), if (K == 70) cs$steps / 2 else 100)
    expect_true(all(r$status == 0L))
    ref <- vorlan:::gaussian_scan(Zc, xs, cs$trfrac, diagprior = cs$diag == 1L)$logmarg
    expect_close_logmarg(r$logmarg, ref)
  }
})

test_that("the chain under the flat prior scores as the scan does, bit for bit", {
  # no prior scale to take Schur complements of: the full w-block algebra
  Z <- as.matrix(factor_zoo[, 2:9])
  set.seed(8)
  r <- vorlan:::search_chain(Z, c(0, 1, 1, 0, 0, 0, 1, 0), numeric(8), 1000L, 0.2, 1L, 0L)
  xs <- chain_x(r, 8)
  ref <- vorlan:::scan_margvl(Z, unlist(xs), lengths(xs), 0L, 0.2, 1L, 0L)
  expect_gt(length(xs), 50L)
  expect_identical(r$status, ref$status)
  expect_identical(r$logmarg, ref$logmarg)
})

test_that("a long chain on four factors visits the models in their exact proportions", {
  Z <- flat4()
  cmp <- compare_models(Z, trfrac = 0.25)
  for (prior in c("equal", "beta-binomial")) {
    p <- exact_probs(cmp, prior)
    set.seed(11)
    s <- search_models(Z, steps = 200000, chains = 1, burnin = 1000, model_prior = prior,
                       trfrac = 0.25)
    sl <- x_label(vorlan:::search_x(s))
    expect_setequal(sl, x_label(cmp$x))
    # the visited set is the whole space: the renormalised probabilities are exact
    expect_equal(s$models$prob, p[match(sl, x_label(cmp$x))], tolerance = 1e-12)
    # every 20th state after burn-in, nearly independent draws
    st <- s$trace[[1]][seq(1001, 200000, by = 20)]
    obs <- tabulate(match(sl[st], x_label(cmp$x)), nrow(cmp))
    expect_gt(stats::chisq.test(obs, p = p)$p.value, 0.001, label = prior)
  }
})

test_that("on all splits of 12 factors the factor probabilities lie within 4 MCSE of the exact ones", {
  Z <- as.matrix(factor_zoo[, 2:13])
  cmp <- compare_models(Z, trfrac = 0.2)
  inx <- t(vapply(cmp$x, function(s) colnames(Z) %in% s, logical(12)))
  for (prior in c("equal", "beta-binomial")) {
    p <- exact_probs(cmp, prior)
    exact <- colSums(inx * p)
    set.seed(3)
    s <- search_models(Z, steps = 20000, chains = 4, model_prior = prior, trfrac = 0.2)
    f <- s$factors
    resolution <- 1 / sum(s$chains$steps - s$settings$burnin)
    expect_true(all(abs(f$prob_x - exact) <= 4 * pmax(f$mcse, resolution)), label = prior)
    expect_true(all(f$rhat < 1.01), label = prior)
    # renormalised over the visited models: exact up to the unvisited mass
    sl <- x_label(vorlan:::search_x(s))
    pv <- p[match(sl, x_label(cmp$x))]
    expect_equal(s$models$prob, pv / sum(pv), tolerance = 1e-10)
    expect_equal(f$prob_x_visited, exact, tolerance = 1 - sum(pv) + 1e-10)
    expect_equal(s$size$prob, vapply(1:12, function(m) sum(pv[s$models$kx == m]) / sum(pv), 0),
                 tolerance = 1e-10)
  }
})

test_that("the search is the same under sequential and multisession plans and follows the seed", {
  small <- function(seed) {
    set.seed(seed)
    search_models(factors[, -1], steps = 3000, chains = 3)
  }
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  ref <- small(4)
  after <- .Random.seed
  future::plan(future::multisession, workers = 2)
  expect_identical(small(4), ref)
  expect_identical(.Random.seed, after)
  future::plan(future::sequential)
  expect_false(identical(small(5)$trace, ref$trace))
  # the chains start from their own splits
  expect_gt(length(unique(vapply(ref$trace, `[`, 0L, 1L))), 1L)
  # two searches in a row use different streams
  set.seed(4)
  a <- search_models(factors[, -1], steps = 500, chains = 1)
  b <- search_models(factors[, -1], steps = 500, chains = 1)
  expect_false(identical(a$trace, b$trace))
})

test_that("batch-means MCSE and split R-hat behave as their definitions say", {
  set.seed(9)
  iid <- list(rnorm(40000), rnorm(40000))
  est <- vorlan:::chain_estimate(iid)
  expect_equal(est$mcse, 1 / sqrt(80000), tolerance = 0.15)
  ar <- lapply(1:2, function(i) as.numeric(stats::filter(rnorm(40000), 0.9, "recursive")))
  # an AR(1) with phi = 0.9: variance of the mean (1 + phi) / (1 - phi) times larger
  expect_equal(vorlan:::chain_estimate(ar)$mcse,
               sqrt(19 / (1 - 0.81) / 80000), tolerance = 0.25)
  expect_lt(abs(vorlan:::split_rhat(iid) - 1), 0.005)
  expect_gt(vorlan:::split_rhat(list(rnorm(1000), rnorm(1000, 3))), 1.5)
  expect_identical(vorlan:::split_rhat(list(rep(1, 100), rep(1, 100))), 1)
  skip_if_not_installed("posterior")
  m <- cbind(ar[[1]][1:5000], ar[[2]][1:5000])
  expect_equal(vorlan:::split_rhat(list(m[, 1], m[, 2])), posterior::rhat_basic(m),
               tolerance = 1e-12)
})

test_that("the compiled indicator sums give the estimates of the R definitions", {
  set.seed(21)
  k <- 30
  M <- 400
  bits <- matrix(runif(M * k) < 0.4, M, k)
  bits[cbind(seq_len(M), sample.int(k, M, replace = TRUE))] <- TRUE   # an x factor each
  words <- vapply(1:2, function(w) {
    j <- (w - 1) * 24 + seq_len(min(24, k - (w - 1) * 24))
    as.integer(bits[, j, drop = FALSE] %*% 2^(seq_along(j) - 1))
  }, integer(M))
  kx <- rowSums(bits)
  # chains of unequal lengths; one too short for batches
  kept <- list(sample.int(M, 1000, TRUE), sample.int(M, 737, TRUE), sample.int(M, 3, TRUE))
  est <- vorlan:::indicator_estimates(kept, words, kx, k)
  series <- function(v) lapply(kept, function(t) as.numeric(v[t]))
  ref <- c(lapply(seq_len(k), function(j) series(bits[, j])),
           lapply(seq_len(k), function(m) series(kx == m)))
  r_est <- lapply(ref, vorlan:::chain_estimate)
  expect_equal(est$mean, vapply(r_est, `[[`, 0, "mean"), tolerance = 1e-13)
  # the 3-step chain has no batch means: the MCSE is NA, as in R
  expect_true(all(is.na(est$mcse)) && all(is.na(vapply(r_est, `[[`, 0, "mcse"))))
  two <- kept[1:2]
  est2 <- vorlan:::indicator_estimates(two, words, kx, k)
  r2 <- lapply(seq_len(k), function(j) lapply(two, function(t) as.numeric(bits[t, j])))
  expect_equal(est2$mcse[seq_len(k)],
               vapply(r2, function(x) vorlan:::chain_estimate(x)$mcse, 0), tolerance = 1e-12)
  expect_equal(est2$rhat[seq_len(k)], vapply(r2, vorlan:::split_rhat, 0), tolerance = 1e-12)
  # renormalised probabilities summed by factor through the weights
  w <- runif(M)
  tot <- vorlan:::search_sums(as.double(seq_len(M)), M, w, words, as.double(kx), k, M)$total
  expect_equal(tot[seq_len(k)], colSums(w * bits), tolerance = 1e-13)
  expect_equal(tot[k + seq_len(k)], vapply(seq_len(k), function(m) sum(w[kx == m]), 0),
               tolerance = 1e-13)
  bad <- words
  bad[1, 2] <- 2^6   # factor 31 of 30
  # batches of 7 steps: each batch's sums are those of its steps, the last one shorter
  tr <- kept[[2]]
  b <- vorlan:::search_sums(as.double(tr), 737, rep(1, 737), words, as.double(kx), k, 7L)
  expect_identical(b$batches, 106)
  bid <- (seq_along(tr) - 1L) %/% 7L + 1L
  expect_equal(b$batch[, seq_len(k)], rowsum(bits[tr, ] * 1, bid, reorder = FALSE),
               ignore_attr = TRUE)
  expect_equal(b$batch[, k + seq_len(k)],
               rowsum(outer(kx[tr], seq_len(k), `==`) * 1, bid, reorder = FALSE), ignore_attr = TRUE)
  expect_equal(colSums(b$batch), b$total[1, ])
  expect_error(vorlan:::search_sums(1, 1, 1, bad, as.double(kx), k, 1L), "words must hold the bits")
  expect_error(vorlan:::search_sums(c(1, M + 1), 2, c(1, 1), words, as.double(kx), k, 1L),
               "trace must hold rows")
  expect_error(vorlan:::search_sums(1, 2, 1, words, as.double(kx), k, 1L), "must add up")
  expect_error(vorlan:::search_sums(1, 1, 1, words, as.double(kx), k, 0L), "size must be at least 1")
})

# blocks of models (rows of 24-bit words) and their steps, for the merge:
# models drawn from a small pool, so that blocks and groups share them
merge_blocks <- function(nw, sizes, seed) {
  set.seed(seed)
  top <- c(rep(2^24, nw - 1), 2^8)     # the last word of 128 factors holds 8 bits
  pool <- vapply(seq_len(nw), function(w) floor(runif(60) * top[w]), numeric(60))
  pool[1, ] <- top - 1                   # every bit set
  lapply(sizes, function(n) {
    words <- pool[sample.int(60, n), , drop = FALSE]    # distinct within a block
    keep <- as.numeric(runif(n) < 0.8)
    keep[1] <- 1
    state <- sample(which(keep == 1), 3 * n, replace = TRUE)
    list(words = words, keep = keep, state = state)
  })
}

test_that("the compiled merge of blocks of models is the R reference: first occurrences, rows, counts", {
  for (nw in c(1L, 3L, 6L)) {
    blocks <- merge_blocks(nw, c(40, 25, 1, 60, 33), seed = nw)
    group <- c(2, 1, 2, 3, 1)
    words <- do.call(rbind, lapply(blocks, `[[`, "words"))
    keep <- unlist(lapply(blocks, `[[`, "keep"))
    sizes <- vapply(blocks, function(b) nrow(b$words), 0)
    states <- lapply(blocks, `[[`, "state")
    m <- vorlan:::search_merge(words, keep, sizes, unlist(states), lengths(states), group)
    # reference: string keys of the kept rows, their first occurrences, match()
    key <- apply(words, 1, paste, collapse = ".")
    key[keep == 0] <- NA
    first <- which(!is.na(key) & !duplicated(key, incomparables = NA))
    expect_identical(m$first, first, label = nw)
    id <- match(key, key[first])
    off <- cumsum(c(0, sizes))
    ref_state <- unlist(Map(function(s, o) id[o + s], states, off[-length(off)]))
    expect_identical(m$state, ref_state, label = nw)
    expect_identical(unname(words[m$first[m$state], ]), unname(words[unlist(Map(`+`, states,
                     off[-length(off)])), ]))
    rows_of <- rep(group, sizes)
    expect_identical(m$models, vapply(1:3, function(g)
      length(unique(na.omit(id[rows_of == g]))), 0L), label = nw)
    # models shared by blocks and by groups: the test sees duplicates
    expect_lt(length(first), sum(keep))
  }
  # the same model met again in a later block keeps its first row
  w <- rbind(c(5, 1), c(7, 0), c(7, 0), c(5, 1), c(9, 9))
  m <- vorlan:::search_merge(w, rep(1, 5), c(2, 3), c(1, 2, 2, 1, 2, 3), c(2, 4), c(1, 1))
  expect_identical(m$first, c(1L, 2L, 5L))
  expect_identical(m$state, c(1L, 2L, 1L, 2L, 1L, 3L))
  expect_identical(m$models, 3L)
  # no keep: every row kept
  expect_identical(vorlan:::search_merge(w, numeric(0), c(2, 3), c(1, 2, 2, 1, 2, 3), c(2, 4),
                                         c(1, 1)), m)
  # empty blocks and no steps
  m <- vorlan:::search_merge(w, rep(1, 5), c(0, 5, 0), numeric(0), c(0, 0, 0), c(1, 2, 2))
  expect_identical(m$models, c(0L, 3L))
  bad <- list(
    list(list(w, rep(1, 5), c(2, 2), 1, 1, 1), "sizes, steps and group need one element"),
    list(list(w, rep(1, 5), c(2, 2), 1, c(1, 0), c(1, 1)), "sizes must add up"),
    list(list(w, rep(1, 5), 5, 6, 1, 1), "state must hold kept rows"),
    list(list(w, c(0, 1, 1, 1, 1), 5, 1, 1, 1), "state must hold kept rows"),
    list(list(w, c(2, 1, 1, 1, 1), 5, 1, 1, 1), "keep must hold 0 or 1"),
    list(list(w + 0.5, rep(1, 5), 5, 1, 1, 1), "words must hold 24-bit words"),
    list(list(cbind(w, 2^24), rep(1, 5), 5, 1, 1, 1), "words must hold 24-bit words"),
    list(list(w, rep(1, 5), 5, 1, 1, 0), "group must hold whole numbers"),
    list(list(w, rep(1, 4), 5, 1, 1, 1), "keep needs one element per row of words, or none"),
    list(list(matrix(0, 2, 7), c(1, 1), 2, 1, 1, 1), "words need 1 to 6 columns"))
  for (b in bad)
    expect_error(do.call(vorlan:::search_merge, b[[1]]), b[[2]], fixed = TRUE)
})

test_that("the compiled table of the chains' pieces and its ranking are the merge and R's sums", {
  for (nw in c(1L, 3L, 6L)) {
    k <- 24L * (nw - 1L) + 8L
    blocks <- merge_blocks(nw, c(40, 25, 1, 60, 33), seed = 10 + nw)
    group <- c(2, 1, 2, 3, 1)
    set.seed(nw)
    pieces <- lapply(blocks, function(b) {
      words <- matrix(as.integer(b$words), nrow(b$words))
      kx <- pmax(1L, as.integer(rowSums(vorlan:::word_bits(words, k))))
      list(words = words, logmarg = round(rnorm(nrow(words)), 1), kx = kx,
           state = sample(nrow(words), 3 * nrow(words), replace = TRUE))
    })
    words <- do.call(rbind, lapply(pieces, `[[`, "words"))
    states <- lapply(pieces, `[[`, "state")
    ref <- vorlan:::search_merge(words, numeric(0), vapply(pieces, function(g) nrow(g$words), 0),
                                 unlist(states), lengths(states), group)
    burnin <- 50L
    lp <- -log(choose(k, seq_len(k)))
    # a missing and an impossible model: the probabilities are R's over the others
    if (nw == 3L) pieces[[4]]$logmarg[1:2] <- c(NA, -Inf)
    m <- vorlan:::search_table(pieces, group, burnin, lp)
    expect_identical(m[c("first", "state", "models")], ref[c("first", "state", "models")])
    expect_identical(m$kx, unlist(lapply(pieces, `[[`, "kx"))[ref$first])
    expect_identical(m$logmarg, unlist(lapply(pieces, `[[`, "logmarg"))[ref$first])
    expect_identical(m$prob, vorlan:::model_probs(m$logmarg + lp[m$kx]))
    expect_identical(anyNA(m$prob), nw == 3L)
    piece_of <- rep(seq_along(pieces), lengths(states))
    by_chain <- lapply(1:3, function(g) m$state[group[piece_of] == g])
    expect_identical(m$visits, tabulate(unlist(lapply(by_chain, function(t) t[-seq_len(burnin)])),
                                        length(m$first)))
    # probabilities with ties and zeros, ranked as the search ranks them
    prob <- sample(c(0, 0.25, 0.5, runif(5)), length(m$first), replace = TRUE)
    ord <- order(prob, m$visits, decreasing = TRUE)
    r <- vorlan:::search_ranked(pieces, list(first = m$first, state = m$state, order = ord,
                                             kx = m$kx[ord], prob = prob[ord]), group, k)
    expect_identical(r$masks, words[m$first[ord], , drop = FALSE])
    rank <- order(ord)
    expect_identical(r$trace, lapply(by_chain, function(t) rank[t]))
    nz <- sum(prob > 0)
    top <- ord[seq_len(nz)]
    sums <- vorlan:::search_sums(seq_len(nz), nz, prob[top], words[m$first[top], , drop = FALSE],
                                 m$kx[top], k, nz)$total
    expect_identical(r$visited, as.vector(sums))
    bits <- vorlan:::word_bits(r$masks, k)
    expect_equal(r$visited, c(colSums(bits * prob[ord]),
                              vapply(seq_len(k), function(s) sum(prob[m$kx == s]), 0)))
  }
  g <- list(words = matrix(c(5L, 7L), 2), logmarg = c(1, 2), kx = c(2L, 3L), state = c(1L, 2L, 2L))
  tab <- vorlan:::search_table(list(g), 1, 0L, numeric(3))
  ok <- list(first = tab$first, kx = tab$kx, prob = c(0.5, 0.5), state = tab$state, order = 1:2)
  bad_table <- list(
    list(list("a"), 1, 0L, "every piece must be a named list"),
    list(list(within(g, words <- words + 0.5)), 1, 0L, "an integer matrix words"),
    list(list(within(g, kx <- as.numeric(kx))), 1, 0L, "an integer matrix words"),
    list(list(within(g, words <- matrix(c(5L, 16777216L), 2))), 1, 0L, "words must hold 24-bit words"),
    list(list(within(g, state <- 3L)), 1, 0L, "state must hold rows of its piece"),
    list(list(within(g, logmarg <- 1)), 1, 0L, "logmarg and kx need one element per row"),
    list(list(g, within(g, words <- cbind(words, words))), c(1, 1), 0L, "the same number of columns"),
    list(list(g), c(1, 1), 0L, "group needs one element per piece"),
    list(list(g), 2, 0L, "group must hold whole numbers"),
    list(list(g), 1, -1L, "burnin must be 0 or more"))
  for (b in bad_table)
    expect_error(vorlan:::search_table(b[[1]], b[[2]], b[[3]], numeric(3)), b[[4]], fixed = TRUE)
  expect_error(vorlan:::search_table(list(g), 1, 0L, numeric(2)), "kx must index logprior")
  expect_identical(vorlan:::search_table(list(within(g, logmarg <- c(Inf, 1))), 1, 0L,
                                         numeric(3))$prob, c(NA_real_, NA_real_))
  bad_ranked <- list(
    list(ok, 3L, NA),
    list(within(ok, order <- c(1L, 1L)), 3L, "order must be a permutation"),
    list(within(ok, kx <- c(2L, 4L)), 3L, "kx must be from 1 to k"),
    list(within(ok, kx <- 1:2), 2L, "words must hold the bits of k factors"),
    list(within(ok, state <- 1L), 3L, "state needs one element per step"),
    list(within(ok, state <- c(1L, 2L, 3L)), 3L, "state must hold rows of the table"),
    list(within(ok, first <- c(1L, 3L)), 3L, "first must hold rows of the pieces"),
    list(within(ok, prob <- 1:2), 3L, "double prob"),
    list(ok, 30L, "the words do not describe models of k factors"))
  for (b in bad_ranked) {
    if (is.na(b[[3]])) expect_silent(vorlan:::search_ranked(list(g), b[[1]], 1, b[[2]]))
    else expect_error(vorlan:::search_ranked(list(g), b[[1]], 1, b[[2]]), b[[3]], fixed = TRUE)
  }
})

test_that("batch sums made piece by piece are those of the whole kept trace, at every burn-in edge", {
  set.seed(41)
  k <- 30
  M <- 200
  bits <- matrix(runif(M * k) < 0.3, M, k)
  bits[cbind(seq_len(M), sample.int(k, M, replace = TRUE))] <- TRUE
  words <- vapply(1:2, function(w) {
    j <- (w - 1) * 24 + seq_len(min(24, k - (w - 1) * 24))
    as.integer(bits[, j, drop = FALSE] %*% 2^(seq_along(j) - 1))
  }, integer(M))
  kx <- rowSums(bits)
  steps <- 2000
  trace <- sample.int(M, steps, replace = TRUE)
  # piece ends; burn-ins inside a piece, at a piece's end, beyond the first
  # pieces and beyond all but the last step
  cuts <- c(0, 137, 600, 601, 1450, steps)
  for (burnin in c(0, 50, 137, 700, 1999)) {
    size <- vorlan:::batch_size(steps - burnin)
    for (sz in unique(c(size, 7L))) {
      batch <- list(burnin = burnin, size = sz)
      pieces <- lapply(seq_len(length(cuts) - 1), function(p) {
        t <- trace[(cuts[p] + 1):cuts[p + 1]]
        # each piece holds its own models, as a chain's piece does
        own <- unique(t)
        piece <- list(words = words[own, , drop = FALSE], kx = kx[own], state = match(t, own))
        c(piece, vorlan:::piece_batches(piece, cuts[p], batch, k))
      })
      got <- vorlan:::run_batches(list(pieces = pieces), steps - burnin, sz, 2L * k)
      kept <- trace[seq_len(steps) > burnin]
      bid <- (seq_along(kept) - 1L) %/% sz + 1L
      ref <- cbind(rowsum(bits[kept, , drop = FALSE] * 1, bid, reorder = FALSE),
                   rowsum(outer(kx[kept], seq_len(k), `==`) * 1, bid, reorder = FALSE))
      expect_identical(got, unname(ref), label = sprintf("burn-in %d, batches of %d", burnin, sz))
    }
  }
  # pieces cut into other batches than asked for are not used
  expect_null(vorlan:::run_batches(list(pieces = pieces), steps - 1999, 3L, 2L * k))
})

test_that("the search's tables and estimates are those the R definitions give from its traces", {
  # six factors: the chains revisit the models, in several pieces of each chain
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  # no burn-in counts every step
  for (burnin in c(0, 4321, 12345)) {
    set.seed(42)
    s <- search_models(factors[, -1], steps = 25000, chains = 3, burnin = burnin)
    kept <- lapply(s$trace, function(t) t[seq_along(t) > burnin])
    expect_identical(sum(s$models$visits), 3L * (25000L - as.integer(burnin)))
    expect_identical(s$models$visits, tabulate(unlist(kept), nrow(s$models)))
    expect_false(anyDuplicated(s$masks) > 0)
    expect_false(is.unsorted(-s$models$prob))
    bits <- vorlan:::word_bits(s$masks, 6)
    ind <- c(lapply(1:6, function(j) lapply(kept, function(t) as.numeric(bits[t, j]))),
             lapply(1:6, function(m) lapply(kept, function(t) as.numeric(s$models$kx[t] == m))))
    ref <- lapply(ind, vorlan:::chain_estimate)
    expect_equal(c(s$factors$prob_x, s$size$freq), vapply(ref, `[[`, 0, "mean"),
                 tolerance = 1e-14)
    expect_equal(c(s$factors$mcse, s$size$mcse), vapply(ref, `[[`, 0, "mcse"),
                 tolerance = 1e-12)
    # split R-hat on the chains cut to whole batches
    size <- vorlan:::batch_size(25000 - burnin)
    h <- (25000 - burnin) %/% size %/% 2 * size
    expect_equal(s$factors$rhat, vapply(ind[1:6], function(x)
      vorlan:::split_rhat(lapply(x, `[`, seq_len(2 * h))), 0), tolerance = 1e-12)
    expect_equal(s$factors$prob_x_visited, colSums(s$models$prob * bits), tolerance = 1e-14)
    # the chains' distinct models: every visited one at least
    expect_true(all(s$chains$models >= lengths(lapply(s$trace, unique))))
  }
  # batch sums made for other batches than the kept steps' are recomputed
  set.seed(43)
  M <- nrow(s$masks)
  tr <- list(sample.int(M, 900, TRUE), sample.int(M, 400, TRUE))
  ref <- vorlan:::indicator_estimates(tr, s$masks, s$models$kx, 6)
  wrong <- list(size = 2L, batches = list(matrix(1, 450, 12), matrix(1, 200, 12)))
  expect_identical(vorlan:::indicator_estimates(tr, s$masks, s$models$kx, 6, sums = wrong), ref)
})

test_that("bad input is refused with messages that name the argument and the fix", {
  Z <- factors[, -1]
  na <- Z
  na[3, 2] <- NA
  inf <- Z
  inf[5, 1] <- Inf
  big <- matrix(rnorm(10 * 130), 10, 130)
  cases <- list(
    list(quote(search_models(na)), "must not contain missing or non-finite values"),
    list(quote(search_models(inf)), "must not contain missing or non-finite values"),
    list(quote(search_models(Z, steps = 2^31)), "`steps` must be a single whole number from 1 to 2147483647"),
    list(quote(search_models(Z, steps = 0)), "`steps` must be a single whole number"),
    list(quote(search_models(Z, steps = 10.5)), "`steps` must be a single whole number"),
    list(quote(search_models(Z, chains = 0)), "`chains` must be a single whole number from 1 to 1000"),
    list(quote(search_models(Z, steps = 2e9, chains = 100)),
         paste0("`steps` = 2000000000 \\(times 100 chains\\) would keep about 8e\\+04 GB of steps ",
                "and visited models, more than this machine's .* GB of memory: give `steps` at ",
                "most [0-9]+, or fewer `chains`")),
    list(quote(search_models(Z, steps = 100, burnin = 100)), "`burnin` \\(100\\) must be smaller than `steps`"),
    list(quote(search_models(Z, model_prior = "uniform")), "`model_prior` must be one of"),
    list(quote(search_models(Z, trfrac = 0.005)),
         "training sample has 3 rows .* set `trfrac` to at least 0.01\\b"),
    list(quote(search_models(factor_zoo[, -1], trfrac = 0.1)),
         "needs more rows than the 70 factors: set `trfrac` to at least 0.137"),
    list(quote(search_models(Z, trfrac = 1)), "`trfrac` must be a single number strictly between"),
    list(quote(search_models(Z[1:12, ])), "no `trfrac` works: 12 rows are too few, supply at least 14 rows"),
    list(quote(search_models(Z[0, ])), "no `trfrac` works: 0 rows are too few"),
    list(quote(search_models(Z, diagprior = NA)), "`diagprior` must be TRUE or FALSE"),
    list(quote(search_models(big)), "at most 128"))
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], label = deparse(cs[[1]]))
  # the smallest trfrac named works
  expect_s3_class(search_models(factor_zoo[, -1], trfrac = 0.137, steps = 20, chains = 1),
                  "vorlan_search")
  # linearly dependent factors are named
  col <- Z
  col$DUP <- col$MKT + col$SMB
  expect_error(search_models(col, steps = 10, chains = 1), "linearly dependent \\(.*DUP")
  # the engine's own checks
  eng <- function(...) vorlan:::search_chain(as.matrix(Z), ...)
  expect_error(eng(numeric(6), numeric(6), 10L, 0.1, 0L, 0L), "needs an x factor")
  expect_error(eng(c(2, 0, 0, 0, 0, 0), numeric(6), 10L, 0.1, 0L, 0L), "0 or 1")
  expect_error(eng(rep(1, 5), numeric(6), 10L, 0.1, 0L, 0L), "one element per column")
  expect_error(eng(rep(1, 6), c(NA, numeric(5)), 10L, 0.1, 0L, 0L), "logprior must be finite")
  expect_error(eng(rep(1, 6), numeric(6), -1L, 0.1, 0L, 0L), "must not be negative")
})

test_that("methods: print, summary, plot, as.data.frame, top_fits and the Student-t check", {
  set.seed(6)
  s <- search_models(factors[, -1], steps = 4000, chains = 2)
  out <- capture.output(print(s))
  expect_match(out[1], "Search of the model space")
  expect_true(any(grepl("MKT RMW CMA MOM | SMB HML", out, fixed = TRUE)))
  sm <- summary(s, n = 4)
  expect_s3_class(sm, "summary.vorlan_search")
  expect_equal(nrow(sm$models), 4L)
  expect_identical(sm$models$prob, s$models$prob[1:4])
  expect_identical(sm$models$logBF[1], 0)
  expect_true(all(sm$models$mcse > 0 & sm$models$mcse < 0.1))
  out <- capture.output(print(sm))
  expect_true(any(grepl("Probability that each factor is an x factor", out)))
  expect_true(any(grepl("Largest split R-hat", out)))
  expect_error(summary(s, n = 0), "`n` must be a whole number")
  # one kept step: no R-hat at all, reported as such rather than as -Inf
  set.seed(2)
  short <- summary(search_models(factors[, -1], steps = 1, chains = 1, burnin = 0))
  expect_identical(short$max_rhat, NA_real_)
  expect_true(any(grepl("R-hat of the factor indicators: not available", capture.output(print(short)))))

  d <- as.data.frame(s)
  expect_identical(lengths(d$x), d$kx)
  expect_identical(lengths(d$w), d$kw)
  expect_true(all(vapply(seq_len(nrow(d)), function(i)
    setequal(c(d$x[[i]], d$w[[i]]), colnames(factors)[-1]), TRUE)))
  expect_equal(sum(d$freq), 1)
  # frequencies count the kept steps of the traces
  kept <- unlist(lapply(s$trace, function(t) t[-seq_len(s$settings$burnin)]))
  expect_identical(d$visits, tabulate(kept, nrow(d)))
  expect_equal(s$factors$prob_x, colSums(t(vapply(d$x, function(v) colnames(factors)[-1] %in% v,
                                                   logical(6))) * d$freq))
  # the sets are made a block of models at a time: blocks of any size agree
  expect_identical(vorlan:::search_sets(s, block = 5L), list(x = d$x, w = d$w))
  expect_identical(vorlan:::search_sets(s, integer(0)), list(x = list(), w = list()))
  expect_identical(vorlan:::search_labels(s, integer(0)), character(0))
  expect_identical(as.data.frame(s, n = 3), d[1:3, ])
  expect_identical(as.data.frame(s, n = 1e6), d)
  expect_error(as.data.frame(s, n = 0), "`n` must be NULL \\(all visited models\\)")

  pdf(NULL)
  expect_s3_class(plot(s), "summary.vorlan_search")
  expect_s3_class(plot(s, which = "trace"), "summary.vorlan_search")
  dev.off()

  set.seed(7)
  f <- top_fits(s, factors, n = 2, draws = 50)
  expect_length(f, 2L)
  expect_s3_class(f[[1]], "vorlan_fit")
  expect_identical(f[[2]]$x, d$x[[2]])
  expect_identical(names(f)[1], d$model[1])
  expect_error(top_fits(factors, factors), "must be a result of compare_models")
  expect_error(top_fits(s, factors[1:100, ]), "`data` must be the data of the search")
  # the same rows and factors with other returns: the search's fingerprint refuses them
  other <- factors
  other$SMB <- rev(other$SMB)
  expect_error(top_fits(s, other), "`data` has the rows and factors of the search but other returns")
  expect_error(top_fits(s), "`data` is needed: give the data the search was run on")

  set.seed(8)
  tc <- confirm_student(s, factors, n = 2, nu = c(5, Inf), burnin = 10, draws = 30)
  expect_s3_class(tc, "vorlan_comparison")
  expect_setequal(x_label(tc$x), x_label(d$x[1:2]))
  expect_identical(sort(unique(tc$nu)), c(5, Inf))
  expect_equal(tc$logmarg[is.infinite(tc$nu)], sort(d$logmarg[1:2], decreasing = TRUE),
               tolerance = 1e-12)
  expect_error(confirm_student(factors, factors), "`search` must be a result of search_models")
  expect_error(confirm_student(s, factors[, 1:4]), "`data` must be the data of the search")
  expect_error(confirm_student(s, other), "`data` has the rows and factors of the search but other returns")
  expect_error(confirm_student(s), "`data` is needed: give the data the search was run on")
})

test_that("a model of many factors prints as its x factors and the number of w factors", {
  set.seed(10)
  s <- search_models(factor_zoo[, -1], steps = 200, chains = 1, trfrac = 0.2)
  out <- capture.output(print(s, n = 3))
  expect_true(any(grepl("\\| [0-9]+ w factors", out)))
  expect_false(any(grepl("Ssgrow.*Ebp.*Ndp", out)))
  lab <- vorlan:::compact_label(list(c("a", "b"), "a"), list(letters[3:5], letters[2:9]))
  expect_identical(lab, c("a b | c d e", "a | 8 w factors"))
})

test_that("the validator of a search refuses each broken part by name", {
  set.seed(3)
  s <- search_models(factors[, -1], steps = 400, chains = 2)
  expect_identical(vorlan:::validate_vorlan_search(s), s)
  set.seed(4)
  st <- search_models(factors[, -1], steps = 100, chains = 1, family = "t", nu = c(4, 8))
  expect_identical(vorlan:::validate_vorlan_search(st), st)
  broken <- list(
    list(function(x) x[setdiff(names(x), "trace")], "it needs models, masks, trace"),
    list(function(x) { x$models <- x$models[0, ]; x }, "no visited models"),
    list(function(x) { x$masks <- x$masks[-1, , drop = FALSE]; x }, "one mask row per model"),
    list(function(x) { x$models$kw[2] <- x$models$kw[2] + 1L; x }, "every model splits all factors"),
    list(function(x) { x$models$kx[1] <- 0L; x$models$kw[1] <- 6L; x }, "at least one x factor"),
    list(function(x) { x$models$kx[1] <- NA; x }, "every model splits all factors"),
    list(function(x) { x$models$logmarg[3] <- NA; x }, "has no log marginal likelihood"),
    list(function(x) { x$models$prob[1] <- x$models$prob[1] + 0.01; x }, "must each sum to 1"),
    list(function(x) { x$trace[[2]][5] <- nrow(x$models) + 1L; x }, "the traces must be rows"),
    list(function(x) { x$trace[[1]][1] <- 0L; x }, "the traces must be rows"),
    list(function(x) { x$trace[[1]][1] <- NA; x }, "the traces must be rows"),
    list(function(x) { x$trace <- unlist(x$trace); x }, "the traces must be rows"),
    list(function(x) { x$factors <- x$factors[-1, ]; x }, "one row per factor"))
  for (b in broken)
    expect_error(vorlan:::validate_vorlan_search(b[[1]](s)), b[[2]], fixed = TRUE)
  st$nu_trace <- st$nu_trace[-1]
  expect_error(vorlan:::validate_vorlan_search(st), "a Student-t search needs the posterior of nu")
})

test_that("a chain without a finished step is left out under its own number", {
  Z <- as.matrix(factors[, -1])
  prior <- vorlan:::check_model_prior("equal", ncol(Z))
  set.seed(5)
  runs <- vorlan:::run_search_chains(Z, 300L, 3L, prior$log_size, 0.1, FALSE, 72L)
  settings <- list(factors = colnames(Z), burnin = 0L)
  whole <- vorlan:::new_vorlan_search(runs, prior$log_size, settings)
  runs[[2]][c("pieces", "done")] <- list(list(), 0L)
  part <- vorlan:::new_vorlan_search(runs, prior$log_size, settings)
  expect_identical(part$chains$chain, c(1L, 3L))
  for (i in 1:2)
    expect_identical(part$masks[part$trace[[i]], , drop = FALSE],
                     whole$masks[whole$trace[[c(1, 3)[i]]], , drop = FALSE])
})

test_that("Ctrl-C keeps every finished step of every chain, under any plan", {
  skip_without_process_groups()
  # a terminal's Ctrl-C into two multisession workers, and Ctrl-C in the session
  cases <- list(list("multisession", TRUE), list("sequential", FALSE))
  for (cs in cases) {
    res <- tempfile(fileext = ".rds")
    r <- interrupted_child(c(
      sprintf("future::plan(future::%s, workers = 2)", cs[[1]]),
      "invisible(future.apply::future_lapply(1:2, identity))",
      "set.seed(12)",
      "file.create(STARTED)",
      "warned <- character(0)",
      "obj <- withCallingHandlers(",
      "  search_models(factor_zoo[, 2:21], steps = 1e7, chains = 2, burnin = 0, trfrac = 0.2),",
      "  warning = function(w) {",
      "    warned <<- c(warned, conditionMessage(w))",
      "    invokeRestart('muffleWarning')",
      "  })",
      "t0 <- Sys.time()",
      "set.seed(1); again <- search_models(factors[, -1], steps = 500, chains = 2)",
      "secs <- as.numeric(difftime(Sys.time(), t0, units = 'secs'))",
      sprintf("saveRDS(list(obj = obj, warned = warned, secs = secs, again = again), '%s')", res)),
      after = 2.5, group = cs[[2]])
    label <- cs[[1]]
    expect_true(file.exists(res), label = label)
    if (!file.exists(res)) next
    out <- readRDS(res)
    s <- out$obj
    expect_s3_class(s, "vorlan_search")
    expect_true(all(s$chains$interrupted), label = label)
    expect_true(all(s$chains$steps > 0L & s$chains$steps < 1e7), label = label)
    expect_identical(lengths(s$trace), s$chains$steps, label = label)
    expect_match(out$warned, "interrupted: 0 of 2 chains finished", label = label)
    # the kept paths are the first steps of the uninterrupted chains: the same
    # models; their scores as the chain that met a model first computed them
    # (the two chains' factors carry different rounding, and when the chains
    # are cut at other steps, the other chain may meet a model first)
    set.seed(12)
    ref <- search_models(factor_zoo[, 2:21], steps = max(s$chains$steps), chains = 2,
                         burnin = 0, trfrac = 0.2)
    for (i in seq_len(nrow(s$chains))) {
      n <- s$chains$steps[i]
      path <- ref$trace[[s$chains$chain[i]]][seq_len(n)]
      expect_identical(unname(s$masks[s$trace[[i]], , drop = FALSE]),
                       unname(ref$masks[path, , drop = FALSE]), label = label)
      expect_close_logmarg(s$models$logmarg[s$trace[[i]]], ref$models$logmarg[path])
    }
    # the next call runs at once on fresh workers and gives the usual result
    expect_lt(out$secs, 10, label = label)
    set.seed(1)
    expect_identical(out$again, search_models(factors[, -1], steps = 500, chains = 2))
    expect_identical(r$left, 0L, label = label)
  }
})

test_that("a chain run in segments follows the path of one uninterrupted call", {
  Z <- as.matrix(factors[, -1])
  set.seed(13)
  s <- search_models(Z, steps = 25000, chains = 2, burnin = 0)
  # chain 2 by hand: its substream, its random start, one call of all steps
  kind <- RNGkind()
  on.exit(RNGkind(kind[1], kind[2], kind[3]))
  set.seed(13)
  seeds <- vorlan:::substreams(vorlan:::lecuyer_seed(), 2)
  assign(".Random.seed", seeds[[2]], envir = globalenv())
  repeat {
    start <- as.numeric(runif(6) < 0.5)
    if (any(start == 1)) break
  }
  r <- vorlan:::search_chain(Z, start, numeric(6), 25000L, 0.1, 0L, 0L)
  # the same path; the values carry the rounding of the factors moved along it
  expect_identical(unname(s$masks[s$trace[[2]], , drop = FALSE]),
                   unname(r$words[r$state, , drop = FALSE]))
  expect_close_logmarg(s$models$logmarg[s$trace[[2]]], r$logmarg[r$state])
  expect_equal(s$chains$acceptance[2], r$accepted / 25000)
  expect_identical(s$chains$models[2], nrow(r$words))
})

test_that("the search reports every segment of every chain to progressr", {
  op <- options(progressr.enable = TRUE)
  on.exit(options(op))
  steps <- integer(0)
  msgs <- character(0)
  h <- progressr::make_progression_handler("record", reporter = list(
    update = function(config, state, progression, ...) {
      steps <<- c(steps, state$step)
      msgs <<- c(msgs, state$message)
    }))
  set.seed(14)
  res <- progressr::with_progress(search_models(factors[, -1], steps = 25000, chains = 2),
                                  handlers = h)
  set.seed(14)
  expect_identical(res, search_models(factors[, -1], steps = 25000, chains = 2))
  expect_equal(max(steps), 6)  # three segments of each chain
  expect_false(is.unsorted(steps))
  expect_true(any(grepl("chain 2 of 2: 25000 of 25000 steps", msgs, fixed = TRUE)))
})

test_that("the estimated mass of the visited models is within 0.03 of the exact mass on 18 factors", {
  Z <- as.matrix(factor_zoo[, 2:19])
  cmp <- compare_models(Z, trfrac = 0.2)  # streamed: the sum over all 2^18 - 1 models
  exact_mass <- function(s) sum(exp(s$models$logmarg + s$models$logprior - attr(cmp, "logsum")))
  set.seed(31)
  s <- search_models(Z, steps = 20000, chains = 4, trfrac = 0.2)
  m <- exact_mass(s)
  expect_lt(m, 0.97)  # the chains have not seen everything: 1 would be off by more than 0.03
  expect_lt(abs(s$mass$estimate - m), 0.03)
  expect_lt(abs(s$mass$estimate - m), 3 * s$mass$mcse)
  expect_equal(s$mass$share, sum(s$models$prob[s$models$visits > 0 &
    seq_len(nrow(s$models)) %in% unlist(lapply(s$trace, function(t)
      t[s$settings$burnin + seq_len((length(t) - s$settings$burnin) %/% 2)]))]))
  # short chains see much less; the estimate follows within its MCSE
  set.seed(32)
  short <- search_models(Z, steps = 3000, chains = 4, trfrac = 0.2)
  ms <- exact_mass(short)
  expect_lt(ms, 0.9)
  expect_gt(short$mass$mcse, 0.005)
  expect_lt(abs(short$mass$estimate - ms), 3 * short$mass$mcse)
  # where the mass is small, print and summary say so and label the renormalised column
  out <- capture.output(print(short, n = 3))
  expect_true(any(grepl("Posterior mass of the visited models: about 0\\.[0-9]+ \\(MCSE", out)))
  expect_true(any(grepl("small part of the posterior", out, fixed = TRUE)))
  expect_true(any(grepl("prob | visited", out, fixed = TRUE)))
  out <- capture.output(print(summary(short, n = 3)))
  expect_true(any(grepl("small part of the posterior", out, fixed = TRUE)))
  expect_gte(sum(grepl("prob | visited", out, fixed = TRUE)), 3L)  # models, factors, sizes
  expect_identical(summary(short)$mass, short$mass)
})

test_that("a search that saw nearly all the mass headlines the renormalised probabilities", {
  set.seed(6)
  s <- search_models(factors[, -1], steps = 4000, chains = 2)
  cmp <- compare_models(factors[, -1])
  exact <- sum(cmp$prob[match(x_label(vorlan:::search_x(s)), x_label(cmp$x))])
  expect_gt(s$mass$estimate, 0.97)
  expect_lt(abs(s$mass$estimate - exact), 0.01)
  out <- capture.output(print(summary(s)))
  expect_false(any(grepl("small part of the posterior|prob \\| visited", out)))
  expect_true(any(grepl("Posterior mass of the visited models: about", out)))
})

test_that("the MCSE sees chains that disagree and pools chains of unequal lengths", {
  # chains stuck at different values: no within-chain variation, yet no certainty
  expect_gt(vorlan:::chain_estimate(list(rep(0, 4000), rep(1, 4000)))$mcse, 0.2)
  expect_identical(vorlan:::chain_estimate(list(rep(1, 4000), rep(1, 4000)))$mcse, 0)
  # unequal lengths (an interrupt): each chain's posterior MCSE of its batch
  # means (batches of the common size), pooled with weights n
  set.seed(3)
  ar <- function(n) as.numeric(stats::filter(rnorm(n), 0.8, "recursive"))
  a <- ar(6000)
  b <- ar(2500)
  size <- vorlan:::batch_size(c(6000, 2500))
  bmean <- function(s) colMeans(matrix(s[seq_len(length(s) %/% size * size)], size))
  per <- c(posterior::mcse_mean(matrix(bmean(a))), posterior::mcse_mean(matrix(bmean(b))))
  expect_equal(vorlan:::chain_estimate(list(a, b))$mcse, sqrt(sum(c(6000, 2500)^2 * per^2)) / 8500,
               tolerance = 1e-12)
  # AR(1), phi = 0.8, over chains of unequal length: near the closed form
  many <- lapply(c(40000, 25000), ar)
  expect_equal(vorlan:::chain_estimate(many)$mcse, sqrt(9 / 0.36 / 65000), tolerance = 0.2)
})

test_that("plots read at 70 factors: probabilities on the logit scale, paths told apart", {
  expect_equal(vorlan:::logit_prob(c(0, 0.001, 0.5, 0.9, 1)),
               stats::qlogis(c(5e-4, 0.001, 0.5, 0.9, 1 - 5e-4)))
  expect_length(unique(vorlan:::path_colours(8)), 8L)
  dir <- tempfile("searchplots")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  set.seed(10)
  s <- search_models(factor_zoo[, -1], steps = 300, chains = 9, trfrac = 0.2)
  grDevices::png(file.path(dir, "s%d.png"), 1200, 800)
  expect_s3_class(plot(s), "summary.vorlan_search")
  expect_s3_class(plot(s, which = "factors", n = 70), "summary.vorlan_search")
  # 22 paths: small multiples; four: one panel
  y <- matrix(stats::runif(22 * 12), 12, 22, dimnames = list(NULL, paste0("F", 1:22)))
  expect_null(vorlan:::draw_paths(1:12, y, "paths", "probability", prob = TRUE))
  expect_identical(graphics::par("mfrow"), c(1L, 1L))
  expect_null(vorlan:::draw_paths(1:12, y[, 1:4], "paths", "value"))
  grDevices::dev.off()
  expect_length(list.files(dir), 4L)
  expect_error(plot(s, n = 0), "`n` must be a whole number")
})
