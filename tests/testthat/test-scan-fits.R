# Fitted objects of the best models of a comparison.

test_that("top_fits refits the best models with the comparison's settings", {
  dat <- factors[, c("date", "MKT", "HML", "RMW")]
  cmp <- compare_models(dat, trfrac = 0.2, diagprior = TRUE, fits = 2, draws = 200)
  fits <- attr(cmp, "fits")
  expect_length(fits, 2L)
  expect_identical(names(fits), unname(vapply(1:2, function(i)
    paste(paste(cmp$x[[i]], collapse = " "), "|",
          if (length(cmp$w[[i]])) paste(cmp$w[[i]], collapse = " ") else "-"), "")))
  for (i in 1:2) {
    expect_s3_class(fits[[i]], "vorlan_fit")
    expect_identical(fits[[i]]$x, cmp$x[[i]])
    # the Gaussian log marginal likelihood is exact: the fit and the scan agree
    expect_equal(fits[[i]]$logmarg, cmp$logmarg[i], tolerance = 1e-6)
    expect_identical(fits[[i]]$settings$trfrac, 0.2)
    expect_true(fits[[i]]$settings$diagprior)
    expect_identical(nrow(as.matrix(fits[[i]])), 200L)
  }
})

test_that("top_fits fits Student-t rows with their nu and nu = Inf rows as Gaussian", {
  dat <- factors[1:200, c("MKT", "HML")]
  set.seed(3)
  cmp <- compare_models(dat, family = "t", nu = c(5, Inf), burnin = 0, draws = 50)
  set.seed(4)
  fits <- top_fits(cmp, dat, n = nrow(cmp), draws = 50, burnin = 0)
  fam <- vapply(fits, `[[`, "", "family")
  expect_identical(unname(fam == "gaussian"), is.infinite(cmp$nu))
  tnu <- vapply(fits[fam == "t"], function(f) f$settings$nu, 0)
  expect_identical(unname(tnu), cmp$nu[is.finite(cmp$nu)])
  expect_true(all(grepl("(nu = 5)", names(fits)[fam == "t"], fixed = TRUE)))
})

test_that("top_fits refuses what is not its comparison's data", {
  cmp <- compare_models(factors[, c("MKT", "HML")])
  cases <- list(
    list(quote(top_fits(factors, factors)), "must be a result of compare_models"),
    list(quote(top_fits(cmp, factors[, c("MKT", "HML")], n = 0)), "`n` must be a whole number"),
    list(quote(top_fits(cmp, factors[, c("MKT", "SMB")])), "`data` must be the data of the comparison"),
    list(quote(top_fits(cmp, factors[-1, c("MKT", "HML")])), "`data` must be the data of the comparison"),
    list(quote(top_fits(cmp, factors[rev(seq_len(nrow(factors))), c("MKT", "HML")])),
         "`data` has the rows and factors of the comparison but other returns"),
    list(quote(compare_models(factors[, c("MKT", "HML")], fits = -1)), "`fits` must be a whole number"))
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE)
})
