# The scan behind compare_models(): values against the per-model routines and
# their own random streams, a comparison whose answer is known, the methods
# and the argument checks.

scan_data <- function() as.matrix(factors[1:120, c("MKT", "HML", "CMA")])

# The stream of simulated task t (1-based, in model-major task order), derived
# here from the documented rule: one sample.int() draw of the session's
# generator seeds L'Ecuyer-CMRG, and task t takes the (t-1)-th substream.
task_stream <- function(seed, t) {
  set.seed(seed)
  s0 <- sample.int(.Machine$integer.max, 1L)
  kind <- RNGkind()
  on.exit(RNGkind(kind[1], kind[2], kind[3]))
  RNGkind("L'Ecuyer-CMRG")
  set.seed(s0)
  s <- .Random.seed
  for (i in seq_len(t - 1L)) s <- parallel::nextRNGSubStream(s)
  s
}

# One Student-t model run directly on the given stream.
direct_t <- function(Z, xn, nu, stream, burnin, nsim) {
  force(stream)
  kind <- RNGkind()
  on.exit(RNGkind(kind[1], kind[2], kind[3]))
  RNGkind("L'Ecuyer-CMRG")
  assign(".Random.seed", stream, envir = globalenv())
  wn <- setdiff(colnames(Z), xn)
  if (length(wn) == 0L) vlsimt0(Z[, xn, drop = FALSE], length(xn), nu, 0.1, 0L, 0L, burnin, nsim)
  else vlsimt(Z[, xn, drop = FALSE], Z[, wn, drop = FALSE], length(xn), length(wn), nu,
              0.1, 0L, 0L, burnin, nsim)
}

row_of <- function(cmp, xn, nu = NULL) {
  i <- which(vapply(cmp$x, identical, TRUE, xn) & (if (is.null(nu)) TRUE else cmp$nu == nu))
  stopifnot(length(i) == 1L)
  cmp[i, ]
}

test_that("Gaussian scans equal margvl/margvl0 model by model, for both prior settings", {
  Z <- as.matrix(factors[, c("MKT", "SMB", "HML", "RMW")])
  for (dp in c(FALSE, TRUE)) {
    cmp <- compare_models(Z, trfrac = 0.2, diagprior = dp)
    expect_equal(nrow(cmp), 15L)
    for (i in seq_len(nrow(cmp))) {
      xn <- cmp$x[[i]]; wn <- cmp$w[[i]]
      ref <- if (length(wn) == 0L) margvl0(Z[, xn], length(xn), 0.2, 0L, as.integer(dp))
             else margvl(Z[, xn, drop = FALSE], Z[, wn, drop = FALSE], length(xn), length(wn),
                         0.2, 0L, as.integer(dp))
      expect_lt(abs(cmp$logmarg[i] - ref$logmarg), 1e-6)
      expect_identical(wn, setdiff(colnames(Z), xn))
    }
    expect_equal(sum(cmp$prob), 1)
    expect_false(is.unsorted(rev(cmp$logmarg)))
  }
})

test_that("each simulated (model, nu) pair is the sampler run on its own substream", {
  Z <- scan_data()
  set.seed(4)
  cmp <- compare_models(Z, family = "t", nu = c(5, 9), burnin = 20, draws = 30)
  # tasks are model-major: model m (in the order of the 2^k - 1 splits), nu j
  splits <- list("MKT", "HML", c("MKT", "HML"), "CMA", c("MKT", "CMA"),
                 c("HML", "CMA"), c("MKT", "HML", "CMA"))
  for (t in c(1L, 6L, 14L)) {
    m <- (t - 1L) %/% 2L + 1L
    nu <- c(5, 9)[(t - 1L) %% 2L + 1L]
    ref <- direct_t(Z, splits[[m]], nu, task_stream(4, t), 20L, 30L)
    got <- row_of(cmp, splits[[m]], nu)
    expect_identical(got$logmarg, ref$logmarg)
    expect_identical(got$margnse, ref$margnse)
  }
  # the session's generator moved on by exactly the one draw
  set.seed(4); sample.int(.Machine$integer.max, 1L); after <- .Random.seed
  set.seed(4); invisible(compare_models(Z, models = list("MKT"), family = "t", nu = 5, burnin = 20, draws = 30))
  expect_identical(.Random.seed, after)
})

test_that("nu = Inf joins the exact Gaussian models to a Student-t scan", {
  Z <- scan_data()
  set.seed(2)
  cmp <- compare_models(Z, family = "t", nu = c(6, Inf), burnin = 20, draws = 30)
  g <- compare_models(Z)
  expect_equal(nrow(cmp), 14L)
  gi <- cmp[cmp$nu == Inf, ]
  for (i in seq_len(nrow(g)))
    expect_identical(row_of(gi, g$x[[i]])$logmarg, g$logmarg[i])
  expect_true(all(gi$margnse == 0))
  # the simulated rows do not depend on whether Gaussian rows join the scan
  set.seed(2)
  t6 <- compare_models(Z, family = "t", nu = 6, burnin = 20, draws = 30)
  for (i in seq_len(nrow(t6)))
    expect_identical(row_of(cmp, t6$x[[i]], 6)$logmarg, t6$logmarg[i])
})

test_that("summary integrates nu out, gives Bayes factors and factor probabilities", {
  Z <- scan_data()
  set.seed(3)
  cmp <- compare_models(Z, family = "t", nu = c(4, 12, Inf), burnin = 20, draws = 30)
  s <- summary(cmp, n = 3)
  expect_s3_class(s, "summary.vorlan_comparison")
  expect_equal(nrow(s$models), 3L)
  expect_equal(s$nmodels, 7L)
  # independent computation from the table: p(y | M) = mean over nu
  lab <- vapply(seq_len(nrow(cmp)), function(i)
    paste(paste(cmp$x[[i]], collapse = " "), "|",
          if (length(cmp$w[[i]])) paste(cmp$w[[i]], collapse = " ") else "-"), "")
  lm <- tapply(cmp$logmarg, lab, function(l) log(mean(exp(l - 1400))) + 1400)
  pm <- exp(lm - max(lm)); pm <- pm / sum(pm)
  best <- names(which.max(lm))
  expect_identical(s$models$model[1], best)
  expect_equal(s$models$logBF, as.vector(lm[s$models$model] - lm[best]), tolerance = 1e-10)
  expect_equal(s$models$prob, as.vector(pm[s$models$model]), tolerance = 1e-10)
  px <- vapply(colnames(Z), function(f)
    sum(pm[vapply(names(pm), function(k) f %in% strsplit(strsplit(k, " | ", fixed = TRUE)[[1]][1], " ")[[1]], TRUE)]), 0)
  expect_equal(s$factors$prob_x, unname(px), tolerance = 1e-10)
  pnu <- tapply(cmp$prob, cmp$nu, sum)
  expect_equal(s$nu$prob, as.vector(pnu[as.character(s$nu$nu)]), tolerance = 1e-12)
  expect_equal(sum(s$nu$prob), 1)
  expect_equal(s$settings$draws, 30L)
  out <- capture.output(print(s))
  expect_true(any(grepl("Posterior of nu", out)))
  expect_true(any(grepl(best, out, fixed = TRUE)))
})

test_that("a w block spanned by x without intercept: the true split wins on a large sample", {
  set.seed(11)
  n <- 2000
  X <- cbind(X1 = rnorm(n, 1, 1), X2 = rnorm(n, 2, 1))
  W <- X %*% matrix(c(0.8, -0.5, 0.3, 1.2), 2) + matrix(rnorm(2 * n, sd = 0.3), n)
  colnames(W) <- c("W1", "W2")
  Z <- cbind(W1 = W[, 1], X2 = X[, 2], W2 = W[, 2], X1 = X[, 1])
  expect_warning(cmp <- compare_models(Z), "look like percent")
  expect_identical(cmp$x[[1]], c("X2", "X1"))
  expect_identical(cmp$w[[1]], c("W1", "W2"))
  s <- summary(cmp, n = 15)
  expect_gt(min(s$factors$prob_x[s$factors$factor %in% c("X1", "X2")]), 0.999)
  # every model that makes a true x factor a w factor is decisively rejected
  wrong <- vapply(s$models$w, function(w) any(c("X1", "X2") %in% w), TRUE)
  expect_lt(max(s$models$logBF[wrong]), -10)
})

test_that("as.data.frame keeps x and w as lists of names with a label; print and plot work", {
  cmp <- compare_models(factors[, c("MKT", "SMB", "HML")])
  d <- as.data.frame(cmp)
  expect_false(inherits(d, "vorlan_comparison"))
  expect_true(is.list(d$x) && is.list(d$w))
  expect_identical(d$x, cmp$x)
  expect_identical(d$model[1], paste(paste(cmp$x[[1]], collapse = " "), "|",
                                     if (length(cmp$w[[1]])) paste(cmp$w[[1]], collapse = " ") else "-"))
  expect_true("MKT SMB HML | -" %in% d$model)
  expect_equal(d$logmarg, cmp$logmarg)
  out <- capture.output(print(cmp, n = 2))
  expect_true(any(grepl("and 5 more models", out)))
  expect_true(any(grepl("Gaussian (closed form)", out, fixed = TRUE)))
  f <- tempfile(fileext = ".png")
  grDevices::png(f, 800, 400)
  s <- plot(cmp, n = 4)
  grDevices::dev.off()
  expect_gt(file.size(f), 1000)
  expect_equal(nrow(s$models), 4L)
})

test_that("the checks of a scan name the argument and the fix", {
  Z <- scan_data()
  cases <- list(
    list(list(nu = 2), "`nu` must be a number greater than 2"),
    list(list(nu = c(5, NA)), "`nu` must be a number greater than 2"),
    list(list(nu = c(5, 7, 5)), "`nu` lists the value 5 more than once"),
    list(list(draws = 2^31), "`draws` must be a single whole number"),
    list(list(burnin = .Machine$integer.max), "`burnin` \\+ 5000 \\+ `draws`.*decrease `draws` or `burnin`"),
    list(list(draws = .Machine$integer.max - 4000), "decrease `draws` or `burnin`"),
    list(list(checkpoint = 3), "`checkpoint` must be NULL or the path of a folder"),
    list(list(checkpoint = tempfile()), NA))
  for (cs in cases) {
    args <- modifyList(list(Z, family = "t", burnin = 10, draws = 25, models = list("MKT")), cs[[1]])
    if (is.na(cs[[2]])) expect_error(do.call(compare_models, args), NA)
    else expect_error(do.call(compare_models, args), cs[[2]])
  }
  f <- tempfile(); writeLines("x", f)
  expect_error(compare_models(Z, family = "t", checkpoint = f), "is a file")
  expect_error(summary(compare_models(Z), n = 0), "`n` must be a whole number")
  # a factor that is a combination of the others: the failure says which
  Zc <- cbind(Z, C = 2 * Z[, 1] - Z[, 2])
  expect_error(compare_models(Zc), "linearly dependent \\(C: a combination")
  set.seed(1)
  expect_error(compare_models(Zc, family = "t", burnin = 10, draws = 25),
               "Fitting the model with x = \\{MKT\\} and nu = 5 failed: .*linearly dependent \\(C:")
})

test_that("subsets of a comparison are comparisons only while they keep its columns", {
  cmp <- compare_models(factors[, c("MKT", "HML", "RMW")], trfrac = 0.2)
  top <- cmp[1:3, ]
  expect_s3_class(top, "vorlan_comparison")
  expect_identical(attr(top, "trfrac"), 0.2)
  expect_identical(top$logmarg, cmp$logmarg[1:3])
  expect_output(print(top), "trfrac = 0.2")
  cols <- cmp[, c("kx", "logmarg")]
  expect_identical(class(cols), "data.frame")
  expect_identical(cols$logmarg, cmp$logmarg)
  expect_output(print(cols), "logmarg")
  expect_identical(cmp[["logmarg"]], cmp$logmarg)
})

test_that("all splits come back whole: the walk's values, names formed here, ranks and probabilities", {
  cases <- list(
    list(Z = as.matrix(factor_zoo[, 2:10]), trfrac = 0.2, dp = FALSE, prior = "equal"),
    list(Z = as.matrix(factors[, -1]), trfrac = 0.1, dp = TRUE, prior = "beta-binomial"))
  for (cs in cases) {
    Z <- cs$Z
    storage.mode(Z) <- "double"
    k <- ncol(Z)
    fac <- colnames(Z)
    dp <- as.integer(cs$dp)
    cmp <- compare_models(Z, trfrac = cs$trfrac, diagprior = cs$dp, model_prior = cs$prior)
    # each row is one split, its names in column order
    bits <- t(vapply(cmp$x, function(x) fac %in% x, logical(k)))
    mask <- as.vector(bits %*% 2^(seq_len(k) - 1))
    expect_identical(sort(mask), as.double(seq_len(2^k - 1)))
    expect_identical(cmp$x, lapply(seq_len(nrow(bits)), function(i) fac[bits[i, ]]))
    expect_identical(cmp$w, lapply(seq_len(nrow(bits)), function(i) fac[!bits[i, ]]))
    expect_identical(cmp$kx, as.integer(rowSums(bits)))
    expect_identical(cmp$kw, k - cmp$kx)
    # the values: those of the streamed walk bit for bit, within 1e-9 of every
    # split factored afresh, and a few splits by margvl() / margvl0() (whose
    # kappa comes from differences of log determinants, good to about 1e-6)
    st <- vorlan:::scan_stream(Z, 1, 2^k, 2^k, numeric(k), cs$trfrac, 0L, dp, 0L)
    expect_identical(cmp$logmarg, st$logmarg[match(mask, st$mask)])
    fresh <- vorlan:::scan_margvl(Z, numeric(0), numeric(0), 1L, cs$trfrac, 0L, dp)$logmarg
    expect_lt(max(abs(cmp$logmarg - fresh[mask])), 1e-9)
    set.seed(4)
    for (i in c(sample(nrow(cmp), 3), which(cmp$kw == 0L))) {
      xn <- cmp$x[[i]]; wn <- cmp$w[[i]]
      ref <- if (length(wn) == 0L) margvl0(Z, k, cs$trfrac, 0L, dp)
             else margvl(Z[, xn, drop = FALSE], Z[, wn, drop = FALSE], length(xn), length(wn),
                         cs$trfrac, 0L, dp)
      expect_lt(abs(cmp$logmarg[i] - ref$logmarg), 1e-5)
    }
    # ranked by decreasing logmarg, ties in mask order; prior and probabilities
    # from the values, computed here
    expect_identical(order(-cmp$logmarg, mask), seq_len(nrow(cmp)))
    ls <- if (cs$prior == "equal") numeric(k) else -lchoose(k, seq_len(k))
    lw <- ls[cmp$kx]
    expect_equal(cmp$logprior, lw - log(sum(exp(lw))), tolerance = 1e-12)
    p <- exp(cmp$logmarg + lw - max(cmp$logmarg + lw))
    expect_equal(cmp$prob, p / sum(p), tolerance = 1e-12)
    # the comparison the constructor makes of a table in mask order built here
    # from the same values: the same object, attributes and all
    o <- order(mask)
    tab <- data.frame(kx = cmp$kx[o])
    tab$x <- cmp$x[o]
    tab$w <- lapply(tab$x, function(x) setdiff(fac, x))
    tab$kw <- k - tab$kx
    tab$logmarg <- cmp$logmarg[o]
    tab$logprior <- cmp$logprior[o]
    keep <- setdiff(names(attributes(cmp)), c("names", "row.names", "class", "scan_rows"))
    ref <- vorlan:::new_vorlan_comparison(tab, attributes(cmp)[keep])
    expect_identical(cmp, ref)
  }
})

test_that("tied values rank in mask order, as the constructor ranks a table of all splits", {
  fac <- c("A", "B", "C", "D")
  k <- 4L
  m <- seq_len(2^k - 1)
  kx <- vapply(m, function(i) sum(bitwAnd(i, 2^(0:3)) > 0), 0L)
  expect_identical(vorlan:::split_sizes(k), kx)
  l <- round(2 * sin(m)) / 2  # five distinct values among 15
  lp <- -lchoose(k, kx) - log(k)
  got <- vorlan:::ranked_splits(l, lp, kx, fac)
  tab <- data.frame(kx = kx)
  tab$x <- lapply(m, function(i) fac[bitwAnd(i, 2^(0:3)) > 0])
  tab$w <- lapply(m, function(i) fac[bitwAnd(i, 2^(0:3)) == 0])
  tab$kw <- k - kx
  tab$logmarg <- l
  tab$logprior <- lp
  ref <- vorlan:::new_vorlan_comparison(tab, list(factors = fac))
  expect_identical(names(got), names(ref))
  for (col in names(ref)) expect_identical(got[[col]], ref[[col]], label = col)
  expect_identical(attr(got, "row.names"), attr(ref, "row.names"))
  # within each tie, the masks increase
  masks <- vapply(got$x, function(x) sum(2^(match(x, fac) - 1)), 0)
  expect_identical(order(-got$logmarg, masks), seq_along(masks))
  expect_true(any(duplicated(got$logmarg)))
})

test_that("the split columns are the names of the masks' bits, checked as match() matches them", {
  fac <- c(letters, LETTERS)[1:53]
  masks <- c(1, 2^52, 2^53 - 1, 2^52 + 2^40 + 1, 12345678901)
  got <- vorlan:::split_names(masks, fac)
  bits <- lapply(masks, function(m) (m %/% 2^(0:52)) %% 2 == 1)
  expect_identical(got$x, lapply(bits, function(b) fac[b]))
  expect_identical(got$w, lapply(bits, function(b) fac[!b]))
  expect_identical(vorlan:::split_names(numeric(0), fac), list(x = list(), w = list()))
  # all splits, in any order (the x names of a mask serve as the w names of
  # its complement), and as many masks with one repeated
  got <- vorlan:::split_names(c(3, 1, 2), c("A", "B"))
  expect_identical(got, list(x = list(c("A", "B"), "A", "B"), w = list(character(0), "B", "A")))
  w <- got$w
  w[[2]][1] <- "Z"
  expect_identical(got$x[[3]], "B")
  expect_identical(vorlan:::split_names(c(1, 1, 2), c("A", "B")),
                   list(x = list("A", "A", "B"), w = list("B", "B", "A")))
  for (bad in list(0, 8, 1.5, NA_real_, -1))
    expect_error(vorlan:::split_names(bad, c("A", "B", "C")), "whole numbers from 1 to 2\\^K - 1")
  expect_error(vorlan:::split_names(1, c(fac, "x")), "at most 53 factors")

  # the check against the rule written here: every element a character
  # vector; every row's x and w together name all of fac and nothing else
  covers <- function(x, w, fac)
    all(vapply(seq_along(x), function(i) {
      nm <- c(x[[i]], w[[i]])
      all(fac %in% nm) && !anyNA(match(nm, fac))
    }, TRUE))
  fac <- c("MKT", "HML", "RMW")
  latin <- iconv("\u00e9t\u00e9", "UTF-8", "latin1")
  fe <- c("MKT", "\u00e9t\u00e9")
  cases <- list(
    ok = list(list("MKT", c("HML", "MKT")), list(c("HML", "RMW"), "RMW"), fac),
    missing = list(list("MKT", "HML"), list(c("HML", "RMW"), "RMW"), fac),
    foreign = list(list("MKT", "SMB"), list(c("HML", "RMW"), c("MKT", "RMW")), fac),
    na = list(list("MKT", NA_character_), list(c("HML", "RMW"), c("MKT", "HML", "RMW")), fac),
    twice = list(list(c("MKT", "MKT")), list(c("HML", "RMW")), fac),
    unordered = list(list(c("RMW", "MKT")), list("HML"), fac),
    encoding = list(list(latin), list("MKT"), fe),
    empty = list(list(), list(), fac),
    repeated = list(list(c("MKT", "MKT")), list("HML"), c("MKT", "MKT", "HML")))
  # many factors, whose table of addresses probes past collisions; rows 3
  # and 7 lack a name, row 5 names one twice
  big <- sprintf("F%03d", 1:300)
  set.seed(5)
  bx <- lapply(1:10, function(i) sort(sample(300, 150)))
  bw <- lapply(bx, function(s) big[-s])
  bx <- lapply(bx, function(s) big[s])
  bw[[3]] <- bw[[3]][-1]
  bx[[7]] <- bx[[7]][-150]
  bx[[5]] <- c(bx[[5]], bx[[5]][1])
  cases$many <- list(bx, bw, big)
  cases$many_ok <- list(bx[-c(3, 7)], bw[-c(3, 7)], big)
  # all splits of four factors in a scrambled order, each w vector the x
  # vector of another row (found by its address), and with a row broken on
  # either side (the new vectors are no other row's)
  f4 <- c("MKT", "SMB", "HML", "RMW")
  sp <- vorlan:::split_names(c(5, 15, 1, 10, 3, 12, 6, 9, 2, 13, 4, 11, 7, 14, 8), f4)
  cases$shared <- list(sp$x, sp$w, f4)
  w_short <- sp$w
  w_short[[4]] <- w_short[[4]][-1]
  cases$shared_w_short <- list(sp$x, w_short, f4)
  x_foreign <- sp$x
  x_foreign[[6]] <- c(x_foreign[[6]][-1], "CMA")
  cases$shared_x_foreign <- list(x_foreign, sp$w, f4)
  cases$shared_w_as_x <- list(sp$x, sp$x, f4)
  # 64 factors (the bits fill a word) and 65 (checked name by name)
  for (k in c(64, 65)) {
    fk <- sprintf("V%02d", seq_len(k))
    half <- seq_len(k) <= 32
    cases[[paste0("k", k)]] <- list(list(fk[half], fk), list(fk[!half], character(0)), fk)
    cases[[paste0("k", k, "_short")]] <- list(list(fk[half], fk[-k]), list(fk[!half], character(0)), fk)
  }
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    expect_identical(vorlan:::split_check(cs[[1]], cs[[2]], cs[[3]]),
                     list(names = TRUE, splits = covers(cs[[1]], cs[[2]], cs[[3]])), label = nm)
  }
  expect_identical(Encoding(latin), "latin1")
  expect_true(vorlan:::split_check(list(latin), list("MKT"), fe)$splits)
  for (el in list(1, NULL, factor("MKT"), list("MKT")))
    expect_false(vorlan:::split_check(list("MKT", el), list(c("HML", "RMW"), "HML"), fac)$names)

  # the validator's messages, in the order of its checks
  cmp <- compare_models(factors[, fac], trfrac = 0.2)
  alter <- function(col, i, value) {
    out <- cmp
    v <- out[[col]]
    v[i] <- list(value)
    out[[col]] <- v
    out
  }
  expect_error(vorlan:::validate_vorlan_comparison(alter("x", 2, 1)),
               "must be lists of factor names")
  expect_error(vorlan:::validate_vorlan_comparison(alter("w", 3, NULL)),
               "must be lists of factor names")
  expect_error(vorlan:::validate_vorlan_comparison(alter("x", 1, c(cmp$x[[1]], "SMB"))),
               "must count its x and w factors")
  bad <- alter("x", 1, replace(cmp$x[[1]], 1, "SMB"))
  expect_error(vorlan:::validate_vorlan_comparison(bad), "must split all of its factors")
  expect_s3_class(vorlan:::validate_vorlan_comparison(cmp), "vorlan_comparison")
})
