# The streamed scan of all splits against the whole table: the engine's
# values, the sums behind every probability, the merge of chunks under
# different plans, and what compare_models() makes of it.

zoo_matrix <- function(cols, rows = seq_len(nrow(vorlan::factor_zoo))) {
  Z <- as.matrix(vorlan::factor_zoo[rows, cols])
  storage.mode(Z) <- "double"
  Z
}

# the x factors of mask m (bit j - 1: factor j), from R's integer bits
mask_bits <- function(m, k) bitwAnd(m, bitwShiftL(1L, seq_len(k) - 1L)) != 0L

stream <- function(Z, trfrac, ...) vorlan:::stream_scan(Z, trfrac, ...)

# the full table's log-sum-exp and probabilities, computed here
table_sums <- function(logmarg, k, log_size = numeric(k)) {
  kx <- vapply(seq_along(logmarg), function(m) sum(mask_bits(m, k)), 0L)
  l <- logmarg + log_size[kx]
  top <- max(l)
  logsum <- top + log(sum(exp(l - top)))
  p <- exp(l - logsum)
  bits <- t(vapply(seq_along(logmarg), mask_bits, logical(k), k = k))
  list(logsum = logsum, prob = p, kx = kx,
       prob_x = colSums(bits * p), prob_size = vapply(seq_len(k), function(j) sum(p[kx == j]), 0))
}

test_that("the engine's values equal the whole-table scan: bitwise with its curvature, 1e-9 in closed form", {
  cases <- list(
    list(Z = zoo_matrix(2:11), trfrac = 0.2, dp = 0L),
    list(Z = zoo_matrix(c(2:5, 20:25)), trfrac = 0.3, dp = 1L),
    list(Z = as.matrix(factors[, -1]), trfrac = 0.1, dp = 0L))
  for (cs in cases) {
    k <- ncol(cs$Z)
    ref <- vorlan:::scan_margvl(cs$Z, numeric(0), numeric(0), 1L, cs$trfrac, 0L, cs$dp)$logmarg
    for (curv in 0:1) {
      got <- vorlan:::scan_stream(cs$Z, 1, 2^k, 2^k, numeric(k), cs$trfrac, 0L, cs$dp, curv)
      expect_identical(got$count, 2^k - 1)
      expect_identical(got$mask[order(got$mask)], as.double(seq_len(2^k - 1)))
      lm <- got$logmarg[order(got$mask)]
      if (curv == 1L) expect_identical(lm, ref)
      else expect_lt(max(abs(lm - ref)), 1e-9)
      # the top list is ranked by logmarg (equal prior weights)
      expect_false(is.unsorted(rev(got$logmarg)))
    }
  }
})

test_that("streamed probabilities equal those of the full table, equal odds and beta-binomial", {
  for (k in c(1L, 5L, 12L)) {
    Z <- zoo_matrix(1L + seq_len(k))
    whole <- vorlan:::gaussian_scan(Z, NULL, 0.2)$logmarg
    for (prior in c("equal", "beta-binomial")) {
      ls <- vorlan:::check_model_prior(prior, k)$log_size
      ref <- table_sums(whole, k, ls)
      top <- min(300, 2^k - 1)
      got <- stream(Z, 0.2, top = top, log_size = ls, curvature = 1L)
      expect_identical(got$nmodels, 2^k - 1)
      expect_equal(got$logsum, ref$logsum, tolerance = 1e-14)
      expect_lt(max(abs(got$prob - ref$prob[got$mask])), 1e-12)
      expect_lt(max(abs(got$prob_x - ref$prob_x)), 1e-12)
      expect_lt(max(abs(got$prob_size - ref$prob_size)), 1e-12)
      # the kept models are the best by posterior probability, best first
      expect_identical(got$mask, as.double(order(-ref$prob)[seq_len(top)]))
      # closed-form kappa: the same probabilities
      cf <- stream(Z, 0.2, top = top, log_size = ls)
      expect_identical(cf$mask, got$mask)
      expect_lt(max(abs(cf$prob - got$prob)), 1e-12)
      expect_lt(max(abs(cf$prob_x - got$prob_x)), 1e-12)
    }
  }
})

test_that("the result does not depend on the chunking or the plan", {
  Z <- zoo_matrix(2:13)
  ls <- vorlan:::check_model_prior("beta-binomial", 12)$log_size
  ref <- stream(Z, 0.2, top = 40, log_size = ls, chunk = 4096)
  same <- function(got) {
    expect_identical(got$mask, ref$mask)
    expect_identical(got$logmarg, ref$logmarg)
    expect_lt(max(abs(got$prob - ref$prob)), 1e-12)
    expect_lt(max(abs(got$prob_x - ref$prob_x)), 1e-12)
    expect_lt(max(abs(got$prob_size - ref$prob_size)), 1e-12)
    expect_equal(got$logsum, ref$logsum, tolerance = 1e-15)
    expect_identical(got$nmodels, 4095)
  }
  for (chunk in c(37, 512, 1000)) same(stream(Z, 0.2, top = 40, log_size = ls, chunk = chunk))
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  seed <- .Random.seed
  # on the workers (local_max = 0), and in the session, where a scan this
  # small runs under any plan
  for (chunk in c(37, 4096))
    same(stream(Z, 0.2, top = 40, log_size = ls, chunk = chunk, local_max = 0))
  same(stream(Z, 0.2, top = 40, log_size = ls, chunk = 37))
  expect_identical(.Random.seed, seed)
  # and the same comparison object from compare_models() on the workers
  Z16 <- zoo_matrix(2:17, 1:200)
  par <- compare_models(Z16, trfrac = 0.2, top = 25)
  future::plan(future::sequential)
  expect_identical(compare_models(Z16, trfrac = 0.2, top = 25), par)
})

test_that("masks beyond 2^31 are evaluated as the models of their bits", {
  set.seed(5)
  k <- 34
  Z <- matrix(rnorm(120 * k, 0.005, 0.04), 120, k, dimnames = list(NULL, sprintf("F%02d", 1:k)))
  lo <- 2^33 - 3
  got <- vorlan:::scan_stream(Z, lo, lo + 6, 6L, numeric(k), 0.6, 0L, 0L, 1L)
  masks <- lo + 0:5
  xs <- lapply(masks, vorlan:::mask_factors, fac = seq_len(k))
  expect_identical(lengths(xs), c(32L, 32L, 33L, 1L, 2L, 2L))
  expect_identical(xs[[4]], 34L)
  ref <- vorlan:::gaussian_scan(Z, xs, 0.6)$logmarg
  expect_identical(got$logmarg[order(got$mask)], ref)
  expect_identical(vorlan:::mask_factors(2^52 + 2^40 + 1, letters[1:53]), letters[c(1, 41, 53)])
})

test_that("compare_models streams above the whole-table size and says which it did", {
  Z <- zoo_matrix(2:17, 1:240)
  cmp <- compare_models(Z, trfrac = 0.2, top = 30)
  expect_s3_class(cmp, "vorlan_comparison")
  expect_identical(attr(cmp, "scan"), "streamed")
  expect_identical(attr(cmp, "nmodels"), 2^16 - 1)
  expect_equal(nrow(cmp), 30L)
  expect_lt(sum(cmp$prob), 1)
  expect_identical(lengths(cmp$x) + lengths(cmp$w), rep(16L, 30))
  expect_false(is.unsorted(rev(cmp$prob)))
  # the kept rows are those models, with their whole-table values
  xs <- lapply(cmp$x, match, table = colnames(Z))
  expect_lt(max(abs(vorlan:::gaussian_scan(Z, xs, 0.2)$logmarg - cmp$logmarg)), 1e-9)

  # the model prior reaches the streamed scan: factor probabilities under the
  # beta-binomial prior from the whole-table values weighted in R
  bb <- compare_models(Z, trfrac = 0.2, top = 30, model_prior = "beta-binomial")
  lm <- vorlan:::gaussian_scan(Z, NULL, 0.2)$logmarg
  m <- seq_along(lm)
  inx <- outer(m, 2^(0:15), function(a, b) (a %/% b) %% 2 == 1)
  lw <- lm - lchoose(16, rowSums(inx))
  p <- exp(lw - max(lw)); p <- p / sum(p)
  expect_equal(unname(attr(bb, "prob_x")), colSums(p * inx), tolerance = 1e-9)
  expect_equal(bb$prob[1], max(p), tolerance = 1e-9)
  expect_true(any(grepl("beta-binomial prior", capture.output(print(bb)))))

  s <- summary(cmp, n = 5)
  expect_identical(s$nmodels, 2^16 - 1)
  expect_identical(s$factors$prob_x, unname(attr(cmp, "prob_x")))
  expect_equal(sum(s$size$prob), 1)
  expect_identical(s$models$prob, cmp$prob[1:5])
  out <- capture.output(print(s))
  expect_true(any(grepl("65535 (all splits, streamed: the best 30 kept)", out, fixed = TRUE)))
  expect_true(any(grepl("Posterior of the number of x factors", out)))
  out <- capture.output(print(cmp, n = 3))
  expect_true(any(grepl("and 27 more kept models", out)))
  f <- tempfile(fileext = ".png")
  grDevices::png(f, 800, 400)
  expect_silent(plot(cmp, n = 5))
  grDevices::dev.off()
  expect_identical(attr(cmp[1:3, ], "nmodels"), 2^16 - 1)
  expect_s3_class(vorlan:::validate_vorlan_comparison(cmp[1:3, ]), "vorlan_comparison")

  whole <- compare_models(Z[, 1:6], trfrac = 0.2)
  expect_identical(attr(whole, "scan"), "whole")
  expect_true(any(grepl("63 (all splits, whole table)", capture.output(print(whole)), fixed = TRUE)))
  expect_identical(attr(compare_models(Z[, 1:3], models = list(1, 2)), "scan"), "list")

  # a validator that knows the difference
  bad <- cmp
  attr(bad, "scan") <- "whole"
  expect_error(vorlan:::validate_vorlan_comparison(bad), "must sum to 1")
  bad <- cmp
  bad$prob[2] <- 1
  expect_error(vorlan:::validate_vorlan_comparison(bad), "must sum to at most 1")
  bad <- cmp
  attr(bad, "prob_size") <- attr(bad, "prob_size")[-1]
  expect_error(vorlan:::validate_vorlan_comparison(bad), "posterior probabilities of its factors")
})

test_that("a streamed scan keeps its finished chunks in a checkpoint and resumes from them", {
  Z <- zoo_matrix(2:17, 1:240)
  ref <- compare_models(Z, trfrac = 0.2, top = 30)
  dir <- tempfile("stream-ck-")
  same <- function(cmp) {
    expect_identical(cmp$x, ref$x)
    expect_identical(cmp$logmarg, ref$logmarg)
    expect_identical(cmp$prob, ref$prob)
    expect_identical(attr(cmp, "prob_x"), attr(ref, "prob_x"))
  }
  same(compare_models(Z, trfrac = 0.2, top = 30, checkpoint = dir))
  files <- list.files(dir, pattern = "^chunk-")
  expect_length(files, 16L)   # 2^16 masks in chunks of 4096
  # lost chunks are run again; a chunk of another scan is run again with a warning
  unlink(file.path(dir, files[c(2, 9, 16)]))
  other <- readRDS(file.path(dir, files[5]))
  other$scan <- "another scan"
  saveRDS(other, file.path(dir, files[5]))
  expect_warning(
    expect_message(cmp <- compare_models(Z, trfrac = 0.2, top = 30, checkpoint = dir),
                   "12 of 16 chunks done, 4 to run"),
    "1 chunk files .* written by another scan")
  same(cmp)
  expect_message(same(compare_models(Z, trfrac = 0.2, top = 30, checkpoint = dir)),
                 "16 of 16 chunks done, 0 to run")
  # other settings cannot resume this folder; whole tables keep no checkpoint
  expect_error(compare_models(Z, trfrac = 0.2, top = 10, checkpoint = dir),
               "made by a scan with other top")
  expect_warning(compare_models(Z[, 1:4], checkpoint = tempfile()),
                 "`checkpoint` also serves streamed scans")
})

test_that("Ctrl-C into a streamed scan keeps the finished chunks for the next call", {
  skip_without_process_groups()
  dir <- tempfile("stream-int-")
  r <- interrupted_child(c(
    "future::plan(future::multisession, workers = 2)",
    "invisible(future.apply::future_lapply(1:2, identity))",
    "Z <- as.matrix(factor_zoo[, 2:25])",
    "file.create(STARTED)",
    sprintf("x <- tryCatch(compare_models(Z, trfrac = 0.2, checkpoint = '%s'),", dir),
    "              interrupt = function(e) 'interrupted')",
    "cat(if (identical(x, 'interrupted')) 'interrupted' else 'finished', '\\n')"),
    after = 1.5)
  expect_identical(trimws(r$out[length(r$out)]), "interrupted")
  kept <- length(list.files(dir, pattern = "^chunk-"))
  expect_gt(kept, 0L)
  expect_lt(kept, 64L)
  Z <- as.matrix(factor_zoo[, 2:25])
  expect_message(cmp <- compare_models(Z, trfrac = 0.2, checkpoint = dir),
                 sprintf("%d of 64 chunks done, %d to run", kept, 64L - kept))
  ref <- compare_models(Z, trfrac = 0.2)
  expect_identical(cmp$logmarg, ref$logmarg)
  expect_identical(cmp$prob, ref$prob)
  expect_identical(attr(cmp, "prob_x"), attr(ref, "prob_x"))
  expect_identical(r$left, 0L)
})

test_that("the progress of a streamed scan is reported chunk by chunk", {
  op <- options(progressr.enable = TRUE)
  on.exit(options(op))
  steps <- integer(0)
  h <- progressr::make_progression_handler("record", reporter = list(
    update = function(config, state, progression, ...) steps <<- c(steps, state$step)))
  Z <- zoo_matrix(2:10)
  progressr::with_progress(stream(Z, 0.2, top = 5, chunk = 64), handlers = h)
  expect_equal(max(steps), 8)
})

test_that("bad input stops before the scan with the argument and the fix", {
  set.seed(2)
  big <- matrix(rnorm(300 * 54, 0.005, 0.04), 300, 54)
  Z <- zoo_matrix(2:18, 1:200)
  cases <- list(
    list(list(big, trfrac = 0.5), "the masks of the scan hold at most 53 factors"),
    list(list(Z, trfrac = 0.05),
         "training sample has 10 rows .* increase `trfrac` to at least 0.088 \\(the smallest"),
    list(list(Z, trfrac = 0.95), "decrease `trfrac` to at most 0.912"),
    list(list(Z[1:30, ]), "no `trfrac` works: 30 rows are too few, supply at least 36 rows"),
    list(list(cbind(Z, Ccomb = Z[, 1] - 2 * Z[, 3]), trfrac = 0.2),
         "linearly dependent \\(Ccomb: a combination of the others"),
    list(list(replace(Z, 7, NA)), "must not contain missing or non-finite"),
    list(list(replace(Z, 9, Inf)), "must not contain missing or non-finite"),
    list(list(Z, trfrac = 0.2, top = 2^31), "`top` must be a whole number from 1 to 2147483647"),
    list(list(Z, trfrac = 0.2, top = 0), "`top` must be a whole number"),
    list(list(Z, trfrac = 0.2, top = 2.5), "`top` must be a whole number"),
    list(list(Z, trfrac = 0.2, family = "t"),
         "All splits of 17 factors are 131071 models, each simulated .* give the models"))
  for (cs in cases) expect_error(do.call(compare_models, cs[[1]]), cs[[2]])
  # the engine itself: a model that cannot be evaluated stops the chunk there
  # (a zero column leaves no model of the five factors evaluable)
  Zc <- cbind(Z[, 1:4], K = 0)
  r <- vorlan:::scan_stream(Zc, 5, 32, 5L, numeric(5), 0.2, 0L, 0L, 0L)
  expect_identical(r$status, 3L)
  expect_identical(r$failmask, 5)
  expect_identical(r$count, 0)
  expect_length(r$mask, 0L)
  expect_error(compare_models(cbind(Z, K = 0)), "The factor K does not vary in the training rows")
  engine <- function(...) tryCatch(vorlan:::scan_stream(...), error = conditionMessage)
  zs <- Z[, 1:4]
  expect_match(engine(zs, 0, 16, 5L, numeric(4), 0.2, 0L, 0L, 0L), "1 <= lo <= hi <= 2\\^K")
  expect_match(engine(zs, 1, 17, 5L, numeric(4), 0.2, 0L, 0L, 0L), "1 <= lo <= hi <= 2\\^K")
  expect_match(engine(zs, 1, 16, 5L, numeric(3), 0.2, 0L, 0L, 0L), "K finite log weights")
  expect_match(engine(zs, 1, 16, 0L, numeric(4), 0.2, 0L, 0L, 0L), "ntop must be at least 1")
  expect_match(engine(big, 1, 16, 5L, numeric(54), 0.2, 0L, 0L, 0L), "at most 53 factors")
})
